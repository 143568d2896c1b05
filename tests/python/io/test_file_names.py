import datetime
import logging
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest


@pytest.mark.parametrize(
    "rb_id, tof_only, expected",
    [
        (None, False, "Run42_3.X.zelk"),
        (None, True, "Run42_3.X.tof.zelk"),
        (7, False, "Run42_3.X.RB07.tof.zelk"),
        (7, True, "Run42_3.X.RB07.tof.zelk"),
        (123, False, "Run42_3.X.RB123.tof.zelk"),
    ],
)
def test_runfilename(tc, rb_id, tof_only, expected):
    assert tc.io.get_runfilename(42, 3, rb_id, "X", tof_only) == expected
    assert tc.io.get_runfilename(run=42, subrun=3, rb_id=rb_id, timestamp="X", tof_only=tof_only) == expected


def test_names_with_the_current_time(tc):
    name = tc.io.get_runfilename(1, 0, None, None, True)
    assert re.fullmatch(r"Run1_0\.\d{6}_\d{6}UTC\.tof\.zelk", name)
    assert re.fullmatch(r"\d{6}_\d{6}UTC", tc.io.get_utc_timestamp())
    assert re.fullmatch(r"\d{6}", tc.io.get_utc_date())
    assert tc.io.get_califilename(3, True) == "RB03_latest.cali.tof.zelk"
    assert re.fullmatch(r"RB07_\d{6}_\d{6}UTC\.cali\.tof\.zelk", tc.io.get_califilename(7, False))


@pytest.mark.parametrize(
    "args",
    [
        (-1, 3, None, None, True),  # negative run
        (1, 3, 256, None, True),  # board id above 255
        (1, 3, None, None, 1),  # tof_only not a bool
        (1, 3, None, 5, True),  # timestamp not a text
    ],
)
def test_runfilename_refuses_bad_arguments(tc, args):
    with pytest.raises((TypeError, OverflowError)):
        tc.io.get_runfilename(*args)
    with pytest.raises(TypeError):
        tc.io.get_runfilename(1, 2)  # all five are required


UTC = datetime.timezone.utc


@pytest.mark.parametrize(
    "text, fmt, expected",
    [
        ("240501_123456", None, datetime.datetime(2024, 5, 1, 12, 34, 56, tzinfo=UTC)),
        ("700101_000000", None, datetime.datetime(1970, 1, 1, tzinfo=UTC)),
        ("691231_235959", None, datetime.datetime(2069, 12, 31, 23, 59, 59, tzinfo=UTC)),
        ("2024-05-01 12:34:56.1234567", "%Y-%m-%d %H:%M:%S%.f",
         datetime.datetime(2024, 5, 1, 12, 34, 56, 123456, tzinfo=UTC)),
    ],
)
def test_get_datetime(tc, text, fmt, expected):
    got = tc.io.get_datetime(text, fmt) if fmt else tc.io.get_datetime(text)
    assert got == expected
    assert got.tzinfo is datetime.timezone.utc


@pytest.mark.parametrize(
    "text, fmt",
    [("240501_123456UTC", None), ("2024-05-01", "%Y-%m-%d"), ("24050_123456", None), ("", None)],
)
def test_unparsable_times_log_and_give_none(tc, caplog, text, fmt):
    with caplog.at_level(logging.ERROR, logger="tarvik_core.io"):
        assert tc.io.get_datetime(text, tformat=fmt) is None
        assert tc.io.get_unix_timestamp(text, tformat=fmt) is None
    f = fmt or "%y%m%d_%H%M%S"
    expected = f"Unable to parse {text} for format {f}! You can specify formats trhough the tformat keyword"
    assert [r.getMessage() for r in caplog.records] == [expected, expected]
    assert caplog.records[0].name == "tarvik_core.io"


def test_unix_timestamps(tc):
    assert tc.io.get_unix_timestamp("700101_000001") == 1
    assert tc.io.get_unix_timestamp("240501_123456") == 1714566896
    assert tc.io.get_unix_timestamp("2024-05-01T12:34:56", tformat="%Y-%m-%dT%H:%M:%S") == 1714566896
    assert tc.io.get_unix_timestamp_from_telemetry("/data/RAW240501_123456.bin") == 1714566896
    assert tc.io.get_unix_timestamp_from_telemetry("RAW240501_123456xbin") == 1714566896
    assert tc.io.get_unix_timestamp_from_telemetry("RAW240501.bin") is None


def test_rundata_from_file(tc, caplog):
    got = tc.io.get_rundata_from_file("/x/Run42_3.240501_123456UTC.tofsum.zelk")
    assert got == {"run": "42", "subrun": "3", "utctime": "240501_123456"}
    assert tc.io.get_rundata_from_file(fname="/x/Run42_3.240501_123456UTC.zelk.bak") is None
    assert tc.io.get_rundata_from_file("Run42_3.240501_123456UTC.zelk", pattern="Run") == {}
    with caplog.at_level(logging.ERROR, logger="tarvik_core.io"):
        assert tc.io.get_rundata_from_file("Run42", pattern="(") is None
    assert caplog.records[-1].getMessage().startswith("Unable to compile regex (! ")
    assert caplog.records[-1].getMessage().endswith(". Check your regex syntax! Also try a raw string.")


def test_user_patterns_run_in_linear_time(tc):
    # A pattern that backtracking engines take exponential time over.
    assert tc.io.get_rundata_from_file("a" * 40 + "!", pattern=r"(?P<x>(a+)+)$") is None


def test_patterns_with_thousands_of_groups_take_little_memory(tc, tmp_path):
    # Matching keeps the groups asked for in every state of the pattern, so
    # asking for all 4000 of these took about half a gigabyte.
    (tmp_path / "x_240501_123456").touch()
    script = textwrap.dedent(f"""
        import resource, sys
        sys.path[:0] = {sys.path!r}
        import tarvik_core as tc
        groups = "()" * 4000
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        assert tc.io.get_rundata_from_file("Run7", pattern=groups + "Run") == {{}}
        assert tc.io.list_path_contents_sorted({str(tmp_path)!r}, r"(\\d{{6}})_(\\d{{6}})" + groups) == [
            {str(tmp_path / "x_240501_123456")!r}]
        try:
            tc.io.get_rundata_from_file("Run7", pattern=groups + r"Run(?P<n>\\d)")
        except ValueError as e:
            assert str(e).startswith("Unable to use regex ()()"), e
        else:
            raise AssertionError("a named group behind 4000 groups was matched")
        print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024)
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert int(done.stdout) < 64  # MiB more at the peak
