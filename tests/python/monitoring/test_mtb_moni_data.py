"""MtbMoniData specifics: converted temperature and supplies, flags."""
import struct


def wire(busy=0, status=0, rb_lost=0, queue=0, temp=0, vccint=0, vccaux=0, vccbram=0, rate=0, lost=0):
    return struct.pack("<HIBB7HH", 0xAAAA, busy, status, rb_lost, queue, temp, vccint, vccaux, vccbram, rate, lost,
                       0x5555)


FLAGS = ["tiu_emulation_mode", "tiu_use_aux_link", "tiu_bad", "tiu_busy_stuck", "tiu_ignore_busy"]


def test_unset_record(tc):
    M = tc.monitoring.MtbMoniData
    assert M.__doc__.endswith("Monitoring the MTB")
    assert M.tiu_busy_len.__doc__ == "Length of the received BUSY signal from \nthe TIU in nanoseconds"
    r = M()
    assert r.tiu_busy_len == 42949672950
    assert (r.rate, r.lost_rate, r.daq_queue_len, r.board_id, r.timestamp) == (65535, 65535, 65535, 0, 0)
    assert all(getattr(r, f) is True for f in FLAGS)
    assert r.fpga_temp == 7790.3271484375
    assert r.vccint == r.vccaux == r.vccbram == 95.99853515625
    assert r.get("tiu_status") == 255.0 and r.get("rb_lost_rate") == 255.0
    text = str(r)
    assert "  FPGA TEMP      [°C] 7790.33\n" in text and "  VCCAUX          [V] 95.999,\n" in text


def test_conversions_and_flags(tc):
    M = tc.monitoring.MtbMoniData
    r = M.from_bytestream(wire(busy=123, status=0x05, temp=2300, vccint=683, vccaux=1365), 0)
    assert r.tiu_busy_len == 1230 and r.get("tiu_busy_len") == 123.0
    assert r.fpga_temp == 9.843780517578125 and r.get("temp") == 9.843780517578125
    assert r.vccint == 1.00048828125 and r.vccaux == 1.99951171875
    assert [getattr(r, f) for f in FLAGS] == [True, False, True, False, False]
    text = str(r)
    assert "    EMU MODE          true\n    USE AUX LINK      false\n    TIU BAD           true\n" in text
    assert "  TIU BUSY CNT  [CLK] 123\n" in text and "FPGA TEMP      [°C] 9.84\n" in text
    assert "  VCCINT          [V] 1.000\n  VCCAUX          [V] 2.000,\n" in text
    assert M.from_bytestream(wire(temp=0), 0).fpga_temp == -273.1499938964844
    assert M.from_bytestream(wire(busy=16777217), 0).get("tiu_busy_len") == 16777216.0
    assert r.get("board_id") == 0.0
    for bad in ("fpga_temp", "tiu_bad"):
        try:
            r.get(bad)
        except KeyError:
            continue
        raise AssertionError(bad)


def test_series_one_queue(tc, tmp_path):
    M = tc.monitoring.MtbMoniData
    path = tmp_path / "mtb.tof.zelk"
    path.write_bytes(b"".join(M.from_bytestream(wire(rate=r), 0).pack().to_bytestream() for r in (5, 6, 7)))
    s = tc.monitoring.MtbMoniDataSeries()
    s.add_toffile(path)
    s.add_toffile(path)
    assert str(s) == "<MtbMoniDataSeries: <MtbMoniDataSeries : 1 boards>>"
    assert s.get_var_for_board("rate", 0) == [5.0, 6.0, 7.0] * 2
    assert s.get_var_for_board("rate", 1) == []
    df = s.get_dataframe()
    assert df.shape == (6, 12) and df["board_id"].to_list() == [0.0] * 6
