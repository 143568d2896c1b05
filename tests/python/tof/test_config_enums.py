import pytest

TABLES = {
    "BuildStrategy": [("Unknown", 0), ("Smart", 100), ("Adaptive", 101), ("AdaptiveThorough", 102),
                      ("AdaptiveGreedy", 1), ("WaitForNBoards", 2)],
    "TofOperationMode": [("Unknown", 0), ("Default", 1), ("RBHighThroughput", 30), ("RBCalcCRC32", 40),
                         ("RBWaveform", 50)],
}


@pytest.mark.parametrize("name", sorted(TABLES))
def test_tables_and_byte_rule(tc, name):
    cls = getattr(tc.tof, name)
    table = TABLES[name]
    codes = {c for _, c in table}
    assert [n for n in vars(cls) if n in dict(table)] == [n for n, _ in table]
    for value_name, code in table:
        v = getattr(cls, value_name)
        assert int(v) == code
        assert repr(v) == str(v) == f"{name}.{value_name}"
    for b in range(256):
        assert int(cls.from_u8(b)) == (b if b in codes else 0)
    with pytest.raises(OverflowError):
        cls.from_u8(256)
    with pytest.raises(TypeError, match="argument 'byte'"):
        cls.from_u8("1")
    with pytest.raises(TypeError, match=f"No constructor defined for {name}"):
        cls()


def test_comparisons(tc):
    bs, om = tc.tof.BuildStrategy, tc.tof.TofOperationMode
    assert bs.AdaptiveGreedy == 1 and bs.Smart == 100
    assert bs.from_u8(101) == bs.Adaptive and bs.from_u8(103) == bs.Unknown
    assert om.from_u8(29) == om.Unknown and om.from_u8(40) == om.RBCalcCRC32
    assert not (bs.AdaptiveGreedy == om.Default) and bs.AdaptiveGreedy != om.Default
    assert not (bs.Unknown == 256) and bs.Unknown != -1
    with pytest.raises(TypeError):
        bs.Smart < bs.Adaptive
    assert int(om.RBWaveform) == 50 and repr(om.RBWaveform) == "TofOperationMode.RBWaveform"
