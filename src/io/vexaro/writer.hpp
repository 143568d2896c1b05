#pragma once
// Writes frames into frame files of one directory, named like run files
// ("Run<run>_<subrun>.<time stamp>.zelk").  Every frame is appended at once
// in one write; once the current file holds at least the configured number
// of MiB, the file is flushed to disk and the next one (subrun 1, 2, ...) is
// started.  A frame is never split between files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "io/io_error.hpp"
#include "io/vexaro/frame.hpp"

namespace tk {

class VXWriter {
 public:
  static constexpr std::string_view kLogTarget = "tarvik_core::io::vexaro::writer";
  static constexpr uint64_t kDefaultMBytesPerFile = 420;

  VXWriter(VXWriter&& o) noexcept;
  VXWriter& operator=(VXWriter&& o) noexcept;
  VXWriter(const VXWriter&) = delete;
  VXWriter& operator=(const VXWriter&) = delete;
  ~VXWriter();

  // A writer with its first file (subrun `subrun_id`, or 0; time stamp
  // `timestamp`, or now) open for appending in `directory`; prints "Writing
  // to file <path>" on standard output.  The error is "Unable to open file
  // <path>" (of the kind and with the errno of the failed open, when the
  // system gave one), or the timestamp_problem of `timestamp` (nothing
  // printed).  Files are opened as a plain open for appending would open
  // them (links followed, a missing file made with mode 0666 before the
  // umask, an existing one appended to), except that in a folder that is
  // sticky and writable by all (like /tmp) a link is followed and an
  // existing file (a pipe too) opened only when it belongs to the process's
  // user or to the folder's owner; else EACCES and nothing is made, whatever
  // the system's own guards are set to.  A named pipe without a reader fails
  // with ENXIO instead of waiting for one.
  static Result<VXWriter, IoError> open(std::string directory, uint32_t run_id,
                                        std::optional<uint64_t> subrun_id, std::optional<std::string> timestamp);

  // Appends the frame.  A failed write (full disk, file-size limit, ...) is
  // logged and returned as "Writing to file to path <directory> failed!
  // <system text>", with its errno; the file is cut back to where the frame
  // began and the frame is not counted.  When the file reached its size,
  // starts the next file, opened as by open; the error "Unable to open file
  // <path>" when that cannot be opened, after which the writer goes on
  // writing to the old file and tries again once another file's worth has
  // been written.
  Result<void, IoError> add_frame(const VXFrame& frame);

  // The time stamp goes into file names: a text holding "/", ".." or a NUL
  // byte would name a file elsewhere and is refused with this description.
  static std::optional<std::string> timestamp_problem(std::string_view timestamp);

  // The time stamp of every file opened from now on (the open file keeps
  // its name); refused as by timestamp_problem.
  Result<void, std::string> set_file_timestamp(std::string timestamp);
  // 0: never start a new file.
  void set_mbytes_per_file(uint64_t mbytes) { mbytes_per_file_ = mbytes; }

  const std::string& directory() const { return directory_; }
  const std::string& current_path() const { return path_; }
  uint64_t mbytes_per_file() const { return mbytes_per_file_; }
  uint64_t file_counter() const { return file_counter_; }
  uint64_t bytes_in_file() const { return bytes_in_file_; }
  const std::optional<std::string>& file_timestamp() const { return file_timestamp_; }
  uint32_t run_id() const { return run_id_; }

  // "<VXWriter:\n  path: <directory>>"
  std::string text() const;

 private:
  VXWriter() = default;
  // Logs and returns the failure of a write.
  IoError write_failure(int err) const;

  std::string directory_;
  std::string path_;
  std::optional<std::string> file_timestamp_;
  uint64_t mbytes_per_file_ = kDefaultMBytesPerFile;
  uint64_t file_counter_ = 1;
  uint64_t bytes_in_file_ = 0;
  int fd_ = -1;
  uint32_t run_id_ = 0;
};

inline std::string display(const VXWriter& w) { return w.text(); }

}  // namespace tk
