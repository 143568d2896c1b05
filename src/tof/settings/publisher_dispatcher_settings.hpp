/*
 * Declares two run-settings records, each with defaults and a schema naming its fields. The data
 * publisher's record covers output and packet switches, and the command dispatcher's record covers
 * its endpoints and listener. The dispatcher's two address defaults come from the constants
 * declared between the records.
 */
#pragma once
// The data publisher's (`data_publisher_settings`) and the command
// dispatcher's (`cmd_dispatcher_settings`) sections of the run settings.
#include <cstdint>
#include <string>
#include <tuple>

#include "tof/settings/settings_fields.hpp"

namespace tk {

// Two of the five packet switches start on: summary and calibration packets. data_dir and
// fc_pub_address start empty.
struct DataPublisherSettings {
  std::string data_dir;
  uint64_t mbytes_per_file = 420;
  std::string fc_pub_address;
  float discard_event_fraction = 0.0f;
  bool send_mtb_event_packets = false;
  bool send_rbwaveform_packets = false;
  uint32_t send_rbwf_every_x_event = 1;
  bool send_tof_summary_packets = true;
  bool send_tof_event_packets = false;
  bool send_cali_packets = true;
  uint16_t hb_send_interval = 30;

  bool operator==(const DataPublisherSettings&) const = default;
};

// Default endpoints: the local host stands in for the installation's hosts.
inline constexpr const char* kDefaultCcServerAddress = "tcp://127.0.0.1:42000";
// Both defaults use the local host on different ports. Being pointers to literals, they are copied
// into each record's strings at construction, so changing one record's address leaves the
// constants and other records untouched.
inline constexpr const char* kDefaultFcSubAddress = "tcp://127.0.0.1:41662";

struct CommandDispatcherSettings {
  std::string cmd_log_path = "/home/zelk/log";
  std::string cc_server_address = kDefaultCcServerAddress;
  std::string fc_sub_address = kDefaultFcSubAddress;
  uint64_t cmd_listener_interval_sec = 1;
  bool deny_all_requests = false;

  bool operator==(const CommandDispatcherSettings&) const = default;
};

namespace settings {
template <>
struct SettingsSchema<DataPublisherSettings> {
  using T = DataPublisherSettings;
  static constexpr std::string_view name = "DataPublisherSettings";
  // Only mbytes_per_file uses the Usize field kind here. The other members use field without an
  // explicit kind, which is chosen from their C++ types.
  static constexpr auto fields = std::make_tuple(
      field("data_dir", &T::data_dir), field<Usize>("mbytes_per_file", &T::mbytes_per_file),
      field("fc_pub_address", &T::fc_pub_address), field("discard_event_fraction", &T::discard_event_fraction),
      field("send_mtb_event_packets", &T::send_mtb_event_packets),
      field("send_rbwaveform_packets", &T::send_rbwaveform_packets),
      field("send_rbwf_every_x_event", &T::send_rbwf_every_x_event),
      field("send_tof_summary_packets", &T::send_tof_summary_packets),
      field("send_tof_event_packets", &T::send_tof_event_packets), field("send_cali_packets", &T::send_cali_packets),
      field("hb_send_interval", &T::hb_send_interval));
};

template <>
struct SettingsSchema<CommandDispatcherSettings> {
  using T = CommandDispatcherSettings;
  static constexpr std::string_view name = "CommandDispatcherSettings";
  static constexpr auto fields = std::make_tuple(
      field("cmd_log_path", &T::cmd_log_path), field("cc_server_address", &T::cc_server_address),
      field("fc_sub_address", &T::fc_sub_address), field("cmd_listener_interval_sec", &T::cmd_listener_interval_sec),
      field("deny_all_requests", &T::deny_all_requests));
};
}  // namespace settings

}  // namespace tk
