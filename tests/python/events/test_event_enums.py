import pytest

from enum_table import check_enum_table

TABLES = {
    "EventStatus": [("Unknown", 0), ("CRC32Wrong", 10), ("TailWrong", 11), ("ChannelIDWrong", 12),
                    ("CellSyncErrors", 13), ("ChnSyncErrors", 14), ("CellAndChnSyncErrors", 15),
                    ("AnyDataMangling", 16), ("KnownDeadRB", 17), ("IncompleteReadout", 21),
                    ("IncompatibleData", 22), ("EventTimeOut", 23), ("NoChannel9", 24), ("RBEventWacky", 25),
                    ("GoodNoCRCOrErrBitCheck", 39), ("GoodNoCRCCheck", 40), ("GoodNoErrBitCheck", 41),
                    ("Perfect", 42)],
    "TriggerType": [("Unknown", 0), ("Any", 1), ("Track", 2), ("TrackCentral", 3), ("Zelk", 4), ("Zelk633", 5),
                    ("Zelk422", 6), ("Zelk211", 7), ("TrackUmbCentral", 8), ("Zelk1044", 9), ("UmbCube", 21),
                    ("UmbCubeZ", 22), ("UmbCorCube", 23), ("CorCubeSide", 24), ("Umb3Cube", 25), ("Poisson", 100),
                    ("Forced", 101), ("FixedRate", 102), ("ConfigurableTrigger", 200)],
    "EventQuality": [("Unknown", 0), ("Silver", 10), ("Gold", 20), ("Diamond", 30), ("FourLeafClover", 40)],
    "LTBThreshold": [("NoHit", 0), ("Hit", 1), ("Beta", 2), ("Veto", 3), ("Unknown", 255)],
    "DataType": [("Unknown", 0), ("VoltageCalibration", 10), ("TimingCalibration", 20), ("Noi", 30),
                 ("Physics", 40), ("RBTriggerPeriodic", 50), ("RBTriggerPoisson", 60), ("MTBTriggerPoisson", 70)],
}


@pytest.mark.parametrize("name", sorted(TABLES))
def test_tables_and_byte_rule(tc, name):
    check_enum_table(getattr(tc.events, name), name, TABLES[name], unknown=255 if name == "LTBThreshold" else 0)


def test_comparisons_and_hash(tc):
    ev = tc.events
    assert ev.TriggerType.Any == 1 and ev.TriggerType.Any != ev.TriggerType.Track
    assert not (ev.TriggerType.Any == 256) and ev.TriggerType.Any != "Any"
    with pytest.raises(TypeError):
        ev.TriggerType.Any < ev.TriggerType.Track
    assert hash(ev.EventStatus.Perfect) == 42
    for cls in (ev.TriggerType, ev.DataType, ev.EventQuality, ev.LTBThreshold):
        with pytest.raises(TypeError):
            hash(next(iter(v for k, v in vars(cls).items() if isinstance(v, cls))))
    assert repr(ev.TriggerType.from_u8(200)) == "TriggerType.ConfigurableTrigger"
    assert ev.LTBThreshold.from_u8(4) == 255
    assert ev.DataType.__doc__.startswith("A generic data type\n\nDescribe")
    assert ev.EventQuality.__doc__ is None


def test_transcode_trigger_sources(tc):
    T = tc.events.TriggerType
    assert T.transcode_trigger_sources(0x03E0) == [T.Zelk, T.Any, T.Forced, T.Track, T.TrackCentral]
    assert T.transcode_trigger_sources(0x001F) == []
    assert T.transcode_trigger_sources(0xFC00) == []
    assert T.transcode_trigger_sources(trigger_sources=0x0240) == [T.Any, T.TrackCentral]
    with pytest.raises(OverflowError):
        T.transcode_trigger_sources(65536)


def test_module_functions(tc):
    ev = tc.events
    assert ev.strip_id(1, 2, 3, 4) == 120304
    assert ev.strip_id(layer=255, row=255, module=255, channel=255) == 28075755
    with pytest.raises(OverflowError):
        ev.strip_id(256, 0, 0, 0)
    assert ev.mt_event_get_timestamp_abs48(5, 7, 10) == 4994967291
    assert ev.mt_event_get_timestamp_abs48(mtb_timestamp=9, gps_timestamp=3, tiu_timestamp=9) == 300000000
    with pytest.raises(OverflowError):
        ev.mt_event_get_timestamp_abs48(2**32, 0, 0)
    with pytest.raises(TypeError):
        ev.strip_id("1", 2, 3, 4)
    assert ev.strip_id.__doc__.startswith("Calculate an unique identifier for \ntracker strips")
    assert ev.mt_event_get_timestamp_abs48.__doc__ == "Get absolute timestamp as sent by the GPS and \nas seen by the MTB"
