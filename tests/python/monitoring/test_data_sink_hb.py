"""DataSinkHB in Python: 84-byte wire form, record interface, dictionary
view, text form."""
import logging
import math
import struct

import pytest

from record_shape import assert_decode_fails, assert_moni_record_interface, fixed_record_failures

FIELDS = [
    "met", "n_packets_sent", "n_packets_incoming", "n_bytes_written", "n_evid_missing", "n_evid_chunksize",
    "evid_missing", "evid_check_len", "n_pack_write_disk", "incoming_ch_len",
]
KEYS = ["board_id"] + FIELDS + ["timestamp"]
PROPERTIES = [f for f in FIELDS if f not in ("n_evid_missing", "incoming_ch_len")] + ["board_id", "timestamp"]


def wire(**values):
    return struct.pack("<H10QH", 0xAAAA, *(values.get(f, 0) for f in FIELDS), 0x5555)


def fields_of(hb):
    return {f: hb.get(f) for f in FIELDS}


@pytest.fixture
def HB(tc):
    return tc.monitoring.DataSinkHB


def test_class_shape(tc, HB):
    assert "DataSinkHB" in tc.monitoring.__all__
    assert HB.__doc__ == ""
    assert_moni_record_interface(HB)
    assert HB.met.__doc__ == "Mission elapsed time"
    assert sorted(k for k, v in vars(HB).items() if type(v).__name__ == "getset_descriptor") == sorted(PROPERTIES)
    hb = HB()
    for name in PROPERTIES:
        assert getattr(hb, name) == 0
        with pytest.raises(AttributeError):
            setattr(hb, name, 1)


def test_keys(HB):
    assert HB.keys() == KEYS
    assert HB.keys() is not HB.keys()


def test_round_trip(HB):
    values = {f: (i + 1) * 0x0101010101010101 for i, f in enumerate(FIELDS)}
    values["incoming_ch_len"] = 2**64 - 1
    stream = wire(**values)
    hb = HB.from_bytestream(stream, 0)
    for name in PROPERTIES[:-2]:
        assert getattr(hb, name) == values[name]
    assert hb.timestamp == 0 and hb.board_id == 0
    packet = hb.pack()
    assert packet.packet_type == packet.packet_type.DataSinkHB
    assert packet.payload == stream
    again = HB.from_tofpacket(packet)
    assert fields_of(again) == fields_of(hb)
    assert fields_of(packet.unpack()) == fields_of(hb)
    # Random records survive the trip too.
    r = HB.from_random()
    assert HB.from_bytestream(r.pack().payload, 0).pack().payload == r.pack().payload
    # Lists of byte values are accepted as well.
    assert HB.from_bytestream(list(stream), 0).met == values["met"]


@pytest.mark.parametrize(
    "stream, pos",
    [
        (wire(met=7), 0),
        (b"\x01\x02\x03" + wire(met=7), 0),  # bytes before the head are skipped
        (b"\x01\x02\x03" + wire(met=7), 2),
        (b"\xaa\x00" + wire(met=7), 0),  # a lone 0xAA is no head
    ],
    ids=["at-0", "skipped", "skipped-from-2", "lone-aa"],
)
def test_head_search(HB, stream, pos):
    assert HB.from_bytestream(stream, pos).met == 7


@pytest.mark.parametrize(
    "stream, pos, error",
    fixed_record_failures(
        wire(),
        pytest.param(wire(incoming_ch_len=0x5555 << 48)[:-2] + b"\x00\x00\x55\x55", 0, "WrongByteSize",
                     id="tail-early-in-field"),
        pytest.param(b"\xaa" + wire(), 0, "WrongByteSize", id="head-off-by-one"),  # the first 0xAAAA is the head
    ),
)
def test_decode_failures(HB, stream, pos, error):
    assert_decode_fails(HB, stream, pos, error)


def test_every_prefix_fails_cleanly(HB):
    stream = wire(met=3, n_packets_sent=4)
    for k in range(len(stream)):
        with pytest.raises(ValueError, match="StreamTooShort"):
            HB.from_bytestream(stream[:k], 0)


def test_from_tofpacket_refuses_other_types(tc, HB, caplog):
    caplog.set_level(logging.DEBUG, logger="tarvik_core.packets.tof_packet")
    packet = tc.packets.TofPacket.from_bytestream(bytes([0xAA, 0xAA, 20, 0, 0, 0, 0, 0x55, 0x55]), 0)
    with pytest.raises(OSError) as info:
        HB.from_tofpacket(packet)
    assert str(info.value) == "Unable to unpack TofPacket! <SerializationError : IncorrectPacketType>"
    assert [r.getMessage() for r in caplog.records if r.name == "tarvik_core.packets.tof_packet"] == [
        "This bytestream is not for a RBEvent packet!"
    ]
    # The right type with a broken payload fails in the decoder.
    short = tc.packets.TofPacket.from_bytestream(bytes([0xAA, 0xAA, 40, 1, 0, 0, 0, 0, 0x55, 0x55]), 0)
    with pytest.raises(OSError, match=r"^Unable to unpack TofPacket! <SerializationError : StreamTooShort>$"):
        HB.from_tofpacket(short)


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda HB: HB().get(5), "argument 'varname': "),
        (lambda HB: HB.from_bytestream("abc", 0), "argument 'bytestream': "),
        (lambda HB: HB.from_bytestream(b"", "0"), "argument 'pos': "),
        (lambda HB: HB.from_tofpacket(5), "argument 'packet': 'int' object cannot be converted to 'TofPacket'"),
        (lambda HB: HB.from_tofpacket(HB()), "argument 'packet': 'DataSinkHB' object cannot be converted"),
    ],
)
def test_argument_errors(HB, call, text):
    with pytest.raises(TypeError) as info:
        call(HB)
    assert str(info.value).startswith(text)


def test_get(HB):
    hb = HB.from_bytestream(wire(met=16777217, n_evid_missing=5, incoming_ch_len=9), 0)
    assert hb.get("met") == 16777216.0  # nearest 32-bit float
    assert hb.get("board_id") == 0.0 and hb.get("timestamp") == 0.0
    assert hb.get("n_evid_missing") == 5.0 and hb.get("incoming_ch_len") == 9.0
    for name in ("Board_id", "MET", "me", "", "metx"):
        with pytest.raises(KeyError) as info:
            hb.get(name)
        assert info.value.args == (
            f"DataSinkHB does not have a key with name {name}! See DataSinkHB.keys() for a list of available keys!",
        )


BUTTERFLIES = " ".join(["\U0001F98B"] * 5)


def text_form(sent, written, packet_rate, write_rate, missing, check_len, percent, ch_len):
    return (
        "<DataSinkHB"
        f"\n {BUTTERFLIES} DATA SENDER HEARTBEAT {BUTTERFLIES}"
        f"\n Sent {sent} TofPackets! (packet rate {packet_rate}/s)"
        f"\n Writing events to disk: {written} packets written, data write rate {write_rate} MB/sec"
        f"\n Missing evid analysis:  {missing} of {check_len} a chunk of events missing ({percent}%)"
        f"\n Incoming channel length: {ch_len}"
        f"\n {BUTTERFLIES} END HEARTBEAT {BUTTERFLIES}"
    )


@pytest.mark.parametrize(
    "values, expected",
    [
        ({}, text_form(0, 0, "0.00", "0.00", 0, 0, "NaN", 0)),
        ({"evid_missing": 3}, text_form(0, 0, "0.00", "0.00", 3, 0, "inf", 0)),
        (
            {"met": 10, "n_packets_sent": 25, "n_bytes_written": 123456789, "evid_missing": 1,
             "evid_check_len": 3, "n_pack_write_disk": 4, "incoming_ch_len": 6},
            text_form(25, 4, "2.50", "12.35", 1, 3, "33.33", 6),
        ),
        (
            {"met": 1, "n_packets_sent": 2**53 + 1},
            text_form(2**53 + 1, 0, "9007199254740992.00", "0.00", 0, 0, "NaN", 0),
        ),
    ],
)
def test_text_form(HB, values, expected):
    hb = HB.from_bytestream(wire(**values), 0)
    assert repr(hb) == str(hb) == f"<PyWrapper: {expected}>"


def test_random_records_differ(HB):
    a, b = HB.from_random(), HB.from_random()
    assert fields_of(a) != fields_of(b)
    assert a.timestamp == 0 and not math.isnan(a.get("met"))
