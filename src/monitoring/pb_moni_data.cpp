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

Bytes PBMoniData::to_bytestream() const {
  Bytes out;
  out.reserve(SIZE);
  put_u16(out, HEAD);
  put_u8(out, board_id);
  for (const float* v : wire_floats(*this)) put_f32(out, *v);
  put_u16(out, TAIL);
  return out;
}

PBMoniData PBMoniData::from_random() {
  PBMoniData m;
  m.board_id = random_uint<uint8_t>();
  for (float* v : wire_floats(m)) *v = random_unit_float();
  return m;
}

std::optional<float> PBMoniData::get(std::string_view name) const {
  if (name == "board_id") return static_cast<float>(board_id);
  if (name == "timestamp") return static_cast<float>(timestamp);
  constexpr auto names = keys();
  const auto values = wire_floats(*this);
  for (size_t i = 0; i < values.size(); ++i)
    if (name == names[1 + i]) return *values[i];
  return std::nullopt;
}

std::string display(const PBMoniData& m) {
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
