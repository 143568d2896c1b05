// The IPbus client against a fake board on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>

#include "fake_mtb.hpp"
#include "io/ipbus.hpp"
#include "log_capture.hpp"

namespace {

using tk::IPBus;
using tk::IPBusError;
using tk::IPBusPacketType;
using tk::testing::FakeBoard;

std::vector<uint8_t> be_words(std::initializer_list<uint32_t> ws) {
  std::vector<uint8_t> out;
  for (uint32_t w : ws) tk::testing::put_be(out, w);
  return out;
}

TEST(IPBusPacketType, BytesAndTexts) {
  for (uint8_t b : {0, 1, 2, 3, 4}) EXPECT_EQ(tk::to_u8(tk::enum_from_u8<IPBusPacketType>(b)), b);
  for (uint8_t b : {5, 98, 99, 200, 255}) EXPECT_EQ(tk::enum_from_u8<IPBusPacketType>(b), IPBusPacketType::Unknown);
  EXPECT_EQ(tk::to_u8(IPBusPacketType::Unknown), 99);
  EXPECT_EQ(display(IPBusPacketType::ReadNonIncrement), "<IPBusPacketType: ReadNonIncrement>");
}

TEST(IPBusFailure, Texts) {
  EXPECT_EQ(display(tk::IPBusFailure(IPBusError::UdpReceiveFailed)), "<IPBusError: UdpReceiveFailed>");
  EXPECT_EQ(display(tk::IPBusFailure(tk::IoError::custom(tk::IoErrorKind::Other, "boom"))), "boom");
}

TEST(IPBus, ConnectAlignsWithBoard) {
  FakeBoard board(500);
  TK_CONNECT_OR_SKIP(bus, board);
  EXPECT_EQ(bus.pid, 500);
  EXPECT_EQ(bus.expected_pid, 500);
  EXPECT_GE(bus.local_port(), IPBus::FIRST_LOCAL_PORT);
  EXPECT_LE(bus.local_port(), IPBus::LAST_LOCAL_PORT);
  EXPECT_EQ(bus.packet_type, IPBusPacketType::Read);
}

TEST(IPBus, EncodesRequests) {
  FakeBoard board(0x1234);
  TK_CONNECT_OR_SKIP(bus, board);
  struct Case {
    IPBusPacketType type;
    std::vector<uint32_t> data;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Case> cases{
      {IPBusPacketType::Read, {0, 0, 0}, be_words({0x201234F0, 0x2000030F, 0xAB})},
      {IPBusPacketType::ReadNonIncrement, {0}, be_words({0x201235F0, 0x2000012F, 0xAB})},
      {IPBusPacketType::Write, {0xDEADBEEF}, be_words({0x201236F0, 0x2000011F, 0xAB, 0xDEADBEEF})},
      {IPBusPacketType::WriteNonIncrement, {1, 2}, be_words({0x201237F0, 0x2000023F, 0xAB, 1, 2})},
      {IPBusPacketType::RMW, {7}, be_words({0x201238F0, 0x2000014F, 0xAB})},
  };
  for (const auto& c : cases) {
    bus.packet_type = c.type;
    EXPECT_EQ(bus.encode_payload(0xAB, c.data), c.bytes) << display(c.type);
    EXPECT_EQ(bus.expected_pid, uint16_t(bus.pid - 1));
  }
  // Only the low byte of the word count travels; a read builds no words.
  bus.packet_type = IPBusPacketType::Read;
  EXPECT_EQ(bus.encode_read(0x11, 300), be_words({0x201239F0, 0x20002C0F, 0x11}));
  // The status header uses no id and changes no counter.
  uint16_t before = bus.pid;
  EXPECT_EQ(bus.create_packetheader(true), 0x200000F1u);
  EXPECT_EQ(bus.pid, before);
  // The id wraps from 0xFFFF to 0.
  bus.pid = 0xFFFF;
  EXPECT_EQ(bus.create_packetheader(false), 0x20FFFFF0u);
  EXPECT_EQ(bus.pid, 0);
  EXPECT_EQ(bus.expected_pid, 0xFFFF);
}

TEST(IPBus, ReadsAndWritesWords) {
  FakeBoard board;
  TK_CONNECT_OR_SKIP(bus, board);
  board.set_reg(0x20, 0xCAFEF00D);
  board.set_reg(0x21, 7);
  auto w = bus.read(0x20);
  ASSERT_TRUE(w) << display(w.error());
  EXPECT_EQ(*w, 0xCAFEF00Du);
  auto ws = bus.read_multiple(0x20, 2, true);
  ASSERT_TRUE(ws);
  EXPECT_EQ(*ws, (std::vector<uint32_t>{0xCAFEF00D, 7}));
  EXPECT_EQ(bus.packet_type, IPBusPacketType::Read);
  ASSERT_TRUE(bus.write(0x30, 99));
  EXPECT_EQ(board.reg(0x30), 99u);
  EXPECT_EQ(bus.packet_type, IPBusPacketType::Write);
  auto reqs = board.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].pid, 0);
  EXPECT_EQ(reqs[0].type, 2);  // a single word is a non-incrementing read
  EXPECT_EQ(reqs[1].pid, 1);
  EXPECT_EQ(reqs[2].pid, 2);
  EXPECT_EQ(bus.pid, 3);
}

TEST(IPBus, DecodesReplies) {
  FakeBoard board;
  TK_CONNECT_OR_SKIP(bus, board);
  tk::testing::LogCapture logs;
  // Fill the buffer with known words first.
  board.next_raw({0x2000031F, 11, 22, 33, 44});
  ASSERT_TRUE(bus.write(0x1, 0));
  struct Case {
    std::vector<uint32_t> raw;
    std::vector<uint32_t> words;  // empty: DecodingFailed
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases{
      {{0x2000030F, 5, 6, 7}, {5, 6, 7}, {}},
      // A short reply declaring 3 words: the buffer's older bytes are no data.
      {{0x2000032F, 9}, {}, {"Reply declares 3 words but carries 1!"}},
      // A write reply to a read request.
      {{0x2000011F}, {0}, {}},
      {{0x2000000F}, {}, {"Received empty data!"}},
      {{0x20001E0F}, {}, {"Size 30 larger than bufffer len 0", "Received empty data!"}},
      {{0x2000033F}, {}, {"Decoding of WriteNonIncrement packet not supported!", "Received empty data!"}},
      {{0x2000034F}, {}, {"Decoding of RMW packet not supported!!", "Received empty data!"}},
      // Type ids of 5 and above decode as Unknown, silently.
      {{0x2000035F}, {}, {}},
  };
  for (const auto& c : cases) {
    logs.clear();
    board.next_raw(c.raw);
    auto r = bus.read_multiple(0x5, 3, false);
    if (c.words.empty()) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error() == IPBusError::DecodingFailed);
    } else {
      ASSERT_TRUE(r) << display(r.error());
      EXPECT_EQ(*r, c.words);
    }
    EXPECT_EQ(logs.errors(), c.errors) << std::hex << c.raw[0];
  }
}

TEST(IPBus, SkipsOldRepliesAndResendsAfterStatusPackets) {
  FakeBoard board(10);
  TK_CONNECT_OR_SKIP(bus, board);
  board.set_reg(0x40, 1234);
  tk::testing::LogCapture logs;
  board.script({FakeBoard::Act::OldReplyFirst});
  auto r = bus.read(0x40);
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_EQ(*r, 1234u);
  EXPECT_EQ(board.requests().size(), 1u);  // received again without resending
  EXPECT_EQ(logs.errors(), (std::vector<std::string>{"We got a packet, but the PacketID is not as expected!",
                                                     "-- self.pid 11, self.expected_pid 10, buffer pid 9"}));

  board.clear_requests();
  board.script({FakeBoard::Act::StatusFirst});
  r = bus.read(0x40);
  ASSERT_TRUE(r);
  auto reqs = board.requests();
  ASSERT_EQ(reqs.size(), 2u);  // the same request again, same id
  EXPECT_EQ(reqs[0].pid, 11);
  EXPECT_EQ(reqs[1].pid, 11);
}

TEST(IPBus, LostReplyRealignsAndResends) {
  FakeBoard board(7);
  TK_CONNECT_OR_SKIP(bus, board);
  board.set_reg(0x40, 55);
  size_t status_before = board.status_queries();
  board.script({FakeBoard::Act::Drop});
  auto r = bus.read(0x40);
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_EQ(*r, 55u);
  auto reqs = board.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].pid, 7);
  EXPECT_EQ(reqs[1].pid, 8);  // the board's next expected id
  EXPECT_EQ(board.status_queries(), status_before + 1);
  EXPECT_EQ(bus.pid, 9);
}

TEST(IPBus, NewerReplyIdAfterWrapRealigns) {
  FakeBoard board(0);
  TK_CONNECT_OR_SKIP(bus, board);
  board.set_reg(0x40, 77);
  tk::testing::LogCapture logs;
  // A late reply carrying 0xFFFF while 0 is expected counts as newer.
  board.next_raw({0x2000012F, 1}, 0xFFFF);
  auto r = bus.read(0x40);
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_EQ(*r, 77u);
  auto reqs = board.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].pid, 1);
  ASSERT_EQ(logs.errors().size(), 2u);
  EXPECT_EQ(logs.errors()[1], "-- self.pid 1, self.expected_pid 0, buffer pid 65535");
}

TEST(IPBus, SilentBoardTimesOut) {
  FakeBoard board;
  using std::chrono::microseconds;
  TK_CONNECT_OR_SKIP(bus, board, tk::IPBusTiming{microseconds(20000), microseconds(100), microseconds(200000)});
  board.set_silent(true);
  tk::testing::LogCapture logs;
  auto r = bus.read(0x40);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error() == IPBusError::UdpReceiveFailed);
  EXPECT_EQ(display(r.error()), "<IPBusError: UdpReceiveFailed>");
  auto w = bus.write(0x40, 1);
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error() == IPBusError::UdpReceiveFailed);
  auto errs = logs.errors();
  ASSERT_FALSE(errs.empty());
  EXPECT_TRUE(errs[0].starts_with("Can not receive status packet from Udp Socket! "));
  EXPECT_TRUE(std::find_if(errs.begin(), errs.end(), [](const std::string& s) {
                return s.starts_with("Unable to receive data! i/o error : ");
              }) != errs.end());
  // Counters and socket stay usable once the board answers again.
  board.set_silent(false);
  EXPECT_TRUE(bus.realign_packet_id());
  EXPECT_TRUE(bus.read(0x40));
}

TEST(IPBus, BoardAnsweringOnlyStatusGivesUp) {
  FakeBoard board;
  using std::chrono::microseconds;
  TK_CONNECT_OR_SKIP(bus, board, tk::IPBusTiming{microseconds(20000), microseconds(100), microseconds(100000)});
  board.script(std::vector<FakeBoard::Act>(200, FakeBoard::Act::Drop));
  auto start = std::chrono::steady_clock::now();
  auto r = bus.read(0x40);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error() == IPBusError::UdpReceiveFailed);
  EXPECT_GE(took, std::chrono::milliseconds(100));
  EXPECT_GE(board.requests().size(), 2u);
}

TEST(IPBus, WriteTakesAnyDatagramAsDone) {
  FakeBoard board;
  TK_CONNECT_OR_SKIP(bus, board);
  board.next_raw({0x2000010F, 0}, 4242);  // another id
  EXPECT_TRUE(bus.write(0x9, 1));
  board.script({FakeBoard::Act::StatusFirst});
  EXPECT_TRUE(bus.write(0x9, 2));
}

TEST(IPBus, StatusAndPacketIds) {
  FakeBoard board(300);
  TK_CONNECT_OR_SKIP(bus, board);
  auto next = bus.target_next_pid();
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, 300);
  EXPECT_EQ(bus.buffer()[3] & 1, 1);
  // Setting the id moves only `pid`; the next request carries and expects it.
  bus.pid = 5;
  EXPECT_EQ(bus.expected_pid, 300);
  board.set_next_pid(5);
  ASSERT_TRUE(bus.read(0x1));
  EXPECT_EQ(board.requests().back().pid, 5);
  EXPECT_EQ(bus.expected_pid, 5);
}

TEST(IPBus, ConnectFailures) {
  FakeBoard board;
  tk::testing::LogCapture logs;
  for (std::string bad : {"127.0.0.1", "127.0.0.1:", "127.0.0.1:99999", "127.0.0.1:port", ":50001"}) {
    auto r = IPBus::connect(bad);
    ASSERT_FALSE(r) << bad;
    if (r.error().os_code == EADDRINUSE) GTEST_SKIP() << "local ports busy";
  }
  EXPECT_EQ(board.status_queries(), 0u);
  // A resolvable but silent board fails at the alignment.
  board.set_answer_status(false);
  auto r = tk::testing::connect_when_free(board);
  ASSERT_FALSE(r);
  if (r.error().os_code == EADDRINUSE) GTEST_SKIP() << "local ports busy";
  EXPECT_EQ(r.error().message, "Can not realign packet id");
  EXPECT_GE(board.status_queries(), 1u);
}

}  // namespace
