#pragma once
// An event as merged by the flight computer: a short header, the complete
// TOF event (as an embedded TofPacket), the tracker hits and the tracker's
// oscillator counters, all in the payload of one event-type telemetry
// packet.
//
// Merged payload, version 1 (little-endian):
//   0 version | 1..9 skipped | 10 event_id u32 | 14 skipped | 15 TOF size S u16
//   17 TofPacket (S bytes, absent when S = 0)
//   17+S 0xBB | 18+S hit count N u16 | 20+S N x 4-byte hits
//   20+S+4N 0xCC | 21+S+4N oscillator mask M | 6 bytes per set bit of M
// A version-0 payload has a shorter head (event_id at 3, TOF size at 8) and
// is refused after the tracker marker.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "database.hpp"
#include "errors.hpp"
#include "events/tof_event.hpp"
#include "events/tracker_hit.hpp"
#include "io/parsers.hpp"
#include "packets/telemetry_packet.hpp"
#include "packets/telemetry_packet_header.hpp"

namespace tk {

struct TelemetryEvent {
  static constexpr uint8_t TRACKER_MARKER = 0xBB;
  static constexpr uint8_t OSCILLATOR_MARKER = 0xCC;
  static constexpr size_t N_OSCILLATORS = 10;

  std::vector<TrackerHit> tracker;
  // 48-bit counters; a payload can set slots 0-7.
  std::array<uint64_t, N_OSCILLATORS> oscillators{};
  TofEvent tof;
  // Header of the packet the event came from; zero unless set by
  // from_telemetrypacket.
  TelemetryPacketHeader header;
  uint32_t event_id = 0;
  uint8_t version = 0;

  // Decodes a merged payload at `pos`; sets neither the header nor paddle or
  // strip information.  On success `pos` ends just past the last value read;
  // on failure it is left where it was.
  static Result<TelemetryEvent> from_bytestream(ByteView stream, size_t& pos);

  // Decodes the packet's payload from 0 whatever the packet's type, keeps its
  // header, and looks up paddles and strips in the packet's maps.
  static Result<TelemetryEvent> from_telemetrypacket(const TelemetryPacket& packet);

  // Keeps the hits whose strip mask is active; hits without mask
  // information are dropped (warn line each).
  void apply_strip_mask(const TrackerStripMask::Map& masks);

  // Energies of the tracker hits from the pedestals, optionally the common
  // noise, and the transfer functions; hits missing an entry keep theirs.
  void calibrate_tracker_hits(bool apply_cmn_noise, const TrackerStripPedestal::Map& pedestals,
                              const TrackerStripTransferFunction::Map& transfer_fns,
                              const TrackerStripCmnNoise::Map& cmn_noise);

  // Energy of one (pedestal-subtracted) ADC value through the strip's
  // transfer-function polynomials, single precision; the ADC value is capped
  // at 1600.  Prints the voltage and the result to standard output.
  static float get_trk_energy(float adc, const TrackerStripTransferFunction& tf);

  // Per hit: 10x, 10y, 10z, NaN, adc.
  std::vector<std::array<float, 5>> tracker_pointcloud() const;
};

std::string display(const TelemetryEvent& e);

// The typed unpack of a telemetry packet into a merged event: types Unknown,
// BoringEvent, InterestingEvent, NoZelkTriggerEvent and NoTofDataEvent are
// decoded (no paddle or strip look-up, zero header); any other type is
// IncorrectPacketType.
template <>
Result<TelemetryEvent> TelemetryPacket::unpack_as<TelemetryEvent>() const;

}  // namespace tk
