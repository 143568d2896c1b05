import math

import numpy as np
import pytest


def test_gamma_pdf_values(tc):
    gamma_pdf = tc.stats.gamma_pdf
    assert gamma_pdf.__text_signature__ == "(xs, shape, scale)"
    r = gamma_pdf(np.array([1.0], dtype=np.float32), 1, 2)
    assert isinstance(r, list)
    assert r == [float(np.float32(2 * math.exp(-2)))]
    assert gamma_pdf(np.array([-1.0, 0.0], dtype=np.float32), 2, 1) == [0.0, 0.0]
    assert gamma_pdf(np.array([-1.0, 0.0], dtype=np.float32), 0.5, 1)[1] == math.inf
    inf, nan = gamma_pdf(np.array([math.inf, math.nan], dtype=np.float32), 2, 1)
    assert inf == 0.0 and math.isnan(nan)
    assert gamma_pdf(np.array([], dtype=np.float32), 2, 1) == []
    assert gamma_pdf(np.array([], dtype=np.float32), math.inf, 1) == []


@pytest.mark.parametrize("shape,scale", [(0, 1), (1, math.nan), (1, -1), (math.inf, math.inf)])
def test_gamma_pdf_invalid_parameters(tc, shape, scale):
    with pytest.raises(BaseException) as info:
        tc.stats.gamma_pdf(np.array([], dtype=np.float32), shape, scale)
    assert type(info.value).__name__ == "InternalError"


def test_gamma_pdf_refuses_other_arrays(tc):
    with pytest.raises(TypeError, match="argument 'xs'"):
        tc.stats.gamma_pdf(np.zeros(3, dtype=np.float64), 1, 1)
