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
#include <optional>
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

class IPBus {
 public:
  static constexpr size_t BUFFER_SIZE = 128;
  static constexpr uint16_t FIRST_LOCAL_PORT = 50100;
  static constexpr uint16_t LAST_LOCAL_PORT = 50104;
  // Replies declaring more words than this do not fit the buffer.
  static constexpr uint32_t MAX_WORDS = 29;

  // Binds the first free local port of 50100-50104, connects to
  // `target_address` ("host:port") and aligns the packet ids with the board.
  static std::expected<IPBus, IoError> connect(std::string_view target_address, IPBusTiming timing = {});

  IPBus(IPBus&& o) noexcept;
  IPBus& operator=(IPBus&& o) noexcept;
  IPBus(const IPBus&) = delete;
  IPBus& operator=(const IPBus&) = delete;
  ~IPBus();

  // One word from `addr` (a non-incrementing single-word read).
  IPBusResult<uint32_t> read(uint32_t addr);
  // The data words of the reply (1 to 29, as many as the reply declares).
  IPBusResult<std::vector<uint32_t>> read_multiple(uint32_t addr, uint64_t nwords, bool increment_addr);
  // Acts on the board once: done on the write's own reply or, without it,
  // when the board's next expected packet id has moved past the write's
  // (asked until the board tells, within the call's deadline); sent again
  // (under the same id) only while the board still expects it.  A write
  // under id 0 counts done only on its own reply, unless the board once said
  // it expects 0: boards that reserve 0 expect 1 after 0xFFFF whether or not
  // they took it.
  IPBusResult<void> write(uint32_t addr, uint32_t data);
  // Both counters := the board's next expected packet id.
  IPBusResult<void> realign_packet_id();
  // The board's next expected packet id (a status query).
  IPBusResult<uint16_t> target_next_pid();
  // Status query; datagrams already waiting are dropped first (a status
  // reply carries no id, so a late one could not be told from the answer).
  // The reply stays in `buffer`.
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
  IPBus() = default;
  std::expected<size_t, IoError> send(const Bytes& msg);
  std::expected<size_t, IoError> receive();
  // Drops every datagram already waiting on the socket.
  size_t drain();
  bool past_deadline() const;
  IPBusResult<void> give_up_at_deadline();
  // Realigns the counters first when the last call left them unknown.
  IPBusResult<void> realign_if_unknown();
  // Realigns, asking again while status replies are lost, until the call's
  // deadline.
  IPBusResult<void> realign_until_told();
  // Bookkeeping once the board answered the request built last.
  void settle_after_reply();
  // Checks that the reply in `buffer`, which carries the write's id, is a
  // write reply.
  IPBusResult<void> check_write_reply();
  uint16_t buffer_pid() const;
  bool buffer_is_status() const { return received_ >= 4 && (buffer_[3] & 0x1) != 0; }
  void close();

  IPBusTiming timing_;
  int fd_ = -1;
  uint16_t local_port_ = 0;
  std::array<uint8_t, BUFFER_SIZE> buffer_{};
  size_t received_ = 0;  // length of the datagram in `buffer_`
  bool pid_unknown_ = false;
  // `set_packet_id` chose the id of the next request.
  bool pid_set_by_caller_ = false;
  // The request built last went out under an id the board told (it said it
  // expects it, or a settled reply came before).
  bool request_id_known_ = false;
  // The board said it expects id 0 (boards that reserve 0 never do): a
  // write under 0 is then proven taken when the board moves past it.
  bool board_uses_zero_ = false;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace tk
