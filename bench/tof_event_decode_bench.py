"""Decoding TofEvents against copying their bytes, on one core.

For events of several shapes (hits only; hits and readout-board events),
the time of TofEvent.from_bytestream on the payload is set beside the time
of copying the same bytes (bytes(bytearray(payload))) and of
TofPacket.unpack, per event and per MB.

  PYTHONPATH=build-py python3 bench/tof_event_decode_bench.py [--seconds 0.5]

This is a benchmark, not a test: it prints a table and always exits 0.
"""
import argparse
import time

import tarvik_core as tc


def timed(fn, seconds):
    n, t0 = 0, time.perf_counter()
    while True:
        for _ in range(50):
            fn()
        n += 50
        dt = time.perf_counter() - t0
        if dt >= seconds:
            return dt / n


def shaped_event(want_hits, want_boards):
    """A random event with at least the wanted numbers of hits and boards."""
    best = None
    for _ in range(2000):
        e = tc.events.TofEvent.from_random()
        if e.nhits >= want_hits and len(e.rb_events) >= want_boards:
            return e
        if best is None or (e.nhits, len(e.rb_events)) > (best.nhits, len(best.rb_events)):
            best = e
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=0.5)
    args = ap.parse_args()
    E = tc.events.TofEvent
    rows = [("hits only", shaped_event(4, 0)), ("hits + boards", shaped_event(2, 3)), ("empty", E())]
    print(f"{'event':<14} {'bytes':>8} {'copy us':>9} {'decode us':>10} {'unpack us':>10} {'decode MB/s':>12}")
    for name, ev in rows:
        pk = ev.pack()
        payload = pk.payload
        t_copy = timed(lambda: bytes(bytearray(payload)), args.seconds)
        t_dec = timed(lambda: E.from_bytestream(payload, 0), args.seconds)
        t_unp = timed(pk.unpack, args.seconds)
        mbps = len(payload) / t_dec / 1e6
        print(f"{name:<14} {len(payload):>8} {t_copy * 1e6:>9.2f} {t_dec * 1e6:>10.2f} {t_unp * 1e6:>10.2f} {mbps:>12.1f}")


if __name__ == "__main__":
    main()
