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

Then, on one file of about --mem-mb MB, two ratios, each the best of --runs
runs measured side by side (the machine may be shared, so the ratios count
more than the absolute figures):

  first/rewound  iterating a new VXReader over the file / iterating the same
                 reader after rewind
  extra peak     peak resident memory (VmHWM) of a child process that
                 reads the file with VXReader, minus that of a child that
                 only imports tarvik_core

  PYTHONPATH=build-py python3 bench/vexaro_bench.py [--gb 1.0] [--mem-mb 300] [--runs 5] [--dir /tmp]

This is a benchmark, not a test: it prints a table and always exits 0.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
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


def reader_rewound_only(path):
    """Seconds of one iteration of a reader after its rewind (the reader is
    made and rewound outside the timing)."""
    r = tc.io.VXReader(path)
    r.rewind()
    t0 = time.perf_counter()
    n = sum(1 for _ in r)
    return n, time.perf_counter() - t0


def reader_first_only(path):
    """Seconds of making a new reader and iterating it once."""
    t0 = time.perf_counter()
    n = sum(1 for _ in tc.io.VXReader(path))
    return n, time.perf_counter() - t0


# The child's own peak: VmHWM of its address space.  (ru_maxrss of a child
# starts from the RSS of the parent it was forked from, which here has just
# read the same file.)
CHILD = """
import sys
import tarvik_core as tc
if len(sys.argv) > 1:
    n = 0
    for _ in tc.io.VXReader(sys.argv[1]):
        n += 1
with open("/proc/self/status") as f:
    print(next(line.split()[1] for line in f if line.startswith("VmHWM:")))
"""


def child_maxrss_kib(*args):
    """Peak resident memory in KiB of a fresh interpreter that imports the
    module and, given a path, reads every frame of it."""
    out = subprocess.run([sys.executable, "-c", CHILD, *args], check=True, capture_output=True, text=True,
                         env=os.environ)
    return int(out.stdout.split()[-1])


def first_file_ratios(root, frame, frame_size, mem_mb, runs):
    d = os.path.join(root, "one")
    os.makedirs(d)
    n = max(1, int(mem_mb * 1e6 / frame_size))
    write_run(d, frame, n)
    (path,) = files_of(d)
    raw_read(d)  # into the page cache
    first, rewound, base, read = [], [], [], []
    for _ in range(runs):
        got, t = reader_first_only(path)
        assert got == n, (got, n)
        first.append(t)
        got, t = reader_rewound_only(path)
        assert got == n, (got, n)
        rewound.append(t)
        base.append(child_maxrss_kib())
        read.append(child_maxrss_kib(path))
    size = os.path.getsize(path)
    extra = (min(read) - min(base)) / 1024
    print(f"\none file of {size / 1e6:.0f} MB, {n} frames, best of {runs} runs")
    print(f"{'measure':24} {'value':>10}")
    print(f"{'first file s':24} {min(first):10.3f}")
    print(f"{'after rewind s':24} {min(rewound):10.3f}")
    print(f"{'first / rewound':24} {min(first) / min(rewound):10.2f}")
    print(f"{'peak, import only MiB':24} {min(base) / 1024:10.1f}")
    print(f"{'peak, reading MiB':24} {min(read) / 1024:10.1f}")
    print(f"{'extra peak MiB':24} {extra:10.1f}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gb", type=float, default=1.0, help="size of the synthetic run in GB")
    ap.add_argument("--mem-mb", type=float, default=300.0, help="size of the one file of the ratios in MB")
    ap.add_argument("--runs", type=int, default=5, help="runs of each ratio measurement (the best counts)")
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
        shutil.rmtree(d, ignore_errors=True)
        first_file_ratios(root, frame, frame_size, args.mem_mb, args.runs)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
