#pragma once
// A fake master trigger board for tests: a UDP responder on 127.0.0.1 (an
// ephemeral port) in its own thread, speaking the board's side of IPbus:
// status replies with the next expected packet id, reads of a register map
// and of a FIFO at 0x11, writes into the map.  Scripted misbehaviour per
// control request (drop the reply, send an old reply or a status packet
// first).  Every wait is bounded; the thread stops with the object.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <mutex>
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

class FakeBoard {
 public:
  enum class Act { Normal, Drop, OldReplyFirst, StatusFirst, Silent };
  struct Request {
    uint16_t pid;
    uint8_t type;
    uint8_t count;
    uint32_t addr;
    std::vector<uint32_t> data;
  };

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
  void set_silent(bool s) { silent_ = s; }
  void set_answer_status(bool s) { answer_status_ = s; }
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
  // Writes to `addr` in order.
  std::vector<uint32_t> writes_to(uint32_t addr) {
    std::vector<uint32_t> out;
    for (const auto& r : requests())
      if (r.type == 1 && r.addr == addr && !r.data.empty()) out.push_back(r.data[0]);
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
  std::vector<uint8_t> status_reply() {
    std::vector<uint8_t> out;
    put_be(out, 0x200000F1);
    for (int i = 0; i < 15; ++i) put_be(out, 0);
    out[13] = uint8_t(next_pid_ >> 8);
    out[14] = uint8_t(next_pid_);
    return out;
  }
  std::vector<uint8_t> control_reply(const Request& r) {
    std::vector<uint8_t> out;
    put_be(out, 0x200000F0u | (uint32_t(r.pid) << 8));
    std::vector<uint32_t> words;
    if (r.type == 0 || r.type == 2) {
      for (uint32_t i = 0; i < r.count; ++i) {
        if (r.addr == 0x11) {
          if (fifo_.empty()) break;
          words.push_back(fifo_.front());
          fifo_.pop_front();
        } else {
          words.push_back(regs_[r.type == 0 ? r.addr + i : r.addr]);
        }
      }
      put_be(out, 0x20000000u | (uint32_t(words.size()) << 8) | (uint32_t(r.type) << 4));
      for (uint32_t w : words) put_be(out, w);
    } else {
      if (r.type == 1)
        for (size_t i = 0; i < r.data.size(); ++i) regs_[r.addr + uint32_t(i)] = r.data[i];
      put_be(out, 0x20000000u | (uint32_t(r.count) << 8) | (uint32_t(r.type) << 4));
    }
    return out;
  }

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
      uint32_t header = get_be(buf);
      if ((header & 0xF) == 1) {
        ++status_queries_;
        if (answer_status_) send_to(peer, status_reply());
        continue;
      }
      if (n < 12) continue;
      Request r;
      r.pid = uint16_t((header >> 8) & 0xFFFF);
      uint32_t t = get_be(buf + 4);
      r.type = uint8_t((t >> 4) & 0xF);
      r.count = uint8_t((t >> 8) & 0xFF);
      r.addr = get_be(buf + 8);
      for (ssize_t off = 12; off + 4 <= n; off += 4) r.data.push_back(get_be(buf + off));
      requests_.push_back(r);
      Act act = Act::Normal;
      if (!script_.empty()) {
        act = script_.front();
        script_.pop_front();
      }
      next_pid_ = uint16_t(r.pid + 1);
      if (act == Act::Drop || act == Act::Silent) continue;
      if (act == Act::OldReplyFirst) {
        Request old = r;
        old.pid = uint16_t(r.pid - 1);
        old.type = 1;  // a stale write reply changes nothing
        old.count = 0;
        old.data.clear();
        std::vector<uint8_t> msg;
        put_be(msg, 0x200000F0u | (uint32_t(old.pid) << 8));
        put_be(msg, 0x20000010u);
        send_to(peer, msg);
      }
      if (act == Act::StatusFirst) send_to(peer, status_reply());
      if (!raw_.empty()) {
        auto [words, pid] = raw_.front();
        raw_.pop_front();
        std::vector<uint8_t> msg;
        put_be(msg, 0x200000F0u | (uint32_t(pid < 0 ? r.pid : uint16_t(pid)) << 8));
        for (uint32_t w : words) put_be(msg, w);
        send_to(peer, msg);
        continue;
      }
      send_to(peer, control_reply(r));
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
};

// Waits wide enough for a responder thread on a busy machine.
inline IPBusTiming test_timing() {
  using std::chrono::microseconds;
  return IPBusTiming{microseconds(100000), microseconds(100), microseconds(1000000)};
}

// Connects a client to `board`; the local ports 50100-50104 may be taken by
// other tests running at once, so a busy range is waited for (bounded).
inline std::expected<IPBus, IoError> connect_when_free(FakeBoard& board, IPBusTiming timing = test_timing()) {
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
