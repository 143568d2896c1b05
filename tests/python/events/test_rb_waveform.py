"""RBWaveform from Python: arrays, calibration errors, docs, round trips."""
import numpy as np
import pytest


def test_waveform_round_trip_and_text(tc):
    W = tc.events.RBWaveform
    new = W()
    assert repr(new).endswith("adc [A] [EMPTY]\n  adc [B] [EMPTY]>")
    assert new.adc_a.dtype == np.uint16 and len(new.adc_a) == 0
    assert new.voltages_a.dtype == np.float32 and len(new.times_b) == 0
    assert new.get_tot_a(0.0) == 0.0 and new.charge_a_trap == 0.0 and new.max_peak_b_guess == -1000.0
    wf = W.from_random()
    pk = wf.pack()
    back = W.from_tofpacket(pk)
    assert np.array_equal(back.adc_a, wf.adc_a) and np.array_equal(back.adc_b, wf.adc_b)
    assert (back.event_id, back.rb_id, back.rb_channel_a, back.rb_channel_b, back.stop_cell) == (
        wf.event_id, wf.rb_id, wf.rb_channel_a, wf.rb_channel_b, wf.stop_cell)
    assert back.paddle_id == 0
    with pytest.raises(ValueError, match="^Unable to deserialize bytestream! <SerializationError : StreamTooShort>$"):
        W.from_bytestream(b"\xaa\xaa" + b"\x00" * 4106, 0)


def test_calibrate_checks_the_board(tc):
    wf = tc.events.RBWaveform.from_random()
    cal = tc.calibration.RBCalibrations.from_random()
    if cal.rb_id == wf.rb_id:
        pytest.skip("same board by chance")
    with pytest.raises(ValueError, match=r"^<CalibrationError : WrongBoardId>$"):
        wf.calibrate(cal)
    assert len(wf.voltages_a) == 0
    with pytest.raises(TypeError, match="cali"):
        wf.calibrate(5)


def test_subtract_pedestals_needs_calibration(tc):
    wf = tc.events.RBWaveform()
    with pytest.raises(ValueError, match="EmptyInputData"):
        wf.subtract_pedestals()


def test_docs(tc):
    W = tc.events.RBWaveform
    assert W.__doc__.startswith("Waveform container for Tof waveforms")
    assert "Paddle end A" in W.get_tot_a.__doc__
    assert W.paddle_id.__doc__ == "Paddle ID of this wveform (1-160)"
    assert tc.events.RBEvent.pack.__doc__.endswith("Pack self into a TofPacket to be written on disk\nor sent over network")
