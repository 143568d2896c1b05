"""Released objects are kept and reused for new records of their class: the
reuse must never show, neither in the records, nor in the borrows, nor in
the reference count of the class, nor at interpreter exit."""
import gc
import os
import struct
import subprocess
import sys
import textwrap

import pytest

import tarvik_core

TofPacket = tarvik_core.packets.TofPacket
TofCuts = tarvik_core.tof.TofCuts
RB_MONI_DATA = 100


def record(ptype, payload):
    return b"\xaa\xaa" + struct.pack("<BI", ptype, len(payload)) + payload + b"\x55\x55"


def payload_of(i):
    # Sizes from empty to well beyond what a packet holds inline.
    return bytes((i + k) & 0xFF for k in range((i * 37) % 300))


@pytest.fixture
def run_file(tmp_path):
    p = tmp_path / "Run1_0.240501_120000UTC.tof.zelk"
    p.write_bytes(b"".join(record(RB_MONI_DATA, payload_of(i)) for i in range(500)))
    return str(p)


def test_kept_packets_are_not_overwritten_by_later_ones(run_file):
    kept = {}
    for i, p in enumerate(tarvik_core.io.TofPacketReader(run_file)):
        if i % 3 == 0:
            kept[i] = p  # the others are released at once and reused
    assert len(kept) == 167
    for i, p in kept.items():
        assert p.payload == payload_of(i), i
        assert int(p.packet_type) == RB_MONI_DATA
    # Many released at once (more than are kept for reuse), then made again.
    del kept
    gc.collect()
    again = list(tarvik_core.io.TofPacketReader(run_file))
    assert [p.payload for p in again] == [payload_of(i) for i in range(500)]


def test_reference_count_of_the_class_returns(run_file):
    """Every object holds one reference to its class, a kept block none."""
    before = sys.getrefcount(TofPacket)
    for _ in range(3):
        for p in tarvik_core.io.TofPacketReader(run_file):
            pass
        del p
        made = [TofPacket() for _ in range(100)]
        made += [TofPacket.from_bytestream(record(RB_MONI_DATA, b"xyz"), 0) for _ in range(100)]
        assert sys.getrefcount(TofPacket) == before + 200
        del made
    gc.collect()
    assert sys.getrefcount(TofPacket) == before


def test_a_reused_object_starts_unborrowed_and_new():
    cuts = [TofCuts() for _ in range(50)]
    for c in cuts:
        c.min_hit_cor = 7  # each was borrowed exclusively
    default = TofCuts().min_hit_cor
    del cuts, c
    for _ in range(50):
        c = TofCuts()
        assert c.min_hit_cor == default  # nothing of the released record remains
        c.min_hit_cor = 3  # no "Already borrowed"
        assert c.min_hit_cor == 3


def test_classes_are_not_base_classes():
    """Kept blocks are reused by size: no subclass may make larger objects."""
    for cls in (TofPacket, TofCuts, tarvik_core.io.TofPacketReader):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


def test_interpreter_exit_with_the_checking_allocator(run_file):
    """Objects released before, during and after the exit hook that frees the
    kept blocks; the debugging allocator checks every block when it is
    freed and fails loudly on a damaged or doubly freed one."""
    code = textwrap.dedent(
        f"""
        import atexit
        # Registered before the module's own hook, so this runs after it.
        late = []
        atexit.register(lambda: [late.clear(), [p for p in tarvik_core.io.TofPacketReader({run_file!r})]])
        import tarvik_core
        kept = [p for i, p in enumerate(tarvik_core.io.TofPacketReader({run_file!r})) if i % 2]
        late.extend(tarvik_core.io.TofPacketReader({run_file!r}))
        # Runs before the module's hook: objects released then are kept.
        atexit.register(lambda: kept.__delitem__(slice(0, 100)))
        print(len(kept), len(late))
        """
    )
    env = dict(os.environ, PYTHONMALLOC="debug", PYTHONDEVMODE="1")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["250", "500"]
    assert "Debug memory block" not in out.stderr and "Fatal" not in out.stderr
