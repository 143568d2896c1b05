/*
 * Checks DataSinkHB's 84-byte wire form: a 0xAAAA head, ten u64 counters and a 0x5555 tail. The
 * tests cover round trips, a table of decode cases and the refusal of every short prefix. They
 * also cover its TofPacket wrapping, lookup by name through keys and get as floats, the timestamp
 * fallback, and the rates the text form derives from met.
 */
#include <gtest/gtest.h>

#include "monitoring/heartbeats/data_sink_hb.hpp"
#include "packets/packable.hpp"
#include "fixed_record_cases.hpp"
#include "log_capture.hpp"
#include "packable_checks.hpp"

namespace tk {
namespace {

using E = SerializationError;

// Gives the ten wire fields the values 1 to 10 in wire order, so field i sits at offset 2 + 8i and
// holds i + 1; board_id and timestamp keep their defaults.
DataSinkHB counting() {
  DataSinkHB hb;
  hb.met = 1;
  hb.n_packets_sent = 2;
  hb.n_packets_incoming = 3;
  hb.n_bytes_written = 4;
  hb.n_evid_missing = 5;
  hb.n_evid_chunksize = 6;
  hb.evid_missing = 7;
  hb.evid_check_len = 8;
  hb.n_pack_write_disk = 9;
  hb.incoming_ch_len = 10;
  return hb;
}

TEST(DataSinkHB, WireLayout) {
  Bytes b = counting().to_bytestream();
  // 2 head bytes + 10 x 8 counter bytes + 2 tail bytes = 84.
  ASSERT_EQ(b.size(), 84u);
  EXPECT_EQ(b[0], 0xAA);
  EXPECT_EQ(b[1], 0xAA);
  for (size_t i = 0; i < 10; ++i) {
    size_t pos = 2 + 8 * i;
    EXPECT_EQ(*parse_u64(b, pos), i + 1) << "field " << i;
  }
  EXPECT_EQ(b[82], 0x55);
  EXPECT_EQ(b[83], 0x55);
}

TEST(DataSinkHB, RoundTrips) {
  for (int i = 0; i < 20; ++i) {
    DataSinkHB hb = i == 0 ? counting() : DataSinkHB::from_random();
    EXPECT_EQ(hb.timestamp, 0u);
    size_t pos = 0;
    auto back = DataSinkHB::from_bytestream(hb.to_bytestream(), pos);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, hb);
    EXPECT_EQ(pos, 84u);
  }
  // The time stamp never travels.
  DataSinkHB hb = counting();
  hb.set_timestamp(99);
  size_t pos = 0;
  EXPECT_EQ(DataSinkHB::from_bytestream(hb.to_bytestream(), pos)->timestamp, 0u);
}

const Bytes kWire = counting().to_bytestream();

class DataSinkHBDecode : public ::testing::TestWithParam<testing::FixedRecordCase> {};
TEST_P(DataSinkHBDecode, Table) { testing::expect_fixed_decode(GetParam(), counting()); }
INSTANTIATE_TEST_SUITE_P(
    Vectors, DataSinkHBDecode,
    ::testing::ValuesIn(testing::with(testing::fixed_record_cases(kWire),
                                      {{"head_too_late", testing::cat(Bytes(10, 0), kWire), 11, E::ValueNotFound, 11}})),
    testing::fixed_case_name);

// Lengths 0 to 83 all fail with StreamTooShort, the empty and one-byte prefixes included, even
// though no head can be seen in them.
TEST(DataSinkHB, EveryPrefixIsTooShort) {
  for (size_t n = 0; n < kWire.size(); ++n) {
    Bytes cut(kWire.begin(), kWire.begin() + n);
    size_t pos = 0;
    auto r = DataSinkHB::from_bytestream(cut, pos);
    ASSERT_FALSE(r.has_value()) << n;
    EXPECT_EQ(r.error(), E::StreamTooShort) << n;
  }
}

TEST(DataSinkHB, PackAndUnpack) {
  DataSinkHB hb = DataSinkHB::from_random();
  TofPacket p = pack(hb);
  EXPECT_EQ(p.packet_type, TofPacketType::DataSinkHB);
  EXPECT_EQ(p.payload.size(), 84u);
  auto back = from_tofpacket<DataSinkHB>(p);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, hb);
  testing::expect_refused_as<DataSinkHB>(p, TofPacketType::MasterTriggerHB, "MasterTriggerHB");
}

TEST(DataSinkHB, GetByName) {
  DataSinkHB hb = counting();
  // 16777217 is 2^24 + 1, which a float cannot hold, so get rounds it to 16777216.
  hb.met = 16777217;
  const auto keys = DataSinkHB::keys();
  ASSERT_EQ(keys.size(), 12u);
  EXPECT_EQ(keys.front(), "board_id");
  EXPECT_EQ(keys.back(), "timestamp");
  EXPECT_EQ(hb.get("met"), 16777216.0f);
  EXPECT_EQ(hb.get("board_id"), 0.0f);
  EXPECT_EQ(hb.get("incoming_ch_len"), 10.0f);
  EXPECT_EQ(hb.get("n_packets_sent"), 2.0f);
  EXPECT_EQ(hb.get("timestamp"), 0.0f);
  for (auto k : keys) EXPECT_TRUE(hb.get(k).has_value()) << k;
  // Lookup is exact and case-sensitive: neither a prefix ("me", "n_packets") nor a longer name
  // ("mett") matches.
  for (auto k : {"Board_id", "BOARD_ID", "me", "mett", "", "n_packets"}) EXPECT_FALSE(hb.get(k).has_value()) << k;
}

TEST(DataSinkHB, Timestamp) {
  DataSinkHB hb = counting();
  EXPECT_EQ(hb.get_board_id(), 0);
  // timestamp is still 0 here, so get_timestamp falls back to met, which counting() set to 1.
  EXPECT_EQ(hb.get_timestamp(), 1u);
  hb.set_timestamp(5);
  EXPECT_EQ(hb.get_timestamp(), 5u);
  EXPECT_EQ(hb.get("timestamp"), 5.0f);
}

std::string text_of(uint64_t met, uint64_t sent, uint64_t bytes, uint64_t missing, uint64_t checked) {
  DataSinkHB hb;
  hb.met = met;
  hb.n_packets_sent = sent;
  hb.n_bytes_written = bytes;
  hb.evid_missing = missing;
  hb.evid_check_len = checked;
  return display(hb);
}

TEST(DataSinkHB, TextForm) {
  DataSinkHB hb;
  hb.met = 10;
  hb.n_packets_sent = 25;
  hb.n_bytes_written = 123456789;
  hb.evid_missing = 1;
  hb.evid_check_len = 3;
  hb.n_pack_write_disk = 24;
  hb.incoming_ch_len = 17;
  // Rates divide by met 10: 25 packets give 2.50/s, 123456789 bytes give 12345678.9 bytes/s shown
  // as 12.35 MB/sec, and 1 missing of 3 checked gives 33.33%.
  EXPECT_EQ(display(hb),
            "<DataSinkHB"
            "\n \U0001F98B \U0001F98B \U0001F98B \U0001F98B \U0001F98B DATA SENDER HEARTBEAT \U0001F98B \U0001F98B "
            "\U0001F98B \U0001F98B \U0001F98B"
            "\n Sent 25 TofPackets! (packet rate 2.50/s)"
            "\n Writing events to disk: 24 packets written, data write rate 12.35 MB/sec"
            "\n Missing evid analysis:  1 of 3 a chunk of events missing (33.33%)"
            "\n Incoming channel length: 17"
            "\n \U0001F98B \U0001F98B \U0001F98B \U0001F98B \U0001F98B END HEARTBEAT \U0001F98B \U0001F98B "
            "\U0001F98B \U0001F98B \U0001F98B");
}

TEST(DataSinkHB, TextFormDerivedValues) {
  struct Case {
    uint64_t met, sent, bytes, missing, checked;
    std::vector<std::string> pieces;
  };
  // 2^53 + 1 is the first integer a double cannot hold: the counts print exactly, while the rate,
  // computed as a double, shows 2^53.
  const uint64_t big = (uint64_t(1) << 53) + 1;
  for (const auto& c : {
           // A met of 0 yields rates of 0.00 instead of a division by zero, while a checked count
           // of 0 still yields NaN (0/0) or inf (3/0) for the percentage.
           Case{0, 25, 1000, 1, 4, {"(packet rate 0.00/s)", "data write rate 0.00 MB/sec", "(25.00%)"}},
           Case{1, 0, 0, 0, 0, {"(NaN%)"}},
           Case{1, 0, 0, 3, 0, {"(inf%)"}},
           Case{1, big, 0, big, 1, {"Sent 9007199254740993 TofPackets! (packet rate 9007199254740992.00/s)",
                                    " 9007199254740993 of 1 a"}},
       }) {
    std::string t = text_of(c.met, c.sent, c.bytes, c.missing, c.checked);
    for (const auto& piece : c.pieces) EXPECT_NE(t.find(piece), std::string::npos) << piece << "\n" << t;
  }
}

}  // namespace
}  // namespace tk
