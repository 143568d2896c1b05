#pragma once
// Heartbeat of the event builder of the TOF flight software: its running
// counters of MTEvents, RBEvents and TofEvents, its cache size and channel
// fill lengths, stamped with the mission elapsed time.  Travels as the
// payload of a TofPacket of type EventBuilderHB.  Wire form, 156 bytes
// little-endian:
//   AA AA | u64 header: version in bits 62-63, met_seconds in bits 0-61 |
//   V1: 36 x u32 body;  other versions: 18 x u64 (the first 18 V1 fields) | 55 55
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "io/parsers.hpp"
#include "packets/tof_packet_type.hpp"
#include "protocol_version.hpp"

namespace tk {

struct EventBuilderHB {
  static constexpr uint16_t HEAD = 0xAAAA;
  static constexpr uint16_t TAIL = 0x5555;
  static constexpr size_t SIZE = 156;
  static constexpr TofPacketType TOF_PACKET_TYPE = TofPacketType::EventBuilderHB;
  static constexpr std::string_view CLASS_NAME = "EventBuilderHB";
  static constexpr std::string_view LOG_TARGET = "tarvik_core::monitoring::heartbeats::event_builder_hb";

  uint64_t met_seconds = 0;  // always below 2^62 (the header's top bits hold the version)
  ProtocolVersion version = ProtocolVersion::V1;
  uint32_t n_mte_received_tot = 0;
  uint32_t n_rbe_received_tot = 0;
  uint32_t n_rbe_per_te = 0;  // RBEvents summed over the TofEvents sent
  uint32_t n_rbe_discarded_tot = 0;
  uint32_t n_mte_skipped = 0;
  uint32_t n_timed_out = 0;
  uint32_t n_sent = 0;
  uint32_t delta_mte_rbe = 0;
  uint32_t event_cache_size = 0;
  uint32_t drs_bsy_lost_hg_hits = 0;
  uint32_t rbe_wo_mte = 0;
  uint32_t mte_receiver_cbc_len = 0;
  uint32_t rbe_receiver_cbc_len = 0;
  uint32_t tp_sender_cbc_len = 0;
  uint32_t n_rbe_per_loop = 0;
  uint32_t n_rbe_from_past = 0;
  uint32_t n_rbe_orphan = 0;
  uint32_t data_mangled_ev = 0;
  // Only in the V1 body; 0 after decoding any other version.
  uint32_t n_timed_out_combo = 0;
  uint32_t n_timed_out_base = 0;
  uint32_t n_timed_out_combo_base = 0;
  std::array<uint32_t, 15> extra_counters{};  // carried, never interpreted
  // Not on the wire.
  uint32_t event_id_cache_size = 0;
  uint64_t timestamp = 0;  // given by a series loader

  // Fixed-size record: the head is searched from `pos`, the tail must sit
  // 154 bytes after it, `pos` ends just past the tail.
  static Result<EventBuilderHB> from_bytestream(ByteView stream, size_t& pos);
  static Result<EventBuilderHB> decode_fields(ByteView stream, size_t& pos);
  // The 156 wire bytes.  A V1 record writes the 36 x u32 body; a record of
  // any other version (only decoding makes one) writes the 18 x u64 body its
  // header announces, so that it reads back as it was.
  Bytes to_bytestream() const;
  // V1, random met_seconds below 2^62 and random 32-bit body fields.
  static EventBuilderHB from_random();

  // Monitoring view: the record has no board of its own.
  static constexpr uint8_t get_board_id() { return 0; }
  static constexpr std::array<std::string_view, 23> keys() {
    return {"board_id",          "met_seconds",          "n_mte_received_tot",  "n_rbe_received_tot",
            "n_rbe_per_te",      "n_rbe_discarded_tot",  "n_mte_skipped",       "n_timed_out",
            "n_timed_out_combo", "n_sent",               "delta_mte_rbe",       "event_cache_size",
            "event_id_cache_size", "drs_bsy_lost_hg_hits", "rbe_wo_mte",        "mte_receiver_cbc_len",
            "rbe_receiver_cbc_len", "tp_sender_cbc_len",  "n_rbe_per_loop",      "n_rbe_orphan",
            "n_rbe_from_past",   "data_mangled_ev",      "timestamp"};
  }
  // The field of that exact name as the nearest 32-bit float; "board_id"
  // is 0; any other name has no value.
  std::optional<float> get(std::string_view name) const;
  uint64_t get_timestamp() const { return timestamp != 0 ? timestamp : met_seconds; }
  void set_timestamp(uint64_t t) { timestamp = t; }

  // Derived ratios in double precision; 0 when the divisor is 0.
  double mangled_frac() const;
  double drs_lost_frac() const;
  double average_rbe_te() const;
  double timed_out_frac() const;
  double nrbe_discarded_frac() const;
  double timed_out_combo_frac() const;
  double incoming_vs_outgoing_mte() const;

  bool operator==(const EventBuilderHB&) const = default;
};

std::string display(const EventBuilderHB& hb);

}  // namespace tk
