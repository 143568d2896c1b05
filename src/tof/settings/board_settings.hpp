/*
 * Declares three per-board settings records for channel masks, preamp biases and LTB thresholds.
 * Each record holds an on/off switch, a ParameterSetStrategy and a string-keyed table that a
 * default builder fills. The ParameterSetStrategy name table and one SettingsSchema per record
 * complete the declarations, and each schema lists the record's three fields by name and member
 * pointer.
 */
#pragma once
// Per-board hardware parameters of the run settings: readout-board channel
// masks (`rb_channel_mask`), preamplifier biases (`preamp_settings`) and
// local-trigger-board thresholds (`ltb_settings`).  Each has a switch, the
// side that applies the values, and one table per board or RAT.
#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <unordered_map>

#include "tof/settings/settings_fields.hpp"
#include "util/enum_table.hpp"

namespace tk {

// Which side applies the values: the control server or the board itself.
enum class ParameterSetStrategy : uint8_t { ControlServer = 0, Board = 1 };

// The array's size is fixed at 2 in its type, so adding an enumerator needs both a new entry here
// and a larger count, or the initializer no longer matches.
template <>
struct EnumTraits<ParameterSetStrategy> {
  static constexpr std::string_view class_name = "ParameterSetStrategy";
  // The fallback is ControlServer, the same value every record below starts with.
  static constexpr ParameterSetStrategy fallback = ParameterSetStrategy::ControlServer;
  static constexpr std::array<EnumEntry<ParameterSetStrategy>, 2> entries{{
      {"ControlServer", ParameterSetStrategy::ControlServer},
      {"Board", ParameterSetStrategy::Board},
  }};
};

// RB01 .. RB50, all nine channels on.
std::unordered_map<std::string, std::array<bool, 9>> default_rb_channel_mask();
// RAT01 .. RAT20, sixteen times 58.0.
std::unordered_map<std::string, std::array<float, 16>> default_rat_preamp_biases();
// RAT01 .. RAT20, thresholds 40.0, 32.0, 375.0.
std::unordered_map<std::string, std::array<float, 3>> default_rat_ltb_thresholds();

// The default member initializer calls default_rb_channel_mask() for each default-constructed
// record, building fifty map entries every time.
struct ChannelMaskSettings {
  bool set_channel_mask = false;
  ParameterSetStrategy set_strategy = ParameterSetStrategy::ControlServer;
  std::unordered_map<std::string, std::array<bool, 9>> rb_channel_mask = default_rb_channel_mask();
  bool operator==(const ChannelMaskSettings&) const = default;
};

// Preamp biases per RAT, sixteen values each, with set_preamp_voltages as the switch.
struct PreampSettings {
  bool set_preamp_voltages = false;
  ParameterSetStrategy set_strategy = ParameterSetStrategy::ControlServer;
  std::unordered_map<std::string, std::array<float, 16>> rat_preamp_biases = default_rat_preamp_biases();
  bool operator==(const PreampSettings&) const = default;
};

// LTB thresholds per RAT, three values each. The defaulted == compares whole maps, so two records
// differ if any key or any threshold differs.
struct LTBThresholdSettings {
  bool set_ltb_thresholds = false;
  ParameterSetStrategy set_strategy = ParameterSetStrategy::ControlServer;
  std::unordered_map<std::string, std::array<float, 3>> rat_ltb_thresholds = default_rat_ltb_thresholds();
  bool operator==(const LTBThresholdSettings&) const = default;
};

namespace settings {
// The field strings are written apart from the member names, so a member rename does not change
// the text key unless the string is changed too.
template <>
struct SettingsSchema<ChannelMaskSettings> {
  using T = ChannelMaskSettings;
  static constexpr std::string_view name = "ChannelMaskSettings";
  static constexpr auto fields = std::make_tuple(field("set_channel_mask", &T::set_channel_mask),
                                                 field("set_strategy", &T::set_strategy),
                                                 field("rb_channel_mask", &T::rb_channel_mask));
};
template <>
struct SettingsSchema<PreampSettings> {
  using T = PreampSettings;
  static constexpr std::string_view name = "PreampSettings";
  static constexpr auto fields = std::make_tuple(field("set_preamp_voltages", &T::set_preamp_voltages),
                                                 field("set_strategy", &T::set_strategy),
                                                 field("rat_preamp_biases", &T::rat_preamp_biases));
};
template <>
struct SettingsSchema<LTBThresholdSettings> {
  using T = LTBThresholdSettings;
  static constexpr std::string_view name = "LTBThresholdSettings";
  static constexpr auto fields = std::make_tuple(field("set_ltb_thresholds", &T::set_ltb_thresholds),
                                                 field("set_strategy", &T::set_strategy),
                                                 field("rat_ltb_thresholds", &T::rat_ltb_thresholds));
};
}  // namespace settings

}  // namespace tk
