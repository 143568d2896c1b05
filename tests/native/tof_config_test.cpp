/*
 * Checks the byte and name rules of two enums, then the wire form, text form and round trip of
 * TofRunConfig and TriggerConfig. Each record is framed by an aaaa head and a 5555 tail around a
 * little-endian active-fields word. A field counts as set only when its bit in that word is on.
 * Random records must decode back equal to themselves after encoding.
 */
#include <gtest/gtest.h>

#include "enum_byte_rule.hpp"
#include "tof/config.hpp"

using namespace tk;

TEST(TofConfigEnums, ByteRulesAndNames) {
  expect_byte_rule<BuildStrategy>();
  expect_byte_rule<TofOperationMode>();
  // A byte with no enumerator decodes to Unknown rather than failing, as 3, 103 and 29 show next
  // to the defined 101 and 40.
  EXPECT_EQ(enum_from_u8<BuildStrategy>(3), BuildStrategy::Unknown);
  EXPECT_EQ(enum_from_u8<BuildStrategy>(101), BuildStrategy::Adaptive);
  EXPECT_EQ(enum_from_u8<BuildStrategy>(103), BuildStrategy::Unknown);
  EXPECT_EQ(enum_from_u8<TofOperationMode>(29), TofOperationMode::Unknown);
  EXPECT_EQ(enum_from_u8<TofOperationMode>(40), TofOperationMode::RBCalcCRC32);
  // Name lookup needs the exact spelling, so lower-case adaptive gives nullopt.
  EXPECT_EQ(enum_from_name<BuildStrategy>("AdaptiveThorough"), BuildStrategy::AdaptiveThorough);
  EXPECT_EQ(enum_from_name<BuildStrategy>("adaptive"), std::nullopt);
  EXPECT_EQ(enum_name(TofOperationMode::RBWaveform), "RBWaveform");
}

#include "log_capture.hpp"
#include "packets/packable.hpp"
#include "util/random.hpp"

namespace {
// Turns pairs of hex digits into bytes, so "aaaa01" gives aa aa 01. A trailing odd digit is
// dropped because the loop needs two characters.
Bytes hex_bytes(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}
// Whether field `bit` (in bit order) holds a value.
uint32_t has_field(const TriggerConfig& c, uint32_t bit) {
  // Array order is bit order, from bit 0 for zelk_trigger_use_beta up to bit 9 for
  // hb_send_interval; callers pass bits 0 to 9.
  const bool set[] = {c.zelk_trigger_use_beta.has_value(), c.prescale.has_value(), c.trigger_type.has_value(),
                      c.use_combo_trigger.has_value(), c.combo_trigger_type.has_value(),
                      c.combo_trigger_prescale.has_value(), c.trace_suppression.has_value(),
                      c.mtb_moni_interval.has_value(), c.tiu_ignore_busy.has_value(), c.hb_send_interval.has_value()};
  return set[bit] ? 1u : 0u;
}
}  // namespace

TEST(TofRunConfig, ByteFormTextAndRoundTrip) {
  TofRunConfig c;
  // A fresh record is 12 bytes: head, active fields 00000000, run time 00000000 and tail.
  EXPECT_EQ(c.to_bytestream(), hex_bytes("aaaa00000000000000005555"));
  EXPECT_EQ(display(c), "<TofRunConfig: (active fields 0)>");
  c.set_runtime(100);
  EXPECT_EQ(c.to_bytestream(), hex_bytes("aaaa01000000640000005555"));
  EXPECT_EQ(display(c), "<TofRunConfig: (active fields 1)\n  Run time        : 100 [s]>");
  EXPECT_EQ(pack(c).packet_type, TofPacketType::TofRunConfig);

  // A run time on the wire without its bit is not set; other bits are kept.
  size_t pos = 0;
  // Active-field bytes 02000080 read little-endian give 0x80000002. Bit 0 is off, so the 100 in
  // the run-time slot is dropped, while bits 1 and 31 survive.
  auto d = TofRunConfig::from_bytestream(hex_bytes("aaaa02000080640000005555"), pos);
  ASSERT_TRUE(d.has_value());
  EXPECT_FALSE(d->runtime.has_value());
  EXPECT_EQ(d->active_fields, 0x80000002u);
  EXPECT_EQ(display(*d), "<TofRunConfig: (active fields 80000002)>");
  // Re-encoding writes zero for the unset run time but keeps the other bits.
  EXPECT_EQ(d->to_bytestream(), hex_bytes("aaaa02000080000000005555"));

  seed_rng(9);
  for (int i = 0; i < 100; ++i) {
    auto r = TofRunConfig::from_random();
    EXPECT_EQ(r.runtime.has_value(), (r.active_fields & 1u) != 0);
    pos = 0;
    EXPECT_EQ(*TofRunConfig::from_bytestream(r.to_bytestream(), pos), r);
  }
}

TEST(TriggerConfig, ByteFormOfANewRecord) {
  TriggerConfig c;
  // The fields are laid out as head, u32 active fields, u8 beta flag, f32 prescale, three u8
  // (type, combo flag, combo type), f32 combo prescale, u8 trace suppression, u16 moni interval,
  // u8 busy flag, u16 heartbeat interval and tail: 26 bytes. Both u16 slots hold 1e00, that is 30,
  // with no bit set.
  const Bytes expected = hex_bytes("aaaa" "00000000" "00" "00000000" "00" "00" "00" "00000000" "00" "1e00" "00" "1e00" "5555");
  ASSERT_EQ(expected.size(), 26u);
  EXPECT_EQ(c.to_bytestream(), expected);
  size_t pos = 0;
  auto d = TriggerConfig::from_bytestream(expected, pos);
  ASSERT_TRUE(d.has_value());
  // The 30 on the wire is not taken as a value without its bit, and pos ends just past the tail.
  EXPECT_EQ(*d, c);
  EXPECT_FALSE(d->mtb_moni_interval.has_value());
  EXPECT_EQ(pos, 26u);
}

TEST(TriggerConfig, FieldsBitsAndText) {
  TriggerConfig c;
  c.set<&TriggerConfig::zelk_trigger_use_beta, TriggerConfig::ZELK_TRIGGER_USE_BETA>(true);
  c.set<&TriggerConfig::prescale, TriggerConfig::PRESCALE>(0.5f);
  c.set<&TriggerConfig::trigger_type, TriggerConfig::TRIGGER_TYPE>(TriggerType::Zelk);
  c.set<&TriggerConfig::use_combo_trigger, TriggerConfig::USE_COMBO_TRIGGER>(true);
  c.set<&TriggerConfig::combo_trigger_type, TriggerConfig::COMBO_TRIGGER_TYPE>(TriggerType::Any);
  c.set<&TriggerConfig::combo_trigger_prescale, TriggerConfig::COMBO_TRIGGER_PRESCALE>(0.25f);
  c.set<&TriggerConfig::trace_suppression, TriggerConfig::TRACE_SUPPRESSION>(false);
  c.set<&TriggerConfig::mtb_moni_interval, TriggerConfig::MTB_MONI_INTERVAL>(uint16_t(10));
  c.set<&TriggerConfig::tiu_ignore_busy, TriggerConfig::TIU_IGNORE_BUSY>(true);
  c.set<&TriggerConfig::hb_send_interval, TriggerConfig::HB_SEND_INTERVAL>(uint16_t(45));
  EXPECT_EQ(c.active_fields, 0x3FFu);
  EXPECT_EQ(display(c),
            "<TriggerConfig: (active fields 3ff)"
            "\n  Beta is used by trigger      : true"
            "\n  Prescale           : 0.500"
            "\n  Trigger type       : <TriggerType: Zelk>"
            "\n  -- using combo trigger!"
            "\n  -- -- Combo Prescale     : 0.250"
            "\n  -- -- Combo Trigger type : <TriggerType: Any>"
            "\n  trace_suppression       : false"
            "\n  mtb_moni_interval       : 10"
            "\n  tiu_ignore_busy         : true"
            "\n  hb_send_interval        : 45>");
  // On the wire, 0.5f is 0000003f and 0.25f is 0000803e little-endian, 10 is 0a00 and 45 is 2d00.
  // Zelk is written as 04 and Any as 01.
  EXPECT_EQ(c.to_bytestream(),
            hex_bytes("aaaa" "ff030000" "01" "0000003f" "04" "01" "01" "0000803e" "00" "0a00" "01" "2d00" "5555"));
  size_t pos = 0;
  EXPECT_EQ(*TriggerConfig::from_bytestream(c.to_bytestream(), pos), c);

  c.clear_hb_send_interval();
  EXPECT_EQ(c.active_fields, 0x1FFu);
  TriggerConfig off;
  off.set<&TriggerConfig::use_combo_trigger, TriggerConfig::USE_COMBO_TRIGGER>(false);
  // With the combo flag false only the header prints, though bit 3 (value 8) is on.
  EXPECT_EQ(display(off), "<TriggerConfig: (active fields 8)>");
}

TEST(TriggerConfig, DecodingRules) {
  // Type byte 10 (undefined) reads Unknown; a boolean byte 2 reads true;
  // bits 10-31 are kept and written back; leading bytes are skipped.
  Bytes b = hex_bytes("0102" "aaaa" "05fc0000" "02" "00000000" "0a" "00" "00" "00000000" "00" "1e00" "00" "1e00" "5555");
  size_t pos = 0;
  auto c = TriggerConfig::from_bytestream(b, pos);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(pos, 28u);
  EXPECT_EQ(c->zelk_trigger_use_beta, true);
  EXPECT_EQ(c->trigger_type, TriggerType::Unknown);
  // 05fc0000 gives 0xFC05. Bits 0 and 2 select the beta flag and the trigger type, while bits 10
  // to 15 name no field yet are kept. The prescale bytes are ignored because bit 1 is off.
  EXPECT_EQ(c->active_fields, 0xFC05u);
  EXPECT_FALSE(c->prescale.has_value());
  EXPECT_EQ(display(*c), "<TriggerConfig: (active fields fc05)\n  Beta is used by trigger      : true\n  Trigger type       : <TriggerType: Unknown>>");
  Bytes back = c->to_bytestream();
  // Bytes 2 to 6 of the re-encoded stream show the kept 0xFC05 and the beta byte 02 normalised to
  // 01.
  EXPECT_EQ(Bytes(back.begin() + 2, back.begin() + 7), hex_bytes("05fc000001"));

  tk::testing::LogCapture logs;
  pos = 0;
  // A 25-byte view from the head is one byte short of 26.
  EXPECT_EQ(TriggerConfig::from_bytestream(ByteView(b).subspan(2, 25), pos).error(), SerializationError::StreamTooShort);
  // Dropping the leading pair and the tail leaves 24 bytes. Appending 00 55 55 then puts the tail
  // one byte late, which gives WrongByteSize instead.
  Bytes late(b.begin() + 2, b.end() - 2);
  late.insert(late.end(), {0, 0x55, 0x55});
  pos = 0;
  EXPECT_EQ(TriggerConfig::from_bytestream(late, pos).error(), SerializationError::WrongByteSize);

  seed_rng(13);
  for (int i = 0; i < 200; ++i) {
    auto r = TriggerConfig::from_random();
    for (uint32_t bit = 0; bit < 10; ++bit) EXPECT_EQ((r.active_fields >> bit) & 1u, has_field(r, bit)) << bit;
    Bytes rb = r.to_bytestream();
    pos = 0;
    ASSERT_EQ(*TriggerConfig::from_bytestream(rb, pos), r);
    EXPECT_LT(r.prescale.value_or(0.0f), 1.0f);
  }
}
