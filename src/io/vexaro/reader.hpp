#pragma once
// Reads frame files (frames back to back, no file header): one file, or
// every run file of a directory in the order of the times in their names.
// Every frame handed out shares the reader's database maps (paddles,
// tracker strips and the tracker calibration sets loaded on request) and
// carries its calibration flags.
#include <optional>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "io/data_reader.hpp"
#include "io/vexaro/frame.hpp"

namespace tk {

class VXReader : public DataReader {
 public:
  static constexpr std::string_view kLogTarget = "tarvik_core::io::vexaro::reader";
  // Bytes read at the start of a frame's block to decode its index from;
  // the rest of the block goes straight into the frame's storage.
  static constexpr size_t kIndexProbe = 4096;

  // A reader over `path` (a file or a directory of run files) at the start
  // of its first file that can be opened; those before it (a named pipe,
  // say) are logged and passed over, as reading passes them.  The error is
  // the text users see: the listing's error, "Unable to find given path!"
  // when nothing is listed, or "Unable to open file <first name>" when no
  // file can be opened.
  static Result<VXReader, std::string> open(const std::string& path);

  // The next frame that skip_ahead and stop_after let through; nothing when
  // the files are exhausted.  A frame with a wrong tail, a size past the end
  // of its file or an index that does not decode is logged, dropped
  // uncounted, and the scan goes on from the second byte of its head (after
  // its tail for an index that does not decode, when scanning the block
  // again is not paid for).
  std::optional<VXFrame> next();

  // The frame next() would give (the same frames dropped, the same
  // counters and log lines), seen in place inside a block buffer the reader
  // reuses: valid until the reader's next step.  For loaders that take an
  // object or two out of every frame.
  std::optional<VXFrameView> next_view();

  // Frames in all files (skip_ahead and stop_after play no part), with a
  // progress bar on a terminal; the reader is rewound afterwards.
  uint64_t count_frames();

  // Loads the named tracker calibration sets from the database, each only
  // when given.  A loaded transfer-function set switches the tracker-hit
  // calibration on, a loaded common-noise set the noise subtraction; an
  // unreachable database is logged and keeps the old map and flag.  Frames
  // read from now on get the new maps.
  void set_tracker_calibrations_from_fnames(std::optional<std::string> mask, std::optional<std::string> pedestal,
                                            std::optional<std::string> transfer_fn,
                                            std::optional<std::string> cmn_noise);

  uint64_t n_errors() const { return n_errors_; }
  bool do_trk_calib() const { return do_trk_calib_; }
  bool do_cmn_noise() const { return do_cmn_noise_; }
  const SharedPaddleMap& paddles() const { return paddles_; }
  const SharedStripMap& tracker_strips() const { return tracker_strips_; }
  const SharedMaskMap& trk_masks() const { return trk_masks_; }
  const SharedPedestalMap& trk_pedestals() const { return trk_pedestals_; }
  const SharedTransferFnMap& trk_transfer_fns() const { return trk_transfer_fns_; }
  const SharedCmnNoiseMap& trk_cmn_noise() const { return trk_cmn_noise_; }

  std::string text() const;

 private:
  VXReader(std::vector<std::string> filenames, FirstFile first, SharedPaddleMap paddles, SharedStripMap strips);
  // A frame's block beyond this size is not kept for the next view.
  static constexpr size_t kKeepBlock = size_t{1} << 20;

  // The frame step of next() and next_view(): finds the next frame to hand
  // out and reads its block with `read` (size -> the block read, or the
  // read's failure; the inner error an index that does not decode), checks
  // its tail and counts it.  Success: a frame was read.
  template <class ReadBlock>
  Result<void, FileFailed> next_block_in_file(ReadBlock&& read);
  Result<std::optional<VXFrame>, FileFailed> next_in_file();
  Result<std::optional<VXFrameView>, FileFailed> next_view_in_file();
  // Reads a block of `size` bytes (the file holds them): its index decoded,
  // or the index's decoding error; the storage after the index in `storage`
  // (undefined when the index does not decode).
  Result<Result<VXFrameIndex>, IoError> read_block(uint64_t size, Bytes& storage);
  bool count_one();

  SharedPaddleMap paddles_;
  SharedStripMap tracker_strips_;
  SharedMaskMap trk_masks_ = empty_shared_map<TrackerStripMask::Map>();
  SharedPedestalMap trk_pedestals_ = empty_shared_map<TrackerStripPedestal::Map>();
  SharedTransferFnMap trk_transfer_fns_ = empty_shared_map<TrackerStripTransferFunction::Map>();
  SharedCmnNoiseMap trk_cmn_noise_ = empty_shared_map<TrackerStripCmnNoise::Map>();
  bool do_trk_calib_ = false;
  bool do_cmn_noise_ = false;
  uint64_t n_errors_ = 0;
  Bytes probe_;  // the first bytes of a frame's block (reused)
  Bytes block_;  // the block of the last view (reused)
};

// "<VXReader :\n -- files:\n     -- a\n  current : a\n -- ... --\n  read N
// packets, E errors, range (..)>"
inline std::string display(const VXReader& r) { return r.text(); }

}  // namespace tk
