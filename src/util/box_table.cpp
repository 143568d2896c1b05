/*
 * Renders a BoxTable to text. The column count comes from the header and the longest row, and each
 * column starts as wide as its widest cell in code points. The widest column is narrowed one step
 * at a time until the table fits max_width_ or every column is 1 wide. Cells are then wrapped to
 * those widths and padded according to each column's alignment, and short rows get empty cells.
 */
#include "util/box_table.hpp"

#include <algorithm>

namespace tk {

namespace {

// Display width: one column per code point (the tables hold plain text).
size_t width_of(const std::string& s) {
  size_t n = 0;
  // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", two bytes, counts as 1.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Byte offset after `cols` code points.
size_t advance(const std::string& s, size_t from, size_t cols) {
  size_t i = from;
  while (i < s.size() && cols > 0) {
    // Steps over the lead byte and then all its continuation bytes, so no code point is split.
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    --cols;
  }
  return i;
}

std::vector<std::string> wrap(const std::string& s, size_t width) {
  std::vector<std::string> lines;
  // A width of 0 would never advance, so it is treated as 1 to keep the loop finite.
  if (width == 0) width = 1;
  size_t i = 0;
  // The do-while gives an empty cell one empty line, so every row is at least one line high.
  do {
    size_t j = advance(s, i, width);
    lines.push_back(s.substr(i, j - i));
    i = j;
  } while (i < s.size());
  return lines;
}

std::string repeat(const char* piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

}  // namespace

void BoxTable::set_alignment(size_t column, Align a) {
  // Columns skipped by a later set default to Left: setting column 3 on an empty list gives Left,
  // Left, Left, a.
  if (align_.size() <= column) align_.resize(column + 1, Align::Left);
  align_[column] = a;
}

std::string BoxTable::render() const {
  size_t ncols = header_.size();
  for (const auto& r : rows_) ncols = std::max(ncols, r.size());
  if (ncols == 0) return {};
  std::vector<size_t> widths(ncols, 0);
  auto measure = [&](const std::vector<std::string>& row) {
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], width_of(row[c]));
  };
  measure(header_);
  for (const auto& r : rows_) measure(r);
  // Each column carries one blank either side; borders take ncols + 1.
  auto total = [&] {
    // Example: widths 3 and 5 give 3 + 5 + 7 = 15.
    size_t t = ncols + 1;
    for (size_t w : widths) t += w + 2;
    return t;
  };
  while (total() > max_width_) {
    auto widest = std::max_element(widths.begin(), widths.end());
    // Once every column is 1 wide, narrowing stops and the table may still exceed max_width_.
    if (*widest <= 1) break;
    --*widest;
  }

  auto rule = [&](const char* left, const char* fill, const char* cross, const char* right) {
    std::string s = left;
    for (size_t c = 0; c < ncols; ++c) {
      if (c) s += cross;
      s += repeat(fill, widths[c] + 2);
    }
    return s + right;
  };
  auto row_text = [&](const std::vector<std::string>& row) {
    std::vector<std::vector<std::string>> cells(ncols);
    size_t height = 1;
    for (size_t c = 0; c < ncols; ++c) {
      cells[c] = wrap(c < row.size() ? row[c] : std::string(), widths[c]);
      height = std::max(height, cells[c].size());
    }
    std::string out;
    for (size_t l = 0; l < height; ++l) {
      if (l) out += '\n';
      out += "│";
      for (size_t c = 0; c < ncols; ++c) {
        if (c) out += "┆";
        std::string text = l < cells[c].size() ? cells[c][l] : std::string();
        size_t pad = widths[c] - std::min(widths[c], width_of(text));
        bool right = c < align_.size() && align_[c] == Align::Right;
        out += ' ';
        if (right) out += std::string(pad, ' ');
        out += text;
        if (!right) out += std::string(pad, ' ');
        out += ' ';
      }
      out += "│";
    }
    return out;
  };

  std::string out = rule("╭", "─", "┬", "╮");
  if (!header_.empty()) {
    out += '\n' + row_text(header_);
    out += '\n' + rule("╞", "═", "╪", "╡");
  }
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (i) out += '\n' + rule("├", "╌", "┼", "┤");
    out += '\n' + row_text(rows_[i]);
  }
  out += '\n' + rule("╰", "─", "┴", "╯");
  return out;
}

}  // namespace tk
