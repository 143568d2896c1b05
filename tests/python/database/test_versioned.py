"""The versioned records: masks, pedestals, common noise, transfer
functions and paddle timing constants."""
import math

import pytest


def test_defaults_and_text(tc):
    m = tc.db.TrackerStripMask()
    assert m.active is True and m.name is None and m.strip_id == 0
    assert repr(m) == str(m) == (
        "<TrackerStripMask: <TrackerStripMask [0]:\n   vid           : 0\n   UTC Timestamps (Begin/End):\n"
        "   0/0\n   active        : true>"
    )
    assert tc.db.TrackerStripPedestal().is_mean_value is False
    assert not hasattr(tc.db.TrackerStripPedestal(), "name")
    t = tc.db.TofPaddleTimingConstant()
    assert t.name is None and t.version is None and t.timing_constant == 0.0
    assert tc.db.TrackerStripMask.all_names.__doc__.startswith("Get all names for registered datasets. These\n")


def test_evaluations(tc, db):
    db.insert(
        "tof_db_trackerstriptransferfunction",
        [1, 7, 0, 0, 0, "v1", 1, 2, 3, 1, 2, 3, 4] + [0] * 8,
    )
    db.insert("tof_db_trackerstripcmnnoise", [1, 7, 0, 0, 0, "v1", 0.0, -2, 1.0, 1, 0])
    tf = tc.db.TrackerStripTransferFunction.as_dict_by_name("v1")[7]
    assert tf.transfer_fn(2) == 17.0
    assert tf.transfer_fn(200.0) == 32120400.0
    assert tf.transfer_fn(1600.5) == 0.0
    assert tf.transfer_fn(float("nan")) == 0.0
    with pytest.raises(TypeError, match="adc"):
        tf.transfer_fn("x")
    n = tc.db.TrackerStripCmnNoise.all()[0]
    assert n.pulse_cn == 4294967294 and n.gain_is_mean is True
    assert math.isinf(n.get_common_level(5.0))
    assert math.isnan(n.get_common_level(1.0))


def test_sets_by_name(tc, db, db_log):
    db.insert(
        "tof_db_tofpaddletimingconstant",
        [1, 10, 5, 100, 200, None, None, 1.5],
        [2, 11, 6, 100, 200, "OrvelV1", 0, 2.5],
        [3, 267, 7, 100, 200, "OrvelV1", 3, 3.5],
    )
    T = tc.db.TofPaddleTimingConstant
    assert T.all_names() == ["OrvelV1"]
    assert sorted(T.as_dict_by_name("")) == [10, 11]  # 267 wraps onto 11
    got = T.as_dict_by_name("OrvelV1")
    assert sorted(got) == [11] and got[11].version == 3
    assert T.as_dict_by_name("it's`; DROP TABLE x; --") == {}
    assert db_log.errors() == []
    assert "   version        : 0" not in repr(T.all()[0]) and "   version        : 0" in repr(T.all()[1])
    with pytest.raises(TypeError, match="name"):
        T.as_dict_by_name(5)


def test_failures(tc, db, tmp_path, monkeypatch, db_log):
    db.execute("DROP TABLE tof_db_trackerstripmask")
    M = tc.db.TrackerStripMask
    assert M.all() is None
    assert M.as_dict_by_name("a") == {}
    with pytest.raises(BaseException, match="Error getting names from db!") as e:
        M.all_names()
    assert not isinstance(e.value, Exception)

    monkeypatch.setenv("TARVIK_DB_URL", str(tmp_path / "nothing" / "x.sqlite"))
    db_log.records.clear()
    assert M.as_dict_by_name("a") is None
    assert db_log.errors() == [
        "Unable to retrieve tracker strip mask dictionary. unable to open database file. "
        "Did you laod the setup-env.sh shell?"
    ]
    db_log.records.clear()
    assert M.as_dict_by_name("") == {}
    assert db_log.errors() == ["Unable to retrive ANY TrackerStripMask"]
    assert M.all_names() is None


def test_properties_from_rows(tc, db):
    db.insert("tof_db_trackerstrippedestal", [1, -1, 9, 10, 20, "p", 0.1, 2.5, 1])
    db.insert("tof_db_trackerstripmask", [1, 3, 9, 10, 20, None, 0])
    p = tc.db.TrackerStripPedestal.as_dict_by_name("p")[2**32 - 1]
    assert (p.strip_id, p.volume_id, p.utc_timestamp_start, p.utc_timestamp_stop) == (-1, 9, 10, 20)
    assert p.pedestal_mean == pytest.approx(0.1) and p.pedestal_sigam == 2.5 and p.is_mean_value is True
    assert repr(p).endswith("   name : p\n   pedestal_mean  : 0.1\n   pedestal_sigma : 2.5\n   is_mean_value  : true>")
    (m,) = tc.db.TrackerStripMask.all()
    assert m.active is False and m.name is None
    assert tc.db.TrackerStripMask.all_names() == []
    assert tc.db.TrackerStripPedestal.all_names() == ["p"]
