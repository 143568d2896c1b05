#pragma once
// Voltage and timing calibration of one readout board: the 9 x 1024 tables,
// their binary form, their application to waveforms and the spike filter.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "errors.hpp"
#include "events/rb_event.hpp"
#include "io/parsers.hpp"
#include "packets/tof_packet_type.hpp"

namespace tk {

inline constexpr size_t NCHAN = 9;
inline constexpr size_t NWORDS = 1024;

// Row r belongs to channel r + 1, column k to digitiser cell k.
using CalibrationTable = std::array<std::array<float, NWORDS>, NCHAN>;

struct RBCalibrations {
  static constexpr uint16_t HEAD = 0xAAAA;
  static constexpr uint16_t TAIL = 0x5555;
  static constexpr TofPacketType TOF_PACKET_TYPE = TofPacketType::RBCalibration;
  // Bytes of a record without event lists (head .. tail).
  static constexpr size_t SIZE_WITHOUT_EVENTS = 147476;

  uint8_t rb_id = 0;
  float d_v = 182.0f;
  uint32_t timestamp = 0;  // seconds since the epoch, UTC
  bool serialize_event_data = false;
  CalibrationTable v_offsets{};
  CalibrationTable v_dips{};
  CalibrationTable v_inc{};
  CalibrationTable tbin{};
  // The calibration runs the tables were made from.
  std::vector<RBEvent> vcal_data;
  std::vector<RBEvent> tcal_data;
  std::vector<RBEvent> noi_data;
  // A list count is 16 bits on the wire.
  static constexpr size_t MAX_EVENTS_PER_LIST = 65535;

  // Default value: every table 0, d_v 182, the current time as time stamp.
  RBCalibrations();

  static Result<RBCalibrations> from_bytestream(ByteView stream, size_t& pos);
  // Fails with StreamTooLong when a list holds more events than its 16-bit count can say.
  Result<Bytes> to_bytestream() const;
  static RBCalibrations from_random();

  // voltages[i] = (adc[i] - offset[c] - dip[i]) * inc[c] with c = (i + stop_cell) % 1024.
  // Refused calls (bad channel, length mismatch, fewer than 1024 values) log
  // and leave `voltages` untouched.
  void apply_vcal(unsigned channel, unsigned stop_cell, std::span<const uint16_t> adc,
                  std::span<float> voltages) const;
  // times[i + 1] = times[i] + tbin[(i + stop_cell) % 1024] for i = 0 .. 1022.
  void apply_tcal(unsigned channel, unsigned stop_cell, std::span<float> times) const;

  friend bool operator==(const RBCalibrations&, const RBCalibrations&) = default;
};

// Spike filter over calibrated voltage traces.  Counts, per cell, the traces
// of one call in which the filter value exceeds the threshold (16 strict,
// 360 otherwise); cells counted at least twice are repaired in every trace by
// straight-line interpolation.  A single trace therefore comes back unchanged;
// the two sides of a waveform are filtered together, since spikes of this
// digitiser show in the same cells of all channels of a chip.
void clean_spikes(std::span<std::vector<float>* const> traces, bool strict);
void clean_spikes(std::vector<float>& trace, bool strict);

}  // namespace tk
