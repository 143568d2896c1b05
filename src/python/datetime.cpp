/*
 * Builds a timezone-aware UTC datetime through the Python datetime module, caching the class and
 * timezone.utc on the first call and adding microseconds with replace() only when they are not
 * zero.
 */
#include "python/datetime.hpp"

namespace tk::py {

PyObject* make_utc_datetime(int64_t seconds, int32_t microseconds) {
  static PyObject* datetime_cls = import_attr("datetime", "datetime").release();
  static PyObject* utc = [] {
    Ref tz = import_attr("datetime", "timezone");
    return check(PyObject_GetAttrString(tz.get(), "utc")).release();
  }();
  Ref epoch_args = check(Py_BuildValue("(L)", static_cast<long long>(seconds)));
  Ref kwargs = check(PyDict_New());
  check_status(PyDict_SetItemString(kwargs.get(), "tz", utc));
  Ref fromts = check(PyObject_GetAttrString(datetime_cls, "fromtimestamp"));
  Ref dt = check(PyObject_Call(fromts.get(), epoch_args.get(), kwargs.get()));
  // For example, seconds 0 and microseconds 500000 give 1970-01-01 00:00:00.500000+00:00. replace
  // raises ValueError outside 0-999999, and check turns that into PyErrorSet.
  if (microseconds != 0) {
    Ref rep_kwargs = check(Py_BuildValue("{s:i}", "microsecond", int(microseconds)));
    Ref replace = check(PyObject_GetAttrString(dt.get(), "replace"));
    Ref empty = check(PyTuple_New(0));
    dt = check(PyObject_Call(replace.get(), empty.get(), rep_kwargs.get()));
  }
  return dt.release();
}

}  // namespace tk::py
