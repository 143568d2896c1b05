#pragma once
// A small terminal table printer: box-drawing borders with curved corners,
// columns as wide as their widest cell (wrapped only when the table would
// exceed its maximum width), a header row, ordinary rows and a default
// alignment per column; rendered to one text.
#include <cstddef>
#include <string>
#include <vector>

namespace tk {

class BoxTable {
 public:
  enum class Align { Left, Right };

  explicit BoxTable(size_t max_width) : max_width_(max_width) {}
  void set_header(std::vector<std::string> cells) { header_ = std::move(cells); }
  void add_row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  void set_alignment(size_t column, Align a);
  // Top border, header, header line, rows separated by lines, bottom border;
  // no newline after the last line.
  std::string render() const;

 private:
  size_t max_width_;
  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
  std::vector<Align> align_;
};

}  // namespace tk
