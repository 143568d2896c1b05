#pragma once
// The shape shared by every file reader of the library: an ordered list of
// files, one of them open behind a read buffer, a cursor into it, counters,
// and a next-record step that scans for a head marker, decides whether to
// read or seek over the record, and moves on to the next file when a file
// ends or fails.  The concrete readers (TOF packets, telemetry packets,
// frames) add their record layout, their filter type and their shared maps.
//
// Once made, a reader never fails loudly: read and seek failures are logged
// at debug level and move it to the next file; a file that cannot be opened
// is logged and skipped.  A damaged record (wrong tail, impossible length,
// a size running past the end of the file) is logged and dropped, and the
// scan goes on from the second byte of its head: the size it claims is not
// trusted, so one damaged record never hides the intact ones behind it or
// overlapping it.  Its tail is looked at before its bytes are taken in, so
// a false head costs a few bytes of reading whatever size it claims.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "io/io_error.hpp"
#include "io/parsers.hpp"
#include "io/progress_bar.hpp"
#include "io/read_file.hpp"
#include "log.hpp"

namespace tk {

class DataReader {
 public:
  static constexpr size_t kBufferSize = 8192;

  DataReader(DataReader&&) noexcept = default;
  DataReader& operator=(DataReader&&) noexcept = default;

  const std::vector<std::string>& filenames() const { return filenames_; }
  // filenames[file_idx], or nothing when file_idx is out of range.
  std::optional<std::string> current_filename() const;

  uint64_t file_idx() const { return file_idx_; }
  uint64_t cursor() const { return cursor_; }
  uint64_t n_read() const { return n_read_; }
  uint64_t n_skipped() const { return n_skipped_; }
  uint64_t skip_ahead() const { return skip_ahead_; }
  uint64_t stop_after() const { return stop_after_; }
  // Seek over the first n records that pass the filter (0: none).
  void set_skip_ahead(uint64_t n) { skip_ahead_ = n; }
  // Once n records were handed out, seek over every further one (0: no limit).
  void set_stop_after(uint64_t n) { stop_after_ = n; }

  // Opens the file after the current one (skipping, with an error log line,
  // files that cannot be opened); false when there is none.
  bool open_next_file();
  // Back to the start of the first file that can be opened (those before it
  // logged and passed over, as reading passes them), ready to read what a
  // new reader reads: every decision a pass makes starts afresh.  The
  // counters shown (n_read, n_skipped) are kept.  When no file can be
  // opened, the first file's error, and the reader is left as it was.
  Result<void, IoError> rewind();

 protected:
  // The first file that can be opened and its place in the list.
  struct FirstFile {
    uint64_t idx;
    ReadFile file;
  };
  DataReader(std::string_view log_target, std::vector<std::string> filenames, FirstFile first);

  // Opens `name` for reading; on failure logs "Unable to open file <name>! <why>".
  static Result<ReadFile, IoError> open_logged(std::string_view log_target, const std::string& name,
                                               size_t buffer_size = kBufferSize);
  // The first of `files` that can be opened, those before it logged and
  // passed over (a named pipe, a device, a folder, a dangling link, a file
  // without read permission), wherever they lie; the first file's error
  // when none can be opened (or there is none).
  static Result<FirstFile, IoError> open_first_logged(std::string_view log_target,
                                                      const std::vector<std::string>& files);

  // The failure of one file: logged at debug level, then the next file.
  struct FileFailed {};

  // ---- pieces of the next-record step; each advances the cursor ----
  // The cursor is the read position in the file: it moves back only when a
  // damaged record sends the scan back to the second byte of its head.
  Result<void, IoError> scan_for_head(uint8_t first, uint8_t second) {
    auto r = file_.scan_for_marker(first, second, cursor_);
    if (r) head_end_ = cursor_;
    return r;
  }
  // Records longer than this always have their tail looked at before their
  // bytes are taken in, so that a damaged size never makes the reader
  // reserve and fill that much memory.
  static constexpr uint64_t kPeekTailAbove = uint64_t{1} << 20;

  // Whether the file still holds the record's remaining `size` bytes plus
  // `tail` more (a size of up to 2^64 - 1 included).
  Result<bool, IoError> record_fits(uint64_t size, uint64_t tail) {
    if (size > UINT64_MAX - tail) return false;
    return file_.has_at_least(size + tail);
  }
  Result<uint8_t, IoError> read_u8() {
    auto b = file_.read_u8();
    if (b) ++cursor_;
    return b;
  }
  // Exactly n bytes (a fixed header read in one go).
  Result<void, IoError> read_bytes(uint8_t* out, size_t n) {
    auto r = file_.read_exact(out, n);
    if (r) cursor_ += n;
    return r;
  }
  Result<uint16_t, IoError> read_u16() { return read_le<uint16_t>(); }
  Result<uint32_t, IoError> read_u32() { return read_le<uint32_t>(); }
  Result<uint64_t, IoError> read_u64() { return read_le<uint64_t>(); }
  // Exactly n bytes into `out` (replacing its contents; undefined after a
  // failure).  A size field is never trusted: beyond 16 MiB the buffer grows
  // only with bytes that really arrive, so a damaged size of gigabytes fails
  // at the end of the file instead of reserving it.
  Result<void, IoError> read_payload(Bytes& out, uint64_t n);
  // The same into a buffer that grows without zero-filling (a packet's
  // payload): up to kPayloadChunk bytes go straight from the file into it.
  template <class Buf>
    requires requires(Buf& b) { b.resize_for_overwrite(size_t{}); }
  Result<void, IoError> read_payload(Buf& out, uint64_t n) {
    if (n > kPayloadChunk) {
      Bytes whole;
      auto r = read_payload(whole, n);
      if (!r) return r;
      out = whole;
      return {};
    }
    out.resize_for_overwrite(static_cast<size_t>(n));
    auto r = file_.read_exact(out.data(), out.size());
    if (!r) return r;
    cursor_ += n;
    return {};
  }
  // Payloads beyond this size are read in pieces of it.
  static constexpr uint64_t kPayloadChunk = uint64_t{16} << 20;
  Result<void, IoError> seek_over(uint64_t n);
  // Reads exactly n bytes and keeps none (counting reads every payload):
  // through a scratch buffer of at most 1 MiB, whatever n claims.
  Result<void, IoError> read_discarding(uint64_t n);
  // Frees the scratch buffer of read_discarding.
  void release_scratch() { scratch_ = Bytes(); }

  // What to do with a record whose head, type and size were read.
  enum class Disposition { Filtered, SkippedAhead, Stopped, Read };
  // Applies filter, skip_ahead and stop_after in that order, counting the
  // records skipped and read in this pass (since the reader was made or
  // last rewound), so that every pass skips and stops alike.  A record
  // passed over because of skip_ahead counts only once it proved intact:
  // call count_skipped() then.
  Disposition decide(bool rejected_by_filter) const;
  void count_skipped() {
    ++n_skipped_;
    ++pass_skipped_;
  }
  void count_read() {
    ++n_read_;
    ++pass_read_;
  }

  // A damaged record, found after its head: logs `what` at `level` with the
  // file and the place of the head, and moves the scan back to the byte
  // after the head's first byte, so that a head overlapping the dropped one
  // (a stray marker byte right before a real record) is still found.  A
  // failure of that move ends the file (FileFailed).
  Result<void, FileFailed> drop_damaged(log::Level level, std::string_view what);
  // A damaged record whose bytes were all taken in and cannot be scanned
  // again: logged like drop_damaged, and the scan goes on where it is.
  void drop_damaged_here(log::Level level, std::string_view what);

  unexpected<FileFailed> read_failed(const IoError& e) const;  // "Unable to read from file! "
  unexpected<FileFailed> seek_failed(const IoError& e) const;  // "Unable to read more data! "

  // The framing checks of a record, shared by every reader.  Each answers
  // true when the record is intact so far, false when it was damaged and has
  // been dropped (drop_damaged at debug level with `what`), or FileFailed
  // (logged).
  // The file still holds the record's `size` bytes and `tail_bytes` more.
  Result<bool, FileFailed> check_fits(uint64_t size, uint64_t tail_bytes, std::string_view what) {
    auto fits = record_fits(size, tail_bytes);
    if (!fits) return read_failed(fits.error());
    if (*fits) return true;
    return dropped(what);
  }
  // The two bytes read next are the record's `tail`.  `size` is what was
  // taken in (or seeked over) for the record: a wrong tail spends that much
  // of the read-ahead credit, and a buffer more for reading back.
  Result<bool, FileFailed> check_tail(uint16_t tail, std::string_view what, uint64_t size) {
    auto t = read_u16();
    if (!t) return read_failed(t.error());
    if (*t == tail) return true;
    spend_credit(saturating_add(size, kBufferSize));
    return dropped(what);
  }
  // The framing of a record with a two-byte `tail`: the file holds its
  // `size` bytes and the tail (else dropped with `beyond_end`), and the
  // tail is where the size says (else dropped with `tail_wrong`).
  Result<bool, FileFailed> check_framing(uint64_t size, uint16_t tail, std::string_view beyond_end,
                                         std::string_view tail_wrong) {
    auto fits = check_fits(size, 2, beyond_end);
    if (!fits || !*fits) return fits;
    return check_tail_ahead(size, tail, tail_wrong);
  }
  // The record's `tail`, where its size says, looked at before any of its
  // bytes are taken in, so that a false head costs a few bytes of reading
  // whatever size it claims.  Free when the buffer holds the tail; else it
  // costs a small read (ReadFile::peek_u16), which a stream of intact
  // records spares:
  // while the bytes of intact records read so far in this pass (the
  // read-ahead credit, which starts at a buffer's size) cover the size, a
  // record of up to kPeekTailAbove bytes is read first and its tail checked
  // after (check_tail), and each wrong tail found so spends its size.  What
  // false heads can make the reader take in is so bounded by the intact
  // bytes it has handed out.  Either way a wrong tail drops the record
  // alike: this credit, which depends on what the buffer held, decides
  // only how the tail is looked at, never what a pass finds.
  Result<bool, FileFailed> check_tail_ahead(uint64_t size, uint16_t tail, std::string_view what) {
    if (size <= kPeekTailAbove && size <= credit_ && !file_.buffered(size + 2)) return true;
    auto t = file_.peek_u16(size);
    if (!t) return read_failed(t.error());
    if (*t == tail) return true;
    return dropped(what);
  }
  // A record proved intact adds its size to both credits; a record dropped
  // after its bytes were taken in spends the read-ahead credit.
  void earn_credit(uint64_t size) {
    credit_ = saturating_add(credit_, size);
    rescan_credit_ = saturating_add(rescan_credit_, size);
  }
  void spend_credit(uint64_t size) { credit_ -= std::min(credit_, size); }
  // Whether the `size` bytes just taken in are scanned once more (a block
  // that may hide intact records); if so they are spent.  This decides what
  // a pass finds, so its credit is a function of the bytes of the files
  // alone: a buffer's size at the start of the pass, plus the size of every
  // intact record found in it, minus the size of every block scanned again.
  // Wrong tails, however they were looked at, leave it alone.
  bool afford_rescan(uint64_t size) {
    if (size > rescan_credit_) return false;
    rescan_credit_ -= size;
    spend_credit(size);
    return true;
  }
  // A record passed over (filter, skip_ahead, stop_after): its `size` bytes
  // are seeked over and the tail behind them is checked, so that a damaged
  // size cannot make the seek swallow the records behind it.  A record
  // skipped ahead counts once it proved intact.
  Result<void, FileFailed> pass_over(Disposition disposition, uint64_t size, uint16_t tail, std::string_view what) {
    if (auto s = seek_over(size); !s) return seek_failed(s.error());
    auto ok = check_tail(tail, what, size);
    if (!ok) return unexpected(ok.error());
    if (!*ok) return {};
    earn_credit(size);
    if (disposition == Disposition::SkippedAhead) count_skipped();
    return {};
  }
  // drop_damaged at debug level, as the answer of a check.
  Result<bool, FileFailed> dropped(std::string_view what) {
    if (auto d = drop_damaged(log::Level::Debug, what); !d) return unexpected(d.error());
    return false;
  }

  // The loop of every next-record step.  `step` works inside the open file
  // and returns a record, nothing (the step ends without a record), or
  // FileFailed (logged), after which the next file is tried; after the last
  // file the step ends with nothing.  A loop, so any number of empty or
  // broken files never deepens the stack.
  template <class R, class Step>
  std::optional<R> next_record(Step&& step) {
    while (true) {
      Result<std::optional<R>, FileFailed> r = step();
      if (r) return std::move(*r);
      if (!open_next_file()) return std::nullopt;
    }
  }

  // rewind, logging a failure as "Error when rewinding files! <why>".
  void rewind_logged();
  // Opens the last file that can be opened, at its start, for `last` (those
  // after it logged and passed over), and starts a pass there as a new
  // reader would; false when none can be opened.
  bool open_last_file();
  // What a pass decides by starts afresh: the read-ahead and rescan
  // credits and the pass's counts of records skipped and read.
  void start_pass() {
    credit_ = kBufferSize;
    rescan_credit_ = kBufferSize;
    pass_read_ = 0;
    pass_skipped_ = 0;
  }

  // The counting scan of every reader: rewinds, shows a progress bar over
  // the files, calls `step` (true: one record counted, false: this file is
  // done, already logged) until the last file is done, finishes the bar with
  // "Done!" and rewinds again.  Rewind failures are ignored.
  template <class Step>
  uint64_t count_with_progress(std::string_view message, Step&& step) {
    (void)rewind();
    ProgressBar bar(filenames_.size(), "✨", std::string(message));
    bar.set_position(file_idx_);
    uint64_t count = 0;
    while (true) {
      if (step()) {
        if ((++count & 0x3FF) == 0) bar.tick();
        continue;
      }
      if (!open_next_file()) break;
      bar.set_position(file_idx_);
    }
    bar.finish_with_message("Done!");
    (void)rewind();
    return count;
  }

  // "(" + skip_ahead if set + ".." + stop_after if set + ")".
  std::string range_text() const;
  // ["a", "b"] with quotes, backslashes and control characters escaped.
  std::string quoted_filenames() const;

  std::string_view log_target_;

 private:
  // "<what> (record at byte <head> of <file>; scanning on from byte <resume>)".
  void log_dropped(log::Level level, std::string_view what, uint64_t resume) const;

  static uint64_t saturating_add(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

  template <class T>
  Result<T, IoError> read_le() {
    uint8_t b[sizeof(T)];
    auto r = file_.read_exact(b, sizeof b);
    if (!r) return unexpected(r.error());
    cursor_ += sizeof(T);
    return detail::load_le<T>(b);
  }

  std::vector<std::string> filenames_;
  ReadFile file_;
  uint64_t file_idx_ = 0;
  uint64_t cursor_ = 0;
  uint64_t head_end_ = 0;  // cursor just after the last head found
  // State of one pass over the files, set back by start_pass.
  uint64_t credit_ = kBufferSize;         // see check_tail_ahead
  uint64_t rescan_credit_ = kBufferSize;  // see afford_rescan
  uint64_t pass_read_ = 0;
  uint64_t pass_skipped_ = 0;
  Bytes scratch_;          // read_discarding's buffer
  uint64_t n_read_ = 0;
  uint64_t n_skipped_ = 0;
  uint64_t skip_ahead_ = 0;
  uint64_t stop_after_ = 0;
};

// A text quoted as "..." with \" \\ \n \r \t \0 and \u{hex} for other control
// characters.
std::string quoted_text(std::string_view s);

}  // namespace tk
