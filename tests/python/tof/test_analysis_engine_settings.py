import pytest

DEFAULT_REPR = (
    "<AnalysisEngineSettings: <AnalysisEngineSettings :\n"
    "integration_start = 270.0\n"
    "integration_window = 70.0\n"
    "pedestal_thresh = 10.0\n"
    "pedestal_begin_bin = 10\n"
    "pedestal_win_bins = 50\n"
    "use_zscore = false\n"
    "find_pks_t_start = 270.0\n"
    "find_pks_t_window = 70.0\n"
    "min_peak_size = 3\n"
    "find_pks_thresh = 10.0\n"
    "max_peaks = 5\n"
    "cfd_fraction = 0.20000000298023224\n"
    "tot_threshold_high = 750.0\n"
    "tot_threshold_low = 250.0\n"
    ">>"
)

DEFAULTS = {
    "integration_start": 270.0,
    "integration_window": 70.0,
    "pedestal_thresh": 10.0,
    "pedestal_begin_bin": 10,
    "pedestal_win_bins": 50,
    "use_zscore": False,
    "find_pks_t_start": 270.0,
    "find_pks_t_window": 70.0,
    "min_peak_size": 3,
    "find_pks_thresh": 10.0,
    "max_peaks": 5,
    "cfd_fraction": 0.20000000298023224,
    "tot_threshold_high": 750.0,
    "tot_threshold_low": 250.0,
}


@pytest.fixture
def aes(tc):
    return tc.tof.AnalysisEngineSettings


def test_defaults_and_text(aes):
    s = aes()
    for key, value in DEFAULTS.items():
        got = getattr(s, key)
        assert got == value and type(got) is type(value), key
    assert repr(s) == DEFAULT_REPR
    assert str(s) == repr(s)
    assert aes.__text_signature__ == "()"
    assert aes.__doc__.startswith("Settings to change the configuration of the analysis engine \n(pulse extraction)")


def test_constructor_takes_no_arguments(aes):
    with pytest.raises(TypeError):
        aes(1)
    with pytest.raises(TypeError):
        aes(max_peaks=3)


@pytest.mark.parametrize(
    "key,value,expected",
    [
        ("cfd_fraction", 0.1, 0.10000000149011612),
        ("integration_start", 300, 300.0),
        ("pedestal_thresh", 1e39, float("inf")),
        ("max_peaks", 2**63, 9223372036854775808),
        ("min_peak_size", 2**64 - 1, 2**64 - 1),
        ("use_zscore", True, True),
        ("tot_threshold_high", None, None),
        ("tot_threshold_high", 100, 100.0),
    ],
)
def test_setting_values(aes, key, value, expected):
    s = aes()
    setattr(s, key, value)
    assert getattr(s, key) == expected


def test_numpy_bool_accepted(aes):
    np = pytest.importorskip("numpy")
    s = aes()
    s.use_zscore = np.bool_(True)
    assert s.use_zscore is True


def test_threshold_line_follows_the_value(aes):
    s = aes()
    s.tot_threshold_low = None
    assert s.tot_threshold_low is None
    assert "tot_threshold_low" not in repr(s)
    s.tot_threshold_low = 100
    assert s.tot_threshold_low == 100.0
    assert "tot_threshold_low = 100.0\n" in repr(s)


def test_unwritable_size_shows_error_text(aes):
    s = aes()
    s.max_peaks = 2**63
    assert repr(s) == "<AnalysisEngineSettings: <AnalysisEngineSettings :\n-- DESERIALIZATION ERROR! -->>"


@pytest.mark.parametrize(
    "key,value,error",
    [
        ("max_peaks", -1, OverflowError),
        ("max_peaks", 2**64, OverflowError),
        ("max_peaks", 2.5, TypeError),
        ("use_zscore", 1, TypeError),
        ("use_zscore", "yes", TypeError),
        ("integration_start", "1", TypeError),
        ("integration_start", None, TypeError),
        ("max_peaks", None, TypeError),
        ("use_zscore", None, TypeError),
    ],
)
def test_refused_values_leave_value(aes, key, value, error):
    s = aes()
    with pytest.raises(error) as info:
        setattr(s, key, value)
    if error is TypeError:
        assert str(info.value).startswith("argument 'value': ")
    assert getattr(s, key) == DEFAULTS[key]


def test_delete_refused(aes):
    s = aes()
    with pytest.raises(AttributeError, match="can't delete attribute"):
        del s.pedestal_thresh
    assert s.pedestal_thresh == 10.0


def test_not_subclassable(aes):
    with pytest.raises(TypeError):
        type("Sub", (aes,), {})


def test_analysis_takes_only_this_class(tc):
    with pytest.raises(TypeError) as info:
        tc.tof.waveform_analysis(tc.events.RBEvent(), tc.db.ReadoutBoard(), {})
    assert str(info.value) == "argument 'settings': 'dict' object cannot be converted to 'AnalysisEngineSettings'"
