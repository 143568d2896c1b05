// Every ordering, within small bounds, of lost datagrams and old status
// replies around a board's answers, on boards of every way of counting ids.
// The client runs against a scripted board through a network and a clock
// of the test's own: nothing waits, and one list of choices gives one run.
// The runs are enumerated depth first: each datagram may be lost (up to
// two in a run), and an old status reply (up to two in a run, telling an id
// an earlier user of the port or this client may have been told) may come
// just before or just after any of the board's answers.  A restarting board
// may also go back to the id it started from before any request.
//
// Whatever the client reports, a write reported done ran exactly once, no
// write ran twice, a read returns its own register, and a board that
// reserves id 0 is sent nothing under 0.  The only exceptions are the limits
// the README states, counted here by name: so far the one of a board's
// restart, where datagrams of its earlier life are taken for answers.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/ipbus.hpp"
#include "log.hpp"
#include "sim_mtb.hpp"

namespace {

using tk::IPBus;
using tk::testing::IdRules;
using tk::testing::parse_request;
using tk::testing::PeerRequest;
using tk::testing::status_datagram;
using tk::testing::ZeroId;

// The choices of one run, replayed from the last list and then advanced
// depth first: the last choice with options left takes the next one.
class Choices {
 public:
  Choices() = default;
  // Replays the list `made` (and then takes the first options).
  explicit Choices(std::vector<int> made) : made_(std::move(made)), options_(made_.size(), 0) {}
  // One of `n` options (0 is the fault-free one).
  int pick(int n) {
    if (at_ == made_.size()) {
      made_.push_back(0);
      options_.push_back(n);
    }
    return made_[at_++];
  }
  // The next list; false when every list has been run.
  bool advance() {
    made_.resize(at_);
    options_.resize(at_);
    at_ = 0;
    while (!made_.empty()) {
      if (++made_.back() < options_.back()) return true;
      made_.pop_back();
      options_.pop_back();
    }
    return false;
  }
  std::string text() const {
    std::string s;
    for (size_t i = 0; i < made_.size(); ++i) s += " " + std::to_string(made_[i]);
    return s;
  }

 private:
  std::vector<int> made_, options_;
  size_t at_ = 0;
};

struct BoardKind {
  const char* name;
  IdRules rules;
  bool restarts = false;
};

// Registers the calls read (each holds its own word) and write.
constexpr uint32_t kReadBase = 0x100, kWriteBase = 0x200;
uint32_t read_word(uint32_t addr) { return 0xA0000000u + addr; }
uint32_t write_word(size_t call) { return 0xB0000000u + uint32_t(call); }

// The network around a simulated board, choosing what it loses and which
// old status replies it carries.
// How many faults of each kind one run may have.
struct Budget {
  int losses, old_replies;
};

class World final : public tk::testing::SimBoard {
 public:
  World(const BoardKind& kind, uint16_t start, Budget budget, Choices& choices, bool verbose = false)
      : SimBoard(kind.rules, start),
        restarts_(kind.restarts),
        start_(start),
        budget_(budget),
        choices_(choices),
        verbose_(verbose) {
    for (uint32_t a = 0; a < 3; ++a) set_reg(kReadBase + a, read_word(kReadBase + a));
    // What an earlier user of the client's local port was told.
    for (int d = 2; d >= 0; --d) olds_.push_back({uint16_t(start - d), 0});
  }

 private:
  struct Told {
    uint16_t id;
    int life;
  };

  bool lose_sent(const PeerRequest& r) override {
    const bool lost = lose();
    if (verbose_)
      std::cerr << "  -> " << (r.status ? "status query" : "request " + std::to_string(r.pid) + " type " +
                                                                 std::to_string(r.type) + " addr " + std::to_string(r.addr))
                << (lost ? " LOST" : "") << " (board expects " << expects() << ")\n";
    return lost;
  }
  void before_control(const PeerRequest&) override {
    if (restarts_ && life() == 0 && choices_.pick(2) == 1) {
      restart(start_);
      if (verbose_) std::cerr << "  board RESTARTS, expects " << start_ << "\n";
    }
  }
  // The board's answer, lost or not, with an old status reply just before
  // or just after it.
  void answer(std::vector<uint8_t> bytes, bool status) override {
    int where = 0;
    Told old{};
    if (olds_sent_ < budget_.old_replies) {
      const int n = int(olds_.size());
      const int c = choices_.pick(1 + 2 * n);
      if (c > 0) {
        where = 1 + (c - 1) / n;
        old = olds_[size_t((c - 1) % n)];
        ++olds_sent_;
      }
    }
    if (where == 1) deliver_from(status_datagram(old.id), old.life);
    if (status) tell(expects());
    const bool lost = lose();
    if (verbose_) {
      if (where == 1) std::cerr << "  <- OLD status " << old.id << "\n";
      std::cerr << "  <- " << (status ? "status " + std::to_string(expects()) : "reply " + std::to_string(bytes[1] * 256 + bytes[2]))
                << (lost ? " LOST" : "") << "\n";
      if (where == 2) std::cerr << "  <- OLD status " << old.id << "\n";
    }
    if (!lost) deliver(std::move(bytes));
    if (where == 2) deliver_from(status_datagram(old.id), old.life);
  }
  bool lose() {
    if (losses_ == budget_.losses || choices_.pick(2) == 0) return false;
    ++losses_;
    return true;
  }
  // A status reply the board sent may come again later; the ids an old
  // reply can tell are the earlier user's and the last two others told.
  void tell(uint16_t id) {
    for (const auto& o : olds_)
      if (o.id == id && o.life == life()) return;
    if (olds_.size() == 5) olds_.erase(olds_.begin() + 3);
    olds_.push_back({id, life()});
  }

  bool restarts_;
  uint16_t start_;
  Budget budget_;
  Choices& choices_;
  bool verbose_;
  int losses_ = 0, olds_sent_ = 0;
  std::vector<Told> olds_;
};

// What a run broke, by the first rule it broke ("" when none).
std::string broken_rule(const World& w, const BoardKind& kind, const std::vector<bool>& writes,
                        const std::vector<int>& outcome, const std::vector<uint32_t>& values) {
  for (size_t i = 0; i < writes.size(); ++i) {
    const uint32_t addr = (writes[i] ? kWriteBase : kReadBase) + uint32_t(i);
    if (writes[i]) {
      const auto ran = std::ranges::count(w.executed(), std::pair{addr, write_word(i)});
      if (ran > 1) return "write " + std::to_string(i) + " ran twice";
      if (outcome[i] == 1 && ran != 1) return "write " + std::to_string(i) + " reported done but never ran";
    } else if (outcome[i] == 1 && values[i] != read_word(addr)) {
      return "read " + std::to_string(i) + " returned another register's word";
    }
  }
  if (kind.rules.reserves_zero())
    for (const auto& r : w.sent())
      if (r.pid == 0) return "a request went out under id 0 to a board that reserves it";
  return "";
}

struct Tally {
  size_t runs = 0, no_connection = 0, calls = 0, failed_calls = 0;
  std::map<std::string, size_t> limits;
  std::vector<std::string> faults;
};

const BoardKind kKinds[] = {
    {"strict", {true, ZeroId::Used}},
    {"id 0 dropped (reserved)", {true, ZeroId::Dropped}},
    {"id 0 run aside (reserved)", {true, ZeroId::TakenAside}},
    {"id 0 run aside unless expected", {true, ZeroId::UsedUnchecked}},
    {"any id", {false, ZeroId::Used}},
    {"any id, id 0 run aside", {false, ZeroId::TakenAside}},
    {"strict, restarting", {true, ZeroId::Used}, true},
};

// One run: connect, then the three calls of `seq` (bit 2 the first call:
// set for a write).  "" when it broke no rule, else the rule, or the limit.
std::string run_once(const BoardKind& kind, uint16_t start, Budget budget, int seq, Choices& choices, Tally& t,
                     bool verbose = false) {
  const std::vector<bool> writes{bool(seq & 4), bool(seq & 2), bool(seq & 1)};
  ++t.runs;
  auto owned = std::make_unique<World>(kind, start, budget, choices, verbose);
  World& w = *owned;
  auto bus = IPBus::over(std::move(owned), tk::IPBusTiming{});  // the default waits, in the world's clock
  if (!bus) {
    ++t.no_connection;
    return "";
  }
  std::vector<int> outcome(writes.size(), 0);
  std::vector<uint32_t> values(writes.size(), 0);
  for (size_t i = 0; i < writes.size(); ++i) {
    ++t.calls;
    if (verbose) std::cerr << (writes[i] ? "write " : "read ") << i << "\n";
    if (writes[i]) {
      outcome[i] = bus->write(kWriteBase + uint32_t(i), write_word(i)) ? 1 : 0;
    } else if (auto r = bus->read(kReadBase + uint32_t(i))) {
      outcome[i] = 1;
      values[i] = *r;
    }
    if (verbose) std::cerr << (outcome[i] ? "  done\n" : "  FAILED\n");
    t.failed_calls += outcome[i] == 0;
  }
  const std::string broken = broken_rule(w, kind, writes, outcome, values);
  if (broken.empty()) return "";
  if (w.earlier_life_received() && w.restarted()) {
    ++t.limits["restart: a datagram of the board's earlier life taken for an answer"];
    return "limit: " + broken;
  }
  if (w.earlier_life_received() && w.moved_back()) {
    ++t.limits["old replies agreeing: a board taking any id followed back, its earlier replies taken for answers"];
    return "limit: " + broken;
  }
  return broken;
}

// Every run of every sequence of three calls on one kind of board.
Tally check_kind(const BoardKind& kind, uint16_t start, Budget budget) {
  Tally t;
  for (int seq = 0; seq < 8; ++seq) {
    Choices choices;
    do {
      const std::string broken = run_once(kind, start, budget, seq, choices, t);
      if (!broken.empty() && !broken.starts_with("limit") && t.faults.size() < 5)
        t.faults.push_back(broken + " (replay: TK_IPBUS_REPLAY=\"" + std::to_string(&kind - kKinds) + " " +
                           std::to_string(start) + " " + std::to_string(budget.losses) + " " +
                           std::to_string(budget.old_replies) + " " + std::to_string(seq) + choices.text() + "\")");
    } while (choices.advance());
  }
  return t;
}


class IPBusOrderings : public ::testing::TestWithParam<size_t> {};

// Up to two losses and two old replies; and up to three old replies with no
// loss, which is what two of them agreeing on an old id at connection and a
// third one after need.  A board's restart takes the place of one loss.
// The sanitizer pass, which is there for memory faults, allows one loss
// fewer.
#if defined(__SANITIZE_ADDRESS__)
constexpr Budget kBudgets[] = {{1, 2}, {0, 3}};
#else
constexpr Budget kBudgets[] = {{2, 2}, {0, 3}};
#endif

TEST_P(IPBusOrderings, NoFalseSuccessNoWrongReadNoDoubleRun) {
  const BoardKind& kind = kKinds[GetParam()];
  // Away from the wrap, and just before it (three calls cross it).
  for (const Budget budget : kBudgets)
  for (uint16_t start : {uint16_t(100), uint16_t(0xFFFE)}) {
    SCOPED_TRACE(std::string(kind.name) + ", first id " + std::to_string(start) + ", up to " +
                 std::to_string(budget.losses) + " lost and " + std::to_string(budget.old_replies) + " old");
    const Tally t = check_kind(kind, start, {budget.losses - (kind.restarts && budget.losses > 0), budget.old_replies});
    for (const auto& f : t.faults) ADD_FAILURE() << f;
    std::string limits;
    for (const auto& [name, n] : t.limits) limits += "; " + name + ": " + std::to_string(n);
    RecordProperty("runs", std::to_string(t.runs));
    std::cout << "[ orderings ] " << kind.name << ", first id " << start << ", " << budget.losses << " lost, "
              << budget.old_replies << " old: " << t.runs << " runs, "
              << t.no_connection << " without a connection, " << t.failed_calls << " of " << t.calls
              << " calls failed" << limits << "\n";
    if (kind.rules.strict && !kind.restarts) {
      EXPECT_TRUE(t.limits.empty());
    }
  }
}

// Replays one run with the client's log, as a failing run names it.
TEST(IPBusOrderingsReplay, OneRunWithTheClientsLog) {
  const char* spec = std::getenv("TK_IPBUS_REPLAY");
  if (spec == nullptr) GTEST_SKIP() << "set TK_IPBUS_REPLAY to replay a run";
  std::istringstream in(spec);
  size_t kind = 0;
  unsigned start = 0;
  Budget budget{};
  int seq = 0;
  in >> kind >> start >> budget.losses >> budget.old_replies >> seq;
  std::vector<int> made;
  for (int c; in >> c;) made.push_back(c);
  ASSERT_LT(kind, std::size(kKinds));
  static const tk::log::Sink sink{[](tk::log::Level l, std::string_view) { return l <= tk::log::Level::Debug; },
                                  [](tk::log::Level, std::string_view, std::string_view m) { std::cerr << "    " << m << "\n"; }};
  tk::log::set_sink(&sink);
  Choices choices(made);
  Tally t;
  std::cerr << run_once(kKinds[kind], uint16_t(start), budget, seq, choices, t, true) << "\n";
  tk::log::set_sink(nullptr);
}

INSTANTIATE_TEST_SUITE_P(EveryBoardKind, IPBusOrderings, ::testing::Range<size_t>(0, std::size(kKinds)));

}  // namespace
