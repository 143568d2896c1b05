#pragma once
// Python datetime values, made through the `datetime` module (its C API is
// not part of the limited API).
#include <cstdint>

#include "python/convert.hpp"

namespace tk::py {

// A timezone-aware UTC datetime for seconds (and microseconds) since the epoch.
struct UtcDateTime {
  int64_t seconds = 0;
  int32_t microseconds = 0;
};
template <>
struct is_plain<UtcDateTime> : std::true_type {};

PyObject* make_utc_datetime(int64_t seconds, int32_t microseconds);

template <>
struct Converter<UtcDateTime> {
  static PyObject* to(UtcDateTime t) { return make_utc_datetime(t.seconds, t.microseconds); }
};

}  // namespace tk::py
