#pragma once
// A fake master trigger board for tests: a UDP responder on 127.0.0.1 (an
// ephemeral port) in its own thread, speaking the board's side of IPbus:
// status replies with the next expected packet id, reads of a register map
// and of a FIFO at 0x11, writes into the map.  Scripted misbehaviour per
// control request (lose the request, drop or hold back the reply, send an
// old reply or a status packet first).  Every wait is bounded; the thread
// stops with the object.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "io/ipbus.hpp"

namespace tk::testing {

inline void put_be(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
inline uint32_t get_be(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The board's side of one request.
struct PeerRequest {
  bool status = false;
  uint16_t pid = 0;
  uint8_t type = 0;
  uint8_t count = 0;
  uint32_t addr = 0;
  std::vector<uint32_t> data;
};

inline std::optional<PeerRequest> parse_request(const uint8_t* d, size_t n) {
  if (n < 4) return std::nullopt;
  PeerRequest r;
  uint32_t header = get_be(d);
  r.status = (header & 0xF) == 1;
  if (r.status) return r;
  if (n < 12) return std::nullopt;
  r.pid = uint16_t((header >> 8) & 0xFFFF);
  uint32_t t = get_be(d + 4);
  r.type = uint8_t((t >> 4) & 0xF);
  r.count = uint8_t((t >> 8) & 0xFF);
  r.addr = get_be(d + 8);
  for (size_t off = 12; off + 4 <= n; off += 4) r.data.push_back(get_be(d + off));
  return r;
}
inline std::optional<PeerRequest> parse_request(const std::vector<uint8_t>& d) {
  return parse_request(d.data(), d.size());
}

// A 64-byte status reply carrying the next expected packet id.
inline std::vector<uint8_t> status_datagram(uint16_t next_pid) {
  std::vector<uint8_t> out;
  out.reserve(64);
  put_be(out, 0x200000F1);
  for (int i = 0; i < 15; ++i) put_be(out, 0);
  out[13] = uint8_t(next_pid >> 8);
  out[14] = uint8_t(next_pid);
  return out;
}

// A control reply: packet header with `pid`, then `words`.
inline std::vector<uint8_t> reply_datagram(uint16_t pid, const std::vector<uint32_t>& words) {
  std::vector<uint8_t> out;
  out.reserve(4 * (words.size() + 1));
  put_be(out, 0x200000F0u | (uint32_t(pid) << 8));
  for (uint32_t w : words) put_be(out, w);
  return out;
}

// A well-behaved board's reply to control request `r`, which it carries
// out on `regs`; reads of 0x11 take words from `fifo` when there is one.
inline std::vector<uint8_t> control_reply(const PeerRequest& r, std::map<uint32_t, uint32_t>& regs,
                                          std::deque<uint32_t>* fifo = nullptr) {
  std::vector<uint32_t> words{0};
  if (r.type == 0 || r.type == 2) {
    for (uint32_t i = 0; i < r.count; ++i) {
      if (fifo != nullptr && r.addr == 0x11) {
        if (fifo->empty()) break;
        words.push_back(fifo->front());
        fifo->pop_front();
      } else {
        words.push_back(regs[r.type == 0 ? r.addr + i : r.addr]);
      }
    }
    words[0] = 0x20000000u | (uint32_t(words.size() - 1) << 8) | (uint32_t(r.type) << 4);
  } else {
    if (r.type == 1)
      for (size_t i = 0; i < r.data.size(); ++i) regs[r.addr + uint32_t(i)] = r.data[i];
    words[0] = 0x20000000u | (uint32_t(r.count) << 8) | (uint32_t(r.type) << 4);
  }
  return reply_datagram(r.pid, words);
}

// How a board counts packet ids.  A board that uses id 0 expects 0 after
// 0xFFFF; one that reserves it expects 1 after 0xFFFF and either drops a
// request under 0 or carries it out and answers it without counting it
// (its next expected id stays).  `UsedUnchecked` is a board that uses 0 in
// its count but does not check id 0 either: a request under 0 that comes
// when it expects another id is carried out and answered aside from the
// count.  A strict board drops a request under any other id than the one it
// expects; a lenient one takes any id and expects the one after it.
enum class ZeroId { Used, Dropped, TakenAside, UsedUnchecked };
struct IdRules {
  bool strict = false;
  ZeroId zero = ZeroId::Used;

  enum class Verdict { Take, TakeAside, Drop };
  Verdict judge(uint16_t id, uint16_t next) const {
    if (id == 0 && zero == ZeroId::Dropped) return Verdict::Drop;
    if (id == 0 && zero == ZeroId::TakenAside) return Verdict::TakeAside;
    if (id == 0 && zero == ZeroId::UsedUnchecked && next != 0) return Verdict::TakeAside;
    return strict && id != next ? Verdict::Drop : Verdict::Take;
  }
  // Whether the board never expects 0.
  bool reserves_zero() const { return zero == ZeroId::Dropped || zero == ZeroId::TakenAside; }
  // The next expected id after taking `id`.
  uint16_t after(uint16_t id) const {
    const uint16_t n = uint16_t(id + 1);
    return n == 0 && reserves_zero() ? uint16_t(1) : n;
  }
};

// Every way of counting ids a board may have, by name.
struct NamedRules {
  const char* name;
  IdRules rules;
};
inline constexpr NamedRules kEveryBoardKind[] = {
    {"strict", {true, ZeroId::Used}},
    {"id 0 dropped (reserved)", {true, ZeroId::Dropped}},
    {"id 0 run aside (reserved)", {true, ZeroId::TakenAside}},
    {"id 0 run aside unless expected", {true, ZeroId::UsedUnchecked}},
    {"any id", {false, ZeroId::Used}},
    {"any id, id 0 run aside", {false, ZeroId::TakenAside}},
};

// Seeded random loss: per control request, the chance (in percent) that the
// request never reaches the board, else that its reply is lost, else that
// its reply comes late; per status query, that its reply is lost.  Per reply
// sent (control or status), the chance that the network sends it again
// later (`duplicate`), just before the answer to one of the next one to
// three datagrams that reach the board.  The draws follow the order in
// which datagrams reach the board, so a seed gives one loss pattern.
struct RandomLoss {
  uint32_t seed = 1;
  int request = 0, reply = 0, late = 0, status = 0, duplicate = 0;
};

class FakeBoard {
 public:
  // Per control request: `Drop` carries it out and loses the reply; `Late`
  // carries it out and holds the reply back until just before the answer to
  // the next control request; `Lost` is a request that never reached the
  // board (no id taken, nothing done, no reply); `Silent` takes the id and
  // neither acts nor answers.  `LostAndStatusLost` and `DropAndStatusLost`
  // are `Lost` and `Drop` that also leave the next status query unanswered.
  enum class Act { Normal, Drop, OldReplyFirst, StatusFirst, Silent, Late, Lost, LostAndStatusLost, DropAndStatusLost };
  using Request = PeerRequest;

  explicit FakeBoard(uint16_t next_pid = 0) : next_pid_(next_pid) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~FakeBoard() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  FakeBoard(const FakeBoard&) = delete;
  FakeBoard& operator=(const FakeBoard&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Board state, guarded.
  void set_reg(uint32_t addr, uint32_t v) {
    std::lock_guard l(m_);
    regs_[addr] = v;
  }
  uint32_t reg(uint32_t addr) {
    std::lock_guard l(m_);
    return regs_[addr];
  }
  void push_fifo(const std::vector<uint32_t>& words) {
    std::lock_guard l(m_);
    fifo_.insert(fifo_.end(), words.begin(), words.end());
  }
  void clear_fifo() {
    std::lock_guard l(m_);
    fifo_.clear();
  }
  size_t fifo_left() {
    std::lock_guard l(m_);
    return fifo_.size();
  }
  void script(std::vector<Act> acts) {
    std::lock_guard l(m_);
    script_.assign(acts.begin(), acts.end());
  }
  // The next control request is answered with these words after a packet
  // header (carrying `pid`, or the request's own id when negative).
  void next_raw(std::vector<uint32_t> words, int pid = -1) {
    std::lock_guard l(m_);
    raw_.push_back({std::move(words), pid});
  }
  void set_rules(IdRules rules) {
    std::lock_guard l(m_);
    rules_ = rules;
  }
  // Ids of the control requests that the board's id rules dropped.
  std::vector<uint16_t> dropped() {
    std::lock_guard l(m_);
    return dropped_;
  }
  void set_silent(bool s) { silent_ = s; }
  void set_answer_status(bool s) { answer_status_ = s; }
  // The replies to the next `n` status queries are lost (0: none more).
  void lose_status_replies(size_t n) {
    std::lock_guard l(m_);
    lose_status_ = n;
  }
  // Random loss from now on (a scripted act, while there is one, comes
  // first); `std::nullopt` ends it.
  void set_random_loss(std::optional<RandomLoss> loss) {
    std::lock_guard l(m_);
    loss_ = loss;
    if (loss) rng_.seed(loss->seed);
  }
  // The replies to the next `n` status queries are held back until
  // `release_held` (each carries the next expected id of its moment).
  void hold_status_replies(size_t n) {
    std::lock_guard l(m_);
    hold_status_ = n;
  }
  // Sends every held-back reply now, status replies included.
  void release_held() {
    std::lock_guard l(m_);
    flush_late();
    for (const auto& [peer, msg] : held_status_) send_to(peer, msg);
    held_status_.clear();
  }
  // Datagrams sent just before the answer to the next status query (an old
  // status reply, or anything else), in order.
  void before_next_status(std::vector<uint8_t> datagram) {
    std::lock_guard l(m_);
    before_status_.push_back(std::move(datagram));
  }
  // Datagrams sent just before the answer to the next control request.
  void before_next_reply(std::vector<uint8_t> datagram) {
    std::lock_guard l(m_);
    before_reply_.push_back(std::move(datagram));
  }
  // The replies sent so far to control requests, in order (copies for a
  // test to send again late).
  std::vector<std::vector<uint8_t>> replies_sent() {
    std::lock_guard l(m_);
    return replies_sent_;
  }
  // Every status query answered with this id instead of the board's own.
  void set_next_pid(uint16_t id) {
    std::lock_guard l(m_);
    next_pid_ = id;
  }
  std::vector<Request> requests() {
    std::lock_guard l(m_);
    return requests_;
  }
  void clear_requests() {
    std::lock_guard l(m_);
    requests_.clear();
  }
  size_t status_queries() const { return status_queries_; }
  // Write requests to `addr` that reached the socket, in order (lost ones
  // included).
  std::vector<uint32_t> writes_to(uint32_t addr) {
    std::vector<uint32_t> out;
    for (const auto& r : requests())
      if (r.type == 1 && r.addr == addr && !r.data.empty()) out.push_back(r.data[0]);
    return out;
  }
  // Packet ids of the write requests to `addr`, in order.
  std::vector<uint16_t> write_ids(uint32_t addr) {
    std::vector<uint16_t> out;
    for (const auto& r : requests())
      if (r.type == 1 && r.addr == addr) out.push_back(r.pid);
    return out;
  }
  // Values the board wrote to `addr`, once per write it carried out.
  std::vector<uint32_t> executed_writes_to(uint32_t addr) {
    std::lock_guard l(m_);
    std::vector<uint32_t> out;
    for (const auto& [a, v] : executed_)
      if (a == addr) out.push_back(v);
    return out;
  }
  size_t reads_of(uint32_t addr) {
    size_t n = 0;
    for (const auto& r : requests())
      if ((r.type == 0 || r.type == 2) && r.addr == addr) ++n;
    return n;
  }

 private:
  void send_to(const sockaddr_in& peer, const std::vector<uint8_t>& msg) {
    ::sendto(fd_, msg.data(), msg.size(), 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
  }
  // A reply the board sends; the network may send it again later.
  void send_reply(const sockaddr_in& peer, const std::vector<uint8_t>& msg) {
    send_to(peer, msg);
    if (loss_ && loss_->duplicate > 0 && chance(loss_->duplicate))
      dups_.push_back({std::uniform_int_distribution<int>(1, 3)(rng_), peer, msg});
  }
  // Copies whose time has come go out before the answer to this datagram.
  void send_due_duplicates() {
    for (auto it = dups_.begin(); it != dups_.end();) {
      if (--it->wait == 0) {
        send_to(it->peer, it->msg);
        it = dups_.erase(it);
      } else {
        ++it;
      }
    }
  }
  void send_queued(const sockaddr_in& peer, std::deque<std::vector<uint8_t>>& queue) {
    for (const auto& msg : queue) send_to(peer, msg);
    queue.clear();
  }
  void flush_late() {
    for (const auto& [peer, msg] : late_) send_reply(peer, msg);
    late_.clear();
  }
  // Carries out `r` on the board's state; the reply it earns.
  std::vector<uint8_t> carry_out(const Request& r) {
    if (r.type == 1)
      for (size_t i = 0; i < r.data.size(); ++i) executed_.emplace_back(r.addr + uint32_t(i), r.data[i]);
    return control_reply(r, regs_, &fifo_);
  }
  bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng_) < percent; }
  void run() {
    uint8_t buf[2048];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &len);
      if (n < 4 || silent_) continue;
      std::lock_guard l(m_);
      auto parsed = parse_request(buf, size_t(n));
      if (parsed) send_due_duplicates();
      if (parsed && parsed->status) {
        ++status_queries_;
        send_queued(peer, before_status_);
        if (!answer_status_) continue;
        if (lose_status_ > 0) {
          --lose_status_;
          continue;
        }
        if (loss_ && chance(loss_->status)) continue;
        if (hold_status_ > 0) {
          --hold_status_;
          held_status_.emplace_back(peer, status_datagram(next_pid_));
        } else {
          send_reply(peer, status_datagram(next_pid_));
        }
        continue;
      }
      if (!parsed) continue;
      const Request& r = *parsed;
      requests_.push_back(r);
      Act act = Act::Normal;
      if (!script_.empty()) {
        act = script_.front();
        script_.pop_front();
      } else if (loss_) {
        act = chance(loss_->request) ? Act::Lost
              : chance(loss_->reply) ? Act::Drop
              : chance(loss_->late)  ? Act::Late
                                     : Act::Normal;
      }
      if (act == Act::LostAndStatusLost || act == Act::DropAndStatusLost) {
        lose_status_ = 1;
        act = act == Act::LostAndStatusLost ? Act::Lost : Act::Drop;
      }
      if (act == Act::Lost) continue;
      const auto verdict = rules_.judge(r.pid, next_pid_);
      if (verdict == IdRules::Verdict::Drop) {
        dropped_.push_back(r.pid);
        continue;
      }
      flush_late();  // late replies arrive before the answer to this request
      send_queued(peer, before_reply_);
      if (verdict == IdRules::Verdict::Take) next_pid_ = rules_.after(r.pid);
      if (act == Act::Silent) continue;
      if (act == Act::Drop) {
        replies_sent_.push_back(carry_out(r));
        continue;
      }
      if (act == Act::Late) {
        late_.emplace_back(peer, carry_out(r));
        replies_sent_.push_back(late_.back().second);
        continue;
      }
      if (act == Act::OldReplyFirst) {
        // A stale write reply changes nothing.
        send_to(peer, reply_datagram(uint16_t(r.pid - 1), {0x20000010u}));
      }
      if (act == Act::StatusFirst) send_to(peer, status_datagram(next_pid_));
      if (!raw_.empty()) {
        // Carried out, answered with the given words instead.
        carry_out(r);
        auto [words, pid] = raw_.front();
        raw_.pop_front();
        replies_sent_.push_back(reply_datagram(pid < 0 ? r.pid : uint16_t(pid), words));
        send_reply(peer, replies_sent_.back());
        continue;
      }
      replies_sent_.push_back(carry_out(r));
      send_reply(peer, replies_sent_.back());
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_{false};
  std::atomic<bool> answer_status_{true};
  std::atomic<size_t> status_queries_{0};
  std::mutex m_;
  uint16_t next_pid_;
  std::map<uint32_t, uint32_t> regs_;
  std::deque<uint32_t> fifo_;
  std::deque<Act> script_;
  std::deque<std::pair<std::vector<uint32_t>, int>> raw_;
  std::vector<Request> requests_;
  IdRules rules_;
  std::vector<uint16_t> dropped_;
  std::vector<std::pair<uint32_t, uint32_t>> executed_;  // (address, value) of each write carried out
  std::vector<std::pair<sockaddr_in, std::vector<uint8_t>>> late_, held_status_;
  size_t hold_status_ = 0;
  size_t lose_status_ = 0;
  std::optional<RandomLoss> loss_;
  std::mt19937 rng_;
  struct Duplicate {
    int wait;  // datagrams to come before it goes out
    sockaddr_in peer;
    std::vector<uint8_t> msg;
  };
  std::vector<Duplicate> dups_;
  std::deque<std::vector<uint8_t>> before_status_, before_reply_;
  std::vector<std::vector<uint8_t>> replies_sent_;
};

// A board in a process of its own (fork), scripted by the test: the peer of
// the client's loopback tests where the board must not share the client's
// process.  A peer that misbehaves without end cannot hold up the tests: the
// child ends after `lifetime` and with the test process.
class PeerProcess {
 public:
  struct Datagram {
    std::vector<uint8_t> bytes;
    sockaddr_in from{};
  };
  // The child's side: the board's socket and the command pipe from the test.
  class Io {
   public:
    // The next datagram, or nothing within `wait`.
    std::optional<Datagram> receive(std::chrono::milliseconds wait) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, int(wait.count())) <= 0) return std::nullopt;
      Datagram d;
      d.bytes.resize(2048);
      socklen_t len = sizeof d.from;
      ssize_t n = ::recvfrom(fd, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&d.from), &len);
      if (n < 0) return std::nullopt;
      d.bytes.resize(size_t(n));
      return d;
    }
    void send(const sockaddr_in& to, const std::vector<uint8_t>& bytes) {
      ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    // The next word given to `PeerProcess::command`, or nothing within `wait`.
    std::optional<uint32_t> command(std::chrono::milliseconds wait) {
      pollfd p{cmd_in, POLLIN, 0};
      uint32_t w = 0;
      if (::poll(&p, 1, int(wait.count())) <= 0 || ::read(cmd_in, &w, sizeof w) != sizeof w) return std::nullopt;
      return w;
    }
    // Lets the waiting `PeerProcess::command` return.
    void ack() {
      char c = 1;
      [[maybe_unused]] auto n = ::write(ack_out, &c, 1);
    }
    int fd = -1, cmd_in = -1, ack_out = -1;
  };

  explicit PeerProcess(std::function<void(Io&)> serve, std::chrono::seconds lifetime = std::chrono::seconds(20)) {
    Io io;
    io.fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(io.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(io.fd, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    int cmd[2], ack[2];
    if (::pipe(cmd) != 0 || ::pipe(ack) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::alarm(unsigned(lifetime.count()));
      ::close(cmd[1]);
      ::close(ack[0]);
      io.cmd_in = cmd[0];
      io.ack_out = ack[1];
      try {
        serve(io);
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    ::close(io.fd);
    ::close(cmd[0]);
    ::close(ack[1]);
    cmd_out_ = cmd[1];
    ack_in_ = ack[0];
  }
  ~PeerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (cmd_out_ >= 0) ::close(cmd_out_);
    if (ack_in_ >= 0) ::close(ack_in_);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool running() const { return pid_ > 0; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Gives the child a word and waits (bounded) for its `ack`.
  bool command(uint32_t word, std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
    if (::write(cmd_out_, &word, sizeof word) != sizeof word) return false;
    pollfd p{ack_in_, POLLIN, 0};
    char c = 0;
    return ::poll(&p, 1, int(wait.count())) > 0 && ::read(ack_in_, &c, 1) == 1;
  }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  int cmd_out_ = -1, ack_in_ = -1;
};

// A well-behaved board's state in a peer process: register reads and writes.
struct PeerBoard {
  uint16_t next_pid = 0;
  IdRules rules;
  std::map<uint32_t, uint32_t> regs;

  // The reply to `r` (which it carries out), or nothing when its id rules
  // drop it.
  std::vector<uint8_t> answer(const PeerRequest& r) {
    if (r.status) return status_datagram(next_pid);
    const auto verdict = rules.judge(r.pid, next_pid);
    if (verdict == IdRules::Verdict::Drop) return {};
    if (verdict == IdRules::Verdict::Take) next_pid = rules.after(r.pid);
    return control_reply(r, regs);
  }

  // Serves until the child ends.  `control`, when given, sees every request
  // first; returning true means it answered (or dropped) it.
  void serve(PeerProcess::Io& io,
             const std::function<bool(PeerProcess::Io&, const PeerProcess::Datagram&, const PeerRequest&)>& control = {}) {
    for (;;) {
      auto d = io.receive(std::chrono::milliseconds(50));
      if (!d) continue;
      auto r = parse_request(d->bytes);
      if (!r) continue;
      if (control && control(io, *d, *r)) continue;
      if (auto reply = answer(*r); !reply.empty()) io.send(d->from, reply);
    }
  }
};

// Waits wide enough for a responder thread on a busy machine.
inline IPBusTiming test_timing() {
  using std::chrono::microseconds;
  return IPBusTiming{microseconds(100000), microseconds(100), microseconds(1000000)};
}

// Connects a client to `board`; the local ports 50100-50104 may be taken by
// other tests running at once, so a busy range is waited for (bounded).
template <class Board>
std::expected<IPBus, IoError> connect_when_free(Board& board, IPBusTiming timing = test_timing()) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto bus = IPBus::connect(board.address(), timing);
    if (bus || bus.error().os_code != EADDRINUSE || std::chrono::steady_clock::now() > deadline) return bus;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tk::testing

// Skips the test when no local port of the range can be had.
#define TK_CONNECT_OR_SKIP(var, board, ...)                                                \
  auto var##_result = ::tk::testing::connect_when_free(board __VA_OPT__(, ) __VA_ARGS__);                           \
  if (!var##_result && var##_result.error().os_code == EADDRINUSE)                         \
    GTEST_SKIP() << "local ports 50100-50104 busy: " << var##_result.error().message;      \
  ASSERT_TRUE(var##_result.has_value()) << var##_result.error().message;                   \
  ::tk::IPBus& var = *var##_result
