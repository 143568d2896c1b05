"""Heartbeat series filled from raw telemetry files and frame files: the
telemetry time goes to `timestamps` and, relative to the first one, into
the record; the TOF-packet path of frames adds no times."""
import struct

import pytest

KMU_EPOCH = 1631030675
NAMES = ["EventBuilderHB", "DataSinkHB", "MasterTriggerHB"]


@pytest.fixture(params=NAMES)
def kind(request, tc):
    name = request.param
    S = getattr(tc.monitoring, name + "Series")
    return name, getattr(tc.monitoring, name), S


def telemetry(payload, ticks, counter, type_code=92):
    return struct.pack("<HBIHHH", 0x90EB, type_code, ticks, counter, 13 + len(payload), counter) + payload


def raw_file(tmp_path, packets):
    path = tmp_path / "RAW250101_000000.bin"
    path.write_bytes(b"".join(packets))
    return str(path)


def needs(S, member):
    if not hasattr(S, member):
        pytest.skip(f"{member} is not available")


def test_add_telemetryfile(tc, kind, tmp_path, capfd):
    name, R, S = kind
    needs(S, "add_telemetryfile")
    assert S.add_telemetryfile.__text_signature__ == "($self, filename)"
    assert S.add_telemetryfile.__doc__.startswith("Add an additional (Telemetry) file to the series")
    other = "DataSinkHB" if name != "DataSinkHB" else "MasterTriggerHB"
    a, b = R.from_random(), R.from_random()
    broken = b"\xaa\xaa\x28\xff\x00\x00\x00"  # a TOF packet that ends early
    path = raw_file(tmp_path, [
        telemetry(a.pack().to_bytestream(), 0, 1),
        telemetry(b.pack().to_bytestream(), 500, 2, type_code=90),  # not AnyTofHK: passed over
        telemetry(getattr(tc.monitoring, other)().pack().to_bytestream(), 600, 3),  # another kind: passed over
        telemetry(broken, 700, 4),
        telemetry(b.pack().to_bytestream(), 1000, 5),
    ])
    s = S()
    assert s.add_telemetryfile(path) is None
    out = capfd.readouterr().out
    assert out.startswith("Error unpackin! <SerializationError : ") and out.count("\n") == 1
    assert s.timestamps == [KMU_EPOCH, KMU_EPOCH + 64]
    assert s.get_first_ts == KMU_EPOCH
    df = s.get_dataframe()
    assert df.height == 2
    if name == "MasterTriggerHB":
        # No time-stamp field: the records stay exactly as decoded.
        assert df.row(0) == tuple(a.get(k) for k in R.keys())
        assert df.row(1) == tuple(b.get(k) for k in R.keys())
    else:
        assert df["timestamp"].to_list() == [0.0, 64.0]


def frame_with(tc, packets):
    frame = tc.io.VXFrame()
    for name, packet, telemetry_packet in packets:
        if telemetry_packet:
            frame.put_telemetrypacket(packet, name)
        else:
            frame.put_tofpacket(packet, name)
    return frame


def write_frames(tc, tmp_path, frames):
    writer = tc.io.VXWriter(str(tmp_path), 1)
    for f in frames:
        writer.add_frame(f)
    del writer
    return str(tmp_path)


def test_add_vxfile(tc, kind, tmp_path, capfd):
    name, R, S = kind
    needs(S, "add_vxfile")
    if not hasattr(tc.io, "VXWriter"):
        pytest.skip("frame files are not available")
    assert S.add_vxfile.__text_signature__ == "($self, filename, from_object=...)"
    assert S.add_vxfile.__doc__.startswith("Add an additional (Vexaro) file to the series")
    OT = tc.io.VXFrameObjectType
    a, b, c = R.from_random(), R.from_random(), R.from_random()
    tm = tc.packets.TelemetryPacket.from_bytestream(telemetry(c.pack().to_bytestream(), 1000, 9), 0)
    path = write_frames(tc, tmp_path, [
        frame_with(tc, [(f"TofPacketType.{name}", a.pack(), False), (f"PacketType.{name}", b.pack(), False)]),
        frame_with(tc, [("TelemetryPacketType.AnyTofHK", tm, True)]),
        frame_with(tc, [("something else", a.pack(), False)]),
    ])
    capfd.readouterr()

    by_packet = S()
    by_packet.add_vxfile(path, from_object=OT.TofPacket)
    assert by_packet.timestamps == [] and by_packet.get_first_ts == 0
    df = by_packet.get_dataframe()
    assert df.height == 2  # both names of the one frame, "TofPacketType." first
    assert df.row(0) == tuple(a.get(k) for k in R.keys())
    assert df.row(1) == tuple(b.get(k) for k in R.keys())

    for args in ({}, {"from_object": OT.TelemetryPacket}, {"from_object": OT.Unknown}):
        s = S()
        s.add_vxfile(path, **args)
        assert s.timestamps == [KMU_EPOCH + 64]
        assert s.get_dataframe().height == 1
    assert capfd.readouterr().out == ""

    s = S()
    with pytest.raises(TypeError, match="^argument 'from_object': "):
        s.add_vxfile(path, None)
    with pytest.raises(BaseException) as e:
        s.add_vxfile(str(tmp_path / "does_not_exist"))
    assert str(e.value).startswith("Unable to open file!")
    assert s.get_dataframe().height == 0


def test_add_vxfile_wrong_packet_under_the_name(tc, tmp_path, capfd, caplog):
    S = tc.monitoring.DataSinkHBSeries
    needs(S, "add_vxfile")
    if not hasattr(tc.io, "VXWriter"):
        pytest.skip("frame files are not available")
    caplog.set_level("ERROR", logger="tarvik_core.packets.tof_packet")
    path = write_frames(tc, tmp_path, [
        frame_with(tc, [("TofPacketType.DataSinkHB", tc.monitoring.MasterTriggerHB().pack(), False)])])
    capfd.readouterr()
    s = S()
    s.add_vxfile(path, from_object=tc.io.VXFrameObjectType.TofPacket)
    assert capfd.readouterr().out == "Error unpacking! <SerializationError : IncorrectPacketType>\n"
    assert [r.getMessage() for r in caplog.records if r.name == "tarvik_core.packets.tof_packet"] == [
        "This bytestream is not for a MasterTriggerHB packet!"
    ]
    assert s.get_dataframe().height == 0
