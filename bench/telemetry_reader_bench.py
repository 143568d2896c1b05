"""Reading raw telemetry files three ways, on one core, from the page cache:

  (a) raw:     the bytes of the files read in 1 MiB blocks
  (b) reader:  iterating tarvik_core.io.TelemetryPacketReader (dedup off)
  (c) dedup:   the same with duplicate suppression by counter and checksum
  (d) merged:  (b) plus decoding every event packet into a TelemetryEvent

The synthetic stream is a repeated block of small housekeeping packets and
merged event packets with a few tracker hits.

  PYTHONPATH=build-py python3 bench/telemetry_reader_bench.py [--mb 200] [--dir /tmp]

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
from common import raw_read


RAW_PATTERN = r"RAW(\d{6})_(\d{6})\.bin$"


def packet(type_code, timestamp, counter, checksum, payload):
    return struct.pack("<HBIHHH", 0x90EB, type_code, timestamp, counter, 13 + len(payload), checksum) + payload


def merged_payload(event_id, n_hits):
    hits = b"".join(bytes([0x45, 0x2B, i & 0xFF, 0x01]) for i in range(n_hits))
    return (bytes([1]) + bytes(9) + struct.pack("<IBH", event_id, 0, 0) + bytes([0xBB]) +
            struct.pack("<H", n_hits) + hits + bytes([0xCC, 0x01]) + bytes(6))


def write_stream(directory, total_bytes, files=4):
    """Counters run on over the whole stream (wrapping at 2^16) with
    checksums that differ per wrap, so duplicate suppression drops nothing."""
    os.makedirs(directory, exist_ok=True)
    hk = bytes(40)
    merged = [merged_payload(i, 8) for i in range(64)]
    per_file = int(total_bytes / files)
    n = 0
    for f in range(files):
        with open(os.path.join(directory, f"RAW240501_12000{f}.bin"), "wb") as out:
            written = 0
            while written < per_file:
                parts = []
                for i in range(64):
                    parts.append(packet(92, n, n & 0xFFFF, (n >> 16) & 0xFFFF, hk))
                    parts.append(packet(90, n + 1, (n + 1) & 0xFFFF, ((n + 1) >> 16) & 0xFFFF, merged[i]))
                    n += 2
                block = b"".join(parts)
                out.write(block)
                written += len(block)
    return n


def timed(fn):
    t0 = time.perf_counter()
    n = fn()
    return time.perf_counter() - t0, n


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=float, default=200.0)
    ap.add_argument("--dir", default=tempfile.gettempdir())
    args = ap.parse_args()
    # Without a database every tracker hit logs its missing strip; the
    # benchmark measures decoding, not logging.
    logging.disable(logging.CRITICAL)
    d = tempfile.mkdtemp(dir=args.dir, prefix="tk_telemetry_bench_")
    try:
        n_packets = write_stream(d, int(args.mb * 1e6))
        size = sum(os.path.getsize(os.path.join(d, f)) for f in os.listdir(d))

        def raw():
            # The raw files, listed as the reader lists them.
            return raw_read(d, RAW_PATTERN)

        def reader(dedup=False):
            return lambda: sum(1 for _ in tc.io.TelemetryPacketReader(d, dedup=dedup))

        def merged():
            n = 0
            for p in tc.io.TelemetryPacketReader(d):
                if p.is_event_packet():
                    tc.events.TelemetryEvent.from_telemetrypacket(p)
                    n += 1
            return n

        assert raw() == size, "the raw baseline must read every file"  # also warms the page cache
        print(f"{size / 1e6:.0f} MB, {n_packets} packets")
        print(f"{'way':<8} {'s':>8} {'MB/s':>8} {'Mpkt/s':>8}")
        for name, fn in [("raw", raw), ("reader", reader()), ("dedup", reader(True)), ("merged", merged)]:
            t, _ = timed(fn)
            print(f"{name:<8} {t:8.3f} {size / 1e6 / t:8.0f} {n_packets / 1e6 / t:8.2f}")
    finally:
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
