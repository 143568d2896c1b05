/*
 * Decodes, encodes and reads out PAMoniData: a board id, 16 temperatures and 16 bias voltages as
 * 32-bit floats. One compile-time table of 34 readers, in key order, serves accessor, get and row
 * alike, so keys() must list its names in the table's order.
 */
#include "monitoring/pa_moni_data.hpp"

#include <utility>

#include "io/serialization.hpp"
#include "util/float_text.hpp"
#include "util/random.hpp"

namespace tk {

Result<PAMoniData> PAMoniData::from_bytestream(ByteView stream, size_t& pos) {
  return decode_fixed<PAMoniData>(stream, pos);
}

// Every parse is checked and its error returned; the timestamp keeps its default.
Result<PAMoniData> PAMoniData::decode_fields(ByteView stream, size_t& pos) {
  PAMoniData m;
  auto id = parse_u8(stream, pos);
  if (!id) return unexpected(id.error());
  m.board_id = *id;
  // All temperatures are read before all biases, matching to_bytestream.
  for (auto* arr : {&m.temps, &m.biases})
    for (float& v : *arr) {
      auto f = parse_f32(stream, pos);
      if (!f) return unexpected(f.error());
      v = *f;
    }
  return m;
}

Bytes PAMoniData::to_bytestream() const {
  Bytes out;
  out.reserve(SIZE);
  put_u16(out, HEAD);
  put_u8(out, board_id);
  for (float v : temps) put_f32(out, v);
  for (float v : biases) put_f32(out, v);
  put_u16(out, TAIL);
  return out;
}

PAMoniData PAMoniData::from_random() {
  PAMoniData m;
  m.board_id = random_uint<uint8_t>();
  for (float& v : m.temps) v = random_unit_float();
  for (float& v : m.biases) v = random_unit_float();
  return m;
}

namespace {

template <size_t I>
float read_temp(const PAMoniData& m) {
  return m.temps[I];
}
template <size_t I>
float read_bias(const PAMoniData& m) {
  return m.biases[I];
}

// One reader per key, in key order.
template <size_t... I>
constexpr std::array<MoniAccessor<PAMoniData>, 34> make_accessors(std::index_sequence<I...>) {
  // Capture-less lambdas become plain function pointers; the table runs board_id, temps 0 to 15,
  // biases 0 to 15, timestamp.
  return {[](const PAMoniData& m) { return static_cast<float>(m.board_id); }, &read_temp<I>..., &read_bias<I>...,
          [](const PAMoniData& m) { return static_cast<float>(m.timestamp); }};
}
constexpr auto kAccessors = make_accessors(std::make_index_sequence<16>{});

}  // namespace

// Linear search over the 34 names; an unknown name gives nullptr, which get turns into nullopt.
MoniAccessor<PAMoniData> PAMoniData::accessor(std::string_view name) {
  constexpr auto names = keys();
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return kAccessors[i];
  return nullptr;
}

// Writes all 34 values, so out must hold 34 floats.
void PAMoniData::row(const PAMoniData& m, float* out) { moni_row<kAccessors>(m, out); }

std::optional<float> PAMoniData::get(std::string_view name) const {
  if (MoniAccessor<PAMoniData> read = accessor(name)) return read(*this);
  return std::nullopt;
}

std::string display(const PAMoniData& m) {
  auto label = [](char c, size_t n) {
    // Pads the label to five characters: 'T' and 1 give "  T1   : ", 'V' and 16 give "  V16  : ".
    std::string l = c + std::to_string(n);
    l.resize(5, ' ');
    return "  " + l + ": ";
  };
  std::string s = "<PAMoniData:\n  Board ID : " + std::to_string(m.board_id) + "\n  **16 Temp values**";
  for (size_t i = 0; i < 16; ++i) {
    const float t = m.temps[i];
    s += "\n" + label('T', i + 1) +
         (t == kMoniUnset ? std::string(kMoniUnsetText) : fixed_text(static_cast<double>(t), 2)) + " [°C]";
  }
  s += "\n  **16 Bias voltages**";
  for (size_t i = 0; i < 16; ++i)
    s += "\n" + label('V', i + 1) + fixed_text(static_cast<double>(m.biases[i]), 3) + " [V]";
  return s + ">";
}

}  // namespace tk
