/*
 * Allocates the float blocks shared by data-frame columns: array new below 2 MiB,
 * huge-page-aligned memory at or above it.
 */
#include "monitoring/moni_frame.hpp"

#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tk {

std::shared_ptr<float[]> make_float_block(size_t n) {
  if (n == 0) return {};
  constexpr size_t kHugePage = size_t{2} << 20;
  // Leaves room for rounding up, so neither n * 4 nor the rounded size can overflow.
  if (n > SIZE_MAX / sizeof(float) - kHugePage) throw std::bad_alloc();
  const size_t bytes = n * sizeof(float);
  if (bytes < kHugePage) return std::shared_ptr<float[]>(new float[n]);
  // aligned_alloc wants a multiple of the alignment: 600000 floats are 2400000 bytes, rounded to
  // 4194304.
  const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p = std::aligned_alloc(kHugePage, rounded);
  if (p == nullptr) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Advice only: where huge pages are not to be had, nothing changes.
  (void)madvise(p, rounded, MADV_HUGEPAGE);
#endif
  return std::shared_ptr<float[]>(static_cast<float*>(p), [](float* q) { std::free(q); });
}

}  // namespace tk
