#pragma once
// Python classes of one-byte enumerations, generated from their EnumTraits
// table: one class attribute per value (made once, with the type), `int()`,
// equality against the same class or an int 0-255 only (ordering raises
// TypeError), repr/str "ClassName.Value", optional hash = code, `from_u8`.
//
//   TK_PY_CLASS(tk::DataType, "DataType", "doc", py::enumeration<tk::DataType>());
//   TK_PY_CLASS(tk::EventStatus, "EventStatus", "", py::enumeration<tk::EventStatus>(py::Hash::Code));
#include <string>

#include "python/bind.hpp"
#include "util/enum_table.hpp"

namespace tk::py {

enum class Hash : bool { None = false, Code = true };

template <TableEnum E>
E enum_value_from_u8(uint8_t byte) {
  if constexpr (requires { EnumTraits<E>::from_u8(byte); })
    return EnumTraits<E>::from_u8(byte);
  else
    return enum_from_u8<E>(byte);
}

template <TableEnum E>
struct EnumEntries {
  template <size_t I>
  static PyObject* make_value() {
    return guard<PyObject*>(nullptr, [] { return into_python<E>(E(EnumTraits<E>::entries[I].value)); });
  }

  static std::string repr_text(const E& e) {
    return std::string(EnumTraits<E>::class_name) + "." + std::string(enum_name(e));
  }

  static PyObject* to_int(PyObject* self) {
    return guard<PyObject*>(nullptr, [&] {
      Shared<E> s(self);
      return PyLong_FromLong(static_cast<long>(static_cast<uint8_t>(s.get())));
    });
  }

  static Py_hash_t hash(PyObject* self) {
    return guard<Py_hash_t>(-1, [&] {
      Shared<E> s(self);
      return Py_hash_t(static_cast<uint8_t>(s.get()));
    });
  }

  static PyObject* richcompare(PyObject* self, PyObject* other, int op) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
      if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
      uint8_t a = 0, b = 0;
      try {
        Shared<E> s(self);
        a = static_cast<uint8_t>(s.get());
      } catch (const PyError&) {
        Py_RETURN_NOTIMPLEMENTED;
      }
      if (has_type(other, type_of<E>())) {
        try {
          Shared<E> o(other);
          b = static_cast<uint8_t>(o.get());
        } catch (const PyError&) {
          Py_RETURN_NOTIMPLEMENTED;
        }
      } else {
        // An int in 0-255 (bools included) compares by code; anything else
        // is not comparable and Python falls back to identity.
        if (!PyLong_Check(other)) Py_RETURN_NOTIMPLEMENTED;
        long v = PyLong_AsLong(other);
        if (v == -1 && PyErr_Occurred()) {
          PyErr_Clear();
          Py_RETURN_NOTIMPLEMENTED;
        }
        if (v < 0 || v > 255) Py_RETURN_NOTIMPLEMENTED;
        b = uint8_t(v);
      }
      return PyBool_FromLong((a == b) == (op == Py_EQ));
    });
  }

  template <size_t... I>
  static void add_values(Members& out, std::index_sequence<I...>) {
    (out.push_back(MemberDef{MemberKind::ClassAttr, EnumTraits<E>::entries[I].name.data(), nullptr, nullptr,
                             reinterpret_cast<void*>(&make_value<I>)}),
     ...);
  }
};

// The generated members of an enumeration class.  Names in EnumTraits
// tables are string literals, so `.data()` is NUL-terminated.
template <TableEnum E>
Members enumeration(Hash h = Hash::None, bool with_from_u8 = true) {
  using X = EnumEntries<E>;
  Members m;
  X::add_values(m, std::make_index_sequence<EnumTraits<E>::entries.size()>{});
  m.push_back(slot(Py_nb_int, reinterpret_cast<void*>(&X::to_int)));
  m.push_back(slot(Py_tp_richcompare, reinterpret_cast<void*>(&X::richcompare)));
  for (const MemberDef& r : repr<&X::repr_text>()) m.push_back(r);
  if (h == Hash::Code) m.push_back(slot(Py_tp_hash, reinterpret_cast<void*>(&X::hash)));
  if (with_from_u8) m.push_back(static_method<&enum_value_from_u8<E>>("from_u8", "(byte)", ""));
  return m;
}

}  // namespace tk::py
