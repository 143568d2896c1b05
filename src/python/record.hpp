#pragma once
// Members shared by the record kinds that travel in a TofPacket:
// static from_tofpacket(packet), static from_bytestream(bytestream, pos),
// pack(), static from_random(), and the text form as __repr__/__str__.
#include <string>

#include "packets/packable.hpp"
#include "python/bind.hpp"

namespace tk::py {

// How a record's repr wraps its text form.
enum class ReprStyle : uint8_t {
  PyWrapper,  // "<PyWrapper: " + text + ">"
  ClassName,  // "<" + class name + ": " + text + ">"
  Plain,      // the text form itself
};

template <class T, ReprStyle S>
std::string wrapped_text(const T& rec) {
  if constexpr (S == ReprStyle::PyWrapper)
    return "<PyWrapper: " + std::string(display(rec)) + ">";
  else if constexpr (S == ReprStyle::ClassName)
    return "<" + std::string(class_state<T>().name()) + ": " + std::string(display(rec)) + ">";
  else
    return std::string(display(rec));
}

template <class T, ReprStyle S>
Members text_form() {
  return repr<&wrapped_text<T, S>>();
}

template <Packable T>
Result<T> record_from_tofpacket(const TofPacket& p) {
  return from_tofpacket<T>(p);
}
template <Packable T>
Result<T> record_from_bytestream(PyBytes stream, size_t pos) {
  return T::from_bytestream(ByteView(stream.data), pos);
}
// A TofPacket, or a Result of one for kinds whose byte form can be refused.
template <Packable T>
auto record_pack(const T& rec) {
  return pack(rec);
}
template <class T>
T record_from_random() {
  return T::from_random();
}

template <Packable T, ReprStyle S = ReprStyle::PyWrapper>
Members record_interface() {
  Members m{
      static_method<&record_from_tofpacket<T>, Err::UnpackTofPacket>("from_tofpacket", "(packet)", ""),
      static_method<&record_from_bytestream<T>, Err::Deserialize>("from_bytestream", "(bytestream, pos)", ""),
      method<&record_pack<T>>("pack", "()", "Pack self into a TofPacket to be written on disk\nor sent over network"),
      static_method<&record_from_random<T>>("from_random", "()", ""),
  };
  for (const MemberDef& r : text_form<T, S>()) m.push_back(r);
  return m;
}

}  // namespace tk::py
