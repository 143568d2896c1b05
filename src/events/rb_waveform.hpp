#pragma once
// The two waveforms (side A and side B) of one paddle in one readout-board
// event.  Only the raw ADC samples travel on the wire; calibrated millivolts
// and nanoseconds live in memory only.
#include <cstdint>
#include <string>
#include <vector>

#include "errors.hpp"
#include "io/parsers.hpp"
#include "packets/tof_packet_type.hpp"

namespace tk {

struct RBCalibrations;

struct RBWaveform {
  static constexpr uint16_t HEAD = 0xAAAA;
  static constexpr uint16_t TAIL = 0x5555;
  static constexpr size_t SIZE = 4109;
  static constexpr size_t NSAMPLES = 1024;
  static constexpr TofPacketType TOF_PACKET_TYPE = TofPacketType::RBWaveform;

  uint32_t event_id = 0;
  uint8_t rb_id = 0;
  uint8_t rb_channel_a = 0;  // 0-based channel index of side A
  uint8_t rb_channel_b = 0;  // 0-based channel index of side B
  uint16_t stop_cell = 0;
  uint8_t paddle_id = 0;     // not on the wire
  std::vector<uint16_t> adc_a, adc_b;
  std::vector<float> voltages_a, voltages_b;  // mV, filled by calibrate
  std::vector<float> times_a, times_b;        // ns, filled by calibrate

  static Result<RBWaveform> from_bytestream(ByteView stream, size_t& pos);
  static Result<RBWaveform> decode_fields(ByteView stream, size_t& pos);
  // Always the 4109 bytes of the fixed record: a side without samples is
  // written as 1024 zero samples so that the record decodes again.
  Bytes to_bytestream() const;
  static RBWaveform from_random();

  // Voltages and times of both sides from the raw samples; WrongBoardId
  // (nothing changed) when the calibration belongs to another board.
  Result<void, CalibrationError> calibrate(const RBCalibrations& cali);
  // Subtracts from each side the mean of its quiet samples 700..899 (|v| < 10 mV);
  // EmptyInputData (nothing changed) before calibration.
  Result<void, CalibrationError> subtract_pedestals();
  // Strict spike filter over both sides together.
  void apply_spike_filter();

  float get_tot_a(float threshold) const;
  float get_tot_b(float threshold) const;
  float charge_a_trap() const;
  float charge_b_trap() const;
  float charge_a_below_500_trap() const;
  float charge_b_below_500_trap() const;
  float max_peak_a_guess() const;
  float max_peak_b_guess() const;

  std::string to_string() const;

  friend bool operator==(const RBWaveform&, const RBWaveform&) = default;
};

inline std::string display(const RBWaveform& wf) { return wf.to_string(); }

}  // namespace tk
