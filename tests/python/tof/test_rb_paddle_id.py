import logging

import pytest


def test_new_map_and_lookup(tc, caplog):
    m = tc.tof.RBPaddleID()
    assert tc.tof.RBPaddleID.__doc__.endswith("Squeze the rb channel - paddle mapping into 5 bytes\nfor a single RB")
    for ch in range(1, 9):
        assert m.get_paddle_id(ch) == (0, False)
    with caplog.at_level(logging.ERROR, logger="tarvik_core.tof.rb_paddle_id"):
        assert m.get_paddle_id(channel=9) == (0, False)
    assert [r.getMessage() for r in caplog.records] == ["9 is not a valid RB channel!"] * 2
    assert repr(m).startswith("<builtins.RBPaddleID object at")


def test_argument_range(tc, caplog):
    m = tc.tof.RBPaddleID()
    with caplog.at_level(logging.ERROR, logger="tarvik_core.tof.rb_paddle_id"):
        for bad in (256, -1):
            with pytest.raises(OverflowError):
                m.get_paddle_id(bad)
    assert caplog.records == []
