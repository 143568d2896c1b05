#pragma once
// Data frames for Python: named columns of 32-bit floats are handed to the
// data-frame package (polars) through the Arrow C data interface, as one
// struct array exported by `__arrow_c_array__` (the Arrow PyCapsule
// protocol).  The column storage is shared with the exported arrays, not
// copied.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "monitoring/moni_frame.hpp"
#include "python/core.hpp"

namespace tk::py {

// The two structs of the Arrow C data interface, as the interface fixes them.
struct ArrowSchema {
  const char* format;
  const char* name;
  const char* metadata;
  int64_t flags;
  int64_t n_children;
  ArrowSchema** children;
  ArrowSchema* dictionary;
  void (*release)(ArrowSchema*);
  void* private_data;
};

struct ArrowArray {
  int64_t length;
  int64_t null_count;
  int64_t offset;
  int64_t n_buffers;
  int64_t n_children;
  const void** buffers;
  ArrowArray** children;
  ArrowArray* dictionary;
  void (*release)(ArrowArray*);
  void* private_data;
};

// Named float columns of equal length, in order: a monitoring data frame
// as it is.
using Float32Columns = MoniFrame;

// The columns as an Arrow struct array with one non-nullable float32 child
// per column ("+s" of "f"); each struct owns what it points to and frees it
// through its release callback.
void export_schema(const Float32Columns& cols, ArrowSchema* out);
void export_array(std::shared_ptr<const Float32Columns> cols, ArrowArray* out);

// A polars DataFrame with one Float32 column per name, in order.  An error
// of polars (or of importing it) is left set and thrown as PyErrorSet.
Ref polars_dataframe(Float32Columns cols);

}  // namespace tk::py
