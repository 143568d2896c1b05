#include "io/serialization.hpp"

#include "log.hpp"

namespace tk {

namespace {
constexpr std::string_view kTarget = "tarvik_core::io::serialization";
}

Result<size_t> search_for_u16(uint16_t marker, ByteView stream, size_t start) {
  const size_t len = stream.size();
  if (len == 0) {
    log::error(kTarget, "Stream empty!");
    return unexpected(SerializationError::StreamTooShort);
  }
  if (len == 1) return unexpected(SerializationError::StreamTooShort);
  if (start > len - 2) {
    log::error(kTarget, "Start position {} beyond stream capacity {}!", start, len - 2);
    return unexpected(SerializationError::StreamTooShort);
  }
  const uint8_t lo = uint8_t(marker & 0xFF), hi = uint8_t(marker >> 8);
  const uint8_t* d = stream.data();
  if (d[start] == lo && d[start + 1] == hi) return start;
  for (size_t p = start + 1; p + 1 < len; ++p) {
    if (d[p] == lo && d[p + 1] == hi) {
      log::trace(kTarget, "Found {} at {}", marker, p);
      return p;
    }
  }
  log::warn(kTarget, "Can not find {} in bytestream [-{}:{}]!", marker, len - start, len);
  return unexpected(SerializationError::ValueNotFound);
}

void put_string(Bytes& out, std::string_view s) {
  // The count is 16 bits: a longer text is cut at the last whole UTF-8
  // character that fits, so the count always matches the bytes written and
  // the result still reads back as text.
  if (s.size() > 0xFFFF) {
    size_t n = 0xFFFF;
    while (n > 0 && (uint8_t(s[n]) & 0xC0) == 0x80) --n;
    s = s.substr(0, n);
  }
  put_u16(out, uint16_t(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

}  // namespace tk
