"""Helpers the benchmarks share: the TOF packet envelope, the sorted file
list of a run directory, the raw-read baseline, the best-of-two timer and
ways timed in turns.

The benchmarks run as scripts (`python3 bench/x.py`), so this folder is on
sys.path and `from common import ...` finds this file.
"""
import struct
import time

import tarvik_core as tc


def envelope(ptype, payload):
    """A TOF packet's bytes: head, type, u32 size, payload, tail."""
    return b"\xaa\xaa" + struct.pack("<BI", ptype, len(payload)) + payload + b"\x55\x55"


def files_of(directory, pattern=None):
    """The directory's files that match `pattern` (default: run files), in
    the order the readers take them."""
    return tc.io.list_path_contents_sorted(directory, pattern)


def raw_read(directory, pattern=None):
    """The bytes of every file of the directory that `pattern` (default: run
    files) lists, read in 1 MiB blocks (what `cat` does); returns the byte
    count."""
    buf = bytearray(1 << 20)
    n = 0
    for name in files_of(directory, pattern):
        with open(name, "rb", buffering=0) as f:
            while True:
                got = f.readinto(buf)
                if not got:
                    break
                n += got
    return n


def best_of_two(fn, *args):
    """(result, seconds) of the faster of two runs; the first warms the cache."""
    best = None
    for _ in range(2):
        t0 = time.perf_counter()
        out = fn(*args)
        dt = time.perf_counter() - t0
        best = dt if best is None or dt < best else best
    return out, best


def take_turns(repeat, ways):
    """{name: (last result, best seconds)} of the (name, fn, arg) ways, run
    in turn, one run each per round, so that a busy machine slows them
    alike."""
    best = {}
    for _ in range(repeat):
        for name, fn, arg in ways:
            t0 = time.perf_counter()
            out = fn(arg)
            t = time.perf_counter() - t0
            best[name] = (out, min(t, best[name][1]) if name in best else t)
            del out
    return best
