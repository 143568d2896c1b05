#include "io/settings_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <utility>

#include "io/gzip.hpp"
#include "io/unified_diff.hpp"
#include "log.hpp"
#include "util/format.hpp"

namespace tk {

namespace {

constexpr std::string_view kTarget = "tarvik_core::io";

IoError not_utf8() { return IoError::custom(IoErrorKind::Other, "stream did not contain valid UTF-8"); }
// A NUL byte would cut the name short and name another file.
IoError nul_in_name() { return IoError::custom(IoErrorKind::Other, "file name contained an unexpected NUL byte"); }

// A file descriptor closed on every way out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Result<Fd, IoError> open_path(const std::string& path, int flags) {
  if (path.find('\0') != std::string::npos) return unexpected(nul_in_name());
  int fd;
  do fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return unexpected(IoError::from_errno(errno));
  return Fd(fd);
}

Result<void, IoError> write_all(int fd, ByteView data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(IoError::from_errno(errno));
    }
    data = data.subspan(size_t(n));
  }
  return {};
}

// Closes and reports the failure of close itself (a delayed write error).
int close_checked(Fd& f) {
  const int fd = std::exchange(f.fd, -1);
  return ::close(fd) == 0 ? 0 : errno;
}

// Removes the temporary file on every way out that did not rename it.
struct Unlinker {
  std::string path;
  ~Unlinker() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

std::string_view to_text(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

}  // namespace

Result<Bytes, IoError> read_file_bytes(const std::string& path) {
  auto f = open_path(path, O_RDONLY);
  if (!f) return unexpected(f.error());
  Bytes out;
  size_t have = 0;
  while (true) {
    if (out.size() - have < 64 * 1024) out.resize(have + 64 * 1024);
    ssize_t n = ::read(f->fd, out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(IoError::from_errno(errno));
    }
    if (n == 0) break;
    have += size_t(n);
  }
  out.resize(have);
  return out;
}

Result<std::string, IoError> read_file_utf8(const std::string& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return unexpected(bytes.error());
  if (!valid_utf8(bytes->data(), bytes->size())) return unexpected(not_utf8());
  return std::string(bytes->begin(), bytes->end());
}

Result<void, IoError> write_file_atomic(const std::string& path, ByteView data) {
  if (path.find('\0') != std::string::npos) return unexpected(nul_in_name());
  if (path.empty()) return unexpected(IoError::from_errno(ENOENT));
  // A symbolic link keeps pointing where it did: the file it names is replaced.
  std::string target = path;
  struct stat st{};
  bool exists = ::lstat(path.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
    exists = ::stat(target.c_str(), &st) == 0;
  }
  if (exists && S_ISDIR(st.st_mode)) return unexpected(IoError::from_errno(EISDIR));
  // A file the caller may not write stays refused, as an in-place write would be.
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
    return unexpected(IoError::from_errno(errno));

  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // Hidden, beside the target (a rename never crosses file systems), and
  // unique within the process; O_EXCL guards against everything else.
  static std::atomic<unsigned> counter{0};
  Unlinker tmp;
  std::optional<Fd> opened;
  for (int attempt = 0; !opened; ++attempt) {
    std::string name = dir + "." + base + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    if (name.size() - dir.size() > NAME_MAX)
      name = dir + ".tk_tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    auto f = open_path(name, O_WRONLY | O_CREAT | O_EXCL);
    if (f) {
      opened.emplace(std::move(*f));
      tmp.path = std::move(name);
    } else if (f.error().os_code != EEXIST || attempt >= 100) {
      return unexpected(f.error());
    }
  }
  Fd& f = *opened;
  if (exists && ::fchmod(f.fd, st.st_mode & 07777) != 0) return unexpected(IoError::from_errno(errno));
  if (auto w = write_all(f.fd, data); !w) return w;
  if (::fsync(f.fd) != 0) return unexpected(IoError::from_errno(errno));
  if (int err = close_checked(f); err != 0) return unexpected(IoError::from_errno(err));
  if (::rename(tmp.path.c_str(), target.c_str()) != 0) return unexpected(IoError::from_errno(errno));
  tmp.path.clear();
  // The new directory entry on disk too; a failure here loses nothing.
  if (int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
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
  auto original = read_file_utf8(original_path);
  if (!original) return unexpected(original.error());
  auto patch = parse_unified_diff(to_text(*decoded));
  if (!patch) {
    std::string text = format("Unable to apply the patch! {}", patch.error());
    log::error(kTarget, "{}", text);
    return unexpected(PatchRefused{std::move(text)});
  }
  log::info(kTarget, "Got patch {}", render_unified_diff(*patch));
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
