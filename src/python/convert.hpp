/*
 * Decides at compile time how each C++ type crosses into Python. is_plain marks the types that a
 * Converter specialisation handles; every other non-void type is a Record, copied out of or moved
 * into an object of its own class. from_python and to_python dispatch between the two. Container
 * converters call back into them for each element, so records nest freely inside vectors,
 * optionals, tuples and maps. Failures throw: PyErrorSet when a Python error is already pending,
 * otherwise through cannot_convert, type_error, value_error or raise.
 */
#pragma once
// Conversion of plain values between Python and C++.
//
//   from_python<T>(obj)  -> T      (throws TypeError / OverflowError / ValueError)
//   to_python(value)     -> new reference
//
// A type that is not a plain value (numbers, text, bytes, containers,
// optionals) is a record with a Python class of its own: it is converted by
// copying out of / moving into an object of that class (python/class.hpp).
#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "python/class.hpp"
#include "python/core.hpp"
#include "util/narrow.hpp"

namespace tk::py {

// Every arithmetic type is plain, bool and the char types included.
template <class T>
struct is_plain : std::bool_constant<std::is_arithmetic_v<T>> {};
template <>
struct is_plain<std::string> : std::true_type {};
template <>
struct is_plain<std::string_view> : std::true_type {};
template <>
struct is_plain<PyObject*> : std::true_type {};
template <>
struct is_plain<Ref> : std::true_type {};
template <class T, class A>
struct is_plain<std::vector<T, A>> : std::true_type {};
template <class T, size_t N>
struct is_plain<std::array<T, N>> : std::true_type {};
template <class T>
struct is_plain<std::optional<T>> : std::true_type {};
template <class A, class B>
struct is_plain<std::pair<A, B>> : std::true_type {};
template <class... A>
struct is_plain<std::tuple<A...>> : std::true_type {};
template <class K, class V, class C, class A>
struct is_plain<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct is_plain<std::unordered_map<K, V, H, E, A>> : std::true_type {};

// Bytes as a Python `bytes` object (a vector<uint8_t> is a list of ints
// unless wrapped in this).
struct PyBytes {
  std::vector<uint8_t> data;
};
template <>
struct is_plain<PyBytes> : std::true_type {};

// The cv and reference qualifiers are stripped first, so const Foo& is a Record whenever Foo is.
template <class T>
concept Record = !is_plain<std::remove_cvref_t<T>>::value && !std::is_void_v<T>;

template <class T>
struct Converter;  // specialised below

template <class T>
T from_python(PyObject* o) {
  // A record is copied under a shared borrow, so the source object is left as it was; if the
  // object is mutably borrowed, this raises RuntimeError.
  if constexpr (Record<T>)
    return copy_from_python<T>(o);
  else
    return Converter<T>::from(o);
}

template <class T>
PyObject* to_python(T&& v) {
  using U = std::remove_cvref_t<T>;
  // An lvalue or const record is copied into a new object, while an rvalue is moved straight into
  // the allocated object with no temporary.
  if constexpr (Record<U>) {
    // A record handed over is moved once, straight into its object.
    if constexpr (std::is_lvalue_reference_v<T> || std::is_const_v<std::remove_reference_t<T>>)
      return into_python<U>(U(v));
    else
      return alloc_into<U>(type_of<U>(), std::move(v));
  } else
    return Converter<U>::to(std::forward<T>(v));
}

[[noreturn]] void cannot_convert(PyObject* o, const char* target);
// NumPy's boolean scalar (numpy.bool_), which is not a Python bool.
bool is_numpy_bool(PyObject* o);

template <>
struct Converter<bool> {
  // Only True, False and NumPy booleans are accepted; the ints 0 and 1 are rejected.
  static bool from(PyObject* o) {
    if (o == Py_True) return true;
    if (o == Py_False) return false;
    if (is_numpy_bool(o)) {
      int v = PyObject_IsTrue(o);
      if (v < 0) throw PyErrorSet{};
      return v == 1;
    }
    cannot_convert(o, "PyBool");
  }
  static PyObject* to(bool v) { return PyBool_FromLong(v); }
};

template <std::integral I>
  requires(!std::same_as<I, bool>)
struct Converter<I> {
  static I from(PyObject* o) {
    // Any other object is converted through __index__ and the result converted again; floats, str
    // and bytes are refused before that, so 1.0 fails even though it has an exact integer value.
    if (!PyLong_Check(o)) {
      // Objects with __index__ (numpy integers) convert as well; floats do not.
      if (PyFloat_Check(o) || PyUnicode_Check(o) || PyBytes_Check(o)) cannot_convert(o, "PyInt");
      PyObject* idx = PyNumber_Index(o);
      if (idx == nullptr) {
        PyErr_Clear();
        cannot_convert(o, "PyInt");
      }
      Ref r = Ref::steal(idx);
      return from(r.get());
    }
    if constexpr (std::is_signed_v<I>) {
      // The value is read as a 64-bit value and then range-checked, so 200 converted to int8_t
      // raises OverflowError here; PyLong_AsLongLong already raises for values beyond 64 bits.
      long long v = PyLong_AsLongLong(o);
      if (v == -1 && PyErr_Occurred()) throw PyErrorSet{};
      if (v < std::numeric_limits<I>::min() || v > std::numeric_limits<I>::max()) out_of_range();
      return I(v);
    } else {
      // Negative values are rejected before PyLong_AsUnsignedLongLong is called, so -1 converted
      // to uint8_t gives this module's OverflowError message.
      if (PyObject_RichCompareBool(o, zero(), Py_LT) == 1) out_of_range();
      unsigned long long v = PyLong_AsUnsignedLongLong(o);
      if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PyErrorSet{};
      if (v > std::numeric_limits<I>::max()) out_of_range();
      return I(v);
    }
  }
  static PyObject* to(I v) {
    if constexpr (std::is_signed_v<I>)
      return PyLong_FromLongLong(v);
    else
      return PyLong_FromUnsignedLongLong(v);
  }
  [[noreturn]] static void out_of_range() {
    raise(PyExc_OverflowError, "out of range integral type conversion attempted");
  }
  static PyObject* zero() {
    // Created once and kept for the life of the process.
    static PyObject* z = PyLong_FromLong(0);
    return z;
  }
};

template <std::floating_point F>
struct Converter<F> {
  static F from(PyObject* o) {
    // PyFloat_AsDouble also accepts ints and objects with __float__. A genuine -1.0 passes because
    // no error is pending; a real failure is replaced by cannot_convert's message.
    double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      cannot_convert(o, "PyFloat");
    }
    if constexpr (sizeof(F) == 4)
      return nearest_float(v);  // beyond the float range: an infinity
    else
      return F(v);
  }
  static PyObject* to(F v) { return PyFloat_FromDouble(double(v)); }
};

template <>
struct Converter<std::string> {
  static std::string from(PyObject* o) {
    if (!PyUnicode_Check(o)) cannot_convert(o, "PyString");
    return to_utf8(o);
  }
  static PyObject* to(const std::string& s) { return PyUnicode_FromStringAndSize(s.data(), Py_ssize_t(s.size())); }
};
// Only the to-Python direction exists, so from_python<std::string_view> does not compile.
template <>
struct Converter<std::string_view> {
  static PyObject* to(std::string_view s) { return PyUnicode_FromStringAndSize(s.data(), Py_ssize_t(s.size())); }
};

template <>
struct Converter<PyObject*> {
  static PyObject* from(PyObject* o) { return o; }  // borrowed
  static PyObject* to(PyObject* o) { return o; }    // already a new reference
};
template <>
struct Converter<Ref> {
  static Ref from(PyObject* o) { return Ref::borrow(o); }
  static PyObject* to(Ref r) { return r.release(); }
};

// Bytes: bytes, bytearray, any C-contiguous byte buffer, or a list of ints.
std::vector<uint8_t> bytes_from_python(PyObject* o);
template <>
struct Converter<PyBytes> {
  static PyBytes from(PyObject* o) { return {bytes_from_python(o)}; }
  static PyObject* to(const PyBytes& b) {
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data.data()), Py_ssize_t(b.data.size()));
  }
};

template <class T>
struct Converter<std::optional<T>> {
  static std::optional<T> from(PyObject* o) {
    // A null pointer counts as None too, e.g. for an argument that was not passed.
    if (o == nullptr || o == Py_None) return std::nullopt;
    return from_python<T>(o);
  }
  static PyObject* to(std::optional<T> v) {
    if (!v) Py_RETURN_NONE;
    return to_python(std::move(*v));
  }
};

// Iterate any Python iterable, converting each item.
template <class T, class F>
void for_each_item(PyObject* o, F&& f) {
  // str is refused, so "abc" is never read as a sequence of characters.
  if (PyUnicode_Check(o)) cannot_convert(o, "Sequence");
  PyObject* it = PyObject_GetIter(o);
  if (it == nullptr) {
    PyErr_Clear();
    cannot_convert(o, "Sequence");
  }
  Ref itr = Ref::steal(it);
  // PyIter_Next returns null both at the end and on error; the check after the loop tells the two
  // apart. ir releases each item even if converting it throws.
  while (PyObject* item = PyIter_Next(it)) {
    Ref ir = Ref::steal(item);
    f(from_python<T>(item));
  }
  if (PyErr_Occurred()) throw PyErrorSet{};
}

template <class T, class A>
struct Converter<std::vector<T, A>> {
  static std::vector<T, A> from(PyObject* o) {
    if (PyUnicode_Check(o)) type_error("Can't extract `str` to `Vec`");
    // Only vector<uint8_t> takes the bytes and bytearray path; any other element type iterates
    // them as ints.
    if constexpr (std::same_as<T, uint8_t>) {
      if (PyBytes_Check(o) || PyByteArray_Check(o)) return bytes_from_python(o);
    }
    std::vector<T, A> out;
    for_each_item<T>(o, [&](T&& v) { out.push_back(std::move(v)); });
    return out;
  }
  static PyObject* to(std::vector<T, A> v) {
    // PyList_SetItem steals item; if a later conversion throws, list releases the partly filled
    // list.
    Ref list = check(PyList_New(Py_ssize_t(v.size())));
    for (size_t i = 0; i < v.size(); ++i) {
      PyObject* item = to_python(std::move(v[i]));
      if (item == nullptr) throw PyErrorSet{};
      PyList_SetItem(list.get(), Py_ssize_t(i), item);  // steals
    }
    return list.release();
  }
};

template <class T, size_t N>
struct Converter<std::array<T, N>> {
  static std::array<T, N> from(PyObject* o) {
    // Every item is counted but only the first N are stored, so 4 items for N = 3 raise "expected
    // a sequence of 3 items, got 4".
    std::array<T, N> out{};
    size_t n = 0;
    for_each_item<T>(o, [&](T&& v) {
      if (n < N) out[n] = std::move(v);
      ++n;
    });
    if (n != N) value_error("expected a sequence of " + std::to_string(N) + " items, got " + std::to_string(n));
    return out;
  }
  static PyObject* to(std::array<T, N> v) {
    Ref list = check(PyList_New(Py_ssize_t(N)));
    for (size_t i = 0; i < N; ++i) {
      PyObject* item = to_python(std::move(v[i]));
      if (item == nullptr) throw PyErrorSet{};
      PyList_SetItem(list.get(), Py_ssize_t(i), item);
    }
    return list.release();
  }
};

template <class... A>
struct Converter<std::tuple<A...>> {
  static std::tuple<A...> from(PyObject* o) {
    // The object must be an actual tuple of the exact length; a list of the right length is
    // rejected.
    if (!PyTuple_Check(o) || PyTuple_Size(o) != Py_ssize_t(sizeof...(A))) cannot_convert(o, "PyTuple");
    return [&]<size_t... I>(std::index_sequence<I...>) {
      return std::tuple<A...>(from_python<A>(PyTuple_GetItem(o, Py_ssize_t(I)))...);
    }(std::index_sequence_for<A...>{});
  }
  static PyObject* to(std::tuple<A...> t) {
    Ref tup = check(PyTuple_New(Py_ssize_t(sizeof...(A))));
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((PyTuple_SetItem(tup.get(), Py_ssize_t(I), check(to_python(std::move(std::get<I>(t)))).release())), ...);
    }(std::index_sequence_for<A...>{});
    return tup.release();
  }
};
template <class A, class B>
struct Converter<std::pair<A, B>> {
  static std::pair<A, B> from(PyObject* o) {
    // The object must therefore be a 2-tuple.
    auto t = Converter<std::tuple<A, B>>::from(o);
    return {std::move(std::get<0>(t)), std::move(std::get<1>(t))};
  }
  static PyObject* to(std::pair<A, B> p) {
    return Converter<std::tuple<A, B>>::to(std::tuple<A, B>(std::move(p.first), std::move(p.second)));
  }
};

template <class M>
struct MapConverter {
  using K = typename M::key_type;
  using V = typename M::mapped_type;
  static M from(PyObject* o) {
    if (!PyDict_Check(o)) cannot_convert(o, "PyDict");
    M out;
    // Iterating a snapshot of the items keeps the loop valid even if a conversion runs Python code
    // that changes the dict.
    Ref items = check(PyDict_Items(o));
    Py_ssize_t n = PyList_Size(items.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* kv = PyList_GetItem(items.get(), i);
      // If two Python keys convert to the same C++ key, emplace keeps the first one in dict order.
      out.emplace(from_python<K>(PyTuple_GetItem(kv, 0)), from_python<V>(PyTuple_GetItem(kv, 1)));
    }
    return out;
  }
  static PyObject* to(M m) {
    Ref d = check(PyDict_New());
    for (auto& [k, v] : m) {
      // Map keys are const and cannot be moved out, so each key is copied while each value is
      // moved.
      Ref key = check(to_python(K(k)));
      Ref val = check(to_python(std::move(v)));
      check_status(PyDict_SetItem(d.get(), key.get(), val.get()));
    }
    return d.release();
  }
};
template <class K, class V, class C, class A>
struct Converter<std::map<K, V, C, A>> : MapConverter<std::map<K, V, C, A>> {};
template <class K, class V, class H, class E, class A>
struct Converter<std::unordered_map<K, V, H, E, A>> : MapConverter<std::unordered_map<K, V, H, E, A>> {};

}  // namespace tk::py
