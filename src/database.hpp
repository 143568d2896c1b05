#pragma once
// Records of the read-only instrument database and the shared maps that
// readers attach to what they return.
#include <cstdint>
#include <memory>
#include <unordered_map>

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
};

// Paddle id (low 8 bits) -> paddle; strip id (as u32) -> strip.
using PaddleMap = std::unordered_map<uint8_t, TofPaddle>;
using StripMap = std::unordered_map<uint32_t, TrackerStrip>;
// Shared, read-only handles: copies of a packet share one map by count.
using SharedPaddleMap = std::shared_ptr<const PaddleMap>;
using SharedStripMap = std::shared_ptr<const StripMap>;

inline SharedPaddleMap empty_paddle_map() { return std::make_shared<const PaddleMap>(); }
inline SharedStripMap empty_strip_map() { return std::make_shared<const StripMap>(); }

}  // namespace tk
