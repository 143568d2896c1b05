"""Reading TOF stream files four ways, on one core, from the page cache:

  (a) raw:     the bytes of the files read in 1 MiB blocks (what `cat` does)
  (b) python:  a plain-Python reader of the packet envelope (struct + buffered
               file reads, as a user would write it)
  (c) reader:  iterating tarvik_core.io.TofPacketReader
  (d) unpack:  (c) plus decoding every TofEvent packet into a TofEvent
  (i) iter:    for the housekeeping run, struct.iter_unpack making one tuple
               per record from the same bytes already in memory (CPython's
               own cost of one object per record)

Synthetic runs are written first: small packets (32-byte payloads),
housekeeping-sized packets (100 bytes on disk), waveform-sized packets and,
when the module has TofEvent, packed random TofEvents.

  PYTHONPATH=build-py python3 bench/tof_reader_bench.py [--gb 1.0] [--dir /tmp] [--repeat 3]

(d) runs with a small paddle database (every paddle id a random event can
name) given through TARVIK_DB_URL: without one, every hit of a random event
logs "Got paddle id ... not in given map!" and (d) would mostly time the
logging.  Ways (a) to (c) of one run are timed in turns, `--repeat` rounds,
and the best time of each way counts, so that a busy machine slows them
alike.

This is a benchmark, not a test: it prints a table and always exits 0.
"""
import argparse
import os
import shutil
import struct
import sys
import tempfile

import tarvik_core as tc
from common import envelope, files_of, raw_read, take_turns

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python", "database"))
from db_fixture import Db, paddle  # noqa: E402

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
    """The envelope read with struct and buffered reads (the head, type and
    size in one read of 7 bytes, the payload as one bytes object, the tail),
    resynchronising on the head marker when something else is found."""
    count = 0
    for name in files_of(directory):
        with open(name, "rb") as f:
            read = f.read
            while True:
                head = read(7)
                if len(head) < 7:
                    break
                if head[:2] != b"\xaa\xaa":
                    f.seek(-6, 1)
                    continue
                _ptype, size = struct.unpack_from("<BI", head, 2)
                payload = read(size)
                tail = read(2)
                if len(payload) < size or len(tail) < 2:
                    break
                if tail != b"\x55\x55":
                    continue
                count += 1
    return count


def iter_unpack_in_memory(directory):
    """CPython's own per-record floor: struct.iter_unpack making one tuple
    (head, type, size, payload bytes, tail) per record from the file's bytes
    already in memory; only for runs of one packet size.  The reading of the
    bytes is not timed."""
    count = 0
    for name, data in _file_bytes(directory):
        size = struct.unpack_from("<I", data, 3)[0]
        for _ in struct.iter_unpack(f"<HBI{size}sH", data):
            count += 1
    return count


_FILE_BYTES = {}


def _file_bytes(directory):
    if directory not in _FILE_BYTES:
        _FILE_BYTES.clear()
        _FILE_BYTES[directory] = [(n, open(n, "rb").read()) for n in files_of(directory)]
    return _FILE_BYTES[directory]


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


def paddle_database(directory):
    """A database with a paddle for every id a hit can carry (one byte)."""
    db = Db(os.path.join(directory, "paddles.sqlite"))
    db.insert("tof_db_paddle", *[paddle(i, 1 + i // 8, 1 + i % 8, 2, panel_id=1) for i in range(256)])
    return db.path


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
    ap.add_argument("--repeat", type=int, default=3, help="rounds of timing; the best time counts")
    args = ap.parse_args()
    total = int(args.gb * 1e9)
    root = tempfile.mkdtemp(prefix="tk_bench_", dir=args.dir)
    os.environ["TARVIK_DB_URL"] = paddle_database(root)
    try:
        runs = [
            ("small (32 B payload)", [envelope(RB_MONI_DATA, bytes(range(32)))]),
            ("housekeeping (100 B packet)", [envelope(RB_MONI_DATA, bytes(range(91)))]),
            ("waveform (20 kB payload)", [envelope(RB_EVENT, os.urandom(20000))]),
        ]
        events = tof_event_packets()
        if events:
            runs.append(("TofEvent (random, packed)", events))

        rows = []
        for label, packets in runs:
            d = os.path.join(root, str(len(rows)))
            payload, n = write_run(d, packets, total)
            size = sum(os.path.getsize(f) for f in files_of(d))
            ways = [("a", raw_read), ("b", python_reader), ("c", reader_iterate)]
            if label.startswith("TofEvent"):
                ways.append(("d", reader_unpack))
            elif label.startswith("housekeeping"):
                _file_bytes(d)  # read before the timing starts
                ways.append(("i", iter_unpack_in_memory))
            t = take_turns(max(1, args.repeat), [(name, fn, d) for name, fn in ways])
            assert t["b"][0] == n and t["c"][0] == n, (t["b"][0], t["c"][0], n)
            assert "d" not in t or t["d"][0] == n
            assert "i" not in t or t["i"][0] == n
            td = t["d"][1] if "d" in t else None
            ti = t["i"][1] if "i" in t else None
            rows.append((label, n, size, payload, t["a"][1], t["b"][1], t["c"][1], td, ti))
            _FILE_BYTES.clear()
            shutil.rmtree(d)

        print(f"{'run':28} {'way':8} {'packets/s':>12} {'MB/s':>9} {'ns/packet':>10}")
        for label, n, size, payload, ta, tb, tc_, td, ti in rows:
            for way, t in (("(a) raw", ta), ("(b) py", tb), ("(c) rdr", tc_), ("(d) unp", td), ("(i) iter", ti)):
                if t is None:
                    continue
                print(f"{label:28} {way:8} {n / t:12.0f} {size / t / 1e6:9.0f} {t / n * 1e9:10.1f}")
            ratios = f"c/a {ta / tc_:.2f}  c/b {tb / tc_:.2f}  time c/b {tc_ / tb:.3f}"
            if ti:
                ratios += f"  time c/i {tc_ / ti:.3f}"
            if td:
                ratios += f"  d/a {ta / td:.2f}  d payload {payload / td / 1e6:.0f} MB/s"
            print(f"{label:28} ratios of speed: {ratios}")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
