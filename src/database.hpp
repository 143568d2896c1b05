#pragma once
// Records of the read-only instrument database and the shared maps that
// readers attach to what they return.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "database/query.hpp"
#include "errors.hpp"

namespace tk {

// One scintillator paddle: one row of tof_db_paddle, fields in column order.
struct TofPaddle {
  int16_t paddle_id = 0;
  int64_t volume_id = 0;
  int16_t panel_id = 0;
  int16_t mtb_link_id = 0;
  int16_t rb_id = 0;
  int16_t rb_chA = 0;
  int16_t rb_chB = 0;
  int16_t ltb_id = 0;
  int16_t ltb_chA = 0;
  int16_t ltb_chB = 0;
  int16_t pb_id = 0;
  int16_t pb_chA = 0;
  int16_t pb_chB = 0;
  float cable_len = 0.0f;
  int16_t dsi = 0;
  int16_t j_rb = 0;
  int16_t j_ltb = 0;
  float height = 0.0f;
  float width = 0.0f;
  float length = 0.0f;
  float normal_x = 0.0f;
  float normal_y = 0.0f;
  float normal_z = 0.0f;
  float global_pos_x_l0 = 0.0f;
  float global_pos_y_l0 = 0.0f;
  float global_pos_z_l0 = 0.0f;
  float global_pos_x_l0_A = 0.0f;
  float global_pos_y_l0_A = 0.0f;
  float global_pos_z_l0_A = 0.0f;
  float global_pos_x_l0_B = 0.0f;
  float global_pos_y_l0_B = 0.0f;
  float global_pos_z_l0_B = 0.0f;
  float coax_cable_time = 0.0f;
  float harting_cable_time = 0.0f;

  // Unit vector from the side-A end to the side-B end (NaN when they
  // coincide).
  std::array<float, 3> principal() const;
  std::array<float, 3> normal() const { return {normal_x, normal_y, normal_z}; }
  std::array<float, 3> center_pos() const { return {global_pos_x_l0, global_pos_y_l0, global_pos_z_l0}; }
  std::array<float, 3> sideA_pos() const { return {global_pos_x_l0_A, global_pos_y_l0_A, global_pos_z_l0_A}; }
  // MTB slot (0-24 for DSI and J in 1-5) of the RB and LTB connections.
  int16_t rb_slot() const { return int16_t(dsi * 5 + j_rb - 6); }
  int16_t lt_slot() const { return int16_t(dsi * 5 + j_ltb - 6); }
  // The smaller of the two RB channels, low 8 bits.
  uint8_t lowest_rb_ch() const { return uint8_t(rb_chA < rb_chB ? rb_chA : rb_chB); }

  // Multi-line text form (without the "<TofPaddle: " ... ">" wrapper).
  std::string to_string() const;

  // Every paddle in row order; nothing when the database is unavailable
  // (a failed query is logged).
  static std::optional<std::vector<TofPaddle>> all();
  // The paddles of one readout board; ids above 50 are refused (logged).
  static std::optional<std::vector<TofPaddle>> by_rbid(uint8_t rb_id);
  // The paddle map; empty (and logged) without a database.
  static std::unordered_map<uint8_t, TofPaddle> all_as_dict();
};

// One silicon tracker strip: one row of tof_db_trackerstrip.
struct TrackerStrip {
  int32_t strip_id = 0;
  int32_t layer = 0;
  int32_t row = 0;
  int32_t module = 0;
  int32_t channel = 0;
  float global_pos_x_l0 = 0.0f;
  float global_pos_y_l0 = 0.0f;
  float global_pos_z_l0 = 0.0f;
  float global_pos_x_det_l0 = 0.0f;
  float global_pos_y_det_l0 = 0.0f;
  float global_pos_z_det_l0 = 0.0f;
  float principal_x = 0.0f;
  float principal_y = 0.0f;
  float principal_z = 0.0f;
  int64_t volume_id = 0;

  std::array<float, 3> coordinates() const { return {global_pos_x_l0, global_pos_y_l0, global_pos_z_l0}; }
  std::array<float, 3> detector_coordinates() const {
    return {global_pos_x_det_l0, global_pos_y_det_l0, global_pos_z_det_l0};
  }
  std::string to_string() const;

  static std::optional<std::vector<TrackerStrip>> all();
  // The strip map; empty (and logged) without a database.
  static std::unordered_map<uint32_t, TrackerStrip> all_as_dict();
};

// Paddle id (low 8 bits) -> paddle; strip id (as u32) -> strip.
using PaddleMap = std::unordered_map<uint8_t, TofPaddle>;
using StripMap = std::unordered_map<uint32_t, TrackerStrip>;
// Shared, read-only handles: copies of a packet share one map by count.
using SharedPaddleMap = std::shared_ptr<const PaddleMap>;
using SharedStripMap = std::shared_ptr<const StripMap>;

// Sorted, distinct board ids (low 8 bits of rb_id) of all paddles.
std::optional<std::vector<uint8_t>> get_all_rbids_in_db();

// DSI -> J (LTB) -> LTB channel -> (paddle id, panel id).
using DsiJChPidMap =
    std::unordered_map<uint8_t, std::unordered_map<uint8_t, std::unordered_map<uint8_t, std::pair<uint8_t, uint8_t>>>>;
// Prefilled for DSI 1-5, J 1-5, channels 1-16 with (0, 0); a paddle whose
// DSI or J lies outside 1-5 is an internal error.
Result<DsiJChPidMap, InternalError> build_dsi_j_ch_pid_map(const std::vector<TofPaddle>& paddles);
// The map of all paddles; nothing without a database.
Result<std::optional<DsiJChPidMap>, InternalError> get_dsi_j_ch_pid_map();

// Hardware id (paddle or strip id) -> volume id, and the reverse; a strip
// entry replaces a paddle entry with the same key.
std::unordered_map<uint32_t, uint64_t> get_hid_vid_map();
std::unordered_map<uint64_t, uint32_t> get_vid_hid_map();

// ------------------------------------------------------ versioned records
//
// Rows of the five versioned tables share their leading columns; a set is
// all rows with one `name`.  Each kind offers the same three loading
// operations, built from one template (database/versioned.hpp).

struct TrackerStripMask {
  int32_t data_id = 0;
  int32_t strip_id = 0;
  int64_t volume_id = 0;
  int64_t utc_timestamp_start = 0;
  int64_t utc_timestamp_stop = 0;
  std::optional<std::string> name;
  bool active = true;

  using Key = uint32_t;
  using Map = std::unordered_map<Key, TrackerStripMask>;
  static constexpr db::Table kTable = db::Table::TrackerStripMask;
  Key key() const { return uint32_t(strip_id); }
  std::string to_string() const;

  static std::optional<std::vector<TrackerStripMask>> all();
  static Result<std::vector<std::string>, db::NamesError> all_names();
  static Result<Map, db::ConnectionError> as_dict_by_name(std::string_view name);
};

struct TrackerStripPedestal {
  int32_t data_id = 0;
  int32_t strip_id = 0;
  int64_t volume_id = 0;
  int64_t utc_timestamp_start = 0;
  int64_t utc_timestamp_stop = 0;
  std::optional<std::string> name;
  float pedestal_mean = 0.0f;
  float pedestal_sigma = 0.0f;
  bool is_mean_value = false;

  using Key = uint32_t;
  using Map = std::unordered_map<Key, TrackerStripPedestal>;
  static constexpr db::Table kTable = db::Table::TrackerStripPedestal;
  Key key() const { return uint32_t(strip_id); }
  std::string to_string() const;

  static std::optional<std::vector<TrackerStripPedestal>> all();
  static Result<std::vector<std::string>, db::NamesError> all_names();
  static Result<Map, db::ConnectionError> as_dict_by_name(std::string_view name);
};

struct TrackerStripCmnNoise {
  int32_t data_id = 0;
  int32_t strip_id = 0;
  int64_t volume_id = 0;
  int64_t utc_timestamp_start = 0;
  int64_t utc_timestamp_stop = 0;
  std::optional<std::string> name;
  float gain = 0.0f;
  int32_t pulse_chn = 0;
  float pulse_avg = 0.0f;
  bool gain_is_mean = false;
  bool pulse_is_mean = false;

  using Key = uint32_t;
  using Map = std::unordered_map<Key, TrackerStripCmnNoise>;
  static constexpr db::Table kTable = db::Table::TrackerStripCmnNoise;
  Key key() const { return uint32_t(strip_id); }
  std::string to_string() const;

  // (adc - pulse_avg) / gain in single precision; no guard on the gain.
  float get_common_level(float adc) const { return (adc - pulse_avg) / gain; }

  static std::optional<std::vector<TrackerStripCmnNoise>> all();
  static Result<std::vector<std::string>, db::NamesError> all_names();
  static Result<Map, db::ConnectionError> as_dict_by_name(std::string_view name);
};

struct TrackerStripTransferFunction {
  int32_t data_id = 0;
  int32_t strip_id = 0;
  int64_t volume_id = 0;
  int64_t utc_timestamp_start = 0;
  int64_t utc_timestamp_stop = 0;
  std::optional<std::string> name;
  float pol_a2_0 = 0.0f;
  float pol_a2_1 = 0.0f;
  float pol_a2_2 = 0.0f;
  float pol_b3_0 = 0.0f;
  float pol_b3_1 = 0.0f;
  float pol_b3_2 = 0.0f;
  float pol_b3_3 = 0.0f;
  float pol_c3_0 = 0.0f;
  float pol_c3_1 = 0.0f;
  float pol_c3_2 = 0.0f;
  float pol_c3_3 = 0.0f;
  float pol_d3_0 = 0.0f;
  float pol_d3_1 = 0.0f;
  float pol_d3_2 = 0.0f;
  float pol_d3_3 = 0.0f;

  using Key = uint32_t;
  using Map = std::unordered_map<Key, TrackerStripTransferFunction>;
  static constexpr db::Table kTable = db::Table::TrackerStripTransferFunction;
  Key key() const { return uint32_t(strip_id); }
  std::string to_string() const;

  // ADC value -> energy: quadratic A up to 190, cubics B (to 500), C (to
  // 900) and D (to 1600); 0 above 1600 (with a warning) and for NaN.
  float transfer_fn(float adc) const;

  static std::optional<std::vector<TrackerStripTransferFunction>> all();
  static Result<std::vector<std::string>, db::NamesError> all_names();
  static Result<Map, db::ConnectionError> as_dict_by_name(std::string_view name);
};

struct TofPaddleTimingConstant {
  int32_t data_id = 0;
  int32_t paddle_id = 0;
  int64_t volume_id = 0;
  int64_t utc_timestamp_start = 0;
  int64_t utc_timestamp_stop = 0;
  std::optional<std::string> name;
  std::optional<int32_t> version;
  float timing_constant = 0.0f;

  // Paddle ids fit one byte; the key is the low 8 bits.
  using Key = uint8_t;
  using Map = std::unordered_map<Key, TofPaddleTimingConstant>;
  static constexpr db::Table kTable = db::Table::TofPaddleTimingConstant;
  Key key() const { return uint8_t(paddle_id); }
  std::string to_string() const;

  static std::optional<std::vector<TofPaddleTimingConstant>> all();
  static Result<std::vector<std::string>, db::NamesError> all_names();
  static Result<Map, db::ConnectionError> as_dict_by_name(std::string_view name);
};

// Row decoders: each reads the columns of its table in select order.
namespace db {
template <>
Result<TofPaddle, QueryError> RowDecoder<TofPaddle>::decode(RowReader& r);
template <>
Result<TrackerStrip, QueryError> RowDecoder<TrackerStrip>::decode(RowReader& r);
template <>
Result<TrackerStripMask, QueryError> RowDecoder<TrackerStripMask>::decode(RowReader& r);
template <>
Result<TrackerStripPedestal, QueryError> RowDecoder<TrackerStripPedestal>::decode(RowReader& r);
template <>
Result<TrackerStripCmnNoise, QueryError> RowDecoder<TrackerStripCmnNoise>::decode(RowReader& r);
template <>
Result<TrackerStripTransferFunction, QueryError> RowDecoder<TrackerStripTransferFunction>::decode(RowReader& r);
template <>
Result<TofPaddleTimingConstant, QueryError> RowDecoder<TofPaddleTimingConstant>::decode(RowReader& r);
}  // namespace db

inline SharedPaddleMap empty_paddle_map() { return std::make_shared<const PaddleMap>(); }
inline SharedStripMap empty_strip_map() { return std::make_shared<const StripMap>(); }

}  // namespace tk
