/*
 * Converts the CPU housekeeping record to and from its 41-byte wire form, makes random records,
 * reads fields by name and renders a text summary. Decoding and encoding use the same field order,
 * framed by HEAD and TAIL. The timestamp never goes on the wire and comes back as 0.
 */
#include "monitoring/cpu_moni_data.hpp"

#include "io/serialization.hpp"
#include "util/float_text.hpp"
#include "util/random.hpp"

namespace tk {

Result<CPUMoniData> CPUMoniData::from_bytestream(ByteView stream, size_t& pos) {
  return decode_fixed<CPUMoniData>(stream, pos);
}

Result<CPUMoniData> CPUMoniData::decode_fields(ByteView stream, size_t& pos) {
  // The fields are read unchecked once they are known to lie in the stream.
  if (pos > stream.size() || stream.size() - pos < SIZE - 2) return unexpected(SerializationError::StreamTooShort);
  CPUMoniData m;
  // The length check above is what the unchecked dereferences rely on.
  m.uptime = *parse_u32(stream, pos);
  m.disk_usage = *parse_u8(stream, pos);
  for (uint32_t& f : m.cpu_freq) f = *parse_u32(stream, pos);
  for (float* t : {&m.cpu_temp, &m.cpu0_temp, &m.cpu1_temp, &m.mb_temp}) *t = *parse_f32(stream, pos);
  m.timestamp = 0;
  return m;
}

Bytes CPUMoniData::to_bytestream() const {
  Bytes out;
  out.reserve(SIZE);
  put_u16(out, HEAD);
  put_u32(out, uptime);
  put_u8(out, disk_usage);
  for (uint32_t f : cpu_freq) put_u32(out, f);
  for (float t : {cpu_temp, cpu0_temp, cpu1_temp, mb_temp}) put_f32(out, t);
  put_u16(out, TAIL);
  return out;
}

CPUMoniData CPUMoniData::from_random() {
  CPUMoniData m;
  m.uptime = random_uint<uint32_t>();
  m.disk_usage = random_uint<uint8_t>();
  for (uint32_t& f : m.cpu_freq) f = random_uint<uint32_t>();
  for (float* t : {&m.cpu_temp, &m.cpu0_temp, &m.cpu1_temp, &m.mb_temp}) *t = random_unit_float();
  m.timestamp = 0;
  return m;
}

std::optional<float> CPUMoniData::get(std::string_view name) const {
  // Every value comes back as float, so integers above 2^24 lose precision: an uptime of 16777217
  // s reads as 16777216.
  if (name == "uptime") return static_cast<float>(uptime);
  if (name == "disk_usage") return static_cast<float>(disk_usage);
  constexpr auto names = keys();
  // cpu_freq0..cpu_freq3 sit at keys() indices 2 to 5, so core i matches names[2 + i].
  for (size_t i = 0; i < 4; ++i)
    if (name == names[2 + i]) return static_cast<float>(cpu_freq[i]);
  if (name == "cpu_temp") return cpu_temp;
  if (name == "cpu0_temp") return cpu0_temp;
  if (name == "cpu1_temp") return cpu1_temp;
  if (name == "mb_temp") return mb_temp;
  if (name == "timestamp") return static_cast<float>(timestamp);
  return std::nullopt;
}

std::string display(const CPUMoniData& m) {
  auto t = [](float v) { return fixed_text(static_cast<double>(v), 2); };
  // std::to_string promotes disk_usage to int, so 42 prints as "42", not as a character.
  return "<CPUMoniData:\n  core0   temp [°C] : " + t(m.cpu0_temp) +
         " \n  core1   temp [°C] : " + t(m.cpu1_temp) +
         " \n  CPU     temp [°C] : " + t(m.cpu_temp) +
         " \n  MB      temp [°C] : " + t(m.mb_temp) +
         " \n  CPU (4) freq [Hz] : " + std::to_string(m.cpu_freq[0]) + " | " + std::to_string(m.cpu_freq[1]) + " | " +
         std::to_string(m.cpu_freq[2]) + " | " + std::to_string(m.cpu_freq[3]) +
         " \n  Disc usage   [%]  : " + std::to_string(m.disk_usage) +
         " \n  Uptime       [s]  : " + std::to_string(m.uptime) + ">";
}

}  // namespace tk
