#pragma once
// One file opened read-only behind a read buffer.  All reads are exact: a
// read that meets the end of the file fails with UnexpectedEof (what it got
// so far is consumed).  Nothing here allocates more than the buffer.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "errors.hpp"
#include "io/io_error.hpp"

namespace tk {

class ReadFile {
 public:
  ReadFile() = default;
  ReadFile(ReadFile&& o) noexcept;
  ReadFile& operator=(ReadFile&& o) noexcept;
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  ~ReadFile();

  static Result<ReadFile, IoError> open(const std::string& path, size_t buffer_size);

  bool is_open() const { return fd_ >= 0; }

  Result<uint8_t, IoError> read_u8() {
    if (pos_ < len_) return buf_[pos_++];
    return read_u8_slow();
  }
  Result<void, IoError> read_exact(uint8_t* out, size_t n) {
    // Inline for what the buffer holds: readers take a record's header,
    // payload and tail in three such reads.
    if (n <= len_ - pos_) {
      if (n) std::memcpy(out, buf_.get() + pos_, n);
      pos_ += n;
      return {};
    }
    return read_exact_slow(out, n);
  }
  // Moves forward by n bytes from the logical read position; moving past the
  // end is allowed (the next read meets the end).
  Result<void, IoError> skip(uint64_t n);
  // Moves the logical read position to `pos` bytes from the start of the
  // file, backwards too; inside the buffered bytes without a system call.
  Result<void, IoError> seek_to(uint64_t pos);
  // The logical read position: bytes from the start of the file.
  uint64_t position() const { return fd_pos_ - (len_ - pos_); }
  // Whether at least n bytes lie between the logical read position and the
  // end of the file.  The size seen at open answers first; only when it says
  // no is the size looked up again, at most once per fill of the buffer: a
  // file that is still being written is seen as it grows, and a run of
  // damaged sizes costs no system call each.
  Result<bool, IoError> has_at_least(uint64_t n);
  // Whether the n bytes after the logical read position are in the buffer.
  bool buffered(uint64_t n) const { return n <= len_ - pos_; }
  // The two bytes `ahead` bytes after the logical read position, as
  // unsigned 16-bit little-endian, without moving the read position: from
  // the buffer when it holds them, else from a small window read at their
  // place in the file (the buffer untouched).  The window starts at 16
  // bytes and doubles, up to the buffer's size, while the look-ups move
  // forward through it, so a run of look-ups close together (the tails of
  // a run of false heads) costs few reads.  No window reads more than
  // twice the distance the read position moved since the window before
  // (two bytes at least): look-ups placed anywhere (each just past the
  // window before, say) cost a few times the bytes the reading passed.
  // Meeting the end is UnexpectedEof.
  Result<uint16_t, IoError> peek_u16(uint64_t ahead);

  // Reads single bytes until `first` is directly followed by `second`.  A
  // byte that follows a `first` but is not `second` is tried as a new
  // `first` in turn, so a stray `first` right before a marker never hides
  // it (EB EB 90 finds EB 90 at the second byte).  `consumed` grows by
  // every byte read, also when the end of the file stops the scan.
  Result<void, IoError> scan_for_marker(uint8_t first, uint8_t second, uint64_t& consumed) {
    // Records back to back: the marker is the next two buffered bytes.
    if (len_ - pos_ >= 2 && buf_[pos_] == first && buf_[pos_ + 1] == second) {
      pos_ += 2;
      consumed += 2;
      return {};
    }
    return scan_for_marker_slow(first, second, consumed);
  }

 private:
  Result<uint8_t, IoError> read_u8_slow();
  Result<void, IoError> read_exact_slow(uint8_t* out, size_t n);
  Result<void, IoError> scan_for_marker_slow(uint8_t first, uint8_t second, uint64_t& consumed);
  // Refills an exhausted buffer; false at the end of the file.
  Result<bool, IoError> refill();

  int fd_ = -1;
  uint64_t fd_pos_ = 0;  // the descriptor's offset: just after the buffered bytes
  uint64_t size_ = 0;    // the file size when last looked up
  bool size_fresh_ = true;  // size_ was looked up since the buffer was last filled
  std::unique_ptr<uint8_t[]> buf_;
  size_t cap_ = 0;
  size_t pos_ = 0;
  size_t len_ = 0;
  // peek_u16's window: win_len_ bytes of the file from win_start_.
  std::unique_ptr<uint8_t[]> win_;
  uint64_t win_start_ = 0;
  size_t win_len_ = 0;
  size_t win_want_ = 0;
  uint64_t win_origin_ = 0;     // the read position at the last window read
  uint64_t win_allowance_ = 0;  // bytes the next window may read
};

}  // namespace tk
