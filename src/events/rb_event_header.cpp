/*
 * Converts the readout-board event header between its fixed 30-byte wire form and RBEventHeader,
 * and renders it as text. Reading goes through decode_fixed, which calls decode_fields for the 26
 * bytes between head and tail; append_to writes head, fields and tail in the same order. One
 * 16-bit word holds either the DRS deadtime or the FPGA temperature, chosen by a flag stored in
 * the top bit of the channel-mask word.
 */
#include "events/rb_event_header.hpp"

#include "io/serialization.hpp"
#include "util/float_text.hpp"
#include "util/format.hpp"
#include "util/random.hpp"

namespace tk {

Result<RBEventHeader> RBEventHeader::from_bytestream(ByteView stream, size_t& pos) {
  return decode_fixed<RBEventHeader>(stream, pos);
}

// Called by decode_fixed with `pos` just past the head; the tail has been
// found 28 bytes after the head, so every field lies inside the stream.
Result<RBEventHeader> RBEventHeader::decode_fields(ByteView stream, size_t& pos) {
  const uint8_t* p = stream.data() + pos;  // p[0] is byte h + 2
  RBEventHeader h;
  h.rb_id = p[0];
  h.event_id = load_u32(p + 1);
  uint8_t b7 = p[5], b8 = p[6];
  // From b8, only bit 0 (channel 9, mask bit 8) and bit 7 (mask bit 15, the flag) are kept, and
  // the rest are dropped. For example, b7 = 0xFF and b8 = 0x81 give mask 0x81FF with the flag set.
  h.channel_mask = uint16_t(b7 + 256u * (b8 & 0x81u));
  h.drs_deadtime_instead_fpga_temp = (b8 & 0x80u) != 0;
  h.status_byte = p[7];
  h.stop_cell = load_u16(p + 8);
  h.rb_paddle_id = RBPaddleID::from_bytes(p + 10);
  h.spare[0] = p[15];
  h.spare[1] = p[16];
  h.spare[2] = p[17];
  // Only the field picked by the flag receives the word; the other keeps its default.
  uint16_t v = load_u16(p + 18);
  if (h.drs_deadtime_instead_fpga_temp)
    h.drs_deadtime = v;
  else
    h.fpga_temp = v;
  h.timestamp32 = load_u32(p + 20);
  h.timestamp16 = load_u16(p + 24);
  // The 26 field bytes leave pos at the tail, 28 bytes past the head.
  pos += 26;
  return h;
}

void RBEventHeader::append_to(Bytes& out) const {
  put_u16(out, HEAD);
  put_u8(out, rb_id);
  put_u32(out, event_id);
  // Mask bits 9-15 are cleared and bit 15 is rebuilt from the flag, so a decoded mask such as
  // 0x81FF is written back unchanged.
  put_u16(out, uint16_t((channel_mask & 0x1FF) | (drs_deadtime_instead_fpga_temp ? 0x8000 : 0)));
  put_u8(out, status_byte);
  put_u16(out, stop_cell);
  uint8_t map[5];
  rb_paddle_id.write_bytes(map);
  put_bytes(out, ByteView(map, 5));
  put_bytes(out, ByteView(spare, 3));
  put_u16(out, drs_deadtime_instead_fpga_temp ? drs_deadtime : fpga_temp);
  put_u32(out, timestamp32);
  put_u16(out, timestamp16);
  put_u16(out, TAIL);
}

Bytes RBEventHeader::to_bytestream() const {
  Bytes out;
  out.reserve(SIZE);
  append_to(out);
  return out;
}

RBEventHeader RBEventHeader::from_random() {
  RBEventHeader h;
  h.rb_id = random_uint<uint8_t>();
  h.event_id = random_uint<uint32_t>();
  h.status_byte = random_uint<uint8_t>();
  h.stop_cell = random_uint<uint16_t>();
  h.rb_paddle_id = RBPaddleID::from_random();
  uint32_t s = random_uint<uint32_t>();
  h.spare[0] = uint8_t(s);
  h.spare[1] = uint8_t(s >> 8);
  h.spare[2] = uint8_t(s >> 16);
  h.timestamp32 = random_uint<uint32_t>();
  h.timestamp16 = random_uint<uint16_t>();
  h.drs_deadtime_instead_fpga_temp = random_bool();
  if (h.drs_deadtime_instead_fpga_temp)
    h.drs_deadtime = random_uint<uint16_t>();
  else
    h.fpga_temp = random_uint<uint16_t>();
  // Bit 15 mirrors the flag, so the mask matches what decode_fields builds from the written bytes.
  h.channel_mask = uint16_t((random_uint<uint16_t>() & 0x1FF) | (h.drs_deadtime_instead_fpga_temp ? 0x8000 : 0));
  return h;
}

std::vector<uint8_t> RBEventHeader::get_channels() const {
  std::vector<uint8_t> out;
  out.reserve(9);
  // Only mask bits 0-8 count, so the flag bit 15 never becomes a channel; a mask of 0x8103 gives
  // slots 0, 1 and 8.
  for (uint8_t k = 0; k < 9; ++k)
    if (channel_mask & (1u << k)) out.push_back(k);
  return out;
}

float RBEventHeader::get_fpga_temp() const {
  // Only the low 12 bits are used, as raw × 503.975 / 4096 − 273.15; for example, raw 2048 gives
  // about −21.16.
  float raw = float(fpga_temp & 0xFFF);
  return raw * 503.975f * 0x1p-12f + -273.15f;
}

std::string display(const RBEventHeader& h) {
  std::string s = "<RBEventHeader:";
  s += tk::format("\n  RB ID            {}", int(h.rb_id));
  s += tk::format("\n  event id         {}", h.event_id);
  s += tk::format("\n  ch mask          {}", h.channel_mask);
  s += tk::format("\n  has ch9          {}", h.has_ch9());
  s += "\n  ch mapping       " + display(h.rb_paddle_id);
  if (h.drs_deadtime_instead_fpga_temp)
    s += tk::format("\n  DRS deadtime          : {}", h.drs_deadtime);
  else
    s += "\n  FPGA T [\u00b0C]    : " + fixed_text(h.get_fpga_temp(), 2);
  s += tk::format("\n  timestamp32      {}", h.timestamp32);
  s += tk::format("\n  timestamp16      {}", h.timestamp16);
  s += tk::format("\n   |-> timestamp48 {}", h.get_timestamp48());
  s += tk::format("\n  stop cell        {}", h.stop_cell);
  if (h.drs_lost_trigger()) s += "\n  !! DRS4 REPORTS LOST TRIGGER!";
  if (h.is_event_fragment()) s += "\n  !! EVENT FRAGMENT!";
  if (h.lost_lock()) s += "\n  !! RB CLOCK IS NOT LOCKED!";
  if (h.lost_lock_last_sec()) s += "\n  !! RB CLOCK HAS LOST ITS LOCK WITHIN THE LAST SECOND!";
  // The all-clear line appears only when the low four status bits are all zero.
  if ((h.status_byte & 0x0F) == 0)
    s += "\n  -- locked: YES, locked last second; YES, no event fragemnet, and no lost trigger!";
  s.push_back('>');
  return s;
}

}  // namespace tk
