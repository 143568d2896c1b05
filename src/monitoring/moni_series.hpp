#pragma once
// A series of housekeeping records of one kind, written once for every kind
// of MoniData: per board a bounded first-in first-out queue, filled from TOF
// stream files, raw telemetry files or frame files, and reduced to columns
// of 32-bit floats (one per key) for a data frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "io/telemetry_reader.hpp"
#include "io/tof_reader.hpp"
#include "io/vexaro/frame.hpp"
#include "io/vexaro/reader.hpp"
#include "log.hpp"
#include "monitoring/moni_data.hpp"
#include "monitoring/moni_frame.hpp"
#include "packets/telemetry_packet.hpp"
#include "packets/tof_packet.hpp"
#include "util/format.hpp"

namespace tk {

inline constexpr std::string_view kMoniLogTarget = "tarvik_core::monitoring";


// Writes `text` to the process's standard output (not Python's sys.stdout).
void moni_print(std::string_view text);

// Seconds since the Unix epoch of a telemetry packet's header time,
// truncated; negative times give 0, times beyond the range the largest value.
uint64_t telemetry_seconds(const TelemetryPacketHeader& h);

// A first-in first-out queue of records in fixed-size chunks of contiguous
// records (about 16 KiB each): appending at the back and dropping the front
// each cost one move, records never move once filed, and they are read as
// contiguous runs, oldest first.  At most one chunk at each end is partly
// used.
template <class T>
class MoniQueue {
 public:
  static constexpr size_t kChunk = std::max<size_t>(1, 16384 / sizeof(T));

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](size_t i) const {
    const size_t at = head_ + i;
    return chunks_[at / kChunk][at % kChunk];
  }
  const T& front() const { return (*this)[0]; }
  const T& back() const { return (*this)[size_ - 1]; }

  void push_back(T rec) {
    if (chunks_.empty() || chunks_.back().size() == kChunk) {
      chunks_.emplace_back();
      chunks_.back().reserve(kChunk);
    }
    chunks_.back().push_back(std::move(rec));
    ++size_;
  }

  void pop_front() {
    // What the record owned is freed now, not with its chunk.
    chunks_.front()[head_] = T{};
    --size_;
    if (++head_ == kChunk || size_ == 0) {
      chunks_.erase(chunks_.begin());
      head_ = 0;
    }
  }

  // The records oldest first, as contiguous runs (one per chunk).
  template <class F>
  void for_each_run(F&& f) const {
    size_t from = head_;
    for (const std::vector<T>& c : chunks_) {
      if (c.size() > from) f(std::span<const T>(c.data() + from, c.size() - from));
      from = 0;
    }
  }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;
    const_iterator() = default;
    const_iterator(const MoniQueue* q, size_t i) : q_(q), i_(i) {}
    const T& operator*() const { return (*q_)[i_]; }
    const T* operator->() const { return &(*q_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++i_;
      return old;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }

   private:
    const MoniQueue* q_ = nullptr;
    size_t i_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

 private:
  // Every chunk but the last holds kChunk records, of which those of the
  // first from head_ on are live.
  std::vector<std::vector<T>> chunks_;
  size_t head_ = 0;
  size_t size_ = 0;
};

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
  // column (two error lines).  The records are walked once, filling every
  // column as they go.
  MoniFrame get_dataframe() const {
    const auto keys = T::keys();
    const size_t n_keys = keys.size();
    size_t rows = 0;
    for (const auto& [id, q] : boards_) rows += q.size();
    // Keys answered by every record seen so far.
    std::vector<bool> answered(n_keys, true);
    // Where the values of each key go: column k is rows floats of the block.
    const std::shared_ptr<float[]> block = make_float_block(n_keys * rows);
    std::vector<float*> out(n_keys);
    for (size_t k = 0; k < n_keys; ++k) out[k] = block.get() + k * rows;
    if constexpr (MoniDataWithRow<T>) {
      // Every key is answered: one row of values per record, spread over
      // the columns.
      constexpr size_t kKeys = std::tuple_size_v<std::remove_cvref_t<decltype(T::keys())>>;
      float values[kKeys];
      size_t row = 0;
      for (const auto& [id, q] : boards_) {
        q.for_each_run([&](std::span<const T> run) {
          for (const T& rec : run) {
            T::row(rec, values);
            for (size_t k = 0; k < kKeys; ++k) out[k][row] = values[k];
            ++row;
          }
        });
      }
    } else {
      size_t row = 0;
      for (const auto& [id, q] : boards_) {
        q.for_each_run([&](std::span<const T> run) {
          for (const T& rec : run) {
            for (size_t k = 0; k < n_keys; ++k) {
              if (!answered[k]) continue;
              std::optional<float> v = rec.get(std::string_view(keys[k]));
              if (v)
                out[k][row] = *v;
              else
                answered[k] = false;
            }
            ++row;
          }
        });
      }
    }
    MoniFrame f;
    for (size_t k = 0; k < n_keys; ++k) {
      const std::string_view key(keys[k]);
      if (!answered[k]) {
        log::error(kMoniLogTarget, "This type of MoniData does not have a key called {}", key);
        log::error(kMoniLogTarget, "Unable to get series for {}", key);
        continue;
      }
      f.names.emplace_back(key);
      f.columns.emplace_back(block, out[k], rows);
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
  const std::map<uint8_t, MoniQueue<T>>& boards() const { return boards_; }

  // Every record of the kind in a TOF stream file (or the run files of a
  // directory); each adds its time stamp (0) to `timestamps`.  The error is
  // the reader's when it cannot be made.
  Result<void, std::string> add_toffile(const std::string& path) {
    auto reader = TofPacketReader::open(path);
    if (!reader) return unexpected(reader.error());
    while (auto p = reader->next()) {
      if (p->packet_type != T::TOF_PACKET_TYPE) continue;
      auto rec = decode_reporting(ByteView(p->payload));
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
  // "TelemetryPacketType.AnyTofHK" goes through the telemetry step.  An
  // object that cannot be taken out of its frame is reported on standard
  // output and passed over, on either path.  The error: the reader cannot
  // be made ("Unable to open file! ...").
  Result<void, std::string> add_vxfile(const std::string& path, VXFrameObjectType from_object) {
    auto reader = VXReader::open(path);
    if (!reader) return unexpected("Unable to open file! " + reader.error());
    const std::string tof_names[2] = {"TofPacketType." + std::string(T::CLASS_NAME),
                                      "PacketType." + std::string(T::CLASS_NAME)};
    static constexpr std::string_view kTelemetryName = "TelemetryPacketType.AnyTofHK";
    // Frames are seen in the reader's block buffer: only the objects
    // asked for are looked at.
    while (auto frame = reader->next_view()) {
      if (from_object == VXFrameObjectType::TofPacket) {
        for (const std::string& name : tof_names) add_frame_object(*frame, name);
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
    auto rec = decode_reporting(ByteView(p->payload));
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

  // The TOF packet stored under `name` in a frame, if the frame holds that
  // name.  A packet of the kind is decoded where it lies in the frame;
  // anything else goes through the typed unpack of add_frame_tofpacket.
  void add_frame_object(const VXFrameView& frame, std::string_view name) {
    auto v = frame.view_tofpacket(name);
    if (!v) {
      // A name the index lacks is the one silent failure.
      if (v.error() == SerializationError::ValueNotFound) return;
      moni_print(format("Error unpacking! {}\n", v.error()));
      return;
    }
    if constexpr (!CustomTofUnpack<T>) {
      if (v->packet_type == T::TOF_PACKET_TYPE) {
        auto rec = decode_reporting(v->payload);
        if (rec) add(std::move(*rec));
        return;
      }
    }
    auto p = frame.extract_tofpacket(name);
    if (!p) {
      moni_print(format("Error unpacking! {}\n", p.error()));
      return;
    }
    add_frame_tofpacket(*p);
  }

 private:
  static Result<T> decode_reporting(ByteView payload) {
    size_t pos = 0;
    auto rec = T::from_bytestream(payload, pos);
    if (!rec) moni_print(format("Error unpacking! {}\n", rec.error()));
    return rec;
  }

  std::map<uint8_t, MoniQueue<T>> boards_;
  std::vector<uint64_t> timestamps_;
  size_t max_size_ = kMaxSize;
};

}  // namespace tk
