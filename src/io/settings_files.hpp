#pragma once
// Run-settings files in compressed form and as compressed diffs: a whole
// file as one gzip member, or the unified diff of two files, gzipped, small
// enough to travel inside a command.  Files are bytes (compression) or UTF-8
// text (diffs); nothing here reads TOML.  Paths are opened exactly as given.
#include <string>

#include "errors.hpp"
#include "io/io_error.hpp"
#include "io/parsers.hpp"

namespace tk {

// The whole file's bytes.
Result<Bytes, IoError> read_file_bytes(const std::string& path);
// The whole file as UTF-8 text; other bytes fail with the text
// "stream did not contain valid UTF-8".
Result<std::string, IoError> read_file_utf8(const std::string& path);
// Creates or truncates `path` (mode 0666 before the process's mask) and
// writes `data`.
Result<void, IoError> write_file_bytes(const std::string& path, ByteView data);

// The gzip member of the file's bytes.
Result<Bytes, IoError> compress_toml(const std::string& path);

// Creates (or truncates) `output_path` first, then streams the decoded
// bytes into it: when `compressed` is not a valid member the failure comes
// after the file was made, which then holds what was decoded until then.
Result<void, IoError> decompress_toml(ByteView compressed, const std::string& output_path);

// The gzipped unified diff (names "original" and "modified") from the text
// of `old_path` to the text of `new_path`.
Result<Bytes, IoError> make_compressed_diff(const std::string& old_path, const std::string& new_path);

// Applies a compressed diff to the file in place.  Fails for undecodable
// bytes and for file-system errors; a diff that does not parse or does not
// fit the file is logged under tarvik_core::io and leaves the file as it
// was, with success returned (callers compare the file to find out).
Result<void, IoError> apply_diff_to_file(ByteView compressed, const std::string& original_path);

}  // namespace tk
