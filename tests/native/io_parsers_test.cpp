// Field readers: values, widths, and the position left alone on failure.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>
#include <vector>

#include "io/parsers.hpp"

namespace tk {
namespace {

// Every reader seen through one shape: the value's bits widened to u64.
using Reader = std::function<Result<uint64_t>(ByteView, size_t&)>;

// Adapts a reader that returns a value or a SerializationError to the shared Reader shape, so one
// parameterized table can drive readers with different result types.
template <class F>
Reader widen(F f) {
  // The wrapped reader is captured by copy, and the same position reference is forwarded to it, so
  // the position it moves is the one each test checks.
  return [f](ByteView s, size_t& pos) -> Result<uint64_t> {
    auto v = f(s, pos);
    // A failure is passed through unchanged, so the tests see the wrapped reader's own error.
    if (!v) return unexpected(v.error());
    using T = std::decay_t<decltype(*v)>;
    // float and Half results are compared as bit patterns rather than converted to integers, which
    // keeps NaN payload bits comparable for the nan_bits_kept rows; other types are widened by
    // value conversion, so a bool becomes 0 or 1.
    if constexpr (std::is_same_v<T, float>)
      return std::bit_cast<uint32_t>(*v);
    else if constexpr (std::is_same_v<T, Half>)
      return v->bits;
    else
      return uint64_t(*v);
  };
}

struct ReaderCase {
  const char* name;
  Reader read;
  size_t width;
  // Gives the field's bytes low byte first; the test for short input also uses this to build a
  // stream exactly one byte short.
  std::vector<uint8_t> bytes;  // exactly `width` bytes
  uint64_t expected;
};

// Makes gtest show only the case name in failure messages, instead of trying to print the function
// object and bytes.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

const std::vector<ReaderCase>& reader_cases() {
  // The _be rows read the same bytes as their plain rows to show that the byte order flips, e.g.
  // 34 12 gives 0x1234 from parse_u16 and 0x3412 from parse_u16_be; bool_nonzero shows that any
  // nonzero byte reads as 1.
  static const std::vector<ReaderCase> cases{
      {"u8", widen(parse_u8), 1, {0xFE}, 0xFE},
      {"bool_zero", widen(parse_bool), 1, {0x00}, 0},
      {"bool_one", widen(parse_bool), 1, {0x01}, 1},
      {"bool_nonzero", widen(parse_bool), 1, {0x80}, 1},
      {"u16", widen(parse_u16), 2, {0x34, 0x12}, 0x1234},
      {"u16_be", widen(parse_u16_be), 2, {0x34, 0x12}, 0x3412},
      {"u32", widen(parse_u32), 4, {0x78, 0x56, 0x34, 0x12}, 0x12345678},
      {"u32_be", widen(parse_u32_be), 4, {0x78, 0x56, 0x34, 0x12}, 0x78563412},
      {"u64", widen(parse_u64), 8, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x81}, 0x8102030405060708ull},
      {"f16", widen(parse_f16), 2, {0x00, 0x3C}, 0x3C00},
      {"f16_nan_bits_kept", widen(parse_f16), 2, {0x01, 0x7C}, 0x7C01},
      {"f32", widen(parse_f32), 4, {0x00, 0x00, 0xC0, 0x3F}, 0x3FC00000},
      {"f32_nan_bits_kept", widen(parse_f32), 4, {0x01, 0x00, 0x80, 0xFF}, 0xFF800001},
  };
  return cases;
}

class ReaderTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTest, ExactInputReadsValueAndAdvances) {
  const auto& c = GetParam();
  size_t pos = 0;
  auto v = c.read(c.bytes, pos);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, c.expected);
  EXPECT_EQ(pos, c.width);
}

TEST_P(ReaderTest, LongerInputReadsOnlyItsWidthAtAnOffset) {
  const auto& c = GetParam();
  // Three filler bytes before the field and two after it check that the reader starts at pos and
  // consumes exactly width bytes.
  Bytes s{0xEE, 0xEE, 0xEE};
  s.insert(s.end(), c.bytes.begin(), c.bytes.end());
  s.insert(s.end(), {0xDD, 0xDD});
  size_t pos = 3;
  auto v = c.read(s, pos);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, c.expected);
  EXPECT_EQ(pos, 3 + c.width);
}

TEST_P(ReaderTest, ShortInputFailsAndLeavesPosition) {
  const auto& c = GetParam();
  // One byte missing at the end, the position right at the end, the
  // position past the end, and an empty stream.
  Bytes s{0xEE};
  // One filler byte followed by the field minus its last byte, so starting at 1 leaves width - 1
  // bytes.
  s.insert(s.end(), c.bytes.begin(), c.bytes.end() - 1);
  // Starts at one byte short, at the end, one past the end and far past it; each must fail and
  // leave pos where it was.
  for (size_t start : {size_t(1), s.size(), s.size() + 1, size_t(1000)}) {
    size_t pos = start;
    auto v = c.read(s, pos);
    ASSERT_FALSE(v.has_value()) << "start " << start;
    EXPECT_EQ(v.error(), SerializationError::StreamTooShort);
    EXPECT_EQ(pos, start);
  }
  size_t pos = 0;
  auto v = c.read(ByteView{}, pos);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error(), SerializationError::StreamTooShort);
  EXPECT_EQ(pos, 0u);
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderTest, ::testing::ValuesIn(reader_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParseU32, AtLenMinus3Fails) {
  const Bytes s{1, 2, 3, 4, 5, 6};
  // Six bytes starting three from the end leaves three bytes, one short of a u32, which is the
  // boundary case.
  size_t pos = s.size() - 3;
  auto v = parse_u32(s, pos);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error(), SerializationError::StreamTooShort);
  EXPECT_EQ(pos, s.size() - 3);
}

TEST(ParseReaders, ConsecutiveFieldsAdvanceInOrder) {
  // The readers share one position, so fields are read back to back: 1 + 2 + 4 + 1 = 8 bytes end
  // exactly at the stream size, and a further read fails with pos still 8.
  const Bytes s{0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x00};
  size_t pos = 0;
  EXPECT_EQ(parse_u8(s, pos).value(), 0x01);
  EXPECT_EQ(parse_u16(s, pos).value(), 0x1234);
  EXPECT_EQ(parse_u32(s, pos).value(), 0x12345678u);
  EXPECT_FALSE(parse_bool(s, pos).value());
  EXPECT_EQ(pos, s.size());
  EXPECT_FALSE(parse_u8(s, pos).has_value());
  EXPECT_EQ(pos, s.size());
}

// parse_string: a u16 count, then that many bytes of UTF-8.
struct StringCase {
  const char* name;
  std::vector<uint8_t> bytes;
  // The initial position; on failure pos must come back equal to it, even when the count was read
  // and only the text failed.
  size_t start;
  bool ok;
  std::string text;        // when ok
  size_t end;              // position after the read when ok
  SerializationError err;  // when not ok
};

void PrintTo(const StringCase& c, std::ostream* os) { *os << c.name; }

class ParseStringTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(ParseStringTest, Reads) {
  const auto& c = GetParam();
  size_t pos = c.start;
  auto v = parse_string(c.bytes, pos);
  if (c.ok) {
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, c.text);
    EXPECT_EQ(pos, c.end);
  } else {
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error(), c.err);
    EXPECT_EQ(pos, c.start);
  }
}

constexpr auto kShort = SerializationError::StreamTooShort;
// ValueNotFound is the error these rows expect when the bytes are present but are not well-formed
// UTF-8.
constexpr auto kBadText = SerializationError::ValueNotFound;

// The count is two little-endian bytes, and end = start + 2 + count; e.g. at_offset starts at 1,
// reads count 1 and then one byte, and ends at 4. A short count or short text gives
// StreamTooShort; overlong forms, surrogates, values above the Unicode range, or a character cut
// by the count give ValueNotFound.
INSTANTIATE_TEST_SUITE_P(
    Strings, ParseStringTest,
    ::testing::Values(
        StringCase{"abc", {0x03, 0x00, 'a', 'b', 'c'}, 0, true, "abc", 5, {}},
        StringCase{"abc_then_more", {0x03, 0x00, 'a', 'b', 'c', 'd'}, 0, true, "abc", 5, {}},
        StringCase{"at_offset", {0xFF, 0x01, 0x00, 'x'}, 1, true, "x", 4, {}},
        StringCase{"empty_text", {0x00, 0x00}, 0, true, "", 2, {}},
        StringCase{"two_byte_char", {0x02, 0x00, 0xC3, 0xA9}, 0, true, "\xC3\xA9", 4, {}},
        StringCase{"four_byte_char", {0x04, 0x00, 0xF0, 0x9F, 0x98, 0x80}, 0, true, "\xF0\x9F\x98\x80", 6, {}},
        StringCase{"count_too_large", {0x04, 0x00, 'a', 'b', 'c'}, 0, false, "", 0, kShort},
        StringCase{"count_truncated", {0x03}, 0, false, "", 0, kShort},
        StringCase{"no_bytes", {}, 0, false, "", 0, kShort},
        StringCase{"start_past_end", {0x00, 0x00}, 3, false, "", 0, kShort},
        StringCase{"stray_continuation", {0x01, 0x00, 0x80}, 0, false, "", 0, kBadText},
        StringCase{"lone_lead_byte", {0x02, 0x00, 'a', 0xC3}, 0, false, "", 0, kBadText},
        StringCase{"overlong_slash", {0x02, 0x00, 0xC0, 0xAF}, 0, false, "", 0, kBadText},
        StringCase{"overlong_three", {0x03, 0x00, 0xE0, 0x80, 0xAF}, 0, false, "", 0, kBadText},
        StringCase{"surrogate", {0x03, 0x00, 0xED, 0xA0, 0x80}, 0, false, "", 0, kBadText},
        StringCase{"above_unicode", {0x04, 0x00, 0xF4, 0x90, 0x80, 0x80}, 0, false, "", 0, kBadText},
        StringCase{"byte_ff", {0x01, 0x00, 0xFF}, 0, false, "", 0, kBadText},
        StringCase{"char_cut_by_count", {0x01, 0x00, 0xC3, 0xA9}, 0, false, "", 0, kBadText}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(U16VecFromBytes, PairsLittleEndianAndIgnoresOddByte) {
  struct Case {
    Bytes in;
    std::vector<uint16_t> out;
  };
  // Bytes are paired low byte first, and a trailing odd byte is dropped, so one byte gives an
  // empty vector and five bytes give two samples.
  const Case cases[] = {
      {{}, {}},
      {{0x01}, {}},
      {{0x34, 0x12}, {0x1234}},
      {{0x01, 0x00, 0xFF, 0xFF, 0x07}, {0x0001, 0xFFFF}},
  };
  for (const auto& c : cases) EXPECT_EQ(u16_vec_from_bytes(c.in), c.out);
  Bytes channel(2048);
  // 2048 bytes, each set to its index mod 256, make 1024 samples; the last pair is FE FF, which
  // reads as 0xFFFE.
  for (size_t i = 0; i < channel.size(); ++i) channel[i] = uint8_t(i);
  auto samples = u16_vec_from_bytes(channel);
  ASSERT_EQ(samples.size(), 1024u);
  EXPECT_EQ(samples[1023], uint16_t(0xFFFE));
}

}  // namespace
}  // namespace tk
