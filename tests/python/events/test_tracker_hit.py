"""TrackerHit: all-zero construction, read-only values, pedestal subtraction,
text form."""
import pytest


def test_new_hit_and_shape(tc):
    H = tc.events.TrackerHit
    assert H.__doc__ == "Hit on a tracker strip"
    assert H.__text_signature__ == "()"
    h = H()
    for name in ["strip_id", "layer", "row", "module", "channel", "adc", "oscillator"]:
        assert getattr(h, name) == 0 and isinstance(getattr(h, name), int)
    for name in ["energy", "x", "y", "z"]:
        assert getattr(h, name) == 0.0 and isinstance(getattr(h, name), float)
        with pytest.raises(AttributeError):
            setattr(h, name, 1.0)
    assert repr(h) == str(h) == (
        "<TrackerHit: <TrackerHit:\n  Layer, Row, Module, Channel : 0 0 0 0\n  ADC           : 0"
        "\n  Oscillator    : 0\n -- [no coordinates set]\n  Cali. energy  : 0>>"
    )


def test_subtract_pedestal(tc):
    H = tc.events.TrackerHit
    assert H.subtract_pedestal.__text_signature__ == "($self, pedestal)"
    assert H.subtract_pedestal.__doc__.endswith("Change the ADC value, e.g. if the \npedestal should be subtracted")
    h = H()
    assert h.subtract_pedestal(0) is None
    # A pedestal above the ADC value stops at 0.
    h.subtract_pedestal(pedestal=5)
    assert h.adc == 0
    for bad in [-1, 65536]:
        with pytest.raises(OverflowError):
            h.subtract_pedestal(bad)
    with pytest.raises(TypeError, match="argument 'pedestal'"):
        h.subtract_pedestal("1")
