/*
 * Draws a progress line on stderr. The constructor checks once whether stderr is a terminal and
 * draws at once. set_position and finish_with_message always redraw, while tick redraws only after
 * 100 ms. render builds the whole line from the values it is given, so draw only passes in the
 * members and turns colour on. After finish_with_message, later calls draw nothing.
 */
#include "io/progress_bar.hpp"

#include <unistd.h>

#include <array>
#include <string_view>

#include "util/format.hpp"

namespace tk {

namespace {
// Spinner frames, chosen by spin modulo 8, so one frame passes on each actual draw.
constexpr std::array<std::string_view, 8> kSpinner{"⠁", "⠂", "⠄", "⡀", "⢀", "⠠", "⠐", "⠈"};
constexpr size_t kBarWidth = 60;

// Pads to two digits only; an hour count above 99 is written in full.
void put2(std::string& out, uint64_t v) {
  if (v < 10) out.push_back('0');
  append_text(out, v);
}

std::string pad_left(std::string s, size_t width) {
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}
std::string pad_right(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

void write_all(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(STDERR_FILENO, s.data(), s.size());
    if (n <= 0) return;  // nothing sensible to do about a broken terminal
    s.remove_prefix(static_cast<size_t>(n));
  }
}
}  // namespace

ProgressBar::ProgressBar(uint64_t len, std::string prefix, std::string message)
    : len_(len),
      prefix_(std::move(prefix)),
      message_(std::move(message)),
      enabled_(::isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()),
      last_draw_(start_) {
  draw(true);
}

std::string ProgressBar::render(double elapsed_seconds, size_t spin, const std::string& prefix,
                                const std::string& message, uint64_t pos, uint64_t len, bool color) {
  // A negative elapsed time counts as zero. For example, 3725.9 s becomes 3725 and is shown as
  // [01:02:05].
  const uint64_t secs = elapsed_seconds > 0.0 ? static_cast<uint64_t>(elapsed_seconds) : 0;
  std::string line = "[";
  put2(line, secs / 3600);
  line.push_back(':');
  put2(line, (secs / 60) % 60);
  line.push_back(':');
  put2(line, secs % 60);
  line += "] ";
  line += prefix;
  line.push_back(' ');
  line += message;
  line.push_back(' ');
  line += kSpinner[spin % kSpinner.size()];
  line.push_back(' ');
  // The position is clamped to len and scaled to 60 cells: 25 of 100 fills 15 cells. A len of 0
  // leaves the bar empty instead of dividing by zero.
  const size_t filled = len == 0 ? 0 : static_cast<size_t>(std::min(pos, len) * kBarWidth / len);
  if (color) line += "\x1b[34m";
  for (size_t i = 0; i < filled; ++i) line += "█";
  if (color) line += "\x1b[90m";
  for (size_t i = filled; i < kBarWidth; ++i) line += "░";
  if (color) line += "\x1b[0m";
  line.push_back(' ');
  // The counts are right- and left-aligned in 7 columns; longer numbers are not cut.
  line += pad_left(tk::format("{}", pos), 7);
  line.push_back('/');
  line += pad_right(tk::format("{}", len), 7);
  return line;
}

void ProgressBar::draw(bool force) {
  if (!enabled_ || finished_) return;
  const auto now = std::chrono::steady_clock::now();
  // Unforced draws within 100 ms of the last one are dropped, which keeps tick cheap.
  if (!force && now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;
  ++spin_;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // \r and erase-to-end: the line never leaves remains of a longer one.
  write_all("\r" + render(elapsed, spin_, prefix_, message_, pos_, len_, true) + "\x1b[K");
}

void ProgressBar::set_position(uint64_t pos) {
  pos_ = pos;
  draw(true);
}

void ProgressBar::tick() { draw(false); }

void ProgressBar::finish_with_message(std::string message) {
  message_ = std::move(message);
  pos_ = len_;
  draw(true);
  // The line break is written once, and only when something was drawn.
  if (enabled_ && !finished_) write_all("\n");
  finished_ = true;
}

}  // namespace tk
