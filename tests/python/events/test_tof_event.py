"""TofEvent from Python: byte forms, packets, properties, analysis, errors."""
import logging
import math
import struct

import pytest

from tof_event_bytes import event_bytes, hit_bytes


def packet(tc, ptype, payload):
    raw = struct.pack("<HBI", 0xAAAA, ptype, len(payload)) + payload + b"\x55\x55"
    return tc.packets.TofPacket.from_bytestream(raw, 0)


def test_new_event_and_repr(tc):
    E = tc.events.TofEvent
    e = E()
    assert E.__text_signature__ == "()" and E.__doc__.startswith("Main event class for the TOF.")
    assert (e.event_id, e.run_id, e.nhits, e.lost_hits, e.timestamp32, e.timestamp16) == (0, 0, 0, 0, 0, 0)
    assert e.timestamp48 == 176484810397581312
    assert e.status == tc.events.EventStatus.Unknown == e.event_status
    assert e.hits == [] and e.rb_events == [] and e.trigger_hits == [] and e.rb_link_ids == []
    assert e.get_edep == 0.0 and e.waveforms == [] and e.hitmap == {} and not e.has_any_mangling
    assert repr(e).startswith("<PyWrapper: <TofEvent (version <ProtocolVersion: Unknown>)\n  EventID          : 0")
    assert str(e) == repr(e)
    with pytest.raises(AttributeError):
        e.event_id = 3


def test_decoded_values(tc):
    raw = event_bytes(status_byte=0x2A, masks=[0x0001, 0x8000], dsi_j_mask=0x41, link_mask=0x8000000000000005,
                      hits=[hit_bytes(p, peak_a=1.0) for p in (0, 60, 61, 108, 109)], ts16=1, ts32=2)
    e = tc.events.TofEvent.from_bytestream(raw, 0)
    assert e.event_id == 77 and e.run_id == 5 and e.lost_hits == 2
    assert e.status == tc.events.EventStatus.Perfect
    assert e.trigger_sources == [tc.events.TriggerType.Zelk, tc.events.TriggerType.Any]
    assert e.timestamp48 == 0x0273000100000002
    assert e.rb_link_ids == [0, 2, 63]
    LTB = tc.events.LTBThreshold
    assert e.trigger_hits == [(1, 1, (1, 2), LTB.Hit), (2, 2, (15, 16), LTB.Beta)]
    assert (e.nhits, e.nhits_cbe, e.nhits_umb, e.nhits_cor) == (5, 2, 2, 1)
    one = struct.unpack("<f", struct.pack("<f", 0.037609328 * 0.5))[0]
    assert e.get_edep_cortina == pytest.approx(one, rel=1e-6)
    assert e.get_edep == pytest.approx(5 * one, rel=1e-6)
    assert sorted(e.hitmap) == [0, 60, 61, 108, 109]
    assert isinstance(e.hits[0], tc.events.TofHit)
    # The head must sit exactly at the given position.
    assert tc.events.TofEvent.from_bytestream(b"\x00" + raw, 1).event_id == 77
    with pytest.raises(ValueError, match="HeadInvalid"):
        tc.events.TofEvent.from_bytestream(b"\x00" + raw, 0)


def test_round_trips(tc):
    E = tc.events.TofEvent
    for _ in range(20):
        e = E.from_random()
        pk = e.pack()
        assert pk.packet_type == tc.packets.TofPacketType.TofEvent
        for back in (E.from_tofpacket(pk), pk.unpack(), E.from_bytestream(pk.payload, 0), e.copy()):
            assert repr(back) == repr(e)
    assert E.pack.__doc__ == "Pack self into a TofPacket to be written on disk\nor sent over network"
    assert E.copy.__doc__ == "Emit a copy of self"


def test_decoding_errors(tc, caplog):
    E = tc.events.TofEvent
    raw = event_bytes(tail=0)
    with caplog.at_level(logging.ERROR, logger="tarvik_core.events.tof_event"):
        with pytest.raises(ValueError, match=r"^Unable to deserialize bytestream! <SerializationError : TailInvalid>$"):
            E.from_bytestream(raw, 0)
    assert caplog.records[-1].getMessage() == "Decoding of TAIL failed for version <ProtocolVersion: Unknown>! Got 0 instead!"
    with pytest.raises(OSError, match=r"^Unable to unpack TofPacket! <SerializationError : TailInvalid>$"):
        E.from_tofpacket(packet(tc, 23, raw))
    with pytest.raises(Exception) as info:
        E.unpack(packet(tc, 23, raw))
    assert type(info.value).__name__ == "PySerializationError"
    assert str(info.value) == "<TarvikCoreException: <SerializationError : TailInvalid>>"
    with pytest.raises(ValueError, match=r"^This is a packet of type TofEventDeprecated, but we need type TofEvent$"):
        E.unpack(packet(tc, 21, raw))
    with pytest.raises(ValueError, match=r"^This is a packet of type RBEvent, but we need type TofEvent$"):
        E.unpack(packet(tc, 20, raw))
    with pytest.raises(TypeError, match="argument 'pack'"):
        E.unpack(5)
    with pytest.raises(TypeError):
        E.from_bytestream("text", 0)
    with pytest.raises(ValueError, match="StreamTooLong"):
        E.from_bytestream(event_bytes(hits=[hit_bytes(1)] * 161), 0)


def test_legacy_packet(tc):
    payload = struct.pack("<HBBHI", 0xAAAA, 0, 10, 0, 0x10042) + bytes(39)
    payload += struct.pack("<BIIIIHIHIB", 42, 9, 5, 10, 7, 0, 0, 0x0020, 0, 0)
    payload += struct.pack("<QHI", 0, 0x5555, 0) + b"\x55\x55"
    pk = packet(tc, 21, payload)
    for e in (tc.events.TofEvent.from_tofpacket(pk), pk.unpack()):
        assert (e.timestamp32, e.timestamp16, e.run_id, e.event_id) == (4994967, 0, 0x42, 9)
        assert e.status == tc.events.EventStatus.Perfect


def test_analysis_methods(tc, caplog):
    raw = event_bytes(masks=[0x0005, 0x8000], dsi_j_mask=0x41,
                      hits=[hit_bytes(11, 10.0, 10.0), hit_bytes(20, 10.0, 30.0)])
    e = tc.events.TofEvent.from_bytestream(raw, 0)
    assert e.pointcloud is None
    mapping = {1: {1: {1: (11, 100), 3: (12, 100)}}, 2: {2: {15: (13, 101)}}}
    assert e.get_triggered_paddles(mapping) == b"\x0b\x0c\x0d"
    assert e.get_missing_paddles_hg(mapping=mapping) == b"\x0c\x0d"
    del mapping[2][2][15]
    with pytest.raises(KeyError) as info:
        e.get_triggered_paddles(mapping)
    assert info.value.args[0] == "Can't find (2, 2, (15, 16), Beta) in paddlemap!"
    with caplog.at_level(logging.ERROR, logger="tarvik_core.events.tof_event"):
        assert e.get_missing_paddles_hg(mapping) == b"\x0c"
    assert "Can't find (2, 2, (15, 16), Beta) in paddlemap!" in [r.getMessage() for r in caplog.records]
    with pytest.raises(TypeError, match="argument 'mapping'"):
        e.get_triggered_paddles([1, 2])

    # A map of the database's shape: (0, 0) wherever no paddle is wired.
    # Those positions name no paddle (ids are 1-160) and are skipped.
    full = {d: {j: {ch: (0, 0) for ch in range(1, 17)} for j in range(1, 6)} for d in range(1, 6)}
    full[1][1][3] = (12, 100)
    with caplog.at_level(logging.DEBUG, logger="tarvik_core.events.tof_event"):
        caplog.clear()
        assert e.get_triggered_paddles(full) == b"\x0c"
        assert e.get_missing_paddles_hg(full) == b"\x0c"
    skipped = [r.getMessage() for r in caplog.records if r.levelno == logging.DEBUG]
    assert skipped[0] == "No paddle at (1, 1, (1, 2), Hit) (map entry 0); trigger hit skipped"
    assert len(skipped) == 4 and not [r for r in caplog.records if r.levelno >= logging.ERROR]

    e.set_timing_offsets({11: 1.5})
    assert math.isnan(e.hits[0].t0)  # the offset plus a NaN event_t0
    e.normalize_hit_times()  # no paddles: every time NaN, nothing raised
    assert all(math.isnan(h.event_t0) for h in e.hits)
    removed, times = e.lightspeed_cleaning(t_err=0.5)
    assert removed == [] and times == [] and e.nhits == 2
    assert e.remove_non_causal_hits() == [11, 20]  # no paddle lengths yet
    assert e.nhits == 0
    e.move_hits()
    assert e.hits == []
    assert tc.events.TofEvent.remove_non_causal_hits.__doc__.startswith("Remove all hits from the event's hit series")


def test_packed_patchers(tc, caplog):
    E = tc.events.TofEvent
    PV = tc.events.TofHit().version.__class__
    pk = packet(tc, 23, event_bytes(status_byte=0x80 | 42))
    before = pk.payload
    assert E.set_packed_status_version(pk, PV.V3) is None
    assert pk.payload == before[:2] + bytes([0xC0 | 42]) + before[3:]
    with pytest.raises(ValueError, match=r"^Unable to set status version! <SerializationError : StreamTooShort>$"):
        E.set_packed_status_version(packet(tc, 23, b"\xaa\xaa"), PV.V1)
    with pytest.raises(ValueError, match=r"^Unable to set status version! <SerializationError : IncorrectPacketType>$"):
        E.set_packed_status_version(packet(tc, 20, before), PV.V1)

    v1 = packet(tc, 23, b"\xaa\xaa\x40" + bytes(60))
    with caplog.at_level(logging.ERROR, logger="tarvik_core.events.tof_event"):
        with pytest.raises(ValueError) as info:
            E.strip_packed_rbevents_for_pv3(v1, PV.V1)
    assert str(info.value) == "Unable to strip packed rbevents<SerializationError : WrongProtoclVersion>"
    assert caplog.records[-1].getMessage() == (
        "This operation can only be executed on <ProtocolVersion: V3>, however, this is version <ProtocolVersion: V1>!")
    with pytest.raises(ValueError, match=r"^Unable to strip packed rbevents<SerializationError : IncorrectPacketType>$"):
        E.strip_packed_rbevents_for_pv3(packet(tc, 20, before), PV.V1)
    with pytest.raises(ValueError, match=r"^Unable to strip packed rbevents<SerializationError : StreamTooShort>$"):
        E.strip_packed_rbevents_for_pv3(packet(tc, 23, b""), PV.V1)

    # A V3 event loses its boards and is written in the requested version.
    while True:
        e = E.from_random()
        if "version <ProtocolVersion: V3>" in repr(e):
            break
    pk = e.pack()
    E.set_packed_status_version(pk, PV.V3)
    E.strip_packed_rbevents_for_pv3(pk, PV.V2)
    back = pk.unpack()
    assert back.rb_events == [] and back.event_id == e.event_id
    assert pk.payload[2] & 0xC0 == 0x80
