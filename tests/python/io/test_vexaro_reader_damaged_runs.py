"""Damaged frame files: what a pass over them hands out follows from their
bytes alone, by the rule below, whether a Python loop over a VXReader
drives it or a monitoring series loader reading frames in place, in a new
reader, a rewound one or one that counted.

The rule, as a small model: scan for AA AA; read the 64-bit size; a size
running past the end of the file or a tail that is not 55 55 drops the
head and the scan goes on at its second byte.  Head, size and tail agree:
an index that decodes makes a frame (the scan goes on after its tail), and
adds its size to the rescan allowance; one that does not decode is scanned
again from the second byte of its head while the allowance covers its size
(which is then spent), else the scan goes on after its tail.  The allowance
is 8 KiB when a pass starts and runs on over the pass's files."""
import random
import struct

import pytest

RESCAN_ALLOWANCE = 8192
RB_NAMES = ("TofPacketType.RBMoniData", "PacketType.RBMoniData")


@pytest.fixture(autouse=True)
def no_database(monkeypatch):
    monkeypatch.setenv("TARVIK_DB_URL", "")


# ---------------------------------------------------------------- the model

def decode_index(block):
    """The index at the start of a frame's block as {name: (offset, type)},
    or None when it does not decode."""
    if not block:
        return None
    p, entries = 1, {}
    for _ in range(block[0]):
        if len(block) - p < 2:
            return None
        n = int.from_bytes(block[p:p + 2], "little")
        p += 2
        if len(block) - p < n:
            return None
        try:
            name = block[p:p + n].decode("utf-8")
        except UnicodeDecodeError:
            return None
        p += n
        if len(block) - p < 9:
            return None
        offset, ftype = struct.unpack_from("<QB", block, p)
        p += 9
        entries[name] = (offset, ftype if ftype in (0, 10, 20) else 0)
    return entries


def frames_by_rule(files):
    """The indexes of the frames one pass over `files` (bytes each, in
    reading order) hands out."""
    allowance = RESCAN_ALLOWANCE
    found = []
    for data in files:
        pos = 0
        while True:
            head = data.find(b"\xaa\xaa", pos)
            if head < 0 or head + 10 > len(data):
                break  # the file ends: the next file
            size = int.from_bytes(data[head + 2:head + 10], "little")
            tail = head + 10 + size
            if tail + 2 > len(data) or data[tail:tail + 2] != b"\x55\x55":
                pos = head + 1
                continue
            index = decode_index(data[head + 10:tail])
            if index is None:
                if size <= allowance:
                    allowance -= size
                    pos = head + 1
                else:
                    pos = tail + 2
                continue
            allowance += size
            found.append(index)
            pos = tail + 2
    return found


# ------------------------------------------------------------- the fixtures

def rb_moni_wire(k):
    """The 151-byte wire form of an RBMoniData record told apart by `k`."""
    floats = [float(k)] + [float(i) for i in range(35)]
    return struct.pack("<HBH36fH", 0xAAAA, k & 0xFF, k & 0xFFFF, *floats, 0x5555)


def tof_packet(payload, ptype=100):
    return struct.pack("<HBI", 0xAAAA, ptype, len(payload)) + payload + b"\x55\x55"


def vx_object(payload, ftype=10):
    return struct.pack("<HBBI", 0xAAAA, 0, ftype, len(payload)) + payload + b"\x55\x55"


def raw_frame(index, rest):
    return struct.pack("<HQ", 0xAAAA, len(index) + len(rest)) + index + rest + b"\x55\x55"


def rb_frame(k, filler=0, name=RB_NAMES[0]):
    """A frame holding record k under `name` and an entry "id:k" that tells
    it apart, with `filler` zero bytes after the object."""
    index = b"\x02"
    for n, entry in ((name, (0, 10)), (f"id:{k}", (0, 0))):
        index += struct.pack("<H", len(n)) + n.encode() + struct.pack("<QB", *entry)
    return raw_frame(index, vx_object(tof_packet(rb_moni_wire(k))) + bytes(filler))


def index_key(index):
    return sorted((name, (offset, int(ftype))) for name, (offset, ftype) in index.items())


def record_row(tc, k):
    r = tc.monitoring.RBMoniData.from_bytestream(rb_moni_wire(k), 0)
    return tuple(r.get(key) for key in tc.monitoring.RBMoniData.keys())


class Run:
    """A damaged run built from a seed: one or two files of intact frames
    among false heads, blocks whose index does not decode (holding intact
    frames, false heads and such blocks in turn), heads whose size lands on
    a real tail, stray marker bytes, junk and zeros, the last file perhaps
    cut inside a frame.  Sizes straddle the read buffer and the allowance."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.next_id = 0
        self.files = [self.file() for _ in range(self.rng.choice((1, 1, 2)))]

    def filler(self):
        rng = self.rng
        return rng.choice((0, rng.randrange(300), rng.randrange(3000, 9000), rng.randrange(9000, 21000)))

    def pieces(self, n, depth):
        """n pieces joined: their bytes, the offsets of the real tails in
        them and those of the heads whose size is to land on a tail."""
        rng = self.rng
        data, tails, covering = b"", [], []
        for _ in range(n):
            kind = rng.choice(("frame", "frame", "frame", "false", "false", "broken", "covering", "stray",
                               "junk", "zeros", "false after a frame"))
            if kind == "broken" and depth >= 3:
                kind = "frame"
            if kind == "false after a frame":
                # A frame a little larger than the read buffer and a false
                # head whose tail lies within a buffer after it.
                self.next_id += 1
                b = rb_frame(self.next_id, rng.randrange(8000, 12500)) + b"\xaa\xaa" + struct.pack(
                    "<Q", rng.randrange(1000, 8000))
                tails.append(len(data) + len(b) - 12)
            elif kind == "frame":
                self.next_id += 1
                b = rb_frame(self.next_id, self.filler(), rng.choice(RB_NAMES))
                tails.append(len(data) + len(b) - 2)
            elif kind == "false":
                size = rng.choice((rng.randrange(64), rng.randrange(1, 30000), rng.randrange(4000, 12000), rng.randrange(1, 1 << 21),
                                   2**64 - 1))
                b = b"\xaa\xaa" + struct.pack("<Q", size)
            elif kind == "broken":
                inner, inner_tails, inner_covering = self.pieces(rng.randrange(1, 5), depth + 1)
                index = rng.choice((b"\x05\xff\xff", b"\x01\xff\xff", b"\x01\x01\x00\xff"))
                b = raw_frame(index + inner + bytes(rng.choice((0, rng.randrange(20000)))), b"")
                at = len(data) + 10 + len(index)
                tails += [at + t for t in inner_tails] + [len(data) + len(b) - 2]
                covering += [at + c for c in inner_covering]
            elif kind == "covering":
                # A head whose size is set later to land on a real tail; its
                # index byte makes an empty index or a broken one.
                covering.append(len(data))
                b = b"\xaa\xaa" + bytes(8) + rng.choice((b"\x00", b"\x05"))
            elif kind == "stray":
                b = b"\xaa"
            elif kind == "junk":
                b = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 40)))
            else:
                b = bytes(rng.randrange(1, 3000))
            data += b
        return data, tails, covering

    def file(self):
        rng = self.rng
        data, tails, covering = self.pieces(rng.randrange(3, 12), 0)
        data = bytearray(data)
        for at in covering:
            later = [t for t in tails if t >= at + 11]
            size = rng.choice(later) - at - 10 if later else rng.randrange(1, 5000)
            data[at + 2:at + 10] = struct.pack("<Q", size)
        if rng.random() < 0.2 and len(data) > 20:
            data = data[:rng.randrange(len(data) - 10, len(data))]
        return bytes(data)

    def write(self, tmp_path):
        """The run's directory of run files."""
        d = tmp_path / "run"
        d.mkdir()
        for i, data in enumerate(self.files):
            (d / f"Run1_{i}.240501_12000{i}UTC.zelk").write_bytes(data)
        return d


def loop_indexes(frames):
    return [index_key(f.index) for f in frames]


def series_rows(tc, path):
    s = tc.monitoring.RBMoniDataSeries()
    s.add_vxfile(str(path), tc.io.VXFrameObjectType.TofPacket)
    return sorted(s.get_dataframe().rows())


def expected_rows(tc, model):
    rows = []
    for index in model:
        ids = [int(n[3:]) for n in index if n.startswith("id:")]
        # A frame the series files a record from is one the runs put there.
        assert len(ids) == 1 or not any(n in index for n in RB_NAMES)
        rows += [record_row(tc, k) for k in ids]
    return sorted(rows)


def check_every_path(tc, path, files):
    """Every way of reading `path` hands out the frames the rule finds."""
    model = frames_by_rule(files)
    want = [index_key(i) for i in model]
    r = tc.io.VXReader(str(path))
    assert loop_indexes(r) == want, "new reader"
    r.rewind()
    assert loop_indexes(r) == want, "rewound reader"
    r.count_frames()
    assert loop_indexes(r) == want, "after counting"
    assert loop_indexes(tc.io.VXReader(str(path))) == want, "another reader"
    assert series_rows(tc, path) == expected_rows(tc, model), "series loader"
    return model


@pytest.mark.parametrize("block", range(8))
def test_seeded_damaged_runs_follow_the_rule_on_every_path(tc, tmp_path, block):
    found = 0
    for seed in range(block * 125, (block + 1) * 125):
        run = Run(seed)
        d = tmp_path / str(seed)
        d.mkdir()
        try:
            found += len(check_every_path(tc, run.write(d), run.files))
        except AssertionError as e:
            raise AssertionError(f"seed {seed}: {e}") from e
    assert found > 0


def test_a_broken_index_after_a_wrong_tail_is_scanned_again_on_every_path(tc, tmp_path):
    # Two intact frames (with 5 and 12 kB of filler) pay for scanning
    # a block of 16,877 bytes whose index does not decode, whatever a false
    # head claiming 7,918 bytes with a wrong tail in front of it cost to
    # look at: the frame inside the block is found, through the loop and
    # through the series loader alike.
    inner = rb_frame(3)
    body = b"\x05\xff\xff" + inner
    broken = raw_frame(body + bytes(16877 - len(body)), b"")
    data = (rb_frame(1, 5000) + rb_frame(2, 12000) + b"\xaa\xaa" + struct.pack("<Q", 7918) + broken
            + bytes(1042))
    f = tmp_path / "Run1_0.240501_120000UTC.zelk"
    f.write_bytes(data)
    model = check_every_path(tc, f, [data])
    assert [i.keys() & {"id:1", "id:2", "id:3"} for i in model] == [{"id:1"}, {"id:2"}, {"id:3"}]
    assert len(series_rows(tc, f)) == 3
