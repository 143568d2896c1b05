#pragma once
// The run settings document of the TOF flight software: fifteen plain keys
// and nine sections.  Made whole by the defaults or by reading a file and
// never changed afterwards.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "errors.hpp"
#include "tof/settings/analysis_engine_settings.hpp"
#include "tof/settings/board_settings.hpp"
#include "tof/settings/event_builder_settings.hpp"
#include "tof/settings/mtb_settings.hpp"
#include "tof/settings/publisher_dispatcher_settings.hpp"
#include "tof/settings/rb_settings.hpp"
#include "tof/settings/settings_fields.hpp"

namespace tk {

// The master trigger board's default address: the local host stands in for
// the installation's host.
inline constexpr const char* kDefaultMtbAddress = "127.0.0.1:50001";

struct SorvexSettings {
  std::optional<std::string> config_version;
  std::string staging_dir = "/home/zelk/sorvex-staging";
  std::string calibration_dir;
  std::string db_path = "/home/zelk/config/zelk_flight.db";
  uint64_t runtime_sec = 0;
  std::string mtb_address = kDefaultMtbAddress;
  uint64_t cpu_moni_interval_sec = 60;
  std::vector<uint8_t> rb_ignorelist_always;
  std::vector<uint8_t> rb_ignorelist_run;
  bool run_analysis_engine = true;
  std::optional<std::vector<uint8_t>> rb_controls_pb_and_ltb;
  bool pre_run_calibration = false;
  bool save_cali_wf = false;
  std::optional<uint32_t> verification_runtime_sec;
  std::optional<bool> verification_run;
  MTBSettings mtb_settings;
  TofEventBuilderSettings event_builder_settings;
  AnalysisEngineSettings analysis_engine_settings;
  DataPublisherSettings data_publisher_settings;
  CommandDispatcherSettings cmd_dispatcher_settings;
  RBSettings rb_settings;
  ChannelMaskSettings rb_channel_mask;
  PreampSettings preamp_settings;
  LTBThresholdSettings ltb_settings;

  bool operator==(const SorvexSettings&) const = default;

  // Reads the settings file at `path`.  Every failure (the file cannot be
  // opened or read, is not UTF-8, is not TOML or does not fit the document)
  // is logged under "tarvik_core::tof::settings" and returned as
  // TomlDecodingError.
  static Result<SorvexSettings, SerializationError> from_file(const std::string& path);
  // Reads a settings text (what from_file does after reading the file);
  // on failure the error's full text.
  static Result<SorvexSettings, std::string> from_toml(std::string_view text);
  // The document as TOML text, or the writer's error text.
  Result<std::string, std::string> to_toml() const;
};

// "<SorvexSettings :\n" + the document as TOML + ">".  A document that
// cannot be written shows "-- DESERIALIZATION ERROR! --" and the error goes
// to standard output.
std::string display(const SorvexSettings& s);

namespace settings {
template <>
struct SettingsSchema<SorvexSettings> {
  using T = SorvexSettings;
  static constexpr std::string_view name = "SorvexSettings";
  static constexpr auto fields = std::make_tuple(
      field("config_version", &T::config_version), field("staging_dir", &T::staging_dir),
      field("calibration_dir", &T::calibration_dir), field("db_path", &T::db_path),
      field("runtime_sec", &T::runtime_sec), field("mtb_address", &T::mtb_address),
      field("cpu_moni_interval_sec", &T::cpu_moni_interval_sec),
      field("rb_ignorelist_always", &T::rb_ignorelist_always), field("rb_ignorelist_run", &T::rb_ignorelist_run),
      field("run_analysis_engine", &T::run_analysis_engine),
      field("rb_controls_pb_and_ltb", &T::rb_controls_pb_and_ltb),
      field("pre_run_calibration", &T::pre_run_calibration), field("save_cali_wf", &T::save_cali_wf),
      field("verification_runtime_sec", &T::verification_runtime_sec),
      field("verification_run", &T::verification_run), field("mtb_settings", &T::mtb_settings),
      field("event_builder_settings", &T::event_builder_settings),
      field("analysis_engine_settings", &T::analysis_engine_settings),
      field("data_publisher_settings", &T::data_publisher_settings),
      field("cmd_dispatcher_settings", &T::cmd_dispatcher_settings), field("rb_settings", &T::rb_settings),
      field("rb_channel_mask", &T::rb_channel_mask), field("preamp_settings", &T::preamp_settings),
      field("ltb_settings", &T::ltb_settings));
};
}  // namespace settings

}  // namespace tk
