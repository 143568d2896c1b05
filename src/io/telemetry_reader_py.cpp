// Python face of TelemetryPacketReader (module `io`).
#include <tuple>

#include "io/telemetry_reader.hpp"
#include "python/bind.hpp"
#include "python/fspath.hpp"

namespace py = tk::py;
using tk::TelemetryPacketReader;

namespace {

// A path (str or __fspath__ giving a str), or a non-empty sequence of str
// naming the files and directories to read in the given order.
struct PathOrFiles {
  // Set for a single path, which goes to TelemetryPacketReader::open; otherwise files holds the
  // entries for open_files.
  std::optional<std::string> path;
  std::vector<std::string> files;
};

}  // namespace

namespace tk::py {
template <>
struct is_plain<PathOrFiles> : std::true_type {};
template <>
struct Converter<PathOrFiles> {
  // Accepts a str, an object whose __fspath__ gives a str, or a non-empty sequence of str; for
  // example ["a.bin", "runs"] yields two files and no path, while [] or b"x" is refused.
  static PathOrFiles from(PyObject* o) {
    // An __fspath__ that returns bytes falls through to the refusal below rather than trying the
    // sequence branch.
    if (PyUnicode_Check(o) || PyObject_HasAttrString(o, "__fspath__")) {
      if (PyUnicode_Check(o)) return {to_utf8(o), {}};
      Ref r = check(PyObject_CallMethod(o, "__fspath__", nullptr));
      if (PyUnicode_Check(r.get())) return {to_utf8(r.get()), {}};
    } else if (PySequence_Check(o) && !PyBytes_Check(o) && !PyByteArray_Check(o)) {
      const Py_ssize_t n = PySequence_Size(o);
      // A size that cannot be taken has its Python error cleared and, like an empty sequence, ends
      // at the refusal below.
      if (n < 0) PyErr_Clear();
      if (n > 0) {
        PathOrFiles out;
        for (Py_ssize_t i = 0; i < n; ++i) {
          Ref item = check(PySequence_GetItem(o, i));
          // One item that is not a str refuses the whole argument, and the refusal names the
          // sequence, not the item.
          if (!PyUnicode_Check(item.get())) cannot_convert(o, "PathBuf");
          out.files.push_back(to_utf8(item.get()));
        }
        return out;
      }
    }
    // Every input not returned above ends here.
    cannot_convert(o, "PathBuf");
  }
};
}  // namespace tk::py

namespace {

// `dedup` left out (or None) is false.
TelemetryPacketReader make_reader(PathOrFiles filenames_or_directory, std::optional<bool> dedup_arg,
                                  std::optional<double> start_time, std::optional<double> end_time) {
  const bool dedup = dedup_arg.value_or(false);
  // files is moved because the converted argument is owned by this call.
  auto r = filenames_or_directory.path
               ? TelemetryPacketReader::open(*filenames_or_directory.path, dedup, start_time, end_time)
               : TelemetryPacketReader::open_files(std::move(filenames_or_directory.files), dedup, start_time,
                                                   end_time);
  // The error text of open or open_files, such as "Unable to open files!", becomes the ValueError
  // message.
  if (!r) py::value_error(r.error());
  return std::move(*r);
}

// repr places text() after its own prefix.
std::string reader_text(const TelemetryPacketReader& r) { return "<TelemetryPacketReader: " + r.text() + ">"; }

tk::Result<void, tk::IoError> reader_rewind(TelemetryPacketReader& r) {
  // The duplicate cache is emptied first so packets read again after rewinding are not dropped as
  // already seen; n_duplicates is not reset.
  r.reset_dedup_cache();
  return r.rewind();
}

std::tuple<uint64_t, uint64_t, std::map<tk::TelemetryPacketType, uint64_t>> count_packets(TelemetryPacketReader& r) {
  // complete, truncated and by_type become a tuple in that order; by_type lists every type, zero
  // counts included.
  auto c = r.count_packets();
  return {c.complete, c.truncated, std::move(c.by_type)};
}

// Returns by value, so each call copies the whole cache.
std::vector<tk::TelemetryPacket> copy_packet_cache(const TelemetryPacketReader& r) { return r.packet_cache(); }
// Includes entries that open_files kept even though they could not be listed.
std::vector<std::string> filenames(const TelemetryPacketReader& r) { return r.filenames(); }
std::optional<std::string> current_filename(const TelemetryPacketReader& r) { return r.current_filename(); }

}  // namespace

// Iteration calls next(), so the type filter and the dedup or time-window rules apply to it, while
// count_packets ignores them.
TK_PY_CLASS(TelemetryPacketReader, "TelemetryPacketReader",
            "Read serialized TelemetryPackets from an existing file\nIt reads the ZELK binary files, the \"Dunmore binaries\": "
            "a raw telemetry file, all raw telemetry files of a directory in the order of the times in their "
            "names, or a list of such files and directories in the given order.\nIterate over it to "
            "get the packets. With `dedup`, packets seen before (same counter and checksum) are dropped; "
            "otherwise `start_time` and `end_time` (Unix seconds) keep only packets inside that window. Both "
            "bounds also remove files by the time in their name.",
            py::constructor<TelemetryPacketReader, &make_reader>(
                "(filenames_or_directory, dedup=False, start_time=None, end_time=None)"),
            py::iterator<&TelemetryPacketReader::next>(),
            py::method<&reader_rewind>("rewind", "()",
                                "Start the reader from the beginning\nThis is equivalent to a re-initialization\nof "
                                "that reader."),
            py::method<&count_packets>(
                "count_packets", "()",
                "Run once over all files and return (complete, truncated, counts): the packets read completely, "
                "those cut short, and a dict of the packets seen per TelemetryPacketType. The reader is rewound "
                "afterwards."),
            py::method<&TelemetryPacketReader::cache_all_packets>(
                "cache_all_packets", "()",
                "Read all remaining packets into the internal cache and order it by packet time and counter."),
            py::method<&copy_packet_cache>(
                "copy_packet_cache", "()",
                "Retrieve a copy of the internal packet cache.\nThis will only yield a meaningful result after \na "
                "call to .cache_all_packets(). Since the entire\ncache is copied in the processs, this is slow \nand "
                "might only be helpful for debugging."),
            py::getter<&filenames>("filenames", "The files of the stream in reading order."),
            py::getter<&current_filename>("current_filename", "The file being read, or None."),
            py::getter<&TelemetryPacketReader::n_duplicates>("n_duplicates",
                                                             "Packets dropped as duplicates so far."),
            py::repr<&reader_text>());
