// The per-thread generator: reproducible after seeding, independent per
// thread, and the helpers stay in their ranges.
#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "protocol_version.hpp"
#include "util/random.hpp"

namespace tk {
namespace {

std::vector<uint64_t> draw(size_t n) {
  std::vector<uint64_t> out;
  for (size_t i = 0; i < n; ++i) out.push_back(rng()());
  return out;
}

TEST(Random, SeedingReproducesTheSequence) {
  seed_rng(42);
  const auto a = draw(8);
  seed_rng(42);
  EXPECT_EQ(draw(8), a);
  seed_rng(43);
  EXPECT_NE(draw(8), a);
  // The helpers draw from the same sequence.
  seed_rng(5);
  const uint8_t u8 = random_uint<uint8_t>();
  const float f = random_unit_float();
  const uint64_t r = random_range(10, 20);
  seed_rng(5);
  EXPECT_EQ(random_uint<uint8_t>(), u8);
  EXPECT_EQ(random_unit_float(), f);
  EXPECT_EQ(random_range(10, 20), r);
}

TEST(Random, EachThreadHasItsOwnGenerator) {
  seed_rng(42);
  const auto main_seq = draw(4);
  seed_rng(42);
  std::vector<uint64_t> seeded_there, fresh1, fresh2;
  std::thread([&] {
    seed_rng(42);
    seeded_there = draw(4);
  }).join();
  std::thread([&] { fresh1 = draw(4); }).join();
  std::thread([&] { fresh2 = draw(4); }).join();
  EXPECT_EQ(seeded_there, main_seq);
  EXPECT_EQ(draw(4), main_seq);  // this thread's sequence was not advanced by the others
  EXPECT_NE(fresh1, fresh2);     // seeded from the operating system
  EXPECT_NE(fresh1, main_seq);
}

TEST(Random, HelpersStayInRange) {
  seed_rng(1);
  bool saw_true = false, saw_false = false, saw_lo = false, saw_hi = false;
  for (int i = 0; i < 20000; ++i) {
    const float f = random_unit_float();
    ASSERT_GE(f, 0.0f);
    ASSERT_LT(f, 1.0f);
    const uint64_t r = random_range(3, 7);
    ASSERT_GE(r, 3u);
    ASSERT_LE(r, 7u);
    saw_lo |= r == 3;
    saw_hi |= r == 7;
    (random_bool() ? saw_true : saw_false) = true;
  }
  EXPECT_TRUE(saw_lo && saw_hi && saw_true && saw_false);
  EXPECT_EQ(random_range(9, 9), 9u);
  random_range(0, UINT64_MAX);  // the whole range is a valid request
}

TEST(Random, ProtocolVersionsEquallyLikely) {
  seed_rng(2024);
  std::array<int, 4> counts{};
  const int n = 40000;
  for (int i = 0; i < n; ++i) {
    switch (protocol_version_random()) {
      case ProtocolVersion::Unknown: ++counts[0]; break;
      case ProtocolVersion::V1: ++counts[1]; break;
      case ProtocolVersion::V2: ++counts[2]; break;
      case ProtocolVersion::V3: ++counts[3]; break;
      default: FAIL() << "not a defined version";
    }
  }
  // Each near n / 4; the bound is about seven standard deviations.
  for (int c : counts) EXPECT_NEAR(c, n / 4, 600);
}

}  // namespace
}  // namespace tk
