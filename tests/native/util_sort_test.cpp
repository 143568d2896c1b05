// The NaN-safe stable sort and the total-order float keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "util/sort.hpp"

namespace tk {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Pairs a sort key with the element's starting index, so that the order of equal keys can be
// checked after sorting.
struct Hit {
  float t;
  int id;  // original position
};
// Strict less-than; any comparison involving NaN is false, so a NaN key is neither before nor
// after anything.
bool by_time(const Hit& a, const Hit& b) { return a.t < b.t; }

std::vector<Hit> hits(const std::vector<float>& times) {
  std::vector<Hit> out;
  for (size_t i = 0; i < times.size(); ++i) out.push_back({times[i], int(i)});
  return out;
}

// Every element exactly once; within each stretch free of NaN keys the keys
// ascend and equal keys keep their original order.
void expect_sane(const std::vector<Hit>& sorted, size_t n) {
  // Sorting the ids and matching them to 0..n-1 proves the result is a permutation, with nothing
  // lost or duplicated.
  std::vector<int> ids;
  for (const auto& h : sorted) ids.push_back(h.id);
  std::sort(ids.begin(), ids.end());
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(ids[i], int(i));
  ASSERT_EQ(sorted.size(), n);
  for (size_t i = 1; i < sorted.size(); ++i) {
    const Hit& a = sorted[i - 1];
    const Hit& b = sorted[i];
    // NaN keys have no defined place, so pairs that touch one are not checked.
    if (std::isnan(a.t) || std::isnan(b.t)) continue;
    ASSERT_LE(a.t, b.t) << "at " << i;
    if (a.t == b.t) {
      // Equal keys with ascending ids show the sort kept equal elements in their original order.
      ASSERT_LT(a.id, b.id) << "at " << i;
    }
  }
}

TEST(SafeStableSort, MatchesStdStableSortForOrdinaryKeys) {
  std::mt19937 gen(7);
  // The sizes sit on either side of 16 and 32, and include 0 and 1. Keys drawn from 0..n/3+1 give
  // many repeats; for n = 100 that is 0..34.
  for (size_t n : {0, 1, 2, 3, 15, 16, 17, 31, 32, 33, 100, 1000, 4099}) {
    std::uniform_int_distribution<int> key(0, int(n / 3) + 1);  // many equal keys
    std::vector<float> times(n);
    for (auto& t : times) t = float(key(gen));
    auto ours = hits(times), ref = hits(times);
    safe_stable_sort(ours, by_time);
    std::stable_sort(ref.begin(), ref.end(), by_time);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(ours[i].id, ref[i].id) << "n " << n << " at " << i;
  }
}

TEST(SafeStableSort, NaNKeysTerminateAndKeepOrderAround) {
  struct Case {
    std::vector<float> times;
    std::vector<int> expected_ids;  // empty: only the general properties
  };
  // In {2,1,NaN,4,3} each side of the NaN is sorted on its own, giving ids 1,0,2,4,3. In
  // {NaN,2,2,1} the 1 (id 3) moves ahead of both 2s, and the 2s keep their order 1,2.
  const Case cases[] = {
      {{3.0f, kNaN, 1.0f}, {0, 1, 2}},  // NaN is incomparable: nothing crosses it
      {{kNaN, kNaN, kNaN}, {0, 1, 2}},
      {{2.0f, 1.0f, kNaN, 4.0f, 3.0f}, {1, 0, 2, 4, 3}},
      {{kNaN, 2.0f, 2.0f, 1.0f}, {0, 3, 1, 2}},
      {{1.0f, -kInf, kNaN, kInf, -0.0f, 0.0f}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    auto v = hits(c.times);
    safe_stable_sort(v.begin(), v.end(), by_time);
    expect_sane(v, c.times.size());
    if (!c.expected_ids.empty()) {
      std::vector<int> ids;
      for (const auto& h : v) ids.push_back(h.id);
      EXPECT_EQ(ids, c.expected_ids);
    }
  }
  // Large arrays with NaNs sprinkled in, sizes across the run length.
  std::mt19937 gen(11);
  for (size_t n : {16, 17, 50, 257, 5000}) {
    for (int nan_every : {2, 7, 100}) {
      std::uniform_int_distribution<int> key(0, 20);
      std::vector<float> times(n);
      // Roughly one key in nan_every becomes NaN, so with 2 about half the keys are NaN.
      for (size_t i = 0; i < n; ++i) times[i] = gen() % nan_every == 0 ? kNaN : float(key(gen));
      auto v = hits(times);
      safe_stable_sort(v, by_time);
      expect_sane(v, n);
    }
  }
}

// The comparator answers at random, which is inconsistent. The sort must still return every
// element exactly once, and must stop within a fixed number of comparisons.
TEST(SafeStableSort, ArbitraryAnswersStillGiveAPermutationInBoundedTime) {
  std::mt19937 gen(3);
  size_t calls = 0;
  auto coin = [&](const Hit&, const Hit&) {
    ++calls;
    return (gen() & 1u) != 0;
  };
  const size_t n = 3000;
  auto v = hits(std::vector<float>(n, 0.0f));
  safe_stable_sort(v, coin);
  std::vector<int> ids;
  for (const auto& h : v) ids.push_back(h.id);
  std::sort(ids.begin(), ids.end());
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(ids[i], int(i));
  // For n = 3000 the limit is 60,000 comparator calls.
  EXPECT_LT(calls, n * 20);  // insertion runs of 16 plus log2(n / 16) merge levels
}

// unique_ptr cannot be copied, so this compiles only if the sort moves elements.
TEST(SafeStableSort, MoveOnlyElements) {
  std::vector<std::unique_ptr<int>> v;
  for (int k : {5, 3, 9, 3, 1, 7, 2, 8, 6, 4, 0, 11, 15, 13, 12, 14, 10, 16, 19, 18})
    v.push_back(std::make_unique<int>(k));
  safe_stable_sort(v, [](const auto& a, const auto& b) { return *a < *b; });
  for (size_t i = 1; i < v.size(); ++i) EXPECT_LE(*v[i - 1], *v[i]);
}

TEST(TotalOrder, KeysOrderAllFloatClasses) {
  // The negative NaN with the larger payload comes first, because the order is reversed below
  // zero.
  const float ascending[] = {std::bit_cast<float>(0xFFC00001u),  // -NaN, larger payload first
                             -kNaN,
                             -kInf,
                             -std::numeric_limits<float>::max(),
                             -1.0f,
                             -std::numeric_limits<float>::denorm_min(),
                             -0.0f,
                             0.0f,
                             std::numeric_limits<float>::denorm_min(),
                             1.0f,
                             std::numeric_limits<float>::max(),
                             kInf,
                             kNaN,
                             std::bit_cast<float>(0x7FC00001u)};
  for (size_t i = 1; i < std::size(ascending); ++i) {
    // Checks that the key is strictly increasing, that total_order_less agrees with it in both
    // directions, and that the double overload agrees as well.
    EXPECT_LT(total_order_key(ascending[i - 1]), total_order_key(ascending[i])) << i;
    EXPECT_TRUE(total_order_less(ascending[i - 1], ascending[i])) << i;
    EXPECT_FALSE(total_order_less(ascending[i], ascending[i - 1])) << i;
    EXPECT_LT(total_order_key(double(ascending[i - 1])), total_order_key(double(ascending[i]))) << i;
  }
  std::vector<float> v{1.0f, kNaN, -0.0f, -kInf, 0.0f, -kNaN, 2.0f};
  // With total_order_less, NaNs are ordered too: -NaN goes first, -0 comes before +0, and +NaN
  // goes last.
  safe_stable_sort(v, [](float a, float b) { return total_order_less(a, b); });
  EXPECT_TRUE(std::signbit(v[0]) && std::isnan(v[0]));
  EXPECT_EQ(v[1], -kInf);
  EXPECT_TRUE(v[2] == 0.0f && std::signbit(v[2]));
  EXPECT_TRUE(v[3] == 0.0f && !std::signbit(v[3]));
  EXPECT_EQ(v[4], 1.0f);
  EXPECT_EQ(v[5], 2.0f);
  EXPECT_TRUE(!std::signbit(v[6]) && std::isnan(v[6]));
}

}  // namespace
}  // namespace tk
