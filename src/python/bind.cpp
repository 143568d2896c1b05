/*
 * Runtime support for the member builders. It parses a text signature into parameter names and a
 * count of required ones, matches a call's positional and keyword arguments onto those names, and
 * rewrites conversion errors so they carry the argument's name. It also raises the fixed errors
 * the builders use and copies byte-like Python objects into byte vectors. A process-wide table of
 * module functions, keyed by module and name, is filled by static registration objects and read
 * through find_function.
 */
#include "python/bind.hpp"

#include <map>

namespace tk::py {

// Strips one pair of parentheses, splits on commas, trims spaces and skips the "*" and "/"
// markers; a null sig reads as "()". Example: "(run, subrun=None, flag)" gives the names run,
// subrun and flag with required 1, because every name after the first default stays optional.
Signature parse_signature(const char* sig) {
  Signature s;
  std::string_view v = sig ? sig : "()";
  if (!v.empty() && v.front() == '(') v.remove_prefix(1);
  if (!v.empty() && v.back() == ')') v.remove_suffix(1);
  bool optional_seen = false;
  while (!v.empty()) {
    size_t comma = v.find(',');
    std::string_view part = v.substr(0, comma);
    v = comma == std::string_view::npos ? std::string_view() : v.substr(comma + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (part.empty() || part == "*" || part == "/") continue;
    size_t eq = part.find('=');
    std::string_view name = part.substr(0, eq);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    s.names.emplace_back(name);
    if (eq != std::string_view::npos) optional_seen = true;
    if (!optional_seen) s.required = s.names.size();
  }
  return s;
}

// `out` needs one slot per name. Positional arguments fill slots in order, keywords are found by
// linear search, and the required check runs last, so keyword errors are reported before missing
// ones.
void match_args(const Signature& sig, const char* fname, PyObject* args, PyObject* kwargs, PyObject** out) {
  const size_t n = sig.names.size();
  Py_ssize_t npos = args ? PyTuple_Size(args) : 0;
  if (size_t(npos) > n) {
    type_error(std::string(fname) + "() takes " + std::to_string(n) + " positional arguments but " +
               std::to_string(npos) + " were given");
  }
  for (Py_ssize_t i = 0; i < npos; ++i) out[i] = PyTuple_GetItem(args, i);
  for (size_t i = size_t(npos); i < n; ++i) out[i] = nullptr;
  if (kwargs != nullptr && PyDict_Size(kwargs) > 0) {
    Ref items = check(PyDict_Items(kwargs));
    Py_ssize_t m = PyList_Size(items.get());
    for (Py_ssize_t k = 0; k < m; ++k) {
      PyObject* kv = PyList_GetItem(items.get(), k);
      std::string key = to_utf8(PyTuple_GetItem(kv, 0));
      size_t i = 0;
      while (i < n && sig.names[i] != key) ++i;
      if (i == n) type_error(std::string(fname) + "() got an unexpected keyword argument '" + key + "'");
      // A keyword naming a slot already filled positionally, or filled earlier by the same name,
      // is rejected.
      if (out[i] != nullptr)
        type_error(std::string(fname) + "() got multiple values for argument '" + key + "'");
      out[i] = PyTuple_GetItem(kv, 1);  // borrowed from the dict, which outlives the call
    }
  }
  for (size_t i = 0; i < sig.required; ++i) {
    if (out[i] == nullptr)
      type_error(std::string(fname) + "() missing required positional argument: '" + sig.names[i] + "'");
  }
}

void missing_argument() { type_error("missing required argument"); }

// Must run inside a catch handler, since the bare throw rethrows the active exception. A PyError
// is rewritten directly; for PyErrorSet the pending Python exception is fetched, which clears the
// indicator, then turned into text and rethrown as a PyError.
void rethrow_with_argument_name(const char* name) {
  std::string prefix = std::string("argument '") + name + "': ";
  try {
    throw;
  } catch (const PyError& e) {
    if (e.type != PyExc_TypeError) throw;
    throw PyError{PyExc_TypeError, prefix + e.message, e.cause};
  } catch (const PyErrorSet&) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw;
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    // Normalizing makes v an exception instance, which PyException_GetCause and PyObject_Str below
    // rely on.
    PyErr_NormalizeException(&t, &v, &tb);
    Ref tr = Ref::steal(t), vr = Ref::steal(v), tbr = Ref::steal(tb);
    std::string msg;
    if (PyObject* s = v ? PyObject_Str(v) : nullptr) {
      Ref sr = Ref::steal(s);
      msg = to_utf8(s);
    }
    Ref cause = v ? Ref::steal(PyException_GetCause(v)) : Ref();
    throw PyError{PyExc_TypeError, prefix + msg, cause};
  }
}

void cannot_delete_attribute() { raise(PyExc_AttributeError, "can't delete attribute"); }

void cannot_convert(PyObject* o, const char* target) {
  type_error("'" + type_qualname(o) + "' object cannot be converted to '" + target + "'");
}

// Matches by type name plus a __module__ of "numpy", so Python's own bool, whose module differs,
// gives false; a failed attribute lookup clears its error instead of raising.
bool is_numpy_bool(PyObject* o) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(o));
  std::string name = type_qualname(o);
  if (name != "bool" && name != "bool_") return false;
  PyObject* mod = PyObject_GetAttrString(type, "__module__");
  if (mod == nullptr) {
    PyErr_Clear();
    return false;
  }
  Ref m = Ref::steal(mod);
  return PyUnicode_Check(mod) && to_utf8(mod) == "numpy";
}

// str gets its own message before any sequence handling. A buffer that refuses a C-contiguous view
// has its error cleared and falls through to the list and tuple path, where each item converts to
// uint8_t.
std::vector<uint8_t> bytes_from_python(PyObject* o) {
  if (PyUnicode_Check(o)) type_error("Can't extract `str` to `Vec`");
  if (PyBytes_Check(o)) {
    char* p = nullptr;
    Py_ssize_t n = 0;
    check_status(PyBytes_AsStringAndSize(o, &p, &n));
    return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(p), reinterpret_cast<uint8_t*>(p) + n);
  }
  if (PyByteArray_Check(o)) {
    auto* p = reinterpret_cast<uint8_t*>(PyByteArray_AsString(o));
    return std::vector<uint8_t>(p, p + PyByteArray_Size(o));
  }
  if (PyObject_CheckBuffer(o)) {
    Py_buffer view;
    if (PyObject_GetBuffer(o, &view, PyBUF_C_CONTIGUOUS) == 0) {
      auto* p = static_cast<uint8_t*>(view.buf);
      std::vector<uint8_t> out(p, p + view.len);
      PyBuffer_Release(&view);
      return out;
    }
    PyErr_Clear();
  }
  if (PyList_Check(o) || PyTuple_Check(o)) {
    std::vector<uint8_t> out;
    for_each_item<uint8_t>(o, [&](uint8_t v) { out.push_back(v); });
    return out;
  }
  cannot_convert(o, "PyBytes");
}

namespace {
// A function-local static, so registration objects in other translation units can fill it during
// static initialization in any order. A second registration under the same module and name
// replaces the first.
std::map<std::pair<std::string, std::string>, MemberDef>& function_registry() {
  static std::map<std::pair<std::string, std::string>, MemberDef> r;
  return r;
}
}  // namespace

FunctionRegistration::FunctionRegistration(const char* module, std::initializer_list<MemberDef> fns) {
  for (const MemberDef& f : fns) function_registry()[{module, f.name}] = f;
}

// The returned pointer stays valid as more entries are added, because std::map never moves its
// nodes.
const MemberDef* find_function(std::string_view module, std::string_view name) {
  auto& r = function_registry();
  auto it = r.find({std::string(module), std::string(name)});
  return it == r.end() ? nullptr : &it->second;
}

void key_not_found(const std::string& key) { raise(PyExc_KeyError, "Key '" + key + "' not found"); }

void cannot_delete_item() { raise(PyExc_NotImplementedError, "can't delete item"); }

}  // namespace tk::py
