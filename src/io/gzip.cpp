/*
 * Writes and reads gzip streams through zlib's raw deflate, with the header and trailer framed by
 * hand. GzipEncoder keeps its z_stream, running CRC-32, length and output buffer in a hidden
 * State. The constructor puts the fixed header in the buffer, each write compresses a piece into
 * it, and finish flushes deflate and appends the trailer, so finish comes once, after the last
 * write. Decoding walks the members in turn: skip_header checks and steps past a header, and
 * decode_member inflates up to the trailer, feeding the sink and checking CRC and length.
 * gzip_decompress gathers what the sink gets.
 */
#include "io/gzip.hpp"

#include <zlib.h>

#include <array>
#include <limits>
#include <stdexcept>

namespace tk {

namespace {

// Level 6 is also zlib's default level; the output bytes depend on it, so changing it changes
// every file written from then on.
constexpr int kLevel = 6;
// The encoder's output grows by this much per deflate round, and the decoder inflates into one
// buffer of this size.
constexpr size_t kChunk = 64 * 1024;
constexpr std::array<uint8_t, 10> kHeader{0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF};

// Header flag bits of RFC 1952.
constexpr uint8_t FHCRC = 0x02, FEXTRA = 0x04, FNAME = 0x08, FCOMMENT = 0x10, FRESERVED = 0xE0;

IoError bad_header() { return IoError::custom(IoErrorKind::Other, "invalid gzip header"); }
IoError bad_deflate() { return IoError::custom(IoErrorKind::Other, "corrupt deflate stream"); }
IoError bad_checksum() {
  return IoError::custom(IoErrorKind::Other, "corrupt gzip stream does not have a matching checksum");
}

void put_le32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t get_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// zlib counts in uInt; longer inputs go in pieces.
constexpr size_t kMaxPiece = std::numeric_limits<uInt>::max();

// Offset of the deflate stream after a well-formed header, or nothing.
Result<size_t, IoError> skip_header(ByteView d) {
  // The magic bytes, method 8 and all-zero reserved flag bits are checked before any optional
  // field is read; anything shorter than the 10 fixed bytes is refused.
  if (d.size() < 10 || d[0] != 0x1F || d[1] != 0x8B || d[2] != 0x08 || (d[3] & FRESERVED) != 0)
    return unexpected(bad_header());
  uint8_t flags = d[3];
  size_t p = 10;
  if (flags & FEXTRA) {
    // p never exceeds d.size() here, so d.size() - p cannot wrap; comparing the room left, rather
    // than adding xlen to p, also keeps a large xlen from overflowing.
    if (d.size() - p < 2) return unexpected(bad_header());
    size_t xlen = size_t(d[p]) | size_t(d[p + 1]) << 8;
    p += 2;
    if (d.size() - p < xlen) return unexpected(bad_header());
    p += xlen;
  }
  // The name and the comment are each zero-terminated; running off the end without finding the
  // zero means the header is truncated.
  for (uint8_t f : {FNAME, FCOMMENT}) {
    if (!(flags & f)) continue;
    while (p < d.size() && d[p] != 0) ++p;
    if (p >= d.size()) return unexpected(bad_header());
    ++p;
  }
  if (flags & FHCRC) {
    if (d.size() - p < 2) return unexpected(bad_header());
    // The header CRC is the low 16 bits of CRC-32 over every header byte before it, including the
    // extra field, name and comment.
    uint32_t crc = uint32_t(crc32(0L, d.data(), uInt(p)));
    if ((crc & 0xFFFF) != (size_t(d[p]) | size_t(d[p + 1]) << 8)) return unexpected(bad_header());
    p += 2;
  }
  return p;
}

}  // namespace

struct GzipEncoder::State {
  z_stream z{};
  // crc32 with a null buffer gives zlib's starting CRC value, so later calls can chain onto it.
  uLong crc = crc32(0L, Z_NULL, 0);
  uint32_t size = 0;
  Bytes out;
};

GzipEncoder::GzipEncoder() : s_(new State) {
  // Raw deflate (negative window bits): the gzip framing is written here.
  if (deflateInit2(&s_->z, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    delete s_;
    throw std::bad_alloc();
  }
  s_->out.assign(kHeader.begin(), kHeader.end());
}

GzipEncoder::~GzipEncoder() {
  deflateEnd(&s_->z);
  delete s_;
}

void GzipEncoder::write(ByteView data) {
  State& s = *s_;
  while (!data.empty()) {
    // Pieces are capped at what uInt can count, so the uInt casts below never truncate a length;
    // on 64-bit, a 5 GiB input goes in as two pieces.
    size_t n = std::min(data.size(), kMaxPiece);
    s.crc = crc32(s.crc, data.data(), uInt(n));
    s.size += uint32_t(n);  // modulo 2^32 by definition
    s.z.next_in = const_cast<Bytef*>(data.data());
    s.z.avail_in = uInt(n);
    // Each round adds kChunk bytes of room and then shrinks back to what deflate actually wrote,
    // so out only ever holds produced bytes. Deflate may keep some output back in its state until
    // finish.
    do {
      size_t have = s.out.size();
      s.out.resize(have + kChunk);
      s.z.next_out = s.out.data() + have;
      s.z.avail_out = uInt(kChunk);
      deflate(&s.z, Z_NO_FLUSH);
      s.out.resize(have + kChunk - s.z.avail_out);
    } while (s.z.avail_in != 0);
    data = data.subspan(n);
  }
}

Bytes GzipEncoder::finish() {
  State& s = *s_;
  s.z.next_in = nullptr;
  s.z.avail_in = 0;
  int rc;
  do {
    size_t have = s.out.size();
    s.out.resize(have + kChunk);
    s.z.next_out = s.out.data() + have;
    s.z.avail_out = uInt(kChunk);
    rc = deflate(&s.z, Z_FINISH);
    s.out.resize(have + kChunk - s.z.avail_out);
  } while (rc == Z_OK);
  put_le32(s.out, uint32_t(s.crc));
  put_le32(s.out, s.size);
  return std::move(s.out);
}

Bytes gzip_compress(ByteView data) {
  GzipEncoder enc;
  enc.write(data);
  return enc.finish();
}

namespace {

// Decodes the member at the start of `data` with `z` (reset, raw inflate)
// into `sink`; returns the member's length (header to trailer).
Result<size_t, IoError> decode_member(z_stream& z, Bytes& buf, ByteView data,
                                      const std::function<Result<void, IoError>(ByteView)>& sink) {
  auto start = skip_header(data);
  if (!start) return unexpected(start.error());
  // Resetting lets one z_stream decode every member without being set up again.
  if (inflateReset(&z) != Z_OK) return unexpected(bad_deflate());
  ByteView in = data.subspan(*start);
  z.next_in = nullptr;
  z.avail_in = 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  uint32_t size = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0) {
      // All the input was handed over without Z_STREAM_END, so the member is truncated.
      if (in.empty()) return unexpected(bad_deflate());  // stream ends inside the deflate data
      size_t n = std::min(in.size(), kMaxPiece);
      z.next_in = const_cast<Bytef*>(in.data());
      z.avail_in = uInt(n);
      in = in.subspan(n);
    }
    z.next_out = buf.data();
    z.avail_out = uInt(buf.size());
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return unexpected(bad_deflate());
    size_t got = buf.size() - z.avail_out;
    // Z_BUF_ERROR alone only means no progress this round and is accepted when the input ran out
    // (more is fed next round). With input left and no output, the stream cannot advance and
    // counts as corrupt.
    if (rc == Z_BUF_ERROR && got == 0 && z.avail_in != 0) return unexpected(bad_deflate());
    if (got > 0) {
      crc = crc32(crc, buf.data(), uInt(got));
      size += uint32_t(got);
      auto r = sink(ByteView(buf.data(), got));
      if (!r) return unexpected(r.error());
    }
  }
  // The trailer follows the deflate data directly.
  size_t consumed = size_t(z.next_in - data.data());
  // Inflate stops at the end of the deflate data, so next_in marks where the trailer starts;
  // consumed is counted from the start of the member, header included.
  if (data.size() - consumed < 8) return unexpected(bad_checksum());
  const uint8_t* t = data.data() + consumed;
  // The length is compared modulo 2^32, as the encoder writes it.
  if (get_le32(t) != uint32_t(crc) || get_le32(t + 4) != size) return unexpected(bad_checksum());
  // Header, deflate data and the 8-byte trailer: the amount gzip_decompress_into skips to reach
  // the next member.
  return consumed + 8;
}

}  // namespace

Result<void, IoError> gzip_decompress_into(ByteView data,
                                           const std::function<Result<void, IoError>(ByteView)>& sink) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) throw std::bad_alloc();
  // The guard calls inflateEnd on every return, including a sink failure or a bad member.
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  Bytes buf(kChunk);
  // Members follow one another to the end of the data: whatever follows a
  // member must be another whole member, so zero padding or other stray
  // bytes fail, and success never stands for part of the input.
  do {
    // As a do-while, empty input still goes through decode_member once and fails as an invalid
    // header instead of passing as success.
    auto len = decode_member(z, buf, data, sink);
    if (!len) return unexpected(len.error());
    data = data.subspan(*len);
  } while (!data.empty());
  return {};
}

Result<Bytes, IoError> gzip_decompress(ByteView data) {
  Bytes out;
  // This sink never fails, so any error comes from decoding. On failure the bytes gathered so far
  // are dropped and only the error is returned.
  auto r = gzip_decompress_into(data, [&](ByteView piece) -> Result<void, IoError> {
    out.insert(out.end(), piece.begin(), piece.end());
    return {};
  });
  if (!r) return unexpected(r.error());
  return out;
}

}  // namespace tk
