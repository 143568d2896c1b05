import pytest

NAMES = ["Unknown", "TofFiles", "TofStream", "TelemetryFiles", "TelemetryStream", "VexaroFiles", "VexaroStream",
         "ROOTFiles"]
CODES = [0, 10, 11, 20, 21, 30, 31, 40]


def test_values_codes_and_text(tc):
    K = tc.io.DataSourceKind
    for name, code in zip(NAMES, CODES):
        v = getattr(K, name)
        assert int(v) == code
        assert v is getattr(K, name)
        assert repr(v) == str(v) == f"<DataSourceKind: {name}>"
        assert K.from_u8(code) == v
    assert [n for n in vars(K) if n in NAMES] == NAMES


def test_from_u8_and_comparisons(tc):
    K = tc.io.DataSourceKind
    assert K.from_u8(31) == K.VexaroStream and K.from_u8(31) == 31
    for b in (0, 12, 255):
        assert K.from_u8(b) == K.Unknown
    assert K.TofFiles == 10 and not (K.TofFiles == 300) and K.TofFiles != "TofFiles"
    with pytest.raises(TypeError):
        K.TofFiles < K.TofStream
    with pytest.raises((OverflowError, TypeError)):
        K.from_u8(256)
    assert {K.TofFiles: "x"}[K.from_u8(10)] == "x"
