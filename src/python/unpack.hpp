#pragma once
// The generic `TofPacket.unpack`: one table, keyed by the packet type, of
// how a packet's payload becomes a Python object.  Each record kind that
// travels in a TofPacket adds its own row from its class table, at load
// time, so the dispatch needs no edit when a kind is bound:
//
//   TK_PY_UNPACK_ROW(tk::TofPacketType::DataSinkHB, tk::DataSinkHB);
//
// A row decodes with the kind's typed unpack (`tk::from_tofpacket<T>`, which
// for kinds with `unpack_tofpacket` accepts several packet types: TofEvent
// registers one row for TofEvent and one for TofEventDeprecated) and hands
// the record over as a new object of its class.  A decoding failure raises
// ValueError with the error's display text alone.
#include "packets/packable.hpp"
#include "packets/tof_packet.hpp"
#include "python/bind.hpp"

namespace tk::py {

using UnpackFn = PyObject* (*)(const TofPacket&);

struct UnpackRow {
  UnpackRow(TofPacketType type, UnpackFn fn);
};

// The row of one record kind: typed unpack, then a new object of its class.
template <Packable T>
PyObject* unpack_record(const TofPacket& p) {
  Result<T> r = from_tofpacket<T>(p);
  if (!r) raise_error(Err::Value, r.error());
  return into_python<T>(std::move(*r));
}

// The record the packet's type names, as a new Python object.  Unknown is
// refused with its own message; a type without a row is refused the way
// TofEvent's typed unpack refuses a type that is not its own (through that
// row once TofEvent is bound).
PyObject* unpack_tofpacket(const TofPacket& p);

}  // namespace tk::py

#define TK_PY_UNPACK_ROW(TYPE, T) \
  static const ::tk::py::UnpackRow TK_PY_CAT(tk_py_unpack_row_, __LINE__)(TYPE, &::tk::py::unpack_record<T>)
