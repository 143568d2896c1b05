"""Tracker header, tracker DAQ and GPS packets, make_systime, strip_lines,
and the magnetometer packet."""
import logging
import struct

import pytest

from unlisted import unlisted_class

HEADER = bytes([0x34, 0x12, 0x78, 0x56, 0x01, 0xFF, 0x0A, 0x00, 0x05, 0x00, 0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x02])
UNLISTED = ["TrackerDAQHSKPacket", "TrackerDAQTempPacket", "TrackerTempLeakPacket", "TrackerEventIDEchoPacket",
            "GPSPacket", "MagnetoMeter"]


def unlisted(name):
    return unlisted_class(name)


@pytest.fixture
def packet(tc):
    def make(payload, type_code=80):
        head = struct.pack("<HBIHHH", 0x90EB, type_code, 5, 6, 13 + len(payload), 0)
        return tc.packets.TelemetryPacket.from_bytestream(head + payload, 0)

    return make


def header_with(packet_id, length=10):
    return HEADER[:5] + bytes([packet_id]) + struct.pack("<H", length) + HEADER[8:]


def test_module_listing(tc):
    assert "TrackerHeader" in tc.packets.__all__ and "make_systime" in tc.packets.__all__
    assert tc.tracker.__all__ == ["strip_lines"]
    for name in UNLISTED:
        for module in [tc.packets, tc.events, tc.io, tc.tracker]:
            assert not hasattr(module, name)
        cls = unlisted(name)
        assert cls.from_telemetrypacket.__text_signature__ == "(packet)"
        assert cls.from_telemetrypacket.__doc__.endswith("Unpack Self from a TelemetryPacket.")
        assert repr(cls()).startswith(f"<{name}: <{name}")


def test_tracker_header(tc):
    h = tc.packets.TrackerHeader()
    assert tc.packets.TrackerHeader.__doc__ == "A header "
    assert (h.sync, h.crc, h.sys_id, h.packet_id, h.length, h.daq_count, h.sys_time, h.version) == (0,) * 8
    assert repr(h) == (
        "<TrackerHeader: <TrackerHeader\n  Sync     : 0\n  Crc      : 0\n  PacketID : 0\n  Length   : 0"
        "\n  DAQ Cnt  : 0\n  Sys Time : 0\n  Version  : 0>>"
    )
    with pytest.raises(AttributeError):
        h.sync = 1


def test_gps_packet(tc, packet):
    GPS = unlisted("GPSPacket")
    g = GPS.from_telemetrypacket(packet(HEADER + struct.pack("<IB", 1714566896, 3)))
    assert (g.utc_time, g.gps_info) == (1714566896, 3)
    th = g.tracker_header
    assert isinstance(th, tc.packets.TrackerHeader)
    assert (th.sync, th.crc, th.sys_id, th.packet_id, th.length, th.daq_count, th.version) == (
        0x1234, 0x5678, 1, 255, 10, 5, 2)
    assert th.sys_time == 93896862479172 == tc.packets.make_systime(287454020, 21862)
    # The carrying packet's header is not copied.
    assert g.telemetry_header.timestamp == 0 and g.telemetry_header.length == 0
    assert repr(g).endswith("\n*** GPS TIME ***\n UTC TIME (32bit) 1714566896\n GSP INFO (8bit)  3>>")
    with pytest.raises(ValueError) as info:
        GPS.from_telemetrypacket(packet(HEADER + bytes(4)))
    assert str(info.value) == "<SerializationError : StreamTooShort>"


def test_daq_packets(tc, packet, caplog):
    HSK = unlisted("TrackerDAQHSKPacket")
    payload = HEADER + bytes(193) + struct.pack("<12H", *range(100, 112))
    assert HSK.from_telemetrypacket(packet(payload)).temp == list(range(100, 112))
    caplog.set_level(logging.ERROR)
    with pytest.raises(ValueError) as info:
        HSK.from_telemetrypacket(packet(header_with(9) + bytes(300)))
    assert str(info.value) == "<SerializationError : IncorrectPacketType>"
    assert ("tarvik_core.packets.tracker", "This is not a TrackerDAQHSKPacket, but has packet_id 9 instead!") in [
        (r.name, r.getMessage()) for r in caplog.records]

    Temp = unlisted("TrackerDAQTempPacket")
    t = Temp.from_telemetrypacket(packet(header_with(9, 3) + bytes(range(1, 8)) + struct.pack("<H", 500)))
    assert len(t.rom_id) == len(t.temp) == 256
    assert t.rom_id[0] == int.from_bytes(bytes([2]) + bytes(range(1, 8)), "little")
    assert t.temp[:2] == [500, 0]

    Echo = unlisted("TrackerEventIDEchoPacket")
    assert Echo.from_telemetrypacket(packet(header_with(3) + bytes(6))).temp == [0] * 12

    Leak = unlisted("TrackerTempLeakPacket")
    leak = Leak.from_telemetrypacket(packet(header_with(0) + bytes([0xFD, 0xC0, 0xFF, 0xFF]) + bytes(105)))
    assert leak.row_offset == 5
    assert leak.temp_leak[0] == [2047, 0, 0, 0, 0, 0] and leak.seu[0][0] == 127
    assert len(leak.temp_leak) == len(leak.seu) == 6


def test_errors_and_arguments(tc, packet):
    with pytest.raises(ValueError) as info:
        unlisted("GPSPacket").from_telemetrypacket(packet(HEADER))  # 17 bytes
    assert str(info.value) == "<SerializationError : StreamTooShort>"
    with pytest.raises(TypeError, match="argument 'packet'"):
        unlisted("GPSPacket").from_telemetrypacket(HEADER)
    with pytest.raises(OverflowError):
        tc.packets.make_systime(2**32, 0)
    with pytest.raises(OverflowError):
        tc.packets.make_systime(0, 2**16)
    assert tc.packets.make_systime(1, 1) == 4294967297
    assert tc.packets.make_systime.__text_signature__ == "(lower, upper)"


def test_strip_lines(tc):
    lines = tc.tracker.strip_lines()
    assert tc.tracker.strip_lines.__text_signature__ == "()"
    assert tc.tracker.strip_lines.__doc__.startswith("A helper to plot detector strip\n\nAssuming there ia")
    assert lines == [
        (4.0, 2.840165138244629), (4.75, 1.8076626062393188), (5.0, 0.8843628168106079), (5.0, 0.0),
        (5.0, -0.8843628168106079), (4.75, -1.8076626062393188), (4.0, -2.840165138244629), (0.0, 0.0),
    ]


def magnetometer_payload():
    b = bytearray(struct.pack("<HBIHHH", 0x90EB, 108, 1, 2, 70, 3)) + bytearray(44)
    b[14] = 16
    b[15:29] = bytes([0x12, 0x34, 0, 2, 0, 3, 0, 4, 0, 5, 0xFF, 0xFF, 0x12, 0x34])
    b[33:35] = b"\x7f\xff"
    b[36] = 16
    b[37:49] = bytes([0, 7, 0, 8, 0, 9, 0, 10, 0, 11, 0, 12])
    b[55:57] = b"\x7f\xff"
    return bytes(b)


def test_magnetometer(tc, packet):
    M = unlisted("MagnetoMeter")
    assert M.__text_signature__ == "()"
    m = M.from_telemetrypacket(packet(magnetometer_payload()))
    assert (m.mag_x, m.acc_x, m.mag_y, m.acc_y, m.mag_z, m.acc_z, m.temp) == (0x1234, 2, 3, 4, 5, 65535, 0x3412)
    assert (m.roll, m.mag_roll, m.pitch, m.mag_field, m.yaw, m.grav_field) == (7, 8, 9, 10, 11, 12)
    r = repr(m)
    assert r.startswith("<MagnetoMeter: <MagnetoMeter: \n <TelemetryPacketHeader:")
    assert r.endswith("\n end_byte      : 32767\n zero          : 0\n ndata         : 0>")
    assert "\n end_byte      : 0\n" in repr(M())
    bad = bytearray(magnetometer_payload())
    bad[14] = 15
    with pytest.raises(ValueError) as info:
        M.from_telemetrypacket(packet(bytes(bad)))
    assert str(info.value) == "<SerializationError : WrongByteSize>"
    with pytest.raises(ValueError) as info:
        M.from_telemetrypacket(packet(magnetometer_payload()[:56]))
    assert str(info.value) == "<SerializationError : StreamTooShort>"
