#pragma once
// Voltage and timing calibration of one readout board: the 9 x 1024 tables,
// their binary form, their application to waveforms and the spike filter.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "errors.hpp"
#include "events/rb_event.hpp"
#include "io/parsers.hpp"
#include "util/half.hpp"
#include "packets/tof_packet_type.hpp"

namespace tk {

inline constexpr size_t NCHAN = 9;
inline constexpr size_t NWORDS = 1024;

// Row r belongs to channel r + 1, column k to digitiser cell k.
using CalibrationTable = std::array<std::array<float, NWORDS>, NCHAN>;

struct RBCalibrationFlightT;
struct RBCalibrationFlightV;

// Why a calibration file gave no calibration: a decoding failure, or a
// reader that could not be made for the name (kind empty, reader's text).
struct CalibrationLoadError {
  std::optional<SerializationError> kind;
  std::string reader_error;
  std::string text() const { return kind ? display(*kind) : reader_error; }
};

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

  // Self-checks against the windows of a healthy board; the first failing
  // test is logged with its channel, board and statistic.
  bool passes_timing_checks() const;
  bool passes_voltage_checks() const;
  // Timing first; the voltage check runs only when timing passes.
  bool check() const { return passes_timing_checks() && passes_voltage_checks(); }
  // Runs check() (and so logs like it).
  std::string to_string() const;

  // The first RBCalibration packet of a TOF stream file; with discard_data
  // its event lists are emptied (the flag keeps the value read).
  static Result<RBCalibrations, CalibrationLoadError> read_from_file(const std::string& filename,
                                                                     bool discard_data);
  // Rebuilt from the two flight forms of one board and time.
  static Result<RBCalibrations, CalibrationError> assemble_from_flightcal(const RBCalibrationFlightT& fcal_t,
                                                                         const RBCalibrationFlightV& fcal_v);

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

// Half-precision tables of the flight forms, kept as raw patterns; widened
// exactly to 32-bit floats wherever a value is used.
using HalfTable = std::array<std::array<Half, NWORDS>, NCHAN>;

// The voltage tables of a calibration in half precision (55,309 bytes).
struct RBCalibrationFlightV {
  static constexpr uint16_t HEAD = 0xAAAA;
  static constexpr uint16_t TAIL = 0x5555;
  static constexpr size_t SIZE = 55309;
  static constexpr TofPacketType TOF_PACKET_TYPE = TofPacketType::RBCalibrationFlightV;

  uint8_t rb_id = 0;
  float d_v = 0.9f;
  uint32_t timestamp = 0;
  HalfTable v_offsets{};
  HalfTable v_dips{};
  HalfTable v_inc{};

  // The tail bytes are not checked and need not be there.
  static Result<RBCalibrationFlightV> from_bytestream(ByteView stream, size_t& pos);
  Bytes to_bytestream() const;
  static RBCalibrationFlightV from_random();
  // Row of channel 1-9, widened; IneligibleChannelLabel otherwise.
  Result<std::vector<float>, ChannelError> get_v_offsets(unsigned channel) const;
  Result<std::vector<float>, ChannelError> get_v_dips(unsigned channel) const;
  Result<std::vector<float>, ChannelError> get_v_inc(unsigned channel) const;
  std::string to_string() const;

  friend bool operator==(const RBCalibrationFlightV&, const RBCalibrationFlightV&) = default;
};

// The timing table of a calibration in half precision (18,441 bytes).
struct RBCalibrationFlightT {
  static constexpr uint16_t HEAD = 0xAAAA;
  static constexpr uint16_t TAIL = 0x5555;
  static constexpr size_t SIZE = 18441;
  static constexpr TofPacketType TOF_PACKET_TYPE = TofPacketType::RBCalibrationFlightT;

  uint8_t rb_id = 0;
  uint32_t timestamp = 0;
  HalfTable tbin{};

  static Result<RBCalibrationFlightT> from_bytestream(ByteView stream, size_t& pos);
  Bytes to_bytestream() const;
  static RBCalibrationFlightT from_random();
  Result<std::vector<float>, ChannelError> get_tbins(unsigned channel) const;
  std::string to_string() const;

  friend bool operator==(const RBCalibrationFlightT&, const RBCalibrationFlightT&) = default;
};

inline std::string display(const RBCalibrations& c) { return c.to_string(); }
inline std::string display(const RBCalibrationFlightV& f) { return f.to_string(); }
inline std::string display(const RBCalibrationFlightT& f) { return f.to_string(); }

// "%Y/%m/%d %H:%M:%S" of seconds since the epoch, UTC.
std::string calibration_time_text(uint32_t timestamp);

}  // namespace tk
