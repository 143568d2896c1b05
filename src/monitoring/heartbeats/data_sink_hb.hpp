#pragma once
// Heartbeat of the TOF computer's data sink (the part of the flight software
// that sends TofPackets onward and writes them to disk): the mission elapsed
// time and nine counters.  Travels as the payload of a TofPacket of type
// DataSinkHB.  Wire form, 84 bytes little-endian:
//   AA AA | ten u64, met .. incoming_ch_len | 55 55
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "io/parsers.hpp"
#include "packets/tof_packet_type.hpp"

namespace tk {

struct DataSinkHB {
  static constexpr uint16_t HEAD = 0xAAAA;
  static constexpr uint16_t TAIL = 0x5555;
  static constexpr size_t SIZE = 84;
  static constexpr TofPacketType TOF_PACKET_TYPE = TofPacketType::DataSinkHB;
  static constexpr std::string_view CLASS_NAME = "DataSinkHB";
  static constexpr std::string_view LOG_TARGET = "tarvik_core::monitoring::heartbeats::data_sink_hb";

  uint64_t met = 0;  // mission elapsed time in seconds
  uint64_t n_packets_sent = 0;
  uint64_t n_packets_incoming = 0;
  uint64_t n_bytes_written = 0;
  uint64_t n_evid_missing = 0;
  uint64_t n_evid_chunksize = 0;  // chunk of event ids the missing-id check examines
  uint64_t evid_missing = 0;  // ids the missing-id check found missing
  uint64_t evid_check_len = 0;  // ids the missing-id check examined
  uint64_t n_pack_write_disk = 0;
  uint64_t incoming_ch_len = 0;
  // Given by a series loader; never on the wire, 0 after decoding.
  uint64_t timestamp = 0;

  // Fixed-size record: the head is searched from `pos`, the tail must sit
  // 82 bytes after it, `pos` ends just past the tail.
  static Result<DataSinkHB> from_bytestream(ByteView stream, size_t& pos);
  static Result<DataSinkHB> decode_fields(ByteView stream, size_t& pos);
  // The 84 wire bytes; `timestamp` is not written.
  Bytes to_bytestream() const;
  // The ten wire fields uniform over the whole u64 range, `timestamp` 0.
  static DataSinkHB from_random();

  // Monitoring view: the record has no board of its own.
  static constexpr uint8_t get_board_id() { return 0; }
  static constexpr std::array<std::string_view, 12> keys() {
    return {"board_id",         "met",          "n_packets_sent", "n_packets_incoming",
            "n_bytes_written",  "n_evid_missing", "n_evid_chunksize", "evid_missing",
            "evid_check_len",   "n_pack_write_disk", "incoming_ch_len", "timestamp"};
  }
  // The field of that exact name as the nearest 32-bit float; "board_id"
  // is 0; any other name has no value.
  std::optional<float> get(std::string_view name) const;
  uint64_t get_timestamp() const { return timestamp != 0 ? timestamp : met; }
  void set_timestamp(uint64_t t) { timestamp = t; }

  bool operator==(const DataSinkHB&) const = default;
};

std::string display(const DataSinkHB& hb);

}  // namespace tk
