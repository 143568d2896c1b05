/*
 * Unpacks a tracker hit from its 4-byte wire form, places it using a strip map keyed by strip_id,
 * clamps pedestal subtraction at zero, and renders a multi-line text form.
 */
#include "events/tracker_hit.hpp"

#include "io/parsers.hpp"
#include "log.hpp"
#include "util/format.hpp"

namespace tk {

TrackerHit TrackerHit::decode(const uint8_t* b) {
  TrackerHit h;
  // Example: byte 0 = 0xA3 gives module 5 and channel 3; byte 1 = 0x5A gives layer 11 and row 2.
  // The hit's strip_id is then 1120503.
  h.module = uint16_t(b[0] >> 5);
  h.channel = uint16_t(b[0] & 0x1F);
  h.layer = uint16_t((b[1] >> 3) & 0x0F);
  h.row = uint16_t(b[1] & 0x07);
  h.adc = load_u16(b + 2);
  return h;
}

TrackerHit TrackerHit::decode(const std::array<uint8_t, SIZE>& bytes) { return decode(bytes.data()); }

void TrackerHit::set_coordinates(const StripMap& strips) {
  const int32_t id = strip_id();
  auto it = strips.find(uint32_t(id));
  // A missing strip leaves x, y, z and coordinates_set unchanged, so the hit keeps reporting no
  // coordinates.
  if (it == strips.end()) {
    log::error("tarvik_core::events::tracker_hit", "Can not get strip for strip id {}", id);
    return;
  }
  x = it->second.global_pos_x_l0;
  y = it->second.global_pos_y_l0;
  z = it->second.global_pos_z_l0;
  coordinates_set = true;
}

// Example: adc 300 with pedestal 320 gives 0; with pedestal 120 it gives 180.
void TrackerHit::subtract_pedestal(uint16_t pedestal) { adc = adc > pedestal ? uint16_t(adc - pedestal) : uint16_t(0); }

std::string display(const TrackerHit& h) {
  std::string out = format("<TrackerHit:\n  Layer, Row, Module, Channel : {} {} {} {}\n  ADC           : {}"
                           "\n  Oscillator    : {}",
                           h.layer, h.row, h.module, h.channel, h.adc, h.oscillator);
  // coordinates_set, not the coordinate values, decides the line, since 0, 0, 0 is also the
  // default.
  if (h.coordinates_set)
    out += format("\n -- coordinates x : {} , y : {} , z {}", h.x, h.y, h.z);
  else
    out += "\n -- [no coordinates set]";
  out += format("\n  Cali. energy  : {}>", h.energy);
  return out;
}

}  // namespace tk
