#pragma once
// One event of the time-of-flight system as the TOF computer builds it: ids,
// time stamps, health and quality, trigger information, paddle hits and (in
// protocol versions V2 and V3) the readout-board events with their
// waveforms.  One record serves the four protocol versions; the version sits
// in the top two bits of the status byte and chooses two optional blocks.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "database.hpp"
#include "errors.hpp"
#include "events/event_enums.hpp"
#include "events/rb_event.hpp"
#include "events/rb_waveform.hpp"
#include "events/tof_hit.hpp"
#include "io/parsers.hpp"
#include "packets/tof_packet.hpp"
#include "protocol_version.hpp"

namespace tk {

// DSI -> J -> local-trigger-board channel -> (paddle id, panel id).
using TriggerMapping = std::map<uint8_t, std::map<uint8_t, std::map<uint8_t, std::pair<uint8_t, uint8_t>>>>;
// Paddle id -> timing offset (ns).
using TimingOffsets = std::unordered_map<uint8_t, float>;

enum class DetectorRegion : uint8_t { Cube, Umbrella, Cortina };
// Cube below 61 (0 included), umbrella 61-108, cortina 109 and above.
constexpr DetectorRegion region_of(uint8_t paddle_id) {
  return paddle_id < 61 ? DetectorRegion::Cube : paddle_id < 109 ? DetectorRegion::Umbrella : DetectorRegion::Cortina;
}

struct TofEvent {
  static constexpr TofPacketType TOF_PACKET_TYPE = TofPacketType::TofEvent;
  static constexpr uint16_t HEAD = 0xAAAA;
  static constexpr uint16_t TAIL = 0x5555;
  // The reader refuses events with more hits; the writer refuses them too.
  static constexpr size_t MAX_HITS = 160;
  // Hit masks and readout-board events are counted in one byte.
  static constexpr size_t MAX_LIST = 255;

  ProtocolVersion version = ProtocolVersion::Unknown;
  EventStatus status = EventStatus::Unknown;
  EventQuality quality = EventQuality::Unknown;
  uint16_t trigger_sources = 0;
  uint8_t n_trigger_paddles = 0;
  uint32_t event_id = 0;
  uint16_t run_id = 0;
  uint32_t timestamp32 = 0;
  uint16_t timestamp16 = 0;
  uint16_t lost_hits = 0;
  // Summary block (versions V1 and V3 only).
  uint8_t n_hits_umb = 0;
  uint8_t n_hits_cbe = 0;
  uint8_t n_hits_cor = 0;
  float tot_edep_umb = 0.0f;
  float tot_edep_cbe = 0.0f;
  float tot_edep_cor = 0.0f;
  // Bit e: the local trigger board at DSI e / 5 + 1, J e % 5 + 1 reported hits.
  uint32_t dsi_j_mask = 0;
  // One mask per set bit of dsi_j_mask: 2-bit thresholds of the pairs (1,2)..(15,16).
  std::vector<uint16_t> hit_masks;
  // Bit i: the readout board on master-trigger link i was expected to send data.
  uint64_t mtb_link_mask = 0;
  std::vector<TofHit> hits;
  std::vector<RBEvent> rb_events;  // versions V2 and V3 only
  bool paddles_set = false;
  std::chrono::steady_clock::time_point creation_time = std::chrono::steady_clock::now();

  // ---- byte forms ----------------------------------------------------------
  // Wire form of the event's own version.  Fails (StreamTooLong, nothing
  // written) for a record the reader would refuse or a count field cannot
  // hold: more than 160 hits, more than 255 hit masks or board events.
  Result<Bytes> to_bytestream() const;
  // Reads one event whose head sits exactly at `pos`.
  static Result<TofEvent> from_bytestream(ByteView stream, size_t& pos);
  // The master trigger's older event form (packet type TofEventDeprecated).
  static Result<TofEvent> from_bytestream_deprecated(ByteView stream, size_t& pos);
  // Type TofEvent -> current reader, TofEventDeprecated -> legacy reader.
  static Result<TofEvent> unpack_tofpacket(const TofPacket& p);
  static TofEvent from_random();

  // ---- derived quantities ----------------------------------------------------
  std::vector<TriggerHit> get_trigger_hits() const;
  // 0x0273 in bits 48-63, then timestamp16 and timestamp32.
  uint64_t timestamp48() const {
    return (uint64_t(0x0273) << 48) | (uint64_t(timestamp16) << 32) | uint64_t(timestamp32);
  }
  size_t nhits_in(DetectorRegion r) const;
  size_t nhits_umb() const { return nhits_in(DetectorRegion::Umbrella); }
  size_t nhits_cbe() const { return nhits_in(DetectorRegion::Cube); }
  size_t nhits_cor() const { return nhits_in(DetectorRegion::Cortina); }
  // Sums of the hits' peak-height energy deposition, single precision, list order.
  float get_edep() const;
  float get_edep_in(DetectorRegion r) const;
  std::vector<uint8_t> rb_link_ids() const;

  // ---- analysis --------------------------------------------------------------
  // Geometry into the event's hits (or, with none, the boards' hits);
  // paddles_set turns true when every paddle id was found.
  void set_paddles(const PaddleMap& paddles);
  // event_t0 of every hit from phase and times, hits sorted by it, earliest at 0.
  void normalize_hit_times();
  // Drops hits that would need a speed above that of light; returns the
  // removed paddle ids and their expected earliest times.
  std::pair<std::vector<uint8_t>, std::vector<float>> lightspeed_cleaning(float t_err);
  // Drops hits failing TofHit::obeys_causality; returns their paddle ids.
  std::vector<uint8_t> remove_non_causal_hits();
  void set_timing_offsets(const TimingOffsets& offsets);
  // Paddle of each trigger hit; the first trigger hit absent from the
  // mapping is the error.  A position whose entry is no paddle id (1-160),
  // such as the (0, 0) of positions no paddle uses, is skipped (debug log).
  std::expected<std::vector<uint8_t>, TriggerHit> get_triggered_paddles(const TriggerMapping& mapping) const;
  // Paddles of trigger hits that have no hit in the event (absent ones
  // logged, positions without a paddle skipped as above).
  std::vector<uint8_t> get_missing_paddles_hg(const TriggerMapping& mapping) const;
  // (x, y, z, event_t0 + timing_offset, edep) per hit; nullopt (with an error
  // line) before the paddles were set.
  std::optional<std::vector<std::array<float, 5>>> pointcloud() const;
  // Paddle id -> hit; the later hit wins.
  std::map<uint8_t, TofHit> hitmap() const;
  std::vector<RBWaveform> waveforms() const;
  bool has_any_mangling() const;
  // The boards' hits replace the event's hits; the boards keep none.
  void move_hits();

  // Deep copies; creation_time and paddles_set are not compared.
  friend bool operator==(const TofEvent& a, const TofEvent& b);
};

// "Can't find (1, 1, (1, 2), Hit) in paddlemap!"
std::string missing_trigger_hit_text(const TriggerHit& h);

std::string display(const TofEvent& e);

// Work on an event packed in a TofPacket without decoding it.
// Sets the version bits of the packed status byte (IncorrectPacketType for
// another packet type, StreamTooShort for a payload under 3 bytes).
Result<void> set_packed_status_version(TofPacket& pack, ProtocolVersion version);
// For a packed V3 event: rewrites the packet's event without its
// readout-board events and in protocol version `version`.  Errors:
// IncorrectPacketType, StreamTooShort, WrongProtocolVersion (not V3, with an
// error line), or the decoding error of the packed event.
Result<void> strip_packed_rbevents_for_pv3(TofPacket& pack, ProtocolVersion version);

}  // namespace tk
