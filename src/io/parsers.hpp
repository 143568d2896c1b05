#pragma once
// Little-endian (and two big-endian) field readers.  Each reads at `pos`,
// advances it by the field's width and returns the value; a read that would
// pass the end of the stream returns StreamTooShort and leaves `pos` alone.
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "util/half.hpp"

namespace tk {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

namespace detail {
template <class T>
inline T load_le(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}
template <class T>
inline Result<T> read_le(ByteView s, size_t& pos) {
  if (pos > s.size() || s.size() - pos < sizeof(T)) return unexpected(SerializationError::StreamTooShort);
  T v = load_le<T>(s.data() + pos);
  pos += sizeof(T);
  return v;
}
}  // namespace detail

inline Result<uint8_t> parse_u8(ByteView s, size_t& pos) { return detail::read_le<uint8_t>(s, pos); }
inline Result<bool> parse_bool(ByteView s, size_t& pos) {
  auto v = parse_u8(s, pos);
  if (!v) return unexpected(v.error());
  return *v != 0;
}
inline Result<uint16_t> parse_u16(ByteView s, size_t& pos) { return detail::read_le<uint16_t>(s, pos); }
inline Result<uint32_t> parse_u32(ByteView s, size_t& pos) { return detail::read_le<uint32_t>(s, pos); }
inline Result<uint64_t> parse_u64(ByteView s, size_t& pos) { return detail::read_le<uint64_t>(s, pos); }
inline Result<uint16_t> parse_u16_be(ByteView s, size_t& pos) {
  auto v = parse_u16(s, pos);
  if (!v) return v;
  return std::byteswap(*v);
}
inline Result<uint32_t> parse_u32_be(ByteView s, size_t& pos) {
  auto v = parse_u32(s, pos);
  if (!v) return v;
  return std::byteswap(*v);
}
inline Result<float> parse_f32(ByteView s, size_t& pos) {
  auto v = parse_u32(s, pos);
  if (!v) return unexpected(v.error());
  return std::bit_cast<float>(*v);
}
// The 16 bits of an IEEE half, kept as they are.
inline Result<Half> parse_f16(ByteView s, size_t& pos) {
  auto v = parse_u16(s, pos);
  if (!v) return unexpected(v.error());
  return Half::from_bits(*v);
}

// u16 byte count, then that many bytes of UTF-8.  Invalid UTF-8 fails with
// ValueNotFound (no text is made from it); `pos` is then left unchanged.
Result<std::string> parse_string(ByteView s, size_t& pos);

// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool valid_utf8(const uint8_t* p, size_t n);
inline bool valid_utf8(std::string_view s) {
  return valid_utf8(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// floor(len / 2) little-endian u16 values; a trailing odd byte is ignored.
std::vector<uint16_t> u16_vec_from_bytes(ByteView bytes);

// Unchecked little-endian loads for decoders that checked the length once.
inline uint16_t load_u16(const uint8_t* p) { return detail::load_le<uint16_t>(p); }
inline uint32_t load_u32(const uint8_t* p) { return detail::load_le<uint32_t>(p); }
inline uint64_t load_u64(const uint8_t* p) { return detail::load_le<uint64_t>(p); }

}  // namespace tk
