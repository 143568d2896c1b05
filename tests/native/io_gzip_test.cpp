/*
 * Tests the gzip layer: one-shot gzip_compress, the incremental GzipEncoder, gzip_decompress, and
 * gzip_decompress_into, which hands decoded pieces to a sink. Members are checked byte by byte
 * against the format, a ten-byte header and an eight-byte trailer holding the input's CRC-32 and
 * length, with the expected values computed here by zlib's crc32. Decoding must accept a stream of
 * several members, including members with optional header fields, and must report each kind of
 * damage with a fixed message.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

#include "io/gzip.hpp"
#include "util/random.hpp"

using namespace tk;

namespace {
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The 20 bytes are the ten-byte header, two bytes of deflate data and the eight-byte trailer,
// whose CRC and length are both zero for empty input.
TEST(Gzip, EmptyInputIsTheTwentyByteMember) {
  Bytes z = gzip_compress({});
  const Bytes expected{0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF,
                       0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(z, expected);
  auto back = gzip_decompress(z);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->empty());
}

TEST(Gzip, HeaderTrailerAndRoundTrips) {
  // The fixed seed makes the 300000 noise bytes the same on every run, so a failure can be
  // repeated.
  seed_rng(7);
  std::vector<Bytes> inputs{bytes_of("a = 1\n"), Bytes(200000, 0x41)};
  Bytes noise(300000);
  for (auto& b : noise) b = random_uint<uint8_t>();
  inputs.push_back(noise);
  for (const Bytes& in : inputs) {
    Bytes z = gzip_compress(in);
    // 18 bytes, the header plus the trailer, is the least a member can have.
    ASSERT_GE(z.size(), 18u);
    EXPECT_EQ(Bytes(z.begin(), z.begin() + 10), Bytes({0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF}));
    uint32_t crc = uint32_t(crc32(0, in.data(), uInt(in.size())));
    // The trailer is the last 8 bytes: the input's CRC-32 in bytes t to t+3, then its length
    // modulo 2^32, each with the least significant byte first.
    size_t t = z.size() - 8;
    EXPECT_EQ(uint32_t(z[t]) | uint32_t(z[t + 1]) << 8 | uint32_t(z[t + 2]) << 16 | uint32_t(z[t + 3]) << 24, crc);
    EXPECT_EQ(uint32_t(z[t + 4]) | uint32_t(z[t + 5]) << 8 | uint32_t(z[t + 6]) << 16 | uint32_t(z[t + 7]) << 24,
              uint32_t(in.size()));
    auto back = gzip_decompress(z);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, in);
  }
  // Incremental writes give the same member as one write.
  GzipEncoder enc;
  enc.write(ByteView(noise).first(1000));
  enc.write(ByteView(noise).subspan(1000));
  EXPECT_EQ(enc.finish(), gzip_compress(noise));
}

// A member with extra field, name, comment and header CRC, as other writers
// make them.
Bytes member_with_optional_fields(std::string_view text) {
  Bytes plain = gzip_compress(bytes_of(text));
  // The explicit length of 27 keeps the zero bytes inside the header, which would end a plain C
  // string early.
  std::string head("\x1F\x8B\x08\x1E\0\0\0\0\0\x03\x02\0abname\0comment\0", 27);
  Bytes h = bytes_of(head);
  // The header CRC is the low 16 bits of the CRC-32 of all bytes before it, least significant byte
  // first. After it comes everything of the plain member past its own 10-byte header: the deflate
  // data and the trailer.
  uint32_t hcrc = uint32_t(crc32(0, h.data(), uInt(h.size())));
  const Bytes hcrc_bytes{uint8_t(hcrc), uint8_t(hcrc >> 8)};
  h.insert(h.end(), hcrc_bytes.begin(), hcrc_bytes.end());
  h.insert(h.end(), plain.begin() + 10, plain.end());
  return h;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST(Gzip, OptionalHeaderFields) {
  auto back = gzip_decompress(member_with_optional_fields("x = 2\n"));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, bytes_of("x = 2\n"));
}

TEST(Gzip, EveryMemberOfAStreamIsDecoded) {
  const Bytes a = gzip_compress(bytes_of("a = 1\n")), b = gzip_compress(bytes_of("b = 2\n"));
  const Bytes empty = gzip_compress({});
  Bytes big_in(150000);
  // A byte pattern that shifts every 1000 bytes, with no randomness; for example, i = 1000 gives
  // 7001, stored as 89.
  for (size_t i = 0; i < big_in.size(); ++i) big_in[i] = uint8_t(i * 7 + i / 1000);
  // Many empty members cost time and memory in proportion to their number.
  Bytes many_empty;
  // 2^20 members of 20 bytes make about 20 MiB of input that decodes to nothing before b's text.
  for (int i = 0; i < 1 << 20; ++i) many_empty.insert(many_empty.end(), empty.begin(), empty.end());
  many_empty.insert(many_empty.end(), b.begin(), b.end());
  struct Case {
    const char* what;
    Bytes data;
    Bytes decoded;
  };
  const std::vector<Case> cases{
      {"two members", concat({a, b}), bytes_of("a = 1\nb = 2\n")},
      {"empty members between", concat({empty, a, empty, empty, b, empty}), bytes_of("a = 1\nb = 2\n")},
      {"optional fields, then plain", concat({member_with_optional_fields("x = 2\n"), a}), bytes_of("x = 2\na = 1\n")},
      {"large members", concat({gzip_compress(big_in), a, gzip_compress(big_in)}),
       concat({big_in, bytes_of("a = 1\n"), big_in})},
      {"a million empty members", many_empty, bytes_of("b = 2\n")},
  };
  for (const auto& c : cases) {
    auto back = gzip_decompress(c.data);
    ASSERT_TRUE(back.has_value()) << c.what << ": " << back.error().text();
    EXPECT_EQ(*back, c.decoded) << c.what;
  }
  // The sink sees the members' bytes in order and can stop the decoding
  // in a later member.
  size_t calls = 0;
  // Only the first call's piece is compared, and it must be all of a's text. The error returned on
  // the second call ends decoding, and the call returns that same error.
  auto r = gzip_decompress_into(concat({a, b}), [&](ByteView piece) -> Result<void, IoError> {
    if (++calls == 2) return unexpected(IoError::custom(IoErrorKind::Other, "stop"));
    EXPECT_EQ(Bytes(piece.begin(), piece.end()), bytes_of("a = 1\n"));
    return {};
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "stop");
}

TEST(Gzip, DecoderFailures) {
  Bytes good = gzip_compress(bytes_of("key = \"value\"\nother = 12\n"));
  struct Case {
    const char* what;
    Bytes data;
    const char* text;
  };
  Bytes bad_crc = good;
  // The trailer starts at size - 8, so size - 6 is the third CRC byte, and size - 1 below is the
  // top byte of the length.
  bad_crc.at(bad_crc.size() - 6) ^= 1;
  Bytes bad_len = good;
  bad_len.at(bad_len.size() - 1) ^= 1;
  Bytes bad_deflate = good;
  bad_deflate[10] = 0xFF;  // reserved block type 3
  Bytes bad_flags = good;
  // Index 3 is the header's flag byte, and 0x20 sets a bit the format leaves reserved.
  bad_flags[3] = 0x20;
  // A complete header followed by nothing fails as a deflate error, not a header error. The
  // cut-in-trailer input is the whole member less its last three bytes, since good.end() -
  // good.size() is good.begin(). After a member ends, any further byte starts a new member, so one
  // zero byte or the magic bytes alone fail as a bad header. A damaged member fails with the same
  // message whether it comes first or second.
  std::vector<Case> cases{
      {"not gzip", bytes_of("not a gzip stream"), "invalid gzip header"},
      {"empty", {}, "invalid gzip header"},
      {"header only", Bytes(good.begin(), good.begin() + 10), "corrupt deflate stream"},
      {"reserved flag", bad_flags, "invalid gzip header"},
      {"bad block", bad_deflate, "corrupt deflate stream"},
      {"cut in deflate data", Bytes(good.begin(), good.begin() + 14), "corrupt deflate stream"},
      {"cut in trailer", Bytes(good.end() - good.size(), good.end() - 3),
       "corrupt gzip stream does not have a matching checksum"},
      {"crc", bad_crc, "corrupt gzip stream does not have a matching checksum"},
      {"length", bad_len, "corrupt gzip stream does not have a matching checksum"},
      // What follows a member must be another whole member.
      {"zero byte after", concat({good, Bytes{0}}), "invalid gzip header"},
      {"zero padding after", concat({good, Bytes(512, 0)}), "invalid gzip header"},
      {"garbage after", concat({good, Bytes{0x99}}), "invalid gzip header"},
      {"magic byte after", concat({good, Bytes{0x1F}}), "invalid gzip header"},
      {"magic after", concat({good, Bytes{0x1F, 0x8B}}), "invalid gzip header"},
      {"header after", concat({good, Bytes(good.begin(), good.begin() + 10)}), "corrupt deflate stream"},
      {"second member cut in its deflate data", concat({good, Bytes(good.begin(), good.begin() + 14)}),
       "corrupt deflate stream"},
      {"second member cut in its trailer", concat({good, Bytes(good.begin(), good.end() - 3)}),
       "corrupt gzip stream does not have a matching checksum"},
      {"second member with a bad crc", concat({good, bad_crc}), "corrupt gzip stream does not have a matching checksum"},
      {"second member with a bad length", concat({good, bad_len}),
       "corrupt gzip stream does not have a matching checksum"},
      {"first member with a bad crc", concat({bad_crc, good}), "corrupt gzip stream does not have a matching checksum"},
  };
  for (const auto& c : cases) {
    auto r = gzip_decompress(c.data);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().text(), c.text) << c.what;
    // Every decoding failure, whatever its message, has kind Other.
    EXPECT_EQ(r.error().kind, IoErrorKind::Other) << c.what;
  }
}
