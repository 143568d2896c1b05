"""What every monitoring record class shows Python alike: the dictionary
view (keys, get) and the packet interface (pack, from_tofpacket,
from_bytestream, from_random) with their signatures and docs; the failing
decodes every fixed-size record shares."""
import pytest


def assert_moni_record_interface(C):
    assert C.__text_signature__ == "()"
    assert C.keys.__text_signature__ == "()"
    assert C.get.__text_signature__ == "($self, varname)"
    assert C.get.__doc__ == "Access the (data) members by name"
    assert C.pack.__text_signature__ == "($self)"
    assert C.pack.__doc__ == "Pack self into a TofPacket to be written on disk\nor sent over network"
    assert C.from_tofpacket.__text_signature__ == "(packet)"
    assert C.from_bytestream.__text_signature__ == "(bytestream, pos)"
    assert C.from_random.__text_signature__ == "()"


def fixed_record_failures(wire, *extra):
    """The standard failing decodes of a fixed-size record from its wire
    bytes, as (stream, pos, error name) parameters, followed by `extra`."""
    n = len(wire)
    return [
        pytest.param(wire[:-1], 0, "StreamTooShort", id="one-byte-short"),
        pytest.param(wire, n, "StreamTooShort", id="pos-at-end"),
        pytest.param(bytes(n), 0, "ValueNotFound", id="no-head"),
        pytest.param(wire[:-2] + b"\x00\x00", 0, "ValueNotFound", id="no-tail"),
        pytest.param(wire[:-2] + b"\x00\x00\x55\x55", 0, "WrongByteSize", id="tail-two-late"),
        *extra,
    ]


def assert_decode_fails(C, stream, pos, error):
    with pytest.raises(ValueError) as info:
        C.from_bytestream(stream, pos)
    assert type(info.value) is ValueError
    assert str(info.value) == f"Unable to deserialize bytestream! <SerializationError : {error}>"
