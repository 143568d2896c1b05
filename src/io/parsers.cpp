/*
 * Checks UTF-8, reads u16-length-prefixed strings and converts byte runs to u16 values, on top of
 * the inline readers of its header.
 */
#include "io/parsers.hpp"

namespace tk {

bool valid_utf8(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint8_t c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    // The lead byte's high bits give the length; a lone continuation byte or a byte of 0xF8 and
    // above lands in the else and fails.
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Rejects overlongs (C0 80 decodes to 0, below 0x80), values past 0x10FFFF and surrogates.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

Result<std::string> parse_string(ByteView s, size_t& pos) {
  // Works on a copy, so pos moves only when the whole string has been read.
  size_t p = pos;
  auto n = parse_u16(s, p);
  if (!n) return unexpected(n.error());
  if (s.size() - p < *n) return unexpected(SerializationError::StreamTooShort);
  if (!valid_utf8(s.data() + p, *n)) return unexpected(SerializationError::ValueNotFound);
  std::string out(reinterpret_cast<const char*>(s.data() + p), *n);
  pos = p + *n;
  return out;
}

std::vector<uint16_t> u16_vec_from_bytes(ByteView bytes) {
  std::vector<uint16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = load_u16(bytes.data() + 2 * i);
  return out;
}

}  // namespace tk
