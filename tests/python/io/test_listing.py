import errno
import logging
import os

import pytest


def touch(d, *names):
    for n in names:
        (d / n).write_bytes(b"")


def test_directory_listing_order_and_selection(tc, tmp_path):
    touch(tmp_path, "Run1_0.240501_120000UTC.tof.zelk", "Run1_1.240501_110000UTC.tof.zelk",
          "Run2_0.231231_235959UTC.zelk", "notes.txt", "Run1_0.240501_120000UTC.tof.zelk.bak",
          "Run3_0.240601_000000UTC.tofsum.zelk")
    (tmp_path / "Run4_0.240701_000000UTC.zelk").mkdir()
    d = str(tmp_path)
    assert tc.io.list_path_contents_sorted(d) == [
        d + "/Run2_0.231231_235959UTC.zelk",
        d + "/Run1_1.240501_110000UTC.tof.zelk",
        d + "/Run1_0.240501_120000UTC.tof.zelk",
        d + "/Run3_0.240601_000000UTC.tofsum.zelk",
        d + "/Run4_0.240701_000000UTC.zelk",
    ]


def test_user_patterns(tc, tmp_path):
    touch(tmp_path, "RAW240501_120000.bin", "RAW240430_000000.bin", "other.bin")
    d = str(tmp_path)
    got = tc.io.list_path_contents_sorted(d, pattern=r"RAW(\d{6})_(\d{6})\.bin$")
    assert got == [d + "/RAW240430_000000.bin", d + "/RAW240501_120000.bin"]
    assert tc.io.list_path_contents_sorted(d, r"RAW(\d{6})") == []  # one group is not enough
    with pytest.raises(ValueError, match=r"^Unable to compile regex \(! "):
        tc.io.list_path_contents_sorted(d, pattern="(")


def test_single_file_and_empty_directory(tc, tmp_path):
    f = tmp_path / "whatever.dat"
    f.write_bytes(b"x")
    assert tc.io.list_path_contents_sorted(str(f)) == [str(f)]
    empty = tmp_path / "empty"
    empty.mkdir()
    assert tc.io.list_path_contents_sorted(str(empty)) == []


def test_missing_path(tc, tmp_path, caplog):
    text = os.strerror(errno.ENOENT) + " (os error 2)"
    with caplog.at_level(logging.ERROR, logger="tarvik_core.io"):
        with pytest.raises(ValueError) as e:
            tc.io.list_path_contents_sorted(str(tmp_path / "missing"))
    assert str(e.value) == text
    assert caplog.records[-1].getMessage() == "Unable to get files! " + text
