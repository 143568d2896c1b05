"""TofEvent byte forms for tests: the V0 layout (no summary, no board block)
and the 44-byte hit record."""
import struct

HIT = b"\xf0\xf0"  # head of a hit record


def hit_bytes(paddle_id, time_a=0.0, time_b=0.0, peak_a=0.0, peak_b=0.0):
    # 44-byte hit: head, id, ten halves, version 0x40, nine halves, tail.
    halves = [time_a, time_b, peak_a, peak_b] + [0.0] * 6
    body = struct.pack("<B10e", paddle_id, *halves) + b"\x40" + struct.pack("<9e", *[0.0] * 9)
    return HIT + body + b"\x0f\x0f"


def event_bytes(status_byte=0x00, masks=(), dsi_j_mask=0, link_mask=0, hits=(), tail=0x5555, ts16=0, ts32=0):
    # V0 / V1-less layout: no summary block, no board block.
    out = struct.pack("<HBHBI", 0xAAAA, status_byte, 0x0060, 3, 77)
    out += struct.pack("<BIHHHIB", 20, ts32, ts16, 5, 2, dsi_j_mask, len(masks))
    out += b"".join(struct.pack("<H", m) for m in masks)
    out += struct.pack("<QH", link_mask, len(hits)) + b"".join(hits)
    return out + struct.pack("<H", tail)
