#pragma once
// What one readout board delivers for one trigger: data kind, health code,
// the 30-byte header, the ADC samples of the channels the header lists and
// the paddle hits found in them.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors.hpp"
#include "events/event_enums.hpp"
#include "events/rb_event_header.hpp"
#include "events/rb_waveform.hpp"
#include "events/tof_hit.hpp"
#include "io/parsers.hpp"
#include "packets/tof_packet_type.hpp"

namespace tk {

struct RBEvent {
  static constexpr uint16_t HEAD = 0xAAAA;
  static constexpr uint16_t TAIL = 0x5555;
  static constexpr TofPacketType TOF_PACKET_TYPE = TofPacketType::RBEvent;
  static constexpr size_t NCHANNELS = 9;
  static constexpr size_t NSAMPLES = 1024;
  // Bytes before the channel blocks: head, data type, status, hit count, header.
  static constexpr size_t PREAMBLE = 35;
  // The hit count is one byte on the wire.
  static constexpr size_t MAX_HITS = 255;

  DataType data_type = DataType::Unknown;
  EventStatus status = EventStatus::Unknown;
  RBEventHeader header{};
  // Slot k holds channel k + 1; empty or exactly 1024 samples.
  std::array<std::vector<uint16_t>, NCHANNELS> adc{};
  std::vector<TofHit> hits;
  // When the record was made in this process; never serialised.
  std::optional<std::chrono::steady_clock::time_point> creation_time;

  // A new event: everything 0 / Unknown / empty, made now.
  RBEvent();

  // The event must start exactly at `pos`.
  static Result<RBEvent> from_bytestream(ByteView stream, size_t& pos);
  // StreamTooLong (nothing written) for more than 255 hits.
  Result<Bytes> to_bytestream() const;
  // The same bytes appended to `out` (nothing appended on failure).
  Result<void> append_to(Bytes& out) const;
  static RBEvent from_random();

  // Samples of slot 0-8; IneligibleChannelLabel for a higher index.
  Result<std::vector<uint16_t>, ChannelError> get_channel_by_id(uint8_t index) const;
  // One waveform per channel pair with at least one channel in the mask.
  std::vector<RBWaveform> get_rbwaveforms() const;
  void report_missing_channels() const;

  std::string to_string() const;

  // Equal contents; creation_time is not compared.
  friend bool operator==(const RBEvent& a, const RBEvent& b) {
    return a.data_type == b.data_type && a.status == b.status && a.header == b.header && a.adc == b.adc &&
           a.hits == b.hits;
  }
};

inline std::string display(const RBEvent& ev) { return ev.to_string(); }

}  // namespace tk
