import logging

import pytest

FIELDS = ["zelk_trigger_use_beta", "prescale", "trigger_type", "use_combo_trigger", "combo_trigger_type",
          "combo_trigger_prescale", "trace_suppression", "mtb_moni_interval", "tiu_ignore_busy", "hb_send_interval"]
EMPTY_TRIGGER = bytes.fromhex("aaaa" "00000000" "00" "00000000" "00" "00" "00" "00000000" "00" "1e00" "00" "1e00" "5555")


@pytest.fixture
def T(tc):
    return tc.tof


def values(tc):
    tt = tc.events.TriggerType
    return [True, 0.5, tt.Zelk, True, tt.Any, 0.25, False, 10, True, 45]


def test_run_config(tc, T):
    c = T.TofRunConfig()
    assert repr(c) == str(c) == "<PyWrapper: <TofRunConfig: (active fields 0)>>"
    assert c.runtime is None
    assert c.pack().payload == bytes.fromhex("aaaa00000000000000005555")
    c.runtime = 100
    assert str(c) == "<PyWrapper: <TofRunConfig: (active fields 1)\n  Run time        : 100 [s]>>"
    assert c.pack().payload == bytes.fromhex("aaaa01000000640000005555")
    assert c.pack().packet_type == tc.packets.TofPacketType.TofRunConfig
    with pytest.raises(OverflowError):
        c.runtime = 2**32
    with pytest.raises(TypeError, match="argument 'runtime'"):
        c.runtime = "1"
    with pytest.raises(AttributeError, match="can't delete attribute"):
        del c.runtime
    assert c.runtime == 100
    back = T.TofRunConfig.from_bytestream(b"\x07" + c.pack().payload, 0)
    assert back.runtime == 100 and back != c
    assert T.TofRunConfig.from_tofpacket(c.pack()).runtime == 100
    with pytest.raises(OSError, match="^Unable to unpack TofPacket! <SerializationError : IncorrectPacketType>$"):
        T.TofRunConfig.from_tofpacket(T.TriggerConfig().pack())
    assert not hasattr(c, "to_bytestream") and not hasattr(c, "active_fields")
    r = T.TofRunConfig.from_random()
    assert T.TofRunConfig.from_tofpacket(r.pack()).pack().payload == r.pack().payload


def test_empty_config_classes(T):
    for name in ("PreampBiasConfig", "RBChannelMaskConfig"):
        with pytest.raises(TypeError, match=f"No constructor defined for {name}"):
            getattr(T, name)()
    assert T.PreampBiasConfig.__doc__.endswith("Set preamp voltages")


def test_trigger_config_fields(tc, T):
    c = T.TriggerConfig()
    assert all(getattr(c, f) is None and c[f] is None for f in FIELDS)
    assert c.to_bytestream() == EMPTY_TRIGGER
    for i, (f, v) in enumerate(zip(FIELDS, values(tc))):
        if i % 2:
            setattr(c, f, v)
        else:
            c[f] = v
        assert c[f] == v and getattr(c, f) == v
    assert "(active fields 3ff)" in str(c) and "Prescale           : 0.500" in str(c)
    back = T.TriggerConfig.from_bytestream(c.to_bytestream(), 0)
    assert [back[f] for f in FIELDS] == values(tc)
    assert T.TriggerConfig.from_tofpacket(c.pack()).to_bytestream() == c.to_bytestream()
    assert c.pack().packet_type == tc.packets.TofPacketType.TriggerConfig
    c.hb_send_interval = None
    assert c.hb_send_interval is None and "(active fields 1ff)" in str(c)
    c.prescale = 0.1
    assert c.prescale == pytest.approx(0.1, rel=1e-7) and c.prescale != 0.1  # stored as 32-bit float


def test_trigger_config_errors(tc, T):
    c = T.TriggerConfig()
    for prop, arg, bad in [("zelk_trigger_use_beta", "zelk_trigger_use_beta", 1), ("prescale", "prescale", "x"),
                           ("trigger_type", "trigger_type", 4), ("use_combo_trigger", "combo", 0),
                           ("combo_trigger_type", "combo_trigger_type", 1),
                           ("combo_trigger_prescale", "prescale", None), ("trace_suppression", "tsup", None),
                           ("mtb_moni_interval", "moni_int", "1"), ("tiu_ignore_busy", "ignore_busy", 1),
                           ("hb_send_interval", "hb_int", "1")]:
        with pytest.raises(TypeError, match=f"^argument '{arg}': "):
            setattr(c, prop, bad)
        with pytest.raises(TypeError) as e:
            c[prop] = bad
        assert not str(e.value).startswith("argument")
        with pytest.raises(AttributeError, match="can't delete attribute"):
            delattr(c, prop)
    with pytest.raises(OverflowError):
        c.mtb_moni_interval = 65536
    with pytest.raises(TypeError):
        c["hb_send_interval"] = None
    assert c.to_bytestream() == EMPTY_TRIGGER
    with pytest.raises(KeyError, match="Key 'nope' not found"):
        c["nope"]
    with pytest.raises(KeyError, match="Key 'nope' not found"):
        c["nope"] = 1
    with pytest.raises(NotImplementedError, match="can't delete item"):
        del c["prescale"]
    c.use_combo_trigger = False
    assert str(c) == "<PyWrapper: <TriggerConfig: (active fields 8)>>"


def test_trigger_config_decoding(tc, T):
    raw = bytes.fromhex("0102" "aaaa" "05fc0000" "02" "00000000" "0a" "00" "00" "00000000" "00" "1e00" "00" "1e00"
                        "5555")
    c = T.TriggerConfig.from_bytestream(raw, 0)
    assert c.zelk_trigger_use_beta is True and c.trigger_type == tc.events.TriggerType.Unknown
    assert c.mtb_moni_interval is None and "(active fields fc05)" in repr(c)
    assert c.to_bytestream()[2:6] == bytes.fromhex("05fc0000")
    with pytest.raises(ValueError, match="StreamTooShort"):
        T.TriggerConfig.from_bytestream(raw[2:27], 0)
    with pytest.raises(ValueError, match="^Unable to deserialize bytestream! <SerializationError : WrongByteSize>$"):
        T.TriggerConfig.from_bytestream(raw[2:-2] + b"\0\x55\x55", 0)
    c.hb_send_interval = 45
    back = T.TriggerConfig.from_bytestream(c.to_bytestream(), 0)
    assert back.hb_send_interval == 45 and "(active fields fe05)" in str(back)
    for _ in range(20):
        r = T.TriggerConfig.from_random()
        assert T.TriggerConfig.from_bytestream(r.to_bytestream(), 0).to_bytestream() == r.to_bytestream()
