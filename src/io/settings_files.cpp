#include "io/settings_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "io/gzip.hpp"
#include "io/unified_diff.hpp"
#include "log.hpp"

namespace tk {

namespace {

constexpr std::string_view kTarget = "tarvik_core::io";

IoError not_utf8() { return IoError::custom(IoErrorKind::Other, "stream did not contain valid UTF-8"); }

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
  if (path.find('\0') != std::string::npos)
    return unexpected(IoError::custom(IoErrorKind::Other, "file name contained an unexpected NUL byte"));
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

Result<void, IoError> write_file_bytes(const std::string& path, ByteView data) {
  auto f = open_path(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!f) return unexpected(f.error());
  return write_all(f->fd, data);
}

Result<Bytes, IoError> compress_toml(const std::string& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return unexpected(bytes.error());
  return gzip_compress(*bytes);
}

Result<void, IoError> decompress_toml(ByteView compressed, const std::string& output_path) {
  auto f = open_path(output_path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!f) return unexpected(f.error());
  int fd = f->fd;
  return gzip_decompress_into(compressed, [fd](ByteView piece) { return write_all(fd, piece); });
}

Result<Bytes, IoError> make_compressed_diff(const std::string& old_path, const std::string& new_path) {
  auto old_text = read_file_utf8(old_path);
  if (!old_text) return unexpected(old_text.error());
  auto new_text = read_file_utf8(new_path);
  if (!new_text) return unexpected(new_text.error());
  std::string text = render_unified_diff(make_unified_diff(*old_text, *new_text));
  return gzip_compress(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Result<void, IoError> apply_diff_to_file(ByteView compressed, const std::string& original_path) {
  auto decoded = gzip_decompress(compressed);
  if (decoded && !valid_utf8(decoded->data(), decoded->size())) decoded = unexpected(not_utf8());
  if (!decoded) {
    log::error(kTarget, "Unable to decompress the received bytes!");
    return unexpected(decoded.error());
  }
  auto original = read_file_utf8(original_path);
  if (!original) return unexpected(original.error());
  auto patch = parse_unified_diff(std::string_view(reinterpret_cast<const char*>(decoded->data()), decoded->size()));
  if (!patch) {
    log::error(kTarget, "Unable to apply the patch! {}", patch.error());
    return {};
  }
  log::info(kTarget, "Got patch {}", render_unified_diff(*patch));
  auto patched = apply_unified_diff(*patch, *original);
  if (!patched) {
    log::error(kTarget, "Unable to apply the patch {}", patched.error());
    return {};
  }
  return write_file_bytes(original_path, ByteView(reinterpret_cast<const uint8_t*>(patched->data()), patched->size()));
}

}  // namespace tk
