"""What applying a settings diff costs as the file and the diff grow: for
each shape, `apply_diff_to_file` at N = 4k, 8k, 16k and 32k lines, the best
time of --runs, and the ratio of each time to the one at half the size
(cost linear in the input: about 2).

  far hunks:        N one-line hunks, each naming a line 10 N past the one
                    the hunk before named, so that even moved by the offset
                    at which that hunk was found it lies past the end of
                    the N-line file (each searched for from the end)
  last line misses: N equal lines; one hunk of N/2 of them whose last line
                    matches nowhere (that line absent from the file)
  last, present:    the same, the missing line standing once at the top
  middle misses:    the same, the hunk's middle line differing instead
  near-misses:      N/16 hunks of 13 frequent lines, each fitting once near
                    the top and searched for from the end (named as far
                    hunks are), behind a stretch of lines that match their
                    first lines
  long near-misses: N/64 hunks of 31 equal lines and one rare line, each
                    fitting once and searched for from the end (named so),
                    behind N/2 lines that match the hunks' first 31
  ordinary:         a change every 20 lines, the file shifted by 5 lines
  added lines:      one hunk adding 64 N empty lines to an N-line file (a
                    diff of 128 N bytes)

A second table times one hunk searched for far from its line in files of
millions of short lines (--lines, default 2 M, 4 M and 8 M), so that the
index of the file's lines is built; the hunk is named at the top and fits
only at the end. The shapes are made to crowd the index's table of line
texts: each column gives the best time, the ratio to the time at half the
lines, and the ratio to "random" at the same number of lines; the last
column the most memory one call took, as a share of the README's bound
(twice the diff, 4 and 45 bytes a line, the file and the result).

  random:           lines of 5 random printable bytes and the line end
  last byte N:      N-byte lines in groups of 94 that share all but the
                    byte before the line end, shuffled (N = 5 to 8: every
                    length modulo 4)
  last 2 bytes:     7-byte lines in groups of 94 * 94 that share their
                    first 4 bytes, shuffled
  first byte:       6-byte lines in groups of 94 that share all but the
                    first byte, shuffled
  lengths 1-15:     lines of 1 to 15 random bytes (line end included)
  equal prefixes:   7-byte lines "ab" + a 4-byte count, in order
  decimal:          8-byte lines, a 7-digit decimal count, in order
  permutations:     8-byte lines in groups of 94 permutations of the same
                    7 bytes, shuffled

  PYTHONPATH=build-py python3 bench/diff_apply_bench.py [--runs 3] [--sizes 4000,8000,16000,32000]
      [--lines 2000000,4000000,8000000] [--line-runs 2] [--dir DIR]

--sizes '' or --lines '' leaves that table out.

The files are written in --dir (default /dev/shm where there is one), so
that the flush to disk at the end of each write does not swamp the times.

This is a benchmark, not a test: it prints a table and always exits 0.
"""
import argparse
import gzip
import logging
import os
import tempfile
import time

import numpy as np
import tarvik_core as tc

HEAD = "--- original\n+++ modified\n"


def far(n, i):
    """A line number 10 n past the one of hunk i - 1: past the end of the file
    even after the offset of the hunk before."""
    return 10 * n * (i + 1)


def far_hunks(n):
    text = "".join(f"k{i} = {i}\n" for i in range(n))
    diff = HEAD + "".join(f"@@ -{far(n, i)} +{far(n, i)} @@\n-k{i} = {i}\n+k{i} = x\n" for i in range(n))
    return text, diff


def misses(n, where, present):
    body = [" a = 1\n"] * (n // 2)
    body[-1 if where == "last" else n // 4] = " b = 2\n"
    text = ("b = 2\n" + "a = 1\n" * (n - 1)) if present else "a = 1\n" * n
    return text, HEAD + f"@@ -1,{n // 2} +1,{n // 2} @@\n" + "".join(body)


def near_misses(n):
    text, diff = [], [HEAD]
    for i in range(n // 16):
        run = ["c\n"] + ["b\n" if (i >> b) & 1 else "a\n" for b in range(12)]
        text += run
        diff.append(f"@@ -{far(n, i)},13 +{far(n, i)},14 @@\n" + "".join(" " + l for l in run) + "+new\n")
    text.append("c\na\nc\nb\n" * (n // 4))
    return "".join(text), "".join(diff)


def long_near_misses(n):
    text, diff = [], [HEAD]
    for i in range(n // 64):
        text.append("a\n" * 31 + f"x{i}\n")
        diff.append(f"@@ -{far(n, i)},32 +{far(n, i)},32 @@\n" + " a\n" * 31 + f"-x{i}\n+y{i}\n")
    text.append("a\n" * (n // 2))
    return "".join(text), "".join(diff)


def ordinary(n):
    lines = [f"key{i} = {i}\n" for i in range(n)]
    new = [f"key{i} = changed\n" if i % 20 == 10 else l for i, l in enumerate(lines)]
    old_text, new_text = "".join(lines), "".join(new)
    return "# a\n# b\n# c\n# d\n# e\n" + old_text, (old_text, new_text)


def added_lines(n):
    text = "".join(f"k{i} = {i}\n" for i in range(n))
    return text, HEAD + f"@@ -{n},0 +{n + 1},{64 * n} @@\n" + "+\n" * (64 * n)


SHAPES = {
    "far hunks": far_hunks,
    "last line misses": lambda n: misses(n, "last", False),
    "last, present": lambda n: misses(n, "last", True),
    "middle misses": lambda n: misses(n, "middle", True),
    "near-misses": near_misses,
    "long near-misses": long_near_misses,
    "ordinary": ordinary,
    "added lines": added_lines,
}


# Lines for the index's shapes, as rows of a byte matrix (a line each, its
# line end last) or, for lines of many lengths, as the file's bytes.
PRINTABLE = np.frombuffer(bytes(range(33, 127)), np.uint8)


def random_lines(n, length, rng):
    a = PRINTABLE[rng.integers(0, len(PRINTABLE), size=(n, length))]
    a[:, -1] = ord("\n")
    return a


def grouped(n, length, rng, varied):
    """Groups of lines alike but for the bytes at the positions `varied`,
    which run through every mix of printable bytes in each group; shuffled."""
    size = len(PRINTABLE) ** len(varied)
    groups = -(-n // size)
    a = np.repeat(random_lines(groups, length, rng), size, axis=0)
    step = np.arange(size)
    for j, col in enumerate(varied):
        a[:, col] = np.tile(PRINTABLE[(step // len(PRINTABLE) ** j) % len(PRINTABLE)], groups)
    return a[rng.permutation(n)]


def many_lengths(n, longest, rng):
    lengths = rng.integers(1, longest + 1, size=n)
    a = random_lines(n, longest, rng)
    a[np.arange(n), lengths - 1] = ord("\n")
    return a[np.arange(longest) < lengths[:, None]].tobytes()


def counted(n, prefix, digits, alphabet):
    """Lines `prefix` + a count of `digits` digits of `alphabet`, in order."""
    a = np.empty((n, len(prefix) + digits + 1), np.uint8)
    a[:, : len(prefix)] = np.frombuffer(prefix, np.uint8)
    i = np.arange(n)
    for d in range(digits):
        a[:, len(prefix) + digits - 1 - d] = alphabet[(i // len(alphabet) ** d) % len(alphabet)]
    a[:, -1] = ord("\n")
    return a


def permutations(n, length, rng):
    """Groups of 94 lines, each a permutation of its group's bytes; shuffled."""
    groups = -(-n // len(PRINTABLE))
    base = np.repeat(random_lines(groups, length, rng)[:, :-1], len(PRINTABLE), axis=0)
    order = np.argsort(rng.random(base.shape), axis=1)
    a = np.empty((groups * len(PRINTABLE), length), np.uint8)
    a[:, :-1] = np.take_along_axis(base, order, axis=1)
    a[:, -1] = ord("\n")
    return a[rng.permutation(groups * len(PRINTABLE))[:n]]


LINE_SHAPES = {
    "random": lambda n, rng: random_lines(n, 6, rng),
    **{f"last byte {k}": (lambda k: lambda n, rng: grouped(n, k, rng, [k - 2]))(k) for k in (5, 6, 7, 8)},
    "last 2 bytes": lambda n, rng: grouped(n, 7, rng, [5, 4]),
    "first byte": lambda n, rng: grouped(n, 6, rng, [0]),
    "lengths 1-15": lambda n, rng: many_lengths(n, 15, rng),
    "equal prefixes": lambda n, rng: counted(n, b"ab", 4, PRINTABLE),
    "decimal": lambda n, rng: counted(n, b"", 7, np.frombuffer(b"0123456789", np.uint8)),
    "permutations": lambda n, rng: permutations(n, 8, rng),
}


def far_hunk_over(lines):
    """The file of `lines` and a diff of one hunk named at its top, its
    lines the file's last four (the last one changed)."""
    text = lines if isinstance(lines, bytes) else lines.tobytes()
    last = text[:-1].split(b"\n")[-4:]
    hunk = b"".join(b" " + l + b"\n" for l in last[:3]) + b"-" + last[3] + b"\n+changed\n"
    return text, HEAD.encode() + b"@@ -1,4 +1,4 @@\n" + hunk


def status_kib(field):
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith(field + ":"))


def timed_far_apply(directory, text, diff, runs):
    """Best time of `runs` applications of `diff` to `text`, and the most
    memory above the process's size before a call that one took (its peak
    set back before each call where the system allows)."""
    target = os.path.join(directory, "target.toml")
    z = gzip.compress(diff, 1)
    best, peak = None, 0
    for _ in range(runs):
        with open(target, "wb") as f:
            f.write(text)
        try:
            with open("/proc/self/clear_refs", "w") as f:
                f.write("5")
        except OSError:
            pass
        before = status_kib("VmRSS")
        t0 = time.perf_counter()
        tc.io.apply_diff_to_file(z, target)
        dt = time.perf_counter() - t0
        peak = max(peak, (status_kib("VmHWM") - before) * 1024)
        best = dt if best is None else min(best, dt)
    with open(target, "rb") as f:
        assert f.read() == text[: text.rindex(b"\n", 0, len(text) - 1) + 1] + b"changed\n"
    return best, peak


def line_table(directory, sizes, runs):
    print(f"\n{'far hunk over':<16}" + "".join(f"{n:>23}" for n in sizes) + "   peak/bound")
    random_times = {}
    for name, make in LINE_SHAPES.items():
        cells, times, share = [], [], 0.0
        for n in sizes:
            text, diff = far_hunk_over(make(n, np.random.default_rng(n)))
            t, peak = timed_far_apply(directory, text, diff, runs)
            bound = 2 * len(diff) + (4 + 45) * n + 2 * len(text)
            share = max(share, peak / bound)
            del text, diff
            if name == "random":
                random_times[n] = t
            ratio = f"{t / times[-1]:.2f}" if times else "-"
            cells.append(f"{t:>8.2f}s {ratio:>5} {t / random_times[n]:>5.2f}x")
            times.append(t)
        print(f"{name:<16}" + "".join(f"{c:>23}" for c in cells) + f"   {share:>10.2f}", flush=True)


def compressed(directory, diff):
    if isinstance(diff, str):
        return gzip.compress(diff.encode())
    old, new = (os.path.join(directory, name) for name in ("old.toml", "new.toml"))
    for path, text in zip((old, new), diff):
        with open(path, "w") as f:
            f.write(text)
    return tc.io.create_compressed_diff(old, new)


def timed_apply(directory, text, z, runs):
    target = os.path.join(directory, "target.toml")
    best = None
    for _ in range(runs):
        with open(target, "w") as f:
            f.write(text)
        t0 = time.perf_counter()
        try:
            tc.io.apply_diff_to_file(z, target)
        except ValueError:
            pass
        dt = time.perf_counter() - t0
        best = dt if best is None else min(best, dt)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--sizes", default="4000,8000,16000,32000")
    ap.add_argument("--lines", default="2000000,4000000,8000000")
    ap.add_argument("--line-runs", type=int, default=2)
    ap.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else None)
    args = ap.parse_args()
    sizes = [int(s) for s in args.sizes.split(",") if s]
    line_sizes = [int(s) for s in args.lines.split(",") if s]
    logging.getLogger("tarvik_core").setLevel(logging.CRITICAL)
    with tempfile.TemporaryDirectory(dir=args.dir) as d:
        if sizes:
            print(f"{'shape':<18}" + "".join(f"{n:>11}" for n in sizes) + "   doubling ratios")
        for name, make in SHAPES.items() if sizes else ():
            times = []
            for n in sizes:
                text, diff = make(n)
                times.append(timed_apply(d, text, compressed(d, diff), args.runs))
            ratios = [b / a for a, b in zip(times, times[1:])]
            print(f"{name:<18}" + "".join(f"{t * 1e3:>9.2f}ms" for t in times) + "   "
                  + " ".join(f"{r:.2f}" for r in ratios))
        if line_sizes:
            line_table(d, line_sizes, args.line_runs)


if __name__ == "__main__":
    main()
