#pragma once
// NumPy arrays from native vectors and back.
//
// `NdArray<T>` returned from a member becomes a numpy array that owns the
// vector without copying it (a small buffer holder is the array's base);
// taken as a parameter it accepts any C-contiguous buffer of the right item
// type (numpy arrays, array.array) or a list of numbers, copied in.
// T is uint8_t, uint16_t, uint32_t, int32_t, uint64_t, float or double.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "python/convert.hpp"

namespace tk::py {

template <class T>
struct NdArray {
  std::vector<T> data;
  std::vector<Py_ssize_t> shape;  // empty: one-dimensional
};
template <class T>
struct is_plain<NdArray<T>> : std::true_type {};

// Type-erased owner of the bytes behind an array.
struct ArrayStorage {
  virtual ~ArrayStorage() = default;
  void* data = nullptr;
  Py_ssize_t bytes = 0;
  Py_ssize_t itemsize = 0;
  const char* format = "B";
};

// Builds a numpy array over `storage` (taken over) with the numpy dtype
// name `dtype` and the given shape.
PyObject* make_array(std::unique_ptr<ArrayStorage> storage, const char* dtype, const std::vector<Py_ssize_t>& shape);

// Reads a C-contiguous buffer of items of `format`/`itemsize` (copied).
// Returns false (no error set) when `o` has no buffer interface.
bool read_buffer(PyObject* o, const char* format, Py_ssize_t itemsize, const char* dtype, std::vector<char>& out,
                 Py_ssize_t& count);

template <class T>
struct ArrayType;
template <> struct ArrayType<uint8_t> { static constexpr const char* format = "B"; static constexpr const char* dtype = "uint8"; };
template <> struct ArrayType<uint16_t> { static constexpr const char* format = "H"; static constexpr const char* dtype = "uint16"; };
template <> struct ArrayType<uint32_t> { static constexpr const char* format = "I"; static constexpr const char* dtype = "uint32"; };
template <> struct ArrayType<int32_t> { static constexpr const char* format = "i"; static constexpr const char* dtype = "int32"; };
template <> struct ArrayType<uint64_t> { static constexpr const char* format = "Q"; static constexpr const char* dtype = "uint64"; };
template <> struct ArrayType<int64_t> { static constexpr const char* format = "q"; static constexpr const char* dtype = "int64"; };
template <> struct ArrayType<float> { static constexpr const char* format = "f"; static constexpr const char* dtype = "float32"; };
template <> struct ArrayType<double> { static constexpr const char* format = "d"; static constexpr const char* dtype = "float64"; };

template <class T>
struct VectorStorage : ArrayStorage {
  explicit VectorStorage(std::vector<T>&& v) : vec(std::move(v)) {
    data = vec.data();
    bytes = Py_ssize_t(vec.size() * sizeof(T));
    itemsize = sizeof(T);
    format = ArrayType<T>::format;
  }
  std::vector<T> vec;
};

template <class T>
struct Converter<NdArray<T>> {
  static PyObject* to(NdArray<T> a) {
    std::vector<Py_ssize_t> shape = a.shape;
    return make_array(std::make_unique<VectorStorage<T>>(std::move(a.data)), ArrayType<T>::dtype, shape);
  }
  static NdArray<T> from(PyObject* o) {
    std::vector<char> raw;
    Py_ssize_t n = 0;
    if (read_buffer(o, ArrayType<T>::format, sizeof(T), ArrayType<T>::dtype, raw, n)) {
      NdArray<T> a;
      a.data.resize(size_t(n));
      if (n > 0) std::memcpy(a.data.data(), raw.data(), size_t(n) * sizeof(T));
      return a;
    }
    return NdArray<T>{Converter<std::vector<T>>::from(o), {}};
  }
};

// A parameter that must be a one-dimensional buffer of exactly T (a numpy
// array of that dtype): another type, item type or dimension is a TypeError,
// a non-contiguous array an internal error.  The items are copied.
template <class T>
struct Array1D {
  std::vector<T> data;
};
template <class T>
struct is_plain<Array1D<T>> : std::true_type {};

void read_buffer_1d(PyObject* o, const char* format, Py_ssize_t itemsize, const char* dtype, std::vector<char>& out,
                    Py_ssize_t& count);

template <class T>
struct Converter<Array1D<T>> {
  static Array1D<T> from(PyObject* o) {
    std::vector<char> raw;
    Py_ssize_t n = 0;
    read_buffer_1d(o, ArrayType<T>::format, sizeof(T), ArrayType<T>::dtype, raw, n);
    Array1D<T> a;
    a.data.resize(size_t(n));
    if (n > 0) std::memcpy(a.data.data(), raw.data(), size_t(n) * sizeof(T));
    return a;
  }
};

// A copied array from any contiguous range of T.
template <class T>
NdArray<T> ndarray(std::vector<T> v, std::vector<Py_ssize_t> shape = {}) {
  return NdArray<T>{std::move(v), std::move(shape)};
}

}  // namespace tk::py
