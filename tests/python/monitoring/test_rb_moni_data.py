"""RBMoniData in Python: 151-byte wire form, keys/get, properties, text
form, and its series."""
import logging
import math
import struct

import pytest

FLOATS = [
    "tmp_drs", "tmp_clk", "tmp_adc", "tmp_zynq", "tmp_lis3mdltr", "tmp_bm280", "pressure", "humidity",
    "mag_x", "mag_y", "mag_z", "lost_event_ids",
    *[f"{rail}_{q}" for rail in ("drs_dvdd", "p3v3", "zynq", "p3v5", "adc_dvdd", "adc_avdd", "drs_avdd", "n1v5")
      for q in ("voltage", "current", "power")],
]
KEYS = (["board_id", "rate"] + [f for f in FLOATS if f not in ("lost_event_ids", "n1v5_power")]
        + ["timestamp", "n1v5_power"])
BIG = 3.4028234663852886e38


def wire(board_id=0, rate=0, **values):
    return struct.pack("<HBH36fH", 0xAAAA, board_id, rate, *(values.get(f, 0.0) for f in FLOATS), 0x5555)


@pytest.fixture
def RB(tc):
    return tc.monitoring.RBMoniData


def test_class_shape(tc, RB):
    assert "RBMoniData" in tc.monitoring.__all__
    assert RB.get.__doc__ == "Access the (data) members by name"
    assert RB.get.__text_signature__ == "($self, varname)"
    assert RB.from_bytestream.__text_signature__ == "(bytestream, pos)"
    assert RB.pack.__doc__ == "Pack self into a TofPacket to be written on disk\nor sent over network"
    props = {k for k, v in vars(RB).items() if type(v).__name__ == "getset_descriptor"}
    assert props == {"board_id", "rate", "timestamp", "mag_tot", "lost_event_ids_over_rate"} | (
        set(FLOATS) - {"lost_event_ids"})
    rb = RB()
    with pytest.raises(AttributeError):
        rb.rate = 3


def test_unset_record(RB):
    rb = RB()
    assert rb.board_id == 0 and rb.rate == 0 and rb.timestamp == 0
    for f in FLOATS:
        if f != "lost_event_ids":
            assert getattr(rb, f) == BIG
    assert rb.mag_tot == math.inf
    assert rb.lost_event_ids_over_rate == 0.0
    text = repr(rb)
    assert text == str(rb)
    assert text.startswith("<PyWrapper: <RBMoniData:\n  BOARD ID       0\n")
    assert "  LOST EV IDS    0.000 [%/Rate]   \n" in text
    assert "  DRS TMP        340282346638528859811704183484516925440.000 [°C]\n" in text
    assert " [G] | inf [G]\n" in text
    assert text.endswith(" [W]>>")


def test_keys_and_get(RB):
    assert RB.keys() == KEYS
    assert len(KEYS) == 38 and KEYS[36] == "timestamp" and KEYS[37] == "n1v5_power"
    values = {f: float(i) + 0.25 for i, f in enumerate(FLOATS)}
    rb = RB.from_bytestream(wire(3, 200, **values), 0)
    assert rb.get("board_id") == 3.0 and rb.board_id == 3
    assert rb.get("rate") == 200.0
    assert rb.get("timestamp") == 0.0
    for f in FLOATS:
        if f != "lost_event_ids":
            assert rb.get(f) == values[f] == getattr(rb, f)
    assert rb.lost_event_ids_over_rate == pytest.approx(11.25 * 100 / 200)
    assert rb.get("mag_tot") == pytest.approx(math.sqrt(8.25**2 + 9.25**2 + 10.25**2), rel=1e-6)
    for name in ("lost_event_ids", "lost_event_ids_over_rate", "RATE", "mag"):
        with pytest.raises(KeyError, match=f"RBMoniData does not have a key with name {name}! "
                                           r"See RBMoniData.keys\(\) for a list of available keys!"):
            rb.get(name)


@pytest.mark.parametrize("stream, pos, message", [
    (wire()[:-1], 0, "StreamTooShort"),
    (wire()[:-2] + b"\x00\x00\x00\x55\x55", 0, "WrongByteSize"),
    (wire()[:-2] + b"\x00\x00", 0, "ValueNotFound"),
    ("text", 0, None),
])
def test_from_bytestream_errors(RB, stream, pos, message):
    if message is None:
        with pytest.raises(TypeError):
            RB.from_bytestream(stream, pos)
        return
    with pytest.raises(ValueError, match=f"Unable to deserialize bytestream! <SerializationError : {message}>"):
        RB.from_bytestream(stream, pos)


def test_junk_before_and_lists(RB):
    rb = RB.from_bytestream(list(b"\x01\x02\x03" + wire(9)), 0)
    assert rb.board_id == 9


def test_pack_round_trip(tc, RB, caplog):
    rb = RB.from_random()
    assert 0 <= rb.board_id <= 255 and 0 <= rb.rate <= 65535 and 0.0 <= rb.tmp_drs < 1.0
    p = rb.pack()
    assert p.packet_type == tc.packets.TofPacketType.RBMoniData
    assert len(p.payload) == 151
    back = RB.from_tofpacket(p)
    assert [back.get(k) for k in KEYS] == [rb.get(k) for k in KEYS]
    other = tc.monitoring.DataSinkHB().pack()
    caplog.set_level(logging.ERROR, logger="tarvik_core.packets.tof_packet")
    with pytest.raises(OSError, match=r"Unable to unpack TofPacket! <SerializationError : IncorrectPacketType>"):
        RB.from_tofpacket(other)
    assert [r.getMessage() for r in caplog.records] == ["This bytestream is not for a DataSinkHB packet!"]
