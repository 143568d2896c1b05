#include "io/vexaro/reader.hpp"

#include "database/query.hpp"
#include "database_maps.hpp"
#include "io/listing.hpp"
#include "log.hpp"
#include "util/format.hpp"

namespace tk {

namespace {
constexpr std::string_view kTailWrong = "VXFrame TAIL signature wrong!";
}  // namespace

VXReader::VXReader(std::vector<std::string> filenames, FirstFile first, SharedPaddleMap paddles,
                   SharedStripMap strips)
    : DataReader(kLogTarget, std::move(filenames), std::move(first)),
      paddles_(std::move(paddles)),
      tracker_strips_(std::move(strips)) {}

Result<VXReader, std::string> VXReader::open(const std::string& path) {
  SharedPaddleMap paddles = db::paddle_map_or_empty();
  SharedStripMap strips = db::strip_map_or_empty();
  auto files = list_files_sorted(path);
  if (!files) return unexpected(files.error().text());
  if (files->empty()) {
    log::error(kLogTarget, "Unable to read files from {}. Is this a valid path?", path);
    return unexpected(std::string("Unable to find given path!"));
  }
  auto first = open_first_logged(kLogTarget, *files);
  if (!first) return unexpected("Unable to open file " + files->front());
  return VXReader(std::move(*files), std::move(*first), std::move(paddles), std::move(strips));
}

template <class ReadBlock>
Result<void, DataReader::FileFailed> VXReader::next_block_in_file(ReadBlock&& read) {
  while (true) {
    if (auto h = scan_for_head(0xAA, 0xAA); !h) return read_failed(h.error());
    auto size = read_u64();
    if (!size) return read_failed(size.error());
    // A size running past the end of the file or a tail not where the size
    // says: the frame is dropped and the scan goes on inside its head, so
    // the intact frames behind or overlapping it are still found.  Nothing
    // is reserved for bytes that are not there.
    auto framed = check_framing(*size, VXFrame::TAIL, "VXFrame size beyond the end of the file!", kTailWrong);
    if (!framed) return unexpected(framed.error());
    if (!*framed) continue;
    const Disposition disposition = decide(false);
    if (disposition != Disposition::Read) {
      if (auto p = pass_over(disposition, *size, VXFrame::TAIL, kTailWrong); !p) return unexpected(p.error());
      continue;
    }
    Result<Result<void>, IoError> index = read(*size);
    if (!index) return read_failed(index.error());
    auto tail = check_tail(VXFrame::TAIL, kTailWrong, *size);
    if (!tail) return unexpected(tail.error());
    if (!*tail) continue;
    if (!*index) {
      // Head, size and tail agree but the index cannot be made sense of:
      // the head may have been a chance pair of bytes, so the scan goes on
      // inside it rather than after the size it claims.  That rescans the
      // block, which the intact frames read so far must pay for: beyond
      // that, frames made to agree in head, size and tail, one inside the
      // other, would cost the square of the file.  Then the scan goes on
      // after the tail.
      const std::string what = tk::format("VXFrame index broken, frame dropped! {}", index->error());
      if (!afford_rescan(*size)) {
        drop_damaged_here(log::Level::Debug, what);
        continue;
      }
      if (auto d = dropped(what); !d) return unexpected(d.error());
      continue;
    }
    earn_credit(*size);
    count_read();
    return {};
  }
}

Result<std::optional<VXFrame>, DataReader::FileFailed> VXReader::next_in_file() {
  Bytes storage;
  VXFrameIndex index;
  auto r = next_block_in_file([&](uint64_t size) -> Result<Result<void>, IoError> {
    auto i = read_block(size, storage);
    if (!i) return unexpected(i.error());
    if (!*i) return Result<void>(unexpected(i->error()));
    index = std::move(**i);
    return Result<void>();
  });
  if (!r) return unexpected(r.error());
  // Every member given: the frame makes no empty maps of its own only to
  // drop them for the reader's.
  return std::optional<VXFrame>(VXFrame{.storage = std::move(storage),
                                        .index = std::move(index),
                                        .paddles = paddles_,
                                        .tracker_strips = tracker_strips_,
                                        .trk_masks = trk_masks_,
                                        .trk_pedestals = trk_pedestals_,
                                        .trk_transfer_fns = trk_transfer_fns_,
                                        .trk_cmn_noise = trk_cmn_noise_,
                                        .do_trk_calib = do_trk_calib_,
                                        .do_cmn_noise = do_cmn_noise_});
}

Result<std::optional<VXFrameView>, DataReader::FileFailed> VXReader::next_view_in_file() {
  size_t storage_at = 0;
  auto r = next_block_in_file([&](uint64_t size) -> Result<Result<void>, IoError> {
    // After a frame of more than kKeepBlock bytes the buffer is given back
    // rather than held for the rest of the reading.
    if (block_.capacity() > kKeepBlock && size <= kKeepBlock) block_ = Bytes();
    if (auto rd = read_payload(block_, size); !rd) return unexpected(rd.error());
    size_t pos = 0;
    auto checked = VXFrame::check_index(ByteView(block_), pos);
    storage_at = pos;
    return checked;
  });
  if (!r) return unexpected(r.error());
  return std::optional<VXFrameView>(VXFrameView{ByteView(block_), storage_at});
}

Result<Result<VXFrameIndex>, IoError> VXReader::read_block(uint64_t size, Bytes& storage) {
  // The index comes first and is usually short: it is decoded from a small
  // probe, and the rest of the block is read straight into the storage.
  const size_t probe = static_cast<size_t>(std::min<uint64_t>(size, kIndexProbe));
  probe_.resize(probe);
  if (auto r = read_bytes(probe_.data(), probe); !r) return unexpected(r.error());
  size_t pos = 0;
  auto index = VXFrame::parse_index(ByteView(probe_), pos);
  if (!index && probe < size) {
    // An index longer than the probe (or a broken one): the whole block is
    // read and the index decoded from it.  The caller checked that the
    // file holds the block.
    probe_.resize(static_cast<size_t>(size));
    if (auto r = read_bytes(probe_.data() + probe, probe_.size() - probe); !r) return unexpected(r.error());
    pos = 0;
    index = VXFrame::parse_index(ByteView(probe_), pos);
    if (index) storage.assign(probe_.begin() + static_cast<std::ptrdiff_t>(pos), probe_.end());
    if (probe_.capacity() > kIndexProbe) probe_ = Bytes();
    return index;
  }
  if (!index) return index;
  storage.resize(static_cast<size_t>(size - pos));
  std::copy(probe_.begin() + static_cast<std::ptrdiff_t>(pos), probe_.end(), storage.begin());
  const size_t have = probe - pos;
  if (auto r = read_bytes(storage.data() + have, storage.size() - have); !r) return unexpected(r.error());
  return index;
}

std::optional<VXFrame> VXReader::next() {
  return next_record<VXFrame>([this] { return next_in_file(); });
}

std::optional<VXFrameView> VXReader::next_view() {
  return next_record<VXFrameView>([this] { return next_view_in_file(); });
}

bool VXReader::count_one() {
  if (auto h = scan_for_head(0xAA, 0xAA); !h) {
    (void)read_failed(h.error());
    return false;
  }
  auto size = read_u64();
  if (!size) return false;
  if (auto r = read_discarding(*size); !r) {
    log::error(kLogTarget, "Unable to read {} bytes from {}! {}", *size, current_filename().value_or(""), r.error());
    return false;
  }
  return true;
}

uint64_t VXReader::count_frames() {
  const uint64_t n = count_with_progress("Counting frames..", [this] { return count_one(); });
  release_scratch();
  return n;
}

void VXReader::set_tracker_calibrations_from_fnames(std::optional<std::string> mask,
                                                    std::optional<std::string> pedestal,
                                                    std::optional<std::string> transfer_fn,
                                                    std::optional<std::string> cmn_noise) {
  if (mask) {
    auto m = TrackerStripMask::as_dict_by_name(*mask);
    if (m)
      trk_masks_ = std::make_shared<const TrackerStripMask::Map>(std::move(*m));
    else
      log::error(kLogTarget, "Unable to retrieve Trk strip mask information from DB! {}", m.error());
  }
  if (pedestal) {
    auto m = TrackerStripPedestal::as_dict_by_name(*pedestal);
    if (m)
      trk_pedestals_ = std::make_shared<const TrackerStripPedestal::Map>(std::move(*m));
    else
      log::error(kLogTarget, "Unable to retrieve TRK pedestal information from DB! {}", m.error());
  }
  if (transfer_fn) {
    auto m = TrackerStripTransferFunction::as_dict_by_name(*transfer_fn);
    if (m) {
      trk_transfer_fns_ = std::make_shared<const TrackerStripTransferFunction::Map>(std::move(*m));
      do_trk_calib_ = true;
    } else {
      log::error(kLogTarget, "Unable to retrieve TRK Transfer fn information from DB! {}", m.error());
    }
  }
  if (cmn_noise) {
    auto m = TrackerStripCmnNoise::as_dict_by_name(*cmn_noise);
    if (m) {
      trk_cmn_noise_ = std::make_shared<const TrackerStripCmnNoise::Map>(std::move(*m));
      do_cmn_noise_ = true;
    } else {
      log::error(kLogTarget, "Unable to retrieve TRK common noise from DB! {}", m.error());
    }
  }
}

std::string VXReader::text() const {
  std::string s = "<VXReader :\n -- files:";
  for (const auto& f : filenames()) s += "\n     -- " + f;
  s += "\n  current : " + current_filename().value_or("");
  s += "\n -- -- -- -- -- -- -- -- -- -- -- --";
  s += tk::format("\n  read {} packets, {} errors, range {}>", n_read(), n_errors_, range_text());
  return s;
}

}  // namespace tk
