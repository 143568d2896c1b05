#include "io/settings_files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <optional>
#include <utility>
#include <vector>

#include "interrupt.hpp"
#include "io/gzip.hpp"
#include "io/path_walk.hpp"
#include "io/unified_diff.hpp"
#include "log.hpp"
#include "util/format.hpp"

namespace tk {

namespace {

constexpr std::string_view kTarget = "tarvik_core::io";

IoError not_utf8() { return IoError::custom(IoErrorKind::Other, "stream did not contain valid UTF-8"); }
// A NUL byte would cut the name short and name another file.
IoError nul_in_name() { return IoError::custom(IoErrorKind::Other, "file name contained an unexpected NUL byte"); }

// A call that a signal interrupted is made again unless the program's
// handlers ask to stop (Ctrl-C): an open of a pipe waits for its other end,
// and a write to a pipe for its reader, perhaps for ever.
Result<Fd, IoError> open_path(const std::string& path, int flags, mode_t mode = 0666) {
  if (path.find('\0') != std::string::npos) return unexpected(nul_in_name());
  return open_at(AT_FDCWD, path, flags, mode);
}

Result<void, IoError> write_all(int fd, ByteView data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      const int err = errno;
      if (err == EINTR && !interrupt_requested()) continue;
      return unexpected(IoError::from_errno(err));
    }
    data = data.subspan(size_t(n));
    // A signal that comes once part of the data went through cuts the write
    // short instead of failing it: its handlers run before the next write
    // waits again.
    if (!data.empty() && interrupt_requested()) return unexpected(IoError::from_errno(EINTR));
  }
  return {};
}

// Closes and reports the failure of close itself (a delayed write error).
int close_checked(Fd& f) {
  const int fd = std::exchange(f.fd, -1);
  return ::close(fd) == 0 ? 0 : errno;
}

// Removes the temporary file (`name` in the folder `dir`) on every way out
// that did not rename it.
struct Unlinker {
  int dir = -1;
  std::string name;
  ~Unlinker() {
    if (!name.empty()) ::unlinkat(dir, name.c_str(), 0);
  }
};

std::string_view to_text(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

}  // namespace

namespace {

// Reads a whole file into `out` (bytes or text). A regular file's size is
// room enough at once, so the text is held once while it is read, not once
// more in a grown copy; a file that grows meanwhile, or one whose size says
// nothing (a pipe), is read on in steps.
template <class Container>
Result<Container, IoError> read_whole_fd(int fd) {
  Container out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.resize(size_t(st.st_size) + 1);
  size_t have = 0;
  while (true) {
    if (have == out.size()) out.resize(have + std::max<size_t>(64 * 1024, have / 2));
    const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0) {
      const int err = errno;
      if (err == EINTR && !interrupt_requested()) continue;
      return unexpected(IoError::from_errno(err));
    }
    if (n == 0) break;
    have += size_t(n);
  }
  out.resize(have);
  return out;
}

template <class Container>
Result<Container, IoError> read_whole_file(const std::string& path, bool* opened) {
  auto f = open_path(path, O_RDONLY);
  if (!f) return unexpected(f.error());
  if (opened != nullptr) *opened = true;
  return read_whole_fd<Container>(f->fd);
}

Result<std::string, IoError> checked_utf8(Result<std::string, IoError> text) {
  if (text && !valid_utf8(reinterpret_cast<const uint8_t*>(text->data()), text->size())) return unexpected(not_utf8());
  return text;
}

// The walk of a rewritten file's path, for its read and for its write; a
// name the walk cannot take is refused as an open would refuse it.
Result<Landing, IoError> walk_rewritten(const std::string& path, Access access) {
  if (path.find('\0') != std::string::npos) return unexpected(nul_in_name());
  if (path.empty()) return unexpected(IoError::from_errno(ENOENT));
  return find_landing(path, 0, access);
}

// The file a rewrite of `path` replaces, read from where the write will
// land, under the same rules on what other users planted in a shared
// folder: refused before a byte of it is read, and read through the very
// descriptor the walk opened.
Result<std::string, IoError> read_rewrite_target(const std::string& path) {
  auto landing = walk_rewritten(path, Access::read);
  if (!landing) return unexpected(landing.error());
  return checked_utf8(read_whole_fd<std::string>(landing->file->fd));
}

}  // namespace

Result<Bytes, IoError> read_file_bytes(const std::string& path, bool* opened) {
  return read_whole_file<Bytes>(path, opened);
}

Result<std::string, IoError> read_file_utf8(const std::string& path, bool* opened) {
  return checked_utf8(read_whole_file<std::string>(path, opened));
}

namespace {

// A write in place cuts nothing short on a full disk where the file system
// can reserve space: the blocks of the new length are taken first, without
// changing a byte, and only then is the old text written over.  Where it
// cannot (no such call there), the text is written over unreserved.
Result<void, IoError> reserve(int fd, size_t length) {
  if (length == 0) return {};
  while (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(length)) != 0) {
    const int err = errno;
    if (err == EINTR && !interrupt_requested()) continue;
    if (err == EOPNOTSUPP || err == ENOSYS || err == ENODEV) return {};
    return unexpected(IoError::from_errno(err));
  }
  return {};
}

// Writes `data` through the open target itself.  A pipe, a device or a
// socket has no content to keep safe and must not be replaced by a plain
// file: the data go through it, unsynced (a pipe cannot be).  A regular file
// gets its new length reserved, is written over from its start, cut to the
// new length and flushed: a failure to reserve leaves the old text whole.
Result<void, IoError> write_in_place(Fd& f, ByteView data, bool regular) {
  // Opened without waiting; the writes may wait for a slow reader.
  if (auto b = make_blocking(f.fd); !b) return b;
  if (regular) {
    auto old = stat_of(f.fd);
    if (!old) return unexpected(old.error());
    if (auto r = reserve(f.fd, data.size()); !r) {
      // Blocks taken before the failure go back; the length stays.  Its
      // own failure changes nothing the caller is told.
      [[maybe_unused]] const int released = ::ftruncate(f.fd, old->st_size);
      return r;
    }
  }
  // Freshly opened, so a file's descriptor stands at its start.
  if (auto w = write_all(f.fd, data); !w) return w;
  if (regular) {
    if (::ftruncate(f.fd, off_t(data.size())) != 0) return unexpected(IoError::from_errno(errno));
    if (::fsync(f.fd) != 0) return unexpected(IoError::from_errno(errno));
  }
  if (int err = close_checked(f); err != 0) return unexpected(IoError::from_errno(err));
  return {};
}

// Failures to make a file beside the target that say the folder takes no
// new file from this process (no write permission, a folder that may not
// change, a read-only file system under a file mounted writable), while the
// file itself may still be written in place.  A full disk or quota is not
// one of them: there an in-place write would fail too, after emptying the
// file.
bool folder_takes_no_file(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// Extended attributes that a replacement takes over from the file it
// replaces: the user's own and the access lists (stored as attributes).
// Security labels are the system's to set on a new file, as copying tools
// leave them.
constexpr const char* kAccessAcl = "system.posix_acl_access";
bool kept_attribute(std::string_view name) {
  return name.starts_with("user.") || name == kAccessAcl || name == "system.posix_acl_default";
}

// Failures to set an extended attribute that say the new file cannot carry
// it (not supported or not allowed there, a value it cannot hold); a full
// disk or an input/output error is a failure of the write.
bool cannot_carry(int err) {
  return err == ENOTSUP || err == EOPNOTSUPP || err == EPERM || err == EACCES || err == EINVAL || err == E2BIG ||
         err == ERANGE;
}

struct Attribute {
  std::string name;
  std::string value;
};

// Calls `get(buffer, size)`, a list or read of extended attributes, with a
// buffer of the size it reports.  The size can change between the two calls
// (an attribute written meanwhile): while the buffer is too small it asks
// again, growing the buffer at least twofold, so that the loop ends.
template <class Get>
Result<std::string, int> sized_read(Get get) {
  std::string buf;
  while (true) {
    const ssize_t need = get(nullptr, 0);
    if (need < 0) return unexpected(errno);
    if (need == 0 && buf.empty()) return buf;
    buf.resize(std::max(size_t(need), buf.size() * 2));
    const ssize_t got = get(buf.data(), buf.size());
    if (got >= 0) {
      buf.resize(size_t(got));
      return buf;
    }
    if (errno != ERANGE) return unexpected(errno);
  }
}

// Failures to list or read attributes that say this process may not read
// them (a file it may write but not read), cannot read them here, or cannot
// have them whole: a list of names or a value beyond the 64 KiB the system
// hands out at once (a tmpfs stores more names than that).
bool unreadable(int err) {
  return err == EACCES || err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == E2BIG;
}

// The attributes of the open file that its replacement takes over; nothing
// when some of them cannot be read, so that the file is written in place
// and keeps them.
Result<std::optional<std::vector<Attribute>>, IoError> kept_attributes(int fd) {
  using Kept = std::optional<std::vector<Attribute>>;
  auto names = sized_read([fd](char* b, size_t n) { return ::flistxattr(fd, b, n); });
  if (!names) {
    // A file system without extended attributes.
    if (names.error() == ENOTSUP || names.error() == EOPNOTSUPP) return Kept(std::vector<Attribute>{});
    if (unreadable(names.error())) return Kept();
    return unexpected(IoError::from_errno(names.error()));
  }
  std::vector<Attribute> out;
  // The names, each ended by a NUL byte.
  for (size_t at = 0; at < names->size();) {
    size_t end = names->find('\0', at);
    if (end == std::string::npos) end = names->size();
    std::string name = names->substr(at, end - at);
    at = end + 1;
    if (!kept_attribute(name)) continue;
    auto value = sized_read([&](char* b, size_t n) { return ::fgetxattr(fd, name.c_str(), b, n); });
    if (!value) {
      if (value.error() == ENODATA) continue;  // removed since the listing
      if (unreadable(value.error())) return Kept();
      return unexpected(IoError::from_errno(value.error()));
    }
    out.push_back({std::move(name), std::move(*value)});
  }
  return Kept(std::move(out));
}

// Gives the new file the attributes `attrs`; 0, or the errno that says one
// of them cannot be carried there.
Result<int, IoError> carry_attributes(int fd, const std::vector<Attribute>& attrs) {
  bool access_acl = false;
  for (const Attribute& a : attrs) {
    access_acl = access_acl || a.name == kAccessAcl;
    if (::fsetxattr(fd, a.name.c_str(), a.value.data(), a.value.size(), 0) != 0) {
      if (cannot_carry(errno)) return errno;
      return unexpected(IoError::from_errno(errno));
    }
  }
  // A folder's default access list gives a new file a list of its own; the
  // old file had none, nor does its replacement.
  if (!access_acl && ::fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP &&
      errno != EOPNOTSUPP) {
    if (cannot_carry(errno)) return errno;
    return unexpected(IoError::from_errno(errno));
  }
  return 0;
}

// Names of files made beside a target: hidden, unique within the process;
// O_EXCL guards against everything else.
std::atomic<unsigned> g_side_files{0};
// The name carries random bits besides the process and a count, so that
// another user of a shared folder cannot take every name a write will try
// ahead of it (each is made with O_EXCL, so a taken one is only passed over).
std::string side_name(const std::string& base, std::string_view kind) {
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != ssize_t(sizeof bits))
    bits = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15u;
  char hex[17];
  const auto end = std::to_chars(hex, hex + 16, bits, 16).ptr;
  const std::string unique =
      std::to_string(::getpid()) + "_" + std::to_string(g_side_files++) + "_" + std::string(hex, end);
  std::string name = "." + base + "." + std::string(kind) + unique;
  if (name.size() > NAME_MAX) name = ".tk_" + std::string(kind) + unique;
  return name;
}

// A new file made beside the target `base` in the folder `dir` under a free
// name of `kind`, and that name.
struct SideFile {
  Fd file;
  std::string name;
};

Result<SideFile, IoError> make_side_file(int dir, const std::string& base, std::string_view kind, mode_t mode) {
  for (int attempt = 0;; ++attempt) {
    std::string name = side_name(base, kind);
    auto f = open_at(dir, name, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (f) return SideFile{std::move(*f), std::move(name)};
    if (f.error().os_code != EEXIST || attempt >= 100) return unexpected(f.error());
  }
}

// What a plain create of a file in the folder `dir` gives it: its mode, and
// the access list that a default list of the folder hands down (empty:
// none).  Seen on a file made there and dropped at once, so that the umask,
// the folder's lists and the file system's own rules all count; it never
// holds data.
struct PlainRights {
  mode_t mode = 0;
  std::string access_acl;
};

Result<PlainRights, IoError> plain_create_rights(int dir, const std::string& base) {
  // A file without a name, which nobody else can open nor give one.
  std::optional<Fd> probe;
  if (auto f = open_at(dir, ".", O_TMPFILE | O_EXCL | O_WRONLY, 0666)) {
    probe.emplace(std::move(*f));
  } else if (const int err = f.error().os_code; err != EOPNOTSUPP && err != EISDIR && err != EINVAL) {
    return unexpected(f.error());
  }
  // A file system without them: an empty file with a name, removed at once.
  if (!probe) {
    auto side = make_side_file(dir, base, "probe", 0666);
    if (!side) return unexpected(side.error());
    ::unlinkat(dir, side->name.c_str(), 0);
    probe.emplace(std::move(side->file));
  }
  PlainRights out;
  auto st = stat_of(probe->fd);
  if (!st) return unexpected(st.error());
  out.mode = st->st_mode & 07777;
  auto acl = sized_read([&](char* b, size_t n) { return ::fgetxattr(probe->fd, kAccessAcl, b, n); });
  if (acl) {
    out.access_acl = std::move(*acl);
  } else if (acl.error() != ENODATA && acl.error() != ENOTSUP && acl.error() != EOPNOTSUPP) {
    return unexpected(IoError::from_errno(acl.error()));
  }
  return out;
}

// Puts the temporary file `from` in place of `to`, both in the folder
// `dir`.  A new file takes only a free name: what another process put
// there meanwhile (a file, a link) stays, and false tells the caller to
// look again.
Result<bool, IoError> put_in_place(int dir, const std::string& from, const std::string& to, bool replacing) {
  if (!replacing) {
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    // A file system that cannot keep the name free this way: a plain rename.
    if (errno != EINVAL && errno != ENOSYS) return unexpected(IoError::from_errno(errno));
  }
  if (::renameat(dir, from.c_str(), dir, to.c_str()) != 0) return unexpected(IoError::from_errno(errno));
  return true;
}

// What became of a replacement.
enum class Replaced {
  yes,
  // Nothing changed: the file is to be written in place.
  write_in_place,
  // Nothing changed: a file appeared under the free name meanwhile.
  name_taken,
};

// The temporary file of a replacement: filled while only its owner may
// open it, then given the old file's owner, group, attributes and mode (a
// new file: what a plain create gives it), flushed and renamed over the
// target.  Gives write_in_place, having changed nothing, where the
// replacement could not keep what the old file has or could not take its
// place.
Result<Replaced, IoError> replace(const Landing& target, ByteView data) {
  const std::optional<Fd>& existing = target.file;
  const struct stat& old = target.st;
  std::optional<std::vector<Attribute>> attrs;
  if (existing) {
    // A new file under this name would leave the old text under the file's
    // other names (hard links); a plain write changes them all.
    if (old.st_nlink > 1) return Replaced::write_in_place;
    auto kept = kept_attributes(existing->fd);
    if (!kept) return unexpected(kept.error());
    if (!*kept) return Replaced::write_in_place;
    attrs = std::move(*kept);
  }
  // Beside the target: a rename never crosses file systems.
  const int dir = target.dir.fd;
  // Private from the start: another user who may enter the folder could
  // open a file readable by others before its mode is set, keep the
  // descriptor and read the new text once written.  A folder's default
  // access list is masked by this mode too: the list made from it grants
  // nothing beyond the owner.
  auto side = make_side_file(dir, target.name, "tmp", 0600);
  if (!side) {
    // A file that may be written in a folder that takes no new file, as a
    // plain write would do it.
    if (existing && folder_takes_no_file(side.error().os_code)) return Replaced::write_in_place;
    return unexpected(side.error());
  }
  Unlinker tmp{dir, std::move(side->name)};
  Fd& f = side->file;
  if (auto w = write_all(f.fd, data); !w) return unexpected(w.error());
  // Only the complete text gets the rights that let others in.
  if (existing) {
    // The replacement belongs to whoever owned the old file, so that a
    // service's settings written by root stay readable by the service.
    // Where that is not allowed (another user's file that the caller may
    // write, by a process that may not give files away), the file is
    // written in place instead: it keeps its owner, group and mode, as a
    // plain write would, at the cost of being whole-or-nothing.
    auto now = stat_of(f.fd);
    if (!now) return unexpected(now.error());
    if (now->st_uid != old.st_uid || now->st_gid != old.st_gid) {
      if (::fchown(f.fd, now->st_uid != old.st_uid ? old.st_uid : uid_t(-1),
                   now->st_gid != old.st_gid ? old.st_gid : gid_t(-1)) != 0) {
        if (errno != EPERM) return unexpected(IoError::from_errno(errno));
        return Replaced::write_in_place;
      }
    }
    // Before the mode, while the new file is still writable by its owner
    // (which setting the user's attributes needs).
    auto carried = carry_attributes(f.fd, *attrs);
    if (!carried) return unexpected(carried.error());
    if (*carried != 0) return Replaced::write_in_place;
    // After the owner: a change of owner clears the set-user-ID and
    // set-group-ID bits.
    if (::fchmod(f.fd, old.st_mode & 07777) != 0) return unexpected(IoError::from_errno(errno));
  } else {
    auto rights = plain_create_rights(dir, target.name);
    if (!rights) return unexpected(rights.error());
    // The list the temporary file got from the folder's default one (masked
    // by 0600) gives way to the one a plain create gives, or goes; where it
    // got none and should have none, nothing is asked of the file system.
    if (!rights->access_acl.empty() || ::fgetxattr(f.fd, kAccessAcl, nullptr, 0) >= 0) {
      std::vector<Attribute> acl;
      if (!rights->access_acl.empty()) acl.push_back({kAccessAcl, std::move(rights->access_acl)});
      auto carried = carry_attributes(f.fd, acl);
      if (!carried) return unexpected(carried.error());
      if (*carried != 0) return unexpected(IoError::from_errno(*carried));
    }
    // Only where it differs: some file systems give every file one mode
    // and refuse any other.
    auto now = stat_of(f.fd);
    if (!now) return unexpected(now.error());
    if ((now->st_mode & 07777) != rights->mode && ::fchmod(f.fd, rights->mode) != 0)
      return unexpected(IoError::from_errno(errno));
  }
  if (::fsync(f.fd) != 0) return unexpected(IoError::from_errno(errno));
  if (int err = close_checked(f); err != 0) return unexpected(IoError::from_errno(err));
  auto put = put_in_place(dir, tmp.name, target.name, existing.has_value());
  if (!put) {
    // A file mounted over the name (a bind mount) cannot be replaced, only
    // written.
    if (existing && put.error().os_code == EBUSY) return Replaced::write_in_place;
    return unexpected(put.error());
  }
  if (!*put) return Replaced::name_taken;
  tmp.name.clear();
  // The new directory entry on disk too; a failure here loses nothing.
  if (auto d = open_at(dir, ".", O_RDONLY | O_DIRECTORY)) ::fsync(d->fd);
  return Replaced::yes;
}

}  // namespace

Result<void, IoError> write_file_atomic(const std::string& path, ByteView data) {
  for (int attempt = 1;; ++attempt) {
    // Links keep pointing where they did: the file at the end of the chain
    // is replaced, or made when the chain ends in nothing.
    auto landing = walk_rewritten(path, Access::write);
    if (!landing) return unexpected(landing.error());
    // A pipe or a device is written through; so is a file reached through a
    // descriptor of the process, which stays the file the process holds.
    if (landing->file && (!S_ISREG(landing->st.st_mode) || landing->by_descriptor))
      return write_in_place(*landing->file, data, S_ISREG(landing->st.st_mode));
    auto replaced = replace(*landing, data);
    if (!replaced) return unexpected(replaced.error());
    switch (*replaced) {
      case Replaced::yes:
        return {};
      case Replaced::write_in_place:
        return write_in_place(*landing->file, data, true);
      case Replaced::name_taken:
        if (attempt == kNameTakenTries) return unexpected(IoError::from_errno(EEXIST));
        break;
    }
  }
}

Result<Bytes, IoError> gzip_decompress_bounded(ByteView compressed) {
  Bytes out;
  auto r = gzip_decompress_into(compressed, [&](ByteView piece) -> Result<void, IoError> {
    if (piece.size() > kMaxDecompressedBytes - out.size())
      return unexpected(IoError::custom(
          IoErrorKind::Other, format("decompressed data exceed the limit of 64 MiB ({} bytes)", kMaxDecompressedBytes)));
    out.insert(out.end(), piece.begin(), piece.end());
    return {};
  });
  if (!r) return unexpected(r.error());
  return out;
}

Result<Bytes, IoError> compress_toml(const std::string& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return unexpected(bytes.error());
  return gzip_compress(*bytes);
}

Result<void, IoError> decompress_toml(ByteView compressed, const std::string& output_path) {
  auto decoded = gzip_decompress_bounded(compressed);
  if (!decoded) return unexpected(decoded.error());
  return write_file_atomic(output_path, *decoded);
}

Result<Bytes, IoError> make_compressed_diff(const std::string& old_path, const std::string& new_path) {
  auto old_text = read_file_utf8(old_path);
  if (!old_text) return unexpected(old_text.error());
  auto new_text = read_file_utf8(new_path);
  if (!new_text) return unexpected(new_text.error());
  std::string text = render_unified_diff(make_unified_diff(*old_text, *new_text));
  return gzip_compress(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Result<void, ApplyDiffError> apply_diff_to_file(ByteView compressed, const std::string& original_path) {
  auto decoded = gzip_decompress_bounded(compressed);
  if (decoded && !valid_utf8(decoded->data(), decoded->size())) decoded = unexpected(not_utf8());
  if (!decoded) {
    log::error(kTarget, "Unable to decompress the received bytes!");
    return unexpected(decoded.error());
  }
  auto original = read_rewrite_target(original_path);
  if (!original) return unexpected(original.error());
  auto patch = parse_unified_diff(to_text(*decoded));
  // The parsed diff holds what it needs of the text.
  Bytes().swap(*decoded);
  if (!patch) {
    std::string text = format("Unable to apply the patch! {}", patch.error());
    log::error(kTarget, "{}", text);
    return unexpected(PatchRefused{std::move(text)});
  }
  // The diff written out again is as long as the diff: made only when the
  // line goes somewhere.
  if (log::enabled(log::Level::Info, kTarget)) log::info(kTarget, "Got patch {}", render_unified_diff(*patch));
  auto patched = apply_unified_diff(*patch, *original);
  if (!patched) {
    std::string text = format("Unable to apply the patch {}", patched.error());
    log::error(kTarget, "{}", text);
    return unexpected(PatchRefused{std::move(text)});
  }
  if (patched->size() > kMaxDecompressedBytes)
    return unexpected(IoError::custom(
        IoErrorKind::Other, format("patched text exceeds the limit of 64 MiB ({} bytes)", kMaxDecompressedBytes)));
  auto written =
      write_file_atomic(original_path, ByteView(reinterpret_cast<const uint8_t*>(patched->data()), patched->size()));
  if (!written) return unexpected(written.error());
  return {};
}

}  // namespace tk
