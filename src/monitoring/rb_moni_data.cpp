/*
 * Encodes, decodes and reads the readout-board record. kWireFloats names the 36 float fields in
 * wire order and drives decoding, encoding and from_random. kAccessors pairs every readable name
 * with a plain reader function, and kRow reorders those readers into keys() order at compile time
 * for row. A static_assert stops the build if any key lacks a reader. Besides formatting the text
 * form, display uses mag_tot and lost_event_ids_over_rate to derive two values the record does not
 * store.
 */
#include "monitoring/rb_moni_data.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "io/serialization.hpp"
#include "util/float_text.hpp"
#include "util/random.hpp"

namespace tk {

namespace {

using F = float RBMoniData::*;

// The 36 float fields in wire order (lost_event_ids after mag_z).
constexpr std::array<F, 36> kWireFloats{
    &RBMoniData::tmp_drs,          &RBMoniData::tmp_clk,          &RBMoniData::tmp_adc,
    &RBMoniData::tmp_zynq,         &RBMoniData::tmp_lis3mdltr,    &RBMoniData::tmp_bm280,
    &RBMoniData::pressure,         &RBMoniData::humidity,         &RBMoniData::mag_x,
    &RBMoniData::mag_y,            &RBMoniData::mag_z,            &RBMoniData::lost_event_ids,
    &RBMoniData::drs_dvdd_voltage, &RBMoniData::drs_dvdd_current, &RBMoniData::drs_dvdd_power,
    &RBMoniData::p3v3_voltage,     &RBMoniData::p3v3_current,     &RBMoniData::p3v3_power,
    &RBMoniData::zynq_voltage,     &RBMoniData::zynq_current,     &RBMoniData::zynq_power,
    &RBMoniData::p3v5_voltage,     &RBMoniData::p3v5_current,     &RBMoniData::p3v5_power,
    &RBMoniData::adc_dvdd_voltage, &RBMoniData::adc_dvdd_current, &RBMoniData::adc_dvdd_power,
    &RBMoniData::adc_avdd_voltage, &RBMoniData::adc_avdd_current, &RBMoniData::adc_avdd_power,
    &RBMoniData::drs_avdd_voltage, &RBMoniData::drs_avdd_current, &RBMoniData::drs_avdd_power,
    &RBMoniData::n1v5_voltage,     &RBMoniData::n1v5_current,     &RBMoniData::n1v5_power};

// The floats from their wire bytes, each field named at compile time.
template <size_t... I>
void load_wire_floats(RBMoniData& m, const uint8_t* d, std::index_sequence<I...>) {
  ((m.*kWireFloats[I] = std::bit_cast<float>(load_u32(d + 4 * I))), ...);
}

// The member pointer is a template argument, so each field gets its own captureless function that
// fits the constexpr kAccessors table.
template <F field>
float read_float(const RBMoniData& m) {
  return m.*field;
}

// Every name `get` answers: the 38 keys and mag_tot.
constexpr std::array<std::pair<std::string_view, MoniAccessor<RBMoniData>>, 39> kAccessors{{
    {"board_id", [](const RBMoniData& m) { return static_cast<float>(m.board_id); }},
    {"rate", [](const RBMoniData& m) { return static_cast<float>(m.rate); }},
    {"tmp_drs", &read_float<&RBMoniData::tmp_drs>},
    {"tmp_clk", &read_float<&RBMoniData::tmp_clk>},
    {"tmp_adc", &read_float<&RBMoniData::tmp_adc>},
    {"tmp_zynq", &read_float<&RBMoniData::tmp_zynq>},
    {"tmp_lis3mdltr", &read_float<&RBMoniData::tmp_lis3mdltr>},
    {"tmp_bm280", &read_float<&RBMoniData::tmp_bm280>},
    {"pressure", &read_float<&RBMoniData::pressure>},
    {"humidity", &read_float<&RBMoniData::humidity>},
    {"mag_x", &read_float<&RBMoniData::mag_x>},
    {"mag_y", &read_float<&RBMoniData::mag_y>},
    {"mag_z", &read_float<&RBMoniData::mag_z>},
    {"drs_dvdd_voltage", &read_float<&RBMoniData::drs_dvdd_voltage>},
    {"drs_dvdd_current", &read_float<&RBMoniData::drs_dvdd_current>},
    {"drs_dvdd_power", &read_float<&RBMoniData::drs_dvdd_power>},
    {"p3v3_voltage", &read_float<&RBMoniData::p3v3_voltage>},
    {"p3v3_current", &read_float<&RBMoniData::p3v3_current>},
    {"p3v3_power", &read_float<&RBMoniData::p3v3_power>},
    {"zynq_voltage", &read_float<&RBMoniData::zynq_voltage>},
    {"zynq_current", &read_float<&RBMoniData::zynq_current>},
    {"zynq_power", &read_float<&RBMoniData::zynq_power>},
    {"p3v5_voltage", &read_float<&RBMoniData::p3v5_voltage>},
    {"p3v5_current", &read_float<&RBMoniData::p3v5_current>},
    {"p3v5_power", &read_float<&RBMoniData::p3v5_power>},
    {"adc_dvdd_voltage", &read_float<&RBMoniData::adc_dvdd_voltage>},
    {"adc_dvdd_current", &read_float<&RBMoniData::adc_dvdd_current>},
    {"adc_dvdd_power", &read_float<&RBMoniData::adc_dvdd_power>},
    {"adc_avdd_voltage", &read_float<&RBMoniData::adc_avdd_voltage>},
    {"adc_avdd_current", &read_float<&RBMoniData::adc_avdd_current>},
    {"adc_avdd_power", &read_float<&RBMoniData::adc_avdd_power>},
    {"drs_avdd_voltage", &read_float<&RBMoniData::drs_avdd_voltage>},
    {"drs_avdd_current", &read_float<&RBMoniData::drs_avdd_current>},
    {"drs_avdd_power", &read_float<&RBMoniData::drs_avdd_power>},
    {"n1v5_voltage", &read_float<&RBMoniData::n1v5_voltage>},
    {"n1v5_current", &read_float<&RBMoniData::n1v5_current>},
    {"n1v5_power", &read_float<&RBMoniData::n1v5_power>},
    {"timestamp", [](const RBMoniData& m) { return static_cast<float>(m.timestamp); }},
    {"mag_tot", [](const RBMoniData& m) { return m.mag_tot(); }},
}};

// The accessors of the keys, in key order.
constexpr auto kRow = [] {
  // For each key, takes the reader of the same name from kAccessors. The match is by name, so the
  // order of kAccessors and its extra mag_tot entry do not matter. row follows keys() exactly,
  // including where keys() puts timestamp before n1v5_power.
  constexpr auto keys = RBMoniData::keys();
  std::array<MoniAccessor<RBMoniData>, keys.size()> row{};
  // 38 × 39 string comparisons, all at compile time. A key without a match would leave a null
  // slot, which the static_assert below rules out.
  for (size_t i = 0; i < keys.size(); ++i)
    for (const auto& [name, read] : kAccessors)
      if (name == keys[i]) row[i] = read;
  return row;
}();
// Checked by name: a function address compared with null is no constant
// expression in a build with the undefined-behaviour sanitizer.
static_assert(
    [] {
      // Every key must find its name among the kAccessors entries, or compilation stops with the
      // message below.
      for (std::string_view key : RBMoniData::keys()) {
        bool found = false;
        for (const auto& [name, read] : kAccessors) found = found || name == key;
        if (!found) return false;
      }
      return true;
    }(),
    "every key has an accessor");

}  // namespace

Result<RBMoniData> RBMoniData::from_bytestream(ByteView stream, size_t& pos) {
  return decode_fixed<RBMoniData>(stream, pos);
}

// Starts at the board id, the byte after the head in to_bytestream's layout, and leaves pos just
// past the last float.
Result<RBMoniData> RBMoniData::decode_fields(ByteView stream, size_t& pos) {
  RBMoniData m;
  // Board id, rate and the floats: with all of them there, one check for
  // the lot (the common case); otherwise field by field, failing where the
  // bytes end.
  constexpr size_t kFieldBytes = 3 + 4 * kWireFloats.size();
  // pos <= size is tested first so that size - pos cannot wrap when pos is already past the end.
  // Example: with 147 bytes left the fast path runs; with 146 the checked parse below runs and
  // fails on the last float.
  if (pos <= stream.size() && stream.size() - pos >= kFieldBytes) {
    const uint8_t* d = stream.data() + pos;
    m.board_id = d[0];
    // The rate is the two bytes after the board id. The floats start at offset 3, four bytes each,
    // in kWireFloats order.
    m.rate = load_u16(d + 1);
    load_wire_floats(m, d + 3, std::make_index_sequence<kWireFloats.size()>{});
    pos += kFieldBytes;
    m.timestamp = 0;
    return m;
  }
  // Slow path: the same layout read one field at a time, returning the error of the first field
  // that does not fit.
  auto id = parse_u8(stream, pos);
  if (!id) return unexpected(id.error());
  m.board_id = *id;
  auto rate = parse_u16(stream, pos);
  if (!rate) return unexpected(rate.error());
  m.rate = *rate;
  for (F field : kWireFloats) {
    auto v = parse_f32(stream, pos);
    if (!v) return unexpected(v.error());
    m.*field = *v;
  }
  m.timestamp = 0;
  return m;
}

// 2 head + 1 id + 2 rate + 36×4 floats + 2 tail = 151 bytes, matching SIZE.
Bytes RBMoniData::to_bytestream() const {
  Bytes out;
  out.reserve(SIZE);
  put_u16(out, HEAD);
  put_u8(out, board_id);
  put_u16(out, rate);
  for (F field : kWireFloats) put_f32(out, this->*field);
  put_u16(out, TAIL);
  return out;
}

// Every wire field gets a random value, and timestamp is 0 as in a decoded record.
RBMoniData RBMoniData::from_random() {
  RBMoniData m;
  m.board_id = random_uint<uint8_t>();
  m.rate = random_uint<uint16_t>();
  for (F field : kWireFloats) m.*field = random_unit_float();
  m.timestamp = 0;
  return m;
}

// The magnitude of the field vector.  (The flight software's own display
// added mag_z² outside the root, which mixes G and G²; the magnitude is what
// the name and the unit promise.)
float RBMoniData::mag_tot() const { return std::sqrt(mag_x * mag_x + mag_y * mag_y + mag_z * mag_z); }

// Example: lost_event_ids 5 at rate 200 gives 5 × 100 / 200 = 2.5 percent. A zero rate returns 0
// instead of dividing by zero.
float RBMoniData::lost_event_ids_over_rate() const {
  if (rate == 0) return 0.0f;
  return (lost_event_ids * 100.0f) / static_cast<float>(rate);
}

// Linear search over all 39 names, mag_tot included. So get and accessor answer "mag_tot" although
// row does not carry it; unknown names give nullptr.
MoniAccessor<RBMoniData> RBMoniData::accessor(std::string_view name) {
  for (const auto& [n, read] : kAccessors)
    if (n == name) return read;
  return nullptr;
}

// kRow has 38 readers in keys() order, so out needs room for 38 floats.
void RBMoniData::row(const RBMoniData& m, float* out) { moni_row<kRow>(m, out); }

std::optional<float> RBMoniData::get(std::string_view name) const {
  if (MoniAccessor<RBMoniData> read = accessor(name)) return read(*this);
  return std::nullopt;
}

std::string display(const RBMoniData& m) {
  // Unlike the power-board display, there is no kMoniUnset check here: unset fields print as that
  // number with 3 decimals.
  auto f = [](float v) { return fixed_text(static_cast<double>(v), 3); };
  auto rail = [&](std::string_view label, float v, float c, float p) {
    return std::string(label) + f(v) + "  [V] | " + f(c) + " [A] | " + f(p) + " [W]";
  };
  std::string s = "<RBMoniData:\n  BOARD ID       " + std::to_string(m.board_id);
  s += "\n  RATE           " + std::to_string(m.rate);
  // This line shows the percentage from lost_event_ids_over_rate, not the raw lost_event_ids
  // value.
  s += "    [Hz] \n  LOST EV IDS    " + f(m.lost_event_ids_over_rate());
  s += " [%/Rate]   \n  ** Temperatures **\n  DRS TMP        " + f(m.tmp_drs);
  s += " [°C]\n  CLK TMP        " + f(m.tmp_clk);
  s += " [°C]\n  ADC TMP        " + f(m.tmp_adc);
  s += " [°C]\n  ZYNQ TMP       " + f(m.tmp_zynq);
  s += " [°C]\n  LIS3MDLTR TMP  " + f(m.tmp_lis3mdltr);
  s += " [°C]  \n  BM280 TMP      " + f(m.tmp_bm280);
  s += " [°C]\n  ** Ambience **\n  PRESSURE       " + f(m.pressure);
  s += " [hPa]\n  HUMIDITY       " + f(m.humidity);
  s += " [%]\n  MAG_X , MAG_Y, MAG_Z, MAG_TOT:\n   |->  " + f(m.mag_x);
  s += " [G] | " + f(m.mag_y);
  s += " [G] | " + f(m.mag_z);
  s += " [G] | " + f(m.mag_tot());
  s += " [G]\n  ** Power **\n";
  // The rails print in an order of their own here, not in wire or key order.
  s += rail("  ZYNQ 3.3V         Power:  ", m.zynq_voltage, m.zynq_current, m.zynq_power) + "\n";
  s += rail("  3.3V              Power:  ", m.p3v3_voltage, m.p3v3_current, m.p3v3_power) + "\n";
  s += rail("  3.5V              Power:  ", m.p3v5_voltage, m.p3v5_current, m.p3v5_power) + "\n";
  s += rail("  -1.5V             Power: ", m.n1v5_voltage, m.n1v5_current, m.n1v5_power) + "\n";
  s += rail("  DRS4 Digital 2.5V Power:  ", m.drs_dvdd_voltage, m.drs_dvdd_current, m.drs_dvdd_power) + "\n";
  s += rail("  DRS4 Analog 2.5V  Power:  ", m.drs_avdd_voltage, m.drs_avdd_current, m.drs_avdd_power) + "\n";
  s += rail("  ADC Digital 2.5V  Power:  ", m.adc_dvdd_voltage, m.adc_dvdd_current, m.adc_dvdd_power) + "\n";
  s += rail("  ADC Analog 3.0V   Power:  ", m.adc_avdd_voltage, m.adc_avdd_current, m.adc_avdd_power) + ">";
  return s;
}

}  // namespace tk
