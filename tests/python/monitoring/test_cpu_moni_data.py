"""CPUMoniData specifics: no board key, frequencies exact in properties."""
import struct

BIG = 3.4028234663852886e38


def wire(uptime=0, disk=0, freqs=(0, 0, 0, 0), temps=(0.0,) * 4):
    return struct.pack("<HIB4I4fH", 0xAAAA, uptime, disk, *freqs, *temps, 0x5555)


def test_unset_record(tc):
    C = tc.monitoring.CPUMoniData
    r = C()
    assert r.cpu_freq == [4294967295] * 4 and r.uptime == 4294967295 and r.disk_usage == 255
    assert (r.cpu_temp, r.cpu0_temp, r.cpu1_temp, r.mb_temp) == (BIG,) * 4
    assert r.timestamp_py == 0 and r.board_id == 0
    assert not hasattr(C, "timestamp")
    assert str(r).count("340282346638528859811704183484516925440.00 \n") == 4


def test_values_and_text(tc):
    C = tc.monitoring.CPUMoniData
    r = C.from_bytestream(wire(3600, 42, (1400000001, 2, 3, 4), (50.0, 51.5, 52.25, 30.5)), 0)
    assert r.cpu_freq == [1400000001, 2, 3, 4]
    assert r.get("cpu_freq0") == 1.4e9 and r.get("cpu_freq3") == 4.0
    assert "  CPU (4) freq [Hz] : 1400000001 | 2 | 3 | 4 \n" in str(r)
    keys = C.keys()
    assert len(keys) == 11 and keys[0] == "uptime" and keys[-1] == "timestamp" and "board_id" not in keys
    try:
        r.get("board_id")
    except KeyError:
        pass
    else:
        raise AssertionError("board_id answered")


def test_series(tc, tmp_path):
    C = tc.monitoring.CPUMoniData
    path = tmp_path / "cpu.tof.zelk"
    path.write_bytes(b"".join(C.from_bytestream(wire(temps=(0, 0, 0, t)), 0).pack().to_bytestream()
                              for t in (30.0, 31.0)))
    s = tc.monitoring.CPUMoniDataSeries()
    s.add_toffile(path)
    assert str(s) == "<CPUMoniDataSeries: <CPUMoniDataSeries : 1 boards>>"
    assert s.get_var_for_board("mb_temp", 0) == [30.0, 31.0]
    assert s.get_var_for_board("board_id", 0) is None
    assert "board_id" not in s.get_dataframe().columns
