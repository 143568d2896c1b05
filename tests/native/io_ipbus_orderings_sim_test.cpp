// Every ordering, within small bounds, of what a network and a board may do
// to the client's datagrams, on boards of every way of counting ids.  The
// client runs against a scripted board through a network and a clock of the
// test's own: nothing waits, and one list of choices gives one run.  The
// runs are enumerated depth first.  A step is one datagram the client sends;
// at each step the board may restart (to its first id or the two after it),
// and the datagram, like the board's answer to it, may be lost, held back
// by the network for one to three steps, six in one deep budget (it comes
// just before the datagram of that later step, or its answer), or copied
// (the copy comes zero to three steps later).  An old status reply,
// telling an id near the board's current or first id, may come just before
// or after any answer of the board, or in place of a lost one.
//
// Safety: a write reported done ran exactly once, no write ran twice, a
// read returns its own register, and a board that reserves id 0 is sent
// nothing under 0.  The only exceptions are the limits the README states,
// each counted by name, and excused only when the datagram of that limit's
// own mechanism decided the outcome: every datagram carries where it came
// from (the board's current life, a life before a restart or before a move
// back, an old status reply, a network copy, a held original), and the one
// the call took last before reporting success (for a write run twice, the
// last one taken before the resend, or the copied or held request itself)
// is the one that decided.
//
// Liveness: every call succeeds unless `failure_allowed` names what the
// README lets it fail for.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "io/ipbus.hpp"
#include "log.hpp"
#include "sim_mtb.hpp"

namespace {

using tk::IPBus;
using tk::testing::IdRules;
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

// Every kind of board, then the two that may restart.
const std::vector<BoardKind> kKinds = [] {
  std::vector<BoardKind> out;
  for (const auto& k : tk::testing::kEveryBoardKind) out.push_back({k.name, k.rules});
  out.push_back({"strict, restarting", {true, ZeroId::Used}, true});
  out.push_back({"any id, restarting", {false, ZeroId::Used}, true});
  return out;
}();

// How much of each kind of trouble one run may have.
struct Budget {
  int calls;     // calls after connecting (each a read or a write)
  int losses;    // datagrams lost
  int holds;     // datagrams held back for 1 to `longest_hold` steps
  int copies;    // datagrams copied, the copy 0 to 3 steps later
  int olds;      // old status replies
  int window;    // they tell an id at most this far from the board's current or first id
  int restarts;  // on the restarting kinds
  int longest_hold = 3;  // steps a held datagram may be held at most
};

// Registers the calls read (each holds its own word) and write.
constexpr uint32_t kReadBase = 0x100, kWriteBase = 0x200;
uint32_t read_word(uint32_t addr) { return 0xA0000000u + addr; }
uint32_t write_word(size_t call) { return 0xB0000000u + uint32_t(call); }

// Where a datagram to the client came from.
enum class Src : uint8_t { Answer, Old, Copy, Held };
// Which request reached the board: the client's own send, or what the
// network did to one.
enum class ReqSrc : uint8_t { Sent, Copy, Held };
// How one of the board's lives ended.
enum class End : uint8_t { Restart, BackBySent, BackByHeld, BackByCopy };

// A datagram the client took, as the test knows it.
struct Took {
  bool valid = false;
  Src src = Src::Answer;
  bool status = false;
  uint16_t id = 0;       // a control reply's packet id, or the id a status reply tells
  ReqSrc req = ReqSrc::Sent;
  int req_call = -1;     // the call whose request it answers (-1: connecting)
  bool before_connecting = false;  // an old reply telling an id the board never told this client
  // An old reply telling the id the board expects when it comes: what the
  // board's own answer would have told.
  bool tells_current = false;
  bool life_before_connected = false;  // of a life of the board that ended while the client connected
  // Of (or telling only what was told by) a life a restart ended, which the
  // client has not followed back since.
  bool unfollowed_restart = false;
  bool restart_since = false;  // a restart ended its life or one after it
  // Of a life a restart began and the client's own request ended by moving
  // the board back, with no follow of the client's during it: the client
  // never saw that life.
  bool hidden_restart = false;
  int earlier = -1;      // the board's life ended since it was sent: how (an `End`), else -1
  int began = -1;        // how the board's life it was sent in began (an `End`), -1 for the first
  bool after_follow = false;  // the client had followed agreeing replies back before
};

// What happened to one call.
struct CallRec {
  bool write = false, ok = false;
  int control_sends = 0;
  // The call before ended on a status reply, which told the id this call
  // starts with.
  bool id_from_status = false;
  // A request that went out right after a status query (none other sent
  // between them, in this call or before) was lost or held.
  bool req_disturbed_after_status = false;
  // The call's first request went out under an id that status replies only
  // agreed on (none showed it).
  bool id_agreed = false;
  // The call's first request, on an id scale that does not wrap, and the
  // highest id the client's requests could have taken the board to before
  // it last followed agreeing replies back.
  int64_t first_unwrapped = 0, follow_top = INT64_MIN;
  // A control reply to another request than the call's own was taken.
  bool foreign_reply = false;
  int first_id = -1;
  bool req_disturbed = false, reply_disturbed = false;
  bool news_closed = false;   // no own reply since connecting or since following back
  bool restart = false, moved_back = false;
  bool copy_reached = false;  // a copied request reached the board
  bool held_reached = false;  // a held request reached the board
  // A datagram other than the board's current answer to the client's own
  // request was taken during the call or since a call last succeeded on its
  // own reply (the ids the client holds may come from it).
  bool odd_taken = false;
  std::vector<uint16_t> restart_ids;  // where the board restarted to during the call
  Took last;                  // the datagram taken last
};

// One run of a write's request on the board.
struct Run {
  size_t call;
  ReqSrc src;
  Took before;  // the datagram the client took last before sending it
};

class World;
World* g_world = nullptr;  // the run the log sink reports to

class World final : public tk::testing::SimBoard {
 public:
  World(const BoardKind& kind, uint16_t start, const Budget& budget, Choices& choices, bool verbose)
      : SimBoard(kind.rules, start), kind_(kind), start_(start), budget_(budget), choices_(choices), verbose_(verbose) {
    for (uint32_t a = 0; a < uint32_t(budget.calls); ++a) set_reg(kReadBase + a, read_word(kReadBase + a));
    calls_.emplace_back();  // connecting
    calls_.back().news_closed = true;
  }

  void begin_call(bool write) {
    calls_.emplace_back();
    CallRec& c = calls_.back();
    c.write = write;
    c.news_closed = news_closed_;
    c.odd_taken = odd_since_own_reply_;
    // The call before ended on a status reply's news: the id came from it.
    const CallRec& before = calls_[calls_.size() - 2];
    c.id_from_status = before.last.valid && before.last.status;
  }
  void end_call(bool ok) {
    CallRec& c = calls_.back();
    c.ok = ok;
    // A call that succeeded on its own reply shows the board's id: status
    // replies can be news again (not after a reply under 0).
    // (Not one the board made before it restarted or went back.)
    if (ok && c.last.valid && !c.last.status && c.last.id != 0 && c.last.earlier < 0)
      news_closed_ = odd_since_own_reply_ = cause_to_follow_ = false;
    if (calls_.size() == 1) lives_at_connection_ = life();
  }
  // The client followed the ids that agreeing status replies told back
  // (or on): the replies it asked for before tell at most the highest id
  // its requests could have taken the board to.
  void followed_back() {
    ++follows_;
    followed_in_life_.insert(life());
    last_follow_step_ = step_;
    news_closed_ = true;
    ask_agreed_ = true;
    // Only a board that went back (a restart, or an older id taken), or
    // what other than its answers misled the client, gives it cause to
    // follow back; a follow without cause earns no leave.
    if (cause_to_follow_) follow_top_ = std::max(follow_top_, sent_top_);
    if (verbose_) std::cerr << "  (client follows agreeing replies)\n";
  }
  // Status replies agreed on an id where the board may be without having
  // gone back: the client takes it, but it is not shown.
  void agreed() { ask_agreed_ = true; }
  // calls_[0] is connecting, calls_[i + 1] call i.
  const std::vector<CallRec>& calls() const { return calls_; }
  const std::vector<Run>& runs() const { return runs_; }

 private:
  CallRec& cur() { return calls_.back(); }
  int call_index() const { return int(calls_.size()) - 2; }

  struct Pending {
    int due;  // the step it comes at
    bool request;
    PeerRequest req;
    ReqSrc req_src;
    int call;
    Datagram datagram;
  };

  // What the network does to one datagram: lets it through; loses it;
  // holds it `steps` steps; or copies it, the copy `steps` steps later.
  struct Fate {
    enum Kind { Through, Lost, Held, Copied } kind = Through;
    int steps = 0;
    bool lost_or_held() const { return kind == Lost || kind == Held; }
    std::string text() const {
      switch (kind) {
        case Lost: return " LOST";
        case Held: return " HELD " + std::to_string(steps);
        case Copied: return " COPIED +" + std::to_string(steps);
        default: return "";
      }
    }
  };
  Fate fate() {
    const bool lose = losses_ < budget_.losses, hold = holds_ < budget_.holds, copy = copies_ < budget_.copies;
    const int longest = budget_.longest_hold;
    const int n = 1 + lose + longest * hold + 4 * copy;
    if (n == 1) return {};
    int c = choices_.pick(n);
    if (c == 0) return {};
    if (lose && c-- == 1) return ++losses_, Fate{Fate::Lost};
    if (hold) {
      if (c <= longest) return ++holds_, Fate{Fate::Held, c};
      c -= longest;
    }
    return ++copies_, Fate{Fate::Copied, c - 1};
  }

  // The ids an old status reply may tell now (never 0 from a board that
  // reserves it: no life of it expects 0).
  std::vector<uint16_t> old_ids() const {
    std::vector<uint16_t> ids;
    for (uint16_t base : {expects(), start_})
      for (int d = -budget_.window; d <= budget_.window; ++d)
        if (uint16_t v = uint16_t(base + d);
            std::ranges::find(ids, v) == ids.end() && !(v == 0 && kind_.rules.reserves_zero()))
          ids.push_back(v);
    return ids;
  }
  Datagram old_reply(uint16_t id) const {
    // Told by a life of the board since the client connected, or else
    // before (a life that ended while it connected counts as before).
    // One told last by a life that a restart ended, with no follow back
    // since, is a copy of that life's reply.
    const auto t = told_.find(id);
    const bool since = t != told_.end() && t->second >= lives_at_connection_;
    // (A move back being made now is not in `ends_` yet.)
    const bool unfollowed = since && t->second < int(ends_.size()) && ends_[size_t(t->second)] == End::Restart &&
                            last_follow_step_ < ends_step_[size_t(t->second)];
    Datagram d{status_datagram(id), -1, int(Src::Old), !since ? 1 : unfollowed ? 2 : 0};
    return d;
  }
  // An old status reply in place of a lost or held datagram (or none).
  void old_in_place() {
    if (olds_ == budget_.olds) return;
    const auto ids = old_ids();
    if (int c = choices_.pick(1 + int(ids.size())); c > 0) {
      ++olds_;
      if (verbose_) std::cerr << "  <- OLD status " << ids[size_t(c - 1)] << "\n";
      deliver(old_reply(ids[size_t(c - 1)]));
    }
  }

  // Releases what the network held back until this step.
  void release() {
    for (size_t i = 0; i < pending_.size();) {
      if (pending_[i].due != step_) {
        ++i;
        continue;
      }
      Pending p = std::move(pending_[i]);
      pending_.erase(pending_.begin() + long(i));
      if (p.request) {
        if (verbose_) std::cerr << "  -> " << (p.req_src == ReqSrc::Copy ? "copy of" : "held") << " request " << p.req.pid << "\n";
        board_gets(p.req, p.req_src, p.call);
      } else {
        if (verbose_) std::cerr << "  <- " << (Src(p.datagram.origin) == Src::Copy ? "copy of" : "held") << " answer\n";
        deliver(std::move(p.datagram));
      }
    }
  }

  void board_gets(const PeerRequest& r, ReqSrc src, int call) {
    incoming_src_ = src;
    incoming_call_ = call;
    if (src == ReqSrc::Copy) cur().copy_reached = true;
    if (src == ReqSrc::Held) cur().held_reached = true;
    const int life_before = life();
    const size_t runs_before = executed().size();
    reach(r);
    if (life() != life_before) {
      ends_.push_back(src == ReqSrc::Sent ? End::BackBySent : src == ReqSrc::Held ? End::BackByHeld : End::BackByCopy);
      ends_step_.push_back(step_);
      cur().moved_back = true;
      cause_to_follow_ = true;
      if (verbose_) std::cerr << "  board MOVES BACK, expects " << expects() << "\n";
    }
    for (size_t i = runs_before; i < executed().size(); ++i)
      runs_.push_back({size_t(executed()[i].first - kWriteBase), src, last_before_send_});
  }

  int64_t unwrap(uint16_t id) const { return int64_t(start_) + int16_t(uint16_t(id - start_)); }

  bool lose_sent(const PeerRequest& r) override {
    ++step_;
    CallRec& c = cur();
    bool after_status = false;
    if (r.status) {
      status_since_control_ = true;
    } else {
      // The id comes from the status replies asked for since the last
      // request, or else from the reply to it (the same id again: as it was).
      if (status_since_control_)
        id_agreed_ = ask_agreed_;
      else if (r.pid != last_control_id_)
        id_agreed_ = false;
      if (c.control_sends == 0) {
        c.first_id = r.pid;
        c.id_agreed = id_agreed_;
        c.first_unwrapped = unwrap(r.pid);
        c.follow_top = follow_top_;
      }
      ++c.control_sends;
      after_status = status_since_control_;
      status_since_control_ = ask_agreed_ = false;
      last_control_id_ = r.pid;
      sent_top_ = std::max(sent_top_, unwrap(r.pid) + (r.pid == 0xFFFF ? 2 : 1));
      last_before_send_ = last_taken_;
    }
    if (kind_.restarts && restarts_ < budget_.restarts) {
      if (int k = choices_.pick(4); k > 0) {
        ++restarts_;
        restart(uint16_t(start_ + k - 1));
        ends_.push_back(End::Restart);
        ends_step_.push_back(step_);
        cause_to_follow_ = true;
        c.restart = true;
        c.restart_ids.push_back(expects());
        if (verbose_) std::cerr << "  board RESTARTS, expects " << expects() << "\n";
      }
    }
    release();
    const Fate f = fate();
    if (verbose_)
      std::cerr << "  -> " << (r.status ? "status query" : "request " + std::to_string(r.pid) + " type " + std::to_string(r.type) +
                                                               " addr " + std::to_string(r.addr))
                << f.text() << " (board expects " << expects() << ")\n";
    if (!r.status && f.lost_or_held()) {
      c.req_disturbed = true;
      c.req_disturbed_after_status = c.req_disturbed_after_status || after_status;
    }
    if (f.kind == Fate::Lost) {
      old_in_place();
      return true;
    }
    if (f.kind == Fate::Held) {
      pending_.push_back({step_ + f.steps, true, r, ReqSrc::Held, call_index(), {}});
      old_in_place();
      return true;
    }
    board_gets(r, ReqSrc::Sent, call_index());
    if (f.kind == Fate::Copied) {
      if (f.steps == 0)
        board_gets(r, ReqSrc::Copy, call_index());
      else
        pending_.push_back({step_ + f.steps, true, r, ReqSrc::Copy, call_index(), {}});
    }
    return true;
  }

  // The board's answer: to the client's own send, it may be lost, held or
  // copied, with an old status reply just before or after it.
  void answer(std::vector<uint8_t> bytes, bool status) override {
    Datagram d{std::move(bytes), life(), int(Src::Answer), (incoming_call_ + 1) * 4 + int(incoming_src_)};
    if (incoming_src_ != ReqSrc::Sent) {
      if (status) told_[expects()] = life();
      deliver(std::move(d));
      return;
    }
    int where = 0;
    uint16_t old = 0;
    if (olds_ < budget_.olds) {
      const auto ids = old_ids();
      const int n = int(ids.size());
      if (int c = choices_.pick(1 + 2 * n); c > 0) {
        where = 1 + (c - 1) / n;
        old = ids[size_t((c - 1) % n)];
        ++olds_;
      }
    }
    if (where == 1) deliver(old_reply(old));
    // Counted as told only after the old reply beside it was made: one
    // telling the same id is no copy of this answer.
    if (status) told_[expects()] = life();
    const Fate f = fate();
    if (verbose_) {
      if (where == 1) std::cerr << "  <- OLD status " << old << "\n";
      std::cerr << "  <- " << (status ? "status " + std::to_string(expects()) : "reply " + std::to_string(d.bytes[1] * 256 + d.bytes[2]))
                << f.text() << "\n";
      if (where == 2) std::cerr << "  <- OLD status " << old << "\n";
    }
    if (!status && f.lost_or_held()) cur().reply_disturbed = true;
    if (f.kind == Fate::Lost) {
      if (where == 0) old_in_place();
    } else if (f.kind == Fate::Held) {
      Datagram h = d;
      h.origin = int(Src::Held);
      pending_.push_back({step_ + f.steps, false, {}, ReqSrc::Sent, 0, std::move(h)});
      if (where == 0) old_in_place();
    } else if (f.kind == Fate::Copied) {
      Datagram copy = d;
      copy.origin = int(Src::Copy);
      deliver(std::move(d));
      if (f.steps == 0)
        deliver(std::move(copy));  // right behind the original
      else
        pending_.push_back({step_ + f.steps, false, {}, ReqSrc::Sent, 0, std::move(copy)});
    } else {
      deliver(std::move(d));
    }
    if (where == 2) deliver(old_reply(old));
  }
  void taken(const Datagram& d) override {
    Took t;
    t.valid = true;
    t.src = Src(d.origin);
    t.status = d.bytes.size() >= 4 && d.bytes[3] == 0xF1;
    t.id = t.status ? uint16_t(d.bytes[13] << 8 | d.bytes[14]) : uint16_t(d.bytes[1] << 8 | d.bytes[2]);
    if (t.src == Src::Old) {
      t.before_connecting = d.note == 1;
      t.unfollowed_restart = d.note == 2;
      if (t.status && t.id == expects()) {
        t.tells_current = true;
        if (life() > 0) t.began = int(ends_[size_t(life() - 1)]);
      }
    } else {
      t.req = ReqSrc(d.note % 4);
      t.req_call = d.note / 4 - 1;
      if (d.life < life()) t.earlier = int(ends_[size_t(d.life)]);
      if (d.life > 0) t.began = int(ends_[size_t(d.life - 1)]);
      t.unfollowed_restart = t.earlier == int(End::Restart) && last_follow_step_ < ends_step_[size_t(d.life)];
      for (int l = d.life; l < int(ends_.size()); ++l) t.restart_since = t.restart_since || ends_[size_t(l)] == End::Restart;
      t.life_before_connected = d.life < lives_at_connection_;
      t.hidden_restart = d.life > 0 && ends_[size_t(d.life - 1)] == End::Restart && t.earlier == int(End::BackBySent) &&
                         !followed_in_life_.contains(d.life);
    }
    t.after_follow = follows_ > 0;
    last_taken_ = t;
    CallRec& c = cur();
    c.last = t;
    if (t.src != Src::Answer || t.earlier >= 0 || t.req != ReqSrc::Sent)
      c.odd_taken = odd_since_own_reply_ = cause_to_follow_ = true;
    if (!t.status && (t.src != Src::Answer || t.earlier >= 0 || t.req != ReqSrc::Sent || t.req_call != call_index()))
      c.foreign_reply = true;
  }

  const BoardKind& kind_;
  uint16_t start_;
  Budget budget_;
  Choices& choices_;
  bool verbose_;
  int step_ = 0, losses_ = 0, holds_ = 0, copies_ = 0, olds_ = 0, restarts_ = 0, follows_ = 0;
  bool status_since_control_ = false, ask_agreed_ = false, id_agreed_ = true;
  // A restart, a move back, or a datagram other than the board's current
  // answer since a call last succeeded on its own reply.
  bool cause_to_follow_ = false;
  int last_control_id_ = -1;
  int64_t sent_top_ = INT64_MIN, follow_top_ = INT64_MIN;
  int lives_at_connection_ = INT32_MAX;  // the board's lives when the client had connected
  bool news_closed_ = true;
  // A datagram other than the board's current answer to the client's own
  // request was taken since a call last succeeded on its own reply.
  bool odd_since_own_reply_ = false;
  ReqSrc incoming_src_ = ReqSrc::Sent;
  int incoming_call_ = -1;
  Took last_taken_, last_before_send_;
  std::vector<End> ends_;  // ends_[l]: how life l ended
  std::vector<int> ends_step_;  // ... and at which step
  int last_follow_step_ = -1;
  std::set<int> followed_in_life_;  // the board's lives the client followed agreeing replies in
  std::map<uint16_t, int> told_;  // id -> the last life of the board that told it
  std::vector<Pending> pending_;
  std::vector<CallRec> calls_;
  std::vector<Run> runs_;
};


// The README's limits: the only cases where a reported success may be wrong.
constexpr const char* kRestart = "L1 restart";
constexpr const char* kAgreeingOld = "L2 agreeing old status";
constexpr const char* kHeldRequest = "L3 held request";
constexpr const char* kDelayedAnyId = "L4 delayed request, any id";
constexpr const char* kCopiedRequest = "L5 copied request";
constexpr const char* kRestartInFlight = "L6 restart meets request in flight";
constexpr const char* kBeforeConnecting = "L7 status of a life before connecting";
constexpr const char* kHiddenRestart = "L8 restart hidden by a move back";

// The board restarted during the call to the request's id or the one after.
bool restart_meets(const CallRec& c, int id) {
  return std::ranges::any_of(c.restart_ids, [&](uint16_t r) { return r == uint16_t(id) || r == uint16_t(id + 1); });
}

// The limit a write's wrong fate (reported done but never ran, or sent again
// and run twice) falls under when `d` decided it; null when none does.
const char* write_limit(const Took& d, const CallRec& c) {
  if (!d.valid) return nullptr;
  if (d.earlier == int(End::BackBySent) && d.after_follow) return kAgreeingOld;
  if (d.earlier == int(End::BackByHeld)) return kDelayedAnyId;
  if (d.earlier == int(End::BackByCopy)) return kCopiedRequest;
  // The board's answer (or an old reply telling the same) since a copied
  // or held request, or one the client sent after following old replies,
  // took it back.
  const bool as_board = d.src != Src::Old || d.tells_current;
  if (as_board && d.earlier < 0 && d.began == int(End::BackByCopy)) return kCopiedRequest;
  if (as_board && d.earlier < 0 && d.began == int(End::BackByHeld)) return kDelayedAnyId;
  if (as_board && d.earlier < 0 && d.began == int(End::BackBySent) && d.after_follow) return kAgreeingOld;
  if (d.status && d.src == Src::Old && d.before_connecting) return kBeforeConnecting;
  // A status reply of a life a restart ended that the client took for where
  // the board may be without having gone back, and so never followed back.
  if (d.status && d.unfollowed_restart) return kRestart;
  // A status reply of a life the board ended while the client connected:
  // nothing told the client those replies were of another life.
  if (d.status && d.src != Src::Old && d.life_before_connected) return kBeforeConnecting;
  if (d.status && d.src != Src::Answer && d.after_follow) return kAgreeingOld;
  // The board's own status reply (late or copied) from a restarted life
  // the client never saw: its request under a lower id took the board back.
  if (d.status && d.src != Src::Old && d.hidden_restart) return kHiddenRestart;
  // The restarted board's answer, or an old reply telling the same id.
  if (restart_meets(c, c.first_id) &&
      ((d.earlier < 0 && d.src != Src::Old) ||
       (d.status && d.src == Src::Old && std::ranges::find(c.restart_ids, d.id) != c.restart_ids.end())))
    return kRestartInFlight;
  // After a restart in the call, a copied request moved the board on to
  // the id its answers then tell.
  if (c.restart && c.copy_reached && d.src != Src::Old) return kCopiedRequest;
  // After a restart in the call, a held request met the board's new id.
  if (c.restart && c.held_reached && d.src != Src::Old) return kRestartInFlight;
  return nullptr;
}

// A reply taken for the call's own that answered another request: of the
// board's life before a restart, or of a request held past its own call.
const char* reply_limit(const Took& d, size_t call) {
  if (!d.valid || d.status) return nullptr;
  if (d.earlier == int(End::Restart) || (d.earlier >= 0 && d.restart_since)) return kRestart;
  // A reply from before a held or copied request moved a board that takes
  // any id back onto ids it had used.
  if (d.earlier == int(End::BackByHeld)) return kDelayedAnyId;
  if (d.earlier == int(End::BackByCopy)) return kCopiedRequest;
  // The reply to a copy of an earlier call's request, which a restart let
  // the board run under the id the call reuses.
  if (d.src == Src::Answer && d.req == ReqSrc::Copy && d.req_call != int(call)) return kCopiedRequest;
  if (d.src == Src::Answer && d.req == ReqSrc::Held && d.req_call != int(call)) return kHeldRequest;
  // The client followed agreeing old replies back, and its request under
  // the old id took a board that takes any id back onto ids it had used.
  if (d.earlier == int(End::BackBySent) && d.after_follow) return kAgreeingOld;
  return nullptr;
}

// What the README lets a call fail for although the board is alive.
bool failure_allowed(const CallRec& c) {
  // A restart seen by this call or the one before it.
  if (c.restart) return true;
  // A read is sent again until its reply comes; a reply under its id of
  // another kind (a held or copied request's, or an earlier life's) fails
  // it.
  if (!c.write) return c.foreign_reply;
  // The board went back (it took an older id), or old replies, copies or
  // held datagrams came: one may pass for news of an id the board does not
  // expect, or stand in for the board's answers, and an id agreed on
  // decides no write.
  if (c.moved_back || c.odd_taken) return true;
  // A write whose own datagrams all came is done on its reply.
  if (!c.req_disturbed && !c.reply_disturbed) return false;
  // The first write after connecting or after following agreeing replies,
  // or any under an id status replies only agreed on, counts done only on
  // its own reply.
  if (c.news_closed || c.id_agreed) return true;
  // So does a lost write right after a status query told its id (first
  // sent, or sent again).
  if (c.req_disturbed_after_status || (c.req_disturbed && c.id_from_status)) return true;
  // Id 0 proves nothing about a write unless the board said it uses 0.
  if (c.first_id == 0) return true;
  // After following the board back, status replies telling ids its earlier
  // life could have told are no news until its ids pass them: the write's
  // own id when the request is lost, the one after it when the reply is.
  if (c.req_disturbed && c.first_unwrapped <= c.follow_top) return true;
  if (c.reply_disturbed && c.first_unwrapped + 1 <= c.follow_top) return true;
  return false;
}

struct Tally {
  size_t runs = 0, calls = 0, failed_calls = 0, liveness = 0, faults = 0;
  std::map<std::string, size_t> limits;
  std::vector<std::string> samples;  // replay lines of faults and liveness failures
};

struct Verdict {
  std::string fault;     // a safety fault, "" when none
  std::string liveness;  // a call that failed without leave, "" when none
  std::vector<std::string_view> limits;  // the limits it counted under
};

// What a run broke.  Every wrong outcome either falls under a limit
// (counted) or is a fault.
Verdict judge(const World& w, const BoardKind& kind, const std::vector<uint32_t>& values, Tally& t) {
  Verdict v;
  const auto& calls = w.calls();
  auto limit = [&](const char* name, const std::string& what) {
    if (name != nullptr) {
      ++t.limits[name];
      v.limits.push_back(name);
    } else if (v.fault.empty()) {
      v.fault = what;
    }
  };
  for (size_t i = 0; i + 1 < calls.size(); ++i) {
    // A restart in the call before is met by this call's request too.
    CallRec c = calls[i + 1];
    c.restart_ids.insert(c.restart_ids.end(), calls[i].restart_ids.begin(), calls[i].restart_ids.end());
    const std::string which = (c.write ? "write " : "read ") + std::to_string(i);
    if (c.write) {
      std::vector<const Run*> ran;
      for (const auto& r : w.runs())
        if (r.call == i) ran.push_back(&r);
      if (c.ok && ran.empty()) {
        const char* name = reply_limit(c.last, i);
        limit(name ? name : write_limit(c.last, c), which + " reported done but never ran");
      }
      for (size_t k = 1; k < ran.size(); ++k) {
        const Run& e = *ran[k];
        const char* name = nullptr;
        // The held or copied request itself, whichever of the runs it was.
        const bool by_copy = std::ranges::any_of(ran, [](const Run* r) { return r->src == ReqSrc::Copy; });
        const bool by_held = std::ranges::any_of(ran, [](const Run* r) { return r->src == ReqSrc::Held; });
        if (by_copy)
          name = kCopiedRequest;
        else if (by_held && !kind.rules.strict)
          name = kDelayedAnyId;
        else if (e.src == ReqSrc::Held)
        {
          // A held request meets a restart whenever it comes, in a later
          // call too.
          CallRec later = c;
          for (size_t k = i + 2; k < calls.size(); ++k)
            later.restart_ids.insert(later.restart_ids.end(), calls[k].restart_ids.begin(), calls[k].restart_ids.end());
          name = !kind.rules.strict ? kDelayedAnyId
                 : restart_meets(later, c.first_id) ? kRestartInFlight
                                                     : write_limit(e.before, c);
        }
        else
          name = write_limit(e.before, c);
        limit(name, which + " ran twice");
      }
    } else if (c.ok && values[i] != read_word(kReadBase + uint32_t(i))) {
      limit(reply_limit(c.last, i), which + " returned another register's word");
    }
  }
  if (kind.rules.reserves_zero())
    for (const auto& r : w.sent())
      if (r.pid == 0 && v.fault.empty()) v.fault = "a request went out under id 0 to a board that reserves it";
  for (size_t i = 0; i < calls.size(); ++i) {
    CallRec c = calls[i];
    if (i > 0) {
      c.restart = c.restart || calls[i - 1].restart;
      c.moved_back = c.moved_back || calls[i - 1].moved_back;
    }
    if (c.ok || failure_allowed(c)) continue;
    ++t.liveness;
    if (v.liveness.empty()) v.liveness = i == 0 ? "connecting failed" : (c.write ? "write " : "read ") + std::to_string(i - 1) + " failed";
  }
  return v;
}

// The budgets of one pass: all sequences of reads and writes on one kind of
// board, from each first id.
struct Scenario {
  const char* name;
  Budget budget;
  enum class Kinds { All, Restarting, AnyId } kinds;
  bool deep;  // only with TK_IPBUS_DEEP=1
};

// First ids: the wrap falls at every position of the calls, and one far
// from it.
constexpr uint16_t kStarts[] = {0xFFFD, 0xFFFE, 0xFFFF, 0, 100};

// The sanitizer pass, which is there for memory faults, runs smaller budgets.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

const Scenario kScenarios[] = {
    // calls losses holds copies olds window restarts
    {"losses and old replies", {3, kSanitized ? 1 : 2, 0, 0, 2, 0, 0}, Scenario::Kinds::All, false},
    {"four calls, wide old replies", {4, 1, 0, 0, 1, 4, 0}, Scenario::Kinds::All, false},
    {"held and copied", {kSanitized ? 3 : 4, 0, 1, 1, 0, 0, 0}, Scenario::Kinds::All, false},
    {"held or copied with a loss", {kSanitized ? 2 : 3, 1, 1, 1, 0, 0, 0}, Scenario::Kinds::All, false},
    {"restarts", {kSanitized ? 3 : 4, 1, 0, 0, 0, 0, 2}, Scenario::Kinds::Restarting, false},
    {"restarts and old replies", {3, 1, 0, 0, 1, kSanitized ? 0 : 2, 1}, Scenario::Kinds::Restarting, false},
    {"any id: losses and three old replies", {2, kSanitized ? 1 : 2, 0, 0, 3, 0, 0}, Scenario::Kinds::AnyId, false},
    // deep
    {"deep: four calls, a loss, a hold and a copy", {4, 1, 1, 1, 0, 0, 0}, Scenario::Kinds::All, true},
    {"deep: four calls, restarts and old replies", {4, 1, 0, 0, 1, 2, 2}, Scenario::Kinds::Restarting, true},
    {"deep: three losses, three old replies", {3, 3, 0, 0, 3, 0, 0}, Scenario::Kinds::AnyId, true},
    {"deep: a loss around a restart, held or copied", {3, 1, 1, 1, 0, 0, 1}, Scenario::Kinds::Restarting, true},
    {"deep: losses and wide old replies", {3, 2, 0, 0, 1, 4, 0}, Scenario::Kinds::All, true},
    // Two old replies in place of lost answers, agreeing, and calls after
    // the client followed them for what may come of it.
    {"deep: four calls, three losses, two old replies", {4, 3, 0, 0, 2, 0, 0}, Scenario::Kinds::All, true},
    // A reply held long enough for a board that went back to reuse its id.
    {"deep: any id: two losses, two old replies, a long hold", {3, 2, 1, 0, 2, 0, 0, 6}, Scenario::Kinds::AnyId, true},
};

bool applies(const Scenario& s, const BoardKind& k) {
  if (k.restarts && s.budget.restarts == 0) return false;  // the same runs as its kind without restarts
  switch (s.kinds) {
    case Scenario::Kinds::Restarting: return k.restarts;
    case Scenario::Kinds::AnyId: return !k.rules.strict;
    default: return true;
  }
}

bool g_verbose = false;
bool sink_enabled(tk::log::Level l, std::string_view) {
  return l == tk::log::Level::Warn || l == tk::log::Level::Debug || (g_verbose && l <= tk::log::Level::Debug);
}
void sink_write(tk::log::Level, std::string_view, std::string_view m) {
  if (g_verbose) std::cerr << "    " << m << "\n";
  // The client followed the id agreeing status replies told (not the
  // connection's answer).
  if (g_world != nullptr && m.find("twice in a row") != std::string_view::npos &&
      m.find("at connection") == std::string_view::npos)
    g_world->followed_back();
  if (g_world != nullptr && m.starts_with("Status replies agree on packet id")) g_world->agreed();
}
const tk::log::Sink kSink{sink_enabled, sink_write};

// One run: connect, then the calls of `seq` (bit k set: call k writes).
Verdict run_once(const Scenario& s, const BoardKind& kind, uint16_t start, int seq, Choices& choices, Tally& t,
                 bool verbose = false) {
  const int n = s.budget.calls;
  ++t.runs;
  auto owned = std::make_unique<World>(kind, start, s.budget, choices, verbose);
  World& w = *owned;
  g_world = &w;
  auto bus = IPBus::over(std::move(owned), tk::IPBusTiming{});  // the default waits, in the world's clock
  std::vector<uint32_t> values(size_t(n), 0);
  w.end_call(bus.has_value());
  if (bus) {
    for (int i = 0; i < n; ++i) {
      const bool write = (seq >> i) & 1;
      ++t.calls;
      if (verbose) std::cerr << (write ? "write " : "read ") << i << "\n";
      w.begin_call(write);
      bool ok = false;
      if (write) {
        ok = bus->write(kWriteBase + uint32_t(i), write_word(size_t(i))).has_value();
      } else if (auto r = bus->read(kReadBase + uint32_t(i))) {
        ok = true;
        values[size_t(i)] = *r;
      }
      w.end_call(ok);
      if (verbose) std::cerr << (ok ? "  done\n" : "  FAILED\n");
      t.failed_calls += !ok;
    }
  }
  Verdict v = judge(w, kind, values, t);
  g_world = nullptr;
  return v;
}

std::string replay_line(size_t scenario, size_t kind, uint16_t start, int seq, const Choices& c) {
  return "TK_IPBUS_REPLAY=\"" + std::to_string(scenario) + " " + std::to_string(kind) + " " + std::to_string(start) + " " +
         std::to_string(seq) + c.text() + "\"";
}

Tally check(size_t scenario, size_t kind, uint16_t start) {
  const Scenario& s = kScenarios[scenario];
  Tally t;
  // TK_IPBUS_SHOW="L2" (say) prints the replay lines of a few runs counted
  // under that limit.
  const char* show = std::getenv("TK_IPBUS_SHOW");
  const std::string shown_prefix = show != nullptr ? std::string(show) + " " : "";
  size_t shown = 0;
  for (int seq = 0; seq < (1 << s.budget.calls); ++seq) {
    Choices choices;
    do {
      const Verdict v = run_once(s, kKinds[kind], start, seq, choices, t);
      if (show != nullptr && shown < 3 &&
          std::ranges::any_of(v.limits, [&](std::string_view l) { return l.starts_with(shown_prefix); })) {
        ++shown;
        std::cout << "[ orderings ] " << show << ": " << replay_line(scenario, kind, start, seq, choices) << "\n";
      }
      if (!v.fault.empty()) ++t.faults;
      for (const std::string* what : {&v.fault, &v.liveness})
        if (!what->empty() && t.samples.size() < 6)
          t.samples.push_back((what == &v.fault ? "fault: " : "liveness: ") + *what + " (" +
                              replay_line(scenario, kind, start, seq, choices) + ")");
    } while (choices.advance());
  }
  return t;
}

struct Case {
  size_t scenario, kind;
};
std::vector<Case> cases(bool deep) {
  std::vector<Case> out;
  for (size_t s = 0; s < std::size(kScenarios); ++s)
    for (size_t k = 0; k < kKinds.size(); ++k)
      if (kScenarios[s].deep == deep && applies(kScenarios[s], kKinds[k])) out.push_back({s, k});
  return out;
}
std::string case_name(const ::testing::TestParamInfo<Case>& i) {
  return "s" + std::to_string(i.param.scenario) + "_k" + std::to_string(i.param.kind);
}

class IPBusOrderings : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { tk::log::set_sink(&kSink); }
  void TearDown() override { tk::log::set_sink(nullptr); }
  void check_all() {
    const auto [scenario, kind] = GetParam();
    for (uint16_t first : kStarts) {
      // A board that reserves 0 never expects it: its first id is 1 then.
      const uint16_t start = first == 0 && kKinds[kind].rules.reserves_zero() ? 1 : first;
      const Tally t = check(scenario, kind, start);
      SCOPED_TRACE(std::string(kScenarios[scenario].name) + ", " + kKinds[kind].name + ", first id " + std::to_string(start));
      for (const auto& f : t.samples) ADD_FAILURE() << f;
      std::string limits;
      for (const auto& [name, n] : t.limits) limits += "; " + name + ": " + std::to_string(n);
      std::cout << "[ orderings ] " << kScenarios[scenario].name << " | " << kKinds[kind].name << " | first id " << start
                << ": " << t.runs << " runs, " << t.failed_calls << " of " << t.calls << " calls failed, " << t.liveness
                << " liveness failures, " << t.faults << " faults" << limits << "\n";
    }
  }
};
class IPBusOrderingsDeep : public IPBusOrderings {};

TEST_P(IPBusOrderings, NoWrongSuccessAndNoNeedlessFailure) { check_all(); }

TEST_P(IPBusOrderingsDeep, NoWrongSuccessAndNoNeedlessFailure) {
  if (std::getenv("TK_IPBUS_DEEP") == nullptr) GTEST_SKIP() << "set TK_IPBUS_DEEP=1 for the deep budgets";
  check_all();
}

INSTANTIATE_TEST_SUITE_P(Budgets, IPBusOrderings, ::testing::ValuesIn(cases(false)), case_name);
INSTANTIATE_TEST_SUITE_P(Budgets, IPBusOrderingsDeep, ::testing::ValuesIn(cases(true)), case_name);

// Replays one run with the client's log, as a failing run names it.
TEST(IPBusOrderingsReplay, OneRunWithTheClientsLog) {
  const char* spec = std::getenv("TK_IPBUS_REPLAY");
  if (spec == nullptr) GTEST_SKIP() << "set TK_IPBUS_REPLAY to replay a run";
  std::istringstream in(spec);
  size_t scenario = 0, kind = 0;
  unsigned start = 0;
  int seq = 0;
  in >> scenario >> kind >> start >> seq;
  std::vector<int> made;
  for (int c; in >> c;) made.push_back(c);
  ASSERT_LT(scenario, std::size(kScenarios));
  ASSERT_LT(kind, kKinds.size());
  g_verbose = true;
  tk::log::set_sink(&kSink);
  Choices choices(made);
  Tally t;
  const Verdict v = run_once(kScenarios[scenario], kKinds[kind], uint16_t(start), seq, choices, t, true);
  tk::log::set_sink(nullptr);
  g_verbose = false;
  std::cerr << "fault: " << v.fault << "\nliveness: " << v.liveness << "\n";
  for (const auto& [name, n] : t.limits) std::cerr << name << ": " << n << "\n";
}

}  // namespace
