#include "io/telemetry_reader.hpp"

#include <algorithm>

#include "database_maps.hpp"
#include "io/file_names.hpp"
#include "io/listing.hpp"
#include "log.hpp"
#include "util/enum_table.hpp"
#include "util/format.hpp"

namespace tk {

namespace {

const Regex& listing_regex() {
  static const Regex re = *Regex::compile(TelemetryPacketReader::kListingPattern);
  return re;
}

bool carries_maps(TelemetryPacketType t) {
  return t == TelemetryPacketType::BoringEvent || t == TelemetryPacketType::InterestingEvent ||
         t == TelemetryPacketType::NoZelkTriggerEvent;
}

// Keeps the files whose name time passes `keep`; a name without a readable
// time stays.
template <class Keep>
void filter_by_name_time(std::vector<std::string>& files, Keep keep) {
  std::erase_if(files, [&](const std::string& f) {
    auto t = telemetry_file_time(f);
    return t && !keep(double(*t));
  });
}

}  // namespace

TelemetryPacketReader::TelemetryPacketReader(std::vector<std::string> filenames, FirstFile first,
                                             SharedPaddleMap paddles, SharedStripMap strips, bool dedup,
                                             std::optional<double> start_time, std::optional<double> end_time)
    : DataReader(kLogTarget, std::move(filenames), std::move(first)),
      dedup_(dedup),
      start_time_(start_time),
      end_time_(end_time),
      paddles_(std::move(paddles)),
      tracker_strips_(std::move(strips)) {
  reset_dedup_cache();
}

Result<TelemetryPacketReader, std::string> TelemetryPacketReader::open(const std::string& path, bool dedup,
                                                                       std::optional<double> start_time,
                                                                       std::optional<double> end_time) {
  return open_files({path}, dedup, start_time, end_time);
}

Result<TelemetryPacketReader, std::string> TelemetryPacketReader::open_files(std::vector<std::string> names,
                                                                             bool dedup,
                                                                             std::optional<double> start_time,
                                                                             std::optional<double> end_time) {
  if (names.empty()) return unexpected(std::string("Unable to open files!"));
  SharedPaddleMap paddles = db::paddle_map_or_empty();
  SharedStripMap strips = db::strip_map_or_empty();
  // Every entry stands for the files it names, so that the file list, the
  // window, rewinding and counting all see the same files as reading.
  std::vector<std::string> files;
  std::optional<IoError> first_error;
  bool any_listed = false;
  for (size_t i = 0; i < names.size(); ++i) {
    auto listed = list_files_sorted(names[i], &listing_regex());
    if (listed) {
      any_listed = true;
      files.insert(files.end(), std::make_move_iterator(listed->begin()), std::make_move_iterator(listed->end()));
      continue;
    }
    if (i == 0) first_error = listed.error();
    // An entry that cannot be listed (a named pipe, say) stays in the list,
    // wherever it lies: reading logs that it cannot be opened and goes on
    // with the next file.
    files.push_back(names[i]);
  }
  if (!any_listed) {
    log::error(kLogTarget, "{} does not seem to be either a valid directory or an existing file! {}", names[0],
               *first_error);
    return unexpected(std::string("Unable to open files!"));
  }
  if (start_time) {
    log::info(kLogTarget, "Removing files earlier than {}", *start_time);
    filter_by_name_time(files, [&](double t) { return t >= *start_time; });
  }
  if (end_time) {
    log::info(kLogTarget, "Removing files later than {}", *end_time);
    filter_by_name_time(files, [&](double t) { return t <= *end_time; });
  }
  auto first = open_first_logged(kLogTarget, files);
  if (!first) return unexpected("Unable to create reader from " + names.front() + "!");
  return TelemetryPacketReader(std::move(files), std::move(*first), std::move(paddles), std::move(strips), dedup,
                               start_time, end_time);
}

void TelemetryPacketReader::reset_dedup_cache() { dedup_cache_.assign(size_t(1) << 16, ChecksumFifo{}); }

bool TelemetryPacketReader::ChecksumFifo::contains(uint16_t checksum) const {
  for (uint8_t i = 0; i < size; ++i)
    if (sums[i] == checksum) return true;
  return false;
}

void TelemetryPacketReader::ChecksumFifo::push(uint16_t checksum) {
  // Full: the oldest entry, at `next`, gives way.
  sums[next] = checksum;
  next = static_cast<uint8_t>((next + 1) % kFifoRoom);
  if (size < kFifoRoom) ++size;
}

bool TelemetryPacketReader::first_sighting(uint16_t counter, uint16_t checksum) {
  auto& fifo = dedup_cache_[counter];
  if (fifo.contains(checksum)) {
    ++n_duplicates_;
    return false;
  }
  fifo.push(checksum);
  return true;
}

bool TelemetryPacketReader::in_window(double t) const {
  if (start_time_ && *start_time_ > t) return false;
  if (end_time_ && t > *end_time_) return false;
  return true;
}

Result<std::optional<TelemetryPacket>, DataReader::FileFailed> TelemetryPacketReader::next_in_file() {
  while (true) {
    if (auto h = scan_for_head(0xEB, 0x90); !h) return read_failed(h.error());
    // type u8, timestamp u32, counter u16, length u16, checksum u16.  A file
    // ending anywhere in here moves on to the next file, the length field
    // included: stopping the whole stream there would lose the later files.
    uint8_t head[11];
    if (auto r = read_bytes(head, sizeof head); !r) return read_failed(r.error());
    const uint16_t length = load_u16(head + 7);
    // A damaged header (a length that cannot hold the header itself, or a
    // payload running past the end of the file) drops the packet; the scan
    // goes on from its sync word's second byte, whatever the length claims.
    if (length < TelemetryPacketHeader::SIZE) {
      if (auto d = drop_damaged(log::Level::Error, "This packet might be empty or corrupt!"); !d)
        return unexpected(d.error());
      continue;
    }
    const uint64_t size = length - TelemetryPacketHeader::SIZE;
    auto fits = check_fits(size, 0, "TelemetryPacket length beyond the end of the file!");
    if (!fits) return unexpected(fits.error());
    if (!*fits) continue;
    const TelemetryPacketType type = telemetry_packet_type_from_u8(head[0]);

    // Packets carry no tail, so a packet passed over cannot be checked.
    const Disposition disposition = decide(filter_ != TelemetryPacketType::Unknown && type != filter_);
    if (disposition != Disposition::Read) {
      if (auto s = seek_over(size); !s) return seek_failed(s.error());
      if (disposition == Disposition::SkippedAhead) count_skipped();
      continue;
    }

    const bool maps = carries_maps(type);
    TelemetryPacket packet{TelemetryPacketHeader{TelemetryPacketHeader::SYNC, type, load_u32(head + 1),
                                                 load_u16(head + 5), length, load_u16(head + 9)},
                           Bytes{}, maps ? paddles_ : empty_paddles_, maps ? tracker_strips_ : empty_strips_};
    if (auto r = read_payload(packet.payload, size); !r) return read_failed(r.error());
    count_read();
    if (dedup_) {
      if (!first_sighting(packet.header.counter, packet.header.checksum)) continue;
    } else if (!in_window(packet.header.kmutime())) {
      continue;
    }
    return std::optional<TelemetryPacket>(std::move(packet));
  }
}

std::optional<TelemetryPacket> TelemetryPacketReader::next() {
  return next_record<TelemetryPacket>([this] { return next_in_file(); });
}

void TelemetryPacketReader::cache_all_packets() {
  while (auto p = next()) packet_cache_.push_back(std::move(*p));
  log::info(kLogTarget, "Read all packets!");
  // Descending by (time, counter), then reversed: ascending, with packets
  // equal in both in the reverse of their earlier order.
  std::stable_sort(packet_cache_.begin(), packet_cache_.end(), [](const TelemetryPacket& a, const TelemetryPacket& b) {
    const double ta = a.header.kmutime(), tb = b.header.kmutime();
    if (ta != tb) return ta > tb;
    return a.header.counter > b.header.counter;
  });
  std::reverse(packet_cache_.begin(), packet_cache_.end());
}

bool TelemetryPacketReader::count_one(Counts& counts) {
  if (auto h = scan_for_head(0xEB, 0x90); !h) {
    (void)read_failed(h.error());
    return false;
  }
  auto type = read_u8();
  if (!type) {
    (void)read_failed(type.error());
    return false;
  }
  ++counts.by_type[telemetry_packet_type_from_u8(*type)];
  uint8_t time_counter[6];
  if (auto r = read_bytes(time_counter, sizeof time_counter); !r) {
    (void)read_failed(r.error());
    return false;
  }
  auto length = read_u16();
  if (!length) return false;
  if (!read_u16()) return false;  // checksum
  // A length below the header size has no payload to read; the scan goes
  // on after the header.
  if (*length < TelemetryPacketHeader::SIZE) return true;
  const uint64_t size = *length - TelemetryPacketHeader::SIZE;
  if (auto r = read_discarding(size); !r) {
    log::warn(kLogTarget, "Unable to read {} bytes from {}! {}", size, current_filename().value_or(""), r.error());
    ++counts.truncated;
    return false;
  }
  ++counts.complete;
  return true;
}

TelemetryPacketReader::Counts TelemetryPacketReader::count_packets() {
  reset_dedup_cache();
  Counts counts;
  for (const auto& e : EnumTraits<TelemetryPacketType>::entries) counts.by_type[e.value] = 0;
  // The duplicate cache stays empty: counting passes no packet through it.
  (void)count_with_progress("Counting packets..", [&] { return count_one(counts); });
  release_scratch();
  return counts;
}

std::string TelemetryPacketReader::text() const {
  return format("<TelemetryPacketReader : read {} packets, filter {}, range {},\n files {}>", n_read(),
                enum_name(filter_), range_text(), quoted_filenames());
}

}  // namespace tk
