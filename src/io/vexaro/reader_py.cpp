// Python face of VXReader (module `io`).
#include "io/vexaro/reader.hpp"
#include "python/bind.hpp"
#include "python/fspath.hpp"

namespace py = tk::py;

namespace {

// The error text from open() becomes the ValueError message unchanged, for example "Unable to find
// given path!" when the listing is empty.
tk::VXReader make_reader(py::FsPath filename_or_directory) {
  auto r = tk::VXReader::open(filename_or_directory.path);
  if (!r) py::value_error(r.error());
  return std::move(*r);
}

// r.text() already starts with "<VXReader :", so the Python repr shows two nested pairs of angle
// brackets.
std::string reader_text(const tk::VXReader& r) { return "<VXReader: " + r.text() + ">"; }
tk::Result<void, tk::IoError> reader_rewind(tk::VXReader& r) { return r.rewind(); }
// This gives None when the reader has no current file.
std::optional<std::string> reader_current_filename(const tk::VXReader& r) { return r.current_filename(); }

}  // namespace

// The iterator is bound to next(), so a Python for loop yields frames until every file is
// exhausted, and damaged frames are dropped on the way.
TK_PY_CLASS(tk::VXReader, "VXReader",
            "Read binaries written through the vexaro i/o system\n\nThe file needs to contain subsequent VXFrames.",
            py::constructor<tk::VXReader, &make_reader>("(filename_or_directory)"),
            py::iterator<&tk::VXReader::next>(),
            py::method<&reader_rewind>(
                "rewind", "()", "Start the reader from the beginning\nThis is equivalent to a re-initialization\nof that reader."),
            py::method<&tk::VXReader::count_frames>(
                "count_frames", "()",
                "Run once over all files and return the number of frames\navailable in all of them. The reader is "
                "rewound\nautomatically afterwards."),
            py::method<&tk::VXReader::set_tracker_calibrations_from_fnames>(
                "set_tracker_calibrations_from_fnames", "(mask=None, pedestal=None, transfer_fn=None, cmn_noise=None)",
                "Load the named tracker calibration sets from the database for the frames read from now on.\n"
                "A transfer-function set switches the tracker-hit calibration on, a common-noise set the\n"
                "common-mode noise subtraction. None leaves a set as it is."),
            py::getter<&reader_current_filename>("current_filename", "The file being read, or None."),
            py::repr<&reader_text>());
