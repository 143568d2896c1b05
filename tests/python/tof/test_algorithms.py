import math

import numpy as np
import pytest


@pytest.fixture
def algo(tc):
    return tc.algo


def test_signatures_and_docs(algo):
    assert algo.__all__ == ["get_max_value_idx", "interpolate_time", "fit_sine_simple"]
    assert algo.get_max_value_idx.__text_signature__ == "(value, start_idx, n_idx)"
    assert algo.interpolate_time.__text_signature__ == "(voltages, nanoseconds, threshold, idx, size)"
    assert algo.fit_sine_simple.__text_signature__ == "(xs, ys)"
    assert algo.interpolate_time.__doc__.startswith(
        "Linear interpolation of the time within a single bin of a TOF waveform")


def test_get_max_value_idx(algo):
    v = np.array([1, 5, 5, 2], dtype=np.float32)
    assert algo.get_max_value_idx(v, 0, 3) == 1
    assert algo.get_max_value_idx(v, 2, 0) == 2
    with pytest.raises(ValueError, match=r"^<WaveformError: OutOfRangeUpperBound>$"):
        algo.get_max_value_idx(v, 0, 4)
    with pytest.raises(ValueError, match=r"^<WaveformError: OutOfRangeLowerBound>$"):
        algo.get_max_value_idx(v, 4, 0)
    assert v.tolist() == [1, 5, 5, 2]


def test_interpolate_time(algo):
    v = np.array([10, 30, 0, 0], dtype=np.float32)
    ns = np.array([100, 102, 104, 106], dtype=np.float32)
    assert algo.interpolate_time(v, ns, -20.0, 0, 1) == 101.0
    with pytest.raises(ValueError, match="OutOfRangeUpperBound"):
        algo.interpolate_time(v, ns, 20.0, 4, 1)


@pytest.mark.parametrize("voltages,nanoseconds,idx,size", [
    ([10, 30, 0, 0], [100, 102, 104, 106], 3, 1),  # needs a fifth voltage
    ([0, 0, 0, 0, 0, 30, 30, 30, 30, 30], [1, 2], 0, 8),  # the search stops at bin 5, beyond two times
    ([0] * 99990 + [30] * 10, [1], 0, 99999),
])
def test_interpolate_time_beyond_the_samples_is_internal_error(algo, voltages, nanoseconds, idx, size):
    """Samples beyond the arrays given: an internal error, not a crash."""
    v = np.array(voltages, dtype=np.float32)
    ns = np.array(nanoseconds, dtype=np.float32)
    with pytest.raises(BaseException) as info:
        algo.interpolate_time(v, ns, 20.0, idx, size)
    assert type(info.value).__name__ == "InternalError"


def test_fit_sine_simple(algo):
    xs = (np.arange(1024) * 0.5).astype(np.float32)
    omega = np.float32(0.12566371)
    ys = (5 * np.sin(omega * xs + 0.5) + 3).astype(np.float32)
    amp, freq, phase = algo.fit_sine_simple(xs, ys)
    assert amp == pytest.approx(5, abs=1e-2)
    assert freq == float(np.float32(0.02))
    assert phase == pytest.approx(0.5, abs=1e-2)
    with pytest.raises(BaseException) as info:
        algo.fit_sine_simple(xs[:919], ys[:919])
    assert type(info.value).__name__ == "InternalError"


@pytest.mark.parametrize("bad", [
    np.zeros(8, dtype=np.float64),
    np.zeros((2, 4), dtype=np.float32),
    [1.0, 2.0],
    "abc",
])
def test_array_arguments_refused(algo, bad):
    with pytest.raises(TypeError, match="argument 'value'.*float32"):
        algo.get_max_value_idx(bad, 0, 0)


def test_non_contiguous_array_is_internal_error(algo):
    v = np.zeros(16, dtype=np.float32)[::2]
    with pytest.raises(BaseException) as info:
        algo.get_max_value_idx(v, 0, 1)
    assert type(info.value).__name__ == "InternalError"


def test_negative_index_refused(algo):
    with pytest.raises(OverflowError):
        algo.get_max_value_idx(np.zeros(4, dtype=np.float32), -1, 0)
