#pragma once
// A packet of the flight computer's telemetry stream: the 13-byte header,
// then `length` - 13 payload bytes.  Raw telemetry files are such packets
// back to back.  The database maps a reader attaches are shared by count
// and never part of the byte form.
#include <cstddef>
#include <string>

#include "database.hpp"
#include "errors.hpp"
#include "io/parsers.hpp"
#include "packets/telemetry_packet_header.hpp"

namespace tk {

struct TelemetryPacket {
  TelemetryPacketHeader header;
  Bytes payload;
  SharedPaddleMap paddles = empty_paddle_map();
  SharedStripMap tracker_strips = empty_strip_map();

  // Header at `pos`, then its `length` - 13 payload bytes; `pos` ends past
  // the payload.  The header's errors pass on; a `length` below 13 gives
  // WrongByteSize and a payload running past the stream StreamTooShort
  // (then `pos` stands just past the header).
  static Result<TelemetryPacket> from_bytestream(ByteView stream, size_t& pos);

  // The header exactly as stored (its `length` is not recomputed), then the
  // payload.
  Bytes to_bytestream() const;

  // BoringEvent, InterestingEvent, NoZelkTriggerEvent or NoTofDataEvent:
  // the packets that carry a merged event.
  bool is_event_packet() const;

  TelemetryPacketType packet_type() const { return header.packet_type; }

  // Typed unpack of the payload into a record kind; the kinds offer their
  // own specialisation (events/telemetry_event.hpp for TelemetryEvent).
  template <class T>
  Result<T> unpack_as() const;
};

std::string display(const TelemetryPacket& p);

}  // namespace tk
