/*
 * Carries out the file handling and byte reading that DataReader's inline record checks rely on.
 * Each read or seek here moves cursor_ by exactly the bytes it took, and only on success. Large or
 * untrusted sizes are handled in bounded pieces. rewind and open_last_file call start_pass to
 * begin a fresh pass. open_next_file leaves the pass state alone, so one pass runs across every
 * file.
 */
#include "io/data_reader.hpp"

#include <algorithm>

namespace tk {

// Takes a first file that open_first_logged has already opened. The cursor, counters and credits
// start at their defaults, the same values start_pass sets.
DataReader::DataReader(std::string_view log_target, std::vector<std::string> filenames, FirstFile first)
    : log_target_(log_target), filenames_(std::move(filenames)), file_(std::move(first.file)), file_idx_(first.idx) {}

std::optional<std::string> DataReader::current_filename() const {
  if (file_idx_ >= filenames_.size()) return std::nullopt;
  return filenames_[file_idx_];
}

Result<ReadFile, IoError> DataReader::open_logged(std::string_view log_target, const std::string& name,
                                                  size_t buffer_size) {
  auto f = ReadFile::open(name, buffer_size);
  if (!f) log::error(log_target, "Unable to open file {}! {}", name, f.error());
  return f;
}

Result<DataReader::FirstFile, IoError> DataReader::open_first_logged(std::string_view log_target,
                                                                    const std::vector<std::string>& files) {
  std::optional<IoError> first_error;
  for (size_t i = 0; i < files.size(); ++i) {
    auto f = open_logged(log_target, files[i]);
    if (f) return FirstFile{i, std::move(*f)};
    // Once set, first_error always holds files[0]'s error, because the loop returns at the first
    // file that opens.
    if (!first_error) first_error = f.error();
  }
  if (!first_error) return unexpected(IoError::custom(IoErrorKind::NotFound, "No files to read"));
  return unexpected(std::move(*first_error));
}

bool DataReader::open_next_file() {
  // The credits, pass counts and head_end_ are not reset here, so skip_ahead and stop_after keep
  // counting across file boundaries.
  while (file_idx_ + 1 < filenames_.size()) {
    ++file_idx_;
    auto f = open_logged(log_target_, filenames_[file_idx_]);
    if (!f) continue;
    file_ = std::move(*f);
    cursor_ = 0;
    return true;
  }
  return false;
}

Result<void, IoError> DataReader::rewind() {
  auto f = open_first_logged(log_target_, filenames_);
  if (!f) return unexpected(f.error());
  file_ = std::move(f->file);
  cursor_ = 0;
  file_idx_ = f->idx;
  start_pass();
  return {};
}

void DataReader::rewind_logged() {
  auto r = rewind();
  if (!r) log::error(log_target_, "Error when rewinding files! {}", r.error());
}

bool DataReader::open_last_file() {
  // Counting down with i-- > 0 visits size-1 down to 0 and never enters the body for an empty
  // list.
  for (size_t i = filenames_.size(); i-- > 0;) {
    auto f = open_logged(log_target_, filenames_[i]);
    if (!f) continue;
    file_ = std::move(*f);
    cursor_ = 0;
    file_idx_ = i;
    start_pass();
    return true;
  }
  return false;
}

Result<void, IoError> DataReader::read_payload(Bytes& out, uint64_t n) {
  // Read in pieces of at most kPayloadChunk bytes: the vector holds only
  // what arrived, whatever the size field claims.
  if (n <= kPayloadChunk) {
    out.resize(static_cast<size_t>(n));  // a reused buffer keeps its capacity
    auto r = file_.read_exact(out.data(), out.size());
    if (!r) return r;
  } else {
    // Example: for n of 40 MiB this reads 16, 16 and 8 MiB. The buffer never holds more than the
    // bytes read so far plus one piece.
    out.clear();
    uint64_t done = 0;
    while (done < n) {
      const uint64_t take = std::min(kPayloadChunk, n - done);
      out.resize(static_cast<size_t>(done + take));
      auto r = file_.read_exact(out.data() + done, static_cast<size_t>(take));
      if (!r) {
        out.clear();
        // A failed large read also gives the memory back, so a damaged size leaves no big buffer
        // behind.
        out.shrink_to_fit();
        return r;
      }
      done += take;
    }
  }
  cursor_ += n;
  return {};
}

Result<void, IoError> DataReader::read_discarding(uint64_t n) {
  constexpr uint64_t kPiece = uint64_t{1} << 20;
  // Example: n of 2.5 MiB reads 1, 1 and 0.5 MiB through a 1 MiB scratch, and n of 0 reads
  // nothing. The capacity stays until release_scratch.
  scratch_.resize(static_cast<size_t>(std::min(n, kPiece)));
  for (uint64_t left = n; left > 0;) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(left, scratch_.size()));
    if (auto r = file_.read_exact(scratch_.data(), take); !r) return r;
    left -= take;
  }
  cursor_ += n;
  return {};
}

Result<void, IoError> DataReader::seek_over(uint64_t n) {
  auto r = file_.skip(n);
  if (r) cursor_ += n;
  return r;
}

DataReader::Disposition DataReader::decide(bool rejected_by_filter) const {
  if (rejected_by_filter) return Disposition::Filtered;
  // Example: with skip_ahead 3, records come back SkippedAhead until count_skipped has raised
  // pass_skipped_ to 3. A record dropped as damaged never counts, so the next intact one is
  // skipped in its place.
  if (skip_ahead_ != 0 && pass_skipped_ < skip_ahead_) return Disposition::SkippedAhead;
  if (stop_after_ != 0 && pass_read_ >= stop_after_) return Disposition::Stopped;
  return Disposition::Read;
}

void DataReader::log_dropped(log::Level level, std::string_view what, uint64_t resume) const {
  // head_end_ sits just after the two-byte head, so head_end_ - 2 is the head's first byte. A head
  // at byte 100 logs 100, and drop_damaged resumes at 101.
  log::log(level, log_target_, "{} (record at byte {} of {}; scanning on from byte {})", what, head_end_ - 2,
           current_filename().value_or(""), resume);
}

Result<void, DataReader::FileFailed> DataReader::drop_damaged(log::Level level, std::string_view what) {
  const uint64_t resume = head_end_ - 1;  // the head's second byte
  log_dropped(level, what, resume);
  auto r = file_.seek_to(resume);
  // When the seek fails, the cursor keeps its old value and the file is given up.
  if (!r) return seek_failed(r.error());
  cursor_ = resume;
  return {};
}

void DataReader::drop_damaged_here(log::Level level, std::string_view what) { log_dropped(level, what, cursor_); }

unexpected<DataReader::FileFailed> DataReader::read_failed(const IoError& e) const {
  log::debug(log_target_, "Unable to read from file! {}", e);
  return unexpected(FileFailed{});
}

unexpected<DataReader::FileFailed> DataReader::seek_failed(const IoError& e) const {
  log::debug(log_target_, "Unable to read more data! {}", e);
  return unexpected(FileFailed{});
}

std::string DataReader::range_text() const {
  std::string s = "(";
  // Example: skip_ahead 10 with stop_after 0 gives (10..), and both unset give (..).
  if (skip_ahead_ != 0) append_text(s, skip_ahead_);
  s += "..";
  if (stop_after_ != 0) append_text(s, stop_after_);
  s += ")";
  return s;
}

std::string DataReader::quoted_filenames() const {
  std::string s = "[";
  for (size_t i = 0; i < filenames_.size(); ++i) {
    if (i) s += ", ";
    s += quoted_text(filenames_[i]);
  }
  s += "]";
  return s;
}

std::string quoted_text(std::string_view in) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s = "\"";
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': s += "\\\""; break;
      case '\\': s += "\\\\"; break;
      case '\n': s += "\\n"; break;
      case '\r': s += "\\r"; break;
      case '\t': s += "\\t"; break;
      case '\0': s += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          s += "\\u{";
          if (c >= 0x10) s.push_back(kHex[c >> 4]);
          s.push_back(kHex[c & 0xF]);
          s += "}";
        } else {
          s.push_back(ch);
        }
    }
  }
  s += "\"";
  return s;
}

}  // namespace tk
