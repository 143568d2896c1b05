"""Readout-board housekeeping into a float32 data frame, from a TOF stream
file and from a frame file, on one core, from the page cache:

  TOF stream file (RBMoniData records of 40 boards, interleaved with as many
  other small packets, which every way passes over):
  (p) python:  a plain-Python loop over the packet envelopes, struct.unpack of
               each RBMoniData payload into 38 lists, then polars.DataFrame
  (f) from_tof_file:  monitoring.RBMoniDataSeries.from_tof_file
  (s) series:  RBMoniDataSeries().add_toffile + get_dataframe

  Frame file (one frame per record, holding the record's TOF packet under
  "TofPacketType.RBMoniData" and a DataSinkHB packet under its own name):
  (P) python:  a plain-Python loop over the frames: index entries decoded
               until the name is found, the object and its TOF packet
               unwrapped, struct.unpack of the record, then as (p)
  (v) add_vxfile:  RBMoniDataSeries().add_vxfile(path, TofPacket) + get_dataframe

The ways take turns, --repeat rounds of one run each, so that a peer and
ours see the same load of a shared machine; every time is the best of its
runs, and the ratios are peer time / ours.  numpy's BLAS threads are held
to one (they would spin on the other cores).

  PYTHONPATH=build python3 bench/moni_series_bench.py [--records 300000] [--repeat 3] [--dir /tmp]

This is a benchmark, not a test: it prints a table and always exits 0.
"""
import argparse
import gc
import os
import shutil
import struct
import tempfile

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import polars as pl  # noqa: E402

import tarvik_core as tc  # noqa: E402
from common import envelope, files_of, take_turns  # noqa: E402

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


FLOAT_KEYS = [k for k in KEYS if k not in ("board_id", "rate", "timestamp")]
OBJECT_NAME = b"TofPacketType.RBMoniData"


def new_columns():
    return {k: [] for k in KEYS}


def append_record(cols, data, pos):
    v = RECORD.unpack_from(data, pos)
    cols["board_id"].append(v[1])
    cols["rate"].append(v[2])
    floats = v[3:39]
    # wire order has lost_event_ids after mag_z (index 11), which is no key
    named = floats[:11] + floats[12:]
    for k, x in zip(FLOAT_KEYS, named):
        cols[k].append(x)
    cols["timestamp"].append(0)


def to_frame(cols):
    return pl.DataFrame({k: np.asarray(v, dtype=np.float32) for k, v in cols.items()})


def plain_python(path):
    cols = new_columns()
    with open(path, "rb") as f:
        data = f.read()
    pos, n = 0, len(data)
    while pos + 7 <= n:
        ptype, size = struct.unpack_from("<BI", data, pos + 2)
        if ptype == RB_MONI_DATA:
            append_record(cols, data, pos + 7)
        pos += 9 + size
    return to_frame(cols)


def write_frame_file(directory, n):
    """A frame file of n frames (40 boards in turn), written by VXWriter once
    for one round of boards and then repeated byte for byte."""
    proto = os.path.join(directory, "proto")
    os.makedirs(proto)
    w = tc.io.VXWriter(proto, 1)
    hb = tc.monitoring.DataSinkHB().pack()
    for b in range(40):
        rec = tc.monitoring.RBMoniData.from_random()
        payload = bytearray(rec.pack().payload)
        payload[2] = b
        f = tc.io.VXFrame()
        f.put_tofpacket(tc.packets.TofPacket.from_bytestream(envelope(RB_MONI_DATA, bytes(payload)), 0))
        f.put_tofpacket(hb)
        w.add_frame(f)
    del w
    gc.collect()
    (name,) = files_of(proto)
    with open(name, "rb") as f:
        block = f.read()
    shutil.rmtree(proto)
    path = os.path.join(directory, "Run1_0.240501_120000UTC.vx")
    with open(path, "wb") as f:
        for _ in range(max(1, n // 40)):
            f.write(block)
    return path, max(1, n // 40) * 40


def plain_python_frames(path):
    cols = new_columns()
    with open(path, "rb") as f:
        data = f.read()
    pos, n = 0, len(data)
    u8, u16, u64 = struct.Struct("<B").unpack_from, struct.Struct("<H").unpack_from, struct.Struct("<Q").unpack_from
    while pos + 10 <= n:
        (size,) = u64(data, pos + 2)
        p = pos + 10
        (count,) = u8(data, p)
        p += 1
        offset = None
        for _ in range(count):
            (ln,) = u16(data, p)
            name = data[p + 2:p + 2 + ln]
            p += 2 + ln
            if name == OBJECT_NAME:
                (offset,) = u64(data, p)
            p += 9
        if offset is not None:
            obj = p + offset  # object: head, version, type, u32 length, then the TOF packet
            tof = obj + 8
            if data[tof + 2] == RB_MONI_DATA:
                append_record(cols, data, tof + 7)
        pos += 12 + size
    return to_frame(cols)


def series_toffile(path):
    s = tc.monitoring.RBMoniDataSeries()
    s.add_toffile(path)
    return s.get_dataframe()


def series_vxfile(path):
    s = tc.monitoring.RBMoniDataSeries()
    s.add_vxfile(path, tc.io.VXFrameObjectType.TofPacket)
    return s.get_dataframe()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--records", type=int, default=300000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--dir", default=None)
    args = ap.parse_args()
    d = tempfile.mkdtemp(dir=args.dir)
    try:
        path = os.path.join(d, "Run1_0.240501_120000UTC.tof.zelk")
        n = write_file(path, args.records)
        vx, nv = write_frame_file(d, args.records)
        for p in (path, vx):
            with open(p, "rb") as f:
                f.read()
        r = args.repeat
        got = take_turns(r, [
            ("p", plain_python, path),
            ("f", tc.monitoring.RBMoniDataSeries.from_tof_file, path),
            ("s", series_toffile, path),
            ("P", plain_python_frames, vx),
            ("v", series_vxfile, vx),
        ])
        # The series groups rows by board; the peers keep file order.
        same = lambda a, b: a.equals(b.sort("board_id", maintain_order=True))
        assert same(got["f"][0], got["p"][0]), "from_tof_file differs from the plain-Python frame"
        assert same(got["s"][0], got["p"][0]), "add_toffile differs from the plain-Python frame"
        assert same(got["v"][0], got["P"][0]), "add_vxfile differs from the plain-Python frame"
        tp, tf, ts, tvp, tv = (got[k][1] for k in "pfsPv")
        print(f"{n} RBMoniData records of 40 boards (a TOF stream file, and a frame file of {nv} frames); "
              f"best of {r} runs")
        print("| way | s | records/s |")
        print("|---|---:|---:|")
        for name, t, count in (("(p) plain Python + polars", tp, n), ("(f) from_tof_file", tf, n),
                               ("(s) add_toffile + get_dataframe", ts, n),
                               ("(P) plain Python frames + polars", tvp, nv),
                               ("(v) add_vxfile + get_dataframe", tv, nv)):
            print(f"| {name} | {t:.3f} | {count / t:,.0f} |".replace(",", " "))
        print()
        print("| what | peer s | ours s | ratio |")
        print("|---|---:|---:|---:|")
        print(f"| from_tof_file vs (p) | {tp:.3f} | {tf:.3f} | {tp / tf:.1f}x |")
        print(f"| add_vxfile + get_dataframe vs (P) | {tvp:.3f} | {tv:.3f} | {tvp / tv:.1f}x |")
    finally:
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
