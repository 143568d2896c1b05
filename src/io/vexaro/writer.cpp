#include "io/vexaro/writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "io/file_names.hpp"
#include "io/io_error.hpp"
#include "io/path_walk.hpp"
#include "log.hpp"
#include "util/format.hpp"

namespace tk {

namespace {

// Append, create when missing (0666 before the umask), never truncate.  The
// path is walked one name at a time, so that a link or file planted by
// another user in a shared sticky folder does not steer the frames (EACCES);
// a new file is made only under a name that is still free.  A named pipe
// without a reader fails at once (ENXIO) instead of waiting for one.  The
// descriptor, or the errno (0: a NUL byte in the path, which would cut the
// name short and open another file).
Result<int, int> open_for_append(const std::string& path) {
  if (path.find('\0') != std::string::npos) return unexpected(0);
  for (int attempt = 1;; ++attempt) {
    auto at = find_landing(path, O_APPEND);
    if (!at) return unexpected(at.error().os_code);
    if (at->file) {
      Fd& f = *at->file;
      // Opened without waiting for a pipe's reader; the frames may wait.
      if (auto b = make_blocking(f.fd); !b) return unexpected(b.error().os_code);
      return f.release();
    }
    auto made = open_at(at->dir.fd, at->name, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0666);
    if (made) return made->release();
    if (made.error().os_code != EEXIST || attempt == kNameTakenTries) return unexpected(made.error().os_code);
  }
}

// "Unable to open file <path>", of the kind and with the errno of the
// failure when the system gave one.
IoError open_failure(const std::string& path, int err) {
  std::string text = "Unable to open file " + path;
  if (err == 0) return IoError::custom(IoErrorKind::Other, std::move(text));
  IoError e = IoError::from_errno(err);
  e.message = std::move(text);
  return e;
}

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

// All of `data`, continuing after partial writes; 0 or the errno.
int write_all(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

}  // namespace

VXWriter::VXWriter(VXWriter&& o) noexcept
    : directory_(std::move(o.directory_)),
      path_(std::move(o.path_)),
      file_timestamp_(std::move(o.file_timestamp_)),
      mbytes_per_file_(o.mbytes_per_file_),
      file_counter_(o.file_counter_),
      bytes_in_file_(o.bytes_in_file_),
      fd_(o.fd_),
      run_id_(o.run_id_) {
  o.fd_ = -1;
}

VXWriter& VXWriter::operator=(VXWriter&& o) noexcept {
  if (this != &o) {
    close_fd(fd_);
    directory_ = std::move(o.directory_);
    path_ = std::move(o.path_);
    file_timestamp_ = std::move(o.file_timestamp_);
    mbytes_per_file_ = o.mbytes_per_file_;
    file_counter_ = o.file_counter_;
    bytes_in_file_ = o.bytes_in_file_;
    fd_ = o.fd_;
    run_id_ = o.run_id_;
    o.fd_ = -1;
  }
  return *this;
}

// Closed, not synced: only a rotation flushes a file to disk.
VXWriter::~VXWriter() { close_fd(fd_); }

std::optional<std::string> VXWriter::timestamp_problem(std::string_view timestamp) {
  if (timestamp.find('/') == std::string_view::npos && timestamp.find("..") == std::string_view::npos &&
      timestamp.find('\0') == std::string_view::npos)
    return std::nullopt;
  std::string shown;
  for (char c : timestamp) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
  return "Invalid time stamp \"" + shown + "\": it must not hold a path separator, \"..\" or a NUL byte";
}

Result<void, std::string> VXWriter::set_file_timestamp(std::string timestamp) {
  if (auto problem = timestamp_problem(timestamp)) return unexpected(std::move(*problem));
  file_timestamp_ = std::move(timestamp);
  return {};
}

Result<VXWriter, IoError> VXWriter::open(std::string directory, uint32_t run_id,
                                             std::optional<uint64_t> subrun_id,
                                             std::optional<std::string> timestamp) {
  if (timestamp)
    if (auto problem = timestamp_problem(*timestamp))
      return unexpected(IoError::custom(IoErrorKind::Other, std::move(*problem)));
  if (directory.empty() || directory.back() != '/') directory += '/';
  const std::string path =
      directory + format_runfilename(run_id, subrun_id.value_or(0), std::nullopt, timestamp, false);
  const std::string line = "Writing to file " + path + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  auto fd = open_for_append(path);
  if (!fd) return unexpected(open_failure(path, fd.error()));
  VXWriter w;
  w.directory_ = std::move(directory);
  w.path_ = path;
  w.run_id_ = run_id;
  w.fd_ = *fd;
  return w;
}

Result<void, IoError> VXWriter::add_frame(const VXFrame& frame) {
  const Bytes bytes = frame.to_bytestream();
  // Where this frame starts: a failed write is cut back to here, so the
  // file never ends in part of a frame.
  // (A pipe has no position and nothing to cut back.)
  const off_t start = ::lseek(fd_, 0, SEEK_END);
  if (start < 0 && errno != ESPIPE) return unexpected(write_failure(errno));
  if (int err = write_all(fd_, bytes.data(), bytes.size()); err != 0) {
    if (start >= 0) {
      int cut;
      do cut = ::ftruncate(fd_, start);
      while (cut != 0 && errno == EINTR);
    }
    return unexpected(write_failure(err));
  }
  bytes_in_file_ += bytes.size();

  constexpr uint64_t kMiB = 1048576;
  // A limit beyond what 64 bits of bytes can count is never reached.
  if (mbytes_per_file_ != 0 && mbytes_per_file_ <= UINT64_MAX / kMiB && bytes_in_file_ >= mbytes_per_file_ * kMiB) {
    bytes_in_file_ = 0;
    if (::fsync(fd_) != 0) log::error(kLogTarget, "Unable to sync file to disc! {}", IoError::from_errno(errno));
    const std::string path =
        directory_ + format_runfilename(run_id_, file_counter_, std::nullopt, file_timestamp_, false);
    log::info(kLogTarget, "Writing to file {}", path);
    auto fd = open_for_append(path);
    // The old file stays current: nothing written is lost and later frames
    // still have a place to go.
    if (!fd) return unexpected(open_failure(path, fd.error()));
    close_fd(fd_);
    fd_ = *fd;
    path_ = path;
    ++file_counter_;
  }
  log::debug(kLogTarget, "VXFrame written!");
  return {};
}

IoError VXWriter::write_failure(int err) const {
  IoError e = IoError::from_errno(err);
  e.message = format("Writing to file to path {} failed! {}", directory_, e.message);
  log::error(kLogTarget, "{}", e.message);
  return e;
}

std::string VXWriter::text() const { return "<VXWriter:\n  path: " + directory_ + ">"; }

}  // namespace tk
