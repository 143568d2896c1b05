"""LTBMoniData specifics."""
import struct


def test_layout_properties_and_text(tc):
    LTB = tc.monitoring.LTBMoniData
    stream = struct.pack("<HB5fH", 0xAAAA, 7, 41.5, 38.25, 20.0, 35.0, 60.0, 0x5555)
    r = LTB.from_bytestream(stream, 0)
    assert [r.get(k) for k in LTB.keys()] == [7.0, 41.5, 38.25, 20.0, 35.0, 60.0, 0.0]
    assert (r.board_id, r.trenz_temp, r.ltb_temp, r.thresh0, r.thresh1, r.thresh2, r.timestamp) == \
        (7, 41.5, 38.25, 20.0, 35.0, 60.0, 0)
    assert str(r).endswith("  THR HIT, THR BETA, THR VETO : 20.000 | 35.000 | 60.000 [mV]>>")
    p = r.pack()
    assert p.payload == stream and p.to_bytestream()[2] == 102
    assert "  TRENZ TMP : 340282346638528859811704183484516925440.00 [°C]" in str(LTB())
