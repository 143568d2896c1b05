/*
 * Tests TelemetryEvent, which decodes a merged event payload, attaches paddle and strip lookups
 * from a TelemetryPacket, filters and calibrates tracker hits and renders text. The version 1
 * payload holds a version byte and an event id, then a 16-bit TOF size at bytes 15 and 16 followed
 * by that many bytes of a TofPacket. After that come a 0xBB marker, a hit count with 4-byte hits,
 * a 0xCC marker, a slot mask and one 6-byte oscillator value per set bit. Decoding either fills
 * every part or fails with a SerializationError, and in the failure table pos stays at its start.
 * Calibration reads pedestal, transfer function and common noise maps keyed by strip id, and
 * writes only each hit's energy.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "events/telemetry_event.hpp"
#include "io/serialization.hpp"
#include "log_capture.hpp"
#include "packets/packable.hpp"
#include "telemetry_builders.hpp"

using namespace tk;
using tk::testing::LogCapture;
using tk::testing::merged_payload;

namespace {

using E = SerializationError;

// version 1, event id 7, no TOF part, one hit (strip 530205, adc 10000),
// oscillator slot 0 = 10.
const Bytes kPayload{0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0xBB, 0x01, 0x00, 0x45, 0x2B, 0x10, 0x27, 0xCC, 0x01, 0x0A, 0, 0, 0, 0, 0};

// Returns a copy of b with byte i replaced, so each failure case starts from the good payload.
Bytes with(Bytes b, size_t i, uint8_t v) {
  b[i] = v;
  return b;
}

// Decodes from position 0. If end is given, it stores where pos ended, whether decoding succeeded
// or failed.
Result<TelemetryEvent> decode(const Bytes& b, size_t* end = nullptr) {
  size_t pos = 0;
  auto r = TelemetryEvent::from_bytestream(b, pos);
  if (end) *end = pos;
  return r;
}

TofEvent sample_tof_event() {
  TofEvent ev;
  ev.version = ProtocolVersion::V1;
  ev.event_id = 4242;
  ev.run_id = 17;
  TofHit h;
  h.paddle_id = 12;
  ev.hits.push_back(h);
  return ev;
}

// Packs the event and returns the full TofPacket bytes, the form the TOF part of a merged payload
// holds.
Bytes tof_packet_bytes(const TofEvent& ev) {
  auto p = pack(ev);
  EXPECT_TRUE(p.has_value());
  return p->to_bytestream();
}

TEST(TelemetryEvent, NewEvent) {
  TelemetryEvent e;
  EXPECT_TRUE(e.tracker.empty());
  for (auto o : e.oscillators) EXPECT_EQ(o, 0u);
  EXPECT_EQ(e.header, TelemetryPacketHeader{});
  EXPECT_EQ(e.event_id, 0u);
  EXPECT_EQ(e.version, 0u);
  // Version 0 is the default, and decoding refuses it.
  EXPECT_EQ(e.tof, TofEvent{});
}

TEST(TelemetryEvent, DecodesTheVector) {
  size_t end = 0;
  auto e = decode(kPayload, &end);
  ASSERT_TRUE(e.has_value()) << debug(e.error());
  // The whole 32-byte vector is consumed.
  EXPECT_EQ(end, kPayload.size());
  EXPECT_EQ(e->version, 1u);
  EXPECT_EQ(e->event_id, 7u);
  ASSERT_EQ(e->tracker.size(), 1u);
  EXPECT_EQ(e->tracker[0].strip_id(), 530205);
  // The adc is read from the last two hit bytes, 0x10 0x27, which give 0x2710 = 10000.
  EXPECT_EQ(e->tracker[0].adc, 10000u);
  EXPECT_EQ(e->oscillators[0], 10u);
  for (size_t i = 1; i < 10; ++i) EXPECT_EQ(e->oscillators[i], 0u);
  EXPECT_EQ(e->tof, TofEvent{});
  EXPECT_EQ(e->header, TelemetryPacketHeader{});
}

TEST(TelemetryEvent, DecodesAtAnOffsetAndIgnoresTrailingBytes) {
  Bytes b{0xDE, 0xAD};
  // With two leading bytes and one trailing byte, decoding starts at pos 2 and stops at the end of
  // the payload.
  put_bytes(b, kPayload);
  b.push_back(0x77);
  size_t pos = 2;
  auto e = TelemetryEvent::from_bytestream(b, pos);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(pos, 2 + kPayload.size());
  EXPECT_EQ(e->event_id, 7u);
}

TEST(TelemetryEvent, OscillatorMaskSelectsSlots) {
  const uint64_t a = 0x0000123456789ABCull, b = 0x0000FFFFFFFFFFFFull;
  // Mask 0x81 sets bits 0 and 7, so the two values fill slots 0 and 7 in order and the other eight
  // slots stay 0. Both values fit the 6-byte field.
  auto e = decode(merged_payload({}, {}, 0x81, {a, b}));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->oscillators[0], a);
  EXPECT_EQ(e->oscillators[7], b);
  for (size_t i = 1; i < 7; ++i) EXPECT_EQ(e->oscillators[i], 0u);
  EXPECT_EQ(e->oscillators[8], 0u);
  EXPECT_EQ(e->oscillators[9], 0u);
}

TEST(TelemetryEvent, EmbeddedTofEvent) {
  const TofEvent tof = sample_tof_event();
  const Bytes payload = merged_payload(tof_packet_bytes(tof), {{0x45, 0x2B, 0x10, 0x27}, {0x01, 0x08, 0x05, 0x00}},
                                       0x02, {99});
  size_t end = 0;
  auto e = decode(payload, &end);
  ASSERT_TRUE(e.has_value()) << debug(e.error());
  EXPECT_EQ(end, payload.size());
  EXPECT_EQ(e->event_id, 123456u);
  // The TOF part decodes back to an event equal to the one that was packed.
  EXPECT_EQ(e->tof, tof);
  ASSERT_EQ(e->tracker.size(), 2u);
  EXPECT_EQ(e->tracker[1].strip_id(), 100001);
  EXPECT_EQ(e->tracker[1].adc, 5u);
  EXPECT_EQ(e->oscillators[1], 99u);
}

// Each case names itself for SCOPED_TRACE and gives the input, the expected error and the exact
// error lines logged under the telemetry_event target, in order.
struct Failure {
  const char* name;
  Bytes payload;
  E error;
  std::vector<std::string> log_lines;  // error level, telemetry_event target
};

// Overwrites the little-endian 16-bit TOF size at bytes 15 and 16; for example, 1000 becomes 0xE8
// 0x03.
Bytes tof_size(Bytes b, uint16_t s) {
  b[15] = uint8_t(s);
  b[16] = uint8_t(s >> 8);
  return b;
}

std::vector<Failure> failures() {
  const Bytes tof = tof_packet_bytes(sample_tof_event());
  // The TOF size one byte larger than the packet: the tracker marker then
  // sits inside the TOF part.
  Bytes misaligned = merged_payload(tof, {}, 0, {});
  misaligned = tof_size(misaligned, uint16_t(tof.size() + 1));
  // A TOF packet of another type.
  TofPacket other;
  other.packet_type = TofPacketType::RBEvent;
  other.payload = {1, 2, 3};
  // A version 0 payload is 15 bytes with 0xBB at byte 10 and 0xCC at byte 13, and it is refused
  // with its own log text.
  Bytes v0{0x00, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0xBB, 0, 0, 0xCC, 0};
  // Offsets into kPayload: version at 0, TOF size at 15-16, tracker marker at 17, hit count at
  // 18-19, the hit at 20-23, oscillator marker at 24, mask at 25 and slot 0 at 26-31. A TOF size
  // of 1000 asks for 17 + 1000 bytes of a 32-byte payload.
  return {
      {"version 2", with(kPayload, 0, 2), E::UnsupportedVersion, {"Unsuported version 2!"}},
      {"version 255", with(kPayload, 0, 255), E::UnsupportedVersion, {"Unsuported version 255!"}},
      {"version 0", v0, E::UnsupportedVersion, {"Unsupported 0!"}},
      {"no tracker marker", with(kPayload, 17, 0xBC), E::HeadInvalid, {}},
      {"no oscillator marker", with(kPayload, 24, 0xCD), E::HeadInvalid, {}},
      {"TOF part too long", tof_size(kPayload, 1000), E::StreamTooShort,
       {"Not enough bytes for TOF packet! Expected 1017, seen 32"}},
      {"17 bytes", Bytes(kPayload.begin(), kPayload.begin() + 17), E::StreamTooShort,
       {"Not able to parse merged event!"}},
      {"empty", {}, E::StreamTooShort, {}},
      {"no event id", Bytes(kPayload.begin(), kPayload.begin() + 13), E::StreamTooShort, {}},
      {"hits cut short", Bytes(kPayload.begin(), kPayload.begin() + 23), E::StreamTooShort, {}},
      {"oscillator cut short", Bytes(kPayload.begin(), kPayload.begin() + 31), E::StreamTooShort, {}},
      {"no mask", Bytes(kPayload.begin(), kPayload.begin() + 25), E::StreamTooShort, {}},
      {"hit count beyond the payload", with(kPayload, 19, 0xFF), E::StreamTooShort, {}},
      {"misaligned TOF part", misaligned, E::WrongByteSize,
       {tk::format("Byte misalignment. Expected {}, got {} - 17", tof.size() + 1, 17 + tof.size())}},
      {"TOF packet of another type", merged_payload(other.to_bytestream(), {}, 0, {}), E::IncorrectPacketType, {}},
      {"TOF packet head broken", merged_payload(Bytes{0x00, 0xAA, 0, 0, 0, 0, 0, 0, 0}, {}, 0, {}),
       E::HeadInvalid, {}},
  };
}

TEST(TelemetryEvent, FailuresTable) {
  for (const auto& c : failures()) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    size_t pos = 0;
    auto e = TelemetryEvent::from_bytestream(c.payload, pos);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error(), c.error) << debug(e.error());
    // No failure moves pos.
    EXPECT_EQ(pos, 0u);
    std::vector<std::string> own;
    // Only this decoder's own lines are compared, and each must be at Error level. Lines under
    // other targets are ignored.
    for (const auto& r : logs.all())
      if (r.target == "tarvik_core::events::telemetry_event") {
        EXPECT_EQ(r.level, log::Level::Error);
        own.push_back(r.message);
      }
    EXPECT_EQ(own, c.log_lines);
  }
}

TEST(TelemetryEvent, EveryPrefixFailsCleanly) {
  const Bytes full = merged_payload(tof_packet_bytes(sample_tof_event()), {{0x45, 0x2B, 0x10, 0x27}}, 0xFF,
                                    {1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_TRUE(decode(full).has_value());
  LogCapture quiet;
  // Every strict prefix of a valid payload that has a TOF part, one hit and eight oscillators must
  // fail; n = 0 covers empty input.
  for (size_t n = 0; n < full.size(); ++n) EXPECT_FALSE(decode(Bytes(full.begin(), full.begin() + n))) << n;
}

TelemetryPacket packet_of(TelemetryPacketType t, const Bytes& payload) {
  TelemetryPacket p;
  p.header.sync = TelemetryPacketHeader::SYNC;
  p.header.packet_type = t;
  p.header.timestamp = 99;
  p.header.counter = 5;
  // The header is filled with a length of 13 plus the payload size, so it shows whether each
  // unpack path copies the header into the event.
  p.header.length = uint16_t(13 + payload.size());
  p.payload = payload;
  return p;
}

TEST(TelemetryEvent, TypedUnpackAcceptsEventTypesAndUnknown) {
  using T = TelemetryPacketType;
  // Unknown and the four event types are accepted. The typed unpack decodes the same payload as
  // from_bytestream.
  for (T t : {T::Unknown, T::BoringEvent, T::InterestingEvent, T::NoZelkTriggerEvent, T::NoTofDataEvent}) {
    auto e = packet_of(t, kPayload).unpack_as<TelemetryEvent>();
    ASSERT_TRUE(e.has_value()) << display(t);
    EXPECT_EQ(e->event_id, 7u);
    EXPECT_EQ(e->header, TelemetryPacketHeader{});  // the typed unpack leaves it zero
  }
  // Housekeeping, GPS and tracker types are refused with IncorrectPacketType and one error under
  // the telemetry_packet target.
  for (T t : {T::AnyTofHK, T::GPS, T::Tracker, T::AnyTrackerHK}) {
    LogCapture logs;
    auto e = packet_of(t, kPayload).unpack_as<TelemetryEvent>();
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error(), E::IncorrectPacketType);
    ASSERT_EQ(logs.errors().size(), 1u);
    EXPECT_EQ(logs.all()[0].target, "tarvik_core::packets::telemetry_packet");
    EXPECT_EQ(logs.errors()[0], "This bytestream is not for a " + display(t) + " packet!");
  }
}

TEST(TelemetryEvent, FromTelemetryPacketLooksUpPaddlesAndStrips) {
  TofEvent tof = sample_tof_event();
  TelemetryPacket p = packet_of(TelemetryPacketType::AnyTofHK,  // the type is not looked at
                                merged_payload(tof_packet_bytes(tof), {{0x45, 0x2B, 0x10, 0x27}, {0, 0, 1, 0}}, 0, {}));
  TofPaddle paddle;
  paddle.paddle_id = 12;
  paddle.length = 1800.0f;
  p.paddles = std::make_shared<const PaddleMap>(PaddleMap{{12, paddle}});
  TrackerStrip strip;
  strip.global_pos_x_l0 = 3.0f;
  strip.global_pos_y_l0 = 4.0f;
  strip.global_pos_z_l0 = 5.0f;
  // Only strip 530205 has coordinates. The second hit's strip id 0 is missing, which logs one
  // error and leaves its coordinates unset.
  p.tracker_strips = std::make_shared<const StripMap>(StripMap{{530205u, strip}});

  LogCapture logs;
  auto e = TelemetryEvent::from_telemetrypacket(p);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->header, p.header);
  // Attaching the paddle map marks the TOF event's paddles as set.
  EXPECT_TRUE(e->tof.paddles_set);
  EXPECT_EQ(e->tof.hits[0].paddle_len, 18000.0f);  // the database length is in cm
  EXPECT_TRUE(e->tracker[0].coordinates_set);
  EXPECT_EQ(e->tracker[0].x, 3.0f);
  EXPECT_FALSE(e->tracker[1].coordinates_set);
  EXPECT_EQ(logs.errors(), std::vector<std::string>{"Can not get strip for strip id 0"});

  // Each point holds x, y, z, a NaN fourth value and the adc, with positions scaled by ten, so 3
  // becomes 30. The second point keeps its adc of 1 even though it has no coordinates.
  const auto cloud = e->tracker_pointcloud();
  ASSERT_EQ(cloud.size(), 2u);
  EXPECT_EQ(cloud[0][0], 30.0f);
  EXPECT_EQ(cloud[0][1], 40.0f);
  EXPECT_EQ(cloud[0][2], 50.0f);
  EXPECT_TRUE(std::isnan(cloud[0][3]));
  EXPECT_EQ(cloud[0][4], 10000.0f);
  EXPECT_EQ(cloud[1][4], 1.0f);
}

TEST(TelemetryEvent, FromTelemetryPacketPassesErrorsOn) {
  // A decode error in the payload, here a zeroed tracker marker, is passed through unchanged.
  auto e = TelemetryEvent::from_telemetrypacket(packet_of(TelemetryPacketType::BoringEvent, with(kPayload, 17, 0)));
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error(), E::HeadInvalid);
}

// Builds a version 1 event straight from raw 4-byte hit records, without payload decoding.
TelemetryEvent event_with_strips(std::initializer_list<std::array<uint8_t, 4>> hits) {
  TelemetryEvent e;
  e.version = 1;
  for (const auto& h : hits) e.tracker.push_back(TrackerHit::decode(h));
  return e;
}

TEST(TelemetryEvent, ApplyStripMask) {
  // strips 530205 (active), 530206 (inactive), 530207 (no mask), 530208 (active)
  TelemetryEvent e = event_with_strips(
      {{0x45, 0x2B, 1, 0}, {0x46, 0x2B, 2, 0}, {0x47, 0x2B, 3, 0}, {0x48, 0x2B, 4, 0}});
  TrackerStripMask on, off;
  off.active = false;
  // Strip 530207 has no entry.
  TrackerStripMask::Map masks{{530205u, on}, {530206u, off}, {530208u, on}};
  LogCapture logs;
  // Hits with an active mask stay, in their order. Inactive ones are dropped without a message,
  // and unmasked ones are dropped with one warning each.
  e.apply_strip_mask(masks);
  ASSERT_EQ(e.tracker.size(), 2u);
  EXPECT_EQ(e.tracker[0].adc, 1u);
  EXPECT_EQ(e.tracker[1].adc, 4u);
  EXPECT_EQ(logs.messages(log::Level::Warn),
            std::vector<std::string>{"We don't have a mask information for strip id 530207"});

  TelemetryEvent all = event_with_strips({{0x45, 0x2B, 1, 0}, {0x46, 0x2B, 2, 0}});
  logs.clear();
  // An empty map drops every hit, with one warning per hit.
  all.apply_strip_mask({});
  EXPECT_TRUE(all.tracker.empty());
  EXPECT_EQ(logs.messages(log::Level::Warn).size(), 2u);
}

// Sets only the linear term of each of the four pieces; expected_energy assumes the other terms
// stay 0.
TrackerStripTransferFunction linear_tf(float a1) {
  TrackerStripTransferFunction tf;
  tf.pol_a2_1 = a1;
  tf.pol_b3_1 = a1;
  tf.pol_c3_1 = a1;
  tf.pol_d3_1 = a1;
  return tf;
}

// The polynomial value times 0.841, divided by 1000.
float expected_energy(float x, float a1) { return (0.0f + a1 * x + 0.0f * (x * x)) * 0.841f / 1000.0f; }

TEST(TelemetryEvent, GetTrkEnergyPiecesAndPrints) {
  TrackerStripTransferFunction tf;
  tf.pol_a2_0 = 1.0f, tf.pol_a2_1 = 2.0f, tf.pol_a2_2 = 0.5f;
  tf.pol_b3_0 = 3.0f, tf.pol_b3_1 = 0.25f, tf.pol_b3_2 = 0.125f, tf.pol_b3_3 = 0.001f;
  tf.pol_c3_0 = -1.0f, tf.pol_c3_1 = 0.75f, tf.pol_c3_2 = 0.01f, tf.pol_c3_3 = 0.0001f;
  tf.pol_d3_0 = 7.0f, tf.pol_d3_1 = 1.5f, tf.pol_d3_2 = 0.001f, tf.pol_d3_3 = 0.00001f;
  auto cubic = [](float c0, float c1, float c2, float c3, float x) {
    return c0 + c1 * x + c2 * (x * x) + c3 * (x * x * x);
  };
  const struct {
    float adc, x, u;
  } cases[] = {
      {1.0f, 1.0f, 1.0f + 2.0f * 1.0f + 0.5f * 1.0f},
      {190.0f, 190.0f, 1.0f + 2.0f * 190.0f + 0.5f * (190.0f * 190.0f)},
      {190.5f, 190.5f, cubic(3.0f, 0.25f, 0.125f, 0.001f, 190.5f)},
      {500.0f, 500.0f, cubic(3.0f, 0.25f, 0.125f, 0.001f, 500.0f)},
      {700.25f, 700.25f, cubic(-1.0f, 0.75f, 0.01f, 0.0001f, 700.25f)},
      {1600.0f, 1600.0f, cubic(7.0f, 1.5f, 0.001f, 0.00001f, 1600.0f)},
      {2000.0f, 1600.0f, cubic(7.0f, 1.5f, 0.001f, 0.00001f, 1600.0f)},
  };
  // The adc picks the piece: up to 190 the quadratic a2, from 190.5 to 500 the cubic b3, 700.25
  // the cubic c3 and 1600 the cubic d3. 2000 is clamped to 1600 before d3 is applied, and the
  // printed adc shows the clamped value.
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    const float e = TelemetryEvent::get_trk_energy(c.adc, tf);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const float expected = c.u * 0.841f / 1000.0f;
    EXPECT_EQ(e, expected) << c.adc;
    // Each call prints the polynomial value, then the clamped adc and the energy, on stdout.
    EXPECT_EQ(out, tk::format("voltage {}\nadc : {} , energy {}\n", c.u, c.x, expected)) << c.adc;
  }
  // Zero, negative and NaN adc values return 0 and print nothing.
  for (float adc : {0.0f, -5.0f, std::nanf("")}) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(TelemetryEvent::get_trk_energy(adc, tf), 0.0f);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  }
}

TEST(TelemetryEvent, CalibrateTrackerHits) {
  // 530205: full entries; 530206: no transfer function; 530207: no pedestal;
  // 530208: pedestal and tf, no common noise.
  auto make = [] {
    // Hits for 530205 to 530207 read adc 1000 (0xE8 0x03), and the hit for 530208 reads 100.
    return event_with_strips({{0x45, 0x2B, 0xE8, 0x03}, {0x46, 0x2B, 0xE8, 0x03}, {0x47, 0x2B, 0xE8, 0x03},
                              {0x48, 0x2B, 0x64, 0x00}});
  };
  TrackerStripPedestal ped;
  ped.pedestal_mean = 100.0f;
  TrackerStripPedestal::Map peds{{530205u, ped}, {530206u, ped}, {530208u, ped}};
  TrackerStripTransferFunction::Map tfs{{530205u, linear_tf(2.0f)}, {530207u, linear_tf(2.0f)},
                                        {530208u, linear_tf(2.0f)}};
  TrackerStripCmnNoise cmn;
  cmn.gain = 2.0f;
  cmn.pulse_avg = 950.0f;
  TrackerStripCmnNoise::Map cmns{{530205u, cmn}};

  const std::vector<std::string> skipped{
      "Transfer fn for strip 530206 not available. Will not calculate energy!",
      "Pedestal map does not contain strip 530207. Will not calculate energy!"};
  {
    TelemetryEvent e = make();
    LogCapture logs;
    ::testing::internal::CaptureStdout();
    e.calibrate_tracker_hits(false, peds, tfs, cmns);
    (void)::testing::internal::GetCapturedStdout();
    // 1000 minus the pedestal of 100 leaves 900, which is fed to the linear transfer function.
    EXPECT_EQ(e.tracker[0].energy, expected_energy(900.0f, 2.0f));
    EXPECT_EQ(e.tracker[1].energy, 0.0f);
    EXPECT_EQ(e.tracker[2].energy, 0.0f);
    EXPECT_EQ(e.tracker[3].energy, 0.0f);  // 100 - 100 = 0 gives no energy
    // Skipped strips are reported in hit order, one warning each. Strip 530208 gives zero energy
    // without a warning.
    EXPECT_EQ(logs.messages(log::Level::Warn), skipped);
    EXPECT_EQ(e.tracker[0].adc, 1000u);  // only energies are written
  }
  {
    // Common noise: v = 900 is not below 400, so c = 0 and v stays 900.
    TelemetryEvent e = make();
    LogCapture logs;
    ::testing::internal::CaptureStdout();
    e.calibrate_tracker_hits(true, peds, tfs, cmns);
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_EQ(e.tracker[0].energy, expected_energy(900.0f, 2.0f));
    auto lines = skipped;
    // With common noise on, a strip missing from the common noise map logs this extra warning.
    lines.push_back("We don't have pedestal information for strip id 530208");
    EXPECT_EQ(logs.messages(log::Level::Warn), lines);
  }
  {
    // Below 400: c = (adc - pulse_avg) / gain = (300 - 950) / 2 = -325; v = 200 + 650.
    TelemetryEvent e = event_with_strips({{0x45, 0x2B, 0x2C, 0x01}});
    ::testing::internal::CaptureStdout();
    e.calibrate_tracker_hits(true, peds, tfs, cmns);
    (void)::testing::internal::GetCapturedStdout();
    const float v = 200.0f - ((300.0f - 950.0f) / 2.0f) * 2.0f;
    EXPECT_EQ(e.tracker[0].energy, expected_energy(v, 2.0f));
    // A second call recomputes the same energy from the unchanged ADC value.
    ::testing::internal::CaptureStdout();
    e.calibrate_tracker_hits(true, peds, tfs, cmns);
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_EQ(e.tracker[0].energy, expected_energy(v, 2.0f));
  }
  {
    TelemetryEvent e = make();
    LogCapture logs;
    // Without pedestals every strip is skipped, with one warning each.
    e.calibrate_tracker_hits(true, {}, tfs, cmns);
    for (const auto& h : e.tracker) EXPECT_EQ(h.energy, 0.0f);
    EXPECT_EQ(logs.messages(log::Level::Warn).size(), 4u);
    EXPECT_EQ(logs.messages(log::Level::Warn)[0],
              "Pedestal map does not contain strip 530205. Will not calculate energy!");
  }
}

TEST(TelemetryEvent, TextForms) {
  const TelemetryEvent fresh;
  const std::string t = display(fresh);
  size_t n = 0;
  // Counts the version 0 notice, which appears three times in a fresh event's text.
  for (size_t p = t.find("\n VERSION 0 NOT SUPPORTED!!"); p != std::string::npos;
       p = t.find("\n VERSION 0 NOT SUPPORTED!!", p + 1))
    ++n;
  EXPECT_EQ(n, 3u);
  EXPECT_NE(t.find("\n  N Good Trk Hits 0\n  "), std::string::npos);
  EXPECT_EQ(t.rfind("<TelemetryEvent:\n VERSION 0 NOT SUPPORTED!!  <TelemetryPacketHeader:", 0), 0u);

  auto e = decode(kPayload);
  ASSERT_TRUE(e.has_value());
  // A version 1 event shows the merged block, all ten oscillator slots and the number of good
  // hits, followed by the TOF event's own text.
  EXPECT_EQ(display(*e), "<TelemetryEvent:  " + display(TelemetryPacketHeader{}) +
                             "\n  ** ** ** MERGED  ** ** **\n  version         1\n  event ID        7"
                             "\n  ** ** ** TRACKER ** ** **\n  Trk oscillators [10, 0, 0, 0, 0, 0, 0, 0, 0, 0]"
                             "\n  N Good Trk Hits 1\n  " + display(TofEvent{}));
  // Version 3 drops the oscillator line and reports 0 good hits, even though one hit is stored.
  e->version = 3;
  const std::string v3 = display(*e);
  EXPECT_EQ(v3.find("Trk oscillators"), std::string::npos);
  EXPECT_NE(v3.find("\n  N Good Trk Hits 0\n"), std::string::npos);
}

}  // namespace
