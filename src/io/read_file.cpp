#include "io/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "io/parsers.hpp"

namespace tk {

ReadFile::ReadFile(ReadFile&& o) noexcept { *this = std::move(o); }

ReadFile& ReadFile::operator=(ReadFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    fd_pos_ = o.fd_pos_;
    size_ = o.size_;
    size_fresh_ = o.size_fresh_;
    buf_ = std::move(o.buf_);
    cap_ = o.cap_;
    pos_ = o.pos_;
    len_ = o.len_;
    win_ = std::move(o.win_);
    win_start_ = o.win_start_;
    win_len_ = o.win_len_;
    win_want_ = o.win_want_;
    win_origin_ = o.win_origin_;
    win_allowance_ = o.win_allowance_;
    o.fd_ = -1;
    o.fd_pos_ = o.size_ = o.win_start_ = o.win_origin_ = o.win_allowance_ = 0;
    o.cap_ = o.pos_ = o.len_ = o.win_len_ = o.win_want_ = 0;
  }
  return *this;
}

ReadFile::~ReadFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<ReadFile, IoError> ReadFile::open(const std::string& path, size_t buffer_size) {
  // Only regular files are read.  A name that does not lead to one now is
  // not opened at all: opening the reading end of a named pipe, even for a
  // moment, would let a writer waiting on it go ahead into a pipe nobody
  // reads.  What the name leads to can change before the open, so the open
  // does not wait (a named pipe would block it until a writer came, with
  // nothing able to end it) and the file it gave is checked again; for a
  // regular file the flag changes nothing.
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) return unexpected(IoError::from_errno(errno));
  if (!S_ISREG(named.st_mode)) return unexpected(IoError::custom(IoErrorKind::Other, "Not a regular file"));
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return unexpected(IoError::from_errno(errno));
  ReadFile f;
  f.fd_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return unexpected(IoError::from_errno(errno));
  if (!S_ISREG(st.st_mode)) return unexpected(IoError::custom(IoErrorKind::Other, "Not a regular file"));
  if (::fcntl(fd, F_SETFL, O_RDONLY) != 0) return unexpected(IoError::from_errno(errno));
  f.size_ = static_cast<uint64_t>(st.st_size);
  f.cap_ = std::max<size_t>(buffer_size, 1);
  f.buf_ = std::make_unique_for_overwrite<uint8_t[]>(f.cap_);
  return f;
}

Result<bool, IoError> ReadFile::refill() {
  pos_ = len_ = 0;
  if (fd_ < 0) return unexpected(IoError::from_errno(EBADF));
  size_fresh_ = false;
  while (true) {
    ssize_t n = ::read(fd_, buf_.get(), cap_);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(IoError::from_errno(errno));
    }
    len_ = static_cast<size_t>(n);
    fd_pos_ += len_;
    return n > 0;
  }
}

Result<uint8_t, IoError> ReadFile::read_u8_slow() {
  auto more = refill();
  if (!more) return unexpected(more.error());
  if (!*more) return unexpected(IoError::unexpected_eof());
  return buf_[pos_++];
}

Result<void, IoError> ReadFile::read_exact_slow(uint8_t* out, size_t n) {
  const size_t have = std::min(n, len_ - pos_);
  if (have > 0) std::memcpy(out, buf_.get() + pos_, have);
  pos_ += have;
  out += have;
  n -= have;
  if (n == 0) return {};
  if (fd_ < 0) return unexpected(IoError::from_errno(EBADF));
  if (n >= cap_) {
    // Large reads bypass the buffer, and refill it in the same system call:
    // what follows (a tail, the next head) is then read from it.
    pos_ = len_ = 0;
    size_fresh_ = false;
    constexpr size_t kMaxPiece = size_t{1} << 30;
    while (n > 0) {
      const bool last_piece = n <= kMaxPiece;
      iovec iov[2] = {{out, last_piece ? n : kMaxPiece}, {buf_.get(), cap_}};
      ssize_t got = ::readv(fd_, iov, last_piece ? 2 : 1);
      if (got < 0) {
        if (errno == EINTR) continue;
        return unexpected(IoError::from_errno(errno));
      }
      if (got == 0) return unexpected(IoError::unexpected_eof());
      const auto g = static_cast<size_t>(got);
      fd_pos_ += g;
      if (g > n) {
        len_ = g - n;
        return {};
      }
      out += g;
      n -= g;
    }
    return {};
  }
  while (n > 0) {
    auto more = refill();
    if (!more) return unexpected(more.error());
    if (!*more) return unexpected(IoError::unexpected_eof());
    const size_t take = std::min(n, len_);
    std::memcpy(out, buf_.get(), take);
    pos_ = take;
    out += take;
    n -= take;
  }
  return {};
}

Result<void, IoError> ReadFile::skip(uint64_t n) {
  const size_t buffered = len_ - pos_;
  if (n <= buffered) {
    pos_ += static_cast<size_t>(n);
    return {};
  }
  if (fd_ < 0) return unexpected(IoError::from_errno(EBADF));
  const uint64_t beyond = n - buffered;
  if (beyond > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
    return unexpected(IoError::from_errno(EINVAL));
  pos_ = len_ = 0;
  size_fresh_ = false;
  const off_t at = ::lseek(fd_, static_cast<off_t>(beyond), SEEK_CUR);
  if (at < 0) return unexpected(IoError::from_errno(errno));
  fd_pos_ = static_cast<uint64_t>(at);
  return {};
}

Result<void, IoError> ReadFile::seek_to(uint64_t pos) {
  const uint64_t buffer_start = fd_pos_ - len_;
  if (pos >= buffer_start && pos <= fd_pos_) {
    pos_ = static_cast<size_t>(pos - buffer_start);
    return {};
  }
  if (fd_ < 0) return unexpected(IoError::from_errno(EBADF));
  if (pos > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return unexpected(IoError::from_errno(EINVAL));
  const off_t at = ::lseek(fd_, static_cast<off_t>(pos), SEEK_SET);
  if (at < 0) return unexpected(IoError::from_errno(errno));
  pos_ = len_ = 0;
  size_fresh_ = false;
  fd_pos_ = static_cast<uint64_t>(at);
  return {};
}

Result<bool, IoError> ReadFile::has_at_least(uint64_t n) {
  if (n == 0) return true;
  const uint64_t at = position();
  if (size_ >= at && size_ - at >= n) return true;
  if (size_fresh_) return false;
  if (fd_ < 0) return unexpected(IoError::from_errno(EBADF));
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return unexpected(IoError::from_errno(errno));
  size_ = static_cast<uint64_t>(st.st_size);
  size_fresh_ = true;
  return size_ >= at && size_ - at >= n;
}

Result<uint16_t, IoError> ReadFile::peek_u16(uint64_t ahead) {
  const size_t buffered = len_ - pos_;
  if (ahead <= buffered && buffered - ahead >= 2) return load_u16(buf_.get() + pos_ + ahead);
  if (fd_ < 0) return unexpected(IoError::from_errno(EBADF));
  constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max()) - 2;
  const uint64_t at = position();
  if (ahead > kMaxOffset || at > kMaxOffset - ahead) return unexpected(IoError::from_errno(EINVAL));
  const uint64_t where = at + ahead;
  if (win_len_ >= 2 && where >= win_start_ && where - win_start_ <= win_len_ - 2)
    return load_u16(win_.get() + (where - win_start_));
  constexpr size_t kFirstWindow = 16;
  const size_t max_window = std::max<size_t>(cap_, kFirstWindow);
  if (!win_) win_ = std::make_unique_for_overwrite<uint8_t[]>(max_window);
  // Just past the last window: the look-ups move forward, read further ahead.
  const bool onwards = win_len_ > 0 && where >= win_start_ && where - win_start_ <= win_len_ + win_want_;
  win_want_ = onwards ? std::min(win_want_ * 2, max_window) : kFirstWindow;
  // Whatever the look-ups ask for, the windows read no more than twice the
  // distance the read position moved between them (at least the two bytes
  // asked for), so a run of look-ups placed each just past the window
  // before costs a few times the bytes passed, not a window each.  Twice:
  // look-ups that move along with the read position (the tails of heads
  // back to back) still see the window double.
  if (at > win_origin_) {
    const uint64_t moved = std::min<uint64_t>(at - win_origin_, max_window);
    win_allowance_ = std::min<uint64_t>(win_allowance_ + 2 * moved, max_window);
  }
  win_origin_ = at;
  const size_t want = std::max<size_t>(2, static_cast<size_t>(std::min<uint64_t>(win_want_, win_allowance_)));
  win_allowance_ -= std::min<uint64_t>(win_allowance_, want);
  win_len_ = 0;
  size_t have = 0;
  while (have < 2) {
    const ssize_t got = ::pread(fd_, win_.get() + have, want - have, static_cast<off_t>(where + have));
    if (got < 0) {
      if (errno == EINTR) continue;
      return unexpected(IoError::from_errno(errno));
    }
    if (got == 0) return unexpected(IoError::unexpected_eof());
    have += static_cast<size_t>(got);
  }
  win_start_ = where;
  win_len_ = have;
  return load_u16(win_.get());
}

Result<void, IoError> ReadFile::scan_for_marker_slow(uint8_t first, uint8_t second, uint64_t& consumed) {
  bool after_first = false;
  while (true) {
    if (pos_ == len_) {
      auto more = refill();
      if (!more) return unexpected(more.error());
      if (!*more) return unexpected(IoError::unexpected_eof());
    }
    // Scan the buffered bytes without leaving the buffer.
    const uint8_t* p = buf_.get();
    while (pos_ < len_) {
      const uint8_t b = p[pos_++];
      ++consumed;
      if (after_first && b == second) return {};
      after_first = b == first;  // any byte not ending a marker may start one
    }
  }
}

}  // namespace tk
