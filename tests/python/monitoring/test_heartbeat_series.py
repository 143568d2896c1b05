"""The three heartbeat series: one queue (board key 0), rows in arrival
order, one float32 column per key, and the times the loaders record."""
import logging
import struct

import polars as pl
import pytest

# record class, key of its own time, offset and flag bits of that time on the wire
KINDS = {
    "EventBuilderHB": ("met_seconds", 2, 1 << 62),
    "DataSinkHB": ("met", 2, 0),
    "MasterTriggerHB": ("total_elapsed", 3, 0),
}
TARGETS = {
    "EventBuilderHB": "tarvik_core.monitoring.heartbeats.event_builder_hb",
    "DataSinkHB": "tarvik_core.monitoring.heartbeats.data_sink_hb",
    "MasterTriggerHB": "tarvik_core.monitoring.heartbeats.master_trigger_hb",
}


@pytest.fixture(params=list(KINDS))
def kind(request, tc):
    name = request.param
    return name, getattr(tc.monitoring, name), getattr(tc.monitoring, name + "Series")


def packet_at(R, name, t):
    """A packet of the kind whose record's own time is t."""
    _, offset, flags = KINDS[name]
    payload = bytearray(R.from_random().pack().payload)
    payload[offset:offset + 8] = struct.pack("<Q", t | flags)
    return R.from_bytestream(bytes(payload), 0).pack()


def write_tof(path, packets):
    path.write_bytes(b"".join(p.to_bytestream() for p in packets))
    return str(path)


def test_class_shape(tc, kind):
    name, R, S = kind
    names = tc.monitoring.__all__
    assert names.index(name + "Series") == names.index(name) + 1
    assert S.__text_signature__ == "()"
    assert S.add_toffile.__text_signature__ == "($self, filename)"
    assert S.add_toffile.__doc__.startswith("Add an additional (Tof) file to the series")
    assert S.from_tof_file.__text_signature__ == "(filename)"
    assert S.get_dataframe.__text_signature__ == "($self)"
    assert S.get_var_for_board.__text_signature__ == "($self, varname, rb_id)"
    assert S.get_first_ts.__doc__ in (None, "")
    s = S()
    for prop in ("max_size", "get_first_ts", "timestamps"):
        with pytest.raises(AttributeError):
            setattr(s, prop, 1)


def test_new_series(kind, caplog):
    name, R, S = kind
    s = S()
    assert repr(s) == str(s) == f"<{name}Series: <{name}Series : 0 boards>>"
    assert s.max_size == 10000 and s.get_first_ts == 0
    caplog.set_level(logging.WARNING)
    assert s.timestamps == []
    assert [(r.name, r.levelname, r.getMessage()) for r in caplog.records] == [
        (TARGETS[name], "WARNING", "This returns a full copy and is a performance bottleneck!")
    ]
    assert s.get_var_for_board(KINDS[name][0], 0) == []
    df = s.get_dataframe()
    assert isinstance(df, pl.DataFrame)
    assert df.columns == R.keys() and df.height == 0
    assert set(df.dtypes) == {pl.Float32}


def test_add_toffile(tc, kind, tmp_path, capfd):
    name, R, S = kind
    time_key = KINDS[name][0]
    others = [k for k in KINDS if k != name]
    other = [packet_at(getattr(tc.monitoring, k), k, 1) for k in others]
    path = write_tof(tmp_path / "Run1_1.250101_000000UTC.tof.zelk",
                     [other[0], packet_at(R, name, 30), other[1], packet_at(R, name, 20), packet_at(R, name, 40)])
    s = S()
    assert s.add_toffile(path) is None
    assert capfd.readouterr().out == ""
    assert repr(s) == f"<{name}Series: <{name}Series : 1 boards>>"
    assert s.timestamps == [30, 20, 40] and s.get_first_ts == 30
    assert s.get_var_for_board(time_key, 0) == [30.0, 20.0, 40.0]
    assert s.get_var_for_board(time_key, 1) == []
    assert s.get_var_for_board("no_such_key", 0) is None
    assert s.get_var_for_board("no_such_key", 1) == []
    df = s.get_dataframe()
    assert df.columns == R.keys() and df.height == 3
    assert df[time_key].to_list() == [30.0, 20.0, 40.0]
    if "timestamp" in df.columns:  # the record carries its MET as its time stamp
        assert df["timestamp"].to_list() == [30.0, 20.0, 40.0]
    if "board_id" in df.columns:
        assert df["board_id"].to_list() == [0.0, 0.0, 0.0]
    assert s.get_dataframe().equals(df)
    # Loading again adds everything again.
    s.add_toffile(path)
    assert s.get_dataframe().height == 6 and len(s.timestamps) == 6
    with pytest.raises(OverflowError):
        s.get_var_for_board(time_key, 256)


def test_from_tof_file(kind, tmp_path, capfd):
    name, R, S = kind
    good = packet_at(R, name, 7)
    short = bytearray(good.to_bytestream())
    short[3:7] = (len(good.payload) - 1).to_bytes(4, "little")
    del short[-3]  # one payload byte fewer: too short for a record
    path = tmp_path / "one.tof.zelk"
    path.write_bytes(bytes(short) + good.to_bytestream())
    df = S.from_tof_file(str(path))
    assert capfd.readouterr().out == ""
    assert df.columns == R.keys() and df[KINDS[name][0]].to_list() == [7.0]
    s = S()
    assert s.from_tof_file(path).height == 1
    assert s.get_first_ts == 0 and s.get_dataframe().height == 0  # the instance is not touched
    s.add_toffile(path)
    assert capfd.readouterr().out == "Error unpacking! <SerializationError : StreamTooShort>\n"
    assert s.timestamps == [7]


def test_from_tof_file_keeps_the_last_ten_thousand(tc, tmp_path, caplog):
    R, S = tc.monitoring.DataSinkHB, tc.monitoring.DataSinkHBSeries
    stream = b"".join(packet_at(R, "DataSinkHB", t).to_bytestream() for t in range(1, 10003))
    path = tmp_path / "many.tof.zelk"
    path.write_bytes(stream)
    caplog.set_level(logging.ERROR, logger="tarvik_core.monitoring")
    df = S.from_tof_file(path)
    assert df.height == 10000
    assert df["met"][0] == 3.0 and df["met"][-1] == 10002.0
    overflow = [r for r in caplog.records if r.name == "tarvik_core.monitoring"]
    assert len(overflow) == 2
    assert overflow[0].getMessage() == (
        "The queue is too large, returning the first element! If you need a larger series size, set the max_size field"
    )


def test_master_trigger_records_stay_as_decoded(tc, tmp_path):
    R, S = tc.monitoring.MasterTriggerHB, tc.monitoring.MasterTriggerHBSeries
    packet = packet_at(R, "MasterTriggerHB", 5)
    s = S()
    s.add_toffile(write_tof(tmp_path / "m.tof.zelk", [packet]))
    df = s.get_dataframe()
    record = R.from_tofpacket(packet)
    assert df.row(0) == tuple(record.get(k) for k in R.keys())


def test_loader_errors(kind, tmp_path):
    name, R, S = kind
    s = S()
    with pytest.raises(BaseException) as e:
        s.add_toffile(str(tmp_path / "nothing_here.tof.zelk"))
    assert type(e.value).__name__ == "InternalError"
    assert s.get_dataframe().height == 0
    with pytest.raises(TypeError, match="^argument 'filename': "):
        s.add_toffile(3)
    with pytest.raises(TypeError, match="^argument 'varname': "):
        s.get_var_for_board(3, 0)
