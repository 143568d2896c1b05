#include "io/path_walk.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/fsuid.h>
#include <sys/statfs.h>

#include <cerrno>
#include <climits>
#include <string_view>
#include <vector>

#include "interrupt.hpp"

namespace tk {

Result<Fd, IoError> open_at(int dir, const std::string& name, int flags, mode_t mode) {
  while (true) {
    const int fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return Fd(fd);
    const int err = errno;
    if (err != EINTR || interrupt_requested()) return unexpected(IoError::from_errno(err));
  }
}

Result<struct stat, IoError> stat_of(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return unexpected(IoError::from_errno(errno));
  return st;
}

Result<void, IoError> make_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return unexpected(IoError::from_errno(errno));
  return {};
}

namespace {

// As many links as the kernel follows in one path before it gives up.
constexpr int kMaxLinkHops = 40;

// The user whose rights the system checks for file access (the effective
// one unless changed for files alone); -1 is no user, so nothing changes.
uid_t file_system_user() { return uid_t(::setfsuid(uid_t(-1))); }

// In a folder where everyone may make files and only owners may remove them
// (sticky and writable by all, like /tmp), another user can plant a link or
// a file under a name before this process writes it.  Such a link is not
// followed and such a file is not written unless it belongs to this process
// or to the folder's owner, whatever the system's own guards say: the
// system applies the same rule to a plain open only where those guards are
// on.  An entry with another name, a link as much as a file, is neither
// followed nor written there at all: where the system's guard on hard links
// is off, anyone may give any file or link they can see a name there (root's
// password file, a disk's device, root's link into a private folder), and
// whose the entry is tells nothing of who gave it this name.
bool planted(const struct stat& folder, const struct stat& entry, uid_t me) {
  constexpr mode_t open_to_all = S_ISVTX | S_IWOTH;
  if ((folder.st_mode & open_to_all) != open_to_all) return false;
  if (!S_ISDIR(entry.st_mode) && entry.st_nlink > 1) return true;
  return entry.st_uid != me && entry.st_uid != folder.st_uid;
}

// The process table's links (a descriptor's, the working folder's) name
// what they lead to by a text that is not always a path ("pipe:[N]", a
// removed file's old name): only the system can follow them.
bool in_process_table(int folder) {
  struct statfs fs{};
  return ::fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// The entry checked (`entry`, looked up with O_PATH as `name` in `dir`),
// opened for `flags` through the process table's link to its descriptor:
// the file opened is the one checked, whatever the name holds by now (a pipe
// renamed over it meanwhile, which an open for reading would wait on for a
// writer).  Without a process table mounted there is no such link, and the
// name itself is opened again, never as a link; the caller compares what
// was opened with the entry checked.  There, and only there, whatever was
// renamed over the name is opened before it is found out: a pipe sees a
// reader or writer come and go (a read waits for its writer first, a write
// without a reader fails with ENXIO), a device is opened, and an entry the
// caller's rules would take is used in place of the one checked.
Result<Fd, IoError> open_checked(const Fd& entry, int dir, const std::string& name, int flags) {
  auto f = open_at(AT_FDCWD, "/proc/self/fd/" + std::to_string(entry.fd), flags);
  if (f || f.error().os_code != ENOENT) return f;
  return open_at(dir, name, flags | O_NOFOLLOW);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` in `dir` is still the file `st`, not a link to it.
bool still_named(int dir, const std::string& name, const struct stat& st) {
  struct stat now{};
  return ::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, st);
}

// Puts the names of `path` on the stack `names` (the next one last); a
// trailing slash asks for a folder, as "." after it does.
void push_names(std::vector<std::string>& names, std::string_view path) {
  if (path.ends_with('/')) names.emplace_back(".");
  size_t end = path.size();
  while (end > 0) {
    const size_t slash = path.rfind('/', end - 1);
    const size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    if (end > begin) names.emplace_back(path.substr(begin, end - begin));
    if (slash == std::string_view::npos) break;
    end = slash;
  }
}

}  // namespace

Result<Landing, IoError> find_landing(const std::string& path, int extra_flags, Access access) {
  // As long a path as the system takes (PATH_MAX, its NUL byte included):
  // a longer one would cost a look-up per name, however many millions.
  if (path.size() >= PATH_MAX) return unexpected(IoError::from_errno(ENAMETOOLONG));
  const uid_t me = file_system_user();
  const bool reading = access == Access::read;
  // How the file found is opened: for writing without waiting for a pipe's
  // reader; for reading as a plain open would.
  const int open_flags = (reading ? O_RDONLY : O_WRONLY | O_NONBLOCK) | O_NOCTTY | extra_flags;
  std::vector<std::string> names;
  push_names(names, path);
  auto start = open_at(AT_FDCWD, path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY);
  if (!start) return unexpected(start.error());
  Landing at;
  at.dir = std::move(*start);
  // The existing file `name`, opened, ends the walk.
  auto land = [&at](Fd file, const struct stat& st, std::string name) -> Result<Landing, IoError> {
    at.file.emplace(std::move(file));
    at.st = st;
    at.name = std::move(name);
    return std::move(at);
  };
  int hops = 0;
  while (true) {
    // "/" alone, or a name that ends in a folder.
    if (names.empty()) return unexpected(IoError::from_errno(EISDIR));
    std::string name = std::move(names.back());
    names.pop_back();
    const bool last = names.empty();
    auto entry = open_at(at.dir.fd, name, O_PATH | O_NOFOLLOW);
    if (!entry) {
      if (last && entry.error().os_code == ENOENT && !reading) {
        at.name = std::move(name);
        return at;
      }
      return unexpected(entry.error());
    }
    auto st = stat_of(entry->fd);
    if (!st) return unexpected(st.error());
    if (S_ISLNK(st->st_mode)) {
      if (++hops > kMaxLinkHops) return unexpected(IoError::from_errno(ELOOP));
      if (in_process_table(at.dir.fd)) {
        if (!last) {
          auto next = open_at(at.dir.fd, name, O_PATH);
          if (!next) return unexpected(next.error());
          at.dir = std::move(*next);
          continue;
        }
        // Opened as a plain open would: a pipe stays the process's pipe, a
        // file the process's file.
        auto f = open_at(at.dir.fd, name, open_flags);
        if (!f) return unexpected(f.error());
        auto fst = stat_of(f->fd);
        if (!fst) return unexpected(fst.error());
        at.by_descriptor = true;
        return land(std::move(*f), *fst, std::move(name));
      }
      auto folder = stat_of(at.dir.fd);
      if (!folder) return unexpected(folder.error());
      if (planted(*folder, *st, me)) return unexpected(IoError::from_errno(EACCES));
      char text[PATH_MAX];
      const ssize_t n = ::readlinkat(entry->fd, "", text, sizeof text);
      if (n < 0) return unexpected(IoError::from_errno(errno));
      if (size_t(n) == sizeof text) return unexpected(IoError::from_errno(ENAMETOOLONG));
      if (n == 0) return unexpected(IoError::from_errno(ENOENT));
      push_names(names, std::string_view(text, size_t(n)));
      if (text[0] == '/') {
        auto root = open_at(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
        if (!root) return unexpected(root.error());
        at.dir = std::move(*root);
      }
      continue;
    }
    if (!last) {
      if (!S_ISDIR(st->st_mode)) return unexpected(IoError::from_errno(ENOTDIR));
      at.dir = std::move(*entry);
      continue;
    }
    if (S_ISDIR(st->st_mode)) return unexpected(IoError::from_errno(EISDIR));
    auto folder = stat_of(at.dir.fd);
    if (!folder) return unexpected(folder.error());
    // Refused before it is opened: opening a pipe or a device can do things.
    if (planted(*folder, *st, me)) return unexpected(IoError::from_errno(EACCES));
    // Opening it checks that the caller may write it, as an in-place write
    // would.  A pipe without a reader fails at once (ENXIO) instead of
    // waiting for one forever; a terminal does not become the controlling one.
    auto f = open_checked(*entry, at.dir.fd, name, open_flags);
    if (!f) {
      // Opened by its name again and changed since it was looked at (now a
      // link, or gone): looked at again.
      const int err = f.error().os_code;
      if ((err == ELOOP || err == ENOENT) && ++hops <= kMaxLinkHops) {
        names.push_back(std::move(name));
        continue;
      }
      return unexpected(f.error());
    }
    auto fst = stat_of(f->fd);
    if (!fst) return unexpected(fst.error());
    // Not the file checked (opened by its name again), or, for a write, no
    // longer under the name it replaces or is written through (removed, or
    // another file renamed over it): what the name holds now is looked at
    // again.  A read takes the file checked, wherever it went meanwhile: a
    // pipe to read may have been waited on for long, and its writer may have
    // removed it since.
    if (!same_file(*fst, *st) || (!reading && !still_named(at.dir.fd, name, *fst))) {
      if (++hops > kMaxLinkHops) return unexpected(IoError::from_errno(ELOOP));
      names.push_back(std::move(name));
      continue;
    }
    // The rule once more on the file opened: it may have got another name or
    // another owner since it was seen.
    if (planted(*folder, *fst, me)) return unexpected(IoError::from_errno(EACCES));
    return land(std::move(*f), *fst, std::move(name));
  }
}

}  // namespace tk
