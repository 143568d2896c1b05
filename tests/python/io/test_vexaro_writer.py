import errno
import os
import re
import struct

import pytest

from file_size_limit import run_under_file_size_limit

TS = "240101_000000UTC"


@pytest.fixture(autouse=True)
def no_database(monkeypatch):
    monkeypatch.setenv("TARVIK_DB_URL", "")


def frame_of_size(tc, total, tag=0):
    """A frame of exactly `total` bytes: one TofPacket stored as "p"."""
    # 12 frame + 13 index ("p") + 10 object + 9 packet bytes around the payload.
    payload = bytes([tag]) * (total - 44)
    raw = b"\xaa\xaa" + struct.pack("<BI", 20, len(payload)) + payload + b"\x55\x55"
    f = tc.io.VXFrame()
    f.put_tofpacket(tc.packets.TofPacket.from_bytestream(raw, 0), "p")
    return f


def test_first_file_names(tc, tmp_path, capfd):
    w = tc.io.VXWriter(str(tmp_path), 7)
    out = capfd.readouterr().out
    m = re.fullmatch(r"Writing to file (.*)\n", out)
    assert m
    path = m.group(1)
    assert re.fullmatch(re.escape(str(tmp_path)) + r"/Run7_0\.\d{6}_\d{6}UTC\.zelk", path)
    assert os.path.exists(path)
    assert repr(w) == str(w) == "<VXWriter: <VXWriter:\n  path: " + str(tmp_path) + "/>>"

    tc.io.VXWriter(str(tmp_path) + "/", 7, subrun_id=3, timestamp=TS)
    assert capfd.readouterr().out == f"Writing to file {tmp_path}/Run7_3.{TS}.zelk\n"
    assert (tmp_path / f"Run7_3.{TS}.zelk").exists()


def test_rotation(tc, tmp_path):
    w = tc.io.VXWriter(str(tmp_path), 5, timestamp=TS)
    w.set_mbytes_per_file(1)
    w.set_file_timestamp("240101_000001UTC")
    for i in range(4):
        w.add_frame(frame_of_size(tc, 400000, i))
    first = tmp_path / f"Run5_0.{TS}.zelk"
    second = tmp_path / "Run5_1.240101_000001UTC.zelk"
    assert first.stat().st_size == 1200000
    assert second.stat().st_size == 400000
    tags = [f.get_tofpacket("p").payload[0] for f in tc.io.VXReader(str(tmp_path))]
    assert tags == [0, 1, 2, 3]


def test_no_rotation_at_zero(tc, tmp_path):
    w = tc.io.VXWriter(str(tmp_path), 5, timestamp=TS)
    w.set_mbytes_per_file(0)
    for _ in range(3):
        w.add_frame(frame_of_size(tc, 400000))
    w.add_frame(tc.io.VXFrame())
    assert os.listdir(tmp_path) == [f"Run5_0.{TS}.zelk"]
    assert (tmp_path / f"Run5_0.{TS}.zelk").stat().st_size == 1200013


def test_open_failure(tc, tmp_path):
    with pytest.raises(OSError, match=f"^Unable to open file {tmp_path}/missing/Run1_0.{TS}.zelk$") as e:
        tc.io.VXWriter(str(tmp_path / "missing"), 1, timestamp=TS)
    # Of the class and with the errno of the failed open.
    assert type(e.value) is FileNotFoundError and e.value.errno == errno.ENOENT


@pytest.mark.parametrize("args, exc", [
    ((None, 1), TypeError),
    (("{tmp}", -1), OverflowError),
    (("{tmp}", 2**32), OverflowError),
    (("{tmp}", 1, -1), OverflowError),
    (("{tmp}", 1, None, 5), TypeError),
])
def test_constructor_argument_errors(tc, tmp_path, args, exc):
    args = tuple(a.format(tmp=tmp_path) if isinstance(a, str) else a for a in args)
    with pytest.raises(exc):
        tc.io.VXWriter(*args)
    assert os.listdir(tmp_path) == []


def test_method_argument_errors(tc, tmp_path):
    w = tc.io.VXWriter(str(tmp_path), 1, timestamp=TS)
    with pytest.raises(TypeError):
        w.add_frame(tc.io.VXFrameObject())
    with pytest.raises(OverflowError):
        w.set_mbytes_per_file(-1)
    with pytest.raises(TypeError):
        w.set_file_timestamp(None)
    assert (tmp_path / f"Run1_0.{TS}.zelk").stat().st_size == 0


@pytest.mark.parametrize("bad", ["x/../../escaped", "a/b", "..", "24..01", "2401\x0001"])
def test_timestamps_that_leave_the_folder_are_refused(tc, tmp_path, capfd, bad):
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    with pytest.raises(ValueError, match="^Invalid time stamp "):
        tc.io.VXWriter(str(out_dir), 1, timestamp=bad)
    assert capfd.readouterr().out == ""
    w = tc.io.VXWriter(str(out_dir), 1, subrun_id=0, timestamp=TS)
    with pytest.raises(ValueError, match="must not hold a path separator"):
        w.set_file_timestamp(bad)
    # Rotation after the refusal still names files inside the folder.
    w.set_mbytes_per_file(1)
    w.add_frame(frame_of_size(tc, 1048576))
    names = sorted(p.name for p in out_dir.iterdir())
    assert len(names) == 2 and names[0] == f"Run1_0.{TS}.zelk" and names[1].startswith("Run1_1.")
    assert [p.name for p in tmp_path.iterdir()] == ["out"]


def test_failed_write_raises_and_leaves_whole_frames(tc, tmp_path):
    # A file-size limit refuses the write (EFBIG), as a full disk would.
    setup = f"""
        payload = bytes(1000 - 44)
        raw = b"\\xaa\\xaa" + struct.pack("<BI", 20, len(payload)) + payload + b"\\x55\\x55"
        f = tc.io.VXFrame()
        f.put_tofpacket(tc.packets.TofPacket.from_bytestream(raw, 0), "p")
        w = tc.io.VXWriter({str(tmp_path)!r}, 2, subrun_id=0, timestamp={TS!r})
        """
    r = run_under_file_size_limit(2500, """
        w.add_frame(f)
        w.add_frame(f)
        failures = 0
        for _ in range(5):
            try:
                w.add_frame(f)
            except OSError as e:
                assert "File too large (os error 27)" in str(e), str(e)
                failures += 1
        sys.exit(0 if failures == 5 else 1)
        """, setup)
    assert r.returncode == 0, r.stderr
    path = tmp_path / f"Run2_0.{TS}.zelk"
    assert path.stat().st_size == 2000
    assert sum(1 for _ in tc.io.VXReader(str(path))) == 2


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to plant entries as another user")
def test_entries_planted_in_a_shared_folder_are_refused(tc, open_tmp_path, capfd):
    # Another user plants, in a folder open to all with the sticky bit and
    # under the names of root's next frame files, a link to root's private
    # file, a dangling link into root's private folder and a file of their
    # own: root's writer changes none of them, whatever the system's own
    # guards say, neither at its first file nor at a rotation.
    other = 12345
    private = open_tmp_path / "private"
    private.mkdir(mode=0o700)
    secret = private / "secret.zelk"
    secret.write_bytes(b"secret")
    os.chmod(secret, 0o600)
    shared = open_tmp_path / "shared"
    shared.mkdir()
    os.chmod(shared, 0o1777)
    a, b, c = (shared / f"Run1_{subrun}.{TS}.zelk" for subrun in range(3))
    planted = {a: str(secret), b: str(private / "new.zelk")}
    for name, to in planted.items():
        os.symlink(to, name)
        os.lchown(name, other, other)
    c.write_bytes(b"theirs")
    os.chown(c, other, other)
    os.chmod(c, 0o666)
    for subrun, path in enumerate((a, b, c)):
        with pytest.raises(PermissionError, match=f"^Unable to open file {re.escape(str(path))}$") as e:
            tc.io.VXWriter(str(shared), 1, subrun_id=subrun, timestamp=TS)
        assert e.value.errno == errno.EACCES
    # A writer whose first file is its own rotates into the dangling link:
    # refused too, and the frames stay in the first file.
    w = tc.io.VXWriter(str(shared), 1, subrun_id=3, timestamp=TS)
    w.set_file_timestamp(TS)
    w.set_mbytes_per_file(1)
    with pytest.raises(PermissionError, match=f"^Unable to open file {re.escape(str(b))}$"):
        w.add_frame(frame_of_size(tc, 1048576))
    w.add_frame(frame_of_size(tc, 100))
    assert (shared / f"Run1_3.{TS}.zelk").stat().st_size == 1048576 + 100
    assert secret.read_bytes() == b"secret"
    assert [p.name for p in private.iterdir()] == ["secret.zelk"]
    assert c.read_bytes() == b"theirs"
    assert {n: os.readlink(n) for n in planted} == planted
    assert sorted(p.name for p in shared.iterdir()) == sorted([a.name, b.name, c.name, f"Run1_3.{TS}.zelk"])
    # The folder's owner (here root, the writer) may still be followed.
    os.lchown(a, 0, 0)
    tc.io.VXWriter(str(shared), 1, subrun_id=0, timestamp=TS).add_frame(frame_of_size(tc, 100))
    assert secret.stat().st_size == len(b"secret") + 100
