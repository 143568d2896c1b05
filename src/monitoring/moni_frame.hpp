#pragma once
// Data frames of the monitoring series: named columns of 32-bit floats cut
// from one block, which the columns (and whatever copies or exports them)
// share.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tk {

// An uninitialised block of n floats (none for n = 0).  A block of several
// megabytes is asked to be backed by huge pages: it is written once from
// start to end right after it is made, so a few large page faults replace
// thousands of small ones.
std::shared_ptr<float[]> make_float_block(size_t n);

// One column: n floats of a shared block, kept alive by the column.
class FloatColumn {
 public:
  FloatColumn() = default;
  FloatColumn(std::shared_ptr<const float[]> block, const float* data, size_t n)
      : block_(std::move(block)), data_(data), size_(n) {}

  const float* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const float* begin() const { return data_; }
  const float* end() const { return data_ + size_; }
  float operator[](size_t i) const { return data_[i]; }

  // Equal values, element by element (so a NaN is unequal, as in a vector).
  friend bool operator==(const FloatColumn& a, const FloatColumn& b) { return std::ranges::equal(a, b); }
  friend bool operator==(const FloatColumn& a, const std::vector<float>& b) { return std::ranges::equal(a, b); }

 private:
  std::shared_ptr<const float[]> block_;
  const float* data_ = nullptr;
  size_t size_ = 0;
};

// Named float columns in order; every column has the same length.
struct MoniFrame {
  std::vector<std::string> names;
  std::vector<FloatColumn> columns;
};

}  // namespace tk
