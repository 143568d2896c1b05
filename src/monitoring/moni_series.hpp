#pragma once
// A series of housekeeping records of one kind, written once for every kind
// of MoniData: per board a bounded first-in first-out queue, filled from TOF
// stream files, raw telemetry files or frame files, and reduced to columns
// of 32-bit floats (one per key) for a data frame.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "io/telemetry_reader.hpp"
#include "io/tof_reader.hpp"
#include "io/vexaro/frame.hpp"
#include "io/vexaro/reader.hpp"
#include "log.hpp"
#include "monitoring/moni_data.hpp"
#include "packets/telemetry_packet.hpp"
#include "packets/tof_packet.hpp"
#include "util/format.hpp"

namespace tk {

inline constexpr std::string_view kMoniLogTarget = "tarvik_core::monitoring";

// Named float columns in order; every column has the same length.
struct MoniFrame {
  std::vector<std::string> names;
  std::vector<std::vector<float>> columns;
};

// Writes `text` to the process's standard output (not Python's sys.stdout).
void moni_print(std::string_view text);

// Seconds since the Unix epoch of a telemetry packet's header time,
// truncated; negative times give 0, times beyond the range the largest value.
uint64_t telemetry_seconds(const TelemetryPacketHeader& h);

template <MoniData T>
class MoniSeries {
 public:
  static constexpr size_t kMaxSize = 10000;

  // Files the record at the back of its board's queue; a queue longer than
  // max_size loses its front record (one error line per record dropped).
  void add(T rec) {
    auto& q = boards_[static_cast<uint8_t>(rec.get_board_id())];
    q.push_back(std::move(rec));
    if (q.size() > max_size_) {
      log::error(kMoniLogTarget,
                 "The queue is too large, returning the first element! If you need a larger series size, set the "
                 "max_size field");
      q.pop_front();
    }
  }

  // One column per key in key order, rows grouped by board (ascending) and
  // oldest first.  A key the kind does not answer for a held record gets no
  // column (two error lines).
  MoniFrame get_dataframe() const {
    MoniFrame f;
    size_t rows = 0;
    for (const auto& [id, q] : boards_) rows += q.size();
    for (const auto& key_view : T::keys()) {
      const std::string_view key(key_view);
      std::vector<float> col;
      col.reserve(rows);
      bool complete = true;
      if constexpr (MoniDataWithAccessor<T>) {
        // The name is looked up once for the whole column.
        if (MoniAccessor<T> read = T::accessor(key)) {
          for (const auto& [id, q] : boards_)
            for (const T& rec : q) col.push_back(read(rec));
        } else {
          complete = rows == 0;
        }
      } else {
        for (const auto& [id, q] : boards_) {
          for (const T& rec : q) {
            std::optional<float> v = rec.get(key);
            if (!v) {
              complete = false;
              break;
            }
            col.push_back(*v);
          }
          if (!complete) break;
        }
      }
      if (!complete) {
        log::error(kMoniLogTarget, "This type of MoniData does not have a key called {}", key);
        log::error(kMoniLogTarget, "Unable to get series for {}", key);
        continue;
      }
      f.names.emplace_back(key);
      f.columns.push_back(std::move(col));
    }
    return f;
  }

  // The values of one key for one board, oldest first: empty for a board
  // without a queue, nothing when a record does not answer the key.
  std::optional<std::vector<float>> get_var_for_board(std::string_view varname, uint8_t board) const {
    std::vector<float> out;
    auto it = boards_.find(board);
    if (it == boards_.end()) return out;
    out.reserve(it->second.size());
    for (const T& rec : it->second) {
      std::optional<float> v = rec.get(varname);
      if (!v) return std::nullopt;
      out.push_back(*v);
    }
    return out;
  }

  const std::vector<uint64_t>& timestamps() const { return timestamps_; }
  uint64_t first_ts() const { return timestamps_.empty() ? 0 : timestamps_.front(); }
  size_t max_size() const { return max_size_; }
  size_t n_boards() const { return boards_.size(); }
  const std::map<uint8_t, std::deque<T>>& boards() const { return boards_; }

  // Every record of the kind in a TOF stream file (or the run files of a
  // directory); each adds its time stamp (0) to `timestamps`.  The error is
  // the reader's when it cannot be made.
  Result<void, std::string> add_toffile(const std::string& path) {
    auto reader = TofPacketReader::open(path);
    if (!reader) return unexpected(reader.error());
    while (auto p = reader->next()) {
      if (p->packet_type != T::TOF_PACKET_TYPE) continue;
      auto rec = decode_reporting(*p);
      if (!rec) continue;
      // The record's own time (a heartbeat's MET) becomes its time stamp.
      const uint64_t t = rec->get_timestamp();
      timestamps_.push_back(t);
      rec->set_timestamp(t);
      add(std::move(*rec));
    }
    return {};
  }

  // Every record of the kind carried by AnyTofHK packets of a raw telemetry
  // file (or the files of a directory), duplicates dropped; each is stamped
  // with its seconds since the series' first telemetry time.
  Result<void, std::string> add_telemetryfile(const std::string& path) {
    auto reader = TelemetryPacketReader::open(path, true, std::nullopt, std::nullopt);
    if (!reader) return unexpected(reader.error());
    while (auto q = reader->next()) {
      if (q->header.packet_type != TelemetryPacketType::AnyTofHK) continue;
      add_telemetry_packet(*q);
    }
    return {};
  }

  // The records of the kind in a frame file (or the run files of a
  // directory).  With `from_object` TofPacket, the TOF packets stored under
  // "TofPacketType.<kind>" and "PacketType.<kind>" are filed as they are
  // (no time stamps); with any other value, the telemetry packet stored under
  // "TelemetryPacketType.AnyTofHK" goes through the telemetry step.  The
  // error: the reader cannot be made ("Unable to open file! ..."), or a TOF
  // packet object named for the kind cannot be extracted.
  Result<void, std::string> add_vxfile(const std::string& path, VXFrameObjectType from_object) {
    auto reader = VXReader::open(path);
    if (!reader) return unexpected("Unable to open file! " + reader.error());
    const std::string tof_names[2] = {"TofPacketType." + std::string(T::CLASS_NAME),
                                      "PacketType." + std::string(T::CLASS_NAME)};
    static constexpr std::string_view kTelemetryName = "TelemetryPacketType.AnyTofHK";
    while (auto frame = reader->next()) {
      if (from_object == VXFrameObjectType::TofPacket) {
        for (const std::string& name : tof_names) {
          if (!frame->has(name)) continue;
          auto p = frame->extract_tofpacket(name);
          if (!p) return unexpected(format("Unable to extract {} from frame! {}", name, p.error()));
          add_frame_tofpacket(*p);
        }
      } else if (frame->has(kTelemetryName)) {
        auto q = frame->extract_telemetrypacket(kTelemetryName);
        if (!q) {
          moni_print(format("Error unpacking! {}\n", q.error()));
          continue;
        }
        add_telemetry_packet(*q);
      }
    }
    return {};
  }

  // A data frame of the records of the kind in one TOF stream file; the
  // reader passes over the other packets and undecodable records are
  // dropped silently.
  static Result<MoniFrame, std::string> from_tof_file(const std::string& path) {
    auto reader = TofPacketReader::open(path);
    if (!reader) return unexpected(reader.error());
    reader->set_filter(T::TOF_PACKET_TYPE);
    MoniSeries s;
    while (auto p = reader->next()) {
      size_t pos = 0;
      auto rec = T::from_bytestream(ByteView(p->payload), pos);
      if (rec) s.add(std::move(*rec));
    }
    return s.get_dataframe();
  }

  // A telemetry packet that carries one TOF packet: a record of the kind is
  // stamped with its seconds since the series' first telemetry time.
  void add_telemetry_packet(const TelemetryPacket& q) {
    const uint64_t t = telemetry_seconds(q.header);
    size_t pos = 0;
    auto p = TofPacket::from_bytestream(ByteView(q.payload), pos);
    if (!p) {
      moni_print(format("Error unpackin! {}\n", p.error()));
      return;
    }
    if (p->packet_type != T::TOF_PACKET_TYPE) return;
    auto rec = decode_reporting(*p);
    if (!rec) return;
    timestamps_.push_back(t);
    // A packet older than the series' first one is stamped 0 rather than
    // with a wrapped-around difference near 2^64.
    const uint64_t first = timestamps_.front();
    rec->set_timestamp(t >= first ? t - first : 0);
    add(std::move(*rec));
  }

  // A TOF packet taken from a frame object: any other type is refused with
  // the typed unpack's error line.
  void add_frame_tofpacket(const TofPacket& p) {
    auto rec = from_tofpacket<T>(p);
    if (!rec) {
      moni_print(format("Error unpacking! {}\n", rec.error()));
      return;
    }
    add(std::move(*rec));
  }

 private:
  static Result<T> decode_reporting(const TofPacket& p) {
    size_t pos = 0;
    auto rec = T::from_bytestream(ByteView(p.payload), pos);
    if (!rec) moni_print(format("Error unpacking! {}\n", rec.error()));
    return rec;
  }

  std::map<uint8_t, std::deque<T>> boards_;
  std::vector<uint64_t> timestamps_;
  size_t max_size_ = kMaxSize;
};

}  // namespace tk
