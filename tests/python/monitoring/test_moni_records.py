"""What every housekeeping record class and its series class share in
Python: class shape, keys/get, decoding errors, pack/unpack, empty series."""
import logging

import polars as pl
import pytest

from record_shape import assert_decode_fails, assert_moni_record_interface, fixed_record_failures

# class name, wire size, number of keys, log module of the series
KINDS = [
    ("PAMoniData", 133, 34, "pa_moni_data"),
    ("LTBMoniData", 25, 7, "ltb_moni_data"),
    ("RBMoniData", 151, 38, "rb_moni_data"),
    ("PBMoniData", 93, 24, "pb_moni_data"),
    ("MtbMoniData", 24, 12, "mtb_moni_data"),
    ("CPUMoniData", 41, 11, "cpu_moni_data"),
]
IDS = [k[0] for k in KINDS]


@pytest.fixture(params=KINDS, ids=IDS)
def kind(request, tc):
    name, size, nkeys, module = request.param
    return getattr(tc.monitoring, name), size, nkeys, module


def test_registered(tc):
    for name in IDS:
        assert name in tc.monitoring.__all__ and name + "Series" in tc.monitoring.__all__
    assert "RunStatistics" in tc.monitoring.__all__


def test_record_class_shape(kind):
    C, size, nkeys, _ = kind
    assert_moni_record_interface(C)
    r = C()
    assert repr(r) == str(r)
    assert repr(r).startswith(f"<PyWrapper: <{C.__name__}:") and repr(r).endswith(">>")
    for name, v in vars(C).items():
        if type(v).__name__ == "getset_descriptor":
            with pytest.raises(AttributeError):
                setattr(r, name, getattr(r, name))


def test_keys_and_get(kind):
    C, _, nkeys, _ = kind
    keys = C.keys()
    assert len(keys) == nkeys and len(set(keys)) == nkeys
    assert "timestamp" in keys
    r = C.from_random()
    for k in keys:
        assert isinstance(r.get(k), float)
    assert r.get("timestamp") == 0.0
    with pytest.raises(KeyError) as e:
        r.get("no_such_key")
    assert e.value.args[0] == (f"{C.__name__} does not have a key with name no_such_key! "
                               f"See {C.__name__}.keys() for a list of available keys!")
    with pytest.raises(TypeError):
        r.get(3)


def test_decoding(kind):
    C, size, _, _ = kind
    good = C.from_random().pack().payload
    assert len(good) == size
    assert [C.from_bytestream(b"\x00\x01\x02" + good, 0).get(k) for k in C.keys()] == \
        [C.from_bytestream(good, 0).get(k) for k in C.keys()]
    cases = fixed_record_failures(
        good,
        pytest.param(good[:-2] + b"\x00\x55\x55", 0, "WrongByteSize", id="tail-one-late"),
        pytest.param(good + b"\x00" * 9, size + 8, "StreamTooShort", id="start-past-end"),
    )
    for case in cases:
        assert_decode_fails(C, *case.values)
    with pytest.raises(TypeError):
        C.from_bytestream(good.decode("latin-1"), 0)
    with pytest.raises(OverflowError):
        C.from_bytestream(good, -1)


def test_pack_unpack(tc, kind, caplog):
    C, size, _, _ = kind
    r = C.from_random()
    p = r.pack()
    assert p.packet_type == getattr(tc.packets.TofPacketType, C.__name__)
    back = C.from_tofpacket(p)
    assert [back.get(k) for k in C.keys()] == [r.get(k) for k in C.keys()]
    other = tc.monitoring.DataSinkHB().pack()
    caplog.set_level(logging.ERROR)
    with pytest.raises(OSError) as e:
        C.from_tofpacket(other)
    assert str(e.value) == "Unable to unpack TofPacket! <SerializationError : IncorrectPacketType>"
    assert [r.getMessage() for r in caplog.records] == ["This bytestream is not for a DataSinkHB packet!"]
    with pytest.raises(TypeError):
        C.from_tofpacket(r)


def test_empty_series(tc, kind, caplog):
    C, _, nkeys, module = kind
    S = getattr(tc.monitoring, C.__name__ + "Series")
    s = S()
    assert repr(s) == str(s) == f"<{S.__name__}: <{S.__name__} : 0 boards>>"
    df = s.get_dataframe()
    assert df.columns == C.keys() and df.height == 0
    assert all(t == pl.Float32 for t in df.dtypes)
    caplog.set_level(logging.WARNING)
    assert s.timestamps == [] and s.get_first_ts == 0 and s.max_size == 10000
    assert [r.name for r in caplog.records] == [f"tarvik_core.monitoring.{module}"]


def test_series_from_tof_file(tc, kind, tmp_path):
    C, _, _, _ = kind
    S = getattr(tc.monitoring, C.__name__ + "Series")
    recs = [C.from_random() for _ in range(3)]
    packets = [tc.monitoring.DataSinkHB().pack()] + [r.pack() for r in recs]
    path = tmp_path / "kinds.tof.zelk"
    path.write_bytes(b"".join(p.to_bytestream() for p in packets))
    df = S.from_tof_file(str(path))
    assert df.height == 3 and df.columns == C.keys()
    got = sorted(tuple(row) for row in df.rows())
    import numpy as np
    want = sorted(tuple(float(np.float32(r.get(k))) for k in C.keys()) for r in recs)
    assert got == want
    s = S()
    s.add_toffile(path)
    assert s.timestamps == [0, 0, 0]


def test_run_statistics(tc):
    R = tc.monitoring.RunStatistics
    r = R()
    assert repr(r) == str(r) == (
        "<RunStatistics: <RunStatistics:\n  first event id : 0\n  last  event id : 0\n"
        "  --> expected 0 event (ids)\n  event_processing #packets : 0\n"
        "  event_processing n tail err : 0\n  event_processing n chid err : 0\n>")
    assert R.__doc__.endswith("Keep track of run related statistics, errors")
    with pytest.raises(TypeError):
        R(1)
    with pytest.raises(TypeError):
        R(first_evid=1)
