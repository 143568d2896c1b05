/*
 * Encodes, decodes and shows one local trigger board's housekeeping: a board byte and five floats
 * between head and tail. kFloats pairs each float member with its key in wire order, and decode,
 * encode, from_random and get all walk it, so reordering it changes the wire layout and the key
 * lookup together.
 */
#include "monitoring/ltb_moni_data.hpp"

#include "io/serialization.hpp"
#include "util/float_text.hpp"
#include "util/random.hpp"

namespace tk {

namespace {
using F = float LTBMoniData::*;
// The float fields in wire order, with their keys.
constexpr std::array<std::pair<std::string_view, F>, 5> kFloats{{{"trenz_temp", &LTBMoniData::trenz_temp},
                                                                 {"ltb_temp", &LTBMoniData::ltb_temp},
                                                                 {"thresh0", &LTBMoniData::thresh0},
                                                                 {"thresh1", &LTBMoniData::thresh1},
                                                                 {"thresh2", &LTBMoniData::thresh2}}};
}  // namespace

Result<LTBMoniData> LTBMoniData::from_bytestream(ByteView stream, size_t& pos) {
  return decode_fixed<LTBMoniData>(stream, pos);
}

// Reads the body after the head: board_id, then the five floats. The first failed read returns its
// error, and timestamp stays 0 since it is not on the wire.
Result<LTBMoniData> LTBMoniData::decode_fields(ByteView stream, size_t& pos) {
  LTBMoniData m;
  auto id = parse_u8(stream, pos);
  if (!id) return unexpected(id.error());
  m.board_id = *id;
  for (const auto& [name, field] : kFloats) {
    auto f = parse_f32(stream, pos);
    if (!f) return unexpected(f.error());
    m.*field = *f;
  }
  return m;
}

Bytes LTBMoniData::to_bytestream() const {
  Bytes out;
  out.reserve(SIZE);
  put_u16(out, HEAD);
  put_u8(out, board_id);
  for (const auto& [name, field] : kFloats) put_f32(out, this->*field);
  put_u16(out, TAIL);
  return out;
}

LTBMoniData LTBMoniData::from_random() {
  LTBMoniData m;
  m.board_id = random_uint<uint8_t>();
  for (const auto& [name, field] : kFloats) m.*field = random_unit_float();
  return m;
}

std::optional<float> LTBMoniData::get(std::string_view name) const {
  if (name == "board_id") return static_cast<float>(board_id);
  // The loader-set timestamp is readable here too; as a float it keeps only 24 bits of precision.
  if (name == "timestamp") return static_cast<float>(timestamp);
  for (const auto& [n, field] : kFloats)
    if (n == name) return this->*field;
  return std::nullopt;
}

std::string display(const LTBMoniData& m) {
  auto f = [](float v, int d) { return fixed_text(static_cast<double>(v), d); };
  return "<LTBMoniData:\n  Board ID  : " + std::to_string(m.board_id) +
         "\n  ** Temperatures **\n  TRENZ TMP : " + f(m.trenz_temp, 2) + " [°C]\n  LTB   TMP : " + f(m.ltb_temp, 2) +
         " [°C]\n  ** Threshold Voltages **\n  THR HIT, THR BETA, THR VETO : " + f(m.thresh0, 3) + " | " +
         f(m.thresh1, 3) + " | " + f(m.thresh2, 3) + " [mV]>";
}

}  // namespace tk
