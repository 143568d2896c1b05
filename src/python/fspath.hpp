#pragma once
// A file-system path argument: a str, or an object whose __fspath__()
// gives a str (pathlib.Path).  Anything else is the usual conversion error.
#include <string>

#include "python/convert.hpp"

namespace tk::py {

struct FsPath {
  std::string path;
};
template <>
struct is_plain<FsPath> : std::true_type {};

template <>
struct Converter<FsPath> {
  static FsPath from(PyObject* o) {
    if (PyUnicode_Check(o)) return {to_utf8(o)};
    if (!PyUnicode_Check(o) && PyObject_HasAttrString(o, "__fspath__")) {
      Ref r = check(PyObject_CallMethod(o, "__fspath__", nullptr));
      if (PyUnicode_Check(r.get())) return {to_utf8(r.get())};
    }
    cannot_convert(o, "PathBuf");
  }
};

}  // namespace tk::py
