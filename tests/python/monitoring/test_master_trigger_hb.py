"""MasterTriggerHB in Python: 111-byte wire form, record interface,
dictionary view, properties and text form."""
import logging
import struct

import pytest

from record_shape import assert_decode_fails, assert_moni_record_interface, fixed_record_failures

KEYS = [
    "total_elapsed", "trigger_type", "combo_trig_type", "n_events", "evq_num_events_last", "evq_num_events_avg",
    "n_ev_unsent", "n_ev_missed", "trate", "lost_trate", "clock_rate", "rb_lost_rate", "prescale_track",
    "prescale_zelk", "tiu_ignore_deadtime", "tiu_timeout_cnt", "tiu_busy_rate", "trg_lost_trg_rate",
    "zelk_blocked_rate", "track_blocked_rate", "any_blocked_rate", "trkctrl_blocked_rate", "trkumbctrl_blocked",
    "prescale_bypass",
]
# property name -> key name (None: no key)
PROPERTIES = {
    "board_id": None, "total_elapsed": "total_elapsed", "trigger_type": "trigger_type",
    "combo_trig_type": "combo_trig_type", "evq_mum_events_last": "evq_num_events_last",
    "evq_num_events_avg": "evq_num_events_avg", "n_ev_unsent": "n_ev_unsent", "n_ev_missed": "n_ev_missed",
    "trate": "trate", "lost_trate": "lost_trate", "clock_rate": "clock_rate", "rb_lost_rate": "rb_lost_rate",
    "get_prescale_track": "prescale_track", "get_prescale_zelk": "prescale_zelk",
    "tiu_ignore_deadtime": "tiu_ignore_deadtime", "tiu_timeout_cnt": "tiu_timeout_cnt",
    "tiu_busy_rate": "tiu_busy_rate", "trg_lost_trg_rate": "trg_lost_trg_rate",
    "any_blocked_rate": "any_blocked_rate", "track_blocked_rate": "track_blocked_rate",
    "track_central_blocked_rate": "trkctrl_blocked_rate", "zelk_blocked_rate": "zelk_blocked_rate",
    "track_umb_central_blocked_rate": "trkumbctrl_blocked", "prescale_bypass": "prescale_bypass",
}


def wire(version=0x40, total_elapsed=1000, trigger=4, combo=2, counters=(2500, 3, 4, 5, 6, 7, 8, 9, 10),
         prescales=(0.25, 0.5), ignore=1, timeout=11, busy=12, lost=13, blocked=14, bypass=1):
    return struct.pack(
        "<HBQBB9QffBQHHHBH", 0xAAAA, version, total_elapsed, trigger, combo, *counters, *prescales, ignore,
        timeout, busy, lost, blocked, bypass, 0x5555,
    )


@pytest.fixture
def HB(tc):
    return tc.monitoring.MasterTriggerHB


def test_class_shape(tc, HB):
    order = ["EventBuilderHB", "EventBuilderHBSeries", "DataSinkHB", "DataSinkHBSeries", "MasterTriggerHB",
             "MasterTriggerHBSeries"]
    heartbeats = [n for n in tc.monitoring.__all__ if n in order]
    assert heartbeats == [n for n in order if n in heartbeats] and "MasterTriggerHB" in heartbeats
    assert_moni_record_interface(HB)
    props = sorted(k for k, v in vars(HB).items() if type(v).__name__ == "getset_descriptor")
    assert props == sorted(PROPERTIES)
    hb = HB()
    for name in props:
        with pytest.raises(AttributeError):
            setattr(hb, name, 1)


def test_wire_and_properties(tc, HB):
    stream = wire()
    assert len(stream) == 111
    hb = HB.from_bytestream(stream, 0)
    TT = tc.events.TriggerType
    assert hb.trigger_type == TT.Zelk and hb.combo_trig_type == TT.Track
    assert type(hb.trigger_type) is TT
    expected = dict(board_id=0, total_elapsed=1000, evq_mum_events_last=3, evq_num_events_avg=4, n_ev_unsent=5,
                    n_ev_missed=6, trate=7, lost_trate=8, clock_rate=9, rb_lost_rate=10, get_prescale_track=0.25,
                    get_prescale_zelk=0.5, tiu_ignore_deadtime=True, tiu_timeout_cnt=11, tiu_busy_rate=12,
                    trg_lost_trg_rate=13, any_blocked_rate=0, track_blocked_rate=0, track_central_blocked_rate=0,
                    zelk_blocked_rate=14, track_umb_central_blocked_rate=0, prescale_bypass=True)
    assert {k: getattr(hb, k) for k in expected} == expected
    assert type(hb.tiu_ignore_deadtime) is bool and type(hb.get_prescale_zelk) is float
    packet = hb.pack()
    assert packet.packet_type == tc.packets.TofPacketType.MasterTriggerHB
    assert packet.payload == stream
    assert HB.from_tofpacket(packet).pack().payload == stream
    assert HB.from_bytestream(bytearray(stream), 0).pack().payload == stream
    assert HB.from_bytestream(list(stream), 0).pack().payload == stream


def test_random_round_trip(HB):
    for _ in range(20):
        r = HB.from_random()
        assert HB.from_tofpacket(r.pack()).pack().payload == r.pack().payload
        assert repr(HB.from_tofpacket(r.pack())) == repr(r)


@pytest.mark.parametrize(
    "offset, byte, written, check",
    [
        (2, 0x41, 0x00, lambda hb: "version : <ProtocolVersion: Unknown>" in repr(hb) and "prescale" not in repr(hb)),
        (2, 0x40, 0x40, lambda hb: "Primary trigger prescale          : 0.5000" in repr(hb)),
        (11, 5, 5, lambda hb: hb.zelk_blocked_rate == 0
         and "\n register not implemented for <TriggerType: Zelk633> trigger blocked rate" in repr(hb)),
        (11, 12, 0, lambda hb: hb.get("trigger_type") == 0.0),
        (93, 0x02, 0x01, lambda hb: hb.tiu_ignore_deadtime is True),
    ],
)
def test_byte_rules(HB, offset, byte, written, check):
    stream = bytearray(wire())
    stream[offset] = byte
    hb = HB.from_bytestream(bytes(stream), 0)
    assert check(hb)
    assert hb.pack().payload[offset] == written


def test_blocked_rate_follows_trigger_type(HB):
    hb = HB.from_bytestream(wire(trigger=1, blocked=321), 0)
    assert hb.any_blocked_rate == 321 and hb.zelk_blocked_rate == 0
    assert "\n Any trigger blocked rate      : 321\n" in repr(hb)
    hb = HB.from_bytestream(wire(trigger=5, blocked=321), 0)  # no field owns the slot
    assert hb.pack().payload[106:108] == b"\x00\x00"


@pytest.mark.parametrize(
    "stream, pos, error",
    fixed_record_failures(wire(), pytest.param(wire()[:110], 50, "StreamTooShort", id="110-bytes-pos-50")),
)
def test_decode_failures(HB, stream, pos, error):
    assert_decode_fails(HB, stream, pos, error)


def test_junk_before_head(HB):
    assert HB.from_bytestream(b"\x01\x02\x03\x04\x05" + wire(total_elapsed=9), 0).total_elapsed == 9


def test_from_tofpacket_refuses_other_types(tc, HB, caplog):
    caplog.set_level(logging.DEBUG, logger="tarvik_core.packets.tof_packet")
    with pytest.raises(OSError) as info:
        HB.from_tofpacket(tc.monitoring.DataSinkHB().pack())
    assert str(info.value) == "Unable to unpack TofPacket! <SerializationError : IncorrectPacketType>"
    assert [r.getMessage() for r in caplog.records if r.name == "tarvik_core.packets.tof_packet"] == [
        "This bytestream is not for a DataSinkHB packet!"
    ]
    with pytest.raises(TypeError, match="^argument 'bytestream': "):
        HB.from_bytestream("abc", 0)


def test_keys_and_get(HB):
    assert HB.keys() == KEYS
    hb = HB.from_bytestream(wire(total_elapsed=16777217), 0)
    values = [16777216.0, 4.0, 2.0, 2500.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 0.25, 0.5, 1.0, 11.0, 12.0,
              13.0, 14.0, 0.0, 0.0, 0.0, 0.0, 1.0]
    assert [hb.get(k) for k in KEYS] == values
    for name in ("board_id", "timestamp", "version", "TRATE", "evq_mum_events_last"):
        with pytest.raises(KeyError) as info:
            hb.get(name)
        assert info.value.args == (
            f"MasterTriggerHB does not have a key with name {name}! "
            "See MasterTriggerHB.keys() for a list of available keys!",
        )


def test_text_form_of_new_record(HB):
    text = repr(HB())
    assert text.startswith("<PyWrapper: <MasterTriggerHBs (version : <ProtocolVersion: Unknown>)\n")
    assert text.endswith("END HEARTBEAT " + " ".join(["\U0001FA90"] * 5) + " >")
    assert str(HB()) == text
    assert "\n Primary trigger type              : <TriggerType: Unknown>" in text
    assert "\n Secondary trigger type            : <TriggerType: Unknown>" in text
    assert "\n register not implemented for <TriggerType: Unknown> trigger blocked rate" in text
    assert "recorded:     : NaN Hz" in text
    for absent in ("prescale", "sent errors", "missed events"):
        assert absent not in text
    assert "\x1b" not in text


def test_text_form_rate_without_time(HB):
    text = repr(HB.from_bytestream(wire(total_elapsed=0, counters=(10, 0, 0, 0, 0, 0, 0, 0, 0)), 0))
    assert "\n total trigger rate, recorded:     : inf Hz" in text
    assert "\n Num. sent errors" not in text and "\n Num. missed events" not in text
