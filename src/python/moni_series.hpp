/*
 * Binds a monitoring series to Python once for every record kind T. Each wrapper unwraps its
 * FsPath argument to the plain path and calls the matching MoniSeries<T> member. A failed Result
 * becomes InternalError carrying the error text, which ends the Python call. Every data frame
 * leaves through moni_frame_to_python. series_interface collects the constructor, the loaders, the
 * queries and the repr into one Members list, which a class table passes to TK_PY_CLASS.
 */
#pragma once
// The Python members of every monitoring series class, written once over
// the record kind:
//
//   TK_PY_CLASS(tk::MoniSeries<tk::RBMoniData>, "RBMoniDataSeries", "",
//               py::series_interface<tk::RBMoniData>());
//
// Loaders take an exclusive borrow of the series for the whole load, the
// other members a shared one.  A reader that cannot be made ends a loader
// with the internal error carrying the reader's text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "log.hpp"
#include "monitoring/moni_series.hpp"
#include "python/arrow.hpp"
#include "python/bind.hpp"
#include "python/fspath.hpp"

namespace tk::py {

// The single exit for frames: get_dataframe and from_tof_file both hand their MoniFrame to
// polars_dataframe, so they return the same kind of Python object.
template <class T>
Ref moni_frame_to_python(MoniFrame f) {
  return polars_dataframe(std::move(f));
}

// The reader's error text is carried unchanged into the InternalError, so the Python message is
// the reader's own.
template <class T>
void series_add_toffile(MoniSeries<T>& s, FsPath filename) {
  auto r = s.add_toffile(filename.path);
  if (!r) throw InternalError(r.error());
}

// Same error path as add_toffile; only the reader differs.
template <class T>
void series_add_telemetryfile(MoniSeries<T>& s, FsPath filename) {
  auto r = s.add_telemetryfile(filename.path);
  if (!r) throw InternalError(r.error());
}

// `from_object` of add_vxfile: a VXFrameObjectType when given (None is
// refused like any other object), TelemetryPacket when omitted.
struct FrameObjectArg {
  VXFrameObjectType type;
};
template <>
struct is_plain<FrameObjectArg> : std::true_type {};
template <>
struct Converter<std::optional<FrameObjectArg>> {
  static std::optional<FrameObjectArg> from(PyObject* o) {
    // An omitted keyword reaches the converter as nullptr, so omission alone selects the default.
    if (o == nullptr) return std::nullopt;
    return FrameObjectArg{copy_from_python<VXFrameObjectType>(o)};
  }
};

template <class T>
void series_add_vxfile(MoniSeries<T>& s, FsPath filename, std::optional<FrameObjectArg> from_object) {
  // An empty optional falls back to TelemetryPacket here, which matches the default named in the
  // docstring.
  auto r = s.add_vxfile(filename.path, from_object ? from_object->type : VXFrameObjectType::TelemetryPacket);
  if (!r) throw InternalError(r.error());
}

template <class T>
Ref series_from_tof_file(FsPath filename) {
  // Static loader: from_tof_file yields a MoniFrame directly, so no series instance is made or
  // changed.
  auto r = MoniSeries<T>::from_tof_file(filename.path);
  if (!r) throw InternalError(r.error());
  return moni_frame_to_python<T>(std::move(*r));
}

template <class T>
Ref series_get_dataframe(const MoniSeries<T>& s) {
  return moni_frame_to_python<T>(s.get_dataframe());
}

template <class T>
std::optional<std::vector<float>> series_get_var_for_board(const MoniSeries<T>& s, std::string varname,
                                                           uint8_t rb_id) {
  // The optional from the series is passed back as it is; no lookup or range check on varname or
  // rb_id happens in this wrapper.
  return s.get_var_for_board(varname, rb_id);
}

template <class T>
uint64_t series_first_ts(const MoniSeries<T>& s) {
  return s.first_ts();
}

template <class T>
uint64_t series_max_size(const MoniSeries<T>& s) {
  return s.max_size();
}

template <class T>
std::vector<uint64_t> series_timestamps(const MoniSeries<T>& s) {
  // The warning is logged on every read of the property, because each read copies the full vector
  // of timestamps out of the series.
  log::warn(T::LOG_TARGET, "This returns a full copy and is a performance bottleneck!");
  return s.timestamps();
}

template <class T>
std::string series_text(const MoniSeries<T>& s) {
  // For a series bound as RBMoniDataSeries that holds 3 boards this gives "<RBMoniDataSeries:
  // <RBMoniDataSeries : 3 boards>>".
  const std::string cls = class_state<MoniSeries<T>>().name();
  return "<" + cls + ": <" + cls + " : " + std::to_string(s.n_boards()) + " boards>>";
}

template <class T>
Members series_interface() {
  Members m{
      constructor<MoniSeries<T>>(),
      method<&series_add_toffile<T>>("add_toffile", "(filename)",
                                     "Add an additional (Tof) file to the series\n\n"
                                     "# Arguments:\n"
                                     "  * filename : A TOF stream file (.tof.zelk), or a directory\n"
                                     "               whose run files are read in time order"),
      method<&series_add_telemetryfile<T>>("add_telemetryfile", "(filename)",
                                           "Add an additional (Telemetry) file to the series\n\n"
                                           "# Arguments:\n"
                                           "  * filename : A raw telemetry file (RAW*.bin), or a directory of\n"
                                           "               them; each record is stamped with its seconds\n"
                                           "               since the series' first telemetry time"),
      method<&series_add_vxfile<T>>(
          "add_vxfile", "(filename, from_object=...)",
          "Add an additional (Vexaro) file to the series\n\n"
          "# Arguments:\n"
          "  * filename    : A frame file, or a directory of frame files\n"
          "  * from_object : A VXFrameObjectType, TelemetryPacket by default.\n"
          "                  TelemetryPacket: the record is taken from the AnyTofHK\n"
          "                  telemetry packet of each frame and stamped with its seconds\n"
          "                  since the series' first telemetry time;\n"
          "                  TofPacket: from the TOF packets stored under this kind's names"),
      static_method<&series_from_tof_file<T>>(
          "from_tof_file", "(filename)",
          "A data frame made from one TOF stream file, with only the records\nof this series' kind"),
      method<&series_get_dataframe<T>>("get_dataframe", "()",
                                       "Reduce the series to a single data frame, one float32 column per key.\n"
                                       "The series itself is left unchanged"),
      method<&series_get_var_for_board<T>>("get_var_for_board", "(varname, rb_id)",
                                           "The values of one variable for one board, oldest first"),
      getter<&series_first_ts<T>>("get_first_ts", ""),
      getter<&series_max_size<T>>("max_size",
                                  "The maximum size of the series. If more data \n"
                                  "are added, data from the front will be removed "),
      getter<&series_timestamps<T>>("timestamps",
                                    "If monitoring is retrieved from telemetry, we \n"
                                    "save the kmu timestamp of the packet, wich \n"
                                    "herein can be accessed."),
  };
  // repr<> yields a range of MemberDef rather than one member, so its entries are appended after
  // the braced list.
  for (const MemberDef& r : repr<&series_text<T>>()) m.push_back(r);
  return m;
}

}  // namespace tk::py
