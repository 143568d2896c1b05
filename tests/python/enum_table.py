"""The checks every enumeration class answers the same way: its values in
table order, their codes and reprs, the byte rule of `from_u8`, and the
refusals."""
import pytest


def check_enum_table(cls, name, table, unknown=0):
    codes = {c for _, c in table}
    assert [n for n in vars(cls) if n in dict(table)] == [n for n, _ in table]
    for value_name, code in table:
        v = getattr(cls, value_name)
        assert int(v) == code
        assert repr(v) == str(v) == f"{name}.{value_name}"
    for b in range(256):
        assert int(cls.from_u8(b)) == (b if b in codes else unknown)
    with pytest.raises(OverflowError):
        cls.from_u8(256)
    with pytest.raises(TypeError, match="argument 'byte'"):
        cls.from_u8("1")
    with pytest.raises(TypeError, match=f"No constructor defined for {name}"):
        cls()
