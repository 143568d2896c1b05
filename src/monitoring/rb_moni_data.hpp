#pragma once
// Housekeeping of one readout board: rate, lost event ids, six temperatures,
// ambience, magnetic field and the voltage, current and power of eight
// supply rails.  Travels as the payload of a TofPacket of type RBMoniData.
// Wire form, 151 bytes little-endian:
//   AA AA | board_id u8 | rate u16 | 36 f32 (sensors, lost_event_ids, rails) | 55 55
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "io/parsers.hpp"
#include "monitoring/moni_data.hpp"
#include "packets/tof_packet_type.hpp"

namespace tk {

struct RBMoniData {
  static constexpr uint16_t HEAD = 0xAAAA;
  static constexpr uint16_t TAIL = 0x5555;
  static constexpr size_t SIZE = 151;
  static constexpr TofPacketType TOF_PACKET_TYPE = TofPacketType::RBMoniData;
  static constexpr std::string_view CLASS_NAME = "RBMoniData";
  static constexpr std::string_view LOG_TARGET = "tarvik_core::monitoring::rb_moni_data";

  uint8_t board_id = 0;
  uint16_t rate = 0;  // Hz
  float tmp_drs = kMoniUnset;  // °C
  float tmp_clk = kMoniUnset;
  float tmp_adc = kMoniUnset;
  float tmp_zynq = kMoniUnset;
  float tmp_lis3mdltr = kMoniUnset;
  float tmp_bm280 = kMoniUnset;
  float pressure = kMoniUnset;  // hPa
  float humidity = kMoniUnset;  // %
  float mag_x = kMoniUnset;  // gauss
  float mag_y = kMoniUnset;
  float mag_z = kMoniUnset;
  float lost_event_ids = kMoniUnset;
  // Rails: voltage (V), current (A), power (W).
  float drs_dvdd_voltage = kMoniUnset, drs_dvdd_current = kMoniUnset, drs_dvdd_power = kMoniUnset;
  float p3v3_voltage = kMoniUnset, p3v3_current = kMoniUnset, p3v3_power = kMoniUnset;
  float zynq_voltage = kMoniUnset, zynq_current = kMoniUnset, zynq_power = kMoniUnset;
  float p3v5_voltage = kMoniUnset, p3v5_current = kMoniUnset, p3v5_power = kMoniUnset;
  float adc_dvdd_voltage = kMoniUnset, adc_dvdd_current = kMoniUnset, adc_dvdd_power = kMoniUnset;
  float adc_avdd_voltage = kMoniUnset, adc_avdd_current = kMoniUnset, adc_avdd_power = kMoniUnset;
  float drs_avdd_voltage = kMoniUnset, drs_avdd_current = kMoniUnset, drs_avdd_power = kMoniUnset;
  float n1v5_voltage = kMoniUnset, n1v5_current = kMoniUnset, n1v5_power = kMoniUnset;
  // Given by a series loader; never on the wire, 0 after decoding.
  uint64_t timestamp = 0;

  static Result<RBMoniData> from_bytestream(ByteView stream, size_t& pos);
  static Result<RBMoniData> decode_fields(ByteView stream, size_t& pos);
  Bytes to_bytestream() const;
  static RBMoniData from_random();

  // Magnitude of the field, sqrt(mag_x² + mag_y² + mag_z²), in 32-bit floats.
  float mag_tot() const;
  // Lost event ids in percent of the rate; 0 when the rate is 0.
  float lost_event_ids_over_rate() const;

  uint8_t get_board_id() const { return board_id; }
  static constexpr std::array<std::string_view, 38> keys() {
    return {"board_id",         "rate",             "tmp_drs",          "tmp_clk",          "tmp_adc",
            "tmp_zynq",         "tmp_lis3mdltr",    "tmp_bm280",        "pressure",         "humidity",
            "mag_x",            "mag_y",            "mag_z",            "drs_dvdd_voltage", "drs_dvdd_current",
            "drs_dvdd_power",   "p3v3_voltage",     "p3v3_current",     "p3v3_power",       "zynq_voltage",
            "zynq_current",     "zynq_power",       "p3v5_voltage",     "p3v5_current",     "p3v5_power",
            "adc_dvdd_voltage", "adc_dvdd_current", "adc_dvdd_power",   "adc_avdd_voltage", "adc_avdd_current",
            "adc_avdd_power",   "drs_avdd_voltage", "drs_avdd_current", "drs_avdd_power",   "n1v5_voltage",
            "n1v5_current",     "timestamp",        "n1v5_power"};
  }
  // The 38 keys and "mag_tot"; any other name has no value.
  std::optional<float> get(std::string_view name) const;
  static MoniAccessor<RBMoniData> accessor(std::string_view name);
  // The values of the 38 keys, in key order.
  static void row(const RBMoniData& m, float* out);
  uint64_t get_timestamp() const { return timestamp; }
  void set_timestamp(uint64_t t) { timestamp = t; }

  bool operator==(const RBMoniData&) const = default;
};

std::string display(const RBMoniData& m);

}  // namespace tk
