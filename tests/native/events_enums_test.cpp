/*
 * Checks the event enumerations' byte, text and settings-name conversions, their random draws, and
 * two free helpers that pack numbers. Undefined bytes must fall back to Unknown while defined
 * codes round-trip. The table sizes pinned here are the same counts the random-draw test expects
 * to see. Trigger sources are read from a bit field of a 16-bit word, and strip ids and 48-bit
 * timestamps are built by fixed arithmetic.
 */
#include <gtest/gtest.h>

#include <set>

#include "enum_byte_rule.hpp"
#include "events/event_enums.hpp"
#include "protocol_version.hpp"

using namespace tk;

TEST(EventEnums, ByteRules) {
  expect_byte_rule<EventStatus>();
  expect_byte_rule<TriggerType>();
  expect_byte_rule<EventQuality>();
  expect_byte_rule<LTBThreshold>();
  expect_byte_rule<DataType>();
}

TEST(EventEnums, UndefinedBytes) {
  // 9, 21, 102 and 200 are defined trigger codes, so they come back as themselves.
  for (uint8_t b : {10, 26, 99, 103, 255}) EXPECT_EQ(trigger_type_from_u8(b), TriggerType::Unknown) << int(b);
  for (uint8_t b : {9, 21, 102, 200}) EXPECT_EQ(to_u8(trigger_type_from_u8(b)), b);
  for (uint8_t b : {18, 38, 43}) EXPECT_EQ(event_status_from_u8(b), EventStatus::Unknown);
  EXPECT_EQ(event_status_from_u8(39), EventStatus::GoodNoCRCOrErrBitCheck);
  EXPECT_EQ(ltb_threshold_from_u8(4), LTBThreshold::Unknown);
  // LTBThreshold::Unknown has code 255, so byte 255 and an undefined byte such as 4 give the same
  // value.
  EXPECT_EQ(to_u8(ltb_threshold_from_u8(4)), 255);
  EXPECT_EQ(ltb_threshold_from_u8(255), LTBThreshold::Unknown);
  EXPECT_EQ(data_type_from_u8(5), DataType::Unknown);
  EXPECT_EQ(data_type_from_u8(80), DataType::Unknown);
  // 70 is 10·7, the code of DataType table entry 7.
  EXPECT_EQ(data_type_from_u8(70), DataType::MTBTriggerPoisson);
  EXPECT_EQ(event_quality_from_u8(15), EventQuality::Unknown);
}

TEST(EventEnums, TableSizesAndCodes) {
  // These counts must agree with the numbers of distinct codes the random-draw test expects.
  EXPECT_EQ(EnumTraits<EventStatus>::entries.size(), 18u);
  EXPECT_EQ(EnumTraits<TriggerType>::entries.size(), 19u);
  EXPECT_EQ(EnumTraits<EventQuality>::entries.size(), 5u);
  EXPECT_EQ(EnumTraits<LTBThreshold>::entries.size(), 5u);
  EXPECT_EQ(EnumTraits<DataType>::entries.size(), 8u);
  EXPECT_EQ(to_u8(EventStatus::Perfect), 42);
  EXPECT_EQ(to_u8(TriggerType::ConfigurableTrigger), 200);
  EXPECT_EQ(to_u8(EventQuality::FourLeafClover), 40);
}

TEST(EventEnums, Texts) {
  EXPECT_EQ(display(DataType::Noi), "<DataType: Noi>");
  EXPECT_EQ(display(EventStatus::GoodNoCRCCheck), "<EventStatus: GoodNoCRCCheck>");
  EXPECT_EQ(display(TriggerType::Zelk1044), "<TriggerType: Zelk1044>");
  EXPECT_EQ(display(LTBThreshold::Veto), "<LTBThreshold: Veto>");
  EXPECT_EQ(debug(TriggerType::Zelk633), "Zelk633");
  EXPECT_EQ(debug(LTBThreshold::NoHit), "NoHit");
  EXPECT_EQ(enum_name(trigger_type_from_u8(200)), "ConfigurableTrigger");
}

TEST(EventEnums, SettingsFileNames) {
  // Every name reads back to its own value; position k of the table maps to
  // the code of that entry (TriggerType 10-14 -> 21-25, DataType k -> 10k).
  for (size_t k = 0; k < EnumTraits<TriggerType>::entries.size(); ++k) {
    auto e = EnumTraits<TriggerType>::entries[k];
    EXPECT_EQ(trigger_type_from_toml(toml_name(e.value)), e.value);
  }
  for (size_t k = 0; k < EnumTraits<DataType>::entries.size(); ++k) {
    auto e = EnumTraits<DataType>::entries[k];
    EXPECT_EQ(to_u8(*data_type_from_toml(toml_name(e.value))), 10 * k);
  }
  EXPECT_EQ(trigger_type_from_toml("Zelk422"), TriggerType::Zelk422);
  // Settings names are case-sensitive, and only full names match.
  EXPECT_EQ(trigger_type_from_toml("zelk422"), std::nullopt);
  EXPECT_EQ(data_type_from_toml("Physic"), std::nullopt);
  EXPECT_EQ(data_type_from_toml("RBTriggerPoisson"), DataType::RBTriggerPoisson);
}

TEST(EventEnums, FromRandomDrawsDefinedCodesOnly) {
  std::set<uint8_t> seen_status, seen_trigger, seen_quality, seen_data, seen_version;
  for (int i = 0; i < 4000; ++i) {
    seen_status.insert(to_u8(event_status_from_random()));
    seen_trigger.insert(to_u8(trigger_type_from_random()));
    seen_quality.insert(to_u8(event_quality_from_random()));
    seen_data.insert(to_u8(data_type_from_random()));
    seen_version.insert(to_u8(protocol_version_random()));
  }
  // With 4000 draws every code shows up (the chance of missing one is negligible).
  EXPECT_EQ(seen_status.size(), 18u);
  EXPECT_EQ(seen_trigger.size(), 19u);
  EXPECT_EQ(seen_quality.size(), 5u);
  EXPECT_EQ(seen_data.size(), 8u);
  // The protocol version draws four distinct codes.
  EXPECT_EQ(seen_version.size(), 4u);
  for (uint8_t c : seen_status) EXPECT_EQ(to_u8(event_status_from_u8(c)), c);
  for (uint8_t c : seen_trigger) EXPECT_EQ(to_u8(trigger_type_from_u8(c)), c);
}

// Only bits 5-9 matter, mapping to Zelk, Any, Forced, Track and TrackCentral in that order. 0x0240
// sets bits 6 and 9, giving Any and TrackCentral, and bits 0-4 or 10-15 alone give nothing.
TEST(EventEnums, TranscodeTriggerSources) {
  using TT = TriggerType;
  struct Case {
    uint16_t word;
    std::vector<TT> want;
  };
  const Case cases[] = {
      {0x03E0, {TT::Zelk, TT::Any, TT::Forced, TT::Track, TT::TrackCentral}},
      {0x001F, {}},
      {0xFC00, {}},
      {0x0000, {}},
      {0x0240, {TT::Any, TT::TrackCentral}},
      {0xFFFF, {TT::Zelk, TT::Any, TT::Forced, TT::Track, TT::TrackCentral}},
  };
  for (const auto& c : cases) EXPECT_EQ(transcode_trigger_sources(c.word), c.want) << c.word;
}

TEST(EventEnums, StripIdAndTimestamp) {
  // strip_id is layer·100000 + row·10000 + module·100 + channel: 100000+20000+300+4 = 120304, and
  // 255 in every place gives 28075755.
  EXPECT_EQ(strip_id(1, 2, 3, 4), 120304u);
  EXPECT_EQ(strip_id(255, 255, 255, 255), 28075755u);
  EXPECT_EQ(strip_id(0, 0, 0, 0), 0u);
  // The timestamp is second·10⁸ plus (first − third) mod 2³². For (5,7,10): 7·10⁸ + 4294967291,
  // since 5−10 wraps.
  EXPECT_EQ(mt_event_get_timestamp_abs48(5, 7, 10), 4994967291ull);
  EXPECT_EQ(mt_event_get_timestamp_abs48(123, 7, 123), 700000000ull);
  EXPECT_EQ(mt_event_get_timestamp_abs48(10, 0, 5), 5ull);
  EXPECT_EQ(mt_event_get_timestamp_abs48(0, 0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFFull * 100000000ull + 1ull);
}

TEST(EventEnums, TriggerHitText) {
  EXPECT_EQ(display(TriggerHit{1, 3, 5, 6, LTBThreshold::Hit}), "(1, 3, (5, 6), Hit)");
  EXPECT_EQ(display(TriggerHit{0, 0, 15, 16, LTBThreshold::Unknown}), "(0, 0, (15, 16), Unknown)");
}
