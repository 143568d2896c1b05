#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

#include "io/gzip.hpp"
#include "util/random.hpp"

using namespace tk;

namespace {
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
}  // namespace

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
  seed_rng(7);
  std::vector<Bytes> inputs{bytes_of("a = 1\n"), Bytes(200000, 0x41)};
  Bytes noise(300000);
  for (auto& b : noise) b = random_uint<uint8_t>();
  inputs.push_back(noise);
  for (const Bytes& in : inputs) {
    Bytes z = gzip_compress(in);
    ASSERT_GE(z.size(), 18u);
    EXPECT_EQ(Bytes(z.begin(), z.begin() + 10), Bytes({0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF}));
    uint32_t crc = uint32_t(crc32(0, in.data(), uInt(in.size())));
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

TEST(Gzip, OptionalHeaderFieldsAndTrailingBytes) {
  // A member with extra field, name, comment and header CRC, as other
  // writers make them, followed by bytes that are not read.
  Bytes plain = gzip_compress(bytes_of("x = 2\n"));
  std::string head("\x1F\x8B\x08\x1E\0\0\0\0\0\x03\x02\0abname\0comment\0", 27);
  Bytes h = bytes_of(head);
  uint32_t hcrc = uint32_t(crc32(0, h.data(), uInt(h.size())));
  const Bytes hcrc_bytes{uint8_t(hcrc), uint8_t(hcrc >> 8)};
  h.insert(h.end(), hcrc_bytes.begin(), hcrc_bytes.end());
  h.insert(h.end(), plain.begin() + 10, plain.end());
  h.push_back(0x99);
  auto back = gzip_decompress(h);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, bytes_of("x = 2\n"));
}

TEST(Gzip, DecoderFailures) {
  Bytes good = gzip_compress(bytes_of("key = \"value\"\nother = 12\n"));
  struct Case {
    const char* what;
    Bytes data;
    const char* text;
  };
  Bytes bad_crc = good;
  bad_crc.at(bad_crc.size() - 6) ^= 1;
  Bytes bad_len = good;
  bad_len.at(bad_len.size() - 1) ^= 1;
  Bytes bad_deflate = good;
  bad_deflate[10] = 0xFF;  // reserved block type 3
  Bytes bad_flags = good;
  bad_flags[3] = 0x20;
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
  };
  for (const auto& c : cases) {
    auto r = gzip_decompress(c.data);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().text(), c.text) << c.what;
    EXPECT_EQ(r.error().kind, IoErrorKind::Other) << c.what;
  }
}
