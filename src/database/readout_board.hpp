#pragma once
// A readout board as assembled from the four paddle rows that name it,
// with its calibration.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "calibration/tof.hpp"
#include "database.hpp"

namespace tk {

struct ReadoutBoard {
  uint8_t rb_id = 0;
  uint8_t dsi = 0;
  uint8_t j = 0;
  uint8_t mtb_link_id = 0;
  TofPaddle paddle12;
  TofPaddle paddle34;
  TofPaddle paddle56;
  TofPaddle paddle78;
  RBCalibrations calibration;
  // The directory given to the last load_calibration.
  std::string calib_file_path;

  // Failure of load_calibration: `internal` marks a broken invariant,
  // otherwise the message is a value error's text.
  struct LoadError {
    bool internal = false;
    std::string message;
  };

  // Board `rb_id` from its paddles: exactly four, ordered by their lowest RB
  // channel (stable); anything else is an internal error.
  static Result<ReadoutBoard, InternalError> from_paddles(uint8_t rb_id, std::vector<TofPaddle> paddles);

  // Every board of the database, ascending by id; nothing when the board
  // ids or a board's paddles cannot be loaded.
  static Result<std::optional<std::vector<ReadoutBoard>>, InternalError> all();
  static Result<std::unordered_map<uint8_t, ReadoutBoard>, InternalError> all_as_dict();

  // Replace the calibration with the newest file "RB<id>_*" of `path` (by the
  // yymmdd_HHMMSS stamp in its name).  No match is only logged.
  Result<void, LoadError> load_calibration(std::string_view path);

  // Shows the paddles and the calibration (whose text form runs, and logs,
  // the calibration's self-checks).
  std::string to_string() const;
};

namespace db {
// The file name (not the path) of the newest calibration file of board
// `rb_id` in `directory`, or nothing when no name matches.  Entries are
// listed directly (the directory name is taken literally) and met in byte
// order of their names, so of equal stamps the first in that order wins.
Result<std::optional<std::string>, ReadoutBoard::LoadError> newest_calibration_file(std::string_view directory,
                                                                                     uint8_t rb_id);
}  // namespace db

}  // namespace tk
