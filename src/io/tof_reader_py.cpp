// Python face of TofPacketReader (module `io`).
#include "io/tof_reader.hpp"
#include "python/bind.hpp"
#include "python/fspath.hpp"

namespace py = tk::py;

namespace {

// Builds the reader for the Python constructor: the path is opened first, and an open error is
// passed to py::value_error with its message. A filter is set only when one is given, so None
// leaves every packet type in the stream.
tk::TofPacketReader make_reader(py::FsPath filename_or_directory, std::optional<tk::TofPacketType> filter) {
  auto r = tk::TofPacketReader::open(filename_or_directory.path);
  if (!r) py::value_error(r.error());
  if (filter) r->set_filter(*filter);
  // The opened reader is moved out of the result, which is not used again.
  return std::move(*r);
}

// Wraps the reader's own text for repr: a text "x" gives "<TofPacketReader: x>".
std::string reader_text(const tk::TofPacketReader& r) { return "<TofPacketReader: " + r.text() + ">"; }

// The members the reader shares with the other readers, bound to this class.
tk::Result<void, tk::IoError> reader_rewind(tk::TofPacketReader& r) { return r.rewind(); }
std::vector<std::string> reader_filenames(const tk::TofPacketReader& r) { return r.filenames(); }
std::optional<std::string> reader_current_filename(const tk::TofPacketReader& r) { return r.current_filename(); }

}  // namespace

// Python iteration goes through TofPacketReader::next. rewind and the filename getters go through
// the free wrappers above, while count_packets, first and last bind the members directly.
TK_PY_CLASS(tk::TofPacketReader, "TofPacketReader",
            "Read serialized TofPackets from an existing file or directory\nIt reads the TOF stream files "
            "(suffix .tof.zelk), as written on the TOF flight computer: one file, or all run files of a "
            "directory in the order of the times in their names.\nIterate over it to get the packets; `filter` (a TofPacketType) keeps only "
            "packets of that type.",
            py::constructor<tk::TofPacketReader, &make_reader>("(filename_or_directory, filter=None)"),
            py::iterator<&tk::TofPacketReader::next>(),
            py::method<&reader_rewind>(
                "rewind", "()", "Start the reader from the beginning\nThis is equivalent to a re-initialization\nof that reader."),
            py::method<&tk::TofPacketReader::count_packets>(
                "count_packets", "()",
                "Run once over all files and return the number of packets\navailable in all of them. The reader is "
                "rewound\nautomatically afterwards."),
            py::getter<&tk::TofPacketReader::first>("first", "The first packet of the stream, or None."),
            py::getter<&tk::TofPacketReader::last>("last", "The last packet of the last file, or None."),
            py::getter<&reader_filenames>("filenames", "The files of the stream in reading order."),
            py::getter<&reader_current_filename>("current_filename",
                                                               "The file being read, or None."),
            py::repr<&reader_text>());
