"""Nothing read from bytes or files may crash the interpreter: every decoder
fed with cut, mutated and random input either returns a record or raises an
ordinary Python exception."""
import random

import pytest

import tarvik_core as tc
from unlisted import unlisted_class

RECORDS = [
    tc.events.RBEvent, tc.events.RBWaveform, tc.events.TofEvent,
    tc.monitoring.EventBuilderHB, tc.monitoring.DataSinkHB, tc.monitoring.MasterTriggerHB,
    tc.monitoring.PAMoniData, tc.monitoring.PBMoniData, tc.monitoring.MtbMoniData,
    tc.monitoring.LTBMoniData, tc.monitoring.RBMoniData, tc.monitoring.CPUMoniData,
    tc.tof.TofDetectorStatus, tc.tof.TofCommand, tc.tof.TriggerConfig, tc.tof.TofRunConfig,
    tc.calibration.RBCalibrations,
]
TELEMETRY_PAYLOADS = ["GPSPacket", "MagnetoMeter", "TrackerDAQHSKPacket", "TrackerDAQTempPacket",
                      "TrackerEventIDEchoPacket", "TrackerTempLeakPacket"]


def variants(valid, rng, n_mutations=60):
    """Prefixes (sampled for long records), single-byte and multi-byte
    mutations, and random streams."""
    step = max(1, len(valid) // 150)
    for cut in range(0, len(valid), step):
        yield valid[:cut]
    for _ in range(n_mutations):
        b = bytearray(valid)
        for _ in range(rng.randint(1, 4)):
            b[rng.randrange(len(b))] = rng.randrange(256)
        yield bytes(b)
    for _ in range(20):
        yield bytes(rng.randrange(256) for _ in range(rng.randrange(64)))


def decoded_or_refused(call):
    try:
        call()
    except (ValueError, OSError, KeyError, OverflowError):
        pass


@pytest.mark.parametrize("cls", RECORDS, ids=lambda c: c.__name__)
def test_record_decoders_refuse_bad_bytes_cleanly(cls):
    rng = random.Random(cls.__name__)
    for _ in range(3):
        packet = cls.from_random().pack()
        valid = bytes(packet.payload)
        for stream in variants(valid, rng):
            decoded_or_refused(lambda: cls.from_bytestream(stream, 0))
            decoded_or_refused(lambda: cls.from_bytestream(stream, rng.randrange(len(stream) + 3)))
        # The same bytes as a packet: the generic unpack and the typed one.
        wire = bytes(packet.to_bytestream())
        for stream in variants(wire, rng, 30):
            try:
                p = tc.packets.TofPacket.from_bytestream(stream, 0)
            except (ValueError, OSError):
                continue
            decoded_or_refused(p.unpack)
            decoded_or_refused(lambda: cls.from_tofpacket(p))


def test_telemetry_decoders_refuse_bad_bytes_cleanly():
    rng = random.Random(7)
    header = bytes.fromhex("EB90") + bytes(11)
    classes = [unlisted_class(n) for n in TELEMETRY_PAYLOADS] + [tc.events.TelemetryEvent]
    for _ in range(300):
        payload = bytes(rng.randrange(256) for _ in range(rng.randrange(200)))
        ptype = rng.choice([0, 10, 80, 81, 82, 83, 84, 90, 100, 110, 120, 190, 191, 200, 201, 202])
        stream = bytearray(header + payload)
        stream[2] = ptype
        stream[9:11] = (13 + len(payload)).to_bytes(2, "little")
        try:
            packet = tc.packets.TelemetryPacket.from_bytestream(bytes(stream), 0)
        except Exception as e:  # the package exception derives from Exception
            assert type(e).__name__ == "PySerializationError"
            continue
        for cls in classes:
            decoded_or_refused(lambda: cls.from_telemetrypacket(packet))


@pytest.mark.parametrize("reader", ["TofPacketReader", "TelemetryPacketReader", "VXReader"])
def test_readers_survive_damaged_files(tmp_path, reader):
    rng = random.Random(reader)
    good = b"".join(bytes(tc.events.TofEvent.from_random().pack().to_bytestream()) for _ in range(20))
    for i in range(6):
        b = bytearray(good)
        for _ in range(40):
            b[rng.randrange(len(b))] = rng.choice([0xAA, 0x55, 0xEB, 0x90, 0xFF, 0x00, rng.randrange(256)])
        name = "Run1_1.240101_00000%dUTC.tof.zelk" % i if reader != "TelemetryPacketReader" else "RAW240101_00000%d.bin" % i
        if reader == "VXReader":
            name = name.replace(".tof.zelk", ".zelk")
        (tmp_path / name).write_bytes(bytes(b[: rng.randrange(len(b))]))
    r = getattr(tc.io, reader)(str(tmp_path))
    n = 0
    for _ in range(5):  # a damaged record ends one iteration; iterate again
        for _ in r:
            n += 1
    assert n >= 0
