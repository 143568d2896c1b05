/*
 * Encodes, decodes and reads the power-board record. wire_floats lists pointers to the 22 floats
 * in wire order, and decode_fields, to_bytestream and from_random all walk that one list, so they
 * cannot disagree on order. kAccessors holds one reader per key in keys() order. accessor maps a
 * name to its index there, and get and row build on that. display formats the record for people
 * and shows unset values as text.
 */
#include "monitoring/pb_moni_data.hpp"

#include <type_traits>

#include "io/serialization.hpp"
#include "util/float_text.hpp"
#include "util/random.hpp"

namespace tk {

namespace {

// The 22 floats in wire order (= key order from key 2 on), as pointers
// into `m` (const or not).
template <class M>
auto wire_floats(M& m) {
  using P = std::conditional_t<std::is_const_v<M>, const float*, float*>;
  // Slot i feeds key i+1: rail r, component c lands in slot 3r+c, and the temperatures take slots
  // 18 to 21. Adding a field means raising 22 here and keeping keys() in step.
  std::array<P, 22> out{};
  size_t i = 0;
  for (auto* rail : {&m.p3v6_preamp_vcp, &m.n1v6_preamp_vcp, &m.p3v4f_ltb_vcp, &m.p3v4d_ltb_vcp, &m.p3v6_ltb_vcp,
                     &m.n1v6_ltb_vcp})
    for (auto& v : *rail) out[i++] = &v;
  for (P t : {&m.pds_temp, &m.pas_temp, &m.nas_temp, &m.shv_temp}) out[i++] = t;
  return out;
}

}  // namespace

Result<PBMoniData> PBMoniData::from_bytestream(ByteView stream, size_t& pos) {
  return decode_fixed<PBMoniData>(stream, pos);
}

// Starts at the board id, the byte after the head in to_bytestream's layout. It reads the floats
// in the order they are written, returns the first parse error it meets, and leaves timestamp at
// 0.
Result<PBMoniData> PBMoniData::decode_fields(ByteView stream, size_t& pos) {
  PBMoniData m;
  auto id = parse_u8(stream, pos);
  if (!id) return unexpected(id.error());
  m.board_id = *id;
  for (float* v : wire_floats(m)) {
    auto f = parse_f32(stream, pos);
    if (!f) return unexpected(f.error());
    *v = *f;
  }
  return m;
}

// Writes 2 + 1 + 22×4 + 2 = 93 bytes, matching SIZE, so the reserve is exact.
Bytes PBMoniData::to_bytestream() const {
  Bytes out;
  out.reserve(SIZE);
  put_u16(out, HEAD);
  put_u8(out, board_id);
  for (const float* v : wire_floats(*this)) put_f32(out, *v);
  put_u16(out, TAIL);
  return out;
}

// timestamp keeps its default 0, as a decoded record has it.
PBMoniData PBMoniData::from_random() {
  PBMoniData m;
  m.board_id = random_uint<uint8_t>();
  for (float* v : wire_floats(m)) *v = random_unit_float();
  return m;
}

namespace {

using Rail = PBMoniData::Vcp PBMoniData::*;
// The field and index are template arguments, so each reader is a plain function with no captured
// state and fits the constexpr table.
template <Rail R, size_t C>
float read_rail(const PBMoniData& m) {
  return (m.*R)[C];
}
template <float PBMoniData::*F>
float read_float(const PBMoniData& m) {
  return m.*F;
}
template <Rail R>
constexpr std::array<MoniAccessor<PBMoniData>, 3> rail() {
  return {&read_rail<R, 0>, &read_rail<R, 1>, &read_rail<R, 2>};
}

// One reader per key, in key order.
constexpr std::array<MoniAccessor<PBMoniData>, 24> make_accessors() {
  std::array<MoniAccessor<PBMoniData>, 24> out{};
  out[0] = [](const PBMoniData& m) { return static_cast<float>(m.board_id); };
  const std::array<std::array<MoniAccessor<PBMoniData>, 3>, 6> rails{
      rail<&PBMoniData::p3v6_preamp_vcp>(), rail<&PBMoniData::n1v6_preamp_vcp>(), rail<&PBMoniData::p3v4f_ltb_vcp>(),
      rail<&PBMoniData::p3v4d_ltb_vcp>(),   rail<&PBMoniData::p3v6_ltb_vcp>(),    rail<&PBMoniData::n1v6_ltb_vcp>()};
  for (size_t r = 0; r < 6; ++r)
    for (size_t c = 0; c < 3; ++c) out[1 + 3 * r + c] = rails[r][c];
  out[19] = &read_float<&PBMoniData::pds_temp>;
  out[20] = &read_float<&PBMoniData::pas_temp>;
  out[21] = &read_float<&PBMoniData::nas_temp>;
  out[22] = &read_float<&PBMoniData::shv_temp>;
  // As a float, a timestamp above 2^24 is rounded: 16777217 reads as 16777216.
  out[23] = [](const PBMoniData& m) { return static_cast<float>(m.timestamp); };
  return out;
}
constexpr auto kAccessors = make_accessors();

}  // namespace

// Linear search of the 24 keys; the index found picks the reader, which relies on kAccessors
// following key order. An unknown name gives nullptr.
MoniAccessor<PBMoniData> PBMoniData::accessor(std::string_view name) {
  constexpr auto names = keys();
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return kAccessors[i];
  return nullptr;
}

// out needs room for 24 floats, filled in keys() order.
void PBMoniData::row(const PBMoniData& m, float* out) { moni_row<kAccessors>(m, out); }

std::optional<float> PBMoniData::get(std::string_view name) const {
  if (MoniAccessor<PBMoniData> read = accessor(name)) return read(*this);
  return std::nullopt;
}

std::string display(const PBMoniData& m) {
  // Values equal to kMoniUnset print as kMoniUnsetText instead of a number.
  auto f = [](float v, int decimals) {
    return v == kMoniUnset ? std::string(kMoniUnsetText) : fixed_text(static_cast<double>(v), decimals);
  };
  auto rail = [&](const PBMoniData::Vcp& r) {
    return f(r[0], 3) + "  [V] | " + f(r[1], 3) + " [A] | " + f(r[2], 3) + " [W]";
  };
  return "<PBMoniData:\n  BOARD ID     :  " + std::to_string(m.board_id) +
         "\n  ** Temperatures **"
         "\n  PDS TMP      :  " + f(m.pds_temp, 2) + " [°C]"
         "\n  PAS TMP      :  " + f(m.pas_temp, 2) + " [°C]"
         "\n  NAS TMP      :  " + f(m.nas_temp, 2) + " [°C]"
         "\n  SHV TMP      :  " + f(m.shv_temp, 2) + " [°C]"
         "\n  ** Power **"
         "\n  P3V6  Preamp :  " + rail(m.p3v6_preamp_vcp) +
         "\n  N1V6  Preamp : " + rail(m.n1v6_preamp_vcp) +
         "\n  P3V4f LTB    :  " + rail(m.p3v4f_ltb_vcp) +
         "\n  P3V4d LTB    :  " + rail(m.p3v4d_ltb_vcp) +
         "\n  P3V6  LTB    :  " + rail(m.p3v6_ltb_vcp) +
         "\n  N1V6  LTB    : " + rail(m.n1v6_ltb_vcp) + ">";
}

}  // namespace tk
