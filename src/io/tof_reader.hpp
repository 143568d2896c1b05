#pragma once
// Reads TOF stream files (TofPackets back to back, no file header): one
// file, or every run file of a directory in the order of the times in their
// names, as one stream of packets.  Records are found by scanning for the
// head 0xAAAA, so garbage between records is passed over; records of other
// types than the filter are seeked over without being read.
#include <optional>
#include <string>
#include <string_view>

#include "database.hpp"
#include "errors.hpp"
#include "io/data_reader.hpp"
#include "packets/tof_packet.hpp"

namespace tk {

class TofPacketReader : public DataReader {
 public:
  static constexpr std::string_view kLogTarget = "tarvik_core::io::tof_reader";

  // A reader over `path` (a file or a directory of run files), positioned at
  // the start of the first file that can be opened; the files before it
  // (a named pipe, say) are logged and passed over, as reading passes them,
  // and stay in filenames().  The error is the text users see: "Unable to
  // open files!" when the path cannot be listed, "Unable to create reader
  // from <path>!" when no file can be opened.
  static Result<TofPacketReader, std::string> open(const std::string& path);

  // The next packet that passes filter, skip_ahead and stop_after; nothing
  // when the files are exhausted.  A record with a wrong tail or a size
  // past the end of its file is logged, dropped, and the scan goes on from
  // the second byte of its head.
  std::optional<TofPacket> next();
  // The first packet of the stream; the reader is rewound before and after.
  std::optional<TofPacket> first();
  // The last packet of the last file that can be opened, read alone; the
  // reader is rewound afterwards.
  std::optional<TofPacket> last();
  // Records in all files (filter, skip_ahead and stop_after play no part),
  // with a progress bar on a terminal; the reader is rewound afterwards.
  uint64_t count_packets();

  TofPacketType filter() const { return filter_; }
  // Unknown: no filter.
  void set_filter(TofPacketType t) { filter_ = t; }
  const SharedPaddleMap& paddles() const { return paddles_; }

  // "<TofPacketReader :read N packets, filter T, range (..)\n files [...]>"
  std::string text() const;

 private:
  TofPacketReader(std::vector<std::string> filenames, FirstFile first, SharedPaddleMap paddles);
  Result<std::optional<TofPacket>, FileFailed> next_in_file();
  bool count_one();

  TofPacketType filter_ = TofPacketType::Unknown;
  SharedPaddleMap paddles_;
  // Packets of other types carry an empty map; it never changes, so one
  // serves them all.
  SharedPaddleMap empty_paddles_ = empty_paddle_map();
};

inline std::string display(const TofPacketReader& r) { return r.text(); }

}  // namespace tk
