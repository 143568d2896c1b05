import math

import pytest


def test_new_hit(tc):
    h = tc.events.TofHit()
    assert h.paddle_id == 0
    assert h.version == 0x40 and repr(h.version) == "ProtocolVersion.V1"
    for name in ("pos", "t0_uncorrected", "x", "y", "z", "edep", "t0", "event_t0", "cable_delay", "paddle_len",
                 "coax_cbl_time", "hart_cbl_time"):
        assert math.isnan(getattr(h, name)), name
    for name in ("time_a", "time_b", "peak_a", "peak_b", "charge_a", "charge_b", "baseline_a", "baseline_b",
                 "baseline_a_rms", "baseline_b_rms", "phase", "TOT_low_a", "TOT_low_b", "TOT_high_a", "TOT_high_b",
                 "TOT_slp_low_a", "TOT_slp_low_b", "TOT_slp_high_a", "TOT_slp_high_b", "phase_delay"):
        assert getattr(h, name) == 0.0, name
    assert not h.obeys_causality()
    assert math.isnan(h.distance(tc.events.TofHit()))
    text = repr(h)
    assert text.startswith("<TofHit: <TofHit (version : <ProtocolVersion: V1>):\n  Paddle ID       0")
    assert "\n  ** paddle  ** \n    Length        NaN" in text
    assert "n phs ro    1\n" in text


def test_set_paddle(tc):
    h = tc.events.TofHit()
    h.set_paddle(1800.0, 3.0, 5.5)
    assert (h.paddle_len, h.coax_cbl_time, h.hart_cbl_time) == (1800.0, 3.0, 5.5)
    assert h.cable_delay == 2.5
    h.set_paddle(plen=0.1, coax_cbl_time=0.0, hart_cbl_time=0.0)
    assert h.paddle_len == pytest.approx(0.1, rel=1e-7) and h.paddle_len != 0.1  # stored in single precision
    with pytest.raises(TypeError, match="argument 'other'"):
        h.distance(5)
    with pytest.raises(TypeError):
        h.set_paddle("a", 1.0, 1.0)
    with pytest.raises(AttributeError):
        h.paddle_id = 4


def test_docs(tc):
    T = tc.events.TofHit
    assert T.__doc__.startswith("An extracted hit from a TofPaddle, as extracted by the \nonline")
    assert T.__text_signature__ == "()"
    assert T.paddle_id.__doc__ == "The paddle id (1-160) of the hit paddle"
    assert T.time_b.__doc__ == "Arrival time of the photons at side B"
    assert T.cable_delay.__doc__ == "Get the cable correction time"
    assert T.distance.__doc__.startswith("Calculate the distance to another hit.")
    assert T.distance.__text_signature__ == "($self, other)"
    assert T.set_paddle.__doc__.startswith("Set the length and cable length for the paddle\n")
    assert T.peak_a.__doc__ is None
