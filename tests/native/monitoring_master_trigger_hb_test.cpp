/*
 * Checks MasterTriggerHB's 111-byte little-endian wire form, in which the version, the trigger
 * types and the flags take one byte each. A single blocked-rate slot carries whichever rate the
 * trigger type selects. The tests also cover round trips, the rewriting of unrecognised enum and
 * flag bytes to canonical values, and a decode table. They also cover lookup through get, a
 * timestamp read from total_elapsed that set_timestamp leaves unchanged, and the text form.
 */
#include <gtest/gtest.h>

#include "fixed_record_cases.hpp"
#include "io/serialization.hpp"
#include "log_capture.hpp"
#include "packable_checks.hpp"
#include "monitoring/heartbeats/master_trigger_hb.hpp"
#include "packets/packable.hpp"

namespace tk {
namespace {

using E = SerializationError;
using HB = MasterTriggerHB;

// Gives every field a distinct value, so each offset in WireLayout identifies one field; with
// trigger type Zelk, zelk_blocked_rate fills the blocked-rate slot.
HB sample() {
  HB hb;
  hb.version = ProtocolVersion::V1;
  hb.total_elapsed = 1000;
  hb.trigger_type = TriggerType::Zelk;
  hb.combo_trig_type = TriggerType::Track;
  hb.n_events = 2500;
  hb.evq_num_events_last = 3;
  hb.evq_num_events_avg = 4;
  hb.n_ev_unsent = 5;
  hb.n_ev_missed = 6;
  hb.trate = 7;
  hb.lost_trate = 8;
  hb.clock_rate = 9;
  hb.rb_lost_rate = 10;
  hb.prescale_track = 0.25f;
  hb.prescale_zelk = 0.5f;
  hb.tiu_ignore_deadtime = true;
  hb.tiu_timeout_cnt = 11;
  hb.tiu_busy_rate = 12;
  hb.trg_lost_trg_rate = 13;
  hb.zelk_blocked_rate = 14;
  hb.prescale_bypass = true;
  return hb;
}

TEST(MasterTriggerHB, WireLayout) {
  const Bytes b = sample().to_bytestream();
  ASSERT_EQ(b.size(), 111u);
  struct Field {
    size_t offset, width;
    uint64_t value;
  };
  // Byte 2 is 0x40, version V1 in its top two bits; bytes 11 and 12 hold Zelk as 4 and Track as 2;
  // 0x3E800000 and 0x3F000000 are the IEEE-754 single-precision patterns of 0.25 and 0.5; bytes
  // 106-107 hold the Zelk blocked rate 14.
  for (auto f : {Field{0, 2, 0xAAAA}, Field{2, 1, 0x40}, Field{3, 8, 1000}, Field{11, 1, 4}, Field{12, 1, 2},
                 Field{13, 8, 2500}, Field{21, 8, 3}, Field{29, 8, 4}, Field{37, 8, 5}, Field{45, 8, 6},
                 Field{53, 8, 7}, Field{61, 8, 8}, Field{69, 8, 9}, Field{77, 8, 10}, Field{85, 4, 0x3E800000},
                 Field{89, 4, 0x3F000000}, Field{93, 1, 1}, Field{94, 8, 11}, Field{102, 2, 12}, Field{104, 2, 13},
                 Field{106, 2, 14}, Field{108, 1, 1}, Field{109, 2, 0x5555}}) {
    uint64_t v = 0;
    // Rebuilds each field little-endian from its bytes, whatever its width.
    for (size_t i = 0; i < f.width; ++i) v |= uint64_t(b[f.offset + i]) << (8 * i);
    EXPECT_EQ(v, f.value) << "offset " << f.offset;
  }
}

TEST(MasterTriggerHB, RoundTrips) {
  for (int i = 0; i < 50; ++i) {
    HB hb = i == 0 ? sample() : HB::from_random();
    auto back = from_tofpacket<HB>(pack(hb));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, hb);
  }
  size_t pos = 0;
  // A default record, with Unknown version and trigger type, also round trips.
  EXPECT_EQ(*HB::from_bytestream(HB{}.to_bytestream(), pos), HB{});
}

TEST(MasterTriggerHB, RandomBlockedRates) {
  for (int i = 0; i < 200; ++i) {
    HB hb = HB::from_random();
    // blocked_rate_field maps a trigger type to the member that owns the slot, or to null; random
    // records leave every other blocked rate at 0.
    auto own = HB::blocked_rate_field(hb.trigger_type);
    for (auto f : {&HB::any_blocked_rate, &HB::track_blocked_rate, &HB::trkctrl_blocked_rate,
                   &HB::zelk_blocked_rate, &HB::trkumbctrl_blocked})
      if (f != own) EXPECT_EQ(hb.*f, 0);
    EXPECT_LT(hb.trate, 65536u);
    EXPECT_GE(hb.prescale_zelk, 0.0f);
    EXPECT_LT(hb.prescale_zelk, 1.0f);
  }
}

// Only the blocked rate of the trigger type travels; the others come back 0.
TEST(MasterTriggerHB, BlockedRateSlot) {
  for (auto t : {TriggerType::Any, TriggerType::Track, TriggerType::TrackCentral, TriggerType::Zelk,
                 TriggerType::TrackUmbCentral, TriggerType::Zelk633, TriggerType::Unknown}) {
    HB hb;
    hb.trigger_type = t;
    hb.any_blocked_rate = 1;
    hb.track_blocked_rate = 2;
    hb.trkctrl_blocked_rate = 3;
    hb.zelk_blocked_rate = 4;
    hb.trkumbctrl_blocked = 5;
    Bytes b = hb.to_bytestream();
    auto own = HB::blocked_rate_field(t);
    // The slot at offset 106 holds the owning member's value, or 0 when the type owns none.
    EXPECT_EQ(load_u16(&b[106]), own ? hb.*own : 0) << to_u8(t);
    size_t pos = 0;
    HB back = *HB::from_bytestream(b, pos);
    for (auto f : {&HB::any_blocked_rate, &HB::track_blocked_rate, &HB::trkctrl_blocked_rate,
                   &HB::zelk_blocked_rate, &HB::trkumbctrl_blocked})
      EXPECT_EQ(back.*f, f == own ? hb.*f : 0) << to_u8(t);
  }
}

// Bytes of the body are never refused: they are read by the enumeration and
// flag rules and written back in canonical form.
TEST(MasterTriggerHB, ByteRules) {
  struct Case {
    size_t offset;
    uint8_t in, out;
  };
  // Version byte 0x41 is not recognised and comes back 0x00, while 0x40 and 0xC0 stay; trigger
  // bytes 12 and 99 come back 0, while 5 stays; any nonzero flag byte comes back 1.
  for (auto c : {Case{2, 0x41, 0x00}, Case{2, 0x40, 0x40}, Case{2, 0xC0, 0xC0}, Case{11, 12, 0}, Case{11, 5, 5},
                 Case{12, 99, 0}, Case{93, 0x02, 0x01}, Case{108, 0xFF, 0x01}}) {
    Bytes b = HB{}.to_bytestream();
    b[c.offset] = c.in;
    size_t pos = 0;
    auto hb = HB::from_bytestream(b, pos);
    ASSERT_TRUE(hb.has_value());
    EXPECT_EQ(hb->to_bytestream()[c.offset], c.out) << c.offset << " " << int(c.in);
  }
  // A slot that no trigger type owns is skipped.
  Bytes b = HB{}.to_bytestream();
  // Byte 5 decodes as Zelk633, which owns no slot, so the 7 at offset 106 is dropped and written
  // back as 0.
  b[11] = 5;
  b[106] = 7;
  size_t pos = 0;
  HB hb = *HB::from_bytestream(b, pos);
  EXPECT_EQ(hb.trigger_type, TriggerType::Zelk633);
  EXPECT_EQ(hb.to_bytestream()[106], 0);
}

const Bytes kWire = sample().to_bytestream();

class MasterTriggerHBDecode : public ::testing::TestWithParam<testing::FixedRecordCase> {};
TEST_P(MasterTriggerHBDecode, Table) { testing::expect_fixed_decode(GetParam(), sample()); }
INSTANTIATE_TEST_SUITE_P(
    Vectors, MasterTriggerHBDecode,
    ::testing::ValuesIn(testing::with(
        testing::fixed_record_cases(kWire),
        {{"five_junk_bytes", testing::cat({1, 2, 3, 4, 5}, kWire), 0, {}, 116},
         {"110_bytes_pos_5", Bytes(kWire.begin(), kWire.end() - 1), 5, E::StreamTooShort, 5, true}})),
    testing::fixed_case_name);

TEST(MasterTriggerHB, WrongPacketType) {
  testing::expect_refused_as<HB>(pack(sample()), TofPacketType::DataSinkHB, "DataSinkHB");
}

TEST(MasterTriggerHB, KeysAndGet) {
  HB hb = sample();
  // 16777217 exceeds float precision, so get yields 16777216, while get_timestamp keeps the exact
  // u64.
  hb.total_elapsed = 16777217;
  const auto keys = HB::keys();
  ASSERT_EQ(keys.size(), 24u);
  // Enumerations read as their codes (Zelk 4, Track 2) and flags read as 1.0.
  const std::vector<float> expected{16777216.0f, 4.0f, 2.0f, 2500.0f, 3.0f, 4.0f, 5.0f, 6.0f,
                                    7.0f, 8.0f, 9.0f, 10.0f, 0.25f, 0.5f, 1.0f, 11.0f,
                                    12.0f, 13.0f, 14.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(hb.get(keys[i]), expected[i]) << keys[i];
  EXPECT_EQ(keys.front(), "total_elapsed");
  EXPECT_EQ(keys.back(), "prescale_bypass");
  // board_id, timestamp and version are not keys; the last two names are near misses of real keys.
  for (auto k : {"board_id", "timestamp", "version", "Trate", "evq_mum_events_last"})
    EXPECT_FALSE(hb.get(k).has_value()) << k;
  EXPECT_EQ(hb.get_board_id(), 0);
  EXPECT_EQ(hb.get_timestamp(), 16777217u);
  hb.set_timestamp(5);
  // set_timestamp leaves get_timestamp at total_elapsed.
  EXPECT_EQ(hb.get_timestamp(), 16777217u);
}

const std::string kDashes = "\n ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄";

TEST(MasterTriggerHB, TextFormOfSample) {
  // The recorded rate is 2500 events / 1000 s = 2.50 Hz. The primary prescale 0.5000 is
  // prescale_zelk and the secondary 0.2500 is prescale_track, following trigger types Zelk and
  // Track; only the Zelk blocked-rate line appears.
  const std::string expected =
      "<MasterTriggerHBs (version : <ProtocolVersion: V1>)"
      "\n 🪐 🪐 🪐 🪐 🪐 MTB HEARTBEAT 🪐 🪐 🪐 🪐 🪐 "
      "\n MET (Mission Elapsed Time)        : 1000 sec"
      "\n Primary trigger type              : <TriggerType: Zelk>"
      "\n Secondary trigger type            : <TriggerType: Track>"
      "\n Primary trigger prescale          : 0.5000"
      "\n Secondary trigger prescale        : 0.2500"
      "\n Bypass presecale?                 : true" +
      kDashes +
      "\n total trigger rate, recorded:     : 2.50 Hz"
      "\n total trigger rate, from register : 7 Hz" +
      kDashes +
      "\n lost total trg rate, from register: 8 Hz"
      "\n trigger lost rate, from register  : 13 Hz"
      "\n RB lost rate, from register       : 10 Hz"
      "\n TIU lost rate, from register      : 12 HZ"
      "\n"
      "\n ZELK trigger blocked rate     : 14" +
      kDashes +
      "\n Num. recorded Events        : 2500"
      "\n MTB clock rate              : 9"
      "\n"
      "\n Using TOF fixed deadtime?         : true"
      "\n Fixed deadtime (*10ns)      : 11" +
      kDashes +
      "\n Last MTB EVQ size           : 3"
      "\n Avg. MTB EVQ size (per 30s ): 4"
      "\n Num. sent errors        : 5"
      "\n Num. missed events      : 6"
      "\n 🪐 🪐 🪐 🪐 🪐 END HEARTBEAT 🪐 🪐 🪐 🪐 🪐 ";
  EXPECT_EQ(display(sample()), expected);
}

TEST(MasterTriggerHB, TextFormVariants) {
  const std::string empty = display(HB{});
  // In a default record total_elapsed and n_events are 0, so the recorded rate prints NaN (0/0),
  // and the Unknown trigger type prints the register-not-implemented line.
  for (const char* piece : {"<MasterTriggerHBs (version : <ProtocolVersion: Unknown>)",
                            "\n Primary trigger type              : <TriggerType: Unknown>",
                            "\n register not implemented for <TriggerType: Unknown> trigger blocked rate",
                            "recorded:     : NaN Hz", "deadtime?         : false",
                            "(per 30s ): 0\n 🪐"})
    EXPECT_NE(empty.find(piece), std::string::npos) << piece;
  // The prescale lines and the sent-error and missed-event lines are left out for a default
  // record.
  for (const char* absent : {"prescale", "sent errors", "missed events"})
    EXPECT_EQ(empty.find(absent), std::string::npos) << absent;

  struct Case {
    TriggerType type;
    const char* line;
  };
  // Each trigger type prints the line for its own blocked rate; Zelk633 owns none and prints the
  // register-not-implemented line instead.
  for (auto c : {Case{TriggerType::Any, "\n Any trigger blocked rate      : 1\n"},
                 Case{TriggerType::Track, "\n Track trigger blocked rate    : 2\n"},
                 Case{TriggerType::TrackCentral, "\n Track central blocked rate    : 3\n"},
                 Case{TriggerType::TrackUmbCentral, "\n TrackUmbCentral blocked rate  : 5\n"},
                 Case{TriggerType::Zelk633, "\n register not implemented for <TriggerType: Zelk633> trigger blocked "
                                            "rate\n"}}) {
    HB hb;
    hb.trigger_type = c.type;
    hb.any_blocked_rate = 1;
    hb.track_blocked_rate = 2;
    hb.trkctrl_blocked_rate = 3;
    hb.trkumbctrl_blocked = 5;
    hb.n_events = 10;
    const std::string t = display(hb);
    EXPECT_NE(t.find(c.line), std::string::npos) << c.line;
    // 10 events over a total_elapsed of 0 prints inf.
    EXPECT_NE(t.find("recorded:     : inf Hz"), std::string::npos);
  }
}

}  // namespace
}  // namespace tk
