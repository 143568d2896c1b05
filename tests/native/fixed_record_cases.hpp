// The standard decoding cases of a fixed-size record (head 0xAAAA, tail
// 0x5555 exactly SIZE - 2 bytes after it), built from the record's wire
// bytes, and the one check each case runs.  A test adds the cases of its
// own with `with`, and instantiates a TEST_P over them:
//
//   class XDecode : public ::testing::TestWithParam<testing::FixedRecordCase> {};
//   TEST_P(XDecode, Table) { testing::expect_fixed_decode<X>(GetParam(), sample()); }
//   INSTANTIATE_TEST_SUITE_P(Vectors, XDecode, ::testing::ValuesIn(testing::fixed_record_cases(kWire)),
//                            testing::fixed_case_name);
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "errors.hpp"
#include "io/parsers.hpp"
#include "log_capture.hpp"

namespace tk::testing {

struct FixedRecordCase {
  std::string name;
  Bytes stream;
  size_t start = 0;
  std::optional<SerializationError> error;  // none: decodes to the expected value
  size_t end_pos = 0;
  bool quiet = false;  // the decoder fails before any search, so nothing is logged
};

inline Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The record with its tail bytes zeroed and, unless `shift` is 0, a tail
// `shift` bytes later than it belongs.
inline Bytes with_tail_moved(const Bytes& wire, size_t shift) {
  Bytes b(wire.begin(), wire.end() - 2);
  b.insert(b.end(), shift, 0);
  return cat(b, shift == 0 ? Bytes{0, 0} : Bytes{0x55, 0x55});
}

inline std::vector<FixedRecordCase> fixed_record_cases(const Bytes& wire) {
  using E = SerializationError;
  const size_t n = wire.size();
  return {
      {"exact", wire, 0, {}, n},
      {"junk_before_head", cat({1, 2, 3}, wire), 0, {}, n + 3},
      {"start_inside_junk", cat({1, 2, 3}, wire), 1, {}, n + 3},
      {"trailing_bytes", cat(wire, {0xAA, 0xAA}), 0, {}, n},
      {"one_byte_short", Bytes(wire.begin(), wire.end() - 1), 0, E::StreamTooShort, 0, true},
      {"tail_one_late", with_tail_moved(wire, 1), 0, E::WrongByteSize, 2},
      {"tail_two_late", with_tail_moved(wire, 2), 0, E::WrongByteSize, 2},
      {"tail_missing", with_tail_moved(wire, 0), 0, E::ValueNotFound, 0},
      {"no_head", Bytes(n + 6, 0), 0, E::ValueNotFound, 0},
      {"start_past_end", wire, 2 * n, E::StreamTooShort, 2 * n},
  };
}

inline std::vector<FixedRecordCase> with(std::vector<FixedRecordCase> cases,
                                         std::vector<FixedRecordCase> more) {
  for (auto& c : more) cases.push_back(std::move(c));
  return cases;
}

inline std::string fixed_case_name(const ::testing::TestParamInfo<FixedRecordCase>& info) {
  return info.param.name;
}

template <class T>
void expect_fixed_decode(const FixedRecordCase& c, const T& expected) {
  size_t pos = c.start;
  LogCapture logs;
  auto r = T::from_bytestream(c.stream, pos);
  if (c.error) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), *c.error);
  } else {
    ASSERT_TRUE(r.has_value()) << display(r.error());
    EXPECT_EQ(*r, expected);
  }
  EXPECT_EQ(pos, c.end_pos);
  if (c.quiet) EXPECT_TRUE(logs.all().empty());
}

}  // namespace tk::testing
