"""Power-distribution records (read-only, no constructor) and AckKorv (in
no module; defaults and text form)."""
import pytest

from unlisted import unlisted_class

import tarvik_core

PDU_CLASSES = {
    "PduChannel": {"vbus", "vpower", "vsense", "vbus_avg", "vpower_acc", "vsense_avg"},
    "Pac1934": {
        "mid", "pid", "ctrl", "slow", "neg_pwr", "neg_pwr_act", "ctrl_act", "ctrl_lat", "acc_count",
        "channel_dis", "neg_pwr_lat", "channel_dis_act", "channel_dis_lat",
    },
    "PduHKPacket": {"vbat", "error", "header", "pdu_id", "pdu_type", "pdu_count"},
}


def properties(cls):
    return {k for k, v in vars(cls).items() if type(v).__name__ == "getset_descriptor"}


@pytest.mark.parametrize("name", sorted(PDU_CLASSES))
def test_pdu_classes(tc, name):
    cls = getattr(tc.packets, name)
    assert name in tc.packets.__all__
    assert cls.__doc__ is None and cls.__text_signature__ is None
    with pytest.raises(TypeError) as info:
        cls()
    assert str(info.value) == f"No constructor defined for {name}"
    assert properties(cls) == PDU_CLASSES[name]
    # Properties only: no methods of their own.
    assert not [k for k, v in vars(cls).items() if callable(v) and not k.startswith("__")]


@pytest.fixture
def AckKorv():
    return unlisted_class("AckKorv")


def test_ack_korv_in_no_module(AckKorv):
    for sub in tarvik_core.__all__[1:]:
        assert not hasattr(getattr(tarvik_core, sub), "AckKorv")
    assert "AckKorv" not in tarvik_core.packets.__all__


def test_ack_korv(tc, AckKorv):
    assert AckKorv.__doc__ == "The acknowledgement packet used within the \nkorv code"
    assert AckKorv.__text_signature__ == "()"
    a = AckKorv()
    assert (a.ack_type, a.ret_code1, a.ret_code2) == (1, 0, 0)
    assert a.body == b""
    h = a.header
    assert type(h) is tc.packets.TelemetryPacketHeader
    assert (h.timestamp, h.counter, h.length, h.checksum) == (0, 0, 0, 0)
    assert h.packet_type == tc.packets.TelemetryPacketType.Unknown
    assert repr(a) == str(a) == "<AckKorv: <AckKorv:\n  Ack Type    : 1\n  Ret Code1   : 0\n  Ret Code2   : 0>>"
    assert properties(AckKorv) == {"body", "header", "ack_type", "ret_code1", "ret_code2"}
    with pytest.raises(AttributeError):
        a.ack_type = 2
    with pytest.raises(TypeError):
        AckKorv(1)
