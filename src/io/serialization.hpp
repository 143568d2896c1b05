#pragma once
// Marker search, the fixed-size record pattern and little-endian writers.
//
// Every record kind with a byte form offers
//   static constexpr uint16_t HEAD, TAIL;   // markers (0xAAAA / 0x5555 as a rule)
//   static constexpr size_t SIZE;           // bytes head..tail, 0 = variable size
//   static Result<T> from_bytestream(ByteView stream, size_t& pos);
//   Bytes to_bytestream() const;
// Fixed-size records implement `decode_fields` and let `decode_fixed` do the
// head search, tail check and size check.
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>

#include "errors.hpp"
#include "io/parsers.hpp"

namespace tk {

inline constexpr uint16_t HEAD = 0xAAAA;
inline constexpr uint16_t TAIL = 0x5555;

// Position of the first little-endian `marker` at or after `start` (any byte
// offset).  Logs under tarvik_core::io::serialization as the failures say.
Result<size_t> search_for_u16(uint16_t marker, ByteView stream, size_t start);

template <class T>
concept FixedRecord = requires(ByteView s, size_t& pos) {
  { T::SIZE } -> std::convertible_to<size_t>;
  { T::HEAD } -> std::convertible_to<uint16_t>;
  { T::TAIL } -> std::convertible_to<uint16_t>;
  { T::decode_fields(s, pos) } -> std::same_as<Result<T>>;
};

// The one decoder of every fixed-size record: the head is searched from
// `pos` (junk before it skipped), the tail must sit exactly SIZE - 2 bytes
// after the head, the fields are read by T::decode_fields starting just past
// the head, and `pos` ends just past the tail.
template <FixedRecord T>
Result<T> decode_fixed(ByteView stream, size_t& pos) {
  static_assert(T::SIZE >= 4, "a fixed-size record holds at least its head and tail");
  if (stream.size() < T::SIZE) return unexpected(SerializationError::StreamTooShort);
  auto head = search_for_u16(T::HEAD, stream, pos);
  if (!head) return unexpected(head.error());
  auto tail = search_for_u16(T::TAIL, stream, *head + T::SIZE - 2);
  if (!tail) return unexpected(tail.error());
  pos = *head + 2;
  if (*tail - *head != T::SIZE - 2) return unexpected(SerializationError::WrongByteSize);
  size_t p = pos;
  auto rec = T::decode_fields(stream, p);
  if (!rec) return rec;
  pos = *head + T::SIZE;
  return rec;
}

// Little-endian writers: each appends one field to `out`.
inline void put_u8(Bytes& out, uint8_t v) { out.push_back(v); }
inline void put_bool(Bytes& out, bool v) { out.push_back(v ? 1 : 0); }
template <std::unsigned_integral U>
inline void put_le(Bytes& out, U v) {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  size_t n = out.size();
  out.resize(n + sizeof v);
  std::memcpy(out.data() + n, &v, sizeof v);
}
inline void put_u16(Bytes& out, uint16_t v) { put_le(out, v); }
inline void put_u32(Bytes& out, uint32_t v) { put_le(out, v); }
inline void put_u64(Bytes& out, uint64_t v) { put_le(out, v); }
inline void put_u16_be(Bytes& out, uint16_t v) { put_le(out, std::byteswap(v)); }
inline void put_u32_be(Bytes& out, uint32_t v) { put_le(out, std::byteswap(v)); }
inline void put_f32(Bytes& out, float v) { put_le(out, std::bit_cast<uint32_t>(v)); }
inline void put_f16(Bytes& out, Half v) { put_le(out, v.bits); }
inline void put_bytes(Bytes& out, ByteView v) { out.insert(out.end(), v.begin(), v.end()); }
// u16 byte count, then the bytes (the counterpart of parse_string); a text
// over 65535 bytes is cut at the last whole character that fits.
void put_string(Bytes& out, std::string_view s);

}  // namespace tk
