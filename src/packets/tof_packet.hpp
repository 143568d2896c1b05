#pragma once
// The envelope of every TOF record on the wire and on disk:
//   AA AA | type (u8) | payload size n (u32) | n payload bytes | 55 55
// little-endian, 9 + n bytes.  TOF stream files are such packets back to
// back.  In memory a packet also carries the read-only paddle map a reader
// attached; it never travels on the wire.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "database.hpp"
#include "errors.hpp"
#include "io/parsers.hpp"
#include "packets/packet_bytes.hpp"
#include "packets/tof_packet_type.hpp"

namespace tk {

struct TofPacket {
  static constexpr uint16_t HEAD = 0xAAAA;
  static constexpr uint16_t TAIL = 0x5555;
  // Bytes of envelope around the payload: head, type, size and tail.
  static constexpr size_t OVERHEAD = 9;

  TofPacketType packet_type = TofPacketType::Unknown;
  // Reads like a byte vector (see packet_bytes.hpp); small payloads are
  // stored inside the packet.
  PacketBytes payload;
  // Shared by every copy of the packet (and, once a reader attached its
  // database map, by every packet of that reader); never changed through a
  // packet.  A newly made or decoded packet has its own empty map.
  SharedPaddleMap paddles = empty_paddle_map();

  // Decodes one packet whose head sits exactly at `pos` (no search) and
  // moves `pos` just past its tail.  Failures:
  //   StreamTooShort  the packet runs past the end of the stream; `pos` is
  //                   left where it was, so a caller holding more data can
  //                   retry at the same place;
  //   HeadInvalid     no 0xAAAA at `pos`; `pos` is left 2 bytes further;
  //   TailInvalid     no 0x5555 after the payload; `pos` is left past it.
  // An undefined type byte gives a packet of type Unknown.
  static Result<TofPacket> from_bytestream(ByteView stream, size_t& pos);

  // The 9 + n wire bytes, the size field being the payload's length.
  Bytes to_bytestream() const;

  // The paddle with this id from the attached map, if the map has it.
  std::optional<TofPaddle> get_paddle(uint8_t paddle_id) const;
};

// "<TofPacket: type RBEvent, payload size 3>" for up to three payload bytes,
// otherwise "<TofPacket: type T, payload [ b0 b1 b2 b3 .. b4 b3 b2 b1] of
// size n >" with the first and last four bytes in decimal.
std::string display(const TofPacket& p);

}  // namespace tk
