// Python face of VXWriter (module `io`).
#include "io/vexaro/writer.hpp"
#include "python/bind.hpp"

namespace py = tk::py;

namespace {

// The Python constructor. A bad time stamp is caught here first, so it reaches value_error with
// the timestamp_problem text instead of coming back from open as an IoError of kind Other; nothing
// is printed then.
tk::VXWriter make_writer(std::string filename, uint32_t run_id, std::optional<uint64_t> subrun_id,
                         std::optional<std::string> timestamp) {
  if (timestamp)
    if (auto problem = tk::VXWriter::timestamp_problem(*timestamp)) py::value_error(std::move(*problem));
  // `filename` is used as the directory: open adds a trailing '/' when missing and appends the run
  // file name built from run_id, subrun_id or 0, and the time stamp.
  auto w = tk::VXWriter::open(std::move(filename), run_id, subrun_id, std::move(timestamp));
  if (!w) py::raise_error(py::Err::IO, w.error());
  // VXWriter has no copy constructor, so the writer must be moved out of the Result.
  return std::move(*w);
}

void add_frame(tk::VXWriter& w, tk::VXFrame frame) {
  if (auto r = w.add_frame(frame); !r) py::raise_error(py::Err::IO, r.error());
}
void set_file_timestamp(tk::VXWriter& w, std::string timestamp) {
  if (auto r = w.set_file_timestamp(std::move(timestamp)); !r) py::value_error(std::move(r.error()));
}
// 0 turns rotation off; any other value is the size in MiB after which add_frame starts the next
// file.
void set_mbytes_per_file(tk::VXWriter& w, uint64_t fsize) { w.set_mbytes_per_file(fsize); }

std::string writer_text(const tk::VXWriter& w) { return "<VXWriter: " + w.text() + ">"; }

}  // namespace

TK_PY_CLASS(tk::VXWriter, "VXWriter",
            "Write VXFrames to disk.\n\nOperates sequentially, frames can \nbe added one at a time, then will\nbe synced to disk.",
            py::constructor<tk::VXWriter, &make_writer>("(filename, run_id, subrun_id=None, timestamp=None)"),
            py::method<&add_frame>("add_frame", "(frame)",
                                   "Append the frame to the current file; a failed write raises OSError and\n"
                                   "leaves no part of the frame in the file."),
            py::method<&set_file_timestamp>("set_file_timestamp", "(timestamp)",
                                            "The time stamp used in the names of all files opened from now on."),
            py::method<&set_mbytes_per_file>("set_mbytes_per_file", "(fsize)",
                                             "Start a new file once the current one holds `fsize` MiB (0: never)."),
            py::repr<&writer_text>());
