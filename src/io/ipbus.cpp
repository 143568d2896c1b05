#include "io/ipbus.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "io/serialization.hpp"
#include "log.hpp"

namespace tk {

namespace {

constexpr std::string_view kTarget = "tarvik_core::io::ipbus";
constexpr size_t kStatusRequestSize = 64;
// A status reply carries the next expected packet id in its fourth word.
constexpr size_t kStatusReplyMinSize = 16;
// Packet header and transaction header of a control reply.
constexpr size_t kReplyHeadSize = 8;

IoError last_os_error() { return IoError::from_errno(errno); }

// Trace records reach no sink unless one asks for them; the byte lists in
// them are only written then.
bool tracing() { return log::enabled(log::Level::Trace, kTarget); }

std::string bytes_text(const uint8_t* p, size_t n) {
  std::string s = "[";
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ", ";
    append_text(s, unsigned(p[i]));
  }
  return s + "]";
}

// Lower-case description of an error kind, as in the write's failure line.
std::string_view kind_description(IoErrorKind k) {
  switch (k) {
    case IoErrorKind::NotFound: return "entity not found";
    case IoErrorKind::PermissionDenied: return "permission denied";
    case IoErrorKind::ConnectionRefused: return "connection refused";
    case IoErrorKind::ConnectionReset: return "connection reset";
    case IoErrorKind::ConnectionAborted: return "connection aborted";
    case IoErrorKind::WouldBlock: return "operation would block";
    case IoErrorKind::Interrupted: return "operation interrupted";
    case IoErrorKind::BrokenPipe: return "broken pipe";
    case IoErrorKind::UnexpectedEof: return "unexpected end of file";
    default: return "other error";
  }
}

uint32_t word_at(const std::array<uint8_t, IPBus::BUFFER_SIZE>& b, size_t byte) {
  return (uint32_t(b[byte]) << 24) | (uint32_t(b[byte + 1]) << 16) | (uint32_t(b[byte + 2]) << 8) | uint32_t(b[byte + 3]);
}

// Type of a reply's transaction header; a low byte of 0x50 or more is Unknown.
IPBusPacketType transaction_type(uint32_t theader) {
  const uint32_t low = theader & 0xFF;
  return low < 0x50 ? enum_from_u8<IPBusPacketType>(uint8_t(low >> 4)) : IPBusPacketType::Unknown;
}

// "host:port" or "[v6]:port"; the port is required.
std::expected<std::pair<std::string, std::string>, IoError> split_host_port(std::string_view text) {
  auto bad = [] { return std::unexpected(IoError::custom(IoErrorKind::Other, "invalid socket address")); };
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon + 1 >= text.size()) return bad();
  std::string_view host = text.substr(0, colon), port = text.substr(colon + 1);
  for (char c : port)
    if (c < '0' || c > '9') return bad();
  if (port.size() > 5 || std::stoul(std::string(port)) > 65535) return bad();
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return bad();
  return std::pair{std::string(host), std::string(port)};
}

// The connected UDP socket every user's client talks through.
class UdpLink final : public IPBusLink {
 public:
  explicit UdpLink(int fd) : fd_(fd) {}
  ~UdpLink() override { ::close(fd_); }
  UdpLink(const UdpLink&) = delete;
  UdpLink& operator=(const UdpLink&) = delete;
  int fd() const { return fd_; }

  std::expected<size_t, IoError> send(std::span<const uint8_t> msg) override {
    ssize_t n = ::send(fd_, msg.data(), msg.size(), 0);
    if (n < 0) return std::unexpected(last_os_error());
    return size_t(n);
  }
  // The socket's own time-out is counted in scheduler ticks by some kernels
  // (1 ms can become 10 ms); an explicit wait keeps every wait to its time.
  std::expected<size_t, IoError> receive(std::span<uint8_t> into, Clock::time_point until) override {
    for (;;) {
      ssize_t n = ::recv(fd_, into.data(), into.size(), MSG_DONTWAIT);
      if (n >= 0) return size_t(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(last_os_error());
      const auto t = now();
      if (until <= t) return std::unexpected(IoError::from_errno(EAGAIN));  // `until` may be the clock's minimum
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - t);
      timespec ts{time_t(left.count() / 1000000000), long(left.count() % 1000000000)};
      pollfd p{fd_, POLLIN, 0};
      if (::ppoll(&p, 1, &ts, nullptr) < 0 && errno != EINTR) return std::unexpected(last_os_error());
    }
  }
  Clock::time_point now() const override { return Clock::now(); }
  void sleep_until(Clock::time_point t) override { std::this_thread::sleep_until(t); }

 private:
  int fd_;
};

}  // namespace

std::string display(const IPBusFailure& f) {
  if (const auto* e = f.ipbus()) return display(*e);
  return std::get<IoError>(f.error).message;
}

// ------------------------------------------------------------------ lifetime

IPBus::IPBus(IPBus&&) noexcept = default;
IPBus& IPBus::operator=(IPBus&&) noexcept = default;
IPBus::~IPBus() = default;

// Every public call runs under one deadline, `IPBusTiming::call_limit` after
// it began; the calls it makes itself (a realignment inside a read) share it.
class IPBus::CallScope {
 public:
  explicit CallScope(IPBus& bus) : bus_(bus), outer_(!bus.deadline_) {
    if (outer_) bus_.deadline_ = bus_.link_->now() + bus_.timing_.call_limit();
  }
  ~CallScope() {
    if (outer_) bus_.deadline_.reset();
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  IPBus& bus_;
  bool outer_;
};

bool IPBus::past_deadline() const { return deadline_ && link_->now() >= *deadline_; }

IPBusResult<void> IPBus::give_up_at_deadline() {
  log::error(kTarget, "Giving up after {} us without the awaited reply!", timing_.call_limit().count());
  return std::unexpected(IPBusError::UdpReceiveFailed);
}

// The board answered the request built last, under its id.  When that id
// was the one the board said it expects (or the one after a reply that
// settled it), the board expects the next id, which the client holds.  Not
// so after 0xFFFF: a board that uses 0 expects 0 then, one that reserves 0
// expects 1, and the client cannot tell which kind it talks to.  Nor after
// a reply under 0: a board may take a request under 0 aside from its count
// (the id it does not check) and answer it whatever id it expects.  Nor
// after a request under an id the caller set, which the board may answer
// without expecting it.  In those cases the next call asks the board.  So a
// board that reserves 0 is never sent a request under 0 unless the caller
// sets it, and a reply never leaves the client believing an id the board
// does not expect.
//
// Such a reply, under any id but 0, also shows where the board is (after
// 0xFFFF: at 0 or 1), and opens status replies to being news again after
// the client took an id on agreeing replies alone (see `is_fresh`): the
// board's id only grows while the client sends nothing under a lower one,
// so a reply to any query sent before this request went out tells at most
// its id, and one sent since at most the id the board took next.  That
// bound holds whether or not news was open: queries asked while a lost
// request's fate was open could have told one more, but the reply shows
// the board never got that far, so a later lost request is recovered as
// after any other reply (after a wrap too).  Replies from before the
// client followed the board back (a restart) may still come, telling ids
// up to what was asked before.
void IPBus::settle_after_reply() {
  pid_unknown_ = !request_id_known_ || expected_pid == 0 || expected_pid == 0xFFFF;
  pid_proven_ = !pid_unknown_;
  if (!request_id_known_ || expected_pid == 0) return;
  const int64_t x = unwrap(expected_pid);
  const int64_t after = x + (expected_pid == 0xFFFF ? 2 : 1);
  lo_ = std::max(lo_, x + 1);
  if (pid_proven_) hi_ = lo_;
  stale_top_ = std::max(std::min(stale_top_, x), earlier_top_);
  query_top_ = std::max(std::min(query_top_, query_since_build_ ? after : x), earlier_top_);
  news_open_ = true;
}

// A call that ends after sending a request whose fate it never learnt
// leaves the client's id possibly one ahead of the board's; a board that
// drops requests with ids it does not expect would then ignore the next
// request, and a write could not tell whether it was taken.  So the next
// call asks the board first, and sends nothing until the board has told.
IPBusResult<void> IPBus::realign_if_unknown() {
  if (!pid_unknown_) return {};
  log::debug(kTarget, "The last call left the board's next packet id unknown; asking the board first");
  return realign_packet_id();
}

void IPBus::note_request_sent(uint16_t id) {
  // Replies to the queries sent so far tell the board as it was before
  // this request.
  stale_top_ = query_top_;
  const int64_t x = unwrap(id);
  // A board that reserves 0 expects 1 after 0xFFFF; one that takes any id
  // expects the one after it, even a lower one.
  hi_ = std::max(hi_, x + (id == 0xFFFF ? 2 : 1));
  lo_ = std::min(lo_, x + 1);
}

// A status reply is news only when it cannot answer a query sent before
// the last control request: it tells more than any of those could (each
// carries at most the highest id the board could expect when it was sent),
// so it answers a later query, and the board has had no request since.
// Nor is it news when it tells a lower id than the board is known to
// expect: one reply never moves the client's knowledge back; nor a higher
// one than the client's own requests could have taken the board to (an
// earlier user's, from a life of the board before this client connected).
//
// Those bounds hold only once the board has shown its id by a reply to one
// of this client's own control requests.  At connection nothing bounds
// what a status reply may carry: a late answer to an earlier user of the
// local port, or a copy, can come after the drain and ahead of the board's
// own answer, one per query, so no reply there is news, and the id that
// agreeing replies tell may be an old one.  Bounds drawn from such an id
// would let the next old reply, one higher, pass for news.  So after
// connecting, and after following agreeing replies back, no status reply
// is news until a reply to one of the client's own requests settles the id.
bool IPBus::is_fresh(uint16_t next) const {
  if (!news_open_) return false;
  const int64_t x = unwrap(next);
  return (stale_top_ == kNoQuery || x > stale_top_) && x >= lo_ && x <= hi_;
}

IPBus::Clock::time_point IPBus::send_status_query() {
  Bytes msg;
  msg.reserve(kStatusRequestSize);
  put_u32_be(msg, create_packetheader(true));
  msg.resize(kStatusRequestSize, 0);
  query_top_ = news_open_ ? std::max(query_top_, hi_) : kUnbounded;
  query_since_build_ = true;
  Clock::time_point reply_until;
  if (auto s = send(msg); !s) {
    log::error(kTarget, "Unable to send udp data! {}", s.error().message);
    reply_until = link_->now() + timing_.receive_timeout;
  } else {
    reply_until = pause_after_send();
  }
  if (tracing()) log::trace(kTarget, "[IPBus::get_status => message {} sent!", bytes_text(msg.data(), msg.size()));
  return reply_until;
}

// The board is asked until it tells its next expected id in a way that can
// be relied on, or the call's deadline passes:
// - A reply that is news (see `is_fresh`) tells the board's id as it is.
// - Otherwise a reply may be an old one, late or sent twice by the network,
//   and the board may have moved on since: it proves nothing.  When the
//   replies to two queries in a row tell the same id, no more replies came
//   than queries went out, and none telling another id came beside them,
//   the id is taken as agreed on.  That is how
//   a board that restarted, or one that still expects the id it told last
//   before the request (the request was lost), is followed, and how the
//   connection learns the board's id; an agreed id never decides a write's
//   fate.
// - The reply awaited by the caller ends the asking.
// Lost replies are asked for again; other datagrams are passed over.
IPBusResult<IPBus::BoardAnswer> IPBus::ask_board(const Awaited* own) {
  CallScope scope(*this);
  constexpr int kAgreeingReplies = 2;
  uint16_t candidate = 0;
  int agreeing = 0;  // replies in a row that told `candidate`
  size_t queries = 0, replies = 0;
  for (;;) {
    const auto reply_until = send_status_query();
    ++queries;
    bool answered = false;
    while (!answered) {
      auto r = receive(reply_until);
      if (!r) {
        log::error(kTarget, "Can not receive status packet from Udp Socket! {}", r.error().message);
        break;
      }
      log::trace(kTarget, "[IPBus::get_status] => {} bytes received!", *r);
      if (buffer_is_status())
        log::trace(kTarget, "[IPBus::target_next_pid] => Get expected packet id {}", status_next());
      if (auto d = decisive(own)) return *d;
      if (buffer_is_status()) {
        answered = true;
        const uint16_t next = status_next();
        if (++replies > queries) {
          // More replies than queries: old ones are about; count afresh.
          agreeing = 0;
          queries = replies = 0;
        } else {
          if (agreeing > 0 && candidate == next) {
            ++agreeing;
          } else {
            candidate = next;
            agreeing = 1;
          }
          // Replies already waiting came with this one: copies of old
          // replies, queued together, would otherwise agree with each
          // other, so only news or the awaited reply among them counts.
          // One telling another id contradicts this reply (an old one
          // ahead of the board's answer, or the other way round): count
          // afresh.
          const Sifted s = sift_waiting(own, next);
          if (s.answer) return *s.answer;
          if (s.contradicted) {
            log::debug(kTarget, "Status replies telling {} and another id came together; asking again", next);
            agreeing = 0;
            queries = replies = 0;
          }
        }
        if (agreeing >= kAgreeingReplies) {
          if (!bounds_known_) {
            // The connection's answer.  The board's own replies to its
            // queries all tell this id, which bounds them from now on.
            log::debug(kTarget, "The board told packet id {} twice in a row at connection", next);
            take_news(next);
            return BoardAnswer{next, false, false};
          }
          const int64_t x = unwrap(next);
          if (x >= lo_ && x <= hi_) {
            // Where the board may be without having moved back: it still
            // expects the id of a request that was lost, say.  The bounds
            // stay what the client's own requests and the replies to them
            // made them; the agreed id is taken, but proves nothing.
            log::debug(kTarget, "Status replies agree on packet id {}, where the board may be without having gone back", next);
            lo_ = x;
            return BoardAnswer{next, false, false};
          }
          // Followed back (a restart) or on from where the board could be.
          if (news_open_)
            log::warn(kTarget, "The board told packet id {} twice in a row; taken as its next expected id", next);
          else
            log::debug(kTarget, "The board told packet id {} twice in a row", next);
          // Replies to the queries sent before, telling the ids of the
          // board's earlier life, are no news until its ids pass them,
          // however early the client follows: they tell at most the
          // highest id its requests could have taken the board to, or
          // what a query sent while news was open could carry.
          earlier_top_ = std::max({earlier_top_, hi_, query_top_ == kUnbounded ? hi_ : query_top_});
          lo_ = x;
          hi_ = std::max(hi_, lo_);
          news_open_ = false;
          return BoardAnswer{next, false, false};
        }
      } else if (past_deadline()) {
        break;
      }
    }
    if (past_deadline()) return std::unexpected(give_up_at_deadline().error());
    if (!answered) {
      // A receive that failed at once (a port the system reports
      // unreachable) is not asked again faster than a time-out would allow.
      auto next = reply_until;
      if (deadline_ && *deadline_ < next) next = *deadline_;
      link_->sleep_until(next);
    }
  }
}

std::optional<IPBus::BoardAnswer> IPBus::decisive(const Awaited* own) {
  if (own != nullptr && is_reply_to(*own)) return BoardAnswer{own->id, false, true};
  if (buffer_is_status() && is_fresh(status_next())) return take_news(status_next());
  return std::nullopt;
}

uint16_t IPBus::status_next() const { return uint16_t((uint16_t(buffer_[13]) << 8) | buffer_[14]); }

IPBus::BoardAnswer IPBus::take_news(uint16_t next) {
  const int64_t x = bounds_known_ ? unwrap(next) : int64_t(next);
  lo_ = hi_ = query_top_ = x;
  bounds_known_ = true;
  return BoardAnswer{next, true, false};
}

IPBus::Sifted IPBus::sift_waiting(const Awaited* own, uint16_t told) {
  Sifted out;
  size_t dropped = 0;
  while (!past_deadline() && receive_waiting()) {
    if (auto d = decisive(own)) {
      out.answer = d;
      return out;
    }
    if (buffer_is_status() && status_next() != told) out.contradicted = true;
    ++dropped;
  }
  if (dropped > 0) log::debug(kTarget, "Dropped {} datagrams that came with a status reply", dropped);
  return out;
}

void IPBus::adopt(const BoardAnswer& a) {
  pid = a.next;
  expected_pid = a.next;
  pid_unknown_ = false;
  pid_proven_ = a.proven;
  pid_set_by_caller_ = false;
  if (a.next == 0) board_uses_zero_ = true;  // a board reserving 0 never expects it
}

bool IPBus::is_reply_to(const Awaited& a) const {
  if (!buffer_is_control() || received_ < kReplyHeadSize || buffer_pid() != a.id) return false;
  const uint32_t t = word_at(buffer_, 4);
  const uint32_t count = (t >> 8) & 0xFF;
  if (transaction_type(t) != a.type) return false;
  if (a.type == IPBusPacketType::Write || a.type == IPBusPacketType::WriteNonIncrement) return count == a.count;
  // A read of the FIFO may end early: fewer words than asked for, never more.
  return count >= 1 && count <= a.count && count <= MAX_WORDS && count <= (received_ - kReplyHeadSize) / 4;
}

IPBusResult<std::vector<uint32_t>> IPBus::take_reply(const Awaited& a) {
  auto words = decode_payload();
  if (!words) return words;
  if (!is_reply_to(a)) {
    const uint32_t t = word_at(buffer_, 4);
    log::error(kTarget, "Reply with packet id {} is a {} transaction of {} words, not one answering the {} request of {} words!",
               a.id, transaction_type(t), (t >> 8) & 0xFF, a.type, a.count);
    return std::unexpected(IPBusError::DecodingFailed);
  }
  settle_after_reply();
  return words;
}

bool IPBus::buffer_is_status() const {
  return received_ >= kStatusReplyMinSize && word_at(buffer_, 0) == 0x200000F1u;
}

uint32_t IPBus::word_at_buffer(size_t byte) const { return word_at(buffer_, byte); }

std::expected<IPBus, IoError> IPBus::connect(std::string_view target_address, IPBusTiming timing) {
  // 1. First free local port of the range.
  IoError last;
  int bound = -1;
  uint16_t local_port = 0;
  for (uint32_t port = FIRST_LOCAL_PORT; port <= LAST_LOCAL_PORT; ++port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      last = last_os_error();
      continue;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(uint16_t(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) {
      bound = fd;
      local_port = uint16_t(port);
      break;
    }
    last = last_os_error();
    ::close(fd);
  }
  if (bound < 0) {
    log::error(kTarget, "Can not create local UDP socket for master trigger connection!, err {}", last.message);
    return std::unexpected(last);
  }
  log::info(kTarget, "Successfully bound UDP socket for master trigger communcations to 0.0.0.0:{} (fd {})",
            local_port, bound);
  auto link = std::make_unique<UdpLink>(bound);  // closes the socket on every way out
  const int fd = link->fd();

  // 3. Time-outs.
  const auto us = timing.receive_timeout.count();
  timeval tv{time_t(us / 1000000), suseconds_t(us % 1000000)};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
    log::error(kTarget, "Can not set read timeout for Udp socket! {}", last_os_error().message);
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
    log::error(kTarget, "Can not set write timeout for Udp socket! {}", last_os_error().message);

  // 4. Connect to the first resolved address that accepts.
  auto fail_connect = [&](const IoError& e) {
    log::error(kTarget, "Can not connect to IPBus socket to target address {}! {}", target_address, e.message);
    return std::unexpected(e);  // the socket closes with `bus`
  };
  auto hp = split_host_port(target_address);
  if (!hp) return fail_connect(hp.error());
  addrinfo hints{};
  hints.ai_family = AF_INET;  // the socket is IPv4
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(hp->first.c_str(), hp->second.c_str(), &hints, &found);
  if (rc != 0) {
    IoError e = rc == EAI_SYSTEM ? last_os_error()
                                 : IoError::custom(IoErrorKind::Other, tk::format("failed to lookup address information: {}",
                                                                                  std::string_view(::gai_strerror(rc))));
    return fail_connect(e);
  }
  IoError conn_err = IoError::custom(IoErrorKind::Other, "could not resolve to any addresses");
  bool connected = false;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      connected = true;
      break;
    }
    conn_err = last_os_error();
  }
  ::freeaddrinfo(found);
  if (!connected) return fail_connect(conn_err);
  log::info(kTarget, "Successfully connected IPBus to target address {}!", target_address);

  // 6. Blocking mode (the time-outs bound every wait).
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    log::error(kTarget, "Can not set socket to blocking mode! {}", last_os_error().message);

  auto bus = over(std::move(link), timing);
  if (bus) bus->local_port_ = local_port;
  return bus;
}

std::expected<IPBus, IoError> IPBus::over(std::unique_ptr<IPBusLink> link, IPBusTiming timing) {
  IPBus bus;
  bus.timing_ = timing;
  bus.link_ = std::move(link);
  // Counters from the board.  Datagrams that were already waiting
  // (late replies meant for an earlier user of this port) would be taken
  // for the board's answer to the first status query.
  {
    CallScope scope(bus);
    if (size_t n = bus.drain(); n > 0) log::debug(kTarget, "Dropped {} stale datagrams before the first request", n);
    if (auto r = bus.realign_packet_id(); !r) {
      log::error(kTarget, "Packet ID realign failed! {}", display(r.error()));
      return std::unexpected(IoError::custom(IoErrorKind::Other, "Can not realign packet id"));
    }
  }
  return bus;
}

// ------------------------------------------------------------- datagrams

std::expected<size_t, IoError> IPBus::send(const Bytes& msg) { return link_->send(msg); }

IPBus::Clock::time_point IPBus::pause_after_send() {
  const auto sent = link_->now();
  link_->sleep_until(sent + timing_.pause);
  return sent + timing_.pause + timing_.receive_timeout;
}

// The wait for a reply is counted from when its request or query went out
// (`until`), not from each receive: datagrams that answer nothing do not
// put off the status query or the resend that a lost datagram calls for.
// No wait runs past the call's deadline; a datagram already waiting is
// still taken then.
std::expected<size_t, IoError> IPBus::receive(Clock::time_point until) {
  if (deadline_ && *deadline_ < until) until = *deadline_;
  auto n = link_->receive(buffer_, until);
  if (n) received_ = std::min(*n, buffer_.size());
  return n;
}

bool IPBus::receive_waiting() {
  auto n = link_->receive(buffer_, Clock::time_point::min());
  if (n) received_ = std::min(*n, buffer_.size());
  return n.has_value();
}

// A datagram that came before a request went out is no reply to it: after
// the client followed a board back (a restart) to ids it already used, an
// old reply under the same id could pass for the new request's.  The same
// request sent again keeps what waits (it may be the first send's reply).
void IPBus::drop_waiting() {
  if (size_t n = drain(); n > 0) log::debug(kTarget, "Dropped {} datagrams that came before the request", n);
}

size_t IPBus::drain() {
  std::array<uint8_t, BUFFER_SIZE> scratch{};
  size_t dropped = 0;
  while (!past_deadline() && link_->receive(scratch, Clock::time_point::min())) ++dropped;
  return dropped;
}

uint16_t IPBus::buffer_pid() const { return uint16_t((word_at(buffer_, 0) >> 8) & 0xFFFF); }

// -------------------------------------------------------------- encoding

uint32_t IPBus::create_packetheader(bool status) {
  uint16_t id = 0;
  if (!status) {
    id = pid;
    expected_pid = pid;
    pid = uint16_t(pid + 1);
    // Whether the board told this id: it said it expects it, or a reply to
    // the request before settled it.  An id the caller set is not the board's.
    request_id_known_ = !pid_unknown_ && !pid_set_by_caller_;
    request_id_proven_ = request_id_known_ && pid_proven_;
    pid_set_by_caller_ = false;
    query_since_build_ = false;
    pid_unknown_ = true;  // until the board answers under this id or tells its next id
    pid_proven_ = false;
  }
  uint32_t header = 0x200000F0u | (uint32_t(id) << 8) | (status ? 0x1u : 0x0u);
  log::trace(kTarget, "[IPBus::create_packetheader] => Will use packet ID {}", id);
  return header;
}

Bytes IPBus::encode_read(uint32_t addr, uint64_t nwords) {
  Bytes out;
  out.reserve(12);
  put_u32_be(out, create_packetheader(false));
  put_u32_be(out, 0x2000000Fu | (uint32_t(nwords & 0xFF) << 8) | ((uint32_t(to_u8(packet_type)) & 0xF) << 4));
  put_u32_be(out, addr);
  log::trace(kTarget, "[IPBus::encode_payload] => Encoding payload for packet type {}!", packet_type);
  return out;
}

Bytes IPBus::encode_payload(uint32_t addr, const std::vector<uint32_t>& data) {
  Bytes out = encode_read(addr, data.size());
  if (packet_type == IPBusPacketType::Write || packet_type == IPBusPacketType::WriteNonIncrement)
    for (uint32_t w : data) put_u32_be(out, w);
  return out;
}

IPBusResult<std::vector<uint32_t>> IPBus::decode_payload() {
  // Bytes past the end of the last datagram are left over from earlier ones.
  if (received_ < kReplyHeadSize) {
    log::error(kTarget, "Received {} bytes, too few for an IPbus reply!", received_);
    return std::unexpected(IPBusError::DecodingFailed);
  }
  uint32_t p = word_at(buffer_, 0), t = word_at(buffer_, 4);
  uint16_t id = uint16_t((p >> 8) & 0xFFFF);
  uint32_t count = (t >> 8) & 0xFF;
  IPBusPacketType type = transaction_type(t);
  log::trace(kTarget, "[IPBus::decode_payload] => PID, SIZE, PTYPE : {} {} {}", id, count, type);
  if (!buffer_is_status() && id != expected_pid) {
    log::error(kTarget, "Invalid packet ID. Expected {}, received {}", expected_pid, id);
    return std::unexpected(IPBusError::InvalidPacketID);
  }
  std::vector<uint32_t> words;
  switch (type) {
    case IPBusPacketType::Read:
    case IPBusPacketType::ReadNonIncrement:
      if (count > MAX_WORDS) {
        log::error(kTarget, "Size {} larger than bufffer len {}", count, words.size());
      } else if (const size_t carried = (received_ - kReplyHeadSize) / 4; count > carried) {
        log::error(kTarget, "Reply declares {} words but carries {}!", count, carried);
        return std::unexpected(IPBusError::DecodingFailed);
      } else {
        for (uint32_t i = 0; i < count; ++i) words.push_back(word_at(buffer_, kReplyHeadSize + 4 * i));
      }
      break;
    case IPBusPacketType::Write: words.push_back(0); break;
    case IPBusPacketType::WriteNonIncrement:
      log::error(kTarget, "Decoding of WriteNonIncrement packet not supported!");
      break;
    case IPBusPacketType::RMW: log::error(kTarget, "Decoding of RMW packet not supported!!"); break;
    case IPBusPacketType::Unknown: return std::unexpected(IPBusError::DecodingFailed);
  }
  if (words.empty()) {
    log::error(kTarget, "Received empty data!");
    return std::unexpected(IPBusError::DecodingFailed);
  }
  return words;
}

// ------------------------------------------------------------ transactions

IPBusResult<void> IPBus::get_status() {
  CallScope scope(*this);
  // A status reply carries no id of its own.  One already waiting answers an
  // earlier query that was given up on and tells an old state of the board,
  // so it is dropped (with any other datagram that came too late).
  if (size_t n = drain(); n > 0) log::debug(kTarget, "Dropped {} late datagrams before the status query", n);
  const auto reply_until = send_status_query();
  for (;;) {
    auto r = receive(reply_until);
    if (!r) {
      log::error(kTarget, "Can not receive status packet from Udp Socket! {}", r.error().message);
      return std::unexpected(IPBusError::UdpReceiveFailed);
    }
    log::trace(kTarget, "[IPBus::get_status] => {} bytes received!", *r);
    if (buffer_is_status()) return {};
    if (past_deadline()) return give_up_at_deadline();
  }
}

IPBusResult<uint16_t> IPBus::target_next_pid() {
  CallScope scope(*this);
  auto a = ask_board(nullptr);
  if (!a) return std::unexpected(a.error());
  return a->next;
}

IPBusResult<void> IPBus::realign_packet_id() {
  CallScope scope(*this);
  log::trace(kTarget, "[IPBus::realign_packet_id] - aligning...");
  auto a = ask_board(nullptr);
  if (!a) return std::unexpected(a.error());
  adopt(*a);
  log::trace(kTarget, "[IPBus::realign_packet_id] - aligned {}", pid);
  return {};
}

IPBusResult<std::vector<uint32_t>> IPBus::read_multiple(uint32_t addr, uint64_t nwords, bool increment_addr) {
  CallScope scope(*this);
  const auto start = link_->now();
  // Not sent under a guessed id: a board that drops ids it does not expect
  // would ignore it, and one that takes a request under 0 aside from its
  // count would answer it whatever id it expects.
  if (auto a = realign_if_unknown(); !a) return std::unexpected(a.error());
  packet_type = increment_addr ? IPBusPacketType::Read : IPBusPacketType::ReadNonIncrement;
  // A read leaves the registers as they are, so it is sent again until its
  // reply comes (a read of the DAQ FIFO takes words off it, and those of a
  // lost reply are gone either way).  Only a reply with its id, its
  // transaction type and no more words than it asked for answers it.
  Bytes msg = encode_read(addr, nwords);
  Awaited own{expected_pid, packet_type, uint32_t(nwords & 0xFF)};
  bool resend = true, new_id = true;
  Clock::time_point reply_until;
  for (;;) {
    if (resend) {
      if (new_id) drop_waiting();
      new_id = false;
      if (auto s = send(msg); !s) return std::unexpected(s.error());
      note_request_sent(own.id);
      reply_until = pause_after_send();
    }
    auto r = receive(reply_until);
    bool ask = !r;
    if (r) {
      if (tracing())
        log::trace(kTarget, "[IPBus::read] => Received {} bytes from master trigger! Message {}", *r,
                 bytes_text(buffer_.data(), buffer_.size()));
      if (buffer_is_control()) {
        const uint16_t got = buffer_pid();
        if (got == own.id) return take_reply(own);
        log::error(kTarget, "We got a packet, but the PacketID is not as expected!");
        log::error(kTarget, "-- self.pid {}, self.expected_pid {}, buffer pid {}", pid, expected_pid, got);
        // Ids count on modulo 2^16: a reply from just before the wrap is old.
        if (uint16_t(own.id - got) < 0x8000)
          resend = false;  // an old reply: wait for ours
        else
          ask = true;
      } else if (!buffer_is_status()) {
        resend = false;  // a stray datagram: wait for the reply
      }  // a status packet: the same request again if it was sent last
    }
    if (ask) {
      auto told = ask_board(&own);
      if (!told) return std::unexpected(told.error());
      if (told->own_reply) return take_reply(own);
      adopt(*told);
      // Given up before the next request is built: the counters stay those
      // the board gave, so the next call goes out under the id it expects.
      if (!r && link_->now() - start >= timing_.give_up)
        return std::unexpected(IPBusError::UdpReceiveFailed);
      if (past_deadline()) return std::unexpected(give_up_at_deadline().error());
      msg = encode_read(addr, nwords);
      own.id = expected_pid;
      resend = new_id = true;
      continue;
    }
    if (past_deadline()) return std::unexpected(give_up_at_deadline().error());
  }
}

IPBusResult<uint32_t> IPBus::read(uint32_t addr) {
  auto words = read_multiple(addr, 1, false);
  if (!words) return std::unexpected(words.error());
  return words->front();
}

// A write is sent again only when the board shows it never received it:
// the board carries out every write that reaches it, and a pulse register
// (a forced trigger, a counter reset) acts once per write.  It counts done
// only when the board shows that it took it.
//
// The write is done when its reply, a write reply of one word with the
// request's packet id, comes.  When no reply comes in time, status queries
// ask for the board's next expected packet id (again while their replies
// are lost, up to the call's deadline); only an answer that is news (see
// `ask_board`) decides.  The board expects the id after the write's: it
// took the write (its reply is lost or late; a late one is later skipped by
// its id), and the write is done, provided the write went out under the id
// the board had shown it expects (under another, the board may have been
// there before).  The board still expects the write's id: the request was
// lost, and it goes out again under that same id.  Any other id, or one
// only agreed on from replies that may be old, leaves the write's fate
// open: it fails and is not sent again.  So right after a status query
// told the id, a lost write request is not sent again: old replies to that
// query tell the same id as the board that never saw the write, while the
// board may have taken it.  The id the connection agreed on is not shown
// either (an old reply may have told it), and until a reply to one of the
// client's own requests shows the board's id no status reply is news: the
// first write after connecting, or after following agreeing replies back,
// counts done only on its own reply.  Datagrams with other ids and status
// packets that nobody asked for are no answer to the write and cause no
// resend.
//
// Id 0 proves nothing that way, unless the board once said it expects 0.
// A board that reserves 0 expects 1 after 0xFFFF (it never expects 0), and
// goes on expecting 1 whether it dropped a request under 0, carried it out
// aside from its count, or never received it; a board that uses 0 expects 1
// after taking it.  The client asks the board before it sends anything
// after 0xFFFF, so a write goes out under 0 to a board that said it expects
// 0, or under an id the caller set.  Without its reply, such a write to a
// board not known to use 0 fails, unless the board still expects 0 (it never
// saw it and it goes out again); it is not sent again: it may have acted.
IPBusResult<void> IPBus::write(uint32_t addr, uint32_t data) {
  CallScope scope(*this);
  const auto start = link_->now();
  if (auto a = realign_if_unknown(); !a) return std::unexpected(a.error());
  packet_type = IPBusPacketType::Write;
  const Bytes msg = encode_payload(addr, {data});
  const Awaited own{expected_pid, IPBusPacketType::Write, 1};
  const uint16_t id = own.id;
  drop_waiting();
  for (;;) {
    if (auto s = send(msg); !s) {
      log::error(kTarget, "Sending Udp message failed! {}", s.error().message);
      return std::unexpected(IPBusError::UdpSendFailed);
    }
    note_request_sent(id);
    const bool id_proven = request_id_proven_;
    const auto reply_until = pause_after_send();
    for (;;) {
      auto r = receive(reply_until);
      if (!r) {
        log::error(kTarget, "Unable to receive data! i/o error : {}", kind_description(r.error().kind));
        break;
      }
      if (tracing()) log::trace(kTarget, "[ipbus::write] => Got buffer {}", bytes_text(buffer_.data(), buffer_.size()));
      if (buffer_is_control()) {
        const uint16_t got = buffer_pid();
        if (got == id) {
          if (auto done = take_reply(own); !done) return std::unexpected(done.error());
          return {};
        }
        log::error(kTarget, "We got a packet, but the PacketID is not as expected!");
        log::error(kTarget, "-- self.pid {}, self.expected_pid {}, buffer pid {}", pid, expected_pid, got);
      }
      if (past_deadline()) return give_up_at_deadline();
    }
    const uint16_t was_pid = pid, was_expected = expected_pid;
    auto told = ask_board(&own);
    if (!told) return std::unexpected(told.error());
    if (told->own_reply) {
      if (auto done = take_reply(own); !done) return std::unexpected(done.error());
      return {};
    }
    const uint16_t next = told->next;
    log::error(kTarget, "self.pid {}, self.expected.pid {}, target expects pid {}, buffer pid {} ", was_pid, was_expected,
               next, buffer_pid());
    // Ids count on modulo 2^16; a board may skip 0 after 0xFFFF.
    const uint16_t ahead = uint16_t(next - id);
    if (told->proven && ahead == 0) {
      if (link_->now() - start >= timing_.give_up) {
        adopt(*told);
        return std::unexpected(IPBusError::UdpReceiveFailed);
      }
      // The board never saw the write: the same request, with the id it expects.
      pid = uint16_t(id + 1);
      expected_pid = id;
      pid_unknown_ = true;
      pid_proven_ = false;
      request_id_known_ = true;
      request_id_proven_ = true;
      continue;
    }
    adopt(*told);
    if (ahead != 0 && id == 0 && !board_uses_zero_) {
      log::error(kTarget,
                 "No reply to the write with packet id 0, and the board expects {} next: whether it took the write "
                 "cannot be told, so it is not sent again!",
                 next);
      return std::unexpected(IPBusError::UdpReceiveFailed);
    }
    if (told->proven && id_proven && (ahead == 1 || (id == 0xFFFF && ahead == 2))) {
      log::warn(kTarget, "No reply to the write with packet id {}, but the board took it (it expects {} next)", id,
                next);
      return {};
    }
    if (!told->proven) {
      log::error(kTarget,
                 "No reply to the write with packet id {}, and the board's answers ({} next) may be old ones: whether "
                 "it took the write cannot be told, so it is not sent again!",
                 id, next);
    } else {
      // The board went back (restarted, or another client realigned it) or
      // on, or the write went out under an id the board had not shown.
      log::error(kTarget, "No reply to the write with packet id {}, and the board expects {} next!", id, next);
    }
    return std::unexpected(IPBusError::UdpReceiveFailed);
  }
}

}  // namespace tk
