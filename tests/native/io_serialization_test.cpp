// Marker search (with its log lines), the fixed-size record pattern and the
// little-endian writers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "io/serialization.hpp"
#include "log_capture.hpp"

namespace tk {
namespace {

using testing::LogCapture;
using testing::LogRecord;
// Log target that the search records carry; rec() puts it into every expected record, so a record
// logged under another target fails the comparison.
constexpr std::string_view kTarget = "tarvik_core::io::serialization";

// One search: find `marker` in `bytes` from index `start`. `expected` is the index of the marker's
// first byte or an error, and `log` is the only record the capture may hold afterwards.
struct SearchCase {
  const char* name;
  uint16_t marker;
  std::vector<uint8_t> bytes;
  size_t start;
  Result<size_t> expected;
  std::optional<LogRecord> log;  // the one record expected, if any
};

// Lets gtest show a failing case by its name rather than by printing the byte vector.
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

LogRecord rec(log::Level l, std::string m) { return {l, std::string(kTarget), std::move(m)}; }

class SearchTest : public ::testing::TestWithParam<SearchCase> {};

// The capture starts before the call, so any record the search emits is seen. With no record
// expected, even one extra line fails the case.
TEST_P(SearchTest, FindsOrFailsWithItsLogLine) {
  const auto& c = GetParam();
  LogCapture logs;
  EXPECT_EQ(search_for_u16(c.marker, c.bytes, c.start), c.expected);
  if (c.log)
    EXPECT_EQ(logs.all(), std::vector<LogRecord>{*c.log});
  else
    EXPECT_TRUE(logs.all().empty());
}

// Shared expected errors: StreamTooShort when the start or the stream length rules out a search,
// ValueNotFound when the search ran but did not match.
const auto kShort = unexpected(SerializationError::StreamTooShort);
const auto kNotFound = unexpected(SerializationError::ValueNotFound);
using log::Level;

// Worked numbers: the last pair of two bytes starts at 0, so the capacity is 0 and start 1 is
// refused; three bytes give capacity 1. The not-found range is [-(size - start):size], e.g. 5
// bytes from 1 gives [-4:5]. The marker is read little-endian, so 0x1234 matches 0x34,0x12 at
// index 1, not 0x12,0x34 at 0. A single byte fails with no record.
INSTANTIATE_TEST_SUITE_P(
    Search, SearchTest,
    ::testing::Values(
        SearchCase{"at_start", 0xAAAA, {0xAA, 0xAA}, 0, 0, {}},
        SearchCase{"start_past_last_pair", 0xAAAA, {0xAA, 0xAA}, 1, kShort,
                   rec(Level::Error, "Start position 1 beyond stream capacity 0!")},
        SearchCase{"start_far_past_end", 0x5555, {0x55, 0x55, 0x55}, 10, kShort,
                   rec(Level::Error, "Start position 10 beyond stream capacity 1!")},
        // Found after the start: the trace line never reaches a sink.
        SearchCase{"after_start", 0x5555, {0x00, 0x55, 0x55}, 0, 1, {}},
        SearchCase{"odd_offset", 0xAAAA, {0x01, 0xAA, 0xAA, 0x02}, 0, 1, {}},
        SearchCase{"last_pair", 0x5555, {0x00, 0x00, 0x00, 0x55, 0x55}, 0, 3, {}},
        SearchCase{"from_later_start", 0xAAAA, {0xAA, 0xAA, 0x00, 0xAA, 0xAA}, 1, 3, {}},
        SearchCase{"low_byte_first", 0x1234, {0x12, 0x34, 0x12}, 0, 1, {}},
        SearchCase{"split_marker", 0x5555, {0x55, 0x00, 0x55}, 0, kNotFound,
                   rec(Level::Warn, "Can not find 21845 in bytestream [-3:3]!")},
        SearchCase{"not_after_start", 0xAAAA, {0xAA, 0xAA, 0x00, 0x00, 0x00}, 1, kNotFound,
                   rec(Level::Warn, "Can not find 43690 in bytestream [-4:5]!")},
        SearchCase{"half_marker_at_end", 0xAAAA, {0x00, 0x00, 0xAA}, 0, kNotFound,
                   rec(Level::Warn, "Can not find 43690 in bytestream [-3:3]!")},
        SearchCase{"empty", 0xAAAA, {}, 0, kShort, rec(Level::Error, "Stream empty!")},
        SearchCase{"one_byte", 0xAAAA, {0xAA}, 0, kShort, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The backing vector holds the marker at indices 2 and 3, but the view stops after index 2. A
// match there would show the search reading the backing memory rather than the view.
TEST(Search, NeverReadsPastTheView) {
  // The marker's second byte sits just outside the view.
  const Bytes backing{0x00, 0x00, 0xAA, 0xAA};
  ByteView view(backing.data(), 3);
  LogCapture logs;
  EXPECT_EQ(search_for_u16(0xAAAA, view, 0), kNotFound);
}

// Trace records are dropped before the capture and debug records reach it. That is why the found
// cases above expect an empty log.
TEST(Search, TraceRecordsNeverReachASink) {
  LogCapture logs;
  log::trace(kTarget, "Found {} at {}", 1, 2);
  log::debug(kTarget, "debug {}", 3);
  EXPECT_EQ(logs.all(), std::vector<LogRecord>{rec(Level::Debug, "debug 3")});
}

// A small fixed-size record: head, a u16 and a u32, tail (10 bytes).
struct Probe {
  static constexpr uint16_t HEAD = 0xAAAA;
  static constexpr uint16_t TAIL = 0x5555;
  // 2 head + 2 for `a` + 4 for `b` + 2 tail.
  static constexpr size_t SIZE = 10;
  uint16_t a = 0;
  uint32_t b = 0;
  // Reads the fields in stream order, each parse moving `pos` on, and passes the first parse error
  // up unchanged. decode_fixed calls it with `pos` already past the head.
  static Result<Probe> decode_fields(ByteView s, size_t& pos) {
    Probe p;
    auto a = parse_u16(s, pos);
    if (!a) return unexpected(a.error());
    auto b = parse_u32(s, pos);
    if (!b) return unexpected(b.error());
    p.a = *a;
    p.b = *b;
    return p;
  }
  // decode_fixed<Probe> locates HEAD, checks the stream length against SIZE, decodes the fields
  // and checks TAIL; the failure cases below show how it orders these steps.
  static Result<Probe> from_bytestream(ByteView s, size_t& pos) { return decode_fixed<Probe>(s, pos); }
  // Field order must match decode_fields: head, a, b, tail, each little-endian.
  Bytes to_bytestream() const {
    Bytes out;
    put_u16(out, HEAD);
    put_u16(out, a);
    put_u32(out, b);
    put_u16(out, TAIL);
    return out;
  }
};

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// a = 0x0201 encodes as 01 02 and b = 0x06050403 as 03 04 05 06, so every field's byte order is
// visible in the encoding.
const Bytes kProbe = Probe{0x0201, 0x06050403}.to_bytestream();

TEST(DecodeFixed, ReadsRecordAndEndsPastTail) {
  EXPECT_EQ(kProbe, (Bytes{0xAA, 0xAA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x55, 0x55}));
  size_t pos = 0;
  auto p = Probe::from_bytestream(kProbe, pos);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->a, 0x0201);
  EXPECT_EQ(p->b, 0x06050403u);
  EXPECT_EQ(pos, Probe::SIZE);
}

// Three junk bytes put the first head at 3, which ends at 13. The 0x77 byte moves the second head
// to 14, which ends at 24 = 4 + 2 * SIZE. The trailing 0x00 is never read.
TEST(DecodeFixed, SkipsJunkBeforeHeadAndReadsBackToBack) {
  const Bytes s = cat({{0x00, 0x13, 0x55}, kProbe, {0x77}, Probe{7, 8}.to_bytestream(), {0x00}});
  size_t pos = 0;
  auto first = Probe::from_bytestream(s, pos);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->a, 0x0201);
  EXPECT_EQ(pos, 3 + Probe::SIZE);
  auto second = Probe::from_bytestream(s, pos);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->a, 7);
  EXPECT_EQ(second->b, 8u);
  EXPECT_EQ(pos, 4 + 2 * Probe::SIZE);
}

// `pos_after` is where a failed decode leaves `pos`: unchanged, except once the head has been
// consumed.
struct FixedFailCase {
  const char* name;
  Bytes bytes;
  size_t start;
  SerializationError err;
  size_t pos_after;
};

void PrintTo(const FixedFailCase& c, std::ostream* os) { *os << c.name; }

class DecodeFixedFailTest : public ::testing::TestWithParam<FixedFailCase> {};

TEST_P(DecodeFixedFailTest, Fails) {
  const auto& c = GetParam();
  LogCapture logs;
  size_t pos = c.start;
  auto p = Probe::from_bytestream(c.bytes, pos);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error(), c.err);
  EXPECT_EQ(pos, c.pos_after);
}

// Worked cases: 9 bytes are below SIZE 10. In cut_after_head the 14 bytes pass the length check,
// but a head at 6 needs up to 16. A tail that is never found gives ValueNotFound. In late_tail the
// head is at 1 and the tail is found at 11 instead of 9, so the result is WrongByteSize with pos
// at 3. Starting at 1 misses the only head, at 0.
INSTANTIATE_TEST_SUITE_P(
    Fixed, DecodeFixedFailTest,
    ::testing::Values(
        // The length check is on the whole stream.
        FixedFailCase{"stream_shorter_than_size", Bytes(kProbe.begin(), kProbe.end() - 1), 0,
                      SerializationError::StreamTooShort, 0},
        FixedFailCase{"empty", {}, 0, SerializationError::StreamTooShort, 0},
        FixedFailCase{"no_head", Bytes(12, 0x00), 0, SerializationError::ValueNotFound, 0},
        // Head found, but the stream ends before the tail could sit there.
        FixedFailCase{"cut_after_head", cat({Bytes(6, 0), Bytes(kProbe.begin(), kProbe.end() - 2)}), 0,
                      SerializationError::StreamTooShort, 0},
        FixedFailCase{"tail_missing", cat({Bytes(kProbe.begin(), kProbe.end() - 2), {0x00, 0x00, 0x00}}), 0,
                      SerializationError::ValueNotFound, 0},
        // Tail two bytes late: pos is left at head + 2.
        FixedFailCase{"late_tail", cat({{0x01}, Bytes(kProbe.begin(), kProbe.end() - 2), {0x00, 0x00, 0x55, 0x55}}),
                      0, SerializationError::WrongByteSize, 3},
        FixedFailCase{"start_past_last_head", kProbe, 1, SerializationError::ValueNotFound, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A record whose fields read more than fits between its head and tail.
struct Greedy {
  static constexpr uint16_t HEAD = 0xAAAA;
  static constexpr uint16_t TAIL = 0x5555;
  // Head and tail only, so no field bytes fit between them.
  static constexpr size_t SIZE = 4;
  // Asks for eight bytes, which always overruns this record.
  static Result<Greedy> decode_fields(ByteView s, size_t& pos) {
    auto v = parse_u64(s, pos);
    if (!v) return unexpected(v.error());
    return Greedy{};
  }
};

// The head at 1 leaves pos at 3. From there parse_u64 has only 2 bytes, so its StreamTooShort is
// returned as is and pos stays 3.
TEST(DecodeFixed, FieldErrorPassesOnAndPosStaysPastHead) {
  const Bytes s{0x00, 0xAA, 0xAA, 0x55, 0x55};
  size_t pos = 0;
  auto r = decode_fixed<Greedy>(s, pos);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), SerializationError::StreamTooShort);
  EXPECT_EQ(pos, 3u);
}

// The 0xEE byte shows that writers append and do not clear. Reading starts at 1 to skip it.
// Strings carry a u16 length before their bytes, and put_bytes adds no prefix, so the final 0x09
// remains unread at size - 1.
TEST(Writers, AppendLittleEndianAndReadBack) {
  Bytes out{0xEE};
  put_u8(out, 0x01);
  put_bool(out, true);
  put_u16(out, 0x1234);
  put_u16_be(out, 0x1234);
  put_u32(out, 0x12345678);
  put_u32_be(out, 0x12345678);
  put_u64(out, 0x0102030405060708ull);
  put_f32(out, 1.5f);
  put_f16(out, Half::from_bits(0x7C01));
  put_string(out, "ab");
  put_bytes(out, Bytes{0x09});
  EXPECT_EQ(out, (Bytes{0xEE, 0x01, 0x01, 0x34, 0x12, 0x12, 0x34, 0x78, 0x56, 0x34, 0x12, 0x12, 0x34, 0x56,
                        0x78, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0xC0, 0x3F, 0x01,
                        0x7C, 0x02, 0x00, 'a', 'b', 0x09}));
  size_t pos = 1;
  EXPECT_EQ(parse_u8(out, pos).value(), 1);
  EXPECT_TRUE(parse_bool(out, pos).value());
  EXPECT_EQ(parse_u16(out, pos).value(), 0x1234);
  EXPECT_EQ(parse_u16_be(out, pos).value(), 0x1234);
  EXPECT_EQ(parse_u32(out, pos).value(), 0x12345678u);
  EXPECT_EQ(parse_u32_be(out, pos).value(), 0x12345678u);
  EXPECT_EQ(parse_u64(out, pos).value(), 0x0102030405060708ull);
  EXPECT_EQ(parse_f32(out, pos).value(), 1.5f);
  EXPECT_EQ(parse_f16(out, pos).value(), Half::from_bits(0x7C01));
  EXPECT_EQ(parse_string(out, pos).value(), "ab");
  EXPECT_EQ(pos, out.size() - 1);
}

// The u16 length caps a string at 65535 bytes. 65534 + 2 would be 65536, so the two-byte character
// and everything after it are dropped. That leaves 65534 bytes, which read back as valid text.
TEST(Writers, OverlongStringIsCutAtACharacterAndReadsBack) {
  // 65534 ASCII bytes, then a two-byte character that would straddle the
  // 65535-byte limit: it is left out whole.
  std::string text(65534, 'x');
  text += "\xC3\xA9tail";
  Bytes out;
  put_string(out, text);
  ASSERT_EQ(out.size(), 2u + 65534u);
  size_t pos = 0;
  auto back = parse_string(out, pos);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, std::string(65534, 'x'));
  // Exactly 65535 bytes fit unchanged.
  out.clear();
  put_string(out, std::string(65535, 'y'));
  EXPECT_EQ(out.size(), 2u + 65535u);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xFF);
}

}  // namespace
}  // namespace tk
