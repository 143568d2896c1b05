import struct

import pytest

FIELDS = ["channels000_031", "channels032_063", "channels064_095", "channels096_127", "channels128_159",
          "channels160_191", "channels192_223", "channels224_255", "channels256_297", "channels298_319"]


def status_bytes(words):
    return struct.pack("<H10IH", 0xAAAA, *words, 0x5555)


def test_new_record_and_pack(tc):
    S = tc.tof.TofDetectorStatus
    s = S()
    assert all(getattr(s, f) == 0 for f in FIELDS)
    p = s.pack()
    assert p.packet_type == tc.packets.TofPacketType.TofDetectorStatus
    assert p.payload == bytes([0xAA, 0xAA]) + bytes(40) + bytes([0x55, 0x55])
    assert repr(s).startswith("<PyWrapper: <TofDetectorStatus\n Ch 000 - 031 0\n Ch 032 - 063 0")
    assert repr(s).endswith("\n Ch 298 - 319 0>>")
    assert not hasattr(s, "to_bytestream")
    with pytest.raises(AttributeError):
        s.channels000_031 = 1


def test_decoding(tc):
    S = tc.tof.TofDetectorStatus
    words = [0xFFFFFFFF, 255, 0, 1, 2, 3, 4, 5, 0x55555555, 9]
    data = b"\0\0\0" + status_bytes(words)
    for form in (data, list(data)):
        s = S.from_bytestream(form, 0)
        assert [getattr(s, f) for f in FIELDS] == words
    assert "Ch 000 - 031 ffffffff\n Ch 032 - 063 ff\n Ch 064 - 095 0\n" in repr(s)
    assert S.from_tofpacket(s.pack()).channels256_297 == 0x55555555
    for stream, err in [(status_bytes(words)[:43], "StreamTooShort"),
                        (status_bytes(words)[:-2] + b"\0\0\x55\x55", "WrongByteSize")]:
        with pytest.raises(ValueError, match=f"^Unable to deserialize bytestream! <SerializationError : {err}>$"):
            S.from_bytestream(stream, 0)
    with pytest.raises(OSError, match="IncorrectPacketType"):
        S.from_tofpacket(tc.tof.TofRunConfig().pack())
    r = S.from_random()
    assert S.from_tofpacket(r.pack()).pack().payload == r.pack().payload
