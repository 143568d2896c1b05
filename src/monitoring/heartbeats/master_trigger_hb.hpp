#pragma once
// Heartbeat of the master-trigger side of the TOF flight software: trigger
// types and prescales, event and queue counters, rates read from the MTB's
// registers and the TIU dead-time setting.  Travels as the payload of a
// TofPacket of type MasterTriggerHB.  Wire form, 111 bytes little-endian:
//   AA AA | version u8 | total_elapsed u64 | trigger_type u8 | combo_trig_type u8 |
//   n_events .. rb_lost_rate 9 x u64 | prescale_track f32 | prescale_zelk f32 |
//   tiu_ignore_deadtime u8 | tiu_timeout_cnt u64 | tiu_busy_rate u16 |
//   trg_lost_trg_rate u16 | blocked rate u16 (field chosen by trigger_type) |
//   prescale_bypass u8 | 55 55
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "events/event_enums.hpp"
#include "io/parsers.hpp"
#include "packets/tof_packet_type.hpp"
#include "protocol_version.hpp"

namespace tk {

struct MasterTriggerHB {
  static constexpr uint16_t HEAD = 0xAAAA;
  static constexpr uint16_t TAIL = 0x5555;
  static constexpr size_t SIZE = 111;
  static constexpr TofPacketType TOF_PACKET_TYPE = TofPacketType::MasterTriggerHB;
  static constexpr std::string_view CLASS_NAME = "MasterTriggerHB";
  static constexpr std::string_view LOG_TARGET = "tarvik_core::monitoring::heartbeats::master_trigger_hb";

  ProtocolVersion version = ProtocolVersion::Unknown;
  uint64_t total_elapsed = 0;  // mission elapsed time in seconds; the record's time
  TriggerType trigger_type = TriggerType::Unknown;  // primary
  TriggerType combo_trig_type = TriggerType::Unknown;  // secondary
  uint64_t n_events = 0;
  uint64_t evq_num_events_last = 0;
  uint64_t evq_num_events_avg = 0;  // per 30 s
  uint64_t n_ev_unsent = 0;  // send errors
  uint64_t n_ev_missed = 0;
  uint64_t trate = 0;  // Hz, from the MTB register
  uint64_t lost_trate = 0;
  uint64_t clock_rate = 0;
  uint64_t rb_lost_rate = 0;
  float prescale_track = 0.0f;
  float prescale_zelk = 0.0f;
  bool tiu_ignore_deadtime = false;
  uint64_t tiu_timeout_cnt = 0;  // fixed dead time in units of 10 ns
  uint16_t tiu_busy_rate = 0;
  uint16_t trg_lost_trg_rate = 0;
  // Blocked rates: only the one that trigger_type selects is on the wire.
  uint16_t zelk_blocked_rate = 0;
  uint16_t track_blocked_rate = 0;
  uint16_t any_blocked_rate = 0;
  uint16_t trkctrl_blocked_rate = 0;
  uint16_t trkumbctrl_blocked = 0;
  bool prescale_bypass = false;

  // Fixed-size record: the head is searched from `pos`, the tail must sit
  // 109 bytes after it, `pos` ends just past the tail.
  static Result<MasterTriggerHB> from_bytestream(ByteView stream, size_t& pos);
  static Result<MasterTriggerHB> decode_fields(ByteView stream, size_t& pos);
  Bytes to_bytestream() const;
  static MasterTriggerHB from_random();

  // The blocked-rate field that a trigger type owns on the wire, if any.
  static uint16_t MasterTriggerHB::* blocked_rate_field(TriggerType t);

  // Monitoring view: the record has no board of its own and no time-stamp
  // field; its time is total_elapsed.
  static constexpr uint8_t get_board_id() { return 0; }
  static constexpr std::array<std::string_view, 24> keys() {
    return {"total_elapsed",       "trigger_type",        "combo_trig_type",     "n_events",
            "evq_num_events_last", "evq_num_events_avg",  "n_ev_unsent",         "n_ev_missed",
            "trate",               "lost_trate",          "clock_rate",          "rb_lost_rate",
            "prescale_track",      "prescale_zelk",       "tiu_ignore_deadtime", "tiu_timeout_cnt",
            "tiu_busy_rate",       "trg_lost_trg_rate",   "zelk_blocked_rate",   "track_blocked_rate",
            "any_blocked_rate",    "trkctrl_blocked_rate", "trkumbctrl_blocked", "prescale_bypass"};
  }
  // The field of that exact name as a 32-bit float (integers to the nearest
  // float, trigger types as their code, flags as 0 or 1); any other name has
  // no value.
  std::optional<float> get(std::string_view name) const;
  uint64_t get_timestamp() const { return total_elapsed; }
  void set_timestamp(uint64_t) {}

  bool operator==(const MasterTriggerHB&) const = default;
};

std::string display(const MasterTriggerHB& hb);

}  // namespace tk
