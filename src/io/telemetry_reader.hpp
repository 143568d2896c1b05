#pragma once
// Reads raw telemetry files (the flight computer's telemetry packets back
// to back, no file header): one file, or every RAW<yymmdd>_<HHMMSS>.bin of a
// directory in the order of the times in their names.  Packets are found by
// scanning for the sync word EB 90.  Optionally drops packets seen before
// (same counter and checksum) or packets outside a time window.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database.hpp"
#include "errors.hpp"
#include "io/data_reader.hpp"
#include "packets/telemetry_packet.hpp"

namespace tk {

class TelemetryPacketReader : public DataReader {
 public:
  static constexpr std::string_view kLogTarget = "tarvik_core::io::telemetry_reader";
  // RAW + date + "_" + time + ".bin"; groups 1 and 2 order the listing.
  static constexpr std::string_view kListingPattern = R"(RAW(\d{6})_(\d{6})\.bin$)";
  // Checksums remembered per counter value: the most recent ones.
  static constexpr uint8_t kFifoRoom = 4;

  struct Counts {
    uint64_t complete = 0;
    uint64_t truncated = 0;
    std::map<TelemetryPacketType, uint64_t> by_type;  // every type, 0 included
  };

  // A reader over `path` (a file or a directory of raw telemetry files).
  // With a time window, files whose name time lies outside it are removed
  // (files whose name carries no readable time are kept).  Reading starts
  // at the first file that can be opened; those before it (a named pipe,
  // say) are logged and passed over, as reading passes them.  The error is
  // the text users see: "Unable to open files!" when the path cannot be
  // listed, "Unable to create reader from <path>!" when no file can be
  // opened.
  static Result<TelemetryPacketReader, std::string> open(const std::string& path, bool dedup,
                                                         std::optional<double> start_time,
                                                         std::optional<double> end_time);
  // A reader over the entries of `names` in the given order, each entry
  // standing for what `open` would read from it: a file itself, a directory
  // its raw telemetry files in name-time order.  The time window removes
  // files of every entry.  An entry that cannot be listed is kept (reading
  // logs and passes it over), wherever it lies; "Unable to open files!"
  // when no entry can be listed, and else the errors of `open` on names[0].
  static Result<TelemetryPacketReader, std::string> open_files(std::vector<std::string> names, bool dedup,
                                                               std::optional<double> start_time,
                                                               std::optional<double> end_time);

  // The next packet that passes filter, skip_ahead, stop_after and the
  // duplicate suppression or time window; nothing when the files are
  // exhausted.  A header whose length is below 13 or whose payload would
  // run past the end of the file is logged and dropped, and the scan goes
  // on from its sync word's second byte.
  std::optional<TelemetryPacket> next();

  // Every FIFO of the duplicate cache emptied; n_duplicates kept.
  void reset_dedup_cache();

  // Reads every remaining packet into the cache, then orders the whole
  // cache by (packet time, counter).
  void cache_all_packets();
  const std::vector<TelemetryPacket>& packet_cache() const { return packet_cache_; }

  // Packets in all files by type, complete and cut short; filter,
  // skip_ahead, stop_after, dedup and window play no part.  The reader is
  // rewound afterwards and its duplicate cache left empty.
  Counts count_packets();

  TelemetryPacketType filter() const { return filter_; }
  void set_filter(TelemetryPacketType t) { filter_ = t; }  // Unknown: no filter
  uint64_t n_duplicates() const { return n_duplicates_; }
  bool dedup() const { return dedup_; }
  const SharedPaddleMap& paddles() const { return paddles_; }
  const SharedStripMap& tracker_strips() const { return tracker_strips_; }

  // "<TelemetryPacketReader : read N packets, filter T, range (..),\n files [...]>"
  std::string text() const;

 private:
  TelemetryPacketReader(std::vector<std::string> filenames, FirstFile first, SharedPaddleMap paddles,
                        SharedStripMap strips, bool dedup, std::optional<double> start_time,
                        std::optional<double> end_time);
  Result<std::optional<TelemetryPacket>, FileFailed> next_in_file();
  // True: keep the packet; false: a duplicate (counted).
  bool first_sighting(uint16_t counter, uint16_t checksum);
  bool in_window(double t) const;
  bool count_one(Counts& counts);

  bool dedup_ = false;
  std::optional<double> start_time_;
  std::optional<double> end_time_;
  TelemetryPacketType filter_ = TelemetryPacketType::Unknown;
  // The kFifoRoom most recent checksums of one counter value; a checksum
  // pushed into a full FIFO replaces its oldest.
  struct ChecksumFifo {
    uint16_t sums[kFifoRoom] = {};
    uint8_t size = 0;
    uint8_t next = 0;  // where the next checksum goes
    bool contains(uint16_t checksum) const;
    void push(uint16_t checksum);
  };
  // One FIFO per counter value.
  std::vector<ChecksumFifo> dedup_cache_;
  uint64_t n_duplicates_ = 0;
  std::vector<TelemetryPacket> packet_cache_;
  SharedPaddleMap paddles_;
  SharedStripMap tracker_strips_;
  // Packets of types without database look-ups share one pair of empty maps.
  SharedPaddleMap empty_paddles_ = empty_paddle_map();
  SharedStripMap empty_strips_ = empty_strip_map();
};

inline std::string display(const TelemetryPacketReader& r) { return r.text(); }

}  // namespace tk
