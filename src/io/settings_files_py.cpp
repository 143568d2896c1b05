// Python functions of `io` for compressed settings files and their diffs.
#include "io/settings_files.hpp"
#include "python/bind.hpp"

namespace py = tk::py;

namespace {

// The gzip bytes become a Python bytes object; an IoError is returned as it is, and the
// registration below with py::Err::IO turns it into the exception.
tk::Result<py::PyBytes, tk::IoError> compress_toml(std::string file_path) {
  auto r = tk::compress_toml(file_path);
  // Only the error carries over; the success value still needs wrapping, so r cannot be returned
  // directly.
  if (!r) return tk::unexpected(r.error());
  return py::PyBytes{std::move(*r)};
}

tk::Result<void, tk::IoError> decompress_toml(std::vector<uint8_t> compressed_data, std::string output_path) {
  return tk::decompress_toml(compressed_data, output_path);
}

// Argument order sets the diff's direction: from the text of old_path to that of new_path.
tk::Result<py::PyBytes, tk::IoError> create_compressed_diff(std::string old_path, std::string new_path) {
  auto r = tk::make_compressed_diff(old_path, new_path);
  if (!r) return tk::unexpected(r.error());
  return py::PyBytes{std::move(*r)};
}

// File-system and decoding failures raise the OSError of their kind; a diff
// that does not parse or fit raises ValueError with the logged text.
void apply_diff_to_file(std::vector<uint8_t> compressed_bytes, std::string original_file_path) {
  // Success returns nothing to Python; on failure, the kind of error picks the exception.
  auto r = tk::apply_diff_to_file(compressed_bytes, original_file_path);
  if (r) return;
  if (const auto* io = std::get_if<tk::IoError>(&r.error())) py::raise_error(py::Err::IO, *io);
  // Any error that is not an IoError is read as a PatchRefused, whose message becomes the
  // ValueError text.
  py::value_error(std::get<tk::PatchRefused>(r.error()).message);
}

}  // namespace

// apply_diff_to_file is registered without py::Err::IO because it raises its own exceptions; the
// other three leave that to the binding.
TK_PY_FUNCTIONS(
    io,
    py::function<&apply_diff_to_file>(
        "apply_diff_to_file", "(compressed_bytes, original_file_path)",
        "Apply a gzip-compressed unified diff (as made by create_compressed_diff) to a file.\n"
        "A diff that does not parse or does not fit the file raises ValueError; on any failure\n"
        "the file is left as it was."),
    py::function<&compress_toml, py::Err::IO>("compress_toml", "(file_path)",
                                              "The gzip-compressed bytes of a (settings) file."),
    py::function<&decompress_toml, py::Err::IO>(
        "decompress_toml", "(compressed_data, output_path)",
        "Decompress gzip bytes (as made by compress_toml) into the file `output_path`.\n"
        "The file is replaced whole or, on any failure, left as it was."),
    py::function<&create_compressed_diff, py::Err::IO>(
        "create_compressed_diff", "(old_path, new_path)",
        "The gzip-compressed unified diff from the text of the file `old_path` to that of `new_path`."));
