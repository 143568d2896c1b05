"""IPBus and IPBusPacketType (in no module) against a fake board."""
import pytest

from unlisted import unlisted_class as find_class


IPBus = find_class("IPBus")
IPBusPacketType = find_class("IPBusPacketType")


def test_not_in_any_module(tc):
    for module in ("tof", "io", "events", "packets"):
        assert not hasattr(getattr(tc, module), "IPBus")
        assert not hasattr(getattr(tc, module), "IPBusPacketType")


@pytest.mark.parametrize(
    "name,code", [("Read", 0), ("Write", 1), ("ReadNonIncrement", 2), ("WriteNonIncrement", 3), ("RMW", 4), ("Unknown", 99)]
)
def test_packet_type_values(name, code):
    value = getattr(IPBusPacketType, name)
    assert int(value) == code
    assert repr(value) == f"IPBusPacketType.{name}"
    assert value == code and value == IPBusPacketType.from_u8(code)
    with pytest.raises(TypeError):
        value < value


def test_packet_type_from_u8():
    assert IPBusPacketType.from_u8(5) == IPBusPacketType.Unknown
    assert IPBusPacketType.from_u8(99) == IPBusPacketType.Unknown
    with pytest.raises(OverflowError):
        IPBusPacketType.from_u8(256)
    assert IPBusPacketType.__doc__.startswith("The IPBus standard encodes several packet types.\n\n")


def test_class_texts():
    assert IPBus.__doc__ == "Implementation of an IPBus control packet"
    assert IPBus.__text_signature__ == "(target_address)"
    assert IPBus.status.__doc__ == "Make a IPBus status query"
    assert IPBus.realign_packet_id.__doc__ == "Set the packet id to that what is expected from the targetr"


@pytest.mark.parametrize("address", ["127.0.0.1", "127.0.0.1:notaport", "no.such.host.invalid:50001"])
def test_bad_address_fails_before_sending(address):
    with pytest.raises(BaseException) as info:
        IPBus(address)
    assert type(info.value).__name__ == "InternalError"
    assert str(info.value).startswith(f"Unable to connect to {address}: ")
    with pytest.raises(TypeError, match="argument 'target_address'"):
        IPBus(5)


def test_reads_writes_and_packet_ids(board, mtb_connect):
    board.set(**{"20": 0xCAFEF00D, "21": 7})
    bus = mtb_connect(IPBus, board)
    assert bus.get_packet_id() == bus.expected_pid == 0
    assert bus.read(0x20) == 0xCAFEF00D
    assert bus.read_multiple(0x20, 2, True) == [0xCAFEF00D, 7]
    assert bus.write(0x30, 99) is None
    assert board.regs()[0x30] == 99
    assert bus.get_packet_id() == 3
    assert bus.target_next_expected_pid == 3
    assert bus.status == ()
    buf = bus.buffer
    assert isinstance(buf, bytes) and len(buf) == 128 and buf[3] & 1 == 1
    bus.set_packet_id(3)
    assert bus.expected_pid == 2
    with pytest.raises(OverflowError):
        bus.set_packet_id(65536)
    with pytest.raises(TypeError, match="argument 'increment_addr'"):
        bus.read_multiple(0x20, 2, 1)
    bus.realign_packet_id()
    assert bus.get_packet_id() == bus.expected_pid == 3


def test_silent_board_raises_value_error(board, mtb_connect):
    bus = mtb_connect(IPBus, board)
    board.command(op="silent", on=True)
    with pytest.raises(ValueError) as info:
        bus.read(0x1)
    assert str(info.value) == "<IPBusError: UdpReceiveFailed>"
    board.command(op="silent", on=False)
    bus.realign_packet_id()
    assert bus.read(0x1) == 0
