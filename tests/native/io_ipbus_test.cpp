// The IPbus client against a fake board on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "fake_mtb.hpp"
#include "io/ipbus.hpp"
#include "log_capture.hpp"

namespace {

using tk::IPBus;
using tk::IPBusError;
using tk::IPBusPacketType;
using tk::testing::FakeBoard;
using tk::testing::PeerBoard;
using tk::testing::PeerProcess;
using tk::testing::PeerRequest;
using tk::testing::ZeroId;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Waits for the tests that lose status replies on purpose, some of them
// until a call's deadline.
const tk::IPBusTiming kLossTiming{microseconds(50000), microseconds(100), microseconds(300000)};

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
  board.next_raw({0x2000032F, 11, 22, 33, 44});
  ASSERT_TRUE(bus.read_multiple(0x5, 3, false));
  struct Case {
    std::vector<uint32_t> raw;
    std::vector<uint32_t> words;  // empty: DecodingFailed
    std::vector<std::string> errors;  // "{id}" stands for the read's packet id
  };
  const std::string mismatch = "Reply with packet id {id} is a <IPBusPacketType: ";
  const std::vector<Case> cases{
      {{0x2000032F, 5, 6, 7}, {5, 6, 7}, {}},
      // Fewer words than asked for (a FIFO read that ends early).
      {{0x2000022F, 5, 6}, {5, 6}, {}},
      // A short reply declaring 3 words: the buffer's older bytes are no data.
      {{0x2000032F, 9}, {}, {"Reply declares 3 words but carries 1!"}},
      // Replies of another transaction under the read's id are not its reply.
      {{0x2000011F}, {}, {mismatch + "Write> transaction of 1 words, not one answering the <IPBusPacketType: "
                          "ReadNonIncrement> request of 3 words!"}},
      {{0x2000030F, 5, 6, 7}, {}, {mismatch + "Read> transaction of 3 words, not one answering the <IPBusPacketType: "
                                   "ReadNonIncrement> request of 3 words!"}},
      {{0x2000042F, 5, 6, 7, 8}, {}, {mismatch + "ReadNonIncrement> transaction of 4 words, not one answering the "
                                      "<IPBusPacketType: ReadNonIncrement> request of 3 words!"}},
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
    std::vector<std::string> errors;
    for (std::string e : c.errors) {
      if (auto at = e.find("{id}"); at != std::string::npos) e.replace(at, 4, std::to_string(bus.expected_pid));
      errors.push_back(e);
    }
    EXPECT_EQ(logs.errors(), errors) << std::hex << c.raw[0];
  }
}

TEST(IPBus, SkipsOldRepliesAndResendsAfterStatusPackets) {
  // Ids count on modulo 2^16: a reply from just before the wrap is old too.
  for (uint16_t first : {uint16_t(10), uint16_t(0)}) {
    SCOPED_TRACE(first);
    FakeBoard board(first);
    TK_CONNECT_OR_SKIP(bus, board);
    board.set_reg(0x40, 1234);
    tk::testing::LogCapture logs;
    board.script({FakeBoard::Act::OldReplyFirst});
    auto r = bus.read(0x40);
    ASSERT_TRUE(r) << display(r.error());
    EXPECT_EQ(*r, 1234u);
    EXPECT_EQ(board.requests().size(), 1u);  // received again without resending
    EXPECT_EQ(logs.errors(), (std::vector<std::string>{
                                 "We got a packet, but the PacketID is not as expected!",
                                 "-- self.pid " + std::to_string(uint16_t(first + 1)) + ", self.expected_pid " +
                                     std::to_string(first) + ", buffer pid " + std::to_string(uint16_t(first - 1))}));

    board.clear_requests();
    board.script({FakeBoard::Act::StatusFirst});
    r = bus.read(0x40);
    ASSERT_TRUE(r);
    auto reqs = board.requests();
    ASSERT_GE(reqs.size(), 2u);  // the same request again, same id
    EXPECT_EQ(reqs[reqs.size() - 2].pid, reqs.back().pid);
  }
}

TEST(IPBus, LostReplyRealignsAndResends) {
  // A read needs its data: whether its reply was lost or comes late, it is
  // sent again under the board's next expected id, and the late reply is
  // skipped as an old one.  A lost status reply is asked for again, within
  // the call's deadline.
  struct Case {
    FakeBoard::Act act;
    size_t statuses_lost;
  };
  for (const auto& c : {Case{FakeBoard::Act::Drop, 0}, Case{FakeBoard::Act::Late, 0}, Case{FakeBoard::Act::Drop, 1},
                        Case{FakeBoard::Act::Late, 3}}) {
    SCOPED_TRACE(c.statuses_lost);
    FakeBoard board(7);
    TK_CONNECT_OR_SKIP(bus, board, kLossTiming);
    board.set_reg(0x40, 55);
    size_t status_before = board.status_queries();
    board.script({c.act});
    board.lose_status_replies(c.statuses_lost);
    auto r = bus.read(0x40);
    ASSERT_TRUE(r) << display(r.error());
    EXPECT_EQ(*r, 55u);
    auto reqs = board.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].pid, 7);
    EXPECT_EQ(reqs[1].pid, 8);  // the board's next expected id
    // Right after connecting no status reply is news: the board is asked
    // until two replies agree.
    EXPECT_EQ(board.status_queries(), status_before + 2 + c.statuses_lost);
    EXPECT_EQ(bus.pid, 9);
  }
}

TEST(IPBus, NewerReplyIdRealigns) {
  FakeBoard board(0xFFFF);
  TK_CONNECT_OR_SKIP(bus, board);
  board.set_reg(0x40, 77);
  tk::testing::LogCapture logs;
  // The board carries the read under 0xFFFF out and answers it under 0, an
  // id newer than the request's: the client asks the board and sends the
  // read again under the id it expects.
  board.next_raw({0x2000012F, 1}, 0);
  auto r = bus.read(0x40);
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_EQ(*r, 77u);
  auto reqs = board.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].pid, 0);
  ASSERT_EQ(logs.errors().size(), 2u);
  EXPECT_EQ(logs.errors()[1], "-- self.pid 0, self.expected_pid 65535, buffer pid 0");
}

TEST(IPBus, SilentBoardTimesOut) {
  FakeBoard board;
  using std::chrono::microseconds;
  TK_CONNECT_OR_SKIP(bus, board, tk::IPBusTiming{microseconds(20000), microseconds(100), microseconds(200000)});
  board.set_silent(true);
  tk::testing::LogCapture logs;
  // The write first: a call after one that never heard from the board asks
  // the board before it sends anything.
  auto w = bus.write(0x40, 1);
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error() == IPBusError::UdpReceiveFailed);
  auto r = bus.read(0x40);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error() == IPBusError::UdpReceiveFailed);
  EXPECT_EQ(display(r.error()), "<IPBusError: UdpReceiveFailed>");
  auto errs = logs.errors();
  ASSERT_FALSE(errs.empty());
  EXPECT_TRUE(errs[0].starts_with("Unable to receive data! i/o error : "));
  EXPECT_TRUE(std::find_if(errs.begin(), errs.end(), [](const std::string& s) {
                return s.starts_with("Can not receive status packet from Udp Socket! ");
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

TEST(IPBus, WriteWaitsForItsReply) {
  FakeBoard board(1);
  TK_CONNECT_OR_SKIP(bus, board);
  // A read first: the write's id then follows a reply (the id agreed on at
  // connection decides no write's fate, and a reply under 0 shows nothing
  // of a board that may take 0 aside from its count).
  ASSERT_TRUE(bus.read(0x20));
  // The board carries the write out but answers with another id: no
  // acknowledgement, yet its next expected id shows it took the write, so
  // the write is not sent again.
  board.next_raw({0x2000010F}, 4242);
  ASSERT_TRUE(bus.write(0x9, 1));
  EXPECT_EQ(board.executed_writes_to(0x9), (std::vector<uint32_t>{1}));
  EXPECT_EQ(board.writes_to(0x9).size(), 1u);
  EXPECT_EQ(bus.pid, 3);  // aligned with the board
  // A status packet before the reply may be a late answer to an earlier
  // query: no reason to send the write again.
  board.clear_requests();
  board.script({FakeBoard::Act::StatusFirst});
  ASSERT_TRUE(bus.write(0x9, 2));
  EXPECT_EQ(board.requests().size(), 1u);
  EXPECT_EQ(board.executed_writes_to(0x9), (std::vector<uint32_t>{1, 2}));
}

// A write acts on the board once per call, whatever is lost.  When its reply
// does not come, the board's next expected packet id tells: moved past the
// write's id, the board took it (the reply is lost or late); still the
// write's id, the request itself was lost and goes out again under that id.
// A late reply arrives just before the answer to the next request and is
// taken for no other request's reply.
TEST(IPBusWrite, ActsOnceWhateverIsLost) {
  using Act = FakeBoard::Act;
  constexpr size_t kAll = ~size_t(0);  // no status reply until the write ends
  struct Case {
    const char* what;
    Act act;
    uint16_t first_pid;
    size_t statuses_lost;  // status replies lost after the write's time-out
    bool write_next;       // else a read is the next request
    bool done;             // else UdpReceiveFailed
    size_t sent;           // write requests that reach the board's socket
    // The write's id came from the connection's status queries, else from
    // the reply to a read just before.  Old replies to those queries tell
    // the same id as a board that never saw the write: a lost request
    // cannot be told from a write the board took, so it is not sent again.
    // Nor does the board's next id show a write under the id the
    // connection agreed on taken: it is done only on its own reply.
    bool after_status = false;
  };
  const std::vector<Case> cases{
      {"late reply, then a read", Act::Late, 10, 0, false, true, 1},
      {"late reply, then a write", Act::Late, 10, 0, true, true, 1},
      {"late reply at the last id, then a read", Act::Late, 0xFFFF, 0, false, true, 1},
      {"late reply at the last id, then a write", Act::Late, 0xFFFF, 0, true, true, 1},
      {"lost reply", Act::Drop, 10, 0, false, true, 1},
      {"lost reply at the last id", Act::Drop, 0xFFFF, 0, true, true, 1},
      {"lost request", Act::Lost, 10, 0, false, true, 2},
      {"lost request at the last id", Act::Lost, 0xFFFF, 0, true, true, 2},
      // A lost status reply is asked for again: the board tells in time.
      {"lost reply, first status reply lost", Act::Drop, 10, 1, false, true, 1},
      {"lost reply, three status replies lost", Act::Drop, 10, 3, true, true, 1},
      {"late reply at the last id, first status reply lost", Act::Late, 0xFFFF, 1, true, true, 1},
      {"lost request, first status reply lost", Act::Lost, 10, 1, false, true, 2},
      {"lost request at the last id, two status replies lost", Act::Lost, 0xFFFF, 2, true, true, 2},
      // Without the board's word the write fails, and is not sent again.
      {"lost reply, no status reply", Act::Drop, 10, kAll, false, false, 1},
      {"late reply at the last id, no status reply", Act::Late, 0xFFFF, kAll, true, false, 1},
      {"lost request, no status reply", Act::Lost, 10, kAll, true, false, 1},
      // Right after the connection's status queries told the id.
      {"late reply after a status query", Act::Late, 10, 0, false, false, 1, true},
      {"lost reply after a status query", Act::Drop, 0xFFFF, 1, true, false, 1, true},
      {"lost request after a status query", Act::Lost, 10, 0, false, false, 1, true},
      {"lost request at the last id after a status query", Act::Lost, 0xFFFF, 0, true, false, 1, true},
      {"lost request after a status query, status reply lost", Act::Lost, 10, 1, true, false, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeBoard board(c.after_status ? c.first_pid : uint16_t(c.first_pid - 1));
    board.set_reg(0x20, 1234);
    TK_CONNECT_OR_SKIP(bus, board, kLossTiming);
    if (!c.after_status) {
      board.script({Act::Normal});
      ASSERT_TRUE(bus.read(0x20));
    }
    board.script({c.act});
    board.set_answer_status(c.statuses_lost != kAll);
    board.lose_status_replies(c.statuses_lost == kAll ? 0 : c.statuses_lost);
    auto w = bus.write(0x9, 5);
    board.set_answer_status(true);
    if (c.done) {
      ASSERT_TRUE(w) << display(w.error());
    } else {
      ASSERT_FALSE(w);
      EXPECT_TRUE(w.error() == IPBusError::UdpReceiveFailed);
    }
    const std::vector<uint32_t> executed = c.act == Act::Lost && !c.done ? std::vector<uint32_t>{} : std::vector<uint32_t>{5};
    EXPECT_EQ(board.executed_writes_to(0x9), executed);
    EXPECT_EQ(board.write_ids(0x9), std::vector<uint16_t>(c.sent, c.first_pid));  // a resend keeps the id
    // The next requests get their own answers: a read is not answered by
    // the late write reply (that would give 0), nor a write acknowledged.
    auto next_write = [&] {
      ASSERT_TRUE(bus.write(0xA, 6));
      EXPECT_EQ(board.executed_writes_to(0xA), (std::vector<uint32_t>{6}));
    };
    auto next_read = [&] {
      auto r = bus.read(0x20);
      ASSERT_TRUE(r) << display(r.error());
      EXPECT_EQ(*r, 1234u);
    };
    if (c.write_next) {
      next_write();
      next_read();
    } else {
      next_read();
      next_write();
    }
    auto back = bus.read(0x9);
    ASSERT_TRUE(back) << display(back.error());
    EXPECT_EQ(*back, executed.empty() ? 0u : 5u);
    EXPECT_EQ(board.executed_writes_to(0x9), executed);
    EXPECT_EQ(board.writes_to(0xA).size(), 1u);
  }
}

// A status reply that comes after the client gave up on it tells an old
// state of the board: it neither sends a write again nor answers a later
// status query.
TEST(IPBusWrite, LateStatusRepliesDecideNothing) {
  FakeBoard board(100);
  TK_CONNECT_OR_SKIP(bus, board);
  auto stale_status = [&] {
    board.hold_status_replies(1);
    auto q = bus.get_status();
    ASSERT_FALSE(q);  // its reply held back
  };
  // The late status reply (the board expects 100) waits on the socket when
  // the write with id 101 is sent, whose own reply is then lost.
  stale_status();
  ASSERT_TRUE(bus.write(0x9, 1));
  board.release_held();
  std::this_thread::sleep_for(milliseconds(50));  // let it arrive
  board.script({FakeBoard::Act::Drop});
  ASSERT_TRUE(bus.write(0xA, 2));
  EXPECT_EQ(board.executed_writes_to(0xA), (std::vector<uint32_t>{2}));
  EXPECT_EQ(board.write_ids(0xA), (std::vector<uint16_t>{101}));
  // A later status query is answered by the board's present state.
  stale_status();
  ASSERT_TRUE(bus.write(0x9, 3));
  board.release_held();
  std::this_thread::sleep_for(milliseconds(50));
  auto next = bus.target_next_pid();
  ASSERT_TRUE(next) << display(next.error());
  EXPECT_EQ(*next, 103);
}

// A status reply carries no id: an old one (late, or sent twice by the
// network) can come before the answer to a later query.  It decides
// nothing: neither the client's id nor a write's fate.  The board's faults
// are scripted: the old reply goes out just before the answer to the next
// status query, and that answer is lost in some cases, so the old reply
// is the only one there is to take.  In the cases at connection the old
// replies (a late answer to an earlier user of the local port, or a copy)
// and the lost answers come at the connection's first status query
// instead, and the call under test is the first after connecting.
TEST(IPBusStale, OldStatusRepliesDecideNothing) {
  using Act = FakeBoard::Act;
  using tk::testing::status_datagram;
  enum class Then { Write, Realign, Read };
  struct Case {
    const char* what;
    bool strict;
    uint16_t first;   // the board's id at connection (the old reply tells it)
    uint16_t reads;   // reads before the call under test (each settles the id)
    Then then;
    Act act;          // what becomes of the call's request
    size_t answers_lost;
    bool replay_read; // the first read's reply is sent again before the next answer
    // Ids told by old replies at connection, in order (none: the old reply
    // tells `first` and comes after the reads).
    std::vector<uint16_t> at_connection = {};
    ZeroId zero = ZeroId::Used;
    // Copies of one old reply that the client takes one at a time agree like
    // a board's answers: the first request may go out under the old id, be
    // dropped and fail.
    bool copies_may_agree = false;
  };
  const std::vector<Case> cases{
      {"strict board, write request lost, answer lost", true, 90, 10, Then::Write, Act::Lost, 1, false},
      {"strict board, write request lost", true, 90, 10, Then::Write, Act::Lost, 0, false},
      {"strict board, write reply lost, answer lost", true, 90, 10, Then::Write, Act::Drop, 1, false},
      {"strict board, realign", true, 90, 10, Then::Realign, Act::Normal, 1, false},
      {"lenient board, write reply lost", false, 50, 0, Then::Write, Act::Drop, 0, false},
      {"lenient board, write reply lost, answer lost", false, 50, 0, Then::Write, Act::Drop, 1, false},
      {"lenient board, read request lost, an earlier reply sent again", false, 100, 1, Then::Read, Act::Lost, 0, true},
      {"strict board, read request lost, an earlier reply sent again", true, 100, 1, Then::Read, Act::Lost, 1, true},
      // At connection.  A write reported done ran, whatever told the id.
      {"at connection: strict board, old reply behind", true, 11, 0, Then::Write, Act::Normal, 0, false, {10}},
      {"at connection: strict board, old reply behind, answer lost", true, 11, 0, Then::Write, Act::Normal, 1, false,
       {10}},
      {"at connection: strict board, old reply behind, twice", true, 11, 0, Then::Write, Act::Normal, 0, false,
       {10, 10}, ZeroId::Used, true},
      {"at connection: strict board, old reply behind, write reply lost", true, 11, 0, Then::Write, Act::Drop, 0, false,
       {10}},
      {"at connection: strict board, old reply behind, write request lost", true, 11, 0, Then::Write, Act::Lost, 0,
       false, {10}},
      {"at connection: strict board, old reply ahead", true, 11, 0, Then::Write, Act::Normal, 0, false, {12}},
      {"at connection: strict board, old replies ahead and behind, answer lost", true, 11, 0, Then::Write, Act::Normal,
       1, false, {12, 10}},
      {"at connection: lenient board, old reply behind", false, 11, 0, Then::Write, Act::Normal, 0, false, {10}},
      {"at connection: lenient board, old reply behind, write reply lost", false, 11, 0, Then::Write, Act::Drop, 0,
       false, {10}},
      {"at connection: strict board at 0, old reply 0xFFFF", true, 0, 0, Then::Write, Act::Normal, 0, false, {0xFFFF}},
      {"at connection: strict board reserving 0 at 1, old reply 0xFFFF", true, 1, 0, Then::Write, Act::Normal, 0, false,
       {0xFFFF}, ZeroId::Dropped},
      {"at connection: strict board, old reply behind, then a read", true, 11, 0, Then::Read, Act::Normal, 0, false,
       {10}},
      {"at connection: strict board, old reply behind, then realign", true, 11, 0, Then::Realign, Act::Normal, 1, false,
       {10}},
  };
  constexpr uint32_t kPulse = 0x8, kAny = 0x40, kRead = 0x21;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeBoard board(c.first);
    board.set_rules({c.strict, c.zero});
    board.set_reg(0x20, 1111);
    board.set_reg(kRead, 2222);
    const bool at_connection = !c.at_connection.empty();
    for (uint16_t old : c.at_connection) board.before_next_status(status_datagram(old));
    if (at_connection) board.lose_status_replies(c.answers_lost);
    TK_CONNECT_OR_SKIP(bus, board, kLossTiming);
    for (uint16_t i = 0; i < c.reads; ++i) ASSERT_TRUE(bus.read(0x20));
    const uint16_t next = uint16_t(c.first + c.reads);
    board.script({c.act});
    if (!at_connection) {
      board.before_next_status(status_datagram(c.first));
      board.lose_status_replies(c.answers_lost);
    }
    if (c.replay_read) board.before_next_reply(board.replies_sent().front());
    switch (c.then) {
      case Then::Write: {
        // Done only when carried out, and carried out at most once; with
        // nothing lost, done.
        auto w = bus.write(kPulse, 1);
        const auto ran = board.executed_writes_to(kPulse);
        EXPECT_LE(ran.size(), 1u);
        if (w) {
          EXPECT_EQ(ran.size(), 1u);
        }
        if (c.act == Act::Normal && !c.copies_may_agree) {
          EXPECT_TRUE(w) << display(w.error());
        }
        break;
      }
      case Then::Realign: {
        auto r = bus.realign_packet_id();
        if (r) {
          EXPECT_EQ(bus.pid, next);  // the board's id, not the old one
        }
        break;
      }
      case Then::Read: {
        auto r = bus.read(kRead);
        if (r) {
          EXPECT_EQ(*r, 2222u);  // never the earlier read's word
        }
        if (c.act == Act::Normal) {
          EXPECT_TRUE(r) << display(r.error());
        }
        break;
      }
    }
    // The next write goes out under the id the board expects and runs.
    board.lose_status_replies(0);
    auto w = bus.write(kAny, 12345);
    EXPECT_TRUE(w) << display(w.error());
    EXPECT_EQ(board.reg(kAny), 12345u);
    EXPECT_EQ(board.executed_writes_to(kAny), (std::vector<uint32_t>{12345}));
    if (c.copies_may_agree) {
      for (uint16_t id : board.dropped()) EXPECT_EQ(id, c.at_connection.front());
    } else {
      EXPECT_EQ(board.dropped(), std::vector<uint16_t>{});
    }
  }
}

// Only a datagram with the status header and the word that holds the next
// id is a status reply; anything else that arrives while the client asks
// is passed over like any stray datagram.  Each case's datagram comes just
// before the answer to the status query that follows a lost write request,
// and carries the id that would make the write look done (or 0).
TEST(IPBusStale, OnlyStatusRepliesAreStatusReplies) {
  using tk::testing::put_be;
  auto with_next = [](std::vector<uint8_t> d, uint16_t next) {
    d.resize(std::max<size_t>(d.size(), 16), 0);
    d[13] = uint8_t(next >> 8);
    d[14] = uint8_t(next);
    return d;
  };
  auto words = [](std::initializer_list<uint32_t> ws) {
    std::vector<uint8_t> d;
    for (uint32_t w : ws) put_be(d, w);
    return d;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> head;  // the datagram's first bytes
    size_t size;
    ZeroId zero;
  };
  const std::vector<Case> cases{
      {"another protocol version", words({0x100000F1}), 64, ZeroId::Used},
      {"0xDEADBEEF", words({0xDEADBEEF}), 16, ZeroId::Used},
      {"16 bytes of noise", words({0x5A3C99E7, 0x0123ABCD, 0x77777777}), 16, ZeroId::Used},
      {"control header with the status bit", words({0x200000F3}), 64, ZeroId::Used},
      {"status header, too short for the next id", words({0x200000F1, 0}), 8, ZeroId::Used},
      {"next id 0 to a board reserving 0", words({0x000000F1}), 64, ZeroId::Dropped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool wrap = c.zero == ZeroId::Dropped;
    FakeBoard board(wrap ? 0xFFFD : 10);
    board.set_rules({true, c.zero});
    board.set_reg(0x20, 1111);
    TK_CONNECT_OR_SKIP(bus, board, kLossTiming);
    ASSERT_TRUE(bus.read(0x20));  // the write's id then follows a reply
    if (wrap) {
      ASSERT_TRUE(bus.read(0x20));  // under 0xFFFE
      ASSERT_TRUE(bus.read(0x20));  // under 0xFFFF: the next call asks
    }
    auto d = c.head;
    d.resize(c.size, 0);
    if (c.size >= 16) d = with_next(d, wrap ? 0 : uint16_t(bus.pid + 1));
    // After 0xFFFF the status query comes before the write goes out.
    if (!wrap) board.script({FakeBoard::Act::Lost});
    board.before_next_status(d);
    auto w = bus.write(0x40, 4242);
    const auto ran = board.executed_writes_to(0x40);
    if (w) {
      EXPECT_EQ(ran, (std::vector<uint32_t>{4242}));
    }
    EXPECT_LE(ran.size(), 1u);
    if (wrap) {
      for (const auto& q : board.requests()) EXPECT_NE(q.pid, 0);
    }
    ASSERT_TRUE(bus.write(0x41, 7));
    EXPECT_EQ(board.executed_writes_to(0x41), (std::vector<uint32_t>{7}));
    EXPECT_EQ(board.dropped(), std::vector<uint16_t>{});
  }
}

// Copies of old replies that already wait on the socket (the network sent
// them twice, or late) answer nothing asked after they came: neither the
// status query that would confirm an id told once, nor a request that goes
// out after them.  Each case starts on a strict board at 100 whose first
// request (a write or a read under 100) was answered; then the connection's
// status reply (100) comes twice more and the first request's reply once
// more, all before the answer to the next status query.
TEST(IPBusStale, OldCopiesWaitingOnTheSocketAnswerNothing) {
  using tk::testing::status_datagram;
  enum class Then { RealignThenWrite, ReadWithLostReply };
  struct Case {
    const char* what;
    Then then;
    size_t answers_lost;  // answers to status queries lost after the copies
  };
  const std::vector<Case> cases{
      {"realign, then a write", Then::RealignThenWrite, 0},
      {"realign with its answer lost, then a write", Then::RealignThenWrite, 1},
      {"a read whose reply is lost", Then::ReadWithLostReply, 0},
      {"a read whose reply and the answer after are lost", Then::ReadWithLostReply, 1},
  };
  constexpr uint32_t kPulse = 0x8, kFirst = 0x20, kSecond = 0x21;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeBoard board(100);
    board.set_rules({true, ZeroId::Used});
    board.set_reg(kFirst, 1111);
    board.set_reg(kSecond, 2222);
    TK_CONNECT_OR_SKIP(bus, board, kLossTiming);
    if (c.then == Then::RealignThenWrite)
      ASSERT_TRUE(bus.write(kPulse, 1));
    else
      ASSERT_TRUE(bus.read(kFirst));
    board.before_next_status(status_datagram(100));
    board.before_next_status(status_datagram(100));
    board.before_next_status(board.replies_sent().front());
    board.lose_status_replies(c.answers_lost);
    if (c.then == Then::RealignThenWrite) {
      auto r = bus.realign_packet_id();
      if (r) {
        EXPECT_EQ(bus.pid, 101);  // the board's id, not the old one
      }
      auto w = bus.write(kPulse, 2);
      // Done only when carried out, and then once.
      const auto ran = board.executed_writes_to(kPulse);
      if (w) {
        EXPECT_EQ(ran, (std::vector<uint32_t>{1, 2}));
      }
      EXPECT_LE(ran.size(), 2u);
    } else {
      board.script({FakeBoard::Act::Drop});
      auto r = bus.read(kSecond);
      if (r) {
        EXPECT_EQ(*r, 2222u);  // never the first read's word
      }
    }
    // The next write goes out under the id the board expects and runs.
    board.lose_status_replies(0);
    auto w = bus.write(0x40, 12345);
    EXPECT_TRUE(w) << display(w.error());
    EXPECT_EQ(board.executed_writes_to(0x40), (std::vector<uint32_t>{12345}));
  }
}

// A board that restarted is followed back to ids the client already used;
// a reply under such an id that was already waiting when the request went
// out (here the late acknowledgement of the first write under 100) is no
// answer to it.  The second write's request is lost.
TEST(IPBusStale, ReplyWaitingBeforeTheRequestIsNoAnswer) {
  constexpr uint32_t kPulse = 0x8;
  FakeBoard board(99);
  board.set_rules({true, ZeroId::Used});
  TK_CONNECT_OR_SKIP(bus, board, kLossTiming);
  ASSERT_TRUE(bus.read(0x20));  // the write's id then follows a reply
  board.script({FakeBoard::Act::Late});
  ASSERT_TRUE(bus.write(kPulse, 1));  // the board's status shows it took it
  board.set_next_pid(100);            // it restarts
  ASSERT_TRUE(bus.realign_packet_id());
  ASSERT_EQ(bus.pid, 100);
  board.release_held();
  std::this_thread::sleep_for(milliseconds(50));  // let the old reply arrive
  board.script({FakeBoard::Act::Lost});
  auto w = bus.write(kPulse, 2);
  const auto ran = board.executed_writes_to(kPulse);
  EXPECT_EQ(ran, (std::vector<uint32_t>{1}));
  EXPECT_FALSE(w);  // never carried out
  auto next = bus.write(kPulse, 3);
  EXPECT_TRUE(next) << display(next.error());
  EXPECT_EQ(board.executed_writes_to(kPulse), (std::vector<uint32_t>{1, 3}));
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

// ------------------------------------------- against a board in its own process

// Short waits for the peers that misbehave on purpose.
const tk::IPBusTiming kShortTiming{microseconds(20000), microseconds(100), microseconds(100000)};

TEST(IPBusPeer, ShortRepliesAreNotFilledFromEarlierDatagrams) {
  // Reads of 0x5 are answered in turn with a full reply (leaving 11, 22, 33
  // in the client's buffer) and with the body of the next case.
  struct Case {
    const char* what;
    std::vector<uint8_t> body;     // after the packet header
    std::vector<uint32_t> words;   // empty: DecodingFailed
    std::string error;
  };
  using tk::testing::put_be;
  auto body = [](std::initializer_list<uint32_t> ws, size_t extra = 0) {
    std::vector<uint8_t> b;
    for (uint32_t w : ws) put_be(b, w);
    b.resize(b.size() + extra, 0xEE);
    return b;
  };
  const std::vector<Case> cases{
      {"three words declared, one carried", body({0x2000032F, 9}), {}, "Reply declares 3 words but carries 1!"},
      {"two declared, one and a half carried", body({0x2000022F, 9}, 2), {}, "Reply declares 2 words but carries 1!"},
      {"packet header alone", body({}), {}, "Received 4 bytes, too few for an IPbus reply!"},
      {"half a transaction header", body({}, 2), {}, "Received 6 bytes, too few for an IPbus reply!"},
      {"one declared, one carried", body({0x2000012F, 9}), {9}, ""},
  };
  PeerProcess peer([&](PeerProcess::Io& io) {
    PeerBoard board;
    size_t reads = 0, statuses = 0;
    board.serve(io, [&](PeerProcess::Io& io, const PeerProcess::Datagram& d, const PeerRequest& r) {
      if (r.status) {
        // After the connection: a 4-byte status packet before the real one.
        if (++statuses < 2) return false;
        io.send(d.from, {0x20, 0x00, 0x00, 0xF1});
        io.send(d.from, tk::testing::status_datagram(0x1234));
        return true;
      }
      board.next_pid = uint16_t(r.pid + 1);
      size_t n = reads++;
      auto b = n % 2 == 0 ? body({0x2000032F, 11, 22, 33}) : cases[std::min(n / 2, cases.size() - 1)].body;
      auto msg = tk::testing::reply_datagram(r.pid, {});
      msg.insert(msg.end(), b.begin(), b.end());
      io.send(d.from, msg);
      return true;
    });
  });
  ASSERT_TRUE(peer.running());
  TK_CONNECT_OR_SKIP(bus, peer);
  tk::testing::LogCapture logs;
  for (const auto& c : cases) {
    auto full = bus.read_multiple(0x5, 3, false);
    ASSERT_TRUE(full) << display(full.error());
    ASSERT_EQ(*full, (std::vector<uint32_t>{11, 22, 33}));
    logs.clear();
    auto r = bus.read_multiple(0x5, 3, false);
    if (c.words.empty()) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_TRUE(r.error() == IPBusError::DecodingFailed) << c.what;
      EXPECT_EQ(logs.errors(), std::vector<std::string>{c.error}) << c.what;
    } else {
      ASSERT_TRUE(r) << c.what << ": " << display(r.error());
      EXPECT_EQ(*r, c.words) << c.what;
    }
  }
  // A status packet too short to carry the next expected id is no answer.
  auto next = bus.target_next_pid();
  ASSERT_TRUE(next) << display(next.error());
  EXPECT_EQ(*next, 0x1234);
}

TEST(IPBusPeer, WriteIsDoneOnlyWithItsOwnReply) {
  // The board answers the first write otherwise and does not take it (its
  // next expected id stays the write's); later requests it carries out.
  enum class First { Status, OldId, NewerId, Junk, HeaderOnly, ReadReply };
  struct Case {
    const char* what;
    First first;
    bool done;  // else DecodingFailed
  };
  const std::vector<Case> cases{
      {"status packet", First::Status, true},
      {"reply with an older id", First::OldId, true},
      {"reply with a newer id", First::NewerId, true},
      {"two bytes", First::Junk, true},
      {"its id, no transaction header", First::HeaderOnly, false},
      {"its id, a read reply", First::ReadReply, false},
  };
  for (const auto& c : cases) {
    PeerProcess peer([&](PeerProcess::Io& io) {
      PeerBoard board;
      board.next_pid = 40;
      bool first = true;
      board.serve(io, [&](PeerProcess::Io& io, const PeerProcess::Datagram& d, const PeerRequest& r) {
        if (r.status || r.type != 1 || !std::exchange(first, false)) return false;
        switch (c.first) {
          case First::Status: io.send(d.from, tk::testing::status_datagram(r.pid)); break;
          case First::OldId: io.send(d.from, tk::testing::reply_datagram(uint16_t(r.pid - 1), {0x2000011F})); break;
          case First::NewerId: io.send(d.from, tk::testing::reply_datagram(uint16_t(r.pid + 3), {0x2000011F})); break;
          case First::Junk: io.send(d.from, {0x20, 0x00}); break;
          case First::HeaderOnly: io.send(d.from, tk::testing::reply_datagram(r.pid, {})); break;
          case First::ReadReply: io.send(d.from, tk::testing::reply_datagram(r.pid, {0x2000010F, 7})); break;
        }
        return true;
      });
    });
    ASSERT_TRUE(peer.running());
    TK_CONNECT_OR_SKIP(bus, peer);
    // A read first: the write's id then follows a reply, and a status query
    // after it can show that the board still expects it.
    ASSERT_TRUE(bus.read(0x9));
    auto w = bus.write(0x9, 0xABCD);
    if (c.done) {
      ASSERT_TRUE(w) << c.what << ": " << display(w.error());
    } else {
      ASSERT_FALSE(w) << c.what;
      EXPECT_TRUE(w.error() == IPBusError::DecodingFailed) << c.what;
    }
    auto back = bus.read(0x9);
    ASSERT_TRUE(back) << c.what << ": " << display(back.error());
    EXPECT_EQ(*back, c.done ? 0xABCDu : 0u) << c.what;
  }
}

TEST(IPBusPeer, BoardsNextIdDecidesALostWriteReply) {
  // The board carries the first write out and loses its reply; its status
  // then shows `next`.  Ids count on modulo 2^16, and a board may skip 0
  // after 0xFFFF.  A board whose id went back (a restart, another client)
  // leaves it open whether the write took effect: it fails, not repeated.
  // A read comes first, so the write goes out under an id the board showed;
  // the id agreed on at connection decides no write's fate.
  struct Case {
    const char* what;
    uint16_t first, next;
    bool done;
    bool read_first = true;
  };
  const std::vector<Case> cases{
      {"next id", 500, 501, true},
      {"0 after 0xFFFF", 0xFFFF, 0, true},
      {"1 after 0xFFFF", 0xFFFF, 1, true},
      {"went back", 500, 440, false},
      {"went back across 0", 3, 0xFFF0, false},
      {"next id, the first call after connecting", 500, 501, false, false},
  };
  constexpr uint32_t kExecuted = 0xF00;  // the peer counts the writes it carries out here
  for (const auto& c : cases) {
    PeerProcess peer([&](PeerProcess::Io& io) {
      PeerBoard board;
      board.next_pid = c.read_first ? uint16_t(c.first - 1) : c.first;
      bool first = true;
      board.serve(io, [&](PeerProcess::Io& io, const PeerProcess::Datagram& d, const PeerRequest& r) {
        if (r.status || r.type != 1) return false;
        ++board.regs[kExecuted];
        auto reply = board.answer(r);
        if (!std::exchange(first, false)) {
          io.send(d.from, reply);
        } else {
          board.next_pid = c.next;
        }
        return true;
      });
    });
    ASSERT_TRUE(peer.running());
    TK_CONNECT_OR_SKIP(bus, peer);
    if (c.read_first) {
      ASSERT_TRUE(bus.read(0x20)) << c.what;
    }
    tk::testing::LogCapture logs;
    auto w = bus.write(0x9, 7);
    if (c.done) {
      ASSERT_TRUE(w) << c.what << ": " << display(w.error());
    } else {
      ASSERT_FALSE(w) << c.what;
      EXPECT_TRUE(w.error() == IPBusError::UdpReceiveFailed) << c.what;
    }
    EXPECT_EQ(bus.pid, c.next) << c.what;  // aligned with the board
    auto executed = bus.read(kExecuted);
    ASSERT_TRUE(executed) << c.what << ": " << display(executed.error());
    EXPECT_EQ(*executed, 1u) << c.what;
  }
}

TEST(IPBusPeer, EveryCallEndsAtItsDeadline) {
  EXPECT_EQ(tk::IPBusTiming{}.call_limit(), microseconds(12200));
  EXPECT_EQ(kShortTiming.call_limit(), microseconds(140200));
  // For a few seconds the board answers every control request with a status
  // packet, or with a reply carrying the next id after the request's, and
  // takes none of them (its status keeps the id it expects); then it falls
  // silent.
  enum class Way { StatusOnly, NewerIds };
  struct Case {
    const char* what;
    Way way;
    bool write;
  };
  const std::vector<Case> cases{{"read, status packets", Way::StatusOnly, false},
                                {"write, status packets", Way::StatusOnly, true},
                                {"read, newer ids", Way::NewerIds, false},
                                {"write, newer ids", Way::NewerIds, true}};
  const auto window = std::chrono::seconds(5);
  for (const auto& c : cases) {
    PeerProcess peer([&](PeerProcess::Io& io) {
      PeerBoard board;
      std::optional<std::chrono::steady_clock::time_point> start;
      board.serve(io, [&](PeerProcess::Io& io, const PeerProcess::Datagram& d, const PeerRequest& r) {
        if (r.status) return false;
        if (!start) start = std::chrono::steady_clock::now();
        if (std::chrono::steady_clock::now() - *start > window) return true;  // silent
        if (c.way == Way::StatusOnly) {
          io.send(d.from, tk::testing::status_datagram(board.next_pid));
        } else {
          io.send(d.from, tk::testing::reply_datagram(uint16_t(r.pid + 1), {0x2000012F, 1}));
        }
        return true;
      });
    });
    ASSERT_TRUE(peer.running());
    TK_CONNECT_OR_SKIP(bus, peer, kShortTiming);
    const auto began = std::chrono::steady_clock::now();
    tk::IPBusResult<void> r{};
    if (c.write) {
      r = bus.write(0x9, 1);
    } else if (auto w = bus.read(0x9); !w) {
      r = std::unexpected(w.error());
    }
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(display(r.error()), "<IPBusError: UdpReceiveFailed>") << c.what;
    // Ends a little after the deadline; the board was still answering.
    EXPECT_LT(took, std::chrono::seconds(2)) << c.what;
  }
}

// Records the client's log and, once its socket is connected and before the
// first request, has the peer send datagrams to it and waits until they wait
// on the socket.
struct StaleSink {
  static inline PeerProcess* peer = nullptr;
  static inline int fd = -1;
  static inline bool sent = false;
  static inline std::vector<std::string> debug;
  static bool enabled(tk::log::Level, std::string_view) { return true; }
  static void write(tk::log::Level level, std::string_view, std::string_view m) {
    if (level == tk::log::Level::Debug) debug.emplace_back(m);
    if (auto at = m.find("(fd "); m.starts_with("Successfully bound") && at != std::string_view::npos)
      fd = std::atoi(std::string(m.substr(at + 4)).c_str());
    if (!m.starts_with("Successfully connected IPBus") || fd < 0) return;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    if (!peer->command(ntohs(local.sin_port))) return;
    pollfd p{fd, POLLIN, 0};
    sent = ::poll(&p, 1, 2000) == 1;
  }
};

TEST(IPBusPeer, StaleDatagramsAtConnectAreDropped) {
  PeerProcess peer([](PeerProcess::Io& io) {
    auto port = io.command(std::chrono::milliseconds(15000));
    if (!port) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(*port));
    // A status reply and a read reply that no request of this client asked for.
    io.send(to, tk::testing::status_datagram(0xBEEF));
    io.send(to, tk::testing::reply_datagram(0xBEEE, {0x2000012F, 666}));
    io.ack();
    PeerBoard board;
    board.next_pid = 300;
    board.regs[0x40] = 4321;
    board.serve(io);
  });
  ASSERT_TRUE(peer.running());
  StaleSink::peer = &peer;
  StaleSink::fd = -1;
  StaleSink::sent = false;
  StaleSink::debug.clear();
  const tk::log::Sink sink{&StaleSink::enabled, &StaleSink::write};
  tk::log::set_sink(&sink);
  auto bus = tk::testing::connect_when_free(peer);
  tk::log::set_sink(nullptr);
  if (!bus && bus.error().os_code == EADDRINUSE) GTEST_SKIP() << "local ports 50100-50104 busy";
  ASSERT_TRUE(bus) << bus.error().message;
  ASSERT_TRUE(StaleSink::sent);
  EXPECT_EQ(bus->pid, 300);
  EXPECT_EQ(bus->expected_pid, 300);
  EXPECT_TRUE(std::ranges::any_of(StaleSink::debug, [](const std::string& m) {
    return m.starts_with("Dropped ") && m.ends_with(" stale datagrams before the first request");
  }));
  auto w = bus->read(0x40);
  ASSERT_TRUE(w) << display(w.error());
  EXPECT_EQ(*w, 4321u);
}


// ------------------------------------- packet id 0 and calls that end unsure

using tk::testing::IdRules;
using tk::testing::ZeroId;

// What is lost of the write under test: its request or its reply, and with
// either the reply to the status query that follows.
enum class Loss { None, Request, Reply, RequestAndStatus, ReplyAndStatus };
bool request_lost(Loss l) { return l == Loss::Request || l == Loss::RequestAndStatus; }
bool status_lost(Loss l) { return l == Loss::RequestAndStatus || l == Loss::ReplyAndStatus; }

// Where the write under test starts: the client holds 0xFFFF (the board's
// next id, agreed on at connection); or a read under 0xFFFF came first, so
// the client asks the board for its next id (0, or 1 for a board reserving
// 0); or the caller then sets the id to 0 (a write under 0 to a board that
// reserves it).
enum class Start { AtLast, AfterLast, ForcedZero };

struct WrapCase {
  ZeroId zero;        // how the (strict) board treats id 0
  Start start;
  Loss loss;
  uint16_t id;        // the id the write goes out under
  bool done;          // else UdpReceiveFailed
  uint32_t executed;  // times the board carried the write out
  uint32_t sent;      // write requests that reached the board, all under `id`
};

std::string describe(const WrapCase& c) {
  static constexpr const char* kZero[] = {"board using 0", "board dropping 0", "board taking 0 aside",
                                          "board using 0 unchecked"};
  static constexpr const char* kStart[] = {"at 0xFFFF", "after 0xFFFF", "forced to 0"};
  static constexpr const char* kLoss[] = {"nothing lost", "request lost", "reply lost", "request and status lost",
                                          "reply and status lost"};
  return std::string(kZero[int(c.zero)]) + ", " + kStart[int(c.start)] + ", " + kLoss[int(c.loss)];
}

// A write counts done only when the board shows that it took it.  Under 0 a
// status showing 1 proves nothing unless the board once said it expects 0
// (so it uses 0): a board reserving 0 shows 1 whether it dropped the write,
// carried it out aside from its count or never received it.  Such a write
// fails and is not sent again; one the board still expects (0) goes out
// again.  A lost status reply is asked for again.  After 0xFFFF the client
// asks the board for its next id first, so a board reserving 0 is sent
// nothing under 0 unless the caller sets it.  A write whose id a status
// query has just told (at connection, or after 0xFFFF) is not sent again
// when its request is lost: old replies to that query tell the same id as
// the board that never saw the write.  The id the connection agreed on
// (0xFFFF here) does not show a write taken either: done only on its reply.
const std::vector<WrapCase> kWrapCases = [] {
  using L = Loss;
  using S = Start;
  using Z = ZeroId;
  std::vector<WrapCase> cases;
  for (Z z : {Z::Used, Z::Dropped, Z::TakenAside}) {
    const uint16_t after = z == Z::Used ? 0 : 1;
    cases.insert(cases.end(), {
                                  {z, S::AtLast, L::None, 0xFFFF, true, 1, 1},
                                  {z, S::AtLast, L::Request, 0xFFFF, false, 0, 1},
                                  {z, S::AtLast, L::Reply, 0xFFFF, false, 1, 1},
                                  {z, S::AtLast, L::RequestAndStatus, 0xFFFF, false, 0, 1},
                                  {z, S::AtLast, L::ReplyAndStatus, 0xFFFF, false, 1, 1},
                                  {z, S::AfterLast, L::None, after, true, 1, 1},
                                  {z, S::AfterLast, L::Request, after, false, 0, 1},
                                  {z, S::AfterLast, L::Reply, after, true, 1, 1},
                                  {z, S::AfterLast, L::RequestAndStatus, after, false, 0, 1},
                                  {z, S::AfterLast, L::ReplyAndStatus, after, true, 1, 1},
                              });
  }
  cases.insert(cases.end(), {
                                // The board never said it expects 0: its 1 cannot tell.
                                {Z::Used, S::ForcedZero, L::None, 0, true, 1, 1},
                                {Z::Used, S::ForcedZero, L::Request, 0, true, 1, 2},
                                {Z::Used, S::ForcedZero, L::Reply, 0, false, 1, 1},
                                {Z::Used, S::ForcedZero, L::RequestAndStatus, 0, true, 1, 2},
                                {Z::Used, S::ForcedZero, L::ReplyAndStatus, 0, false, 1, 1},
                                {Z::Dropped, S::ForcedZero, L::None, 0, false, 0, 1},
                                {Z::Dropped, S::ForcedZero, L::Request, 0, false, 0, 1},
                                {Z::Dropped, S::ForcedZero, L::Reply, 0, false, 0, 1},
                                {Z::Dropped, S::ForcedZero, L::RequestAndStatus, 0, false, 0, 1},
                                {Z::Dropped, S::ForcedZero, L::ReplyAndStatus, 0, false, 0, 1},
                                {Z::TakenAside, S::ForcedZero, L::None, 0, true, 1, 1},
                                {Z::TakenAside, S::ForcedZero, L::Request, 0, false, 0, 1},
                                {Z::TakenAside, S::ForcedZero, L::Reply, 0, false, 1, 1},
                                {Z::TakenAside, S::ForcedZero, L::RequestAndStatus, 0, false, 0, 1},
                                {Z::TakenAside, S::ForcedZero, L::ReplyAndStatus, 0, false, 1, 1},
                            });
  return cases;
}();

constexpr uint32_t kWrapAddr = 0x9, kNextAddr = 0xA, kReadAddr = 0x20;
// The peer process counts the writes to kWrapAddr it carries out and
// receives, and keeps the id of the last one.
constexpr uint32_t kExecutedReg = 0xF00, kSentReg = 0xF01, kIdReg = 0xF02;

// Brings a client connected to a board expecting 0xFFFF to the start of
// case `c`.
void start_wrap_case(const WrapCase& c, IPBus& bus) {
  if (c.start != Start::AtLast) {
    auto r = bus.read(kReadAddr);
    ASSERT_TRUE(r) << display(r.error());
    EXPECT_EQ(*r, 1234u);
  }
  if (c.start == Start::ForcedZero) bus.set_packet_id(0);
}

// The outcome of case `c`'s write `w`, then the write and reads after it;
// `executed`, `sent` and `last_id` tell what the board saw of the write
// under test.
template <class Executed, class Sent, class LastId>
void check_wrap_write(const WrapCase& c, IPBus& bus, const tk::IPBusResult<void>& w, Executed executed, Sent sent,
                      LastId last_id) {
  if (c.done) {
    EXPECT_TRUE(w) << display(w.error());
  } else {
    ASSERT_FALSE(w);
    EXPECT_TRUE(w.error() == IPBusError::UdpReceiveFailed) << display(w.error());
  }
  // Whatever became of it, the next write goes out under the id the board
  // expects, and reads get their registers.
  auto next = bus.write(kNextAddr, 6);
  EXPECT_TRUE(next) << display(next.error());
  auto r = bus.read(kReadAddr);
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_EQ(*r, 1234u);
  auto back = bus.read(kWrapAddr);
  ASSERT_TRUE(back) << display(back.error());
  EXPECT_EQ(*back, c.executed > 0 ? 5u : 0u);
  EXPECT_EQ(executed(), c.executed);  // nothing sent again later either
  EXPECT_EQ(sent(), c.sent);
  EXPECT_EQ(last_id(), c.id);  // a resend keeps the id
}

TEST(IPBusWrap, WriteIsDoneOnlyWhenTheBoardShowsIt) {
  using Act = FakeBoard::Act;
  for (const auto& c : kWrapCases) {
    SCOPED_TRACE(describe(c));
    FakeBoard board(0xFFFF);
    board.set_rules({true, c.zero});
    board.set_reg(kReadAddr, 1234);
    TK_CONNECT_OR_SKIP(bus, board);
    static constexpr Act kAct[] = {Act::Normal, Act::Lost, Act::Drop, Act::LostAndStatusLost, Act::DropAndStatusLost};
    const Act act = kAct[int(c.loss)];
    board.script(c.start == Start::AtLast ? std::vector<Act>{act} : std::vector<Act>{Act::Normal, act});
    start_wrap_case(c, bus);
    auto w = bus.write(kWrapAddr, 5);
    auto ids = [&] { return board.write_ids(kWrapAddr); };
    check_wrap_write(
        c, bus, w, [&] { return uint32_t(board.executed_writes_to(kWrapAddr).size()); },
        [&] { return uint32_t(ids().size()); }, [&] { return ids().empty() ? uint16_t(0x1234) : ids().back(); });
    EXPECT_EQ(ids(), std::vector<uint16_t>(ids().size(), c.id));
    EXPECT_EQ(board.executed_writes_to(kNextAddr), (std::vector<uint32_t>{6}));
    EXPECT_EQ(board.writes_to(kNextAddr).size(), 1u);
  }
}

TEST(IPBusWrapPeer, WriteIsDoneOnlyWhenTheBoardShowsIt) {
  for (const auto& c : kWrapCases) {
    SCOPED_TRACE(describe(c));
    PeerProcess peer([&](PeerProcess::Io& io) {
      PeerBoard board;
      board.next_pid = 0xFFFF;
      board.rules = {true, c.zero};
      board.regs[kReadAddr] = 1234;
      bool first = true, lose_status = false;
      board.serve(io, [&](PeerProcess::Io& io, const PeerProcess::Datagram& d, const PeerRequest& r) {
        if (r.status) return std::exchange(lose_status, false);  // true: unanswered
        if (r.type != 1 || r.addr != kWrapAddr) return false;
        ++board.regs[kSentReg];
        board.regs[kIdReg] = r.pid;
        const Loss loss = std::exchange(first, false) ? c.loss : Loss::None;
        lose_status = status_lost(loss);
        if (request_lost(loss)) return true;
        auto reply = board.answer(r);
        if (reply.empty()) return true;  // dropped by the board's id rules
        ++board.regs[kExecutedReg];
        if (loss == Loss::None) io.send(d.from, reply);
        return true;
      });
    });
    ASSERT_TRUE(peer.running());
    TK_CONNECT_OR_SKIP(bus, peer);
    start_wrap_case(c, bus);
    auto w = bus.write(kWrapAddr, 5);
    auto count = [&](uint32_t reg) {
      auto v = bus.read(reg);
      EXPECT_TRUE(v) << display(v.error());
      return v ? *v : ~0u;
    };
    check_wrap_write(
        c, bus, w, [&] { return count(kExecutedReg); }, [&] { return count(kSentReg); },
        [&] { return uint16_t(count(kIdReg)); });
  }
}

// A call that ends without learning the board's next id (its request and
// the status reply lost, or a read given up on) may leave the client one id
// ahead of a board that drops ids it does not expect.  The next call asks
// the board first, goes out under the id the board expects and acts once;
// calls that end knowing the board's id ask it nothing more.
TEST(IPBusRealign, NextCallAfterAnUnknownEndWorks) {
  using Act = FakeBoard::Act;
  enum class First { Write, Read };
  struct Case {
    const char* what;
    First first;
    std::vector<Act> acts;
    bool status_answered;
    size_t executed;  // writes of the first call carried out
  };
  const std::vector<Case> cases{
      {"write: request and status lost", First::Write, {Act::Lost}, false, 0},
      {"write: reply and status lost", First::Write, {Act::Drop}, false, 1},
      {"read: request and status lost", First::Read, {Act::Lost}, false, 0},
      {"read: every request lost until given up", First::Read, std::vector<Act>(1000, Act::Lost), true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeBoard board(10);
    board.set_rules({true, ZeroId::Used});
    board.set_reg(kReadAddr, 1234);
    TK_CONNECT_OR_SKIP(bus, board, kLossTiming);
    board.script(c.acts);
    board.set_answer_status(c.status_answered);
    if (c.first == First::Write) {
      EXPECT_FALSE(bus.write(kWrapAddr, 5));
    } else {
      EXPECT_FALSE(bus.read(kReadAddr));
    }
    board.set_answer_status(true);
    board.script({});
    auto w = bus.write(kNextAddr, 6);
    EXPECT_TRUE(w) << display(w.error());
    EXPECT_EQ(board.executed_writes_to(kNextAddr), (std::vector<uint32_t>{6}));
    EXPECT_EQ(board.dropped(), std::vector<uint16_t>{});
    EXPECT_EQ(board.executed_writes_to(kWrapAddr).size(), c.executed);
    const size_t queries = board.status_queries();
    auto r = bus.read(kReadAddr);
    ASSERT_TRUE(r) << display(r.error());
    EXPECT_EQ(*r, 1234u);
    EXPECT_TRUE(bus.write(kNextAddr, 7));
    EXPECT_EQ(board.status_queries(), queries);
  }
}

TEST(IPBusRealign, PacketIdSetByTheCallerIsKept) {
  FakeBoard board(10);
  TK_CONNECT_OR_SKIP(bus, board, kLossTiming);
  board.script({FakeBoard::Act::Lost});
  board.set_answer_status(false);
  ASSERT_FALSE(bus.write(kWrapAddr, 5));
  board.set_answer_status(true);
  EXPECT_TRUE(bus.pid_unknown());
  // The caller's id goes out as it is, without asking the board.
  const size_t queries = board.status_queries();
  bus.set_packet_id(40);
  ASSERT_TRUE(bus.read(kReadAddr));
  EXPECT_EQ(board.requests().back().pid, 40);
  EXPECT_EQ(board.status_queries(), queries);
}

// A reply settles the client's id only when its request went out under an
// id the board told: not under an id the caller set, nor under 0 (a board
// may answer a request under 0 aside from its count).  Otherwise the next
// call asks the board first.
TEST(IPBusRealign, OnlyRepliesUnderTheBoardsIdSettleIt) {
  struct Case {
    const char* what;
    uint16_t board_next;
    std::optional<uint16_t> caller_id;
    bool settles;
  };
  const std::vector<Case> cases{
      {"the board's id", 10, std::nullopt, true},
      {"an id the caller set", 10, 40, false},
      {"0, told by the board", 0, std::nullopt, false},
      {"0, set by the caller", 10, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeBoard board(c.board_next);
    board.set_reg(kReadAddr, 1234);
    TK_CONNECT_OR_SKIP(bus, board);
    if (c.caller_id) bus.set_packet_id(*c.caller_id);
    auto r = bus.read(kReadAddr);
    ASSERT_TRUE(r) << display(r.error());
    EXPECT_EQ(board.requests().back().pid, c.caller_id.value_or(c.board_next));
    EXPECT_EQ(bus.pid_unknown(), !c.settles);
    const size_t queries = board.status_queries();
    ASSERT_TRUE(bus.read(kReadAddr));
    // An id below the board's, set by the caller, may take a board that takes
    // any id back below what earlier status replies told: its answer is
    // then taken only once a second one agrees.
    EXPECT_EQ(board.status_queries() > queries, !c.settles);
    EXPECT_FALSE(bus.pid_unknown());
  }
}

// While status replies keep being lost, a call does not send its request
// under an id it only guesses: a board that drops ids it does not expect
// would ignore it, and one that takes a request under 0 aside from its count
// would answer it and leave the client believing a wrong id.  Once the
// network recovers, the next write goes out under the id the board expects
// and acts once, and a board that reserves 0 never sees a request under 0.
TEST(IPBusLoss, NextWriteAfterStatusRepliesKeptBeingLostWorks) {
  struct Case {
    ZeroId zero;
    size_t statuses_lost;  // after the first read's request, also lost
  };
  const std::vector<Case> cases{
      {ZeroId::TakenAside, 4}, {ZeroId::UsedUnchecked, 4}, {ZeroId::Dropped, 4},
      {ZeroId::TakenAside, 40}, {ZeroId::UsedUnchecked, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.zero)) + ", " + std::to_string(c.statuses_lost) + " status replies lost");
    FakeBoard board(0xFFFE);
    const IdRules rules{true, c.zero};
    board.set_rules(rules);
    board.set_reg(kReadAddr, 1234);
    TK_CONNECT_OR_SKIP(bus, board, kShortTiming);
    board.script({FakeBoard::Act::Lost});
    board.lose_status_replies(c.statuses_lost);
    for (int i = 0; i < 3; ++i) {
      if (auto r = bus.read(kReadAddr)) {
        EXPECT_EQ(*r, 1234u);  // may fail while the loss lasts
      }
    }
    board.lose_status_replies(0);  // the network recovers
    const auto dropped = board.dropped();
    auto w = bus.write(kWrapAddr, 5);
    EXPECT_TRUE(w) << display(w.error());
    EXPECT_EQ(board.executed_writes_to(kWrapAddr), (std::vector<uint32_t>{5}));
    auto r = bus.read(kReadAddr);
    ASSERT_TRUE(r) << display(r.error());
    EXPECT_EQ(*r, 1234u);
    EXPECT_EQ(board.dropped(), dropped);  // nothing went out under an id the board does not expect
    if (rules.reserves_zero()) {
      for (const auto& q : board.requests()) EXPECT_NE(q.pid, 0);
    }
  }
}

// One seeded run of `calls` calls, alternately a write of its own value to
// kWrapAddr and a read of one of four registers (each holding its own
// word), starting just before the id wrap under `loss`.  Whatever each call
// reports: a write reported done was carried out exactly once, no write
// twice; a read that succeeds returns its register; a board that reserves 0
// receives no request under 0; and once the loss ends, the next calls
// succeed under the ids the board expects.  Every `calls_per_connection`
// calls (0: never) the client is closed and a new one connects while the
// loss goes on.  Returns the writes reported done.
size_t run_soak(const IdRules& rules, const tk::testing::RandomLoss& loss, uint32_t calls,
                uint32_t calls_per_connection = 0) {
  // Short waits keep the run short; a board thread that answers later than
  // them only adds to the loss, which the checks allow for.
  const tk::IPBusTiming timing{microseconds(10000), microseconds(100), microseconds(100000)};
  FakeBoard board(uint16_t(0x10000 - calls / 3));
  board.set_rules(rules);
  for (uint32_t a = 0; a < 4; ++a) board.set_reg(kReadAddr + a, 1000 + a);
  auto bus = tk::testing::connect_when_free(board, timing);
  if (!bus && bus.error().os_code == EADDRINUSE) return calls;  // no local port to be had
  EXPECT_TRUE(bus.has_value()) << bus.error().message;
  if (!bus) return 0;
  board.set_random_loss(loss);
  std::vector<uint32_t> done;
  for (uint32_t i = 0; i < calls; ++i) {
    if (calls_per_connection > 0 && i > 0 && i % calls_per_connection == 0) {
      bus = std::unexpected(tk::IoError{});  // closed first: the next client may get its local port
      // A connection fails when too many of its status replies are lost.
      for (int attempt = 0; attempt < 20 && !bus; ++attempt) bus = tk::testing::connect_when_free(board, timing);
      if (!bus && bus.error().os_code == EADDRINUSE) return calls;
      EXPECT_TRUE(bus.has_value()) << bus.error().message;
      if (!bus) return 0;
    }
    if (i % 2 == 0) {
      if (bus->write(kWrapAddr, i + 1)) done.push_back(i + 1);
    } else if (const uint32_t a = kReadAddr + i / 2 % 4; auto r = bus->read(a)) {
      EXPECT_EQ(*r, 1000 + (a - kReadAddr)) << i;
    }
  }
  board.set_random_loss(std::nullopt);  // the network recovers
  const size_t dropped = board.dropped().size();
  for (uint32_t v : {1u, 2u}) {
    auto w = bus->write(kNextAddr, v);
    EXPECT_TRUE(w) << display(w.error());
    auto r = bus->read(kReadAddr);
    EXPECT_TRUE(r) << display(r.error());
    if (r) {
      EXPECT_EQ(*r, 1000u);
    }
  }
  EXPECT_EQ(board.executed_writes_to(kNextAddr), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(board.dropped().size(), dropped);
  const auto executed = board.executed_writes_to(kWrapAddr);
  for (uint32_t i = 0; i < calls; i += 2)
    EXPECT_LE(std::ranges::count(executed, i + 1), 1) << "write " << i + 1 << " carried out twice";
  for (uint32_t v : done) EXPECT_EQ(std::ranges::count(executed, v), 1) << "write " << v << " reported done";
  if (rules.reserves_zero()) {
    for (const auto& q : board.requests()) EXPECT_NE(q.pid, 0);
  }
  // The run crossed the wrap.
  EXPECT_TRUE(std::ranges::any_of(board.requests(), [](const PeerRequest& q) { return q.pid < 100; }));
  return done.size();
}

// Seeded random loss of requests, replies and status replies, and late
// replies, across the id wrap, against boards of each way of counting ids.
TEST(IPBusLoss, InvariantsHoldUnderRandomLoss) {
  struct Case {
    IdRules rules;
    uint32_t seed;
  };
  const std::vector<Case> cases{
      {{true, ZeroId::Used}, 11},
      {{true, ZeroId::Dropped}, 12},
      {{true, ZeroId::TakenAside}, 13},
      {{true, ZeroId::UsedUnchecked}, 14},
      {{false, ZeroId::TakenAside}, 15},
  };
  constexpr uint32_t kCalls = 80;
  for (const auto& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    // Calls kept working through the loss.
    EXPECT_GE(run_soak(c.rules, tk::testing::RandomLoss{c.seed, 12, 12, 8, 20}, kCalls), kCalls / 8);
  }
}

// The same with replies of both kinds also sent again by the network (a
// copy goes out before the answer to one of the next three datagrams), on
// boards of every way of counting ids; requests are never delayed.  An old
// status reply then often comes before the answer to a later query, and an
// old control reply before the answer to a later request.
// Boards of every way of counting ids, each with a seed of its own from
// `first_seed` on.
struct SeededBoard {
  IdRules rules;
  uint32_t seed;
};
std::vector<SeededBoard> every_board_kind(uint32_t first_seed) {
  std::vector<SeededBoard> out;
  for (const auto& k : tk::testing::kEveryBoardKind) out.push_back({k.rules, first_seed++});
  return out;
}

TEST(IPBusLoss, NoFalseSuccessWithDuplicatedReplies) {
  for (const auto& c : every_board_kind(21)) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    run_soak(c.rules, tk::testing::RandomLoss{c.seed, 10, 15, 10, 10, 30}, 200);
  }
}

// The same with a new client every few calls.  Copies of replies to the
// client before, status replies among them, then reach the next one's
// connection (it gets the same local port) ahead of the board's answer, or
// in its place: its first write is done only when it ran.
TEST(IPBusLoss, NoFalseSuccessAcrossReconnects) {
  for (const auto& c : every_board_kind(41)) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    run_soak(c.rules, tk::testing::RandomLoss{c.seed, 10, 15, 10, 10, 30}, 200, 6);
  }
}

}  // namespace
