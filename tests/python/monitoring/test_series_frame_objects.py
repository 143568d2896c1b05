"""Frame files read by every series kind with from_object=TofPacket: an
object under the kind's name that cannot be taken out as a TOF packet is
reported on standard output and passed over, like an undecodable telemetry
object, and the records around it are all filed."""
import struct

import pytest

KINDS = ["PAMoniData", "LTBMoniData", "RBMoniData", "PBMoniData", "MtbMoniData", "CPUMoniData",
         "EventBuilderHB", "DataSinkHB", "MasterTriggerHB"]
TOF, TELEMETRY = 10, 20


def obj(payload, ftype=TOF, tail=0x5555):
    return struct.pack("<HBBI", 0xAAAA, 0, ftype, len(payload)) + payload + struct.pack("<H", tail)


def frame(objects, offsets=None):
    """The bytes of one frame holding (name, object bytes) in order; an
    offset given in `offsets` replaces the true one of that name."""
    index, storage = b"", b""
    for name, o in objects:
        at = (offsets or {}).get(name, len(storage))
        index += struct.pack("<H", len(name)) + name.encode() + struct.pack("<QB", at, o[3])
        storage += o
    body = bytes([len(objects)]) + index + storage
    return struct.pack("<HQ", 0xAAAA, len(body)) + body + b"\x55\x55"


def broken_cases(tof):
    """(case, object bytes, offsets, error variant) of objects that cannot be
    taken out as a TOF packet; `tof` is a good packet's bytes."""
    return [
        ("telemetry object", obj(tof, ftype=TELEMETRY), None, "IncorrectPacketType"),
        ("TOF packet cut short", obj(tof[:20]), None, "StreamTooShort"),
        ("TOF packet without head", obj(b"\x00\x00" + tof[2:]), None, "HeadInvalid"),
        ("TOF packet with wrong tail", obj(tof[:-2] + b"\x00\x00"), None, "TailInvalid"),
        ("object with wrong tail", obj(tof, tail=0), None, "TailInvalid"),
        ("object outside the storage", obj(tof), 10**6, "StreamTooShort"),
    ]


@pytest.mark.parametrize("name", KINDS)
def test_unreadable_object_is_skipped(tc, name, tmp_path, capfd):
    R = getattr(tc.monitoring, name)
    S = getattr(tc.monitoring, name + "Series")
    first, second = f"TofPacketType.{name}", f"PacketType.{name}"
    recs = [R.from_random() for _ in range(3)]
    tofs = [r.pack().to_bytestream() for r in recs]
    expect = sorted(tuple(r.get(k) for k in R.keys()) for r in recs)
    for case, bad, offset, variant in broken_cases(tofs[0]):
        path = tmp_path / f"{case.replace(' ', '_')}.vx"
        path.write_bytes(
            frame([(first, obj(tofs[0]))])
            # the broken object under the first name, a good one under the second
            + frame([(first, bad), (second, obj(tofs[1]))], None if offset is None else {first: offset})
            + frame([(first, obj(tofs[2]))]))
        capfd.readouterr()
        s = S()
        assert s.add_vxfile(str(path), tc.io.VXFrameObjectType.TofPacket) is None, case
        assert capfd.readouterr().out == f"Error unpacking! <SerializationError : {variant}>\n", case
        df = s.get_dataframe()
        assert sorted(df.rows()) == expect, case
        assert s.timestamps == []
