import pytest


def test_signature_and_doc(tc):
    f = tc.tof.waveform_analysis
    assert f.__text_signature__ == "(event, rb, settings)"
    assert f.__doc__.startswith("Waveform analysis engine - identify waveform variables")


def test_no_channel9_raises_analysis_error(tc):
    ev = tc.events.RBEvent()  # empty channel mask
    rb = tc.db.ReadoutBoard()
    with pytest.raises(Exception) as info:
        tc.tof.waveform_analysis(ev, rb, tc.tof.AnalysisEngineSettings())
    assert type(info.value).__name__ == "PyAnalysisError"
    assert str(info.value) == "<TarvikCoreException: <AnalysisError : NoChannel9>>"
    assert ev.hits == []


@pytest.mark.parametrize("position,name", [(0, "event"), (1, "rb"), (2, "settings")])
def test_argument_types(tc, position, name):
    args = [tc.events.RBEvent(), tc.db.ReadoutBoard(), tc.tof.AnalysisEngineSettings()]
    args[position] = 3
    with pytest.raises(TypeError, match=f"argument '{name}'"):
        tc.tof.waveform_analysis(*args)
