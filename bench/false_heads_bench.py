"""What false heads cost the readers: TOF stream and frame files of 1 and
2 MiB made of heads (and zeros), read with logging off, beside an intact
file of the same size.

  dense:  heads back to back, each claiming a 1 MiB record (in the 2 MiB
          file, those of its first half fit in the file)
  flood:  AA AA 55 55 over and over (every head claims far more than the file)
  walk:   heads back to back in the first half, zeros in the second; the
          tail each head claims lies in the zeros, 16, 32, 64 .. 8192 bytes
          past the one before, then 8192 bytes apart, and back at the start
          of the zeros when their end is reached: each tail just past a
          look-ahead window that doubles up to 8 KiB as it moves forward
  intact: records of 100 bytes (TOF) or frames of one small packet

For each: the best time of --runs, and the bytes the process took in through
read calls (rchar of /proc/self/io) as a multiple of the file.  The ratios
that matter: a file of false heads against the intact one, and a 2 MiB file
against the 1 MiB one (cost linear in the file: about 2).

  PYTHONPATH=build-py python3 bench/false_heads_bench.py [--runs 5] [--dir /tmp]

This is a benchmark, not a test: it prints a table and always exits 0.
"""
import argparse
import logging
import os
import shutil
import struct
import tempfile
import time

import tarvik_core as tc
from common import envelope


def rchar():
    with open("/proc/self/io") as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    return 0


def repeated(unit, total):
    return (unit * (total // len(unit) + 1))[:total]


def walk(head, head_size, total):
    """`total` bytes: heads made by head(size) back to back in the first
    half, zeros in the second; each head's tail walks through the zeros in
    steps that double from 16 bytes up to 8 KiB."""
    n = total // 2 // head_size
    zeros_at = n * head_size
    where, step = zeros_at, 16
    out = bytearray()
    for i in range(n):
        out += head(where - (i + 1) * head_size)
        where += step
        step = min(step * 2, 8192)
        if where + 2 > total:
            where, step = zeros_at, 16
    return bytes(out) + bytes(total - len(out))


def one_frame(directory):
    """The bytes of one frame holding one 100-byte TOF packet, as the writer
    puts it in a file."""
    frame = tc.io.VXFrame()
    frame.put_tofpacket(tc.packets.TofPacket.from_bytestream(envelope(20, bytes(91)), 0), "p")
    d = os.path.join(directory, "w")
    os.makedirs(d, exist_ok=True)
    w = tc.io.VXWriter(d, 1, timestamp="240101_000000UTC")
    w.add_frame(frame)
    del w
    with open(os.path.join(d, "Run1_0.240101_000000UTC.zelk"), "rb") as f:
        data = f.read()
    shutil.rmtree(d)
    return data


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5, help="runs of each file (the best counts)")
    ap.add_argument("--dir", default=None, help="where to write the files (default: a temporary directory)")
    args = ap.parse_args()
    logging.disable(logging.CRITICAL)
    root = tempfile.mkdtemp(prefix="tk_bench_", dir=args.dir)
    try:
        frame = one_frame(root)
        kinds = {
            "TOF": (tc.io.TofPacketReader, envelope(20, bytes(91)), b"\xaa\xaa\x14" + struct.pack("<I", 1 << 20),
                    lambda size: b"\xaa\xaa\x14" + struct.pack("<I", size), 7),
            "frame": (tc.io.VXReader, frame, b"\xaa\xaa" + struct.pack("<Q", 1 << 20),
                      lambda size: b"\xaa\xaa" + struct.pack("<Q", size), 10),
        }
        names = ("intact", "dense", "flood", "walk")
        print(f"{'file':22} {'1 MiB ms':>9} {'2 MiB ms':>9} {'x intact':>9} {'2/1 MiB':>8} {'read/size':>9}")
        for kind, (reader, intact_unit, dense_unit, head, head_size) in kinds.items():
            best = {}
            taken = {}
            for name in names:
                for mib in (1, 2):
                    path = os.path.join(root, f"{kind}_{name}_{mib}.bin")
                    if name == "walk":
                        data = walk(head, head_size, mib << 20)
                    else:
                        unit = {"intact": intact_unit, "dense": dense_unit, "flood": b"\xaa\xaa\x55\x55"}[name]
                        data = repeated(unit, mib << 20)
                    with open(path, "wb") as f:
                        f.write(data)
                    for _ in range(args.runs):
                        r0 = rchar()
                        t0 = time.perf_counter()
                        for _p in reader(path):
                            pass
                        t = time.perf_counter() - t0
                        taken[(name, mib)] = (rchar() - r0) / len(data)
                        best[(name, mib)] = min(t, best.get((name, mib), t))
            for name in names:
                t1, t2 = best[(name, 1)], best[(name, 2)]
                print(f"{kind + ' ' + name:22} {t1 * 1e3:9.2f} {t2 * 1e3:9.2f} {t2 / best[('intact', 2)]:9.1f} "
                      f"{t2 / t1:8.2f} {taken[(name, 2)]:9.1f}")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
