"""TofPacket: wire form, decoding failures with their Python exceptions and
log lines, texts, the generic unpack and get_paddle."""
import logging
import struct

import pytest

VALID = bytes([0xAA, 0xAA, 0x14, 0x03, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x55, 0x55])
TARGET = "tarvik_core.packets.tof_packet"


def packet_bytes(type_code, payload, head=0xAAAA, tail=0x5555, size=None):
    size = len(payload) if size is None else size
    return struct.pack("<HBI", head, type_code, size) + bytes(payload) + struct.pack("<H", tail)


def messages(caplog, name=TARGET):
    return [(r.levelno, r.getMessage()) for r in caplog.records if r.name == name]


@pytest.fixture
def P(tc):
    return tc.packets


def test_class_shape(P):
    cls = P.TofPacket
    assert cls.__module__ == "builtins" and cls.__qualname__ == "TofPacket"
    assert cls.__doc__ == "Internal Tof communication protocol.\nSimple, yet powerful"
    assert cls.__text_signature__ == "()"
    assert cls.from_bytestream.__text_signature__ == "(stream, start_pos)"
    assert cls.unpack.__text_signature__ == "($self)"
    assert cls.get_paddle.__text_signature__ == "($self, paddle_id)"
    p = cls()
    for name, value in [("packet_type", P.TofPacketType.RBEvent), ("payload", b"x")]:
        with pytest.raises(AttributeError):
            setattr(p, name, value)
    with pytest.raises(AttributeError):
        p.anything = 1


def test_new_packet(P):
    p = P.TofPacket()
    assert p.packet_type == P.TofPacketType.Unknown
    assert p.payload == b""
    assert p.to_bytestream() == bytes([0xAA, 0xAA, 0, 0, 0, 0, 0, 0x55, 0x55])
    assert repr(p) == str(p) == "<TofPacket: <TofPacket: type Unknown, payload size 0>>"


@pytest.mark.parametrize(
    "stream, pos, type_name, payload",
    [
        (VALID, 0, "RBEvent", b"\x01\x02\x03"),
        (b"\x00\x55\xaa" + VALID, 3, "RBEvent", b"\x01\x02\x03"),
        (packet_bytes(40, b""), 0, "DataSinkHB", b""),
        (packet_bytes(7, b"\x09"), 0, "Unknown", b"\x09"),  # undefined type byte
        (packet_bytes(24, b"\x09"), 0, "Unknown", b"\x09"),
        (packet_bytes(255, bytes(range(200))), 0, "MultiPacket", bytes(range(200))),
        (VALID + b"\xaa\xaa", 0, "RBEvent", b"\x01\x02\x03"),  # trailing bytes are not read
    ],
)
def test_decode(P, stream, pos, type_name, payload):
    p = P.TofPacket.from_bytestream(stream, pos)
    assert p.packet_type == getattr(P.TofPacketType, type_name)
    assert p.payload == payload
    # Written again, an undefined type byte comes back as 0.
    assert p.to_bytestream() == packet_bytes(int(p.packet_type), payload)


def test_round_trip_and_inputs(P):
    p = P.TofPacket.from_bytestream(VALID, 0)
    assert p.to_bytestream() == VALID
    # Any byte sequence: bytes, bytearray, memoryview, a list of ints.
    for stream in (bytearray(VALID), memoryview(VALID), list(VALID)):
        assert P.TofPacket.from_bytestream(stream, 0).to_bytestream() == VALID
    assert P.TofPacket.from_bytestream(stream=VALID, start_pos=0).payload == b"\x01\x02\x03"
    # Getters hand out copies.
    assert p.payload is not p.payload and p.packet_type is not p.packet_type


@pytest.mark.parametrize(
    "stream, pos, error, log",
    [
        (VALID[:-1] + b"\x54", 0, "TailInvalid", "Packet does not end with TAIL signature"),
        (b"\xab" + VALID[1:], 0, "HeadInvalid", "TofPacket does not start with HEAD signature! 43690"),
        (b"\x00" + VALID, 0, "HeadInvalid", "TofPacket does not start with HEAD signature! 43690"),  # no search
        (packet_bytes(20, b"\x01\x02\x03", size=4), 0, "StreamTooShort", None),
        (packet_bytes(20, b"\x01\x02\x03", size=0xFFFFFFFF), 0, "StreamTooShort", None),
        (packet_bytes(20, b"\x01\x02\x03", size=0xFFFFFFF7), 0, "StreamTooShort", None),
        (VALID, 12, "StreamTooShort", None),
        (VALID, 11, "StreamTooShort", None),
        (VALID, 2**40, "StreamTooShort", None),
        (b"", 0, "StreamTooShort", None),
    ],
)
def test_decode_failures(P, caplog, stream, pos, error, log):
    caplog.set_level(logging.DEBUG, logger=TARGET)
    with pytest.raises(OSError) as info:
        P.TofPacket.from_bytestream(stream, pos)
    assert type(info.value) is OSError
    assert str(info.value) == f"Unable to TofPacket from bytestream! <SerializationError : {error}>"
    assert messages(caplog) == ([(40, log)] if log else [])


def test_every_prefix_fails_cleanly(P):
    stream = packet_bytes(40, bytes(range(84)))
    for k in range(len(stream)):
        with pytest.raises(OSError, match="StreamTooShort"):
            P.TofPacket.from_bytestream(stream[:k], 0)
    assert P.TofPacket.from_bytestream(stream, 0).payload == bytes(range(84))


@pytest.mark.parametrize(
    "stream, pos, exc, text",
    [
        ("AAAA", 0, TypeError, "argument 'stream': "),
        (None, 0, TypeError, "argument 'stream': "),
        ([0, 256], 0, OverflowError, ""),
        (VALID, -1, OverflowError, ""),
        (VALID, "0", TypeError, "argument 'start_pos': "),
    ],
)
def test_argument_errors(P, stream, pos, exc, text):
    with pytest.raises(exc) as info:
        P.TofPacket.from_bytestream(stream, pos)
    assert str(info.value).startswith(text)


@pytest.mark.parametrize(
    "payload, text",
    [
        (b"", "<TofPacket: type RBEvent, payload size 0>"),
        (b"\x01\x02\x03", "<TofPacket: type RBEvent, payload size 3>"),
        (b"\x01\x02\x03\x04", "<TofPacket: type RBEvent, payload [ 1 2 3 4 .. 1 2 3 4] of size 4 >"),
        (bytes([0, 1, 2, 3, 4, 255]), "<TofPacket: type RBEvent, payload [ 0 1 2 3 .. 2 3 4 255] of size 6 >"),
    ],
)
def test_repr(P, payload, text):
    p = P.TofPacket.from_bytestream(packet_bytes(20, payload), 0)
    assert repr(p) == str(p) == f"<TofPacket: {text}>"


@pytest.mark.parametrize("type_code", [62, 63, 140, 255])
def test_unpack_refused_types(P, caplog, type_code):
    # Types without a row are refused the way the TOF event's typed unpack
    # refuses a foreign type.
    caplog.set_level(logging.DEBUG, logger=TARGET)
    p = P.TofPacket.from_bytestream(packet_bytes(type_code, b""), 0)
    with pytest.raises(ValueError) as info:
        p.unpack()
    assert type(info.value) is ValueError
    assert str(info.value) == "<SerializationError : IncorrectPacketType>"
    name = repr(p.packet_type).split(".")[1]
    assert messages(caplog) == [
        (40, f"This packet of type {name} is neither for a TofEvent nor a TofEventDeprecated  packet!")
    ]


def test_unpack_unknown(P, caplog):
    caplog.set_level(logging.DEBUG, logger=TARGET)
    for p in (P.TofPacket(), P.TofPacket.from_bytestream(packet_bytes(7, b"\x01"), 0)):
        with pytest.raises(ValueError) as info:
            p.unpack()
        assert type(info.value) is ValueError
        assert str(info.value) == "TofPacket is of type 'Unknown' and thus can't be unpacked!"
    assert messages(caplog) == []


def test_unpack_data_sink_heartbeat(tc, P):
    hb = tc.monitoring.DataSinkHB.from_random()
    rec = hb.pack().unpack()
    assert type(rec) is tc.monitoring.DataSinkHB
    assert rec.pack().payload == hb.pack().payload
    # A decoding failure is the display text alone.
    p = P.TofPacket.from_bytestream(packet_bytes(40, bytes(83)), 0)
    with pytest.raises(ValueError) as info:
        p.unpack()
    assert str(info.value) == "<SerializationError : StreamTooShort>"


@pytest.mark.parametrize(
    "arg, exc, text",
    [
        (5, ValueError, "TofPacket does not contain a reference to paddle 5!"),
        (0, ValueError, "TofPacket does not contain a reference to paddle 0!"),
        (255, ValueError, "TofPacket does not contain a reference to paddle 255!"),
        (256, OverflowError, None),
        (-1, OverflowError, None),
        ("5", TypeError, "argument 'paddle_id': 'str' object cannot be converted to 'PyInt'"),
    ],
)
def test_get_paddle_miss(P, arg, exc, text):
    p = P.TofPacket.from_bytestream(VALID, 0)
    with pytest.raises(exc) as info:
        p.get_paddle(arg)
    assert type(info.value) is exc
    if text is not None:
        assert str(info.value) == text
