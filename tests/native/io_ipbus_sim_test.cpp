// The board client against a simulated board in a clock of its own: cases
// that hang on the order of datagrams and on waits, told exactly.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/ipbus.hpp"
#include "sim_mtb.hpp"

namespace {

using std::chrono::microseconds;
using tk::display;
using tk::IPBus;
using tk::IPBusError;
using tk::testing::IdRules;
using tk::testing::PeerRequest;
using tk::testing::SimBoard;
using tk::testing::status_datagram;
using tk::testing::ZeroId;

constexpr uint32_t kReadAddr = 0x100, kWriteAddr = 0x200;

// A simulated board with scripted faults: the next control requests lost on
// their way, and old status replies, one just before each of the board's
// answers to the next status queries.
class ScriptedBoard final : public SimBoard {
 public:
  using SimBoard::SimBoard;
  void lose_next_requests(size_t n) { lose_requests_ = n; }
  void old_status_replies(std::vector<uint16_t> ids) { olds_.assign(ids.begin(), ids.end()); }
  void restart_to(uint16_t next) { restart(next); }

 private:
  bool lose_sent(const PeerRequest& r) override {
    if (r.status || lose_requests_ == 0) return false;
    --lose_requests_;
    return true;
  }
  void answer(std::vector<uint8_t> bytes, bool status) override {
    if (status && !olds_.empty()) {
      deliver(status_datagram(olds_.front()));
      olds_.pop_front();
    }
    deliver(std::move(bytes));
  }

  size_t lose_requests_ = 0;
  std::deque<uint16_t> olds_;
};

// A client over `board`, which the client owns; the reference stays valid
// while the client lives.
struct Rig {
  ScriptedBoard* board;
  IPBus bus;
};
Rig connect(IdRules rules, uint16_t next, std::vector<uint16_t> olds = {}) {
  auto owned = std::make_unique<ScriptedBoard>(rules, next);
  ScriptedBoard* board = owned.get();
  board->set_reg(kReadAddr, 0xCAFE);
  board->old_status_replies(std::move(olds));
  auto bus = IPBus::over(std::move(owned));
  EXPECT_TRUE(bus.has_value());
  return Rig{board, std::move(*bus)};
}

// An earlier user of the client's local port left status replies in the
// network, which come one per status query, each just before the board's own
// answer.  At connection two of them agree on an old id; the board drops the
// first write, sent under it.  The old replies after that, one higher, are
// no news: the board has shown no id by a reply yet.  So no write the board
// dropped is reported done, and once the client has followed the board the
// writes work.
TEST(IPBusSim, EarlierUsersLateStatusRepliesMakeNoDroppedWriteDone) {
  struct Case {
    std::vector<uint16_t> olds;
    uint16_t board;
  };
  const std::vector<Case> cases{
      {{98, 98, 99}, 100},
      {{98, 98, 99, 99}, 100},
      {{60, 60, 61, 62}, 100},
      {{98, 98, 99, 100, 101}, 100},
      {{0xFFFD, 0xFFFD, 0xFFFE, 0xFFFF}, 0xFFFF},
  };
  const IdRules kinds[] = {{true, ZeroId::Used}, {true, ZeroId::Dropped}, {true, ZeroId::UsedUnchecked}};
  for (const IdRules& rules : kinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE("first old id " + std::to_string(c.olds[0]) + ", zero rule " + std::to_string(int(rules.zero)));
      auto [board, bus] = connect(rules, c.board, c.olds);
      std::vector<bool> done;
      for (uint32_t v = 1; v <= 4; ++v) done.push_back(bus.write(kWriteAddr, v).has_value());
      for (uint32_t v = 1; v <= 4; ++v) {
        const size_t runs = board->runs_of(kWriteAddr, v);
        EXPECT_LE(runs, 1u) << "write " << v;
        if (done[v - 1]) {
          EXPECT_EQ(runs, 1u) << "write " << v << " reported done";
        }
      }
      EXPECT_TRUE(done.back());
    }
  }
}

// An old status reply just ahead of each of the board's answers: the two
// came together and tell different ids, so neither confirms anything, and
// the client asks until replies agree without a contradicting one beside
// them.  Following the old id instead would move a board that takes any id
// back, and its own earlier replies could then pass for news.
TEST(IPBusSim, AnOldReplyBesideTheBoardsAnswerConfirmsNothing) {
  for (const IdRules rules : {IdRules{false, ZeroId::Used}, IdRules{true, ZeroId::Used}}) {
    SCOPED_TRACE(rules.strict ? "strict" : "any id");
    auto [board, bus] = connect(rules, 100, {98, 98, 98});
    EXPECT_EQ(bus.pid, 100);
    EXPECT_EQ(board->status_queries(), 5u);
    ASSERT_TRUE(bus.write(kWriteAddr, 1).has_value());
    EXPECT_EQ(board->runs_of(kWriteAddr, 1), 1u);
    EXPECT_EQ(board->next_id(), 101);
  }
}

// A board restarts and goes back to ids it used before; the client follows
// it back.  A status reply of its earlier life, telling an id it has not
// reached again, is no news: a write whose request is lost is not reported
// done on it.  Once the board's ids pass those of its earlier life, status
// replies decide a write's fate again.
TEST(IPBusSim, StatusRepliesOfARestartedBoardsEarlierLifeAreNoNews) {
  auto [board, bus] = connect({true, ZeroId::Used}, 100);
  ASSERT_TRUE(bus.read(kReadAddr).has_value());  // under 100
  ASSERT_TRUE(bus.read(kReadAddr).has_value());  // under 101
  board->restart_to(100);
  ASSERT_TRUE(bus.read(kReadAddr).has_value());  // 102 dropped; followed back, then under 100
  EXPECT_EQ(board->next_id(), 101);
  board->lose_next_requests(1);
  board->old_status_replies({102});
  auto w = bus.write(kWriteAddr, 1);
  EXPECT_FALSE(w.has_value());
  EXPECT_EQ(board->runs_of(kWriteAddr, 1), 0u);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(bus.read(kReadAddr).has_value());
  // Past its earlier ids: a lost write request is told by a status reply
  // and goes out again.
  board->lose_next_requests(1);
  ASSERT_TRUE(bus.write(kWriteAddr, 2).has_value());
  EXPECT_EQ(board->runs_of(kWriteAddr, 2), 1u);
}

// Datagrams that answer nothing (eight zero bytes every 0.2 ms) do not put
// off the status query that a lost request calls for: the wait for a reply
// is counted from when its request went out.  The id is settled by a read
// first; then the next call's request is lost.
TEST(IPBusSim, StrayDatagramsDoNotPutOffTheQueryAfterALostRequest) {
  for (bool write : {false, true}) {
    SCOPED_TRACE(write ? "write" : "read");
    auto [board, bus] = connect({true, ZeroId::Used}, 100);
    ASSERT_TRUE(bus.read(kReadAddr).has_value());
    board->stray_every(microseconds(200));
    board->lose_next_requests(1);
    const size_t queries = board->status_queries();
    const auto began = board->now();
    if (write) {
      auto w = bus.write(kWriteAddr, 7);
      EXPECT_TRUE(w.has_value()) << display(w.error());
      EXPECT_EQ(board->runs_of(kWriteAddr, 7), 1u);
    } else {
      auto r = bus.read(kReadAddr);
      ASSERT_TRUE(r.has_value()) << display(r.error());
      EXPECT_EQ(*r, 0xCAFEu);
    }
    // One lost request costs one wait for its reply and one status query,
    // as without the stray datagrams.
    EXPECT_EQ(board->status_queries(), queries + 1);
    EXPECT_LT(board->now() - began, microseconds(2500));
  }
}

// A flood of datagrams that answer nothing still ends every call by its
// deadline, and a board that answers nothing else fails the call.
TEST(IPBusSim, AFloodOfStrayDatagramsEndsACallAtItsDeadline) {
  struct Silent final : SimBoard {
    using SimBoard::SimBoard;
    bool lose_sent(const PeerRequest& r) override { return !r.status; }
  };
  auto owned = std::make_unique<Silent>(IdRules{true, ZeroId::Used}, 100);
  Silent* board = owned.get();
  auto bus = IPBus::over(std::move(owned));
  ASSERT_TRUE(bus.has_value());
  board->stray_every(microseconds(1));
  const tk::IPBusTiming timing{};
  for (bool write : {false, true}) {
    const auto began = board->now();
    const auto failure = [](const auto& r) { return r ? std::string("success") : display(r.error()); };
    const std::string got = write ? failure(bus->write(kWriteAddr, 1)) : failure(bus->read(kReadAddr));
    EXPECT_EQ(got, display(IPBusError::UdpReceiveFailed));
    EXPECT_LE(board->now() - began, timing.call_limit() + microseconds(1));
  }
}

}  // namespace
