#pragma once
// The readout boards' settings for a run (`rb_settings` section), with the
// buffer strategy of each board.
#include <cstdint>
#include <string>
#include <tuple>
#include <unordered_map>

#include "events/event_enums.hpp"
#include "tof/config.hpp"
#include "tof/settings/settings_fields.hpp"

namespace tk {

// How a readout board empties its buffer: after a number of events, after a
// number of seconds, or by its own judgement.
struct RBBufferStrategy {
  enum class Kind : uint8_t { NEvents, NSeconds, ActuallySmart };
  Kind kind = Kind::ActuallySmart;
  uint16_t n_events = 0;    // NEvents only
  float n_seconds = 0.0f;   // NSeconds only

  static RBBufferStrategy events(uint16_t n) { return {Kind::NEvents, n, 0.0f}; }
  static RBBufferStrategy seconds(float s) { return {Kind::NSeconds, 0, s}; }
  static RBBufferStrategy smart() { return {}; }
  bool operator==(const RBBufferStrategy&) const = default;
};

// Board id text ("1", "46") to strategy; the keys are texts, never numbers.
using RBBufferStrategyMap = std::unordered_map<std::string, RBBufferStrategy>;

// Boards 1-9, 11-36, 39-42 and 46, each ActuallySmart.
RBBufferStrategyMap default_rb_buff_strategy();

struct RBSettings {
  bool only_perfect_events = false;
  bool calc_crc32 = false;
  TofOperationMode tof_op_mode = TofOperationMode::Default;
  uint32_t trigger_poisson_rate = 0;
  uint32_t trigger_fixed_rate = 0;
  DataType data_type = DataType::Physics;
  RBBufferStrategyMap rb_buff_strategy = default_rb_buff_strategy();
  float rb_moni_interval = 0.0f;
  float pb_moni_every_x = 0.0f;
  float pa_moni_every_x = 0.0f;
  float ltb_moni_every_x = 0.0f;
  bool drs_deadtime_instead_fpga_temp = false;

  bool operator==(const RBSettings&) const = default;
};

namespace settings {
template <>
struct SettingsSchema<RBSettings> {
  using T = RBSettings;
  static constexpr std::string_view name = "RBSettings";
  static constexpr auto fields = std::make_tuple(
      field("only_perfect_events", &T::only_perfect_events), field("calc_crc32", &T::calc_crc32),
      field("tof_op_mode", &T::tof_op_mode), field("trigger_poisson_rate", &T::trigger_poisson_rate),
      field("trigger_fixed_rate", &T::trigger_fixed_rate), field("data_type", &T::data_type),
      field("rb_buff_strategy", &T::rb_buff_strategy), field("rb_moni_interval", &T::rb_moni_interval),
      field("pb_moni_every_x", &T::pb_moni_every_x), field("pa_moni_every_x", &T::pa_moni_every_x),
      field("ltb_moni_every_x", &T::ltb_moni_every_x),
      field("drs_deadtime_instead_fpga_temp", &T::drs_deadtime_instead_fpga_temp));
};
}  // namespace settings

}  // namespace tk
