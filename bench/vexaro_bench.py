"""Writing and reading frame files, on one core, from the page cache:

  (w) write:   VXWriter.add_frame of one frame over and over (rotation at
               the default 420 MiB)
  (a) raw:     the bytes of the files read in 1 MiB blocks (what `cat` does)
  (b) python:  a plain-Python reader of the frame layout (struct + buffered
               reads: head, size, block, tail; index left undecoded)
  (c) reader:  iterating tarvik_core.io.VXReader
  (r) rewound: (c) after a rewind, so that the first file too is read
               through the small buffer instead of the large first one
  (d) get:     (c) plus taking the waveform packet out of every frame
  (n) count:   VXReader.count_frames

Each frame holds an 18 KiB waveform packet and a 32-byte housekeeping packet.

  PYTHONPATH=build-py python3 bench/vexaro_bench.py [--gb 1.0] [--dir /tmp]

This is a benchmark, not a test: it prints a table and always exits 0.
"""
import argparse
import os
import shutil
import struct
import tempfile
import time

import tarvik_core as tc
from common import best_of_two as timed, envelope, files_of, raw_read

RB_EVENT, RB_MONI_DATA = 20, 100


def packet(ptype, payload):
    return tc.packets.TofPacket.from_bytestream(envelope(ptype, payload), 0)


def sample_frame():
    f = tc.io.VXFrame()
    f.put_tofpacket(packet(RB_EVENT, os.urandom(18 * 1024)), "waveform")
    f.put_tofpacket(packet(RB_MONI_DATA, bytes(range(32))))
    return f


def write_run(directory, frame, n):
    w = tc.io.VXWriter(directory, 1, timestamp="240101_000000UTC")
    w.set_file_timestamp("240101_000000UTC")
    for _ in range(n):
        w.add_frame(frame)
    del w


def python_reader(directory):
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
                meta = read(8)
                if len(meta) < 8:
                    break
                (size,) = struct.unpack("<Q", meta)
                block = read(size)
                tail = read(2)
                if len(block) < size or len(tail) < 2:
                    break
                if tail == b"\x55\x55":
                    count += 1
    return count


def reader_iterate(directory):
    return sum(1 for _ in tc.io.VXReader(directory))


def reader_rewound(directory):
    r = tc.io.VXReader(directory)
    r.rewind()
    return sum(1 for _ in r)


def reader_get(directory):
    count = 0
    for frame in tc.io.VXReader(directory):
        frame.get_tofpacket("waveform")
        count += 1
    return count


def reader_count(directory):
    return tc.io.VXReader(directory).count_frames()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gb", type=float, default=1.0, help="size of the synthetic run in GB")
    ap.add_argument("--dir", default=None, help="where to write the run (default: a temporary directory)")
    args = ap.parse_args()
    root = tempfile.mkdtemp(prefix="tk_bench_", dir=args.dir)
    try:
        frame = sample_frame()
        frame_size = 12 + 1 + sum(11 + len(k) for k in frame.index) + sum(
            10 + len(frame.get_tofpacket(k).to_bytestream()) for k in frame.index)
        n = max(1, int(args.gb * 1e9 / frame_size))
        d = os.path.join(root, "run")
        os.makedirs(d)
        t0 = time.perf_counter()
        write_run(d, frame, n)
        tw = time.perf_counter() - t0
        size = sum(os.path.getsize(f) for f in files_of(d))
        _, ta = timed(raw_read, d)
        rows = [("(w) write", tw, n), ("(a) raw", ta, n)]
        for way, fn in (("(b) py", python_reader), ("(c) rdr", reader_iterate), ("(r) rewound", reader_rewound),
                        ("(d) get", reader_get),
                        ("(n) count", reader_count)):
            got, t = timed(fn, d)
            assert got == n, (way, got, n)
            rows.append((way, t, n))
        print(f"{len(files_of(d))} files, {n} frames of {frame_size} bytes, {size / 1e6:.0f} MB")
        print(f"{'way':10} {'frames/s':>12} {'MB/s':>9}")
        for way, t, count in rows:
            print(f"{way:10} {count / t:12.0f} {size / t / 1e6:9.0f}")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
