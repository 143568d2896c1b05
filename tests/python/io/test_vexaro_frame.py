import logging
import struct

import pytest

BORING, INTERESTING, ANY_TOF_HK = 90, 190, 92


def tof_packet(tc, ptype, payload=b""):
    raw = b"\xaa\xaa" + struct.pack("<BI", ptype, len(payload)) + payload + b"\x55\x55"
    return tc.packets.TofPacket.from_bytestream(raw, 0)


def telemetry_packet(tc, ptype, payload=b""):
    raw = struct.pack("<HBIHHH", 0x90EB, ptype, 1000, 3, 13 + len(payload), 0) + payload
    return tc.packets.TelemetryPacket.from_bytestream(raw, 0)


@pytest.fixture
def frame_log():
    logger = logging.getLogger("tarvik_core.io.vexaro.frame")
    records = []

    class Collect(logging.Handler):
        def emit(self, record):
            records.append(record.getMessage())

    handler = Collect()
    logger.addHandler(handler)
    old = logger.level
    logger.setLevel(1)
    yield records
    logger.removeHandler(handler)
    logger.setLevel(old)


def test_object_type(tc):
    T = tc.io.VXFrameObjectType
    assert [int(T.Unknown), int(T.TofPacket), int(T.TelemetryPacket)] == [0, 10, 20]
    assert repr(T.TelemetryPacket) == "VXFrameObjectType.TelemetryPacket"
    assert T.TofPacket == 10 and T.TofPacket != T.TelemetryPacket and T.TofPacket == T.from_u8(10)
    assert T.from_u8(5) == T.Unknown
    with pytest.raises(TypeError):
        hash(T.TofPacket)
    with pytest.raises(TypeError):
        T.TofPacket < T.TelemetryPacket


def test_object_repr(tc):
    o = tc.io.VXFrameObject()
    assert repr(o) == str(o) == "<VXFrameObject: <VXFrameObject: type Unknown, payload size 0>>"


def test_new_frame(tc):
    f = tc.io.VXFrame()
    assert f.index == {}
    assert not f.has("TofPacketType.TofEvent")
    assert f.telemetry_event_names == []
    assert f.do_trk_calib is False
    assert repr(f) == str(f) == "<VXFrame: <VXFrame : \n>>"


def test_put_and_get_packets(tc):
    T = tc.io.VXFrameObjectType
    f = tc.io.VXFrame()
    ev = tof_packet(tc, 23, b"\x01\x02")
    f.put_tofpacket(ev)
    assert f.index == {"TofPacketType.TofEvent": (0, T.TofPacket)}
    with pytest.raises(ValueError, match="^Frame already contains a TofPacket named TofPacketType.TofEvent$"):
        f.put_tofpacket(ev)
    assert len(f.index) == 1
    hk = telemetry_packet(tc, ANY_TOF_HK, b"\x07")
    f.put_telemetrypacket(hk)
    f.put_telemetrypacket(hk, name="mine")
    with pytest.raises(ValueError, match="^Frame already contains a TelemetryPacket named mine$"):
        f.put_telemetrypacket(hk, "mine")
    idx = f.index
    assert idx["TelemetryPacketType.AnyTofHK"] == (10 + 11, T.TelemetryPacket)
    assert idx["mine"] == (21 + 10 + 14, T.TelemetryPacket)
    assert f.has("mine")

    back = f.get_tofpacket("TofPacketType.TofEvent")
    assert back.packet_type == tc.packets.TofPacketType.TofEvent
    assert bytes(back.payload) == b"\x01\x02"
    tm = f.get_telemetrypacket("mine")
    assert bytes(tm.to_bytestream()) == bytes(hk.to_bytestream())
    assert tm.header.packet_type == tc.packets.TelemetryPacketType.AnyTofHK
    assert "-- mine@45:<VXFrameObjectType: TelemetryPacket> --" in repr(f)


def test_getter_errors(tc, frame_log):
    f = tc.io.VXFrame()
    f.put_telemetrypacket(telemetry_packet(tc, BORING))
    f.put_tofpacket(tof_packet(tc, 20), "rb")
    for getter in (f.get_tofpacket, f.get_telemetrypacket, f.get_tofevent, f.get_telemetryevent):
        with pytest.raises(KeyError, match="Frame does not contain nope"):
            getter("nope")
    with pytest.raises(ValueError, match=r"^<SerializationError : IncorrectPacketType>$"):
        f.get_tofpacket("TelemetryPacketType.BoringEvent")
    assert frame_log[-1] == "This bytestream is not for a <VXFrameObjectType: TelemetryPacket> packet!"
    with pytest.raises(ValueError, match=r"^<SerializationError : IncorrectPacketType>$"):
        f.get_tofevent("rb")  # an RBEvent packet is no TofEvent
    with pytest.raises(ValueError, match=r"^<SerializationError : IncorrectPacketType>$"):
        f.get_telemetrypacket("rb")
    assert len(f.index) == 2


@pytest.mark.parametrize(
    "call, exc",
    [
        (lambda tc, f: f.put_tofpacket(telemetry_packet(tc, BORING)), TypeError),
        (lambda tc, f: f.put_telemetrypacket(tof_packet(tc, 23)), TypeError),
        (lambda tc, f: f.put_tofpacket(tof_packet(tc, 23), name=5), TypeError),
        (lambda tc, f: f.get_tofpacket(1), TypeError),
        (lambda tc, f: f.has(None), TypeError),
        (lambda tc, f: f.delete(b"x"), TypeError),
    ],
)
def test_argument_types(tc, call, exc):
    f = tc.io.VXFrame()
    with pytest.raises(exc):
        call(tc, f)
    assert f.index == {}


def test_delete(tc):
    T = tc.io.VXFrameObjectType
    f = tc.io.VXFrame()
    f.put_tofpacket(tof_packet(tc, 20, b"\x01\x02\x03"), "a")
    f.put_telemetrypacket(telemetry_packet(tc, BORING))
    g = f.delete("a")
    assert g.index == {"TelemetryPacketType.BoringEvent": (0, T.TelemetryPacket)}
    assert f.has("a") and len(f.index) == 2  # unchanged
    assert g.get_telemetrypacket("TelemetryPacketType.BoringEvent").header.counter == 3
    empty = g.delete("TelemetryPacketType.BoringEvent")
    assert empty.index == {}
    with pytest.raises(KeyError, match="Frame does not contain a"):
        g.delete("a")
    with pytest.raises(KeyError):
        tc.io.VXFrame().delete("")


def test_tofevent(tc):
    f = tc.io.VXFrame()
    ev = tc.events.TofEvent()
    f.put_tofpacket(ev.pack())
    got = f.get_tofevent("TofPacketType.TofEvent")
    assert isinstance(got, tc.events.TofEvent)
    assert got.hits == []


def test_telemetry_event_names(tc):
    assert tc.io.get_all_telemetry_event_names() == [
        "TelemetryPacketType.NoZelkTriggerEvent",
        "TelemetryPacketType.BoringEvent",
        "TelemetryPacketType.InterestingEvent",
        "TelemetryPacketType.NoTofDataEvent",
    ]
    f = tc.io.VXFrame()
    f.put_telemetrypacket(telemetry_packet(tc, INTERESTING))
    f.put_telemetrypacket(telemetry_packet(tc, BORING))
    f.put_telemetrypacket(telemetry_packet(tc, BORING), "elsewhere")
    assert f.telemetry_event_names == ["TelemetryPacketType.BoringEvent", "TelemetryPacketType.InterestingEvent"]


def merged_payload(tc, event_id, hits=()):
    """A version-1 merged-event payload: an empty TofEvent, tracker hits of 4 bytes."""
    tof = bytes(tc.events.TofEvent().pack().to_bytestream())
    b = bytes([1]) + bytes(9) + struct.pack("<IBH", event_id, 0, len(tof)) + tof
    b += b"\xbb" + struct.pack("<H", len(hits)) + b"".join(hits) + b"\xcc\x00"
    return b


def test_telemetryevent(tc):
    f = tc.io.VXFrame()
    f.put_telemetrypacket(telemetry_packet(tc, BORING, merged_payload(tc, 11, [b"\x45\x2b\x10\x27"])))
    f.put_telemetrypacket(telemetry_packet(tc, INTERESTING, merged_payload(tc, 12)))
    f.put_telemetrypacket(telemetry_packet(tc, BORING, merged_payload(tc, 13)), "unlisted")
    f.put_telemetrypacket(telemetry_packet(tc, ANY_TOF_HK, b"\x01\x02"))
    boring = f.get_telemetryevent("TelemetryPacketType.BoringEvent")
    assert isinstance(boring, tc.events.TelemetryEvent)
    assert boring.event_id == 11
    assert f.get_telemetryevent(name="unlisted").event_id == 13
    # The name wins over always_exclude.
    assert f.get_telemetryevent("TelemetryPacketType.BoringEvent",
                                always_exclude=["TelemetryPacketType.BoringEvent"]).event_id == 11
    assert f.get_telemetryevent(always_exclude=["TelemetryPacketType.BoringEvent"]).event_id == 12
    assert f.get_telemetryevent(None, ("TelemetryPacketType.InterestingEvent",)).event_id == 11
    with pytest.raises(ValueError) as e:
        f.get_telemetryevent()
    assert str(e.value) == ('Frame contains multiple or no TelemetryEvents ["TelemetryPacketType.BoringEvent", '
                            '"TelemetryPacketType.InterestingEvent"]. Please specify a name!')
    with pytest.raises(ValueError, match=r"^Frame contains multiple or no TelemetryEvents \[\]\. Please specify a name!$"):
        f.get_telemetryevent(always_exclude=tc.io.get_all_telemetry_event_names())
    with pytest.raises(TypeError):
        f.get_telemetryevent(always_exclude="TelemetryPacketType.BoringEvent")
    with pytest.raises(TypeError):
        f.get_telemetryevent(name=3)
    with pytest.raises(ValueError, match=r"^<SerializationError : IncorrectPacketType>$"):
        f.get_telemetryevent("TelemetryPacketType.AnyTofHK")


def test_telemetryevent_none_in_frame(tc):
    f = tc.io.VXFrame()
    f.put_telemetrypacket(telemetry_packet(tc, BORING, merged_payload(tc, 1)), "somewhere")
    with pytest.raises(ValueError, match=r"^Frame contains multiple or no TelemetryEvents \[\]\. Please specify a name!$"):
        f.get_telemetryevent()
    broken = tc.io.VXFrame()
    broken.put_telemetrypacket(telemetry_packet(tc, BORING, b"\x01\x02"))
    with pytest.raises(ValueError, match=r"^<SerializationError : "):
        broken.get_telemetryevent()


def test_index_limit(tc):
    f = tc.io.VXFrame()
    p = tof_packet(tc, 20)
    for i in range(255):
        f.put_tofpacket(p, str(i))
    with pytest.raises(ValueError, match=r"^<SerializationError : StreamTooLong>$"):
        f.put_tofpacket(p, "one more")
    assert len(f.index) == 255 and not f.has("one more")

