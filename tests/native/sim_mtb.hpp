#pragma once
// A simulated master trigger board behind a simulated network, in a clock
// of its own: the client's link for tests that must not depend on the
// machine's timing.  A request reaches the board the moment it is sent and
// its answer waits in the client's inbox at once; a receive with nothing
// waiting moves the clock to the end of its wait.  Subclasses decide what
// the network loses, holds back, copies and what else it carries.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "fake_mtb.hpp"
#include "io/ipbus.hpp"

namespace tk::testing {

class SimBoard : public IPBusLink {
 public:
  SimBoard(IdRules rules, uint16_t next) : rules_(rules), next_(next) {}

  std::expected<size_t, IoError> send(std::span<const uint8_t> msg) override {
    auto r = parse_request(msg.data(), msg.size());
    if (!r) return msg.size();
    if (r->status) {
      ++status_queries_;
    } else {
      sent_.push_back(*r);
    }
    if (lose_sent(*r)) return msg.size();
    reach(*r);
    return msg.size();
  }

  std::expected<size_t, IoError> receive(std::span<uint8_t> into, Clock::time_point until) override {
    if (inbox_.empty()) {
      // A stray datagram due before the wait ends comes then.
      if (stray_every_.count() > 0 && next_stray() <= until) {
        now_ = next_stray();
        const std::vector<uint8_t> junk(8, 0);
        return take(into, {junk, life_});
      }
      now_ = std::max(now_, until);
      // Made once: the system's text of an error number is slow to look up.
      static const IoError kNothingCame = IoError::from_errno(EAGAIN);
      return std::unexpected(kNothingCame);
    }
    Datagram d = std::move(inbox_.front());
    inbox_.pop_front();
    return take(into, d);
  }
  Clock::time_point now() const override { return now_; }
  void sleep_until(Clock::time_point t) override { now_ = std::max(now_, t); }

  // Eight zero bytes reach the client every `period` from the start.
  void stray_every(std::chrono::microseconds period) { stray_every_ = period; }
  void set_reg(uint32_t addr, uint32_t value) { regs_[addr] = value; }
  // (address, value) of each write the board carried out.
  const std::vector<std::pair<uint32_t, uint32_t>>& executed() const { return executed_; }
  size_t runs_of(uint32_t addr, uint32_t value) const {
    return size_t(std::ranges::count(executed_, std::pair{addr, value}));
  }
  // Control requests the client sent, lost ones included.
  const std::vector<PeerRequest>& sent() const { return sent_; }
  size_t status_queries() const { return status_queries_; }
  uint16_t next_id() const { return next_; }

 protected:
  struct Datagram {
    std::vector<uint8_t> bytes;
    int life;  // the board's life it comes from
    // What the network made of it, as a subclass labels it.
    int origin = 0;
    int note = 0;
  };
  // Whether the network loses this datagram on its way to the board.
  virtual bool lose_sent(const PeerRequest&) { return false; }
  // The board's answer, which the network carries to the client (or not).
  virtual void answer(std::vector<uint8_t> bytes, bool /*status*/) { deliver(std::move(bytes)); }
  // Runs as the client takes a datagram (to read it or to drop it).
  virtual void taken(const Datagram&) {}

  // The request reaches the board, which answers it (the client's own send,
  // or one the network held back or copied).
  void reach(const PeerRequest& r) {
    if (r.status) {
      answer(status_datagram(next_), true);
      return;
    }
    const auto verdict = rules_.judge(r.pid, next_);
    if (verdict == IdRules::Verdict::Drop) return;
    if (verdict == IdRules::Verdict::Take) {
      // A board that takes any id goes back when it takes a lower one than
      // it expects (or the same one again): to the client, its replies
      // since are of an earlier life.
      if (int16_t(uint16_t(r.pid - next_)) < 0) ++life_;
      next_ = rules_.after(r.pid);
    }
    if (r.type == 1)
      for (size_t i = 0; i < r.data.size(); ++i) executed_.emplace_back(r.addr + uint32_t(i), r.data[i]);
    answer(control_reply(r, regs_), false);
  }
  void deliver(std::vector<uint8_t> bytes) { inbox_.push_back({std::move(bytes), life_}); }
  void deliver(Datagram d) { inbox_.push_back(std::move(d)); }
  // The board restarts: it expects `next` and counts a new life.
  void restart(uint16_t next) {
    next_ = next;
    ++life_;
  }
  int life() const { return life_; }
  uint16_t expects() const { return next_; }

 private:
  Clock::time_point next_stray() const {
    const auto since = now_ - Clock::time_point{};
    const auto n = since / stray_every_ + 1;
    return Clock::time_point{} + n * stray_every_;
  }
  size_t take(std::span<uint8_t> into, const Datagram& d) {
    taken(d);
    const size_t n = std::min(into.size(), d.bytes.size());
    std::copy_n(d.bytes.begin(), n, into.begin());
    return d.bytes.size();
  }

  IdRules rules_;
  uint16_t next_;
  Clock::time_point now_{};
  int life_ = 0;
  std::chrono::microseconds stray_every_{0};
  size_t status_queries_ = 0;
  std::deque<Datagram> inbox_;
  std::map<uint32_t, uint32_t> regs_;
  std::vector<std::pair<uint32_t, uint32_t>> executed_;
  std::vector<PeerRequest> sent_;
};

}  // namespace tk::testing
