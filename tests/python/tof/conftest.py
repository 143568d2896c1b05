"""Fixtures of the TOF tests: `analysis_db` makes a small instrument
database (paddles and the timing constants of the analysis) named by
TARVIK_DB_URL for one test."""
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "database"))
from db_fixture import Db, paddle  # noqa: E402


@pytest.fixture
def analysis_db(tmp_path, monkeypatch):
    d = Db(tmp_path / "instrument.sqlite")
    monkeypatch.setenv("TARVIK_DB_URL", d.path)
    d.insert("tof_db_paddle",
             *[paddle(k + 1, 1, 1, 2, dsi=1, j_ltb=1, ltb_chA=2 * k + 1, ltb_chB=2 * k + 2, panel_id=1)
               for k in range(8)],
             paddle(70, 2, 1, 2, dsi=1, j_ltb=2, ltb_chA=1, ltb_chB=2, panel_id=30))
    d.insert("tof_db_tofpaddletimingconstant", [1, 1, 0, 0, 0, "OrvelV1", 1, 0.5])
    return d
