import pathlib
import struct

import pytest

EMPTY_FRAME = b"\xaa\xaa" + struct.pack("<Q", 1) + b"\x00" + b"\x55\x55"


def frame_bytes(tc, payload, name="p"):
    """The bytes of a frame holding one TofPacket (type RBEvent) with `payload`."""
    raw = b"\xaa\xaa" + struct.pack("<BI", 20, len(payload)) + payload + b"\x55\x55"
    f = tc.io.VXFrame()
    f.put_tofpacket(tc.packets.TofPacket.from_bytestream(raw, 0), name)
    return raw, f


def write_frames(tc, tmp_path, payloads, name="f.zelk"):
    d = tmp_path / "w"
    d.mkdir(exist_ok=True)
    w = tc.io.VXWriter(str(d), 1, timestamp="240101_000000UTC")
    for p in payloads:
        w.add_frame(frame_bytes(tc, p)[1])
    del w
    return d / "Run1_0.240101_000000UTC.zelk"


@pytest.fixture(autouse=True)
def no_database(monkeypatch):
    monkeypatch.setenv("TARVIK_DB_URL", "")


def payloads(reader):
    return [bytes(f.get_tofpacket("p").payload) for f in reader]


def test_empty_frame(tc, tmp_path):
    f = tmp_path / "one.zelk"
    f.write_bytes(EMPTY_FRAME)
    for arg in (str(f), f):  # a str or a path-like object
        r = tc.io.VXReader(arg)
        assert iter(r) is r
        frames = list(r)
        assert len(frames) == 1
        assert frames[0].index == {}
        assert "read 1 packets" in repr(r)


def test_reads_frames_through_junk(tc, tmp_path):
    src = write_frames(tc, tmp_path, [b"\x01", b"\x02\x02", b"\x03"])
    data = src.read_bytes()
    f = tmp_path / "junk.zelk"
    f.write_bytes(b"\x01\xaa\x00\xaa\x55" + data)
    r = tc.io.VXReader(f)
    assert payloads(r) == [b"\x01", b"\x02\x02", b"\x03"]
    assert repr(r).endswith("read 3 packets, 0 errors, range (..)>>")


def test_wrong_tail(tc, tmp_path):
    one = write_frames(tc, tmp_path, [b"\x01"]).read_bytes()
    bad = one[:-1] + b"\x54"
    f = tmp_path / "f.zelk"
    f.write_bytes(one + bad + one)
    r = tc.io.VXReader(f)
    assert payloads(r) == [b"\x01", b"\x01"]  # one loop sees every intact frame
    assert payloads(r) == []
    r.rewind()
    assert len(list(r)) == 2
    # A size past the end of the file drops only its own frame.
    huge = one[:2] + struct.pack("<Q", 10**9) + one[10:]
    f.write_bytes(one + huge + one)
    assert len(list(tc.io.VXReader(f))) == 2


def test_directory_count_and_text(tc, tmp_path):
    three = write_frames(tc, tmp_path, [b"\x01", b"\x02", b"\x03"]).read_bytes()
    d = tmp_path / "run"
    d.mkdir()
    b = d / "Run3_1.240101_000001UTC.zelk"
    a = d / "Run3_0.240101_000000UTC.zelk"
    b.write_bytes(three)
    a.write_bytes(three)
    (d / "notes.txt").write_text("not a run file")
    r = tc.io.VXReader(str(d))
    assert r.current_filename == str(a)
    next(r)
    assert r.count_frames() == 6
    assert r.current_filename == str(a)
    assert len(list(r)) == 6
    assert r.current_filename == str(b)
    text = repr(r)
    assert text.startswith("<VXReader: <VXReader :\n -- files:\n     -- " + str(a) + "\n     -- " + str(b))
    assert str(r) == text


def test_cut_frame_goes_on_with_next_file(tc, tmp_path):
    one = write_frames(tc, tmp_path, [b"\x09" * 20]).read_bytes()
    d = tmp_path / "run"
    d.mkdir()
    (d / "Run3_0.240101_000000UTC.zelk").write_bytes(one + one[:-8])
    (d / "Run3_1.240101_000001UTC.zelk").write_bytes(one)
    r = tc.io.VXReader(d)
    assert len(list(r)) == 2
    assert r.count_frames() == 2


@pytest.mark.parametrize("arg, exc, msg", [
    (None, TypeError, None),
    (3, TypeError, None),
    ("{tmp}/empty", ValueError, "^Unable to find given path!$"),
    ("{tmp}/missing", ValueError, None),
])
def test_construction_errors(tc, tmp_path, arg, exc, msg):
    (tmp_path / "empty").mkdir()
    if isinstance(arg, str):
        arg = arg.format(tmp=tmp_path)
    with pytest.raises(exc, match=msg):
        tc.io.VXReader(arg)


def test_calibration_sets(tc, tmp_path):
    src = write_frames(tc, tmp_path, [b"\x01", b"\x02"])
    r = tc.io.VXReader(src)
    before = next(r)
    # The empty database name opens an empty database: the sets are empty,
    # and a transfer-function set switches the calibration on all the same.
    assert r.set_tracker_calibrations_from_fnames(mask="m", pedestal=None) is None
    assert next(r).do_trk_calib is False
    r.set_tracker_calibrations_from_fnames(transfer_fn="tf")
    r.rewind()
    assert next(r).do_trk_calib is True
    assert before.do_trk_calib is False
    r.set_tracker_calibrations_from_fnames(None, None, None, "noise")
    for name in ("mask", "pedestal", "transfer_fn", "cmn_noise"):
        with pytest.raises(TypeError, match=name):
            r.set_tracker_calibrations_from_fnames(**{name: 1})


def test_rewind_failure(tc, tmp_path):
    src = write_frames(tc, tmp_path, [b"\x01"])
    r = tc.io.VXReader(src)
    src.unlink()
    assert len(list(r)) == 1  # the open file is still read
    with pytest.raises(ValueError, match=r"\(os error 2\)$"):
        r.rewind()
    assert r.count_frames() == 0  # counting ignores the failed rewinds
