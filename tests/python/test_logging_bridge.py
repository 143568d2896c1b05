"""Library log records reach Python's logging: target tarvik_core::a::b is
logger tarvik_core.a.b, levels 40/30/20/10, trace never."""
import logging

import pytest


class Collect(logging.Handler):
    def __init__(self):
        super().__init__(level=1)
        self.records = []

    def emit(self, record):
        self.records.append(record)


@pytest.fixture
def serialization_log():
    logger = logging.getLogger("tarvik_core.io.serialization")
    handler = Collect()
    logger.addHandler(handler)
    old = logger.level
    logger.setLevel(1)
    yield handler.records
    logger.removeHandler(handler)
    logger.setLevel(old)


def test_marker_search_failure_is_logged_with_mapped_name_and_level(tc, serialization_log):
    # A fixed-size record decoded from a start past the last marker slot:
    # the marker search logs an error.
    rec = tc.monitoring.DataSinkHB
    with pytest.raises(ValueError):
        rec.from_bytestream(b"\x00" * 84, 84)
    assert any(
        r.getMessage() == "Start position 84 beyond stream capacity 82!" and r.levelno == 40
        for r in serialization_log
    )
    assert all(r.name == "tarvik_core.io.serialization" for r in serialization_log)
    # "Found {} at {}" is a trace record: it never arrives.
    serialization_log.clear()
    stream = bytes(3) + bytes([0xAA, 0xAA]) + bytes(80) + bytes([0x55, 0x55])
    rec.from_bytestream(stream, 0)
    assert not any(r.getMessage().startswith("Found") for r in serialization_log)
