import errno
import logging
import os
import pathlib
import struct

import pytest

RB_EVENT, TOF_EVENT, MASTER_TRIGGER = 20, 23, 60


def record(ptype, payload=b"", tail=0x5555):
    return b"\xaa\xaa" + struct.pack("<BI", ptype, len(payload)) + bytes(payload) + struct.pack("<H", tail)


def run_file(d, i, data):
    p = d / f"Run1_{i}.240501_12000{i}UTC.tof.zelk"
    p.write_bytes(data)
    return str(p)


def test_reads_a_file_through_junk(tc, tmp_path):
    f = tmp_path / "f.bin"
    f.write_bytes(bytes([0x01, 0x02, 0xAA, 0x12, 0xAA, 0xAA, 0x64, 3, 0, 0, 0]) + b"XYZ" + b"\x55\x55")
    for arg in (str(f), f):  # a str or a path-like object
        packets = list(tc.io.TofPacketReader(arg))
        assert len(packets) == 1
        assert packets[0].packet_type == tc.packets.TofPacketType.RBMoniData
        assert bytes(packets[0].payload) == b"XYZ"


def test_filter_and_count(tc, tmp_path):
    f = run_file(tmp_path, 0, record(TOF_EVENT, b"\x01") + record(RB_EVENT, b"\x02") + record(MASTER_TRIGGER))
    r = tc.io.TofPacketReader(f, filter=tc.packets.TofPacketType.RBEvent)
    got = list(r)
    assert [int(p.packet_type) for p in got] == [RB_EVENT]
    assert "read 1 packets, filter RBEvent" in repr(r)
    assert r.count_packets() == 3
    assert r.current_filename == f


@pytest.mark.parametrize("damaged", [
    record(RB_EVENT, b"\x02", tail=0x5455),                       # wrong tail
    b"\xaa\xaa\x14" + struct.pack("<I", 30) + b"\x02\x55\x55",   # size too large, inside the file
    b"\xaa\xaa\x14" + struct.pack("<I", 9999) + b"\x02\x55\x55",  # size past the end of the file
], ids=["wrong tail", "size inside the file", "size past the end"])
def test_a_damaged_record_does_not_end_the_loop(tc, tmp_path, damaged):
    f = run_file(tmp_path, 0, record(RB_EVENT, b"\x01") + damaged + record(RB_EVENT, b"\x03")
                 + record(RB_EVENT, b"\x04") + record(RB_EVENT, b"\x05"))
    r = tc.io.TofPacketReader(f)
    assert [bytes(p.payload) for p in r] == [b"\x01", b"\x03", b"\x04", b"\x05"]
    assert list(r) == []  # exhausted until rewound
    r.rewind()
    assert len(list(r)) == 4


def test_files_truncation_first_last(tc, tmp_path):
    f0 = run_file(tmp_path, 0, record(TOF_EVENT, b"\x01") + record(RB_EVENT, b"\x01\x02")[:-3])
    f1 = run_file(tmp_path, 1, record(RB_EVENT, b"\x02"))
    f2 = run_file(tmp_path, 2, record(RB_EVENT, b"\x03") + record(RB_EVENT, b"\x04"))
    r = tc.io.TofPacketReader(pathlib.Path(tmp_path))
    assert r.filenames == [f0, f1, f2]
    assert [bytes(p.payload) for p in r] == [b"\x01", b"\x02", b"\x03", b"\x04"]
    assert r.current_filename == f2
    first = r.first
    assert bytes(first.payload) == b"\x01" and bytes(r.first.payload) == b"\x01"
    assert bytes(r.last.payload) == b"\x04"
    assert r.current_filename == f0  # `last` read the last file (2 packets), then rewound
    assert r.count_packets() == 4
    assert repr(r).startswith("<TofPacketReader: <TofPacketReader :read 8 packets, filter Unknown, range (..)\n files [")
    assert repr(r).endswith('"]>>') and str(r) == repr(r)

    none = tc.io.TofPacketReader(str(tmp_path), tc.packets.TofPacketType.MasterTrigger)
    assert none.first is None and none.last is None
    assert none.current_filename == f0


def test_construction_errors(tc, tmp_path, caplog):
    empty = tmp_path / "emptydir"
    empty.mkdir()
    with pytest.raises(ValueError, match=f"^Unable to create reader from {empty}!$"):
        tc.io.TofPacketReader(str(empty))
    missing = str(tmp_path / "missing")
    with caplog.at_level(logging.ERROR, logger="tarvik_core.io.tof_reader"):
        with pytest.raises(ValueError, match="^Unable to open files!$"):
            tc.io.TofPacketReader(missing)
    assert caplog.records[-1].getMessage() == (
        missing + " does not seem to be either a valid directory or an existing file! "
        + os.strerror(errno.ENOENT) + " (os error 2)")
    with pytest.raises(TypeError):
        tc.io.TofPacketReader(5)
    with pytest.raises(TypeError):
        tc.io.TofPacketReader(str(empty), filter=3)


def test_damaged_sizes_never_crash(tc, tmp_path):
    bogus = b"\xaa\xaa\x14\xff\xff\xff\xff" + b"\x00" * 20
    run_file(tmp_path, 0, bogus)
    run_file(tmp_path, 1, bogus + record(RB_EVENT, b"\x05"))
    r = tc.io.TofPacketReader(str(tmp_path))
    assert [bytes(p.payload) for p in r] == [b"\x05"]  # the record behind the damaged size is found
    assert r.count_packets() == 0  # counting trusts the size fields


def test_a_stray_marker_byte_does_not_hide_the_record_after_it(tc, tmp_path):
    # The false head made of the stray byte and the record's first head byte
    # is dropped; the scan resumes inside it and finds the real head.
    f = run_file(tmp_path, 0, record(RB_EVENT, b"1") + b"\xaa" + record(RB_EVENT, b"2" * 300) + record(RB_EVENT, b"3"))
    assert [bytes(p.payload) for p in tc.io.TofPacketReader(f)] == [b"1", b"2" * 300, b"3"]
