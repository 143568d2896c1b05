#pragma once
// Run-settings files in compressed form and as compressed diffs: a whole
// file as one gzip member, or the unified diff of two files, gzipped, small
// enough to travel inside a command.  Files are bytes (compression) or UTF-8
// text (diffs); nothing here reads TOML.  Paths are opened exactly as given.
#include <cstddef>
#include <string>
#include <variant>

#include "errors.hpp"
#include "io/io_error.hpp"
#include "io/parsers.hpp"

namespace tk {

// The whole file's bytes.  An open or read that a signal interrupts (a
// pipe waiting for its writer) fails with EINTR when the installed
// interrupt check says so, else goes on.  `opened`, when given, tells
// whether a failure came after the file was opened.
Result<Bytes, IoError> read_file_bytes(const std::string& path, bool* opened = nullptr);
// The whole file as UTF-8 text; other bytes fail with the text
// "stream did not contain valid UTF-8" (after the file was opened).
Result<std::string, IoError> read_file_utf8(const std::string& path, bool* opened = nullptr);
// Replaces the content of `path` whole or not at all: `data` goes to a new
// temporary file in the same directory, which is flushed to disk and then
// renamed over `path`.  On any failure `path` is left byte for byte as it
// was and the temporary file is removed.  Until its content is complete
// only its owner may open the temporary file (mode 0600, whatever the
// folder's default access list says).  A new file then gets what a plain
// create with mode 0666 gives it (the process's mask or the folder's
// default access list); an existing one keeps its mode, owner and group and
// its extended attributes in the user namespace and its access lists
// (security labels are the system's to give; `trusted.*` attributes and
// inode flags are not carried).  It is refused when the caller may not
// write it.  Where the replacement cannot be made or cannot keep those (a
// file with several names, the folder takes no new file from the caller,
// the process may not give the new file that owner and group, attributes
// that cannot be listed, read or set, a file mounted over the name), the
// file is written in place, which keeps them but is not whole-or-nothing;
// its new length is reserved first where the file system can, so that a
// full disk leaves the old text whole.
// Symbolic links are followed and stay: the file at the end of the chain is
// replaced, or made when the chain dangles (only under a name still free
// when the new file takes it); a loop fails with ELOOP.  In a folder that
// is sticky and writable by all, a link is followed and an existing file
// written only when it belongs to the caller or to the folder's owner and
// has no other name (a link with several names neither); else EACCES,
// nothing changed, whatever the system's own guards are set to.
// A name that leads through a descriptor link of the process table
// (/proc/self/fd/N, /dev/stdout) is opened as a plain open would: the file
// or pipe the descriptor holds is written in place.  A target that is not a
// regular file (a pipe, a device) is never replaced: the data are written
// through it in place, not synced; a named pipe without a reader fails at
// once with ENXIO instead of waiting for one.  A directory fails with
// EISDIR.
// A write or open that a signal interrupts fails with EINTR when the
// installed interrupt check says so (interrupt.hpp), else goes on.
Result<void, IoError> write_file_atomic(const std::string& path, ByteView data);

// Settings files are small: decoded data beyond this many bytes are
// refused, so that a small compressed input cannot fill a disk or memory.
inline constexpr size_t kMaxDecompressedBytes = size_t(64) << 20;
// The decoded bytes of a gzip stream (all its members together), at most
// kMaxDecompressedBytes; more fail with "decompressed data exceed the limit of 64 MiB (67108864 bytes)".
Result<Bytes, IoError> gzip_decompress_bounded(ByteView compressed);

// The gzip member of the file's bytes.
Result<Bytes, IoError> compress_toml(const std::string& path);

// Decodes `compressed` whole in memory, then writes it to `output_path`
// with write_file_atomic: bad or oversized input leaves the file untouched.
Result<void, IoError> decompress_toml(ByteView compressed, const std::string& output_path);

// The gzipped unified diff (names "original" and "modified") from the text
// of `old_path` to the text of `new_path`.
Result<Bytes, IoError> make_compressed_diff(const std::string& old_path, const std::string& new_path);

// A diff that does not parse or does not fit the file; `message` is the
// text that was logged ("Unable to apply the patch! ..." or "Unable to apply
// the patch error applying hunk #N").
struct PatchRefused {
  std::string message;
};
using ApplyDiffError = std::variant<IoError, PatchRefused>;

// Applies a compressed diff to the file, replacing it with
// write_file_atomic.  Fails with an IoError for undecodable bytes (the
// decoded diff bounded as by gzip_decompress_bounded), a patched text above
// kMaxDecompressedBytes and file-system errors, with PatchRefused (logged under tarvik_core::io) for a
// diff that does not parse or fit; on every failure the file stays as it was.
// The file is found under the same rules as the write before a byte of it
// is read, and read through what was opened then: another user's entry in a
// sticky folder open to all fails with EACCES at once, nothing read.
Result<void, ApplyDiffError> apply_diff_to_file(ByteView compressed, const std::string& original_path);

}  // namespace tk
