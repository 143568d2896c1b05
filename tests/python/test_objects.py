"""Objects and their records: borrows, conversions of class arguments,
copies, arrays and reference counts."""
import gc
import logging
import sys

import numpy as np
import pytest

import tarvik_core

RBWaveform = tarvik_core.events.RBWaveform
RBCalibrations = tarvik_core.calibration.RBCalibrations


def test_class_argument_of_the_wrong_class_names_the_parameter():
    wf = RBWaveform()
    with pytest.raises(TypeError, match=r"^argument 'cali': 'int' object cannot be converted to 'RBCalibrations'$"):
        wf.calibrate(5)
    # Nothing stays borrowed after the failure.
    wf.apply_spike_filter()


def test_re_entry_while_exclusively_borrowed_reports_instead_of_waiting():
    """A Python logging handler that runs while calibrate holds the waveform
    exclusively sees 'Already mutably borrowed'; the object is free again
    afterwards."""
    wf = RBWaveform.from_random()
    cali = RBCalibrations.from_random()
    seen = []

    class Peek(logging.Handler):
        def emit(self, record):
            try:
                repr(wf)
                seen.append("free")
            except RuntimeError as e:
                seen.append(str(e))

    logger = logging.getLogger("tarvik_core.events.rb_waveform")
    handler = Peek(level=1)
    logger.addHandler(handler)
    logger.setLevel(1)
    try:
        # Force a board mismatch so that calibrate logs while borrowed.
        if wf.rb_id == cali.rb_id:
            pytest.skip("random board ids happened to match")
        with pytest.raises(Exception):
            wf.calibrate(cali)
    finally:
        logger.removeHandler(handler)
    assert seen == ["Already mutably borrowed"]
    assert repr(wf)  # free again


def test_record_valued_getters_return_independent_copies():
    ev = tarvik_core.events.RBEvent.from_random()
    a, b = ev.header, ev.header
    assert a is not b
    assert repr(a) == repr(b)


def test_zero_copy_array_outlives_its_owner():
    wf = RBWaveform.from_random()
    arr = wf.adc_a
    assert isinstance(arr, np.ndarray) and arr.dtype == np.uint16 and arr.shape == (1024,)
    expected = arr.copy()
    del wf
    gc.collect()
    assert (arr == expected).all()


def test_reference_counts_are_stable_over_many_calls():
    wf = RBWaveform.from_random()
    cali = RBCalibrations.from_random()
    base = (sys.getrefcount(wf), sys.getrefcount(cali))
    for _ in range(200):
        wf.adc_a
        repr(wf)
        wf.paddle_id
        try:
            wf.calibrate(cali)
        except Exception:
            pass
        try:
            wf.calibrate(3)
        except TypeError:
            pass
    assert (sys.getrefcount(wf), sys.getrefcount(cali)) == base
