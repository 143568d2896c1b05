"""Reading TOF stream files four ways, on one core, from the page cache:

  (a) raw:     the bytes of the files read in 1 MiB blocks (what `cat` does)
  (b) python:  a plain-Python reader of the packet envelope (struct + buffered
               file reads, as a user would write it)
  (c) reader:  iterating tarvik_core.io.TofPacketReader
  (d) unpack:  (c) plus decoding every TofEvent packet into a TofEvent

Three synthetic runs are written first: small packets, waveform-sized
packets and, when the module has TofEvent, packed random TofEvents.

  PYTHONPATH=build-py python3 bench/tof_reader_bench.py [--gb 1.0] [--dir /tmp]

This is a benchmark, not a test: it prints a table and always exits 0.
"""
import argparse
import os
import shutil
import struct
import tempfile

import tarvik_core as tc
from common import best_of_two as timed, envelope, files_of, raw_read

RB_MONI_DATA = 100
RB_EVENT = 20


def write_run(directory, packets, total_bytes, files=4):
    """Writes `packets` (encoded) over and over into `files` run files until
    about total_bytes are written; returns (payload bytes, packet count)."""
    os.makedirs(directory, exist_ok=True)
    block = b"".join(packets)
    payload_per_block = sum(len(p) - 9 for p in packets)
    reps = max(1, int(total_bytes / files / len(block)))
    for i in range(files):
        with open(os.path.join(directory, f"Run1_{i}.240501_12000{i}UTC.tof.zelk"), "wb") as f:
            for _ in range(reps):
                f.write(block)
    return payload_per_block * reps * files, len(packets) * reps * files


def python_reader(directory):
    """The envelope read with struct and buffered reads, resynchronising on
    the head marker when something else is found."""
    count = 0
    for name in files_of(directory):
        with open(name, "rb") as f:
            read = f.read
            while True:
                head = read(2)
                if len(head) < 2:
                    break
                if head != b"\xaa\xaa":
                    f.seek(-1, 1)
                    continue
                meta = read(5)
                if len(meta) < 5:
                    break
                _ptype, size = struct.unpack("<BI", meta)
                payload = read(size)
                tail = read(2)
                if len(payload) < size or len(tail) < 2:
                    break
                if tail != b"\x55\x55":
                    continue
                count += 1
    return count


def reader_iterate(directory):
    count = 0
    for _ in tc.io.TofPacketReader(directory):
        count += 1
    return count


def reader_unpack(directory):
    unpack = tc.events.TofEvent.unpack
    count = 0
    for p in tc.io.TofPacketReader(directory):
        unpack(p)
        count += 1
    return count


def tof_event_packets():
    """Packed random events that carry readout-board events (waveforms)."""
    TofEvent = getattr(tc.events, "TofEvent", None)
    if TofEvent is None:
        return None
    out = []
    while len(out) < 200:
        event = TofEvent.from_random()
        if event.rb_events:
            out.append(bytes(event.pack().to_bytestream()))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gb", type=float, default=1.0, help="size of each synthetic run in GB")
    ap.add_argument("--dir", default=None, help="where to write the runs (default: a temporary directory)")
    args = ap.parse_args()
    total = int(args.gb * 1e9)
    root = tempfile.mkdtemp(prefix="tk_bench_", dir=args.dir)
    try:
        runs = [
            ("small (32 B payload)", [envelope(RB_MONI_DATA, bytes(range(32)))]),
            ("waveform (18 KiB payload)", [envelope(RB_EVENT, os.urandom(18 * 1024))]),
        ]
        events = tof_event_packets()
        if events:
            runs.append(("TofEvent (random, packed)", events))

        rows = []
        for label, packets in runs:
            d = os.path.join(root, str(len(rows)))
            payload, n = write_run(d, packets, total)
            size = sum(os.path.getsize(f) for f in files_of(d))
            _, ta = timed(raw_read, d)
            nb, tb = timed(python_reader, d)
            nc, tc_ = timed(reader_iterate, d)
            assert nb == n and nc == n, (nb, nc, n)
            td = None
            if label.startswith("TofEvent"):
                nd, td = timed(reader_unpack, d)
                assert nd == n
            rows.append((label, n, size, payload, ta, tb, tc_, td))
            shutil.rmtree(d)

        print(f"{'run':28} {'way':8} {'packets/s':>12} {'MB/s':>9}")
        for label, n, size, payload, ta, tb, tc_, td in rows:
            for way, t in (("(a) raw", ta), ("(b) py", tb), ("(c) rdr", tc_), ("(d) unp", td)):
                if t is None:
                    continue
                print(f"{label:28} {way:8} {n / t:12.0f} {size / t / 1e6:9.0f}")
            ratios = f"c/a {ta / tc_:.2f}  c/b {tb / tc_:.1f}"
            if td:
                ratios += f"  d/a {ta / td:.2f}  d payload {payload / td / 1e6:.0f} MB/s"
            print(f"{label:28} ratios of speed: {ratios}")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
