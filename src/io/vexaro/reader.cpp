#include "io/vexaro/reader.hpp"

#include "database/query.hpp"
#include "database_maps.hpp"
#include "io/listing.hpp"
#include "log.hpp"
#include "util/format.hpp"

namespace tk {

VXReader::VXReader(std::vector<std::string> filenames, ReadFile first, SharedPaddleMap paddles,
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
  auto first = open_logged(kLogTarget, files->front(), kFirstBufferSize);
  if (!first) return unexpected("Unable to open file " + files->front());
  return VXReader(std::move(*files), std::move(*first), std::move(paddles), std::move(strips));
}

Result<std::optional<VXFrame>, DataReader::FileFailed> VXReader::next_in_file() {
  while (true) {
    if (auto h = scan_for_head(0xAA, 0xAA); !h) return read_failed(h.error());
    auto size = read_u64();
    if (!size) return read_failed(size.error());
    if (decide(false) != Disposition::Read) {
      // Index and storage only: the tail is consumed by the next head scan.
      if (auto s = seek_over(*size); !s) return seek_failed(s.error());
      continue;
    }
    // A damaged size never reserves memory for bytes that are not there:
    // the read fails at the end of the file and the frame is dropped.
    if (auto r = read_payload(block_, *size); !r) return read_failed(r.error());
    size_t pos = 0;
    auto index = VXFrame::parse_index(ByteView(block_), pos);
    auto tail = read_u16();
    if (!tail) return read_failed(tail.error());
    if (*tail != VXFrame::TAIL) {
      log::debug(kLogTarget, "VXFrame TAIL signature wrong!");
      return std::optional<VXFrame>{};
    }
    if (!index) {
      // The frame's bytes are there but cannot be made sense of: drop it
      // and go on with the next frame.
      log::debug(kLogTarget, "VXFrame index broken, frame dropped! {}", index.error());
      continue;
    }
    count_read();
    VXFrame frame;
    frame.index = std::move(*index);
    frame.storage.assign(block_.begin() + static_cast<std::ptrdiff_t>(pos), block_.end());
    frame.paddles = paddles_;
    frame.tracker_strips = tracker_strips_;
    frame.trk_masks = trk_masks_;
    frame.trk_pedestals = trk_pedestals_;
    frame.trk_transfer_fns = trk_transfer_fns_;
    frame.trk_cmn_noise = trk_cmn_noise_;
    frame.do_trk_calib = do_trk_calib_;
    frame.do_cmn_noise = do_cmn_noise_;
    return std::optional<VXFrame>(std::move(frame));
  }
}

std::optional<VXFrame> VXReader::next() {
  auto f = next_record<VXFrame>([this] { return next_in_file(); });
  // A block of a very large frame is not kept alive between frames.
  if (block_.capacity() > (size_t{64} << 20)) block_ = Bytes();
  return f;
}

bool VXReader::count_one() {
  if (auto h = scan_for_head(0xAA, 0xAA); !h) {
    (void)read_failed(h.error());
    return false;
  }
  auto size = read_u64();
  if (!size) return false;
  if (auto r = read_payload(block_, *size); !r) {
    log::error(kLogTarget, "Unable to read {} bytes from {}! {}", *size, current_filename().value_or(""), r.error());
    return false;
  }
  return true;
}

uint64_t VXReader::count_frames() {
  const uint64_t n = count_with_progress("Counting frames..", [this] { return count_one(); });
  block_ = Bytes();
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
