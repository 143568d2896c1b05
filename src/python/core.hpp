#pragma once
// Basics of the binding layer: owned references, the exceptions that carry a
// Python error through C++ code, and the trampoline that stops every C++
// exception at the boundary.
//
// Inside binding code a failure is thrown: `PyErrorSet` when a CPython call
// already set the Python exception, `PyError` to raise a given exception
// class with a message.  Any other C++ exception is a broken invariant and
// reaches Python as the internal-error exception (derived from BaseException).
#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030B0000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tk::py {

// An owned (strong) reference.
class Ref {
 public:
  Ref() = default;
  static Ref steal(PyObject* o) { return Ref(o); }
  static Ref borrow(PyObject* o) {
    Py_XINCREF(o);
    return Ref(o);
  }
  Ref(const Ref& r) : p_(r.p_) { Py_XINCREF(p_); }
  Ref(Ref&& r) noexcept : p_(std::exchange(r.p_, nullptr)) {}
  Ref& operator=(Ref r) noexcept {
    std::swap(p_, r.p_);
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }
  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit Ref(PyObject* o) : p_(o) {}
  PyObject* p_ = nullptr;
};

// A CPython call failed and left its exception set.
struct PyErrorSet {};

// Raise `type` (a borrowed exception class) with `message`.
struct PyError {
  PyObject* type;
  std::string message;
  Ref cause;         // optional __cause__
  int os_errno = 0;  // when not 0, the `errno` attribute of an OSError
  void restore() const;
};

// A broken invariant: reaches Python as the internal-error exception.
struct InternalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws PyErrorSet when `o` is null, else returns it as an owned Ref.
inline Ref check(PyObject* o) {
  if (o == nullptr) throw PyErrorSet{};
  return Ref::steal(o);
}
inline void check_status(int rc) {
  if (rc < 0) throw PyErrorSet{};
}

[[noreturn]] void raise(PyObject* type, std::string message);
[[noreturn]] inline void type_error(std::string m) { raise(PyExc_TypeError, std::move(m)); }
[[noreturn]] inline void value_error(std::string m) { raise(PyExc_ValueError, std::move(m)); }

// The internal-error class: "tarvik_core_py.InternalError", base BaseException.
PyObject* internal_error_type();
void set_internal_error(const char* text);

// Sets the Python exception for the C++ exception being handled.
void set_error_from_current_exception() noexcept;

// Runs `f` and turns any C++ exception into a Python exception and the
// error value `err` (nullptr, -1, ...).
template <class R, class F>
R guard(R err, F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    set_error_from_current_exception();
    return err;
  }
}

// Text helpers.
Ref str(std::string_view s);
std::string to_utf8(PyObject* s);  // s must be a str
// Qualified name of an object's type ("<failed to extract type name>" if unreadable).
std::string type_qualname(PyObject* o);

// Fetch and later restore whatever exception is pending (logging bridge).
class SavedError {
 public:
  SavedError() { PyErr_Fetch(&t_, &v_, &tb_); }
  ~SavedError() { PyErr_Restore(t_, v_, tb_); }
  SavedError(const SavedError&) = delete;
  SavedError& operator=(const SavedError&) = delete;

 private:
  PyObject *t_ = nullptr, *v_ = nullptr, *tb_ = nullptr;
};

// Import `module` and return attribute `name` (new reference).
Ref import_attr(const char* module, const char* name);

}  // namespace tk::py
