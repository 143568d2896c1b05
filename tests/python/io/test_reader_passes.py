"""What the three file readers share: a named pipe among a run's files is
passed over wherever it lies, and every pass over the same files (a new
reader, a rewound one, one that counted) hands out the same records."""
import os
import struct

import pytest


@pytest.fixture(autouse=True)
def no_database(monkeypatch):
    monkeypatch.setenv("TARVIK_DB_URL", "")


def tof_record(payload):
    return b"\xaa\xaa\x14" + struct.pack("<I", len(payload)) + payload + b"\x55\x55"


def telemetry_packet(counter):
    return b"\xeb\x90\x50" + struct.pack("<IHHH", 0, counter, 14, 0) + bytes([counter])


def frame(index, storage):
    """A frame: head, size, the index bytes as given, storage, tail."""
    return b"\xaa\xaa" + struct.pack("<Q", len(index) + len(storage)) + index + storage + b"\x55\x55"


def one_object_frame(payload):
    """A frame holding the TOF packet of tof_record(payload) as object "p"."""
    packet = tof_record(payload)
    obj = b"\xaa\xaa\x00\x0a" + struct.pack("<I", len(packet)) + packet + b"\x55\x55"
    return frame(b"\x01" + struct.pack("<H", 1) + b"p" + struct.pack("<QB", 0, 10), obj)


READERS = {
    # name: (make a reader, file name of run file i, a file's bytes from i, records of a reader, count)
    "tof": (lambda tc, p: tc.io.TofPacketReader(p), lambda i: f"Run1_{i}.240501_12000{i}UTC.tof.zelk",
            lambda i: tof_record(bytes([i])), lambda r: [bytes(p.payload) for p in r],
            lambda r: r.count_packets()),
    "telemetry": (lambda tc, p: tc.io.TelemetryPacketReader(p), lambda i: f"RAW240501_12000{i}.bin",
                  lambda i: telemetry_packet(i), lambda r: [bytes(p.payload) for p in r],
                  lambda r: r.count_packets()[0]),
    "frames": (lambda tc, p: tc.io.VXReader(p), lambda i: f"Run1_{i}.240501_12000{i}UTC.zelk",
               lambda i: one_object_frame(bytes([i])), lambda r: [bytes(f.get_tofpacket("p").payload) for f in r],
               lambda r: r.count_frames()),
}


@pytest.mark.parametrize("kind", READERS)
def test_a_pipe_is_passed_over_wherever_it_lies(tc, tmp_path, kind):
    make, name, data, records, count = READERS[kind]
    paths = [str(tmp_path / name(i)) for i in range(4)]
    for i, p in enumerate(paths):
        if i % 2 == 0:
            os.mkfifo(p)  # the first file, and one between
        else:
            with open(p, "wb") as f:
                f.write(data(i))
    r = make(tc, str(tmp_path))
    if kind != "frames":
        assert r.filenames == paths
    assert r.current_filename == paths[1]
    assert records(r) == [b"\x01", b"\x03"]
    assert count(r) == 2
    assert records(r) == [b"\x01", b"\x03"]
    r.rewind()
    assert records(r) == [b"\x01", b"\x03"]
    os.remove(paths[1])
    os.remove(paths[3])
    with pytest.raises(ValueError):  # only pipes: nothing can be read
        make(tc, str(tmp_path))


def test_a_frame_reader_reads_the_same_frames_in_every_pass(tc, tmp_path):
    # A block of 9000 bytes whose index does not decode, holding an intact
    # frame, then an intact frame: the first pass cannot pay for scanning
    # the block again, so no pass does.
    inner = one_object_frame(b"\x07")
    broken = frame(b"\x01\xff\xff", inner + bytes(9000 - 3 - len(inner)))
    f = tmp_path / "f.zelk"
    f.write_bytes(broken + one_object_frame(bytes(1000)))
    r = tc.io.VXReader(str(f))
    def passes():
        return [len(f.get_tofpacket("p").payload) for f in r]

    assert passes() == [1000]
    r.rewind()
    assert passes() == [1000]
    assert r.count_frames() == 2
    assert passes() == [1000]
