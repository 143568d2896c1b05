"""What the shape of a TOML document costs its reading: cut files with many
extra keys of one shape, read by `TofCuts.from_toml` (the extra keys are
parsed, then skipped), at a size and at twice that size.

  dotted:   k0.x = 1 ... then k0.y = 1 ... (each line looks up a dotted-key table)
  arrays:   [[t0]] ... twice over (each header looks up an array of tables)
  implicit: [a0.b] ... then [a0] ... (each header looks up an implicit table)
  inline:   one inline table holding the dotted keys
  plain:    k0 = 1 ... (the reference: one key per line)
  deep:     lines of keys 256 parts deep, the most the parser takes

The ratio that matters: the time of the doubled file against the first
(cost linear in the file: about 2).

  PYTHONPATH=build-py python3 bench/toml_documents_bench.py [--lines 40000] [--runs 3]

This is a benchmark, not a test: it prints a table and always exits 0.
"""
import argparse
import os
import tempfile

import tarvik_core as tc
from common import best_of_two


def shapes(n):
    deep = ".".join(["a"] * 254)
    return {
        "dotted": "".join(f"k{i}.x=1\n" for i in range(n)) + "".join(f"k{i}.y=1\n" for i in range(n)),
        "arrays": "".join(f"[[t{i}]]\n" for i in range(n)) * 2,
        "implicit": "".join(f"[a{i}.b]\n" for i in range(n)) + "".join(f"[a{i}]\n" for i in range(n)),
        "inline": "x={" + ",".join(f"k{i}.x=1" for i in range(n)) + "," + ",".join(f"k{i}.y=1" for i in range(n)) + "}\n",
        "plain": "".join(f"k{i}=1\n" for i in range(2 * n)),
        "deep": "".join(f"d.{deep}.k{i}=1\n" for i in range(n // 64)),
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lines", type=int, default=40000)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    cuts = tc.tof.TofCuts()
    with tempfile.TemporaryDirectory() as d:
        base = os.path.join(d, "base")
        cuts.to_toml(base)
        with open(base + ".toml") as f:
            settings = f.read()
        print(f"{'shape':<10}{'size MB':>10}{'time s':>10}{'2x MB':>10}{'2x time s':>11}{'ratio':>8}")
        small, big = shapes(args.lines), shapes(2 * args.lines)
        for name in small:
            row = []
            for text in (small[name], big[name]):
                path = os.path.join(d, name + ".toml")
                with open(path, "w") as f:
                    f.write(settings + text)
                best = None
                for _ in range(args.runs):
                    _, t = best_of_two(tc.tof.TofCuts.from_toml, path)
                    best = t if best is None else min(best, t)
                row.append((os.path.getsize(path) / 1e6, best))
            (s1, t1), (s2, t2) = row
            print(f"{name:<10}{s1:>10.2f}{t1:>10.3f}{s2:>10.2f}{t2:>11.3f}{t2 / t1:>8.2f}")


if __name__ == "__main__":
    main()
