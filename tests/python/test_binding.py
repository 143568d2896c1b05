"""What every class of the module shares: type objects, docs, refusals, and
the enumeration pattern (checked on TofPacketType)."""
import weakref

import pytest

import tarvik_core

TPT = tarvik_core.packets.TofPacketType


def test_type_object_properties():
    assert TPT.__module__ == "builtins"
    assert TPT.__qualname__ == TPT.__name__ == "TofPacketType"
    assert TPT.__doc__ == "Types of serializable data structures used\nthroughout the TOF system. "
    assert TPT.__text_signature__ is None
    assert tarvik_core.packets.TofPacketType is TPT


def test_no_constructor_subclass_weakref_or_new_attributes():
    with pytest.raises(TypeError, match="^No constructor defined for TofPacketType$"):
        TPT()
    with pytest.raises(TypeError):

        class Sub(TPT):  # noqa: F841
            pass

    with pytest.raises(TypeError):
        weakref.ref(TPT.RBEvent)
    with pytest.raises(AttributeError):
        TPT.RBEvent.some_new_attribute = 1


def test_enumeration_values_identity_int_repr():
    v = TPT.RBEvent
    assert v is TPT.RBEvent  # class attributes are made once
    assert isinstance(v, TPT)
    assert int(v) == 20
    assert repr(v) == str(v) == "TofPacketType.RBEvent"
    made = TPT.from_u8(20)
    assert made == v and made is not v
    assert TPT.from_u8(7) == TPT.Unknown  # undefined codes read as Unknown


@pytest.mark.parametrize(
    "other, equal",
    [(20, True), (True, False), (21, False), (20.0, False), ("RBEvent", False), (276, False), (-236, False)],
)
def test_enumeration_equality_only_with_same_class_or_byte_ints(other, equal):
    assert (TPT.RBEvent == other) is equal
    assert (TPT.RBEvent != other) is (not equal)


def test_enumeration_ordering_is_refused_and_hash_is_the_code():
    for op in ("__lt__", "__le__", "__gt__", "__ge__"):
        with pytest.raises(TypeError):
            getattr(__import__("operator"), op.strip("_"))(TPT.RBEvent, TPT.TofEvent)
    assert hash(TPT.RBEvent) == 20
    assert {TPT.RBEvent: 1}[TPT.from_u8(20)] == 1


@pytest.mark.parametrize("bad, exc", [(256, OverflowError), (-1, OverflowError), ("x", TypeError), (1.0, TypeError)])
def test_from_u8_refuses_non_bytes(bad, exc):
    with pytest.raises(exc):
        TPT.from_u8(bad)


def test_from_u8_argument_errors_name_the_parameter():
    with pytest.raises(TypeError, match="^argument 'byte': 'str' object cannot be converted to 'PyInt'$"):
        TPT.from_u8("x")
    with pytest.raises(TypeError, match="unexpected keyword argument 'b'"):
        TPT.from_u8(b=3)
    with pytest.raises(TypeError, match="missing required"):
        TPT.from_u8()
    assert TPT.from_u8(byte=23) == TPT.TofEvent
    assert TPT.from_u8.__text_signature__ == "(byte)"
