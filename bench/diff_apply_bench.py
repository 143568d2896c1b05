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

  PYTHONPATH=build-py python3 bench/diff_apply_bench.py [--runs 3] [--sizes 4000,8000,16000,32000] [--dir DIR]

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
    ap.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else None)
    args = ap.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    logging.getLogger("tarvik_core").setLevel(logging.CRITICAL)
    print(f"{'shape':<18}" + "".join(f"{n:>11}" for n in sizes) + "   doubling ratios")
    with tempfile.TemporaryDirectory(dir=args.dir) as d:
        for name, make in SHAPES.items():
            times = []
            for n in sizes:
                text, diff = make(n)
                times.append(timed_apply(d, text, compressed(d, diff), args.runs))
            ratios = [b / a for a, b in zip(times, times[1:])]
            print(f"{name:<18}" + "".join(f"{t * 1e3:>9.2f}ms" for t in times) + "   "
                  + " ".join(f"{r:.2f}" for r in ratios))


if __name__ == "__main__":
    main()
