"""EventBuilderHB in Python: 156-byte wire forms (V1 and the older 64-bit
body), record interface, dictionary view, ratios and text form."""
import logging
import struct

import pytest

from record_shape import assert_decode_fails, assert_moni_record_interface, fixed_record_failures

COMMON = [
    "n_mte_received_tot", "n_rbe_received_tot", "n_rbe_per_te", "n_rbe_discarded_tot", "n_mte_skipped",
    "n_timed_out", "n_sent", "delta_mte_rbe", "event_cache_size", "drs_bsy_lost_hg_hits", "rbe_wo_mte",
    "mte_receiver_cbc_len", "rbe_receiver_cbc_len", "tp_sender_cbc_len", "n_rbe_per_loop", "n_rbe_from_past",
    "n_rbe_orphan", "data_mangled_ev",
]
V1_ONLY = ["n_timed_out_combo", "n_timed_out_base", "n_timed_out_combo_base"] + [f"extra{i}" for i in range(15)]
KEYS = [
    "board_id", "met_seconds", "n_mte_received_tot", "n_rbe_received_tot", "n_rbe_per_te", "n_rbe_discarded_tot",
    "n_mte_skipped", "n_timed_out", "n_timed_out_combo", "n_sent", "delta_mte_rbe", "event_cache_size",
    "event_id_cache_size", "drs_bsy_lost_hg_hits", "rbe_wo_mte", "mte_receiver_cbc_len", "rbe_receiver_cbc_len",
    "tp_sender_cbc_len", "n_rbe_per_loop", "n_rbe_orphan", "n_rbe_from_past", "data_mangled_ev", "timestamp",
]
RATIOS = [
    "mangled_frac", "drs_lost_frac", "average_rbe_te", "timed_out_frac", "nrbe_discarded_frac",
    "timed_out_combo_frac", "incoming_vs_outgoing_mte",
]


def v1(met=0, **values):
    body = [values.get(f, 0) for f in COMMON + V1_ONLY]
    return struct.pack("<HQ36IH", 0xAAAA, (1 << 62) | met, *body, 0x5555)


def older(bits, met=0, **values):
    body = [values.get(f, 0) for f in COMMON]
    return struct.pack("<HQ18QH", 0xAAAA, (bits << 62) | met, *body, 0x5555)


@pytest.fixture
def HB(tc):
    return tc.monitoring.EventBuilderHB


def test_class_shape(tc, HB):
    names = tc.monitoring.__all__
    assert names.index("EventBuilderHB") == 0
    assert_moni_record_interface(HB)
    assert HB.average_rbe_te.__doc__ == (
        "The average number of RBEvents per\nTofEvent, tis is the average number\nof active ReadoutBoards per TofEvent"
    )
    props = sorted(k for k, v in vars(HB).items() if type(v).__name__ == "getset_descriptor")
    assert props == sorted(["board_id"] + RATIOS)
    hb = HB()
    for name in props:
        assert getattr(hb, name) == 0
        with pytest.raises(AttributeError):
            setattr(hb, name, 1)


def test_new_record_packs_as_v1(tc, HB):
    packet = HB().pack()
    assert packet.packet_type == tc.packets.TofPacketType.EventBuilderHB
    assert packet.payload == b"\xaa\xaa" + bytes(7) + b"\x40" + bytes(144) + b"\x55\x55"


def test_v1_round_trip(HB):
    values = {f: 1000 + i for i, f in enumerate(COMMON + V1_ONLY)}
    stream = v1(met=(1 << 62) - 1, **values)
    hb = HB.from_bytestream(stream, 0)
    assert hb.get("met_seconds") == float((1 << 62) - 1)
    assert hb.get("n_timed_out_combo") == 1018.0
    assert hb.pack().payload == stream  # extra counters and bases travel unchanged
    assert HB.from_tofpacket(hb.pack()).pack().payload == stream
    assert HB.from_bytestream(list(stream), 0).pack().payload == stream
    r = HB.from_random()
    assert HB.from_tofpacket(r.pack()).pack().payload == r.pack().payload
    assert r.pack().payload[9] >> 6 == 1


@pytest.mark.parametrize("bits", [0, 2, 3])
def test_older_bodies(HB, bits):
    values = {f: ((i + 1) << 32) | (i + 5) for i, f in enumerate(COMMON)}
    values["n_mte_received_tot"] = 0x1_0000_0005
    hb = HB.from_bytestream(older(bits, met=12, **values), 0)
    assert hb.get("n_mte_received_tot") == 5.0
    for i, f in enumerate(COMMON[1:], start=1):
        assert hb.get(f) == float(i + 5)
    assert hb.get("n_timed_out_combo") == 0.0
    assert hb.timed_out_combo_frac == 0.0
    assert hb.get("met_seconds") == 12.0
    # Written back in its own layout: it reads back the same.
    payload = hb.pack().payload
    assert payload[9] >> 6 == bits
    assert HB.from_bytestream(payload, 0).pack().payload == payload


@pytest.mark.parametrize("stream, pos, error", fixed_record_failures(v1()))
def test_decode_failures(HB, stream, pos, error):
    assert_decode_fails(HB, stream, pos, error)


def test_head_search(HB):
    assert HB.from_bytestream(bytes(7) + v1(met=3), 0).get("met_seconds") == 3.0
    assert HB.from_bytestream(bytes(7) + v1(met=3), 4).get("met_seconds") == 3.0


def test_from_tofpacket_refuses_other_types(tc, HB, caplog):
    caplog.set_level(logging.DEBUG, logger="tarvik_core.packets.tof_packet")
    packet = tc.monitoring.DataSinkHB().pack()
    with pytest.raises(OSError) as info:
        HB.from_tofpacket(packet)
    assert str(info.value) == "Unable to unpack TofPacket! <SerializationError : IncorrectPacketType>"
    assert [r.getMessage() for r in caplog.records if r.name == "tarvik_core.packets.tof_packet"] == [
        "This bytestream is not for a DataSinkHB packet!"
    ]
    with pytest.raises(TypeError, match="^argument 'packet': "):
        HB.from_tofpacket(5)


def test_generic_unpack_has_no_row(HB):
    # Only the data-sink heartbeat has its own row in TofPacket.unpack.
    with pytest.raises(ValueError, match="IncorrectPacketType"):
        HB().pack().unpack()


def test_keys_and_get(HB):
    assert HB.keys() == KEYS
    hb = HB.from_bytestream(v1(met=4, n_sent=16777217, n_rbe_orphan=6, n_rbe_from_past=7), 0)
    expected = dict.fromkeys(KEYS, 0.0)
    expected.update(met_seconds=4.0, n_sent=16777216.0, n_rbe_orphan=6.0, n_rbe_from_past=7.0)
    assert {k: hb.get(k) for k in KEYS} == expected
    for name in ("Board_id", "version", "n_timed_out_base", "met", ""):
        with pytest.raises(KeyError) as info:
            hb.get(name)
        assert info.value.args == (
            f"EventBuilderHB does not have a key with name {name}! "
            "See EventBuilderHB.keys() for a list of available keys!",
        )


@pytest.mark.parametrize(
    "values, ratios",
    [
        ({}, dict.fromkeys(RATIOS, 0.0)),
        (
            dict(n_mte_received_tot=8, data_mangled_ev=2, n_rbe_received_tot=10, drs_bsy_lost_hg_hits=3,
                 n_rbe_discarded_tot=4, n_rbe_per_te=9, n_sent=4, n_timed_out=1, n_timed_out_combo=3,
                 n_timed_out_combo_base=4),
            dict(mangled_frac=0.25, drs_lost_frac=0.3, average_rbe_te=2.25, timed_out_frac=1.0,
                 nrbe_discarded_frac=0.4, timed_out_combo_frac=0.75, incoming_vs_outgoing_mte=2.0),
        ),
        (dict(n_timed_out=2**32 - 1, n_timed_out_combo=2**32 - 1, n_sent=1), dict(timed_out_frac=8589934590.0)),
        (dict(n_timed_out_combo=3, n_timed_out_combo_base=4), dict(timed_out_combo_frac=0.75, timed_out_frac=0.0)),
    ],
)
def test_ratios(HB, values, ratios):
    hb = HB.from_bytestream(v1(**values), 0)
    assert {k: getattr(hb, k) for k in ratios} == ratios


SEP = "\n" + " \u2504" * 28
STARS = " ".join(["\u2b50"] * 5)


def line(label, value, width=43):
    return f"\n {label.ljust(width)}: {value}"


def test_text_form_of_empty_record(HB):
    expected = (
        "<EVTBLDRHearbeat:   "
        f"\n {STARS} EVENTBUILDER HEARTBTEAT {STARS} "
        + line("Mission elapsed time (MET) [s]", 0)
        + line("Num. TofEvents sent", 0)
        + "\n"
        + line("Size of event cache", 0)
        + "\n"
        + line("Num. TofEvents timed out", 0)
        + line("Num. TofEvents timed out (combo)", 0)
        + line("Percent events timed out", "0.00%")
        + line("Percent events timed out (combo)", "0.00%")
        + "\n Percent events with data mangling: unable to calculate"
        + SEP
        + line("Received MTEvents (from MTB)", 0)
        + line("Skipped MTEvents (gaps in rising event ids)", 0)
        + line("Num. MTBEvevents / Num. TofEvents sent", "0.00")
        + SEP
        + line("Received RBEvents", 0)
        + line("RBEvents Discarded Total", 0)
        + line("Percent RBEvents discarded", "0.00%")
        + line("DRS4 busy lost RBEvents", 0)
        + line("Percent DRS4 busy lost RBEvents", "0.00%")
        + "\n"
        + line("Num. RBEvents with evid from past", 0)
        + line("Num. RBEvents with evid from future", 0)
        + "\n RBEvents which do not find their MTEvent \n\n                      in the channel on the first try"
        "                : 0"
        + line("n_rbe_per_loop", 0, 48)
        + SEP
        + line("Ch. len MTE Receiver", 0, 42)
        + line("Ch. len RBE Receiver", 0, 42)
        + line("Ch. len TP Sender", 0, 42)
        + f"\n {STARS} END EVENTBUILDER HEARTBTEAT {STARS}>"
    )
    assert len(SEP.encode()) == 113
    assert repr(HB()) == str(HB()) == f"<PyWrapper: {expected}>"
    assert repr(HB()).startswith("<PyWrapper: <EVTBLDRHearbeat:   \n")
    assert repr(HB()).endswith(f"END EVENTBUILDER HEARTBTEAT {STARS}>>")


def test_text_form_with_counts(HB):
    hb = HB.from_bytestream(
        v1(met=77, n_sent=400, n_mte_received_tot=200, n_rbe_received_tot=800, data_mangled_ev=3,
           n_timed_out=1, n_timed_out_base=3, n_rbe_per_loop=14, n_timed_out_combo=3, n_timed_out_combo_base=4),
        0,
    )
    text = repr(hb)
    assert SEP + line("Num. evts with ANY data mangling", 3) + line("Per. evts with ANY data mangling", "1.50%") in text
    assert line("Percent events timed out", "33.33%") in text
    assert line("Percent events timed out (combo)", "75.00%") in text
    assert line("Num. MTBEvevents / Num. TofEvents sent", "0.50") in text
    assert (
        "\n" + line("num. RBEvents / num. TofEvts sent", "2.00", 44)
        + line("num. RBEvents / num. MTEvents received", "4.00", 44)
        + line("n_rbe_per_loop", 14, 48)
    ) in text
    assert "unable to calculate" not in text
