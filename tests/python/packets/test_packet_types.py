"""The two packet-type enumerations: class attributes in table order, codes,
equality with the class or an int 0-255 only, hash = code, reprs, from_u8."""
import pytest

TOF_PACKET_TYPES = [
    ("Unknown", 0), ("RBEvent", 20), ("TofEventDeprecated", 21), ("RBWaveform", 22), ("TofEvent", 23),
    ("DataSinkHB", 40), ("MasterTrigger", 60), ("TriggerConfig", 61), ("MasterTriggerHB", 62),
    ("EventBuilderHB", 63), ("RBChannelMaskConfig", 64), ("TofRBConfig", 68), ("AnalysisEngineConfig", 69),
    ("RBEventHeader", 70), ("TOFEventBuilderConfig", 71), ("DataPublisherConfig", 72), ("TofRunConfig", 73),
    ("CPUMoniData", 80), ("MtbMoniData", 90), ("RBMoniData", 100), ("PBMoniData", 101), ("LTBMoniData", 102),
    ("PAMoniData", 103), ("RBEventMemoryView", 120), ("RBCalibration", 130), ("TofCommand", 140),
    ("TofCommandV2", 141), ("TofResponse", 142), ("RBCommand", 150), ("RBPing", 160), ("PreampBiasConfig", 161),
    ("RunConfig", 162), ("LTBThresholdConfig", 163), ("TofDetectorStatus", 171), ("ConfigBinary", 201),
    ("SorvexRBBinary", 202), ("SorvexBinaryService", 203), ("SorvexCCBinary", 204), ("SorvexSettings", 205),
    ("SorvexSettingsDiff", 206), ("RBCalibrationFlightV", 210), ("RBCalibrationFlightT", 211),
    ("KorvAckPacket", 212), ("PanicPacket", 222), ("MultiPacket", 255),
]

# In the order of the class attributes (not code order).
TELEMETRY_PACKET_TYPES = [
    ("Unknown", 0), ("CardHKP", 30), ("CoolingHK", 40), ("PDUHK", 50), ("Tracker", 80), ("TrackerDAQCntr", 81),
    ("GPS", 82), ("TrkTempLeak", 83), ("RPiHKP", 89), ("BoringEvent", 90), ("RBWaveform", 91), ("AnyTofHK", 92),
    ("KmuEvtBldSettings", 93), ("KmuEvtBuilderStats", 94), ("TmP96", 96), ("LabJackHK", 100),
    ("LabjackSettings", 101), ("HeatHVLVSettings", 102), ("SurvivalPacket", 114), ("KmuMonHKAddendum", 120),
    ("PacketStats", 111), ("TeleMainSettings", 112), ("DecimationSettings", 113), ("MagHK", 108), ("KmuMon", 110),
    ("InterestingEvent", 190), ("NoZelkTriggerEvent", 191), ("NoTofDataEvent", 192), ("Ack", 200),
    ("RatePacket", 219), ("AnyTrackerHK", 255), ("TmP33", 33), ("TmP34", 34), ("TmP37", 37), ("TmP38", 38),
    ("TmP55", 55), ("TmP64", 64), ("TmP214", 214),
]

DOCS = {
    "TofPacketType": "Types of serializable data structures used\nthroughout the TOF system. ",
    "TelemetryPacketType": 'Describe the contents of a byte sequence ("packet") typicially \ncrafted for telemetry. '
    "The numbers are defined by the 'korv'\nsoftware package.",
}

ENUMS = [("TofPacketType", TOF_PACKET_TYPES), ("TelemetryPacketType", TELEMETRY_PACKET_TYPES)]


@pytest.fixture(params=ENUMS, ids=[e[0] for e in ENUMS])
def enum(request, tc):
    name, table = request.param
    return getattr(tc.packets, name), table


def test_class_shape(enum):
    cls, table = enum
    name = cls.__name__
    assert cls.__module__ == "builtins" and cls.__qualname__ == name
    assert cls.__doc__ == DOCS[name]
    assert cls.__text_signature__ is None
    with pytest.raises(TypeError, match=f"^No constructor defined for {name}$"):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    members = [k for k, v in vars(cls).items() if isinstance(v, cls)]
    assert members == [n for n, _ in table]


def test_members(enum):
    cls, table = enum
    for name, code in table:
        v = getattr(cls, name)
        assert getattr(cls, name) is v
        assert int(v) == code and hash(v) == code
        assert repr(v) == str(v) == f"{cls.__name__}.{name}"
        w = cls.from_u8(code)
        assert w == v and w is not v and not (w != v)
        assert hash(w) == hash(v) and {v: 1}[w] == 1


def test_from_u8_every_byte(enum):
    cls, table = enum
    codes = {code: name for name, code in table}
    for byte in range(256):
        v = cls.from_u8(byte)
        assert int(v) == (byte if byte in codes else 0)
        assert repr(v) == f"{cls.__name__}.{codes.get(byte, 'Unknown')}"


@pytest.mark.parametrize(
    "bad, exc",
    [(256, OverflowError), (-1, OverflowError), ("x", TypeError), (1.0, TypeError), (None, TypeError)],
)
def test_from_u8_refuses(enum, bad, exc):
    cls, _ = enum
    with pytest.raises(exc) as info:
        cls.from_u8(bad)
    if exc is TypeError:
        assert str(info.value).startswith("argument 'byte': ")


def test_comparison(enum, tc):
    cls, table = enum
    name, code = table[1]
    v = getattr(cls, name)
    assert v == code and code == v
    assert v != code + 1 and not (v == code + 1)
    assert v != getattr(cls, table[2][0])
    # Only ints 0-255 (bools included) compare by code; anything else is unequal.
    assert cls.Unknown == 0 and cls.Unknown == False  # noqa: E712
    assert cls.Unknown != 256 and cls.Unknown != -256 and cls.Unknown != 0.0 and cls.Unknown != "Unknown"
    assert cls.Unknown != None  # noqa: E711
    for order in (lambda: v < v, lambda: v <= v, lambda: v > 0, lambda: v >= 0):
        with pytest.raises(TypeError):
            order()
    # The two enumerations are distinct classes: equal codes do not make them equal.
    other = tc.packets.TelemetryPacketType if cls is tc.packets.TofPacketType else tc.packets.TofPacketType
    assert cls.Unknown != other.Unknown


def test_edge_values(tc):
    P = tc.packets
    assert P.TofPacketType.from_u8(7) == P.TofPacketType.Unknown
    assert P.TofPacketType.from_u8(255) is not P.TofPacketType.MultiPacket
    assert repr(P.TofPacketType.from_u8(212)) == "TofPacketType.KorvAckPacket"
    assert int(P.TofPacketType.TofEventDeprecated) == hash(P.TofPacketType.TofEventDeprecated) == 21
    assert int(P.TelemetryPacketType.TmP214) == hash(P.TelemetryPacketType.TmP214) == 214
    assert P.TelemetryPacketType.BoringEvent == 90 == P.TelemetryPacketType.from_u8(90)
    assert P.TelemetryPacketType.Ack != 300
    assert repr(P.TelemetryPacketType.from_u8(7)) == "TelemetryPacketType.Unknown"
    assert repr(P.TelemetryPacketType.from_u8(191)) == "TelemetryPacketType.NoZelkTriggerEvent"
    assert len({P.TelemetryPacketType.from_u8(b) for b in range(256)}) == len(TELEMETRY_PACKET_TYPES)
