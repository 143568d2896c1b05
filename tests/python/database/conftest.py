"""Fixtures of the database tests: `db` makes a database named by
TARVIK_DB_URL for one test, `db_log` collects the database's log lines."""
import logging

import pytest

from db_fixture import Collect, Db


@pytest.fixture
def db(tmp_path, monkeypatch):
    d = Db(tmp_path / "instrument.sqlite")
    monkeypatch.setenv("TARVIK_DB_URL", d.path)
    return d


@pytest.fixture
def db_log():
    logger = logging.getLogger("tarvik_core.database")
    handler = Collect()
    logger.addHandler(handler)
    old = logger.level
    logger.setLevel(1)
    yield handler
    logger.removeHandler(handler)
    logger.setLevel(old)
