#include "io/tof_reader.hpp"

#include "database_maps.hpp"
#include "io/listing.hpp"
#include "log.hpp"

namespace tk {

namespace {
constexpr std::string_view kTailWrong = "TofPacket TAIL signature wrong!";
}  // namespace

TofPacketReader::TofPacketReader(std::vector<std::string> filenames, FirstFile first, SharedPaddleMap paddles)
    : DataReader(kLogTarget, std::move(filenames), std::move(first)), paddles_(std::move(paddles)) {}

Result<TofPacketReader, std::string> TofPacketReader::open(const std::string& path) {
  SharedPaddleMap paddles = db::paddle_map_or_empty();
  auto files = list_files_sorted(path);
  if (!files) {
    log::error(kLogTarget, "{} does not seem to be either a valid directory or an existing file! {}", path,
               files.error());
    return unexpected(std::string("Unable to open files!"));
  }
  auto first = open_first_logged(kLogTarget, *files);
  if (!first) return unexpected("Unable to create reader from " + path + "!");
  return TofPacketReader(std::move(*files), std::move(*first), std::move(paddles));
}

Result<std::optional<TofPacket>, DataReader::FileFailed> TofPacketReader::next_in_file() {
  while (true) {
    if (auto h = scan_for_head(0xAA, 0xAA); !h) return read_failed(h.error());
    uint8_t header[5];  // type byte, u32 payload size
    if (auto h = read_bytes(header, sizeof header); !h) return read_failed(h.error());
    const TofPacketType type = tof_packet_type_from_u8(header[0]);
    // From the header's first four bytes and its last one, as they were
    // stored: one load across both would wait for the stores to finish.
    const uint32_t size = (load_u32(header) >> 8) | (uint32_t{header[4]} << 24);

    // A size running past the end of the file, or a tail not where the size
    // says: the record is damaged, cut short or its head was a chance pair
    // of bytes.  It is dropped and the scan goes on inside its head, so the
    // intact records behind or overlapping it are still found.
    auto framed = check_framing(size, TofPacket::TAIL, "TofPacket size beyond the end of the file!", kTailWrong);
    if (!framed) return unexpected(framed.error());
    if (!*framed) continue;

    const Disposition disposition = decide(filter_ != TofPacketType::Unknown && type != filter_);
    if (disposition != Disposition::Read) {
      if (auto p = pass_over(disposition, size, TofPacket::TAIL, kTailWrong); !p) return unexpected(p.error());
      continue;
    }
    // Built as an aggregate, right in the value handed out: the map is set
    // once, without making a new empty one first, and the packet is not
    // moved on the way out.  The map is copied on its own first: copied
    // inside the packet, it is read back from memory just written, a stall.
    SharedPaddleMap map = type == TofPacketType::TofEvent ? paddles_ : empty_paddles_;
    Result<std::optional<TofPacket>, FileFailed> out(std::in_place, std::in_place, type, PacketBytes{}, std::move(map));
    TofPacket& packet = **out;
    if (auto r = read_payload(packet.payload, size); !r) return read_failed(r.error());
    auto tail = check_tail(TofPacket::TAIL, kTailWrong, size);
    if (!tail) return unexpected(tail.error());
    if (!*tail) continue;
    earn_credit(size);
    count_read();
    return out;
  }
}

std::optional<TofPacket> TofPacketReader::next() {
  return next_record<TofPacket>([this] { return next_in_file(); });
}

std::optional<TofPacket> TofPacketReader::first() {
  rewind_logged();
  auto p = next();
  rewind_logged();
  return p;
}

std::optional<TofPacket> TofPacketReader::last() {
  std::optional<TofPacket> kept;
  if (open_last_file()) {
    // That file alone: the files after it cannot be opened.
    while (true) {
      auto p = next_in_file();
      if (!p || !*p) break;
      kept = std::move(*p);
    }
  }
  rewind_logged();
  return kept;
}

bool TofPacketReader::count_one() {
  if (auto h = scan_for_head(0xAA, 0xAA); !h) {
    (void)read_failed(h.error());
    return false;
  }
  uint8_t header[5];  // type byte (not compared with the filter), u32 payload size
  if (auto h = read_bytes(header, sizeof header); !h) {
    (void)read_failed(h.error());
    return false;
  }
  const uint32_t size = load_u32(header + 1);
  if (auto r = read_discarding(size); !r) {
    log::error(kLogTarget, "Unable to read {} bytes from {}! {}", size, current_filename().value_or(""), r.error());
    return false;
  }
  // The tail is left to the next head scan.
  return true;
}

uint64_t TofPacketReader::count_packets() {
  const uint64_t n = count_with_progress("Counting packets..", [this] { return count_one(); });
  release_scratch();
  return n;
}

std::string TofPacketReader::text() const {
  return tk::format("<TofPacketReader :read {} packets, filter {}, range {}\n files {}>", n_read(), filter_,
                    range_text(), quoted_filenames());
}

}  // namespace tk
