"""TelemetryPacketHeader and TelemetryPacket: 13-byte header, payload of
length - 13, failures as PySerializationError, texts."""
import logging
import struct

import pytest

HEADER_TARGET = "tarvik_core.packets.telemetry_packet_header"
HEADER = bytes([0xEB, 0x90, 0x5A, 0x0C, 0x00, 0x00, 0x00, 0x03, 0x00, 0x14, 0x00, 0x00, 0x00])
PAYLOAD = bytes([1, 2, 3, 4, 5, 6, 7])
VALID = HEADER + PAYLOAD


def header(type_code=90, timestamp=12, counter=3, length=20, checksum=0, sync=0x90EB):
    return struct.pack("<HBIHHH", sync, type_code, timestamp, counter, length, checksum)


@pytest.fixture
def P(tc):
    return tc.packets


def serialization_error(error):
    return f"<TarvikCoreException: <SerializationError : {error}>>"


def test_class_shapes(P):
    h, p = P.TelemetryPacketHeader, P.TelemetryPacket
    assert h.__doc__ == 'This gets attached to each telemetry packet \n"in front" of it, conveying meta information'
    assert p.__doc__ == "A wrapper for packets from the telemetry stream\n\nThis is very compact and mostly used as an \nintermediary"
    assert h.__text_signature__ == p.__text_signature__ == "()"
    assert p.from_bytestream.__text_signature__ == "(stream, pos)"
    # No sync property and no byte form on the header; nothing can be set.
    assert not hasattr(h(), "sync") and not hasattr(h, "to_bytestream") and not hasattr(h, "from_bytestream")
    for obj, name in [(h(), "timestamp"), (h(), "packet_type"), (p(), "header"), (p(), "payload")]:
        with pytest.raises(AttributeError):
            setattr(obj, name, getattr(obj, name))


def test_decode_reference_vector(P):
    p = P.TelemetryPacket.from_bytestream(VALID, 0)
    h = p.header
    assert h.packet_type == P.TelemetryPacketType.BoringEvent == p.packet_type
    assert (h.timestamp, h.counter, h.length, h.checksum) == (12, 3, 20, 0)
    assert p.payload == PAYLOAD
    assert h.kmutime == 12 * 0.064 + 1631030675.0
    assert h.kmutime == pytest.approx(1631030675.768, abs=1e-6)
    assert p.to_bytestream() == VALID
    assert p.is_event_packet()
    # Getters hand out copies.
    assert p.header is not p.header and p.payload is not p.payload


@pytest.mark.parametrize(
    "stream, pos, expect",
    [
        (header(length=13), 0, b""),
        (b"\x00\x90\xeb" + VALID, 3, PAYLOAD),  # decoded exactly at pos
        (VALID + b"\xeb\x90", 0, PAYLOAD),
        (header(type_code=7, length=14) + b"\x09", 0, b"\x09"),
        (header(length=20, checksum=0xBEEF) + PAYLOAD, 0, PAYLOAD),  # checksum never verified
        (header(timestamp=0xFFFFFFFF, counter=0xFFFF, length=13, checksum=0xFFFF), 0, b""),
    ],
)
def test_decode_and_write_back(P, stream, pos, expect):
    p = P.TelemetryPacket.from_bytestream(stream, pos)
    assert p.payload == expect
    raw = stream[pos : pos + 13 + len(expect)]
    if raw[2] == 7:
        # An undefined code reads as Unknown and is written back as 0.
        assert p.packet_type == P.TelemetryPacketType.Unknown
        raw = raw[:2] + b"\x00" + raw[3:]
    assert p.to_bytestream() == raw


def test_max_timestamp_kmutime(P):
    p = P.TelemetryPacket.from_bytestream(header(timestamp=0xFFFFFFFF, length=13), 0)
    assert p.header.kmutime == 4294967295 * 0.064 + 1631030675.0


@pytest.mark.parametrize(
    "stream, pos, error",
    [
        (header(length=12) + PAYLOAD, 0, "WrongByteSize"),
        (header(length=0), 0, "WrongByteSize"),
        (header(length=21) + PAYLOAD, 0, "StreamTooShort"),
        (header(length=0xFFFF) + PAYLOAD, 0, "StreamTooShort"),
        (VALID[:12], 0, "StreamTooShort"),
        (VALID, 8, "StreamTooShort"),
        (VALID, 2**40, "StreamTooShort"),
        (bytes([0x90, 0xEB]) + VALID[2:], 0, "HeadInvalid"),
        (bytes(13), 0, "HeadInvalid"),
    ],
)
def test_decode_failures(P, stream, pos, error):
    with pytest.raises(Exception) as info:
        P.TelemetryPacket.from_bytestream(stream, pos)
    e = info.value
    assert type(e).__name__ == "PySerializationError" and type(e).__module__ == "tarvik_core_py"
    assert isinstance(e, Exception)
    assert str(e) == serialization_error(error)


def test_head_invalid_is_logged_with_position(P, caplog):
    caplog.set_level(logging.DEBUG, logger=HEADER_TARGET)
    with pytest.raises(Exception, match="HeadInvalid"):
        P.TelemetryPacket.from_bytestream(b"\x00\x00\x00" + bytes([0x90, 0xEB]) + VALID[2:], 3)
    assert [(r.levelno, r.getMessage()) for r in caplog.records if r.name == HEADER_TARGET] == [
        (40, "The given position 3 does not point to a valid header signature of 37099")
    ]


def test_every_prefix_fails_cleanly(P):
    errors = set()
    for k in range(len(VALID)):
        with pytest.raises(Exception) as info:
            P.TelemetryPacket.from_bytestream(VALID[:k], 0)
        assert str(info.value) == serialization_error("StreamTooShort")
        errors.add(type(info.value))
    assert len(errors) == 1  # always the same class object


def test_new_packet_and_header(P):
    h = P.TelemetryPacketHeader()
    assert (h.timestamp, h.counter, h.length, h.checksum) == (0, 0, 0, 0)
    assert h.packet_type == P.TelemetryPacketType.Unknown
    assert h.kmutime == 1631030675.0
    p = P.TelemetryPacket()
    assert p.payload == b"" and p.packet_type == P.TelemetryPacketType.Unknown
    assert p.to_bytestream() == bytes(13)
    assert not p.is_event_packet()
    with pytest.raises(Exception, match="HeadInvalid"):
        P.TelemetryPacket.from_bytestream(p.to_bytestream(), 0)


@pytest.mark.parametrize(
    "code, is_event",
    [(0, False), (92, False), (91, False), (255, False), (90, True), (190, True), (191, True), (192, True)],
)
def test_is_event_packet(P, code, is_event):
    p = P.TelemetryPacket.from_bytestream(header(type_code=code, length=13), 0)
    assert p.is_event_packet() is is_event


HEADER_TEXT = (
    "<TelemetryPacketHeader:\n  Header      : 37099\n  Packet Type : <TelemetryPacketType: BoringEvent>"
    "\n  Timestamp   : 12\n  Counter     : 3\n  Length      : 20\n  Checksum    : 0>"
)


def test_texts(P):
    p = P.TelemetryPacket.from_bytestream(VALID, 0)
    assert repr(p.header) == str(p.header) == f"<TelemetryPacketHeader: {HEADER_TEXT}>"
    assert repr(p) == str(p) == f"<TelemetryPacket: <TelemetryPacket:\n  Header      : {HEADER_TEXT}\n  Payload len : 7>>"
    assert repr(P.TelemetryPacketHeader()) == (
        "<TelemetryPacketHeader: <TelemetryPacketHeader:\n  Header      : 0\n  Packet Type : "
        "<TelemetryPacketType: Unknown>\n  Timestamp   : 0\n  Counter     : 0\n  Length      : 0\n  Checksum    : 0>>"
    )


@pytest.mark.parametrize(
    "stream, pos, exc, text",
    [
        ("abc", 0, TypeError, "argument 'stream': "),
        (VALID, -1, OverflowError, ""),
        (VALID, None, TypeError, "argument 'pos': "),
    ],
)
def test_argument_errors(P, stream, pos, exc, text):
    with pytest.raises(exc) as info:
        P.TelemetryPacket.from_bytestream(stream, pos)
    assert str(info.value).startswith(text)
