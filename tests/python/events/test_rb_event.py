"""RBEvent from Python: arrays, errors, waveforms, round trips."""
import numpy as np
import pytest


def test_new_event_round_trip_and_repr(tc):
    ev = tc.events.RBEvent()
    pk = ev.pack()
    back = tc.events.RBEvent.from_tofpacket(pk)
    assert repr(back).startswith("<PyWrapper: <RBEvent \n  data type     : ")
    assert str(back) == repr(back)
    assert back.hits == []
    assert back.waveforms == []
    assert isinstance(back.header, tc.events.RBEventHeader)


def test_random_event_bytes_and_arrays(tc):
    ev = tc.events.RBEvent.from_random()
    pk = ev.pack()
    again = tc.events.RBEvent.from_tofpacket(pk)
    for ch in range(1, 10):
        a, b = ev.get_waveform(ch), again.get_waveform(ch)
        assert a.dtype == np.uint16 and a.ndim == 1
        assert np.array_equal(a, b)
        assert np.array_equal(a, ev.get_waveform_slow(ch - 1))
    channels = list(ev.header.get_channels())
    for ch in range(1, 10):
        assert len(ev.get_waveform(ch)) == (1024 if ch - 1 in channels else 0)
    # A returned array is a copy: changing it leaves the event alone.
    if channels:
        ch = channels[0] + 1
        before = ev.get_waveform(ch).copy()
        arr = ev.get_waveform(ch)
        arr[:] = before + 1
        assert np.array_equal(ev.get_waveform(ch), before)


@pytest.mark.parametrize("channel", [0, 10, 255])
def test_get_waveform_channel_range(tc, channel):
    ev = tc.events.RBEvent.from_random()
    with pytest.raises(ValueError, match="^Channel must be > 0 and < 9$"):
        ev.get_waveform(channel)


def test_get_waveform_slow_range(tc):
    ev = tc.events.RBEvent.from_random()
    assert ev.get_waveform_slow(8).dtype == np.uint16
    with pytest.raises(ValueError, match="^channel_by_id expects numbers from 0-8!$"):
        ev.get_waveform_slow(9)
    with pytest.raises((TypeError, OverflowError, ValueError)):
        ev.get_waveform(-1)


def test_decode_errors(tc):
    with pytest.raises(ValueError, match=r"^Unable to deserialize bytestream! <SerializationError : HeadInvalid>$"):
        tc.events.RBEvent.from_bytestream(b"\x00" * 40, 0)
    with pytest.raises(ValueError, match="StreamTooShort"):
        tc.events.RBEvent.from_bytestream(b"\xaa\xaa\x00", 0)
    with pytest.raises(TypeError):
        tc.events.RBEvent.from_bytestream("not bytes", 0)
    wf_packet = tc.events.RBWaveform.from_random().pack()
    with pytest.raises(OSError, match=r"^Unable to unpack TofPacket! <SerializationError : IncorrectPacketType>$"):
        tc.events.RBEvent.from_tofpacket(wf_packet)


def test_waveforms_of_a_random_event(tc):
    for _ in range(10):
        ev = tc.events.RBEvent.from_random()
        mask = ev.header.channel_mask
        pairs = [p for p in range(4) if mask & (3 << (2 * p))]
        wfs = ev.waveforms
        assert len(wfs) == len(pairs)
        for wf in wfs:
            assert {wf.rb_channel_a, wf.rb_channel_b} in [{2 * p, 2 * p + 1} for p in pairs]
            assert np.array_equal(wf.adc_a, ev.get_waveform(wf.rb_channel_a + 1))
            assert wf.event_id == ev.header.event_id
            assert wf.rb_id == ev.header.rb_id


def test_generic_unpack(tc):
    ev = tc.events.RBEvent.from_random()
    got = ev.pack().unpack()
    assert isinstance(got, tc.events.RBEvent)
    assert np.array_equal(got.get_waveform(9), ev.get_waveform(9))
    wf = tc.events.RBWaveform.from_random().pack().unpack()
    assert isinstance(wf, tc.events.RBWaveform)


def test_arrays_outlive_their_event(tc):
    import gc

    ev = tc.events.RBEvent.from_random()
    ch = (list(ev.header.get_channels()) or [8])[0] + 1
    want = ev.get_waveform(ch).copy()
    arr = ev.get_waveform(ch)
    del ev
    gc.collect()
    assert np.array_equal(arr, want)
    cal = tc.calibration.RBCalibrations.from_bytestream(
        bytes(tc.calibration.RBCalibrations.from_random().pack().to_bytestream())[7:-2], 0)
    v = cal.nanoseconds(1, 0)
    del cal
    gc.collect()
    assert v.shape == (1024,) and v[0] == 0.0
