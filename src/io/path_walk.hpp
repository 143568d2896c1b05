#pragma once
// Finding where a write to a path lands, one name at a time from an open
// folder, so that the rules on links and files planted by other users in a
// shared folder are checked on the very entry that is then used.  The
// whole-file replacement (settings files and the like) and the frame writer
// open their targets through it.
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

#include "errors.hpp"
#include "io/io_error.hpp"

namespace tk {

// A file descriptor closed on every way out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd >= 0) ::close(fd);
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Hands the descriptor over; nothing is closed here any more.
  int release() { return std::exchange(fd, -1); }
};

// An open at `dir` (a folder's descriptor or AT_FDCWD), close-on-exec, made
// again when a signal interrupts it unless the program's handlers ask to
// stop (interrupt.hpp).
Result<Fd, IoError> open_at(int dir, const std::string& name, int flags, mode_t mode = 0666);

Result<struct stat, IoError> stat_of(int fd);

// Puts a descriptor that find_landing opened without waiting back into
// blocking mode, so that writes wait for a slow reader instead of failing.
Result<void, IoError> make_blocking(int fd);

// How often a write walks its path again when another process took the
// free name it found before the new file could take it.
inline constexpr int kNameTakenTries = 8;

// Where a write to a path lands.  `dir` is the folder that holds `name`,
// the last name; `file`, when the name exists, is that file open for
// writing and `st` its state.  Without `file` the name is free and a
// dangling chain of links names the file to make: the caller makes it in
// `dir` only while the name is still free (O_EXCL), and walks again when
// another process took it meanwhile.  `by_descriptor`: the file was reached
// through the process table and has no folder entry of its own to replace.
struct Landing {
  Fd dir{-1};
  std::string name;
  std::optional<Fd> file;
  struct stat st{};
  bool by_descriptor = false;
};

// What the file at the end of the walk is opened for.
enum class Access { write, read };

// Walks `path` (no NUL byte; not empty; shorter than PATH_MAX, else
// ENAMETOOLONG), following links as the kernel would, up to 40 of them (then
// ELOOP).  In a folder that is sticky and writable by all (like /tmp), a link
// is followed and an existing file (a pipe, a device) opened only when it
// belongs to the process's file-system user or to the folder's owner, and
// the file has no other name; else EACCES, nothing opened, whatever the
// system's own guards are set to.  A descriptor link of the process table
// (/proc/self/fd/N, /dev/stdout) is opened by the kernel, as a plain open
// would.  An existing file is opened write-only, never waiting (a named pipe
// without a reader fails with ENXIO), never as the controlling terminal,
// with `extra_flags` (O_APPEND, say) added; the descriptor stays
// non-blocking.  A folder fails with EISDIR, "/" alone too.  The file opened
// is the entry checked, not whatever another process renamed over its name
// in between: it is opened through the process table's link to the
// descriptor of the check (by its name again, and then compared, where no
// process table is mounted).  A name that no longer holds the file opened
// (removed, or another file renamed over it) is looked at again.
//
// With Access::read the same rules hold, so that a file about to be
// rewritten is read from where the write will land: the existing file is
// opened read-only and waiting as a plain open waits (a named pipe for its
// writer, until Ctrl-C), and a free name fails with ENOENT.  The entry
// checked is read even when its name went elsewhere meanwhile; the write
// that follows walks the path again.
Result<Landing, IoError> find_landing(const std::string& path, int extra_flags = 0, Access access = Access::write);

}  // namespace tk
