"""TelemetryPacketReader: argument forms, iteration, duplicates, counting,
the packet cache, texts."""
import pathlib
import struct

import pytest


def packet(type_code, timestamp=0, counter=0, checksum=0, payload=b"", length=None):
    n = 13 + len(payload) if length is None else length
    return struct.pack("<HBIHHH", 0x90EB, type_code, timestamp, counter, n, checksum) + payload


@pytest.fixture
def files(tmp_path):
    (tmp_path / "RAW240501_120001.bin").write_bytes(packet(90, 3, 2, 7, b"\x01\x02") + packet(82, 1, 3))
    (tmp_path / "RAW240501_120000.bin").write_bytes(packet(192, 9, 1) + packet(192, 9, 1))
    (tmp_path / "notes.txt").write_bytes(b"")
    return tmp_path


def test_signature_and_argument_forms(tc, files):
    R = tc.io.TelemetryPacketReader
    assert R.__text_signature__ == "(filenames_or_directory, dedup=False, start_time=None, end_time=None)"
    a, b = str(files / "RAW240501_120000.bin"), str(files / "RAW240501_120001.bin")
    assert R(str(files)).filenames == [a, b]
    assert R(files).filenames == [a, b]  # __fspath__
    assert R(pathlib.Path(b)).filenames == [b]
    listed = R([b, a])
    assert listed.filenames == [b, a] and listed.current_filename == b
    assert [p.header.counter for p in listed] == [2, 3, 1, 1]
    for bad in [[], 5, [5], b"x"]:
        with pytest.raises(TypeError, match="argument 'filenames_or_directory'"):
            R(bad)
    with pytest.raises(TypeError, match="argument 'dedup'"):
        R(a, dedup=1)
    with pytest.raises(TypeError, match="argument 'start_time'"):
        R(a, start_time="now")
    with pytest.raises(TypeError, match="argument 'end_time'"):
        R(a, end_time=[1])
    with pytest.raises(ValueError, match="^Unable to open files!$"):
        R(str(files / "missing"))
    with pytest.raises(ValueError, match="^Unable to create reader from .*!$"):
        R(str(files), start_time=2e9)


def test_a_directory_in_the_list_stands_for_its_files(tc, files, tmp_path_factory):
    other = tmp_path_factory.mktemp("other")
    single = other / "single.dat"
    single.write_bytes(packet(82, 0, 9))
    a, b = str(files / "RAW240501_120000.bin"), str(files / "RAW240501_120001.bin")
    r = tc.io.TelemetryPacketReader([str(files), str(single)])
    assert r.filenames == [a, b, str(single)] and r.current_filename == a
    assert [p.header.counter for p in r] == [1, 1, 2, 3, 9]
    assert r.count_packets()[0] == 5
    r.rewind()
    assert [p.header.counter for p in r] == [1, 1, 2, 3, 9]
    # The name-time window removes files of every entry.
    assert tc.io.TelemetryPacketReader([str(single), str(files)], start_time=1714564801).filenames == [str(single), b]


def test_a_damaged_header_does_not_end_the_loop(tc, tmp_path, caplog):
    f = tmp_path / "RAW240501_120000.bin"
    f.write_bytes(packet(82, 0, 1) + packet(82, 0, 2, length=12) + packet(82, 0, 3) + packet(82, 0, 4, length=9000)
                  + packet(82, 0, 5))
    assert [p.header.counter for p in tc.io.TelemetryPacketReader(f)] == [1, 3, 5]
    assert caplog.records[-1].getMessage() == (
        f"This packet might be empty or corrupt! (record at byte 13 of {f}; scanning on from byte 14)")


@pytest.mark.parametrize("layout, counters", [
    ([b"\xeb", 1, b"\xeb", 2, 3], [1, 2, 3]),
    ([b"\xeb\xeb\xeb", 1], [1]),
    ([b"\x00\xeb", 1], [1]),
])
def test_a_stray_sync_byte_hides_no_packet(tc, tmp_path, layout, counters):
    # A 0xEB not followed by 0x90 is tried again as the start of a sync word.
    f = tmp_path / "RAW240501_120000.bin"
    f.write_bytes(b"".join(part if isinstance(part, bytes) else packet(82, 0, part, payload=b"\xeb")
                           for part in layout))
    r = tc.io.TelemetryPacketReader(f)
    assert [p.header.counter for p in r] == counters
    complete, truncated, counts = r.count_packets()
    assert (complete, truncated) == (len(counters), 0)
    assert counts[tc.packets.TelemetryPacketType.GPS] == len(counters)


def test_dedup_remembers_four_checksums_per_counter(tc, tmp_path):
    f = tmp_path / "RAW240501_120000.bin"
    f.write_bytes(b"".join(packet(82, t, 7, c) for t, c in enumerate([1, 2, 3, 4, 5, 1, 1])))
    r = tc.io.TelemetryPacketReader(f, dedup=True)
    assert [p.header.timestamp for p in r] == [0, 1, 2, 3, 4, 5]
    assert r.n_duplicates == 1


def test_iteration_and_packets(tc, files):
    r = tc.io.TelemetryPacketReader(str(files))
    assert iter(r) is r
    ps = list(r)
    assert [p.packet_type for p in ps] == [tc.packets.TelemetryPacketType.NoTofDataEvent] * 2 + [
        tc.packets.TelemetryPacketType.BoringEvent, tc.packets.TelemetryPacketType.GPS]
    assert ps[2].payload == b"\x01\x02" and ps[2].header.checksum == 7
    assert r.current_filename.endswith("RAW240501_120001.bin")
    assert list(r) == []
    assert r.rewind() is None
    assert len(list(r)) == 4


def test_dedup_and_n_duplicates(tc, files):
    r = tc.io.TelemetryPacketReader(str(files), dedup=True)
    assert len(list(r)) == 3 and r.n_duplicates == 1
    r.rewind()  # the cache is emptied, the count kept
    assert len(list(r)) == 3 and r.n_duplicates == 2


def test_count_packets(tc, tmp_path):
    f = tmp_path / "c.bin"
    f.write_bytes(packet(90, payload=b"\x01") + packet(90) + packet(90, payload=b"\x01\x02\x03")[:-1])
    r = tc.io.TelemetryPacketReader(str(f))
    complete, truncated, counts = r.count_packets()
    assert (complete, truncated) == (2, 1)
    T = tc.packets.TelemetryPacketType
    assert len(counts) == 38 and counts[T.BoringEvent] == 3
    assert sum(counts.values()) == 3
    assert [p.header.counter for p in r] == [0, 0]


def test_cache(tc, tmp_path):
    f = tmp_path / "o.bin"
    f.write_bytes(packet(82, 5, 2) + packet(82, 3, 9) + packet(82, 3, 1))
    r = tc.io.TelemetryPacketReader(str(f))
    assert r.copy_packet_cache() == []
    assert r.cache_all_packets() is None
    cache = r.copy_packet_cache()
    assert [(p.header.timestamp, p.header.counter) for p in cache] == [(3, 1), (3, 9), (5, 2)]
    assert list(r) == []
    assert r.copy_packet_cache.__doc__.endswith(
        "Retrieve a copy of the internal packet cache.\nThis will only yield a meaningful result after \na call to "
        ".cache_all_packets(). Since the entire\ncache is copied in the processs, this is slow \nand might only be "
        "helpful for debugging."
    )
    assert r.rewind.__doc__.endswith(
        "Start the reader from the beginning\nThis is equivalent to a re-initialization\nof that reader."
    )


def test_text(tc, files):
    f = str(files / "RAW240501_120000.bin")
    r = tc.io.TelemetryPacketReader(f)
    expected = f'<TelemetryPacketReader: <TelemetryPacketReader : read 0 packets, filter Unknown, range (..),\n files ["{f}"]>>'
    assert repr(r) == str(r) == expected


def test_merged_events_from_a_file(tc, tmp_path):
    payload = bytes([1] + [0] * 9) + struct.pack("<IBH", 5, 0, 0) + bytes([0xBB, 1, 0, 0x45, 0x2B, 1, 0, 0xCC, 0])
    f = tmp_path / "e.bin"
    f.write_bytes(packet(90, 1, 1, payload=payload))
    [p] = list(tc.io.TelemetryPacketReader(str(f)))
    e = tc.events.TelemetryEvent.from_telemetrypacket(p)
    assert e.event_id == 5 and e.tracker[0].strip_id == 530205
