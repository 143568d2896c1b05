#pragma once
// Client of the master trigger board's IPbus 2.0 interface over UDP: one
// connected socket, the buffer of the last datagram received and the
// packet-id bookkeeping of the IPbus reliability scheme.  Requests and
// replies are big-endian 32-bit words; one transaction per packet and one
// transaction at a time.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors.hpp"
#include "io/io_error.hpp"
#include "io/parsers.hpp"
#include "util/enum_table.hpp"

namespace tk {

// Type id of an IPbus transaction (one byte; every byte above 4 is Unknown).
enum class IPBusPacketType : uint8_t {
  Read = 0,
  Write = 1,
  ReadNonIncrement = 2,
  WriteNonIncrement = 3,
  RMW = 4,
  Unknown = 99,
};

template <>
struct EnumTraits<IPBusPacketType> {
  static constexpr std::string_view class_name = "IPBusPacketType";
  static constexpr IPBusPacketType fallback = IPBusPacketType::Unknown;
  static constexpr std::array<EnumEntry<IPBusPacketType>, 6> entries{{
      {"Read", IPBusPacketType::Read},
      {"Write", IPBusPacketType::Write},
      {"ReadNonIncrement", IPBusPacketType::ReadNonIncrement},
      {"WriteNonIncrement", IPBusPacketType::WriteNonIncrement},
      {"RMW", IPBusPacketType::RMW},
      {"Unknown", IPBusPacketType::Unknown},
  }};
};

inline std::string display(IPBusPacketType t) { return "<IPBusPacketType: " + std::string(enum_name(t)) + ">"; }

// A failure of the client: a protocol error or the operating system's.
struct IPBusFailure {
  std::variant<IPBusError, IoError> error;

  IPBusFailure(IPBusError e) : error(e) {}  // NOLINT: implicit on purpose
  IPBusFailure(IoError e) : error(std::move(e)) {}  // NOLINT
  const IPBusError* ipbus() const { return std::get_if<IPBusError>(&error); }
  bool operator==(IPBusError e) const { return ipbus() != nullptr && *ipbus() == e; }
};
// "<IPBusError: UdpReceiveFailed>" or the system's own text.
std::string display(const IPBusFailure& f);

template <class T>
using IPBusResult = std::expected<T, IPBusFailure>;

// The client's waits.  Every user gets the defaults (the board answers
// within microseconds); tests against a simulated board on a busy machine
// widen them.
struct IPBusTiming {
  std::chrono::microseconds receive_timeout{1000};
  std::chrono::microseconds pause{100};
  std::chrono::microseconds give_up{10000};

  // The most one call may take, waits and retries included.  A read or a
  // write gives up at its first receive failure past `give_up`, after the
  // status query that follows it; that failure and the query are two more
  // waits of a pause and a time-out each.  A board that keeps answering
  // with status packets or with ever newer packet ids never causes a
  // receive failure; this bound ends such a call too (12.2 ms with the
  // defaults): no receive waits past it.  Status queries whose replies are
  // lost are repeated up to this bound.  The status query that a call runs
  // first, when the call before it left the board's next id unknown, is
  // part of the call and counts against the same give-up time.
  std::chrono::microseconds call_limit() const { return give_up + 2 * (pause + receive_timeout); }
};

// What the client needs of the network and of time: one connected datagram
// link and a steady clock.  The UDP socket is the link every user gets;
// tests drive the client through a scripted network in a clock of their own.
class IPBusLink {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~IPBusLink() = default;
  // Sends one datagram.
  virtual std::expected<size_t, IoError> send(std::span<const uint8_t> msg) = 0;
  // Takes the next datagram into `into` (cut to its size) and returns its
  // length, waiting for one until `until` at the latest (not at all when
  // that time has passed): an error of kind WouldBlock when none came.
  virtual std::expected<size_t, IoError> receive(std::span<uint8_t> into, Clock::time_point until) = 0;
  virtual Clock::time_point now() const = 0;
  virtual void sleep_until(Clock::time_point t) = 0;
};

class IPBus {
 public:
  using Clock = IPBusLink::Clock;
  static constexpr size_t BUFFER_SIZE = 128;
  static constexpr uint16_t FIRST_LOCAL_PORT = 50100;
  static constexpr uint16_t LAST_LOCAL_PORT = 50104;
  // Replies declaring more words than this do not fit the buffer.
  static constexpr uint32_t MAX_WORDS = 29;

  // Binds the first free local port of 50100-50104, connects to
  // `target_address` ("host:port") and aligns the packet ids with the board:
  // status queries until two replies in a row tell the same id.  That id is
  // agreed on, not shown, so the first write counts done only on its own
  // reply (unless a reply to a read settled the id before it).
  static std::expected<IPBus, IoError> connect(std::string_view target_address, IPBusTiming timing = {});
  // The same alignment over a link that is already connected.
  static std::expected<IPBus, IoError> over(std::unique_ptr<IPBusLink> link, IPBusTiming timing = {});

  IPBus(IPBus&& o) noexcept;
  IPBus& operator=(IPBus&& o) noexcept;
  IPBus(const IPBus&) = delete;
  IPBus& operator=(const IPBus&) = delete;
  ~IPBus();

  // One word from `addr` (a non-incrementing single-word read).
  IPBusResult<uint32_t> read(uint32_t addr);
  // The data words of the reply (1 to 29, as many as the reply declares).
  IPBusResult<std::vector<uint32_t>> read_multiple(uint32_t addr, uint64_t nwords, bool increment_addr);
  // Acts on the board once: done on the write's own reply (its id, a write
  // transaction of one word) or, without it, when a status reply that can
  // only answer a query sent after the write shows the board's next
  // expected id one past the write's (the write went out under an id the
  // board told); sent again (under the same id) only when such a reply
  // shows the board still expects it.  A write under id 0 counts done only
  // on its own reply, unless the board once said it expects 0: boards that
  // reserve 0 expect 1 after 0xFFFF whether or not they took it.
  IPBusResult<void> write(uint32_t addr, uint32_t data);
  // Both counters := the board's next expected packet id, as
  // `target_next_pid` tells it.
  IPBusResult<void> realign_packet_id();
  // The board's next expected packet id, from status queries: a reply that
  // can only answer a query sent after the last control request, or else
  // the same id in the replies to two queries in a row (a board that
  // restarted, or one that kept its id while old replies were about).
  IPBusResult<uint16_t> target_next_pid();
  // One status query; datagrams already waiting are dropped first.  The
  // first status reply that comes stays in `buffer`; it decides nothing.
  IPBusResult<void> get_status();

  // Packet header; a control header consumes one packet id.
  uint32_t create_packetheader(bool status);
  // Request bytes of one transaction of the current `packet_type`; the data
  // words are written only for the write types, else only counted.
  Bytes encode_payload(uint32_t addr, const std::vector<uint32_t>& data);
  Bytes encode_read(uint32_t addr, uint64_t nwords);
  // The data words of the reply held in `buffer`; only the bytes of the
  // datagram received last count, whatever else `buffer` still holds.
  IPBusResult<std::vector<uint32_t>> decode_payload();

  const std::array<uint8_t, BUFFER_SIZE>& buffer() const { return buffer_; }
  // The id the next control request carries, as the caller sets it: the
  // next read or write goes out under it without asking the board first.
  // A reply to it does not tell the board's id: the call after asks.
  void set_packet_id(uint16_t id) {
    pid = id;
    pid_unknown_ = false;
    pid_proven_ = false;
    pid_set_by_caller_ = true;
  }
  // Whether the board's next expected id is unknown: a call ended after
  // sending a request whose fate it never learnt (or building one it never
  // sent), or after the board answered a request under 0xFFFF (a board may
  // expect 0 or 1 then), under 0 (a board may answer it aside from its
  // count) or under an id the caller set.  The next read or write then asks
  // the board first, and sends nothing before the board has told.
  bool pid_unknown() const { return pid_unknown_; }
  uint16_t pid = 0;
  uint16_t expected_pid = 0;
  IPBusPacketType packet_type = IPBusPacketType::Read;
  // The local port the socket is bound to.
  uint16_t local_port() const { return local_port_; }

 private:
  // Starts the call's deadline unless an enclosing call already did.
  class CallScope;
  // The control request whose reply a call waits for.
  struct Awaited {
    uint16_t id;
    IPBusPacketType type;
    uint32_t count;  // for a read, the most words its reply may declare
  };
  // What status queries told: the board's next expected id, proven or only
  // agreed on; or the reply awaited came in the meantime.
  struct BoardAnswer {
    uint16_t next = 0;
    bool proven = false;
    bool own_reply = false;
  };
  IPBus() = default;
  std::expected<size_t, IoError> send(const Bytes& msg);
  // Pauses after a send; the time by which its reply is due.
  Clock::time_point pause_after_send();
  // The next datagram into `buffer`, waiting until `until` at the latest.
  std::expected<size_t, IoError> receive(Clock::time_point until);
  // Takes a datagram already waiting into `buffer`, without waiting for one.
  bool receive_waiting();
  // Drops every datagram already waiting on the socket.
  size_t drain();
  // Drops them before a request goes out under a newly built id.
  void drop_waiting();
  bool past_deadline() const;
  IPBusResult<void> give_up_at_deadline();
  // Realigns the counters first when the last call left them unknown.
  IPBusResult<void> realign_if_unknown();
  // Status queries until an answer can be relied on, the reply `own`
  // (when given) comes, or the call's deadline passes.
  IPBusResult<BoardAnswer> ask_board(const Awaited* own);
  // The datagram in `buffer`, when it ends the asking: the reply `own`
  // (when given), or a status reply that is news.
  std::optional<BoardAnswer> decisive(const Awaited* own);
  // Bounds := `next`, told by a status reply that is news (or agreed on at
  // connection).
  BoardAnswer take_news(uint16_t next);
  // Takes the datagrams already waiting, without waiting for more: the
  // reply `own` (when given) or a status reply that is news ends it
  // (`answer`); every other datagram is dropped, and a status reply among
  // them that tells another id than `told` contradicts it.
  struct Sifted {
    std::optional<BoardAnswer> answer;
    bool contradicted = false;
  };
  Sifted sift_waiting(const Awaited* own, uint16_t told);
  // Sends one status query (a send failure is logged, not fatal); the time
  // by which its reply is due.
  Clock::time_point send_status_query();
  // Both counters := `next`, as `ask_board` told it.
  void adopt(const BoardAnswer& a);
  // Bookkeeping once a control request went out under `id`.
  void note_request_sent(uint16_t id);
  // Bookkeeping once the board answered the request built last.
  void settle_after_reply();
  // The reply in `buffer` carries the awaited id: its words, or
  // DecodingFailed when its transaction is not the request's.
  IPBusResult<std::vector<uint32_t>> take_reply(const Awaited& a);
  bool is_reply_to(const Awaited& a) const;
  // The ids below count on without wrapping: a 16-bit id is placed next to
  // `hi_`.
  int64_t unwrap(uint16_t id) const { return hi_ + int16_t(uint16_t(id - uint16_t(hi_))); }
  bool is_fresh(uint16_t next) const;
  uint16_t buffer_pid() const;
  // A control reply's packet header: version 2, byte order 0xF, type 0.
  bool buffer_is_control() const { return received_ >= 4 && (word_at_buffer(0) & 0xF00000FFu) == 0x200000F0u; }
  // A status reply: the status header and the word with the next id.
  bool buffer_is_status() const;
  // The board's next expected id that the status reply in `buffer` tells.
  uint16_t status_next() const;
  uint32_t word_at_buffer(size_t byte) const;
  IPBusTiming timing_;
  std::unique_ptr<IPBusLink> link_;
  uint16_t local_port_ = 0;
  std::array<uint8_t, BUFFER_SIZE> buffer_{};
  size_t received_ = 0;  // length of the datagram in `buffer_`
  bool pid_unknown_ = false;
  // `pid` is the board's next expected id as the board showed it (a status
  // reply that could not be an old one, or the reply to the request before
  // it); not so when it was agreed on from replies that might be old ones,
  // or set by the caller.
  bool pid_proven_ = false;
  // `set_packet_id` chose the id of the next request.
  bool pid_set_by_caller_ = false;
  // The request built last went out under an id the board told (it said it
  // expects it, or a settled reply came before).
  bool request_id_known_ = false;
  // ... and the board showed it (see `pid_proven_`).
  bool request_id_proven_ = false;
  // The board said it expects id 0 (boards that reserve 0 never do): a
  // write under 0 is then proven taken when the board moves past it.
  bool board_uses_zero_ = false;
  // What can be known of the board's next expected id without its own word
  // for it, on an id scale that does not wrap (see `unwrap`).  A status
  // reply carries no id of its own: it may answer any query sent so far,
  // and come late or twice.  The board's next id only grows while the
  // client sends it nothing under a lower id, so a reply tells at most what
  // the board expected when its query arrived.
  bool bounds_known_ = false;  // false until the connection's answer
  // The bounds were drawn from a reply to one of the client's own requests:
  // a status reply may be news (see `is_fresh`).  Not so after connecting,
  // nor after following agreeing replies back, until such a reply comes.
  bool news_open_ = false;
  // A status query went out since the control request built last.
  bool query_since_build_ = false;
  int64_t lo_ = 0;             // the board's next id is at least this...
  int64_t hi_ = 0;             // ... and at most this
  // The most a reply to any status query sent so far can carry, and the
  // most a reply to one sent before the last control request can carry.
  static constexpr int64_t kNoQuery = INT64_MIN, kUnbounded = INT64_MAX;
  int64_t query_top_ = kNoQuery;
  int64_t stale_top_ = kNoQuery;
  // The most a reply to a query sent before the client last followed the
  // board back (a restart) can carry.
  int64_t earlier_top_ = kNoQuery;
  std::optional<Clock::time_point> deadline_;
};

}  // namespace tk
