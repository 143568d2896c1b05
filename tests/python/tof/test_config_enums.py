import pytest

from enum_table import check_enum_table

TABLES = {
    "BuildStrategy": [("Unknown", 0), ("Smart", 100), ("Adaptive", 101), ("AdaptiveThorough", 102),
                      ("AdaptiveGreedy", 1), ("WaitForNBoards", 2)],
    "TofOperationMode": [("Unknown", 0), ("Default", 1), ("RBHighThroughput", 30), ("RBCalcCRC32", 40),
                         ("RBWaveform", 50)],
}


@pytest.mark.parametrize("name", sorted(TABLES))
def test_tables_and_byte_rule(tc, name):
    check_enum_table(getattr(tc.tof, name), name, TABLES[name])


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
