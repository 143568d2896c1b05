#pragma once
// A stable sort that is safe with a plain `<` on float keys.
//
// std::stable_sort requires a strict weak ordering; `a.t < b.t` with a NaN
// among the times is not one, and the standard algorithm may then misbehave.
// `safe_stable_sort` is a merge sort that only ever asks `less(b, a)` ("does
// b, which comes later, belong before a?") and moves an element ahead of
// another only when that answer is true.  Whatever `less` answers, it
// finishes after O(n log n) comparisons, keeps every element exactly once,
// and never reorders elements that compare equal or incomparable
// (neither less(a, b) nor less(b, a)).  With a strict weak ordering the
// result is the same as std::stable_sort's.
//
// Callers who want NaNs in a fixed place instead sort by `total_order_key`,
// the IEEE 754 totalOrder: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <ranges>
#include <utility>
#include <vector>

namespace tk {

namespace detail {

// Stable insertion sort of [first, last) for short runs.
template <class It, class Less>
void insertion_sort_stable(It first, It last, Less& less) {
  if (first == last) return;
  for (It i = std::next(first); i != last; ++i) {
    if (!less(*i, *std::prev(i))) continue;
    auto v = std::move(*i);
    It j = i;
    do {
      *j = std::move(*std::prev(j));
      --j;
    } while (j != first && less(v, *std::prev(j)));
    *j = std::move(v);
  }
}

// Merge the sorted runs [first, mid) and [mid, last) through `buf`; an
// element of the right run goes first only if it is strictly less.
template <class It, class T, class Less>
void merge_runs(It first, It mid, It last, std::vector<T>& buf, Less& less) {
  if (first == mid || mid == last) return;
  if (!less(*mid, *std::prev(mid))) return;  // already in order
  buf.clear();
  for (It i = first; i != mid; ++i) buf.push_back(std::move(*i));
  auto l = buf.begin();
  It r = mid, out = first;
  while (l != buf.end() && r != last) {
    if (less(*r, *l)) {
      *out = std::move(*r);
      ++r;
    } else {
      *out = std::move(*l);
      ++l;
    }
    ++out;
  }
  while (l != buf.end()) {
    *out = std::move(*l);
    ++l;
    ++out;
  }
}

}  // namespace detail

template <std::random_access_iterator It, class Less = std::less<>>
void safe_stable_sort(It first, It last, Less less = {}) {
  using T = std::iter_value_t<It>;
  const auto n = last - first;
  if (n < 2) return;
  constexpr std::ptrdiff_t kRun = 16;
  for (std::ptrdiff_t i = 0; i < n; i += kRun)
    detail::insertion_sort_stable(first + i, first + std::min(i + kRun, n), less);
  if (n <= kRun) return;
  std::vector<T> buf;
  buf.reserve(size_t(n / 2 + 1));
  for (std::ptrdiff_t width = kRun; width < n; width *= 2) {
    for (std::ptrdiff_t lo = 0; lo + width < n; lo += 2 * width) {
      const std::ptrdiff_t hi = std::min(lo + 2 * width, n);
      detail::merge_runs(first + lo, first + lo + width, first + hi, buf, less);
    }
  }
}

template <std::ranges::random_access_range R, class Less = std::less<>>
void safe_stable_sort(R&& range, Less less = {}) {
  safe_stable_sort(std::ranges::begin(range), std::ranges::end(range), std::move(less));
}

// Sort keys in IEEE 754 totalOrder: compare the results with `<`.
constexpr int32_t total_order_key(float v) {
  const int32_t b = std::bit_cast<int32_t>(v);
  return b ^ int32_t(uint32_t(b >> 31) >> 1);
}
constexpr int64_t total_order_key(double v) {
  const int64_t b = std::bit_cast<int64_t>(v);
  return b ^ int64_t(uint64_t(b >> 63) >> 1);
}
// a before b in totalOrder.
constexpr bool total_order_less(float a, float b) { return total_order_key(a) < total_order_key(b); }
constexpr bool total_order_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

}  // namespace tk
