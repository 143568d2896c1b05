/*
 * Converts TofCommand to and from its framed byte form, makes random commands, and builds operator
 * commands. Decoding checks for room before each field, so a short stream fails cleanly with pos
 * left past whatever was read. Encoding refuses payloads whose length does not fit the one-byte
 * length field. The shutdown builders map a RAT, or a PDU channel's RAT pair, to readout-board ids
 * through fixed tables and put those ids in the payload. The restart and settings-diff builders
 * limit their payload to what one command can carry.
 */
#include "tof/commands.hpp"

#include <map>

#include "io/serialization.hpp"
#include "io/settings_files.hpp"
#include "log.hpp"
#include "util/format.hpp"
#include "util/random.hpp"

namespace tk {

namespace {
constexpr std::string_view kTarget = "tarvik_core::tof::commands";
}

std::string display(TofCommandCode c) { return "<TofCommandCode: " + std::string(enum_name(c)) + ">"; }

// The start position is kept only for the error message. remaining tests pos against the size
// first, so a pos already past the end reports StreamTooShort instead of wrapping in the
// subtraction.
Result<TofCommand> TofCommand::from_bytestream(ByteView stream, size_t& pos) {
  const size_t given = pos;
  auto remaining = [&](size_t n) { return pos <= stream.size() && stream.size() - pos >= n; };
  if (!remaining(2)) return unexpected(SerializationError::StreamTooShort);
  // The dereference holds because remaining(2) was checked just above; each later parse is guarded
  // the same way.
  uint16_t head = *parse_u16(stream, pos);
  if (head != HEAD) {
    log::error(kTarget, "The given position {} does not point to a valid header signature of {}", given, HEAD);
    return unexpected(SerializationError::HeadInvalid);
  }
  // Two bytes are needed here: the code byte and the payload length byte.
  if (!remaining(2)) return unexpected(SerializationError::StreamTooShort);
  TofCommand cmd;
  // The traits name Unknown as the fallback for this conversion.
  cmd.command_code = enum_from_u8<TofCommandCode>(*parse_u8(stream, pos));
  uint8_t n = *parse_u8(stream, pos);
  // Example: AA AA 01 00 55 55 read from pos 0 gives code Ping with an empty payload, and pos ends
  // at 6.
  if (!remaining(n)) return unexpected(SerializationError::StreamTooShort);
  cmd.payload.assign(stream.begin() + ptrdiff_t(pos), stream.begin() + ptrdiff_t(pos + n));
  pos += n;
  if (!remaining(2)) return unexpected(SerializationError::StreamTooShort);
  uint16_t tail = *parse_u16(stream, pos);
  if (tail != TAIL) {
    log::error(kTarget, "After parsing the event, we found an invalid tail signature {}", tail);
    return unexpected(SerializationError::TailInvalid);
  }
  return cmd;
}

// 255 is the largest length the single length byte can hold.
Result<Bytes> TofCommand::to_bytestream() const {
  if (payload.size() > MAX_PAYLOAD) return unexpected(SerializationError::StreamTooLong);
  Bytes out;
  // 6 bytes of frame (head 2, code 1, length 1, tail 2) plus the payload, so a 2-byte payload
  // gives 8 bytes.
  out.reserve(6 + payload.size());
  put_u16(out, HEAD);
  put_u8(out, to_u8(command_code));
  put_u8(out, uint8_t(payload.size()));
  put_bytes(out, payload);
  put_u16(out, TAIL);
  return out;
}

TofCommand TofCommand::from_random() {
  TofCommand c;
  c.command_code = random_enum<TofCommandCode>();
  // Masking with 0xFF keeps n in 0-255, so a random command always passes the MAX_PAYLOAD check in
  // to_bytestream.
  size_t n = random_uint<uint32_t>() & 0xFF;
  c.payload.resize(n);
  for (auto& b : c.payload) b = uint8_t(random_uint<uint32_t>());
  return c;
}

std::string display(const TofCommand& c) {
  std::string s = "<TofCommand\n  cmd code : " + display(c.command_code);
  // Only the three shutdown codes have their payload decoded, as a list of RB ids; every other
  // code prints just its name.
  switch (c.command_code) {
    case TofCommandCode::ShutdownRB:
    case TofCommandCode::ShutdownRAT:
    case TofCommandCode::ShutdownRATPair: {
      s += "\n Sending shutdown command to RBs [";
      // Casting to int prints each byte as a decimal number, e.g. payload {3, 15} gives "[3, 15]".
      for (size_t i = 0; i < c.payload.size(); ++i) s += (i ? ", " : "") + tk::format("{}", int(c.payload[i]));
      s += "]";
      break;
    }
    default: break;
  }
  return s + ">";
}

// Ids of one digit get a leading zero: 5 gives "RB05", 12 gives "RB12", 123 gives "RB123".
std::string to_board_id_string(uint32_t rb_id) {
  std::string digits = tk::format("{}", rb_id);
  return digits.size() < 2 ? "RB0" + digits : "RB" + digits;
}

TofCommand make_command(TofCommandCode code, Bytes payload) {
  TofCommand c;
  c.command_code = code;
  c.payload = std::move(payload);
  return c;
}

// The detector's wiring: RAT -> its two readout boards, and PDU -> channel
// -> the two RATs it powers.  Made anew for each lookup, as small maps.
std::optional<std::array<uint8_t, 2>> rat_rbs(uint8_t rat) {
  // Example: RAT 1 gives boards {3, 15}; RAT 0 or 21 is not a key, so the result is nothing.
  const std::map<uint8_t, std::array<uint8_t, 2>> table{
      {1, {3, 15}},  {2, {32, 14}}, {3, {31, 29}},  {4, {35, 13}},  {5, {23, 21}},  {6, {27, 24}},  {7, {20, 19}},
      {8, {16, 25}}, {9, {8, 30}},  {10, {1, 11}},  {11, {26, 22}}, {12, {39, 40}}, {13, {9, 18}},  {14, {41, 42}},
      {15, {2, 4}},  {16, {46, 44}}, {17, {7, 17}}, {18, {33, 34}}, {19, {36, 6}},  {20, {28, 5}},
  };
  auto it = table.find(rat);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

RatPairLookup pdu_rat_pair(uint8_t pdu, uint8_t channel) {
  using Channels = std::map<uint8_t, std::array<uint8_t, 2>>;
  // Outer key PDU 0-3, inner key channel. PDU 0 channel 3 gives RATs {15, 16}; PDU 0 channel 0
  // leaves rats empty with pdu_known set; PDU 4 leaves both unset.
  const std::map<uint8_t, Channels> table{
      {0, {{3, {15, 16}}, {7, {8, 9}}}},
      {1, {{2, {2, 17}}, {3, {4, 5}}, {5, {13, 14}}}},
      {2, {{3, {12, 20}}, {4, {10, 11}}, {5, {8, 9}}}},
      {3, {{2, {6, 7}}, {3, {1, 3}}}},
  };
  RatPairLookup r;
  auto p = table.find(pdu);
  if (p == table.end()) return r;
  // Set before the channel lookup so the caller can tell an unknown PDU from an unknown channel on
  // a known PDU.
  r.pdu_known = true;
  auto c = p->second.find(channel);
  if (c != p->second.end()) r.rats = c->second;
  return r;
}

std::optional<TofCommand> shutdown_rat(uint8_t rat) {
  log::warn(kTarget, "Using hardcoded ratrb map!");
  auto rbs = rat_rbs(rat);
  if (!rbs) {
    log::error(kTarget, "Don't know RBs in RAT {}", int(rat));
    return std::nullopt;
  }
  // The payload holds the RAT's two RB ids in table order.
  return make_command(TofCommandCode::ShutdownRAT, Bytes(rbs->begin(), rbs->end()));
}

std::optional<TofCommand> shutdown_ratpair(uint8_t pdu, uint8_t pduchannel) {
  log::warn(kTarget, "Using hardcoded ratrb map!");
  log::warn(kTarget, "Using hardcoded rat-pdu map!");
  auto pair = pdu_rat_pair(pdu, pduchannel);
  if (!pair.pdu_known) {
    log::error(kTarget, "Don't know that there is a RAT connected to PDU {}!", int(pdu));
    return std::nullopt;
  }
  // Reached when the PDU is known but this channel powers no listed RAT.
  if (!pair.rats) {
    log::error(kTarget, "Don't know that there is a RAT connected to PDU {}, channel {}!", int(pdu), int(pduchannel));
    return std::nullopt;
  }
  Bytes payload;
  // The payload joins the RB ids of both RATs in pair order: PDU 0 channel 3 gives RATs 15 and 16,
  // so the payload is {2, 4, 46, 44}.
  for (uint8_t rat : *pair.rats) {
    auto rbs = rat_rbs(rat);
    // Checks that each RAT named in the PDU table also has an entry in the RAT table; if one does
    // not, no partial command is built.
    if (!rbs) {
      log::error(kTarget, "RAT mapping incorrect!");
      return std::nullopt;
    }
    payload.insert(payload.end(), rbs->begin(), rbs->end());
  }
  return make_command(TofCommandCode::ShutdownRATPair, std::move(payload));
}

Result<TofCommand, std::string> restart_sorvexrb(const std::vector<uint8_t>& rbs) {
  // One RB id per payload byte, so more than 255 ids is refused with an explanatory text; an empty
  // list gives an empty payload.
  if (rbs.size() > TofCommand::MAX_PAYLOAD)
    return unexpected(tk::format("At most {} RB ids fit into one command, {} given!", TofCommand::MAX_PAYLOAD,
                                 rbs.size()));
  return make_command(TofCommandCode::RestartSorvexRBClients, Bytes(rbs.begin(), rbs.end()));
}

Result<TofCommand, SettingsDiffError> apply_settings_diff(const std::string& default_path,
                                                          const std::string& modified_path) {
  auto diff = make_compressed_diff(default_path, modified_path);
  // A diff that could not be made is reported with too_long false and the I/O error.
  if (!diff) return unexpected(SettingsDiffError{false, diff.error()});
  // 240 bytes is the limit for the diff, below the 255-byte payload maximum; an oversized diff is
  // reported with too_long true and an empty I/O part.
  if (diff->size() > MAX_SETTINGS_DIFF) return unexpected(SettingsDiffError{true, {}});
  return make_command(TofCommandCode::UploadConfigDiff, std::move(*diff));
}

}  // namespace tk
