#pragma once
// The dictionary view shared by the monitoring records and heartbeats:
// getter `board_id`, static `keys()` and `get(varname)`.  A record kind
// provides `get_board_id()`, a static `keys()` (any range of names) and
// `std::optional<float> get(std::string_view) const`.
//
//   TK_PY_CLASS(tk::DataSinkHB, "DataSinkHB", "", ..., py::dictionary_view<tk::DataSinkHB>());
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "python/bind.hpp"

namespace tk::py {

template <class T>
auto moni_board_id(const T& rec) {
  return rec.get_board_id();
}

template <class T>
std::vector<std::string> moni_keys() {
  std::vector<std::string> out;
  for (const auto& k : T::keys()) out.emplace_back(k);
  return out;
}

// A name the record does not answer is a KeyError naming the class.
template <class T>
double moni_get(const T& rec, std::string varname) {
  std::optional<float> v = rec.get(varname);
  if (!v) {
    const std::string cls = class_state<T>().name();
    raise(PyExc_KeyError, cls + " does not have a key with name " + varname + "! See " + cls +
                              ".keys() for a list of available keys!");
  }
  return double(*v);
}

template <class T>
Members dictionary_view() {
  return {
      getter<&moni_board_id<T>>("board_id", ""),
      static_method<&moni_keys<T>>("keys", "()", ""),
      method<&moni_get<T>>("get", "(varname)", "Access the (data) members by name"),
  };
}

}  // namespace tk::py
