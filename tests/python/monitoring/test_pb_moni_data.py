"""PBMoniData specifics: rails as lists, unset marker in the text form."""
import struct

BIG = 3.4028234663852886e38
RAILS = ["p3v6_preamp_vcp", "n1v6_preamp_vcp", "p3v4f_ltb_vcp", "p3v4d_ltb_vcp", "p3v6_ltb_vcp", "n1v6_ltb_vcp"]


def test_unset_record(tc):
    PB = tc.monitoring.PBMoniData
    assert PB.__doc__.endswith("Sensors on the power boards (PB)\n\nEach RAT has a single PB")
    r = PB()
    for t in ("pds_temp", "pas_temp", "nas_temp", "shv_temp"):
        assert getattr(r, t) == BIG
    for rail in RAILS:
        assert getattr(r, rail) == [BIG] * 3
    assert r.pack().payload[3:91] == b"\xff\xff\x7f\x7f" * 22
    text = str(r)
    assert "340282" not in text and "  BOARD ID     :  0\n" in text


def test_values_lists_and_text(tc):
    PB = tc.monitoring.PBMoniData
    floats = [float(i) for i in range(18)] + [23.456, 1.0, 2.0, 3.0]
    floats[15] = -1.6
    r = PB.from_bytestream(struct.pack("<HB22fH", 0xAAAA, 3, *floats, 0x5555), 0)
    assert r.p3v6_preamp_vcp == [0.0, 1.0, 2.0]
    assert r.get("p3v4f_ltb_c") == 7.0 and r.get("board_id") == 3.0 and r.board_id == 3
    lst = r.p3v4d_ltb_vcp
    lst[0] = 99.0
    assert r.p3v4d_ltb_vcp == [9.0, 10.0, 11.0]
    text = str(r)
    assert "  PDS TMP      :  23.46 [°C]" in text
    assert "\n  N1V6  LTB    : -1.600  [V] | 16.000 [A] | 17.000 [W]>>" in text
    for bad in ("P3V6_preamp_v", "p3v6_preamp_vcp"):
        try:
            r.get(bad)
        except KeyError:
            continue
        raise AssertionError(bad)


def test_series_boards(tc):
    PB = tc.monitoring.PBMoniData
    s = tc.monitoring.PBMoniDataSeries()
    # no loader takes records directly; a TOF stream file brings them in
    import tempfile, pathlib
    with tempfile.TemporaryDirectory() as d:
        path = pathlib.Path(d) / "pb.tof.zelk"
        recs = [PB.from_bytestream(struct.pack("<HB22fH", 0xAAAA, b, *([1.0] * 22), 0x5555), 0) for b in (7, 3, 7)]
        path.write_bytes(b"".join(r.pack().to_bytestream() for r in recs))
        s.add_toffile(str(path))
    assert str(s) == "<PBMoniDataSeries: <PBMoniDataSeries : 2 boards>>"
    assert s.get_dataframe()["board_id"].to_list() == [3.0, 7.0, 7.0]
