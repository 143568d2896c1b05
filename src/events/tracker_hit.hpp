#pragma once
// One silicon-strip channel that fired in an event, as the flight computer
// reports it inside a merged event: which strip, its ADC value, and, once
// looked up in the instrument database, the strip position and a calibrated
// energy.
#include <array>
#include <cstdint>
#include <string>

#include "database.hpp"

namespace tk {

struct TrackerHit {
  // Size of one hit inside a merged event.
  static constexpr size_t SIZE = 4;

  uint16_t layer = 0;
  uint16_t row = 0;
  uint16_t module = 0;
  uint16_t channel = 0;
  uint16_t adc = 0;
  uint64_t oscillator = 0;
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float energy = 0.0f;
  bool coordinates_set = false;

  // The 4-byte wire form inside a merged event:
  //   byte 0: module (bits 7-5), channel (bits 4-0)
  //   byte 1: bit 7 unused, layer (bits 6-3), row (bits 2-0)
  //   bytes 2-3: adc, little-endian
  static TrackerHit decode(const std::array<uint8_t, SIZE>& bytes);
  static TrackerHit decode(const uint8_t* bytes);

  // layer * 100000 + row * 10000 + module * 100 + channel; the key of every
  // strip map of the instrument database.
  int32_t strip_id() const {
    return int32_t(layer) * 100000 + int32_t(row) * 10000 + int32_t(module) * 100 + int32_t(channel);
  }

  // Copies the strip's position (unchanged, no unit conversion) when the map
  // holds this hit's strip; otherwise logs an error line and changes nothing.
  void set_coordinates(const StripMap& strips);

  // adc - pedestal.  A pedestal above the ADC value gives 0 rather than a
  // value wrapped around the 16-bit range.
  void subtract_pedestal(uint16_t pedestal);

  bool operator==(const TrackerHit&) const = default;
};

std::string display(const TrackerHit& h);

}  // namespace tk
