/*
 * Checks EventBuilderHB, whose 156-byte wire form is a 0xAAAA head, a u64 header, a body and a
 * 0x5555 tail. Bits 62-63 of the header carry the protocol version and the bits below carry
 * met_seconds. Version bits 01 select a body of 36 u32 counters, which a default record writes,
 * and every other pattern selects 18 u64 words kept to their low 32 bits. The tests cover both
 * bodies, a decode table, keys and get, the timestamp fallback to met_seconds, the ratio helpers
 * and the full text form.
 */
#include <gtest/gtest.h>

#include "fixed_record_cases.hpp"
#include "io/serialization.hpp"
#include "log_capture.hpp"
#include "packable_checks.hpp"
#include "monitoring/heartbeats/event_builder_hb.hpp"
#include "packets/packable.hpp"

namespace tk {
namespace {

using E = SerializationError;
using HB = EventBuilderHB;

// The 18 common fields, in wire order.
constexpr std::array<uint32_t HB::*, 18> kCommon{
    &HB::n_mte_received_tot,   &HB::n_rbe_received_tot,   &HB::n_rbe_per_te,   &HB::n_rbe_discarded_tot,
    &HB::n_mte_skipped,        &HB::n_timed_out,          &HB::n_sent,         &HB::delta_mte_rbe,
    &HB::event_cache_size,     &HB::drs_bsy_lost_hg_hits, &HB::rbe_wo_mte,     &HB::mte_receiver_cbc_len,
    &HB::rbe_receiver_cbc_len, &HB::tp_sender_cbc_len,    &HB::n_rbe_per_loop, &HB::n_rbe_from_past,
    &HB::n_rbe_orphan,         &HB::data_mangled_ev};

// Field i (0-based, V1 order) holds 1000 + i; met_seconds 77.
HB counting() {
  HB hb;
  hb.met_seconds = 77;
  // The 18 common fields take 1000 to 1017, the three timeout fields 1018 to 1020 and the 15 extra
  // counters 1021 to 1035, so the V1 body reads as 36 consecutive values starting at 1000.
  for (size_t i = 0; i < kCommon.size(); ++i) hb.*kCommon[i] = 1000 + uint32_t(i);
  hb.n_timed_out_combo = 1018;
  hb.n_timed_out_base = 1019;
  hb.n_timed_out_combo_base = 1020;
  for (size_t i = 0; i < 15; ++i) hb.extra_counters[i] = 1021 + uint32_t(i);
  return hb;
}

// A wire form with the given header word and 18 x u64 body values.
Bytes wire64(uint64_t header, const std::array<uint64_t, 18>& body) {
  // 2 + 8 + 18 x 8 + 2 = 156 bytes, the same size as the V1 form (2 + 8 + 36 x 4 + 2), so only the
  // header bits tell the two bodies apart.
  Bytes b;
  put_u16(b, 0xAAAA);
  put_u64(b, header);
  for (uint64_t v : body) put_u64(b, v);
  put_u16(b, 0x5555);
  return b;
}

TEST(EventBuilderHB, V1WireLayout) {
  Bytes b = counting().to_bytestream();
  ASSERT_EQ(b.size(), 156u);
  EXPECT_EQ(load_u16(&b[0]), 0xAAAA);
  size_t pos = 2;
  // Bits 62-63 are 01 for V1, and the bits below them hold met_seconds 77.
  EXPECT_EQ(*parse_u64(b, pos), (uint64_t(1) << 62) | 77);
  for (uint32_t i = 0; i < 36; ++i) EXPECT_EQ(*parse_u32(b, pos), 1000 + i) << "body field " << i;
  EXPECT_EQ(pos, 154u);
  EXPECT_EQ(load_u16(&b[154]), 0x5555);
}

TEST(EventBuilderHB, NewRecordBytes) {
  // A default record is V1 with met 0: header bytes 2-9 are all zero except byte 9, the header's
  // top byte, whose 0x40 is bit 62.
  Bytes expected{0xAA, 0xAA, 0, 0, 0, 0, 0, 0, 0, 0x40};
  expected.resize(154, 0);
  expected.push_back(0x55);
  expected.push_back(0x55);
  TofPacket p = pack(HB{});
  EXPECT_EQ(p.packet_type, TofPacketType::EventBuilderHB);
  EXPECT_EQ(p.payload, expected);
}

TEST(EventBuilderHB, RoundTrips) {
  for (int i = 0; i < 20; ++i) {
    HB hb = i == 0 ? counting() : HB::from_random();
    EXPECT_EQ(hb.version, ProtocolVersion::V1);
    // Keeping met_seconds below 2^62 leaves bits 62-63 free for the version.
    EXPECT_LT(hb.met_seconds, uint64_t(1) << 62);
    EXPECT_EQ(hb.timestamp, 0u);
    auto back = from_tofpacket<HB>(pack(hb));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, hb);
  }
  // Neither the time stamp nor the id cache size travels.
  HB hb = counting();
  hb.set_timestamp(99);
  hb.event_id_cache_size = 4;
  size_t pos = 0;
  auto back = HB::from_bytestream(hb.to_bytestream(), pos);
  EXPECT_EQ(back->timestamp, 0u);
  EXPECT_EQ(back->event_id_cache_size, 0u);
}

// Header bits 62-63 select the body: 01 the 36 x u32 body, every other
// pattern the 18 x u64 body whose low 32 bits are kept.
TEST(EventBuilderHB, OlderBodies) {
  std::array<uint64_t, 18> body{};
  // Each word carries i + 1 in its high half, so any high bits leaking into a field would show;
  // the low halves give field i the value i + 5.
  for (size_t i = 0; i < 18; ++i) body[i] = (uint64_t(i + 1) << 32) | (i + 5);
  body[0] = 0x1'0000'0005;
  // 2^62 - 3 sets nearly every met bit, so the check sees whether all bits below 62 survive beside
  // each version pattern.
  const uint64_t met = (uint64_t(1) << 62) - 3;
  for (auto [bits, version] : {std::pair{0u, ProtocolVersion::Unknown}, std::pair{2u, ProtocolVersion::V2},
                               std::pair{3u, ProtocolVersion::V3}}) {
    Bytes b = wire64((uint64_t(bits) << 62) | met, body);
    size_t pos = 0;
    auto hb = HB::from_bytestream(b, pos);
    ASSERT_TRUE(hb.has_value()) << bits;
    EXPECT_EQ(pos, 156u);
    EXPECT_EQ(hb->version, version);
    EXPECT_EQ(hb->met_seconds, met);
    EXPECT_EQ(hb->n_mte_received_tot, 5u);
    for (size_t i = 1; i < 18; ++i) EXPECT_EQ((*hb).*kCommon[i], i + 5) << i;
    // The 18-word body has no slots for these fields, so they decode as 0.
    EXPECT_EQ(hb->n_timed_out_combo, 0u);
    EXPECT_EQ(hb->n_timed_out_base, 0u);
    EXPECT_EQ(hb->n_timed_out_combo_base, 0u);
    EXPECT_EQ(hb->extra_counters, (std::array<uint32_t, 15>{}));
    // Written back in the layout its header announces, it reads back the same.
    Bytes again = hb->to_bytestream();
    ASSERT_EQ(again.size(), 156u);
    // again[9] is the header's top byte, so its top two bits are the version bits written back.
    EXPECT_EQ(again[9] >> 6, bits);
    pos = 0;
    EXPECT_EQ(*HB::from_bytestream(again, pos), *hb);
  }
}

const Bytes kWire = counting().to_bytestream();

class EventBuilderHBDecode : public ::testing::TestWithParam<testing::FixedRecordCase> {};
TEST_P(EventBuilderHBDecode, Table) { testing::expect_fixed_decode(GetParam(), counting()); }
INSTANTIATE_TEST_SUITE_P(
    Vectors, EventBuilderHBDecode,
    ::testing::ValuesIn(testing::with(testing::fixed_record_cases(kWire),
                                      {{"seven_zero_bytes_before", testing::cat(Bytes(7, 0), kWire), 0, {}, 163}})),
    testing::fixed_case_name);

TEST(EventBuilderHB, WrongPacketType) {
  testing::expect_refused_as<HB>(pack(counting()), TofPacketType::DataSinkHB, "DataSinkHB");
}

TEST(EventBuilderHB, KeysAndGet) {
  HB hb = counting();
  // 16777217 does not fit a float, so get reads it back as 16777216.
  hb.n_sent = 16777217;
  hb.event_id_cache_size = 3;
  hb.timestamp = 9;
  const auto keys = HB::keys();
  ASSERT_EQ(keys.size(), 23u);
  EXPECT_EQ(keys.front(), "board_id");
  EXPECT_EQ(keys.back(), "timestamp");
  // Key order differs from wire order (n_rbe_orphan comes before n_rbe_from_past). The keys
  // include event_id_cache_size and timestamp, which the wire does not carry, while the timeout
  // base fields and the extra counters have no keys.
  const std::vector<std::pair<std::string_view, float>> expected{
      {"board_id", 0.0f},          {"met_seconds", 77.0f},      {"n_mte_received_tot", 1000.0f},
      {"n_rbe_received_tot", 1001.0f}, {"n_rbe_per_te", 1002.0f}, {"n_rbe_discarded_tot", 1003.0f},
      {"n_mte_skipped", 1004.0f},  {"n_timed_out", 1005.0f},    {"n_timed_out_combo", 1018.0f},
      {"n_sent", 16777216.0f},     {"delta_mte_rbe", 1007.0f},  {"event_cache_size", 1008.0f},
      {"event_id_cache_size", 3.0f}, {"drs_bsy_lost_hg_hits", 1009.0f}, {"rbe_wo_mte", 1010.0f},
      {"mte_receiver_cbc_len", 1011.0f}, {"rbe_receiver_cbc_len", 1012.0f}, {"tp_sender_cbc_len", 1013.0f},
      {"n_rbe_per_loop", 1014.0f}, {"n_rbe_orphan", 1016.0f},   {"n_rbe_from_past", 1015.0f},
      {"data_mangled_ev", 1017.0f}, {"timestamp", 9.0f}};
  ASSERT_EQ(expected.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i], expected[i].first);
    EXPECT_EQ(hb.get(keys[i]), expected[i].second) << keys[i];
  }
  for (auto k : {"Board_id", "version", "n_timed_out_base", "extra_counters", "", "met"})
    EXPECT_FALSE(hb.get(k).has_value()) << k;
}

TEST(EventBuilderHB, Timestamp) {
  size_t pos = 0;
  HB hb = *HB::from_bytestream(kWire, pos);
  EXPECT_EQ(hb.get_board_id(), 0);
  EXPECT_EQ(hb.get_timestamp(), 77u);
  hb.set_timestamp(5);
  EXPECT_EQ(hb.get_timestamp(), 5u);
  hb.set_timestamp(0);
  // A timestamp of 0 counts as unset, so get_timestamp returns met_seconds 77 again.
  EXPECT_EQ(hb.get_timestamp(), 77u);
}

TEST(EventBuilderHB, Ratios) {
  HB zero;
  // Every ratio returns 0.0 when its denominator is zero, rather than NaN or inf.
  for (double r : {zero.mangled_frac(), zero.drs_lost_frac(), zero.average_rbe_te(), zero.timed_out_frac(),
                   zero.nrbe_discarded_frac(), zero.timed_out_combo_frac(), zero.incoming_vs_outgoing_mte()})
    EXPECT_EQ(r, 0.0);

  HB hb;
  hb.n_mte_received_tot = 8;
  hb.data_mangled_ev = 2;
  hb.n_rbe_received_tot = 10;
  hb.drs_bsy_lost_hg_hits = 3;
  hb.n_rbe_discarded_tot = 4;
  hb.n_rbe_per_te = 9;
  hb.n_sent = 4;
  hb.n_timed_out = 1;
  hb.n_timed_out_combo = 3;
  hb.n_timed_out_combo_base = 4;
  // Traced: 2 mangled / 8 MTE = 0.25, 3 DRS-lost / 10 RBE = 0.3, 4 discarded / 10 RBE = 0.4, 9 RBE
  // per TE / 4 sent = 2.25, (1 timed out + 3 combo) / 4 sent = 1.0, 3 combo / 4 combo base = 0.75,
  // and 8 MTE / 4 sent = 2.0.
  EXPECT_EQ(hb.mangled_frac(), 0.25);
  EXPECT_EQ(hb.drs_lost_frac(), 0.3);
  EXPECT_EQ(hb.nrbe_discarded_frac(), 0.4);
  EXPECT_EQ(hb.average_rbe_te(), 2.25);
  EXPECT_EQ(hb.timed_out_frac(), 1.0);
  EXPECT_EQ(hb.timed_out_combo_frac(), 0.75);
  EXPECT_EQ(hb.incoming_vs_outgoing_mte(), 2.0);

  // The timed-out sum does not wrap at 32 bits.
  HB big;
  big.n_timed_out = big.n_timed_out_combo = 4294967295u;
  big.n_sent = 1;
  // Two counts of 2^32 - 1 sum to 8589934590, which fits only once the sum is widened past 32
  // bits.
  EXPECT_EQ(big.timed_out_frac(), 8589934590.0);
  // The combo fraction has its own base.
  HB combo;
  combo.n_timed_out_combo = 3;
  combo.n_timed_out_combo_base = 4;
  // n_sent is 0, so timed_out_frac gives 0.0, while the combo fraction divides by its own base.
  EXPECT_EQ(combo.timed_out_frac(), 0.0);
  EXPECT_EQ(combo.timed_out_combo_frac(), 0.75);
  EXPECT_NE(display(combo).find("timed out (combo)           : 75.00%"), std::string::npos);
}

const std::string kSep = "\n ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄";

TEST(EventBuilderHB, TextFormOfEmptyRecord) {
  // The separator is a newline, a space and 28 three-byte box characters joined by 27 spaces: 2 +
  // 84 + 27 = 113 bytes.
  EXPECT_EQ(kSep.size(), 113u);
  const std::string expected =
      "<EVTBLDRHearbeat:   "
      "\n ⭐ ⭐ ⭐ ⭐ ⭐ EVENTBUILDER HEARTBTEAT ⭐ ⭐ ⭐ ⭐ ⭐ "
      "\n Mission elapsed time (MET) [s]             : 0"
      "\n Num. TofEvents sent                        : 0"
      "\n"
      "\n Size of event cache                        : 0"
      "\n"
      "\n Num. TofEvents timed out                   : 0"
      "\n Num. TofEvents timed out (combo)           : 0"
      "\n Percent events timed out                   : 0.00%"
      "\n Percent events timed out (combo)           : 0.00%"
      "\n Percent events with data mangling: unable to calculate" +
      kSep +
      "\n Received MTEvents (from MTB)               : 0"
      "\n Skipped MTEvents (gaps in rising event ids): 0"
      "\n Num. MTBEvevents / Num. TofEvents sent     : 0.00" +
      kSep +
      "\n Received RBEvents                          : 0"
      "\n RBEvents Discarded Total                   : 0"
      "\n Percent RBEvents discarded                 : 0.00%"
      "\n DRS4 busy lost RBEvents                    : 0"
      "\n Percent DRS4 busy lost RBEvents            : 0.00%"
      "\n"
      "\n Num. RBEvents with evid from past          : 0"
      "\n Num. RBEvents with evid from future        : 0"
      "\n RBEvents which do not find their MTEvent \n\n                      in the channel on the first try"
      "                : 0"
      "\n n_rbe_per_loop                                  : 0" +
      kSep +
      "\n Ch. len MTE Receiver                      : 0"
      "\n Ch. len RBE Receiver                      : 0"
      "\n Ch. len TP Sender                         : 0"
      "\n ⭐ ⭐ ⭐ ⭐ ⭐ END EVENTBUILDER HEARTBTEAT ⭐ ⭐ ⭐ ⭐ ⭐>";
  // With every count at 0, the mangling line reads "unable to calculate" and every other
  // percentage and ratio prints 0.00.
  EXPECT_EQ(display(HB{}), expected);
}

TEST(EventBuilderHB, TextFormOfCountingRecord) {
  HB hb = counting();
  hb.n_sent = 400;
  hb.n_mte_received_tot = 200;
  hb.n_rbe_received_tot = 800;
  hb.data_mangled_ev = 3;
  hb.n_timed_out = 1;
  hb.n_timed_out_base = 3;
  hb.n_rbe_discarded_tot = 100;
  // Traced values: timed out 1 of base 3 = 33.33%, mangled 3 of 200 MTE = 1.50%, MTE 200 / sent
  // 400 = 0.50, discarded 100 of 800 RBE = 12.50%, RBE 800 / sent 400 = 2.00 and RBE 800 / MTE 200
  // = 4.00; 1010 is rbe_wo_mte and 1014 is n_rbe_per_loop.
  const std::string t = display(hb);
  for (const std::string& piece : {
           std::string("\n Mission elapsed time (MET) [s]             : 77\n"),
           std::string("\n Percent events timed out                   : 33.33%"),
           kSep + "\n Num. evts with ANY data mangling           : 3"
                  "\n Per. evts with ANY data mangling           : 1.50%" + kSep,
           std::string("\n Num. MTBEvevents / Num. TofEvents sent     : 0.50"),
           std::string("\n Percent RBEvents discarded                 : 12.50%"),
           std::string("                : 1010\n"
                       "\n num. RBEvents / num. TofEvts sent           : 2.00"
                       "\n num. RBEvents / num. MTEvents received      : 4.00"
                       "\n n_rbe_per_loop                                  : 1014"),
           std::string("\n Ch. len TP Sender                         : 1013\n"),
       })
    EXPECT_NE(t.find(piece), std::string::npos) << piece << "\n----\n" << t;
  // With a nonzero MTE count, the two mangling lines take the place of the "unable to calculate"
  // text.
  EXPECT_EQ(t.find("unable to calculate"), std::string::npos);
}

}  // namespace
}  // namespace tk
