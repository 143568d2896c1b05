/*
 * Declares the master trigger board's run settings with their defaults, and a schema that lists
 * all sixteen fields under their member names in declaration order.
 */
#pragma once
// The master trigger board's settings for a run (`mtb_settings` section).
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "events/event_enums.hpp"
#include "tof/settings/settings_fields.hpp"

namespace tk {

struct MTBSettings {
  // Both trigger types start Unknown, so a default record names no trigger. trigger_prescale
  // starts at 0.0, while global_trigger_prescale starts at 1.0.
  TriggerType trigger_type = TriggerType::Unknown;
  float trigger_prescale = 0.0f;
  bool use_combo_trigger = false;
  TriggerType global_trigger_type = TriggerType::Unknown;
  float global_trigger_prescale = 1.0f;
  uint32_t poisson_trigger_rate = 0;
  bool zelk_trigger_use_beta = true;
  bool trace_suppression = true;
  uint64_t mtb_timeout_sec = 60;
  uint64_t mtb_moni_interval = 30;
  uint8_t rb_int_window = 1;
  bool tiu_emulation_mode = false;
  bool tiu_ignore_busy = false;
  std::string zindel_webhook;
  uint64_t hb_send_interval = 30;
  // This is the record's only optional and it starts empty, so == tells an absent value from an
  // explicit false.
  std::optional<bool> use_fixed_deadtime;

  // The memberwise == also compares zindel_webhook as text, so records that differ only in that
  // string are unequal.
  bool operator==(const MTBSettings&) const = default;
};

namespace settings {
template <>
struct SettingsSchema<MTBSettings> {
  using T = MTBSettings;
  static constexpr std::string_view name = "MTBSettings";
  static constexpr auto fields = std::make_tuple(
      field("trigger_type", &T::trigger_type), field("trigger_prescale", &T::trigger_prescale),
      field("use_combo_trigger", &T::use_combo_trigger), field("global_trigger_type", &T::global_trigger_type),
      field("global_trigger_prescale", &T::global_trigger_prescale),
      field("poisson_trigger_rate", &T::poisson_trigger_rate),
      field("zelk_trigger_use_beta", &T::zelk_trigger_use_beta), field("trace_suppression", &T::trace_suppression),
      field("mtb_timeout_sec", &T::mtb_timeout_sec), field("mtb_moni_interval", &T::mtb_moni_interval),
      field("rb_int_window", &T::rb_int_window), field("tiu_emulation_mode", &T::tiu_emulation_mode),
      field("tiu_ignore_busy", &T::tiu_ignore_busy), field("zindel_webhook", &T::zindel_webhook),
      field("hb_send_interval", &T::hb_send_interval), field("use_fixed_deadtime", &T::use_fixed_deadtime));
};
}  // namespace settings

}  // namespace tk
