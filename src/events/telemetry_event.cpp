/*
 * Turns the merged payload of a telemetry packet into a TelemetryEvent and post-processes its
 * tracker hits. from_bytestream walks the layout with a local cursor and copies it back into the
 * caller's position only after the last oscillator value, so a failure at any step leaves that
 * position untouched. from_telemetrypacket and the unpack_as specialisation both start at payload
 * offset 0, and only the former copies the header and runs the paddle and strip look-ups.
 * apply_strip_mask and calibrate_tracker_hits then filter hits and set their energies through
 * get_trk_energy.
 */
#include "events/telemetry_event.hpp"

#include <bit>
#include <cstdio>
#include <limits>

#include "log.hpp"
#include "packets/packable.hpp"
#include "util/format.hpp"

namespace tk {

namespace {

constexpr std::string_view kTarget = "tarvik_core::events::telemetry_event";

#define TK_TRY_READ(var, expr)                   \
  auto var##_r = (expr);                         \
  if (!var##_r) return unexpected(var##_r.error()); \
  auto var = *var##_r

}  // namespace

Result<TelemetryEvent> TelemetryEvent::from_bytestream(ByteView stream, size_t& pos_io) {
  const size_t start = pos_io;
  size_t pos = start;
  TelemetryEvent ev;

  // The parsers advance pos, so after the version byte and one more skip, pos is start + 2.
  // Version 0 skips one more byte to reach event_id at 3; any other version jumps to 10.
  TK_TRY_READ(version, parse_u8(stream, pos));
  ev.version = version;
  pos += 1;
  if (version == 0)
    pos += 1;
  else
    pos = start + 10;
  TK_TRY_READ(event_id, parse_u32(stream, pos));
  ev.event_id = event_id;

  // q: the skipped byte in front of the TOF size.
  const size_t q = pos;
  // q is 7 for version 0 and 14 otherwise. At least four bytes must follow it (the skipped byte,
  // the two size bytes and one more), or the call logs and fails with StreamTooShort.
  if (q > stream.size() || stream.size() - q < 4) {
    log::error(kTarget, "Not able to parse merged event!");
    return unexpected(SerializationError::StreamTooShort);
  }
  pos = q + 1;
  TK_TRY_READ(tof_size, parse_u16(stream, pos));
  const size_t tof_start = q + 3;
  const size_t tof_end = tof_start + tof_size;
  if (tof_end > stream.size()) {
    log::error(kTarget, "Not enough bytes for TOF packet! Expected {}, seen {}", tof_end, stream.size());
    return unexpected(SerializationError::StreamTooShort);
  }
  if (tof_size > 0) {
    // A packet whose own size disagrees with S is caught after it was read.
    auto packet = TofPacket::from_bytestream(stream, pos);
    if (!packet) return unexpected(packet.error());
    auto tof = from_tofpacket<TofEvent>(*packet);
    if (!tof) return unexpected(tof.error());
    ev.tof = std::move(*tof);
    // With S = 100 the packet must end at 117. A packet that consumed 110 bytes leaves pos at 127,
    // and the event is refused as WrongByteSize.
    if (pos != tof_end) {
      log::error(kTarget, "Byte misalignment. Expected {}, got {} - {}", tof_size, pos, tof_start);
      return unexpected(SerializationError::WrongByteSize);
    }
  }

  TK_TRY_READ(tracker_marker, parse_u8(stream, pos));
  if (tracker_marker != TRACKER_MARKER) return unexpected(SerializationError::HeadInvalid);
  // Versions are checked only here, so a version-2 payload has already been read through its TOF
  // packet and marker with the version-1 offsets before it is refused.
  if (version == 0) {
    log::error(kTarget, "Unsupported {}!", version);
    return unexpected(SerializationError::UnsupportedVersion);
  }
  if (version >= 2) {
    log::error(kTarget, "Unsuported version {}!", version);
    return unexpected(SerializationError::UnsupportedVersion);
  }

  TK_TRY_READ(n_hits, parse_u16(stream, pos));
  // The hit count is checked against the remaining bytes before reserve, so 3 hits need 12 bytes
  // and a corrupt count cannot trigger a large allocation.
  if (stream.size() - pos < size_t(n_hits) * TrackerHit::SIZE) return unexpected(SerializationError::StreamTooShort);
  ev.tracker.reserve(n_hits);
  for (size_t i = 0; i < n_hits; ++i) {
    ev.tracker.push_back(TrackerHit::decode(stream.data() + pos));
    pos += TrackerHit::SIZE;
  }

  TK_TRY_READ(osc_marker, parse_u8(stream, pos));
  if (osc_marker != OSCILLATOR_MARKER) return unexpected(SerializationError::HeadInvalid);
  TK_TRY_READ(mask, parse_u8(stream, pos));
  // Only bits 0-7 are tested, so slots 8 and 9 stay zero. Each set bit takes 6 bytes, low 32 bits
  // first and then bits 32-39 and 40-47; mask 0x05 fills slots 0 and 2 from 12 bytes.
  const size_t n_values = size_t(std::popcount(mask));
  if (stream.size() - pos < 6 * n_values) return unexpected(SerializationError::StreamTooShort);
  for (size_t i = 0; i < 8; ++i) {
    if (!(mask & (1u << i))) continue;
    const uint8_t* d = stream.data() + pos;
    ev.oscillators[i] = uint64_t(load_u32(d)) | (uint64_t(d[4]) << 32) | (uint64_t(d[5]) << 40);
    pos += 6;
  }
  pos_io = pos;
  return ev;
}

#undef TK_TRY_READ

Result<TelemetryEvent> TelemetryEvent::from_telemetrypacket(const TelemetryPacket& packet) {
  size_t pos = 0;
  auto ev = from_bytestream(ByteView(packet.payload), pos);
  if (!ev) return ev;
  ev->header = packet.header;
  // Dereferences the packet's paddle and strip maps, so both must be present. The look-ups run
  // only after a successful decode.
  ev->tof.set_paddles(*packet.paddles);
  for (auto& h : ev->tracker) h.set_coordinates(*packet.tracker_strips);
  return ev;
}

template <>
Result<TelemetryEvent> TelemetryPacket::unpack_as<TelemetryEvent>() const {
  switch (header.packet_type) {
    case TelemetryPacketType::Unknown:
    case TelemetryPacketType::BoringEvent:
    case TelemetryPacketType::InterestingEvent:
    case TelemetryPacketType::NoZelkTriggerEvent:
    case TelemetryPacketType::NoTofDataEvent: {
      size_t pos = 0;
      return TelemetryEvent::from_bytestream(ByteView(payload), pos);
    }
    default:
      log::error("tarvik_core::packets::telemetry_packet", "This bytestream is not for a {} packet!",
                 header.packet_type);
      return unexpected(SerializationError::IncorrectPacketType);
  }
}

void TelemetryEvent::apply_strip_mask(const TrackerStripMask::Map& masks) {
  std::vector<TrackerHit> kept;
  kept.reserve(tracker.size());
  for (auto& h : tracker) {
    const int32_t id = h.strip_id();
    // Strip ids are looked up as uint32_t, so a negative id such as −1 becomes key 4294967295.
    // Kept hits are moved into a new vector in their original order.
    auto it = masks.find(uint32_t(id));
    if (it == masks.end()) {
      log::warn(kTarget, "We don't have a mask information for strip id {}", id);
      continue;
    }
    if (it->second.active) kept.push_back(std::move(h));
  }
  tracker = std::move(kept);
}

void TelemetryEvent::calibrate_tracker_hits(bool apply_cmn_noise, const TrackerStripPedestal::Map& pedestals,
                                            const TrackerStripTransferFunction::Map& transfer_fns,
                                            const TrackerStripCmnNoise::Map& cmn_noise) {
  for (auto& h : tracker) {
    const int32_t id = h.strip_id();
    const uint32_t key = uint32_t(id);
    auto ped = pedestals.find(key);
    if (ped == pedestals.end()) {
      log::warn(kTarget, "Pedestal map does not contain strip {}. Will not calculate energy!", id);
      continue;
    }
    auto tf = transfer_fns.find(key);
    if (tf == transfer_fns.end()) {
      log::warn(kTarget, "Transfer fn for strip {} not available. Will not calculate energy!", id);
      continue;
    }
    const float adc = float(h.adc);
    float v = adc - ped->second.pedestal_mean;
    if (apply_cmn_noise) {
      auto cmn = cmn_noise.find(key);
      if (cmn == cmn_noise.end()) {
        log::warn(kTarget, "We don't have pedestal information for strip id {}", id);
      } else {
        // The common level is taken from the raw ADC but applied only while the subtracted value
        // is below 400. For example, adc 1000 with a pedestal mean of 800 gives 200, and a level
        // of 10 with gain 1.5 lowers it to 185.
        const float common = v < 400.0f ? cmn->second.get_common_level(adc) : 0.0f;
        v = v - common * cmn->second.gain;
      }
    }
    h.energy = get_trk_energy(v, tf->second);
  }
}

float TelemetryEvent::get_trk_energy(float adc, const TrackerStripTransferFunction& tf) {
  if (!(adc > 0.0f)) return 0.0f;
  const float x = adc > 1600.0f ? 1600.0f : adc;
  const float x2 = x * x;
  const float x3 = x * x * x;
  float u;
  // The polynomial is chosen by the capped value: a quadratic up to 190, then cubics up to 500, up
  // to 900 and beyond. An input of 2000 is capped to 1600 and uses the last cubic.
  if (x <= 190.0f)
    u = tf.pol_a2_0 + tf.pol_a2_1 * x + tf.pol_a2_2 * x2;
  else if (x <= 500.0f)
    u = tf.pol_b3_0 + tf.pol_b3_1 * x + tf.pol_b3_2 * x2 + tf.pol_b3_3 * x3;
  else if (x <= 900.0f)
    u = tf.pol_c3_0 + tf.pol_c3_1 * x + tf.pol_c3_2 * x2 + tf.pol_c3_3 * x3;
  else
    u = tf.pol_d3_0 + tf.pol_d3_1 * x + tf.pol_d3_2 * x2 + tf.pol_d3_3 * x3;
  const std::string voltage = format("voltage {}\n", u);
  std::fwrite(voltage.data(), 1, voltage.size(), stdout);
  const float e = u * 0.841f / 1000.0f;
  const std::string energy = format("adc : {} , energy {}\n", x, e);
  std::fwrite(energy.data(), 1, energy.size(), stdout);
  return e;
}

std::vector<std::array<float, 5>> TelemetryEvent::tracker_pointcloud() const {
  std::vector<std::array<float, 5>> out;
  out.reserve(tracker.size());
  for (const auto& h : tracker)
    out.push_back({10.0f * h.x, 10.0f * h.y, 10.0f * h.z, std::numeric_limits<float>::quiet_NaN(), float(h.adc)});
  return out;
}

std::string display(const TelemetryEvent& e) {
  constexpr std::string_view kNotSupported = "\n VERSION 0 NOT SUPPORTED!!";
  std::string out = "<TelemetryEvent:";
  // Version 0 adds the not-supported line three times. The oscillators (all ten slots) and the hit
  // count appear only for version 1, so version 2 and above show no oscillators and a count of 0.
  if (e.version == 0) out += kNotSupported;
  out += "  ";
  out += display(e.header);
  out += format("\n  ** ** ** MERGED  ** ** **\n  version         {}\n  event ID        {}", e.version, e.event_id);
  if (e.version == 0) out += kNotSupported;
  out += "\n  ** ** ** TRACKER ** ** **";
  if (e.version == 1) {
    out += "\n  Trk oscillators [";
    for (size_t i = 0; i < e.oscillators.size(); ++i) {
      if (i) out += ", ";
      out += format("{}", e.oscillators[i]);
    }
    out += "]";
  } else if (e.version == 0) {
    out += kNotSupported;
  }
  out += format("\n  N Good Trk Hits {}", e.version == 1 ? e.tracker.size() : size_t(0));
  out += "\n  ";
  out += display(e.tof);
  return out;
}

}  // namespace tk
