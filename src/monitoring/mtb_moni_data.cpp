/*
 * Decodes, encodes and reads out the master trigger board record. decode_fields reads the fields
 * that follow the head, in wire order. to_bytestream writes the head, the fields and the tail. get
 * turns the temperature and supply codes into °C and V through temp_celsius and supply_volts, and
 * passes the other fields on raw.
 */
#include "monitoring/mtb_moni_data.hpp"

#include "io/serialization.hpp"
#include "util/float_text.hpp"
#include "util/random.hpp"

namespace tk {

Result<MtbMoniData> MtbMoniData::from_bytestream(ByteView stream, size_t& pos) {
  return decode_fixed<MtbMoniData>(stream, pos);
}

// pos > size is checked first so the subtraction cannot wrap; the 22 bytes asked for are the 20
// field bytes plus the two-byte tail.
Result<MtbMoniData> MtbMoniData::decode_fields(ByteView stream, size_t& pos) {
  // The fields are read unchecked once they are known to lie in the stream.
  if (pos > stream.size() || stream.size() - pos < SIZE - 2) return unexpected(SerializationError::StreamTooShort);
  MtbMoniData m;
  // Read in wire order, which differs from the member order: rb_lost_rate follows tiu_status.
  m.tiu_busy_len = *parse_u32(stream, pos);
  m.tiu_status = *parse_u8(stream, pos);
  m.rb_lost_rate = *parse_u8(stream, pos);
  m.daq_queue_len = *parse_u16(stream, pos);
  m.temp = *parse_u16(stream, pos);
  m.vccint = *parse_u16(stream, pos);
  m.vccaux = *parse_u16(stream, pos);
  m.vccbram = *parse_u16(stream, pos);
  m.rate = *parse_u16(stream, pos);
  m.lost_rate = *parse_u16(stream, pos);
  m.timestamp = 0;
  return m;
}

Bytes MtbMoniData::to_bytestream() const {
  Bytes out;
  out.reserve(SIZE);
  put_u16(out, HEAD);
  put_u32(out, tiu_busy_len);
  put_u8(out, tiu_status);
  put_u8(out, rb_lost_rate);
  // The seven 16-bit fields in wire order; 2 + 4 + 1 + 1 + 14 + 2 gives the 24 bytes reserved.
  for (uint16_t v : {daq_queue_len, temp, vccint, vccaux, vccbram, rate, lost_rate}) put_u16(out, v);
  put_u16(out, TAIL);
  return out;
}

MtbMoniData MtbMoniData::from_random() {
  MtbMoniData m;
  m.tiu_busy_len = random_uint<uint32_t>();
  m.tiu_status = random_uint<uint8_t>();
  m.daq_queue_len = random_uint<uint16_t>();
  m.temp = random_uint<uint16_t>();
  m.vccint = random_uint<uint16_t>();
  m.vccaux = random_uint<uint16_t>();
  m.vccbram = random_uint<uint16_t>();
  m.rb_lost_rate = random_uint<uint8_t>();
  m.rate = random_uint<uint16_t>();
  m.lost_rate = random_uint<uint16_t>();
  // timestamp stays 0, as decoding leaves it, so a random record equals its decoded bytes under
  // ==.
  m.timestamp = 0;
  return m;
}

float MtbMoniData::temp_celsius(uint16_t code) {
  // Linear in the code: 2400 gives 2400 * 503.975 / 4096 - 273.15, about 22.15 °C.
  return static_cast<float>(code) * 503.975f * (1.0f / 4096.0f) - 273.15f;
}

// Code 1365 gives 1365 * 3 / 2048, about 2.0 V.
float MtbMoniData::supply_volts(uint16_t code) { return static_cast<float>(code) * 3.0f * (1.0f / 2048.0f); }

std::optional<float> MtbMoniData::get(std::string_view name) const {
  // With one board, board_id is always 0; a float holds whole numbers exactly only up to 2^24, so
  // a larger timestamp comes back rounded.
  if (name == "board_id") return 0.0f;
  if (name == "tiu_busy_len") return static_cast<float>(tiu_busy_len);
  if (name == "tiu_status") return static_cast<float>(tiu_status);
  if (name == "daq_queue_len") return static_cast<float>(daq_queue_len);
  if (name == "temp") return temp_celsius(temp);
  if (name == "vccint") return supply_volts(vccint);
  if (name == "vccaux") return supply_volts(vccaux);
  if (name == "vccbram") return supply_volts(vccbram);
  if (name == "rb_lost_rate") return static_cast<float>(rb_lost_rate);
  if (name == "rate") return static_cast<float>(rate);
  if (name == "lost_rate") return static_cast<float>(lost_rate);
  if (name == "timestamp") return static_cast<float>(timestamp);
  return std::nullopt;
}

// Rates and counts print raw, the temperature to 2 decimals and the supplies in volts to 3;
// all-ones unset fields print as numbers, not as the unset text.
std::string display(const MtbMoniData& m) {
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  auto f = [](float v, int d) { return fixed_text(static_cast<double>(v), d); };
  return "<MtbMoniData:\n  MTB  EVT RATE  [Hz] " + std::to_string(m.rate) +
         "\n  LOST EVT RATE  [Hz] " + std::to_string(m.lost_rate) +
         "\n  LOST RB EVT R  [Hz] " + std::to_string(m.rb_lost_rate) +
         "\n  TIU BUSY CNT  [CLK] " + std::to_string(m.tiu_busy_len) +
         "\n  DAQ QUEUE LEN       " + std::to_string(m.daq_queue_len) +
         "\n  --- TIU STATUS ---\n    EMU MODE          " + flag(m.tiu_emulation_mode()) +
         "\n    USE AUX LINK      " + flag(m.tiu_use_aux_link()) +
         "\n    TIU BAD           " + flag(m.tiu_bad()) +
         "\n    BUSY STUCK        " + flag(m.tiu_busy_stuck()) +
         "\n    IGNORE BUSY       " + flag(m.tiu_ignore_busy()) +
         "\n  --- --- --- --- --\n  FPGA TEMP      [°C] " + f(m.fpga_temp(), 2) +
         "\n  VCCINT          [V] " + f(MtbMoniData::supply_volts(m.vccint), 3) +
         "\n  VCCAUX          [V] " + f(MtbMoniData::supply_volts(m.vccaux), 3) +
         ",\n  VCCBRAM         [V] " + f(MtbMoniData::supply_volts(m.vccbram), 3) + ">";
}

}  // namespace tk
