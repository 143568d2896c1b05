"""Readout-board housekeeping from a TOF stream file into a data frame,
three ways, on one core, from the page cache:

  (p) python:  a plain-Python loop over the packet envelopes, struct.unpack of
               each RBMoniData payload into 38 lists, then polars.DataFrame
  (f) from_tof_file:  monitoring.RBMoniDataSeries.from_tof_file
  (s) series:  RBMoniDataSeries().add_toffile + get_dataframe

The file holds RBMoniData records of 40 boards, interleaved with as many
other small packets (which every way passes over).

  PYTHONPATH=build-py python3 bench/moni_series_bench.py [--records 400000] [--dir /tmp]

This is a benchmark, not a test: it prints a table and always exits 0.
"""
import argparse
import os
import shutil
import struct
import tempfile
import time

import numpy as np
import polars as pl

import tarvik_core as tc
from common import envelope

RB_MONI_DATA = 100
KEYS = tc.monitoring.RBMoniData.keys()
RECORD = struct.Struct("<HBH36fH")


def write_file(path, n):
    other = tc.monitoring.DataSinkHB().pack().to_bytestream()
    block = []
    for b in range(40):
        rec = tc.monitoring.RBMoniData.from_random()
        payload = bytearray(rec.pack().payload)
        payload[2] = b
        block.append(envelope(RB_MONI_DATA, bytes(payload)))
        block.append(other)
    data = b"".join(block)
    with open(path, "wb") as f:
        for _ in range(max(1, n // 40)):
            f.write(data)
    return max(1, n // 40) * 40


def plain_python(path):
    cols = {k: [] for k in KEYS}
    float_keys = [k for k in KEYS if k not in ("board_id", "rate", "timestamp")]
    with open(path, "rb") as f:
        data = f.read()
    pos, n = 0, len(data)
    while pos + 7 <= n:
        ptype, size = struct.unpack_from("<BI", data, pos + 2)
        if ptype == RB_MONI_DATA:
            v = RECORD.unpack_from(data, pos + 7)
            cols["board_id"].append(v[1])
            cols["rate"].append(v[2])
            floats = v[3:39]
            # wire order has lost_event_ids after mag_z (index 11), which is no key
            named = floats[:11] + floats[12:]
            for k, x in zip(float_keys, named):
                cols[k].append(x)
            cols["timestamp"].append(0)
        pos += 9 + size
    return pl.DataFrame({k: np.asarray(v, dtype=np.float32) for k, v in cols.items()})


def timed(fn, *args):
    t0 = time.perf_counter()
    r = fn(*args)
    return r, time.perf_counter() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--records", type=int, default=400000)
    ap.add_argument("--dir", default=None)
    args = ap.parse_args()
    d = tempfile.mkdtemp(dir=args.dir)
    try:
        path = os.path.join(d, "Run1_0.240501_120000UTC.tof.zelk")
        n = write_file(path, args.records)
        with open(path, "rb") as f:
            f.read()
        rows = []
        df, t = timed(plain_python, path)
        rows.append(("(p) plain Python + polars", t, df.height))
        df, t = timed(tc.monitoring.RBMoniDataSeries.from_tof_file, path)
        rows.append(("(f) from_tof_file", t, df.height))

        def series(p):
            s = tc.monitoring.RBMoniDataSeries()
            s.add_toffile(p)
            return s.get_dataframe()

        df, t = timed(series, path)
        rows.append(("(s) add_toffile + get_dataframe", t, df.height))
        print(f"{n} RBMoniData records in the file, 40 boards; the series keep the last 10000 per board")
        print("| way | s | records/s |")
        print("|---|---:|---:|")
        for name, t, height in rows:
            print(f"| {name} | {t:.3f} | {n / t:,.0f} |".replace(",", " "))
    finally:
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
