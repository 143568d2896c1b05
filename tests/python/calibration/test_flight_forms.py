"""The half-precision flight forms of a calibration, which no module lists."""
import numpy as np
import pytest

import tarvik_core as tc
from unlisted import unlisted_class

FlightT = unlisted_class("RBCalibrationFlightT")
FlightV = unlisted_class("RBCalibrationFlightV")


@pytest.mark.parametrize(
    "cls, ptype, size, rows",
    [
        (FlightT, tc.packets.TofPacketType.RBCalibrationFlightT, 18441, ["get_tbins"]),
        (FlightV, tc.packets.TofPacketType.RBCalibrationFlightV, 55309, ["get_v_offsets", "get_v_dips", "get_v_inc"]),
    ],
    ids=["T", "V"],
)
def test_round_trip_through_a_packet(cls, ptype, size, rows):
    rec = cls.from_random()
    packet = rec.pack()
    assert packet.packet_type == ptype and len(packet.payload) == size
    for again in (cls.from_tofpacket(packet), cls.from_bytestream(packet.payload, 0)):
        assert (again.rb_id, again.timestamp) == (rec.rb_id, rec.timestamp)
        for name in rows:
            for ch in (1, 9):
                a, b = getattr(again, name)(ch), getattr(rec, name)(ch)
                assert isinstance(a, np.ndarray) and a.dtype == np.float32 and a.shape == (1024,)
                assert np.array_equal(a, b, equal_nan=True)
    assert repr(rec).startswith(f"<PyWrapper: <{cls.__name__} [")
    with pytest.raises(OSError, match="^Unable to unpack TofPacket! <SerializationError : IncorrectPacketType>$"):
        cls.from_tofpacket(tc.packets.TofPacket())
    with pytest.raises(ValueError, match="^Unable to deserialize bytestream! "):
        cls.from_bytestream(packet.payload[:-3], 0)


@pytest.mark.parametrize("channel", [0, 10])
def test_channels_outside_1_to_9_are_refused(channel):
    with pytest.raises(ValueError, match="Channel must be > 0 and < 9"):
        FlightT().get_tbins(channel)


def test_assembly_needs_matching_board_and_time():
    t, v = FlightT(), FlightV()
    cal = tc.calibration.RBCalibrations.assemble_from_flightcal(t, v)
    assert cal.rb_id == t.rb_id
    assert cal.v_offsets.shape == cal.tbin.shape == (9, 1024)
    with pytest.raises(ValueError, match="IncompatibleFlightCalibrations"):
        tc.calibration.RBCalibrations.assemble_from_flightcal(FlightT.from_random(), FlightV())
