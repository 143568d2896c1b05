"""RBCalibrations and the flight forms from Python."""
import numpy as np
import pytest


@pytest.fixture
def cal(tc):
    # A random calibration without its 3000 random events.
    for _ in range(50):
        c = tc.calibration.RBCalibrations.from_random()
        if len(c.vcal_data) == 0:
            return c
    pytest.skip("no random calibration without events")


def test_tables_are_copies_of_shape_9x1024(tc, cal):
    for name in ("v_offsets", "v_dips", "v_inc", "tbin"):
        t = getattr(cal, name)
        assert t.shape == (9, 1024) and t.dtype == np.float32
        assert np.all((t >= 0) & (t < 1))
        t[:] = 5
        assert not np.any(getattr(cal, name) == 5)
    assert 0.0 <= cal.d_v < 1.0
    assert not hasattr(cal, "timestamp")


def test_no_constructor(tc):
    with pytest.raises(TypeError, match="No constructor defined for RBCalibrations"):
        tc.calibration.RBCalibrations()


def test_pack_round_trip_and_errors(tc, cal):
    C = tc.calibration.RBCalibrations
    back = C.from_tofpacket(cal.pack())
    assert back.rb_id == cal.rb_id and np.array_equal(back.tbin, cal.tbin)
    with pytest.raises(OSError, match=r"^Unable to unpack TofPacket! <SerializationError : IncorrectPacketType>$"):
        C.from_tofpacket(tc.events.RBEvent().pack())
    with pytest.raises(ValueError, match=r"^Unable to deserialize bytestream! <SerializationError : HeadInvalid>$"):
        C.from_bytestream(b"\x00\x00" + b"\x00" * 200, 0)


def test_voltages_and_nanoseconds(tc, cal, caplog):
    adc = np.arange(1024, dtype=np.uint16)
    v = cal.voltages(1, 5, adc)
    assert v.dtype == np.float32 and v.shape == (1024,)
    off, dip, inc = cal.v_offsets[0], cal.v_dips[0], cal.v_inc[0]
    c = (np.arange(1024) + 5) % 1024
    want = ((adc.astype(np.float32) - off[c]) - dip) * inc[c]
    assert np.array_equal(v, want.astype(np.float32))
    t = cal.nanoseconds(2, 1023)
    assert t[0] == 0.0 and t.dtype == np.float32
    # A running sum in single precision from the stop cell on, wrapping around
    # the ring. Random bins can be smaller than half a step of the sum, so the
    # times need not grow strictly; compare with the same sum taken here.
    bins = cal.tbin[1][(np.arange(1023) + 1023) % 1024]
    want_t = np.zeros(1024, dtype=np.float32)
    for i in range(1023):
        want_t[i + 1] = np.float32(want_t[i] + bins[i])
    assert np.array_equal(t, want_t)
    assert np.array_equal(cal.voltages(0, 0, adc), np.zeros(1024, dtype=np.float32))
    assert np.array_equal(cal.voltages(3, 0, adc[:1000]), np.zeros(1024, dtype=np.float32))
    assert np.array_equal(cal.nanoseconds(10, 0), np.zeros(1024, dtype=np.float32))
    assert any(r.getMessage() == "Ch3 has 1000 adc values, however we are expecting 1024!" for r in caplog.records)


@pytest.mark.parametrize(
    "adc",
    [
        [0] * 1024,  # a list, not an array
        np.zeros((2, 1024), dtype=np.uint16),  # two dimensions
        np.zeros(1024, dtype=np.float32),  # another item type
        np.zeros(1024, dtype=np.int16),
    ],
)
def test_voltages_take_only_a_flat_uint16_array(tc, cal, adc):
    with pytest.raises(TypeError, match="adc"):
        cal.voltages(1, 0, adc)


def test_checks_and_text(tc, cal):
    assert cal.passes_timing_checks() is False
    assert cal.check() is False
    assert isinstance(cal.passes_voltage_checks(), bool)
    assert repr(cal).startswith("<PyWrapper: <RBCalibrations [")
    assert repr(cal).endswith(f" UTC] for board {cal.rb_id}:\n   -- fails self checks!>>")


def test_waveform_calibration_matches_the_calibration_methods(tc, cal):
    wf = tc.events.RBWaveform.from_random()
    C = tc.calibration.RBCalibrations
    # The same tables relabelled for the waveform's board (rb_id is byte 2).
    raw = bytearray(cal.pack().to_bytestream())[7:-2]
    raw[2] = wf.rb_id
    mine = C.from_bytestream(bytes(raw), 0)
    wf.calibrate(mine)
    assert np.array_equal(wf.voltages_a, mine.voltages(wf.rb_channel_a + 1, wf.stop_cell, wf.adc_a))
    assert np.array_equal(wf.times_b, mine.nanoseconds(wf.rb_channel_b + 1, wf.stop_cell))
    wf.apply_spike_filter()
    assert isinstance(wf.get_tot_a(0.5), float)


def test_file_round_trip(tc, tmp_path, cal):
    C = tc.calibration.RBCalibrations
    pk = cal.pack()
    path = tmp_path / "RB01_240501_120000.cali.tof.zelk"
    path.write_bytes(bytes(pk.to_bytestream()))
    back = C.from_file(str(path))
    assert back.rb_id == cal.rb_id and np.array_equal(back.v_inc, cal.v_inc)
    back = C.from_file(str(path), discard_data=False)
    assert back.rb_id == cal.rb_id
    empty = tmp_path / "RB02_240501_120000.cali.tof.zelk"
    empty.write_bytes(bytes(tc.events.RBEvent().pack().to_bytestream()))
    with pytest.raises(ValueError, match=r"^<SerializationError : StreamTooShort>$"):
        C.from_file(str(empty))


# ---------------------------------------------------------------------------
# Flight forms: no module holds their classes; Python meets them only as
# arguments of assemble_from_flightcal.


def test_assemble_refuses_other_objects(tc):
    C = tc.calibration.RBCalibrations
    with pytest.raises(TypeError, match=r"^argument 'fcal_t': 'int' object cannot be converted to 'RBCalibrationFlightT'$"):
        C.assemble_from_flightcal(1, 2)
