/*
 * Checks TrackerHit: decoding the four-byte wire form into layer, row, module, channel and ADC,
 * looking up coordinates by strip id in a StripMap, pedestal subtraction and the text form.
 * Coordinates come only from set_coordinates, and coordinates_set records whether the strip id was
 * found.
 */
#include <gtest/gtest.h>

#include "events/tracker_hit.hpp"
#include "log_capture.hpp"

using namespace tk;
using tk::testing::LogCapture;

namespace {

struct DecodeCase {
  std::array<uint8_t, 4> bytes;
  uint16_t layer, row, module, channel, adc;
  int32_t strip_id;
};

TEST(TrackerHit, DecodesTheWireForm) {
  // The strip ids fit 100000·layer + 10000·row + 100·module + channel: 530205 for (5, 3, 2, 5) and
  // 1570731 for (15, 7, 7, 31). ADC 10000 is 0x2710, bytes 2–3 taken low byte first.
  const DecodeCase cases[] = {
      {{0x45, 0x2B, 0x10, 0x27}, 5, 3, 2, 5, 10000, 530205},
      {{0x45, 0xAB, 0x10, 0x27}, 5, 3, 2, 5, 10000, 530205},  // bit 7 of byte 1 is not used
      {{0x00, 0x00, 0x00, 0x00}, 0, 0, 0, 0, 0, 0},
      {{0xFF, 0x7F, 0xFF, 0xFF}, 15, 7, 7, 31, 65535, 1570731},
  };
  for (const auto& c : cases) {
    const TrackerHit h = TrackerHit::decode(c.bytes);
    EXPECT_EQ(h.layer, c.layer);
    EXPECT_EQ(h.row, c.row);
    EXPECT_EQ(h.module, c.module);
    EXPECT_EQ(h.channel, c.channel);
    EXPECT_EQ(h.adc, c.adc);
    EXPECT_EQ(h.strip_id(), c.strip_id);
    EXPECT_EQ(h.oscillator, 0u);
    EXPECT_FALSE(h.coordinates_set);
    EXPECT_EQ(h.energy, 0.0f);
  }
}

TEST(TrackerHit, SetCoordinatesFromTheStripMap) {
  TrackerStrip strip;
  strip.strip_id = 530205;
  strip.global_pos_x_l0 = 1.5f;
  strip.global_pos_y_l0 = -2.25f;
  strip.global_pos_z_l0 = 0.1f;
  StripMap map{{530205u, strip}};

  TrackerHit h = TrackerHit::decode({0x45, 0x2B, 0x10, 0x27});
  {
    LogCapture logs;
    h.set_coordinates(map);
    EXPECT_TRUE(logs.all().empty());
  }
  EXPECT_TRUE(h.coordinates_set);
  EXPECT_EQ(h.x, 1.5f);
  EXPECT_EQ(h.y, -2.25f);
  EXPECT_EQ(h.z, 0.1f);
  EXPECT_NE(display(h).find("\n -- coordinates x : 1.5 , y : -2.25 , z 0.1"), std::string::npos);

  // Layer 6 gives strip id 530206, which the map lacks. One error is logged, and the hit keeps
  // zero coordinates and the no-coordinates text.
  TrackerHit missing = TrackerHit::decode({0x46, 0x2B, 0x10, 0x27});
  LogCapture logs;
  missing.set_coordinates(map);
  ASSERT_EQ(logs.all().size(), 1u);
  EXPECT_EQ(logs.all()[0].level, log::Level::Error);
  EXPECT_EQ(logs.all()[0].target, "tarvik_core::events::tracker_hit");
  EXPECT_EQ(logs.all()[0].message, "Can not get strip for strip id 530206");
  EXPECT_FALSE(missing.coordinates_set);
  EXPECT_EQ(missing.x, 0.0f);
  EXPECT_NE(display(missing).find("\n -- [no coordinates set]"), std::string::npos);
}

TEST(TrackerHit, SubtractPedestal) {
  const struct {
    uint16_t adc, pedestal, result;
  } cases[] = {{1500, 100, 1400}, {100, 100, 0}, {100, 101, 0}, {0, 65535, 0}, {65535, 0, 65535}};
  for (const auto& c : cases) {
    TrackerHit h;
    h.adc = c.adc;
    h.subtract_pedestal(c.pedestal);
    EXPECT_EQ(h.adc, c.result) << c.adc << " - " << c.pedestal;
  }
}

TEST(TrackerHit, TextForm) {
  TrackerHit h = TrackerHit::decode({0x45, 0x2B, 0x10, 0x27});
  // The oscillator value exceeds 2^32, so the text must carry the full 64-bit count.
  h.oscillator = 12345678901ull;
  h.energy = 0.3f;
  EXPECT_EQ(display(h),
            "<TrackerHit:\n  Layer, Row, Module, Channel : 5 3 2 5\n  ADC           : 10000"
            "\n  Oscillator    : 12345678901\n -- [no coordinates set]\n  Cali. energy  : 0.3>");
}

}  // namespace
