import pytest


def test_new_header(tc):
    h = tc.events.RBEventHeader()
    assert h.rb_id == h.event_id == h.channel_mask == h.stop_cell == h.drs_deadtime == 0
    assert h.timestamp32 == h.timestamp16 == 0
    assert h.fpga_temp == pytest.approx(-273.1499938964844, abs=0) and h.fpga_temp != -273.15
    assert h.get_channels() == b""
    assert not h.is_event_fragment and not h.drs_lost_trigger and not h.lost_lock and not h.lost_lock_last_sec
    assert h.is_locked and h.is_locked_last_sec
    assert repr(h).startswith("<RBEventHeader: <RBEventHeader:\n  RB ID            0\n")
    assert repr(h).endswith("no lost trigger!>>")
    assert str(h) == repr(h)
    assert tc.events.RBEventHeader.__doc__.startswith("The RBEvent header gets generated once per event\nper RB.")


def test_getters_are_read_only(tc):
    h = tc.events.RBEventHeader()
    with pytest.raises(AttributeError):
        h.rb_id = 3
