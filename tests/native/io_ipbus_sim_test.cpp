// The board client against a simulated board in a clock of its own: cases
// that hang on the order of datagrams and on waits, told exactly.
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <random>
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
  void lose_next_replies(size_t n) { lose_replies_ = n; }
  void old_status_replies(std::vector<uint16_t> ids) { olds_.assign(ids.begin(), ids.end()); }
  void restart_to(uint16_t next) { restart(next); }
  // Restarts to `next` once it has answered `queries` more status queries.
  void restart_after_queries(size_t queries, uint16_t next) {
    restart_in_ = queries;
    restart_next_ = next;
  }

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
    if (!status && lose_replies_ > 0) {
      --lose_replies_;
    } else {
      deliver(std::move(bytes));
    }
    if (status && restart_in_ > 0 && --restart_in_ == 0) restart(restart_next_);
  }

  size_t lose_requests_ = 0, lose_replies_ = 0, restart_in_ = 0;
  uint16_t restart_next_ = 0;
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

// A board restarts while the client, not yet shown the board's id by any
// reply, asks where it is; the client follows it back.  A late copy of a
// status reply of the board's earlier life, telling an id the board has not
// reached again, is no news however early the client followed: the write
// whose request is lost is not reported done, and it never runs twice.
TEST(IPBusSim, EarlierLifeRepliesAreNoNewsAfterAnEarlyFollowBack) {
  struct Case {
    const char* name;
    IdRules rules;
    bool write_reply_lost;  // else its request is lost
    uint16_t old;           // the earlier life's status reply that comes late
  };
  // On a strict board the late 102 would report a write done that never
  // ran; on one that takes any id the late 101 would send a write it took
  // again.
  const Case cases[] = {
      {"strict", {true, ZeroId::Used}, false, 102},
      {"any id", {false, ZeroId::Used}, true, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [board, bus] = connect(c.rules, 100);
    // The read's reply is lost twice: two queries tell 101, then the read
    // again under 101; a query tells 102 and the board restarts to 100.
    board->lose_next_replies(2);
    board->restart_after_queries(3, 100);
    ASSERT_TRUE(bus.read(kReadAddr).has_value());  // followed back, then under 100
    EXPECT_EQ(board->next_id(), 101);
    if (c.write_reply_lost)
      board->lose_next_replies(1);
    else
      board->lose_next_requests(1);
    board->old_status_replies({c.old});
    const bool done = bus.write(kWriteAddr, 1).has_value();
    const size_t runs = board->runs_of(kWriteAddr, 1);
    EXPECT_LE(runs, 1u);
    if (done) {
      EXPECT_EQ(runs, 1u);
    }
  }
}

// Each round is a read and then a write, each with its request or reply
// lost or not.  Far from the wrap every write is recovered: a lost request
// is sent again once a status reply shows the board still expects it, a
// lost reply is settled by one showing the board moved past it.  The wrap
// changes that only for the rounds right after a reply under 0xFFFF or 0,
// whose next call asks the board first (a lost write right after such a
// query cannot be told from one the board took); after any number of wraps
// every later round recovers as far from them.
TEST(IPBusSim, LostRequestsAndRepliesAreRecoveredAfterTheWrapAsFarFromIt) {
  struct Pattern {
    const char* name;
    bool read_request, read_reply, write_request, write_reply;
  };
  const Pattern patterns[] = {
      {"write request lost", false, false, true, false},
      {"write reply lost", false, false, false, true},
      {"read request lost, then write request lost", true, false, true, false},
      {"read reply lost, then write request lost", false, true, true, false},
      {"read reply lost, then write reply lost", false, true, false, true},
  };
  constexpr uint32_t kRounds = 40;
  for (const auto& kind : tk::testing::kEveryBoardKind) {
    for (const auto& pat : patterns) {
      for (uint16_t first : {uint16_t(100), uint16_t(0x7000), uint16_t(0xFFF0), uint16_t(0xFFF8), uint16_t(0xFFFE)}) {
        SCOPED_TRACE(std::string(kind.name) + ", " + pat.name + ", first id " + std::to_string(first));
        auto [board, bus] = connect(kind.rules, first);
        // Rounds that sent something under 0xFFFF or 0, or follow one that did.
        bool wrap_before = false;
        for (uint32_t round = 1; round <= kRounds; ++round) {
          const size_t sent_before = board->sent().size();
          if (pat.read_request) board->lose_next_requests(1);
          if (pat.read_reply) board->lose_next_replies(1);
          const auto read = bus.read(kReadAddr);
          board->lose_next_requests(pat.write_request ? 1 : 0);
          board->lose_next_replies(pat.write_reply ? 1 : 0);
          const bool done = bus.write(kWriteAddr, round).has_value();
          board->lose_next_requests(0);
          board->lose_next_replies(0);
          bool wrap_here = false;
          for (size_t i = sent_before; i < board->sent().size(); ++i)
            wrap_here |= board->sent()[i].pid == 0xFFFF || board->sent()[i].pid == 0;
          const bool excused = wrap_here || wrap_before;
          wrap_before = wrap_here;
          const size_t runs = board->runs_of(kWriteAddr, round);
          EXPECT_LE(runs, 1u) << "round " << round;
          if (done) {
            EXPECT_EQ(runs, 1u) << "round " << round << " reported done";
          } else if (pat.write_request) {
            EXPECT_EQ(runs, 0u) << "round " << round << " failed but ran";
          }
          if (!excused) {
            EXPECT_TRUE(done) << "round " << round << ": the write was not recovered";
            EXPECT_TRUE(read.has_value()) << "round " << round << ": the read was not recovered";
          }
        }
      }
    }
  }
}

// Random loss of every kind of datagram, 1 to 5 %, over three wraps of the
// ids on every kind of board: no write reported done that did not run once,
// none run twice, no read of another register, and the share of failed
// calls between two wraps the same as before the first.
TEST(IPBusSim, RandomLossFailsAsOftenAfterEachWrapAsBefore) {
  class Lossy final : public SimBoard {
   public:
    Lossy(IdRules rules, uint16_t next, unsigned seed, unsigned percent)
        : SimBoard(rules, next), rng_(seed), percent_(percent) {}

   private:
    bool lost() { return std::uniform_int_distribution<unsigned>(0, 99)(rng_) < percent_; }
    bool lose_sent(const PeerRequest&) override { return lost(); }
    void answer(std::vector<uint8_t> bytes, bool) override {
      if (!lost()) deliver(std::move(bytes));
    }
    std::mt19937 rng_;
    unsigned percent_;
  };
  unsigned seed = 7;  // one of its own for each run
  for (const auto& kind : tk::testing::kEveryBoardKind) {
    for (unsigned percent : {1u, 3u, 5u}) {
      SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(percent) + " % lost");
      auto owned = std::make_unique<Lossy>(kind.rules, 0x8000, ++seed, percent);
      Lossy* board = owned.get();
      board->set_reg(kReadAddr, 0xCAFE);
      auto bus = IPBus::over(std::move(owned));
      ASSERT_TRUE(bus.has_value());
      // Calls and failures per stretch of ids: before the first wrap, then
      // between each wrap and the next.
      std::map<int, std::pair<size_t, size_t>> per_stretch;
      int stretch = 0;
      uint16_t last_id = board->next_id();
      uint32_t value = 0;
      std::map<uint32_t, size_t> runs;
      size_t seen = 0;
      while (stretch < 4) {
        const bool write = (value & 1) != 0;
        ++value;
        bool ok = false;
        if (write) {
          ok = bus->write(kWriteAddr, value).has_value();
          // Runs of each write so far, from the board's log of what it ran
          // since the last look (a scan of the whole log per call would
          // make the run quadratic).
          for (; seen < board->executed().size(); ++seen) ++runs[board->executed()[seen].second];
          ASSERT_LE(runs[value], 1u) << "write " << value;
          if (ok) {
            ASSERT_EQ(runs[value], 1u) << "write " << value << " reported done";
          }
        } else {
          const auto r = bus->read(kReadAddr);
          ok = r.has_value();
          if (ok) {
            ASSERT_EQ(*r, 0xCAFEu);
          }
        }
        auto& [calls, failed] = per_stretch[stretch];
        ++calls;
        failed += !ok;
        if (board->next_id() < last_id && last_id - board->next_id() > 0x8000) ++stretch;
        last_id = board->next_id();
      }
      const double before = double(per_stretch[0].second) / double(per_stretch[0].first);
      for (int s = 1; s < 4; ++s) {
        const double rate = double(per_stretch[s].second) / double(per_stretch[s].first);
        std::printf("[ wraps ] %s, %u %% lost, stretch %d: %zu of %zu calls failed (%.4f %%; before the first wrap %.4f %%)\n",
                    kind.name, percent, s, per_stretch[s].second, per_stretch[s].first, 100 * rate, 100 * before);
        EXPECT_LE(rate, before * 1.3 + 0.0005) << "stretch " << s;
        EXPECT_GE(rate, before * 0.7 - 0.0005) << "stretch " << s;
      }
    }
  }
}

}  // namespace
