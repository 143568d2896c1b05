"""The monitoring series machinery, through RBMoniDataSeries: bounds, data
frames, per-board lists, loaders from small TOF stream files."""
import logging

import polars as pl
import pytest


@pytest.fixture
def M(tc):
    return tc.monitoring


def record(M, board, drs=1.0):
    import struct
    floats = [drs] + [0.0] * 35
    return M.RBMoniData.from_bytestream(struct.pack("<HBH36fH", 0xAAAA, board, 10, *floats, 0x5555), 0)


def write_tof(path, packets):
    path.write_bytes(b"".join(p.to_bytestream() for p in packets))
    return path


def test_class_shape(M):
    S = M.RBMoniDataSeries
    assert S.add_toffile.__text_signature__ == "($self, filename)"
    assert S.from_tof_file.__text_signature__ == "(filename)"
    assert S.get_var_for_board.__text_signature__ == "($self, varname, rb_id)"
    assert S.max_size.__doc__ == ("The maximum size of the series. If more data \n"
                                  "are added, data from the front will be removed ")
    assert S.timestamps.__doc__ == ("If monitoring is retrieved from telemetry, we \n"
                                    "save the kmu timestamp of the packet, wich \nherein can be accessed.")


def test_empty_series(M, caplog):
    s = M.RBMoniDataSeries()
    assert s.max_size == 10000 and s.get_first_ts == 0
    caplog.set_level(logging.WARNING)
    assert s.timestamps == []
    assert [(r.name, r.getMessage()) for r in caplog.records] == [
        ("tarvik_core.monitoring.rb_moni_data", "This returns a full copy and is a performance bottleneck!")]
    assert s.get_var_for_board("rate", 3) == []
    df = s.get_dataframe()
    assert isinstance(df, pl.DataFrame)
    assert df.columns == M.RBMoniData.keys()
    assert df.height == 0 and set(df.dtypes) == {pl.Float32}
    assert repr(s) == str(s) == "<RBMoniDataSeries: <RBMoniDataSeries : 0 boards>>"


def test_toffile_loader_and_frame(M, tmp_path, capfd):
    a, b, c = record(M, 1, 10.0), record(M, 7, 20.0), record(M, 1, 30.0)
    other = M.DataSinkHB().pack()
    path = write_tof(tmp_path / "Run1_1.250101_000000UTC.tof.zelk", [a.pack(), other, b.pack(), c.pack()])
    s = M.RBMoniDataSeries()
    assert s.add_toffile(str(path)) is None
    assert repr(s) == "<RBMoniDataSeries: <RBMoniDataSeries : 2 boards>>"
    assert s.timestamps == [0, 0, 0]
    df = s.get_dataframe()
    assert df.shape == (3, 38) and set(df.dtypes) == {pl.Float32}
    assert df["timestamp"].to_list() == [0.0, 0.0, 0.0]
    # rows grouped by board (ascending), oldest first within a board
    rows = list(zip(df["board_id"].to_list(), df["tmp_drs"].to_list()))
    assert rows == [(1.0, 10.0), (1.0, 30.0), (7.0, 20.0)]
    assert s.get_var_for_board("tmp_drs", 1) == [10.0, 30.0]
    assert s.get_var_for_board("mag_tot", 7) == [0.0]
    assert s.get_var_for_board("no_such_key", 7) is None
    with pytest.raises(OverflowError):
        s.get_var_for_board("rate", 256)
    # The frame is a copy: later additions do not change it.
    s.add_toffile(path)
    assert df.height == 3 and s.get_dataframe().height == 6
    assert capfd.readouterr().out == ""


def test_from_tof_file(M, tmp_path, capfd):
    good = record(M, 3, 5.0).pack()
    path = write_tof(tmp_path / "one.tof.zelk", [good, M.DataSinkHB().pack(), good])
    df = M.RBMoniDataSeries.from_tof_file(str(path))
    assert df.shape == (2, 38)
    assert df["tmp_drs"].to_list() == [5.0, 5.0]
    assert capfd.readouterr().out == ""


def test_undecodable_record_is_reported(M, tmp_path, capfd):
    # A packet of the kind whose payload is one byte short of a record.
    good = record(M, 3).pack()
    bad_bytes = bytearray(good.to_bytestream())
    bad_bytes[3:7] = (150).to_bytes(4, "little")
    del bad_bytes[-3]
    path = tmp_path / "bad.tof.zelk"
    path.write_bytes(bytes(bad_bytes) + good.to_bytestream())
    s = M.RBMoniDataSeries()
    s.add_toffile(path)
    assert capfd.readouterr().out == "Error unpacking! <SerializationError : StreamTooShort>\n"
    assert s.get_var_for_board("board_id", 3) == [3.0]


def test_loader_errors(tc, M, tmp_path):
    s = M.RBMoniDataSeries()
    with pytest.raises(BaseException) as e:
        s.add_toffile(str(tmp_path / "nothing_here.tof.zelk"))
    assert type(e.value).__name__ == "InternalError"
    with pytest.raises(BaseException) as e:
        M.RBMoniDataSeries.from_tof_file(str(tmp_path / "nothing_here.tof.zelk"))
    assert type(e.value).__name__ == "InternalError"
    with pytest.raises(TypeError):
        s.add_toffile(3)


def test_frame_outlives_series(M, tmp_path):
    import gc
    path = write_tof(tmp_path / "a.tof.zelk", [record(M, b, float(b)).pack() for b in range(5)])
    s = M.RBMoniDataSeries()
    s.add_toffile(path)
    df = s.get_dataframe()
    del s
    gc.collect()
    assert df["tmp_drs"].to_list() == [0.0, 1.0, 2.0, 3.0, 4.0]
    assert df["tmp_drs"].dtype == pl.Float32
    # The frame's columns can be changed without touching anything native.
    df2 = df.with_columns(pl.col("tmp_drs") * 2)
    assert df2["tmp_drs"].to_list() == [0.0, 2.0, 4.0, 6.0, 8.0]
    assert df.select(pl.col("tmp_drs").sum()).item() == 10.0


EPOCH = 1631030675.0


def telemetry(payload, ticks, counter, ptype=92, checksum=None):
    import struct
    checksum = counter if checksum is None else checksum
    return struct.pack("<HBIHHH", 0x90EB, ptype, ticks, counter, 13 + len(payload), checksum) + payload


def test_telemetry_loader(M, tmp_path, capfd):
    a, b = record(M, 1, 10.0), record(M, 1, 20.0)
    other_kind = M.DataSinkHB().pack().to_bytestream()
    stream = b"".join([
        telemetry(a.pack().to_bytestream(), 1000, 1),
        telemetry(a.pack().to_bytestream(), 1000, 1),           # duplicate: dropped by the reader
        telemetry(b.pack().to_bytestream(), 1500, 2, ptype=90),  # not AnyTofHK: passed over
        telemetry(other_kind, 1600, 3),                          # another record kind: passed over
        telemetry(b.pack().to_bytestream(), 2000, 4),
    ])
    path = tmp_path / "RAW250101_000000.bin"
    path.write_bytes(stream)
    s = M.RBMoniDataSeries()
    assert s.add_telemetryfile(str(path)) is None
    first = int(1000 * 0.064 + EPOCH)
    assert s.get_first_ts == first
    assert s.timestamps == [first, int(2000 * 0.064 + EPOCH)]
    assert s.get_var_for_board("timestamp", 1) == [0.0, 64.0]
    assert s.get_var_for_board("tmp_drs", 1) == [10.0, 20.0]
    assert capfd.readouterr().out == ""


def test_telemetry_after_toffile_carries_whole_time(M, tmp_path):
    import numpy as np
    tof = write_tof(tmp_path / "a.tof.zelk", [record(M, 2).pack()])
    raw = tmp_path / "RAW250101_000000.bin"
    raw.write_bytes(telemetry(record(M, 2).pack().to_bytestream(), 1000, 7))
    s = M.RBMoniDataSeries()
    s.add_toffile(tof)
    s.add_telemetryfile(raw)
    t = int(1000 * 0.064 + EPOCH)
    assert s.timestamps == [0, t]
    assert s.get_var_for_board("timestamp", 2) == [0.0, float(np.float32(t))]


def test_telemetry_bad_inner_packet(M, tmp_path, capfd):
    raw = tmp_path / "RAW250101_000000.bin"
    raw.write_bytes(telemetry(b"\x00\x01\x02", 1000, 1) + telemetry(record(M, 2).pack().to_bytestream(), 1001, 2))
    s = M.RBMoniDataSeries()
    s.add_telemetryfile(raw)
    out = capfd.readouterr().out
    assert out.startswith("Error unpackin! <SerializationError : ") and out.count("\n") == 1
    assert s.get_var_for_board("board_id", 2) == [2.0]
    with pytest.raises(BaseException) as e:
        s.add_telemetryfile(tmp_path / "missing")
    assert type(e.value).__name__ == "InternalError"


def write_frames(tc, directory, frames):
    import gc
    w = tc.io.VXWriter(str(directory), 1)
    for f in frames:
        w.add_frame(f)
    del w
    gc.collect()
    return directory


def telemetry_packet(tc, inner, ticks, counter):
    return tc.packets.TelemetryPacket.from_bytestream(telemetry(inner, ticks, counter), 0)


def test_vxfile_loader(tc, M, tmp_path, capfd):
    a, b, c = record(M, 1, 10.0), record(M, 2, 20.0), record(M, 3, 30.0)
    both = tc.io.VXFrame()
    both.put_tofpacket(a.pack())                             # "TofPacketType.RBMoniData"
    both.put_tofpacket(b.pack(), "PacketType.RBMoniData")
    tel = tc.io.VXFrame()
    tel.put_telemetrypacket(telemetry_packet(tc, c.pack().to_bytestream(), 1000, 1), "TelemetryPacketType.AnyTofHK")
    tel.put_tofpacket(M.DataSinkHB().pack())
    wrong = tc.io.VXFrame()
    wrong.put_tofpacket(M.DataSinkHB().pack(), "PacketType.RBMoniData")
    d = write_frames(tc, tmp_path, [both, tel, wrong])
    capfd.readouterr()

    s = M.RBMoniDataSeries()
    s.add_vxfile(str(d))  # telemetry objects only
    assert s.timestamps == [int(1000 * 0.064 + EPOCH)]
    assert s.get_var_for_board("tmp_drs", 3) == [30.0]
    assert s.get_var_for_board("tmp_drs", 1) == []

    s = M.RBMoniDataSeries()
    s.add_vxfile(d, tc.io.VXFrameObjectType.TofPacket)
    assert s.timestamps == []
    assert s.get_var_for_board("tmp_drs", 1) == [10.0]
    assert s.get_var_for_board("tmp_drs", 2) == [20.0]
    assert s.get_var_for_board("tmp_drs", 3) == []
    assert capfd.readouterr().out == "Error unpacking! <SerializationError : IncorrectPacketType>\n"

    s.add_vxfile(d, from_object=tc.io.VXFrameObjectType.Unknown)  # any other value: telemetry
    assert s.get_var_for_board("tmp_drs", 3) == [30.0]
    with pytest.raises(TypeError):
        s.add_vxfile(d, None)
    with pytest.raises(TypeError):
        s.add_vxfile(d, 10)
    with pytest.raises(BaseException) as e:
        s.add_vxfile(tmp_path / "no_such_dir")
    assert type(e.value).__name__ == "InternalError" and str(e.value).startswith("Unable to open file!")


def test_vxfile_tof_object_of_wrong_kind(tc, M, tmp_path, capfd):
    # An object named for the kind that is a telemetry packet cannot be
    # extracted as a TOF packet: it is reported and passed over, and the
    # load goes on with the next frame.
    f = tc.io.VXFrame()
    f.put_telemetrypacket(telemetry_packet(tc, b"", 1, 1), "TofPacketType.RBMoniData")
    g = tc.io.VXFrame()
    g.put_tofpacket(record(M, 4, 40.0).pack())
    d = write_frames(tc, tmp_path, [f, g])
    capfd.readouterr()
    s = M.RBMoniDataSeries()
    assert s.add_vxfile(d, tc.io.VXFrameObjectType.TofPacket) is None
    assert capfd.readouterr().out == "Error unpacking! <SerializationError : IncorrectPacketType>\n"
    assert s.get_var_for_board("tmp_drs", 4) == [40.0]
