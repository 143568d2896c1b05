"""TelemetryEvent: the merged event decoded from a telemetry packet, its
tracker hits, oscillators, embedded TOF event, errors and text form."""
import logging
import math
import struct

import pytest

# version 1, event id 7, no TOF part, one hit (strip 530205, adc 10000),
# oscillator slot 0 = 10.
PAYLOAD = bytes(
    [0x01, 0x00] + [0] * 8 + [0x07, 0, 0, 0, 0x00, 0x00, 0x00, 0xBB, 0x01, 0x00, 0x45, 0x2B, 0x10, 0x27,
                              0xCC, 0x01, 0x0A, 0, 0, 0, 0, 0]
)


def packet(tc, payload, type_code=90, timestamp=12, counter=3):
    head = struct.pack("<HBIHHH", 0x90EB, type_code, timestamp, counter, 13 + len(payload), 0xBEEF)
    return tc.packets.TelemetryPacket.from_bytestream(head + payload, 0)


def merged(tof=b"", hits=(), mask=0, osc=(), version=1, event_id=99):
    b = bytes([version]) + bytes(9) + struct.pack("<IBH", event_id, 0, len(tof)) + tof
    b += bytes([0xBB]) + struct.pack("<H", len(hits)) + b"".join(hits) + bytes([0xCC, mask])
    for v in osc:
        b += struct.pack("<IBB", v & 0xFFFFFFFF, (v >> 32) & 0xFF, (v >> 40) & 0xFF)
    return b


def test_new_event(tc):
    E = tc.events.TelemetryEvent
    assert E.__text_signature__ == "()"
    e = E()
    assert e.event_id == 0 and e.version == 0
    assert e.tracker == [] and e.tracker_pointcloud == []
    assert isinstance(e.tof, tc.events.TofEvent)
    assert isinstance(e.header, tc.packets.TelemetryPacketHeader) and e.header.timestamp == 0
    r = repr(e)
    assert r.startswith("<TelemetryEvent: <TelemetryEvent:\n VERSION 0 NOT SUPPORTED!!  <TelemetryPacketHeader:")
    assert r.count("\n VERSION 0 NOT SUPPORTED!!") == 3
    assert "\n  N Good Trk Hits 0\n  " in r
    assert str(e) == r


def test_from_telemetrypacket_reference_payload(tc):
    E = tc.events.TelemetryEvent
    assert E.from_telemetrypacket.__text_signature__ == "(packet)"
    assert E.from_telemetrypacket.__doc__.endswith(
        "Populate a merged event from a TelemetryPacket.\n\nTelemetry packet type should be 90 (MergedEvent)"
    )
    e = E.from_telemetrypacket(packet(tc, PAYLOAD))
    assert (e.version, e.event_id) == (1, 7)
    assert e.header.timestamp == 12 and e.header.counter == 3 and e.header.checksum == 0xBEEF
    [hit] = e.tracker
    assert isinstance(hit, tc.events.TrackerHit)
    assert (hit.strip_id, hit.layer, hit.row, hit.module, hit.channel, hit.adc) == (530205, 5, 3, 2, 5, 10000)
    # Hits are copies: changing one leaves the event alone.
    hit.subtract_pedestal(100)
    assert hit.adc == 9900 and e.tracker[0].adc == 10000
    [point] = e.tracker_pointcloud
    assert point[:3] == (0.0, 0.0, 0.0) and math.isnan(point[3]) and point[4] == 10000.0
    r = repr(e)
    assert "\n  Trk oscillators [10, 0, 0, 0, 0, 0, 0, 0, 0, 0]\n  N Good Trk Hits 1\n  " in r
    assert "VERSION 0" not in r


def test_embedded_tof_event(tc):
    tof = tc.events.TofEvent()
    tof_bytes = tof.pack().to_bytestream()
    e = tc.events.TelemetryEvent.from_telemetrypacket(
        packet(tc, merged(tof_bytes, [bytes([0x45, 0x2B, 1, 0]), bytes([0x01, 0x08, 2, 0])], 0x81, (5, 2**48 - 1)))
    )
    assert e.event_id == 99
    assert [h.strip_id for h in e.tracker] == [530205, 100001]
    assert e.tof.event_id == tof.event_id
    assert "Trk oscillators [5, 0, 0, 0, 0, 0, 0, 281474976710655, 0, 0]" in repr(e)


@pytest.mark.parametrize(
    "payload, text",
    [
        (bytes([2]) + PAYLOAD[1:], "<SerializationError : UnsupportedVersion>"),
        (PAYLOAD[:17] + bytes([0xBC]) + PAYLOAD[18:], "<SerializationError : HeadInvalid>"),
        (PAYLOAD[:15] + struct.pack("<H", 1000) + PAYLOAD[17:], "<SerializationError : StreamTooShort>"),
        (PAYLOAD[:17], "<SerializationError : StreamTooShort>"),
        (b"", "<SerializationError : StreamTooShort>"),
    ],
)
def test_decoding_errors_are_value_errors(tc, payload, text):
    with pytest.raises(ValueError) as info:
        tc.events.TelemetryEvent.from_telemetrypacket(packet(tc, payload))
    assert str(info.value) == text


def test_error_log_lines(tc, caplog):
    caplog.set_level(logging.DEBUG)
    with pytest.raises(ValueError):
        tc.events.TelemetryEvent.from_telemetrypacket(
            packet(tc, PAYLOAD[:15] + struct.pack("<H", 1000) + PAYLOAD[17:])
        )
    lines = [(r.name, r.levelno, r.getMessage()) for r in caplog.records]
    assert lines == [
        ("tarvik_core.events.telemetry_event", logging.ERROR, "Not enough bytes for TOF packet! Expected 1017, seen 32")
    ]


def test_packet_argument_is_checked(tc):
    with pytest.raises(TypeError, match="argument 'packet'"):
        tc.events.TelemetryEvent.from_telemetrypacket(b"\x01")


def test_get_trk_energy(tc, capfd):
    E = tc.events.TelemetryEvent
    assert E.get_trk_energy.__text_signature__ == "(adc, tf)"
    tf = tc.db.TrackerStripTransferFunction()
    assert E.get_trk_energy(0.0, tf) == 0.0
    assert capfd.readouterr().out == ""
    assert E.get_trk_energy(2000, tf) == 0.0
    assert capfd.readouterr().out == "voltage 0\nadc : 1600 , energy 0\n"
    with pytest.raises(TypeError, match="argument 'tf'"):
        E.get_trk_energy(1.0, tc.db.TrackerStripPedestal())
