#pragma once
// Packing records into TOF packets and typed unpacking, written once for
// every record kind that travels in a TofPacket.
//
// A record kind opts in by declaring its packet type next to its byte form:
//
//   struct DataSinkHB {
//     static constexpr TofPacketType TOF_PACKET_TYPE = TofPacketType::DataSinkHB;
//     static Result<DataSinkHB> from_bytestream(ByteView, size_t& pos);
//     Bytes to_bytestream() const;
//   };
//
// and then has `tk::pack(rec)` and `tk::from_tofpacket<DataSinkHB>(packet)`.
// A kind that accepts more than one packet type (or decodes them
// differently) also declares
//   static Result<T> unpack_tofpacket(const TofPacket&);
// which `from_tofpacket` then uses instead of the single-type check.
// A kind whose byte form can be refused (a list longer than its count field)
// returns Result<Bytes> from `to_bytestream`; its `pack` is a Result too.
#include <concepts>
#include <cstddef>

#include "errors.hpp"
#include "io/parsers.hpp"
#include "log.hpp"
#include "packets/tof_packet.hpp"

namespace tk {

template <class T>
concept Packable = requires(const T& rec, ByteView stream, size_t& pos) {
  { T::TOF_PACKET_TYPE } -> std::convertible_to<TofPacketType>;
  requires std::same_as<decltype(rec.to_bytestream()), Bytes> ||
               std::same_as<decltype(rec.to_bytestream()), Result<Bytes>>;
  { T::from_bytestream(stream, pos) } -> std::same_as<Result<T>>;
};

template <class T>
concept CustomTofUnpack = requires(const TofPacket& p) {
  { T::unpack_tofpacket(p) } -> std::same_as<Result<T>>;
};

// A new packet of the kind's type whose payload is the record's byte form;
// the paddle map is the new packet's own empty one.
template <Packable T>
auto pack(const T& rec) {
  TofPacket p;
  p.packet_type = T::TOF_PACKET_TYPE;
  if constexpr (std::same_as<decltype(rec.to_bytestream()), Bytes>) {
    p.payload = rec.to_bytestream();
    return p;
  } else {
    auto bytes = rec.to_bytestream();
    if (!bytes) return Result<TofPacket>(unexpected(bytes.error()));
    p.payload = std::move(*bytes);
    return Result<TofPacket>(std::move(p));
  }
}

// The single-type check: a packet of another type is refused with
// IncorrectPacketType (after an error line naming the packet's type),
// otherwise the record is decoded from the payload at position 0.
template <Packable T>
Result<T> unpack_single_type(const TofPacket& p) {
  if (p.packet_type != T::TOF_PACKET_TYPE) {
    log::error("tarvik_core::packets::tof_packet", "This bytestream is not for a {} packet!", p.packet_type);
    return unexpected(SerializationError::IncorrectPacketType);
  }
  size_t pos = 0;
  return T::from_bytestream(ByteView(p.payload), pos);
}

// Typed unpack of a packet into a record of kind T.
template <Packable T>
Result<T> from_tofpacket(const TofPacket& p) {
  if constexpr (CustomTofUnpack<T>)
    return T::unpack_tofpacket(p);
  else
    return unpack_single_type<T>(p);
}

}  // namespace tk
