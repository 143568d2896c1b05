/*
 * Carries Python errors through C++ and back: code throws PyError or PyErrorSet, and
 * set_error_from_current_exception, called inside a catch handler, turns them into the pending
 * Python exception, while the text and import helpers throw PyErrorSet whenever CPython fails.
 */
#include "python/core.hpp"

namespace tk::py {

void PyError::restore() const {
  PyErr_SetString(type, message.c_str());
  // In the plain case the type and message string already make the whole exception, so no
  // exception object is built.
  if (!cause && os_errno == 0) return;
  PyObject *t, *v, *tb;
  PyErr_Fetch(&t, &v, &tb);
  // Normalizing turns the pending type and string pair into an exception instance, so its cause
  // and errno can be set.
  PyErr_NormalizeException(&t, &v, &tb);
  if (v != nullptr) {
    // The copy adds a reference that PyException_SetCause takes over, leaving this object's own
    // cause untouched.
    if (cause) PyException_SetCause(v, Ref(cause).release());  // steals
    // Only the number: with `strerror` set too, str() would become
    // "[Errno N] ..." instead of the message.
    if (os_errno != 0) {
      Ref n = Ref::steal(PyLong_FromLong(os_errno));
      // A failure here drops only the errno attribute; the main exception is still restored below.
      if (!n || PyObject_SetAttrString(v, "errno", n.get()) < 0) PyErr_Clear();
    }
  }
  PyErr_Restore(t, v, tb);
}

void raise(PyObject* type, std::string message) { throw PyError{type, std::move(message), {}}; }

PyObject* internal_error_type() {
  static PyObject* type = nullptr;
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc("tarvik_core_py.InternalError",
                                     "A broken invariant inside tarvik_core ended the operation.",
                                     PyExc_BaseException, nullptr);
  }
  return type;
}

void set_internal_error(const char* text) {
  PyObject* t = internal_error_type();
  if (t == nullptr) return;  // the failure to make the class is the pending error
  PyErr_SetString(t, text);
}

void set_error_from_current_exception() noexcept {
  try {
    // Rethrows the exception being handled, so this works only when called from inside a catch
    // block.
    throw;
  } catch (const PyErrorSet&) {
    if (!PyErr_Occurred())
      PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
  } catch (const PyError& e) {
    e.restore();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    set_internal_error(e.what());
  } catch (...) {
    set_internal_error("unknown internal error");
  }
}

Ref str(std::string_view s) { return check(PyUnicode_FromStringAndSize(s.data(), Py_ssize_t(s.size()))); }

std::string to_utf8(PyObject* s) {
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(s, &n);
  if (p == nullptr) throw PyErrorSet{};
  return std::string(p, size_t(n));
}

std::string type_qualname(PyObject* o) {
  PyObject* q = PyType_GetQualName(Py_TYPE(o));
  if (q == nullptr) {
    PyErr_Clear();
    return "<failed to extract type name>";
  }
  Ref qr = Ref::steal(q);
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(q, &n);
  if (p == nullptr) {
    PyErr_Clear();
    return "<failed to extract type name>";
  }
  return std::string(p, size_t(n));
}

Ref import_attr(const char* module, const char* name) {
  Ref m = check(PyImport_ImportModule(module));
  return check(PyObject_GetAttrString(m.get(), name));
}

}  // namespace tk::py
