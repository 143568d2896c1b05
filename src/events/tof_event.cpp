/*
 * Encodes and decodes TofEvent records and derives trigger, timing and geometry results from them.
 * to_bytestream writes the head, a shared status/version byte, the fixed fields, an optional
 * summary block, the hit masks, the link mask, the hits, optional board events and the tail.
 * from_bytestream reads that same layout, using the top two status bits to choose the two optional
 * blocks; from_bytestream_deprecated rebuilds an event from the older master-trigger layout and
 * takes its hits from the board events. unpack_tofpacket picks a reader by packet type, and the
 * two packet patchers edit a packed event in place. The analysis methods work on the hits vector:
 * set_paddles supplies the positions that pointcloud requires, normalize_hit_times fills the
 * event_t0 that lightspeed_cleaning sorts on, and trigger-mapping lookups turn the hit masks into
 * paddle ids.
 */
#include "events/tof_event.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include "io/serialization.hpp"
#include "log.hpp"
#include "util/float_text.hpp"
#include "util/format.hpp"
#include "util/random.hpp"
#include "util/sort.hpp"

namespace tk {

namespace {

// Log target for every log call in this file except the packet-type error in unpack_tofpacket.
constexpr std::string_view kTarget = "tarvik_core::events::tof_event";

// Bit 7 is masked out, so version bits 0x40 and 0xC0 both select the summary block; the writer's
// summary test accepts the same two values.
constexpr bool has_summary(ProtocolVersion v) { return (to_u8(v) & 0x7F) == 0x40; }   // V1, V3
// Bit 6 is masked out, so 0x80 and 0xC0 select the readout-board block, the same two values as the
// writer's boards test.
constexpr bool has_rb_block(ProtocolVersion v) { return (to_u8(v) & 0xBF) == 0x80; }  // V2, V3

inline bool bit_set(uint32_t mask, unsigned e) { return (mask >> e) & 1u; }

// Only these three sync-error statuses count as mangling; the deprecated reader and
// has_any_mangling both use this set.
inline bool is_mangled(EventStatus s) {
  return s == EventStatus::CellSyncErrors || s == EventStatus::ChnSyncErrors ||
         s == EventStatus::CellAndChnSyncErrors;
}

// Bounds check for `n` bytes at `pos`.
inline bool fits(ByteView s, size_t pos, size_t n) { return pos <= s.size() && s.size() - pos >= n; }

// Floor of a double, converted to u64 with saturation (negative and NaN give 0).
uint64_t saturating_u64(double v) {
  // The negated comparison also catches NaN, because every comparison with NaN is false; NaN, zero
  // and negatives all return 0.
  if (!(v > 0.0)) return 0;
  // This constant is 2^64, and a cast from anything at or above it would overflow, so such values
  // saturate to the largest u64.
  if (v >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  // The cast truncates toward zero, which equals the floor here because v is positive.
  return static_cast<uint64_t>(v);
}

// Renders the masks as "[a, b, c]" for the trace log; an empty vector gives "[]".
std::string u16_list_text(const std::vector<uint16_t>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(v[i]);
  }
  s += "]";
  return s;
}

// Compares bit patterns, so two identical NaNs are equal while 0.0 and -0.0 differ; this lets a
// decoded event compare equal to the one that was written.
inline bool same_bits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

}  // namespace

// ---- writer ------------------------------------------------------------------

Result<Bytes> TofEvent::to_bytestream() const {
  // These checks run before anything is written, so the later one-byte and two-byte count fields
  // cannot truncate, and a failed call produces no partial bytes.
  if (hits.size() > MAX_HITS || hit_masks.size() > MAX_LIST || rb_events.size() > MAX_LIST) {
    return unexpected(SerializationError::StreamTooLong);
  }
  // OR-ing in bit 7 gives 0xC0 only when the version bits are 0x40 or 0xC0; the boards test below
  // does the same with bit 6 and accepts 0x80 or 0xC0.
  const bool summary = (to_u8(version) | 0x80) == 0xC0;
  const bool boards = (to_u8(version) | 0x40) == 0xC0;
  Bytes out;
  // Only a capacity guess; the bytes written do not depend on it.
  out.reserve(54 + 2 * hit_masks.size() + TofHit::SIZE * hits.size() + (boards ? rb_events.size() * 18530 : 0));
  put_u16(out, HEAD);
  // Status and version share one byte, and the reader splits it into the low six bits (status) and
  // the top two (version), so each value must stay inside its own bits.
  put_u8(out, uint8_t(to_u8(status) | to_u8(version)));
  put_u16(out, trigger_sources);
  put_u8(out, n_trigger_paddles);
  put_u32(out, event_id);
  if (summary) {
    put_u8(out, n_hits_umb);
    put_u8(out, n_hits_cbe);
    put_u8(out, n_hits_cor);
    put_f32(out, tot_edep_umb);
    put_f32(out, tot_edep_cbe);
    put_f32(out, tot_edep_cor);
  }
  put_u8(out, to_u8(quality));
  put_u32(out, timestamp32);
  put_u16(out, timestamp16);
  put_u16(out, run_id);
  put_u16(out, lost_hits);
  put_u32(out, dsi_j_mask);
  // The count fits one byte because the size check above caps the list at 255; the reader then
  // reads exactly this many masks.
  put_u8(out, uint8_t(hit_masks.size()));
  for (uint16_t m : hit_masks) put_u16(out, m);
  put_u64(out, mtb_link_mask);
  put_u16(out, uint16_t(hits.size()));
  for (const auto& h : hits) h.append_to(out);
  if (boards) {
    put_u8(out, uint8_t(rb_events.size()));
    for (const auto& rb : rb_events) {
      // If any board event fails to encode, the whole call fails with that board's error and the
      // bytes already built are dropped.
      auto r = rb.append_to(out);
      if (!r) return unexpected(r.error());
    }
  }
  put_u16(out, TAIL);
  return out;
}

// ---- readers -----------------------------------------------------------------

Result<TofEvent> TofEvent::from_bytestream(ByteView s, size_t& pos) {
  // parse_u16 advances pos; the head must sit exactly at pos, because nothing is skipped while
  // looking for it.
  auto head = parse_u16(s, pos);
  if (!head) return unexpected(head.error());
  if (*head != HEAD) {
    log::error(kTarget, "Decoding of HEAD failed! Got {}", *head);
    return unexpected(SerializationError::HeadInvalid);
  }
  TofEvent ev;
  // Status byte, trigger sources, trigger paddles, event id.
  if (!fits(s, pos, 8)) return unexpected(SerializationError::StreamTooShort);
  // p is taken again from s.data() after each fits check, so every load below stays inside the
  // range that was just checked.
  const uint8_t* p = s.data() + pos;
  // The low six bits give the status and the top two give the version, which decides which
  // optional blocks are read below.
  ev.status = event_status_from_u8(p[0] & 0x3F);
  ev.version = protocol_version_from_u8(p[0] & 0xC0);
  ev.trigger_sources = load_u16(p + 1);
  ev.n_trigger_paddles = p[3];
  ev.event_id = load_u32(p + 4);
  pos += 8;
  // The summary block is three one-byte counts followed by three floats rebuilt from their raw
  // bits, 15 bytes in all.
  if (has_summary(ev.version)) {
    if (!fits(s, pos, 15)) return unexpected(SerializationError::StreamTooShort);
    p = s.data() + pos;
    ev.n_hits_umb = p[0];
    ev.n_hits_cbe = p[1];
    ev.n_hits_cor = p[2];
    ev.tot_edep_umb = std::bit_cast<float>(load_u32(p + 3));
    ev.tot_edep_cbe = std::bit_cast<float>(load_u32(p + 7));
    ev.tot_edep_cor = std::bit_cast<float>(load_u32(p + 11));
    pos += 15;
  }
  // Quality, time stamps, run id, lost hits, dsi/j mask, mask count.
  if (!fits(s, pos, 16)) return unexpected(SerializationError::StreamTooShort);
  p = s.data() + pos;
  ev.quality = event_quality_from_u8(p[0]);
  ev.timestamp32 = load_u32(p + 1);
  ev.timestamp16 = load_u16(p + 5);
  ev.run_id = load_u16(p + 7);
  ev.lost_hits = load_u16(p + 9);
  ev.dsi_j_mask = load_u32(p + 11);
  // Number of 16-bit hit masks that follow, from 0 to 255.
  const size_t n_masks = p[15];
  pos += 16;
  // The masks, the link mask and the hit count.
  if (!fits(s, pos, 2 * n_masks + 10)) return unexpected(SerializationError::StreamTooShort);
  p = s.data() + pos;
  ev.hit_masks.resize(n_masks);
  for (size_t i = 0; i < n_masks; ++i) ev.hit_masks[i] = load_u16(p + 2 * i);
  p += 2 * n_masks;
  // The 64-bit link mask follows the masks directly, then comes a two-byte hit count; these
  // account for the extra 10 bytes in the check above.
  ev.mtb_link_mask = load_u64(p);
  const size_t n_hits = load_u16(p + 8);
  pos += 2 * n_masks + 10;
  // This is the writer's 160 limit, checked before the resize, so the vector below never grows
  // past 160 hits.
  if (n_hits > MAX_HITS) {
    log::error(kTarget, "There are an abnormous amount of hits in this event!");
    return unexpected(SerializationError::StreamTooLong);
  }
  ev.hits.resize(n_hits);
  for (size_t i = 0; i < n_hits; ++i) {
    // decode_plain is tried first for each hit; only when it reports false is the hit decoded with
    // from_bytestream, and a failure there ends the read.
    if (TofHit::decode_plain(s, pos, ev.hits[i])) continue;
    auto h = TofHit::from_bytestream(s, pos);
    if (!h) return unexpected(h.error());
    ev.hits[i] = *h;
  }
  if (has_rb_block(ev.version)) {
    // The board count is one byte, so at most 255 board events are read.
    auto n_rb = parse_u8(s, pos);
    if (!n_rb) return unexpected(n_rb.error());
    ev.rb_events.reserve(*n_rb);
    for (size_t i = 0; i < *n_rb; ++i) {
      auto rb = RBEvent::from_bytestream(s, pos);
      if (!rb) return unexpected(rb.error());
      ev.rb_events.push_back(std::move(*rb));
    }
  }
  auto tail = parse_u16(s, pos);
  if (!tail) return unexpected(tail.error());
  // A wrong tail fails the whole event even though every field was read; pos has already moved
  // past the tail.
  if (*tail != TAIL) {
    log::error(kTarget, "Decoding of TAIL failed for version {}! Got {} instead!", display(ev.version), *tail);
    return unexpected(SerializationError::TailInvalid);
  }
  return ev;
}

Result<TofEvent> TofEvent::from_bytestream_deprecated(ByteView s, size_t& pos) {
  auto head = parse_u16(s, pos);
  if (!head) return unexpected(head.error());
  // Unlike the current reader, this reader does not log a bad head.
  if (*head != HEAD) return unexpected(SerializationError::HeadInvalid);
  TofEvent ev;
  // Fixed part up to and including the mask count: offsets 2..78.
  if (!fits(s, pos, 77)) return unexpected(SerializationError::StreamTooShort);
  // Subtracting 2 undoes the head parse, so record offsets can be used directly; pos is at least 2
  // here because the head was read.
  const uint8_t* p = s.data() + pos - 2;  // p[k] is offset k of the record
  ev.quality = event_quality_from_u8(p[3]);
  // Only the low 16 bits of the four-byte field at offset 6 become the run id.
  ev.run_id = uint16_t(load_u32(p + 6) & 0xFFFF);
  // The old status byte is taken whole, with no version bits split off; version stays Unknown in
  // this reader.
  ev.status = event_status_from_u8(p[49]);
  ev.event_id = load_u32(p + 50);
  const uint32_t a = load_u32(p + 54);  // master-trigger time stamp
  const uint32_t b = load_u32(p + 58);  // TIU time stamp
  const uint32_t c = load_u32(p + 62);  // TIU GPS word
  // The GPS word c is passed second, ahead of the TIU time stamp b.
  const uint64_t t = mt_event_get_timestamp_abs48(a, c, b);
  // The time in microseconds: floor of a double division, saturated into u64.
  const uint64_t T = saturating_u64(std::floor(double(t) / 1000.0));
  // Example: t = 5,000,000,123,456 gives T = 5,000,000,123; the low 32 bits make timestamp32 =
  // 705,032,827, bits 32-47 make timestamp16 = 1, and anything higher is dropped.
  ev.timestamp32 = uint32_t(T & 0xFFFFFFFFu);
  ev.timestamp16 = uint16_t((T >> 32) & 0xFFFFu);
  ev.trigger_sources = load_u16(p + 72);
  ev.dsi_j_mask = load_u32(p + 74);
  // Offset 78 is the last byte covered by the 77-byte check.
  const size_t n_masks = p[78];
  // pos moves from record offset 2 to offset 79, where the first mask starts.
  pos += 77;
  // The masks are followed by the 8-byte link mask; this form has no hit count.
  if (!fits(s, pos, 2 * n_masks + 8)) return unexpected(SerializationError::StreamTooShort);
  p = s.data() + pos;
  ev.hit_masks.resize(n_masks);
  for (size_t i = 0; i < n_masks; ++i) ev.hit_masks[i] = load_u16(p + 2 * i);
  ev.mtb_link_mask = load_u64(p + 2 * n_masks);
  pos += 2 * n_masks + 8;
  auto inner_tail = parse_u16(s, pos);
  if (!inner_tail) return unexpected(inner_tail.error());
  // A wrong inner tail is only logged, and decoding carries on with the board count.
  if (*inner_tail != TAIL)
    log::error(kTarget, "Parsed TAIL from MT event is incorrect! Got {} instead of {} at pos {}", *inner_tail,
               TAIL, pos);
  auto count = parse_u32(s, pos);
  if (!count) return unexpected(count.error());
  // Only the low byte of the four-byte word is used as the board count.
  const size_t n_rb = *count & 0xFF;
  ev.rb_events.reserve(n_rb);
  size_t n_board_hits = 0;
  for (size_t i = 0; i < n_rb; ++i) {
    auto rb = RBEvent::from_bytestream(s, pos);
    if (!rb) return unexpected(rb.error());
    // Any board with sync errors overrides the status read from the header.
    if (is_mangled(rb->status)) ev.status = EventStatus::AnyDataMangling;
    n_board_hits += rb->hits.size();
    ev.rb_events.push_back(std::move(*rb));
  }
  ev.hits.reserve(n_board_hits);
  // The event's hits are copies of all the boards' hits in board order; unlike move_hits, the
  // boards keep their own copies.
  for (const auto& rb : ev.rb_events) ev.hits.insert(ev.hits.end(), rb.hits.begin(), rb.hits.end());
  auto tail = parse_u16(s, pos);
  if (!tail) return unexpected(tail.error());
  // The outer tail is required, unlike the inner one.
  if (*tail != TAIL) {
    log::error(kTarget, "Decoding of TAIL failed! Got {}", *tail);
    return unexpected(SerializationError::TailInvalid);
  }
  return ev;
}

Result<TofEvent> TofEvent::unpack_tofpacket(const TofPacket& pk) {
  // Both readers start at payload offset 0, and pos is local, so the caller never learns where
  // reading stopped.
  size_t pos = 0;
  if (pk.packet_type == TofPacketType::TofEvent) return from_bytestream(ByteView(pk.payload), pos);
  if (pk.packet_type == TofPacketType::TofEventDeprecated)
    return from_bytestream_deprecated(ByteView(pk.payload), pos);
  // This message goes to the packet's log target rather than kTarget.
  log::error("tarvik_core::packets::tof_packet", "This packet of type {} is neither for a {} nor a {}  packet!",
             display(pk.packet_type), display(TofPacketType::TofEvent), display(TofPacketType::TofEventDeprecated));
  return unexpected(SerializationError::IncorrectPacketType);
}

TofEvent TofEvent::from_random() {
  TofEvent ev;
  ev.status = event_status_from_random();
  // Only V1 gets random summary fields and quality, and only V2 gets board events; every other
  // version keeps the defaults for all of these.
  ev.version = protocol_version_random();
  if (ev.version == ProtocolVersion::V1) {
    ev.n_hits_umb = random_uint<uint8_t>();
    ev.n_hits_cbe = random_uint<uint8_t>();
    ev.n_hits_cor = random_uint<uint8_t>();
    ev.tot_edep_umb = random_unit_float();
    ev.tot_edep_cbe = random_unit_float();
    ev.tot_edep_cor = random_unit_float();
    ev.quality = event_quality_from_random();
  }
  ev.trigger_sources = random_uint<uint16_t>();
  ev.n_trigger_paddles = random_uint<uint8_t>();
  ev.event_id = random_uint<uint32_t>();
  ev.timestamp32 = random_uint<uint32_t>();
  ev.timestamp16 = random_uint<uint16_t>();
  ev.lost_hits = random_uint<uint16_t>();
  ev.dsi_j_mask = random_uint<uint32_t>();
  ev.mtb_link_mask = random_uint<uint64_t>();
  const size_t n_masks = random_range(0, 255);
  ev.hit_masks.reserve(n_masks);
  for (size_t i = 0; i < n_masks; ++i) ev.hit_masks.push_back(random_uint<uint16_t>());
  const size_t n_hits = random_range(0, 4);
  for (size_t i = 0; i < n_hits; ++i) {
    TofHit h;
    h.paddle_id = uint8_t(random_range(0, 160));
    for (Half* f : {&h.time_a, &h.time_b, &h.peak_a, &h.peak_b, &h.charge_a, &h.charge_b, &h.baseline_a,
                    &h.baseline_a_rms, &h.baseline_b, &h.baseline_b_rms, &h.phase})
      *f = Half::from_float(random_unit_float());
    h.version = protocol_version_from_u8(random_uint<uint8_t>());
    // When random_bool is true, the hit also gets the eight time-over-threshold values; otherwise
    // they keep their defaults.
    if (random_bool()) {
      for (Half* f : {&h.TOT_low_a, &h.TOT_low_b, &h.TOT_high_a, &h.TOT_high_b, &h.TOT_slp_low_a,
                      &h.TOT_slp_low_b, &h.TOT_slp_high_a, &h.TOT_slp_high_b})
        *f = Half::from_float(random_unit_float());
    }
    ev.hits.push_back(h);
  }
  if (ev.version == ProtocolVersion::V2) {
    const size_t n_rb = random_range(0, 3);
    for (size_t i = 0; i < n_rb; ++i) ev.rb_events.push_back(RBEvent::from_random());
  }
  return ev;
}

// ---- derived quantities ----------------------------------------------------------

std::vector<TriggerHit> TofEvent::get_trigger_hits() const {
  std::vector<TriggerHit> out;
  // One hit mask is needed for each board flagged in dsi_j_mask.
  const size_t c = size_t(std::popcount(dsi_j_mask));
  // With too few masks the result is empty, not partial.
  if (hit_masks.size() < c) {
    log::error(kTarget, "We need {} hit masks, but only have {}! This is bad!", c, hit_masks.size());
    return out;
  }
  log::trace(kTarget, "Expecting {} hit masks", c);
  log::trace(kTarget, "ltb channels {}", dsi_j_mask);
  // The list text is built only when trace logging is on.
  if (log::enabled(log::Level::Trace, kTarget)) log::trace(kTarget, "hit masks {}", u16_list_text(hit_masks));
  size_t i = 0;
  // Masks are used in order of rising bit index, so hit_masks[0] belongs to the lowest set bit.
  for (unsigned e = 0; e < 32; ++e) {
    if (!bit_set(dsi_j_mask, e)) continue;
    const uint16_t mask = hit_masks[i++];
    // Example: bit e = 7 gives DSI 7/5+1 = 2 and J 7%5+1 = 3; bits 25-31 give DSI 0 and J 0.
    const uint8_t dsi = e < 25 ? uint8_t(e / 5 + 1) : 0;
    const uint8_t j = e < 25 ? uint8_t(e % 5 + 1) : 0;
    for (unsigned k = 0; k < 8; ++k) {
      // Field k covers channels 2k+1 and 2k+2. For example, mask 0x0006 has field 0 = 2 (channels
      // 1,2) and field 1 = 1 (channels 3,4); a field of 0 yields no hit.
      const uint8_t v = (mask >> (2 * k)) & 3u;
      if (v != 0) out.push_back(TriggerHit{dsi, j, uint8_t(2 * k + 1), uint8_t(2 * k + 2), ltb_threshold_from_u8(v)});
    }
  }
  return out;
}

size_t TofEvent::nhits_in(DetectorRegion r) const {
  size_t n = 0;
  // The comparison adds 0 or 1; region_of splits paddle ids at 61 and 109.
  for (const auto& h : hits) n += region_of(h.paddle_id) == r;
  return n;
}

float TofEvent::get_edep() const {
  float sum = 0.0f;
  // The float sum runs in hit order, so reordering the hits can change the last bits of the
  // result.
  for (const auto& h : hits) sum += h.get_edep();
  return sum;
}

float TofEvent::get_edep_in(DetectorRegion r) const {
  float sum = 0.0f;
  for (const auto& h : hits)
    if (region_of(h.paddle_id) == r) sum += h.get_edep();
  return sum;
}

std::vector<uint8_t> TofEvent::rb_link_ids() const {
  std::vector<uint8_t> out;
  // Example: a mask of 0x5 yields link ids 0 and 2, in ascending order.
  for (unsigned i = 0; i < 64; ++i)
    if ((mtb_link_mask >> i) & 1u) out.push_back(uint8_t(i));
  return out;
}

// ---- analysis ----------------------------------------------------------------------

void TofEvent::set_paddles(const PaddleMap& paddles) {
  size_t misses = 0;
  // A hit whose paddle id is missing from the map keeps its old geometry and counts as a miss.
  auto fill = [&](TofHit& h) {
    auto it = paddles.find(h.paddle_id);
    if (it == paddles.end()) {
      log::error(kTarget, "Got paddle id {} which is not in given map!", int(h.paddle_id));
      ++misses;
      return;
    }
    h.set_paddle_geometry(it->second);
  };
  // Board hits are filled only when the event has no hits of its own, as before move_hits.
  if (!hits.empty()) {
    for (auto& h : hits) fill(h);
  } else {
    for (auto& rb : rb_events)
      for (auto& h : rb.hits) fill(h);
  }
  // paddles_set is only ever set and never cleared, so an earlier complete call keeps it true
  // after a later one with misses.
  if (misses == 0) paddles_set = true;
}

void TofEvent::normalize_hit_times() {
  if (hits.empty()) return;
  // A zero event_t0 on the first hit counts as already normalised, so a second call changes
  // nothing.
  if (hits.front().event_t0 == 0.0f) return;  // already normalised
  // Phases are measured relative to the first hit in list order, before any sorting.
  const float phase0 = hits.front().get_phase();
  constexpr float kTwoPi = 6.2831855f;
  constexpr float kQuarter = 1.5707964f;
  for (auto& h : hits) {
    // Example: a difference of 7.0 passes the first loop unchanged and leaves the second as 7.0 -
    // 6.283 = 0.717.
    float m = h.get_phase() - phase0;
    // A phase that is not finite can not be wrapped (the loops below would
    // never end on an infinity); it makes the hit's time NaN instead.
    if (!std::isfinite(m)) {
      m = std::numeric_limits<float>::quiet_NaN();
    } else {
      while (m < -kQuarter) m += kTwoPi;
      while (m > kQuarter) m -= kTwoPi;
    }
    // The wrapped phase becomes a time as m*50/(2π); for m = 0.717 that adds about 5.71 to the
    // hit's uncorrected t0 plus its cable-time difference.
    h.event_t0 = ((m * 50.0f) / kTwoPi) + (h.get_t0_uncorrected() + (h.hart_cbl_time - h.coax_cbl_time));
  }
  // The sort is stable, so hits with equal times keep their list order.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const TofHit& a, const TofHit& b) { return total_order_less(a.event_t0, b.event_t0); });
  // After this shift the earliest hit has event_t0 0, which is the case the early return above
  // tests for.
  const float first = hits.front().event_t0;
  for (auto& h : hits) h.event_t0 -= first;
}

std::pair<std::vector<uint8_t>, std::vector<float>> TofEvent::lightspeed_cleaning(float t_err) {
  std::pair<std::vector<uint8_t>, std::vector<float>> removed;
  if (hits.empty()) return removed;
  // Sorting by event_t0 means each hit is checked against an earlier one; the hits stay reordered
  // even when none are removed.
  safe_stable_sort(hits, [](const TofHit& a, const TofHit& b) { return a.event_t0 < b.event_t0; });
  const float tol = 2.0f * t_err;
  std::vector<TofHit> kept;
  kept.reserve(hits.size());
  // The earliest hit is always kept and serves as the first reference.
  kept.push_back(hits.front());
  for (size_t i = 1; i < hits.size(); ++i) {
    // The reference is the last kept hit, not the previous one, so a removed hit never becomes a
    // reference.
    const TofHit& r = kept.back();
    const TofHit& h = hits[i];
    const float dx = r.x - h.x, dy = r.y - h.y, dz = r.z - h.z;
    const float d = std::sqrt(((dx * dx) + (dy * dy)) + (dz * dz));
    const float t_exp = ((d * 1000000.0625f) / 299792448.0f) + r.event_t0;
    // A hit is removed when light from the reference could not reach it by its own time, allowing
    // 2*t_err of slack; the value returned for it is the expected arrival time t_exp.
    if (t_exp > tol + h.event_t0) {
      removed.first.push_back(h.paddle_id);
      removed.second.push_back(t_exp);
    } else {
      kept.push_back(h);
    }
  }
  hits = std::move(kept);
  return removed;
}

std::vector<uint8_t> TofEvent::remove_non_causal_hits() {
  std::vector<uint8_t> removed;
  std::vector<TofHit> kept;
  kept.reserve(hits.size());
  for (auto& h : hits) {
    if (h.obeys_causality())
      kept.push_back(h);
    else
      removed.push_back(h.paddle_id);
  }
  // Kept hits stay in their order, and a paddle id can appear more than once in the removed list.
  hits = std::move(kept);
  return removed;
}

void TofEvent::set_timing_offsets(const TimingOffsets& offsets) {
  // An empty map changes nothing, and hits whose paddle is not in the map keep their offset.
  if (offsets.empty()) return;
  for (auto& h : hits) {
    auto it = offsets.find(h.paddle_id);
    if (it != offsets.end()) h.timing_offset = it->second;
  }
}

namespace {
// Looks up DSI, then J, then channel_a, without using channel_b; it returns null at the first
// level that has no entry.
const std::pair<uint8_t, uint8_t>* lookup(const TriggerMapping& m, const TriggerHit& th) {
  auto d = m.find(th.dsi);
  if (d == m.end()) return nullptr;
  auto j = d->second.find(th.j);
  if (j == d->second.end()) return nullptr;
  auto c = j->second.find(th.channel_a);
  if (c == j->second.end()) return nullptr;
  return &c->second;
}
}  // namespace

std::string missing_trigger_hit_text(const TriggerHit& h) { return "Can't find " + display(h) + " in paddlemap!"; }

// The map holds (0, 0) at every position no paddle is wired to; paddle ids
// are 1-160, so such an entry names no paddle and its trigger hit is left out.
static bool names_a_paddle(const std::pair<uint8_t, uint8_t>& entry, const TriggerHit& th) {
  // Only the paddle id is range-checked; the panel id in the second slot is ignored.
  if (entry.first >= 1 && entry.first <= 160) return true;
  log::debug(kTarget, "No paddle at {} (map entry {}); trigger hit skipped", display(th), entry.first);
  return false;
}

std::expected<std::vector<uint8_t>, TriggerHit> TofEvent::get_triggered_paddles(const TriggerMapping& mapping) const {
  std::vector<uint8_t> out;
  for (const auto& th : get_trigger_hits()) {
    const auto* entry = lookup(mapping, th);
    // The search stops at the first unmapped trigger hit, and paddles already collected are
    // dropped.
    if (!entry) return std::unexpected(th);
    // There is one id per trigger hit, so the same paddle can appear more than once.
    if (names_a_paddle(*entry, th)) out.push_back(entry->first);
  }
  return out;
}

std::vector<uint8_t> TofEvent::get_missing_paddles_hg(const TriggerMapping& mapping) const {
  std::vector<uint8_t> out;
  for (const auto& th : get_trigger_hits()) {
    const auto* entry = lookup(mapping, th);
    if (!entry) {
      log::error(kTarget, "{}", missing_trigger_hit_text(th));
      continue;
    }
    if (!names_a_paddle(*entry, th)) continue;
    bool found = false;
    // The hits are scanned once per trigger hit, so a paddle named by several trigger hits is
    // listed each time it is missing.
    for (const auto& h : hits) found |= h.paddle_id == entry->first;
    if (!found) out.push_back(entry->first);
  }
  return out;
}

std::optional<std::vector<std::array<float, 5>>> TofEvent::pointcloud() const {
  // A set_paddles call in which every paddle id was found is needed first.
  if (!paddles_set) {
    log::error(kTarget,
               "Before getting the pointcloud, paddle information needs to be set for this event. Call "
               "TofEvent;:set_paddle");
    return std::nullopt;
  }
  std::vector<std::array<float, 5>> out;
  out.reserve(hits.size());
  // The time column adds the per-paddle offset from set_timing_offsets to event_t0.
  for (const auto& h : hits) out.push_back({h.x, h.y, h.z, h.event_t0 + h.timing_offset, h.get_edep()});
  return out;
}

std::map<uint8_t, TofHit> TofEvent::hitmap() const {
  std::map<uint8_t, TofHit> out;
  // For a repeated paddle id, a hit later in the list replaces an earlier one.
  for (const auto& h : hits) out.insert_or_assign(h.paddle_id, h);
  return out;
}

std::vector<RBWaveform> TofEvent::waveforms() const {
  std::vector<RBWaveform> out;
  for (const auto& rb : rb_events) {
    // Waveforms are collected board by board in rb_events order.
    auto w = rb.get_rbwaveforms();
    out.insert(out.end(), std::make_move_iterator(w.begin()), std::make_move_iterator(w.end()));
  }
  return out;
}

bool TofEvent::has_any_mangling() const {
  for (const auto& rb : rb_events)
    if (is_mangled(rb.status)) return true;
  return false;
}

void TofEvent::move_hits() {
  size_t n = 0;
  // The hits are counted first so that one reserve covers all of them.
  for (const auto& rb : rb_events) n += rb.hits.size();
  std::vector<TofHit> moved;
  moved.reserve(n);
  for (auto& rb : rb_events) {
    moved.insert(moved.end(), rb.hits.begin(), rb.hits.end());
    rb.hits.clear();
  }
  // Any hits the event already had are discarded.
  hits = std::move(moved);
}

bool operator==(const TofEvent& a, const TofEvent& b) {
  // The three summary floats are compared with same_bits, so bit-identical NaNs match; hits and
  // board events are compared element by element.
  return a.version == b.version && a.status == b.status && a.quality == b.quality &&
         a.trigger_sources == b.trigger_sources && a.n_trigger_paddles == b.n_trigger_paddles &&
         a.event_id == b.event_id && a.run_id == b.run_id && a.timestamp32 == b.timestamp32 &&
         a.timestamp16 == b.timestamp16 && a.lost_hits == b.lost_hits && a.n_hits_umb == b.n_hits_umb &&
         a.n_hits_cbe == b.n_hits_cbe && a.n_hits_cor == b.n_hits_cor && same_bits(a.tot_edep_umb, b.tot_edep_umb) &&
         same_bits(a.tot_edep_cbe, b.tot_edep_cbe) && same_bits(a.tot_edep_cor, b.tot_edep_cor) &&
         a.dsi_j_mask == b.dsi_j_mask && a.hit_masks == b.hit_masks && a.mtb_link_mask == b.mtb_link_mask &&
         a.hits == b.hits && a.rb_events == b.rb_events;
}

// ---- text form -----------------------------------------------------------------------

std::string display(const TofEvent& e) {
  std::string s;
  // Only a capacity guess based on the hit count.
  s.reserve(512 + 1200 * e.hits.size());
  s += "<TofEvent (version " + display(e.version) + ")";
  s += tk::format("\n  EventID          : {}", e.event_id);
  s += tk::format("\n  RunID            : {}", e.run_id);
  s += "\n  EventStatus      : " + display(e.status);
  s += "\n  TriggerSources   : [";
  auto sources = transcode_trigger_sources(e.trigger_sources);
  for (size_t i = 0; i < sources.size(); ++i) {
    if (i) s += ", ";
    s += enum_name(sources[i]);
  }
  s += "]";
  s += tk::format("\n  NTrigPaddles     : {}", int(e.n_trigger_paddles));
  s += tk::format("\n  DRS dead hits    : {}", e.lost_hits);
  s += tk::format("\n  timestamp32      : {}", e.timestamp32);
  s += tk::format("\n  timestamp16      : {}", e.timestamp16);
  s += tk::format("\n   |-> timestamp48 : {}", e.timestamp48());
  // The summary block is printed for V1 only.
  if (e.version == ProtocolVersion::V1) {
    s += "\n ---- V1 variables ----";
    s += tk::format("\n n_hits_umb   : {}", int(e.n_hits_umb));
    s += tk::format("\n n_hits_cbe   : {}", int(e.n_hits_cbe));
    s += tk::format("\n n_hits_cor   : {}", int(e.n_hits_cor));
    s += "\n tot_edep_umb : " + float_text(e.tot_edep_umb);
    s += "\n tot_edep_cbe : " + float_text(e.tot_edep_cbe);
    s += "\n tot_edep_cor : " + float_text(e.tot_edep_cor);
  }
  s += tk::format("\n  ** ** TRIGGER HITS (DSI/J/CH) [{} LTBS] ** **", std::popcount(e.dsi_j_mask));
  // The trigger hits are computed once and reused for the count line further down.
  auto trigger_hits = e.get_trigger_hits();
  for (const auto& th : trigger_hits)
    s += tk::format("\n  => {}/{}/({},{}) ({}) ", int(th.dsi), int(th.j), int(th.channel_a), int(th.channel_b),
                    display(th.threshold));
  s += "\n  ** ** MTB LINK IDs ** **\n  => ";
  auto links = e.rb_link_ids();
  for (uint8_t id : links) s += std::to_string(id) + " ";
  // The number of expected RBEvents is the number of set bits in the link mask.
  s += tk::format("\n  == Trigger hits {}, expected RBEvents {}", trigger_hits.size(), links.size());
  s += "\n  ** ** ** HITS ** ** **";
  for (const auto& h : e.hits) s += "\n  " + display(h);
  if (!e.rb_events.empty()) {
    s += tk::format("\n -- has {} RBEvents with waveforms!", e.rb_events.size());
    s += "\n -- -- boards: ";
    for (const auto& rb : e.rb_events) s += std::to_string(rb.header.rb_id) + " ";
  }
  s += ">";
  return s;
}

// ---- packet patchers ---------------------------------------------------------------

Result<void> set_packed_status_version(TofPacket& pack, ProtocolVersion version) {
  // Byte 2 of the payload is the status byte, just after the two-byte head.
  if (pack.packet_type != TofPacketType::TofEvent) return unexpected(SerializationError::IncorrectPacketType);
  if (pack.payload.size() < 3) return unexpected(SerializationError::StreamTooShort);
  // The low six status bits are kept and the version is ORed in, so the version value must use
  // only the top two bits.
  pack.payload[2] = uint8_t((pack.payload[2] & 0x3F) | to_u8(version));
  return {};
}

Result<void> strip_packed_rbevents_for_pv3(TofPacket& pack, ProtocolVersion version) {
  if (pack.packet_type != TofPacketType::TofEvent) return unexpected(SerializationError::IncorrectPacketType);
  if (pack.payload.size() < 3) return unexpected(SerializationError::StreamTooShort);
  // The version is read straight from the packed byte, without a full decode.
  const ProtocolVersion packed = protocol_version_from_u8(pack.payload[2] & 0xC0);
  if (packed != ProtocolVersion::V3) {
    log::error(kTarget, "This operation can only be executed on {}, however, this is version {}!",
               display(ProtocolVersion::V3), display(packed));
    return unexpected(SerializationError::WrongProtocolVersion);
  }
  size_t pos = 0;
  // On any decode error that error is returned and the packet is left untouched.
  auto ev = TofEvent::from_bytestream(ByteView(pack.payload), pos);
  if (!ev) return unexpected(ev.error());
  // With the board events cleared, a target version that still carries the board block writes a
  // board count of zero.
  ev->rb_events.clear();
  ev->version = version;
  auto bytes = ev->to_bytestream();
  if (!bytes) return unexpected(bytes.error());
  // The payload is replaced only after the re-encode succeeds.
  pack.payload = std::move(*bytes);
  return {};
}

}  // namespace tk
