#include "io/unified_diff.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <unordered_map>

#include "util/format.hpp"

namespace tk {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t p = 0;
  while (p < text.size()) {
    size_t nl = text.find('\n', p);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(p, end - p));
    p = end;
  }
  return lines;
}

namespace {

// Shortest edit script by the linear-space variant of the O(ND) greedy
// algorithm: the middle snake splits each problem in two, so memory stays
// linear in the number of lines whatever the number of differences.
class LineDiff {
 public:
  LineDiff(const std::vector<int>& a, const std::vector<int>& b)
      : a_(a), b_(b), deleted_(a.size(), false), inserted_(b.size(), false) {}

  void run() { compare(0, a_.size(), 0, b_.size()); }

  std::vector<bool>& deleted() { return deleted_; }
  std::vector<bool>& inserted() { return inserted_; }

 private:
  void compare(size_t alo, size_t ahi, size_t blo, size_t bhi) {
    while (true) {
      while (alo < ahi && blo < bhi && a_[alo] == b_[blo]) ++alo, ++blo;
      while (alo < ahi && blo < bhi && a_[ahi - 1] == b_[bhi - 1]) --ahi, --bhi;
      if (alo == ahi) {
        for (size_t j = blo; j < bhi; ++j) inserted_[j] = true;
        return;
      }
      if (blo == bhi) {
        for (size_t i = alo; i < ahi; ++i) deleted_[i] = true;
        return;
      }
      auto [x, y] = middle_snake(alo, ahi, blo, bhi);
      if (x == alo && y == blo) {  // no split found: replace the whole block
        for (size_t i = alo; i < ahi; ++i) deleted_[i] = true;
        for (size_t j = blo; j < bhi; ++j) inserted_[j] = true;
        return;
      }
      // Recurse into the smaller half, loop on the other.
      if ((x - alo) + (y - blo) < (ahi - x) + (bhi - y)) {
        compare(alo, x, blo, y);
        alo = x, blo = y;
      } else {
        compare(x, ahi, y, bhi);
        ahi = x, bhi = y;
      }
    }
  }

  // A point (x, y) on an optimal path that lies strictly inside the problem
  // (the ends have been stripped of common lines, so every optimal path
  // passes such a point); (alo, blo) when none was found.
  std::pair<size_t, size_t> middle_snake(size_t alo, size_t ahi, size_t blo, size_t bhi) {
    const long n = long(ahi - alo), m = long(bhi - blo);
    const long max_d = (n + m + 1) / 2;
    const long off = max_d;
    const size_t len = size_t(2 * max_d + 2);
    v1_.assign(len, -1);
    v2_.assign(len, -1);
    v1_[size_t(off + 1)] = 0;
    v2_[size_t(off + 1)] = 0;
    const long delta = n - m;
    const bool front = (delta % 2) != 0;
    long k1start = 0, k1end = 0, k2start = 0, k2end = 0;
    auto A = [&](long i) { return a_[alo + size_t(i)]; };
    auto B = [&](long j) { return b_[blo + size_t(j)]; };
    for (long d = 0; d < max_d; ++d) {
      for (long k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
        const long k1o = off + k1;
        long x1 = (k1 == -d || (k1 != d && v1_[size_t(k1o - 1)] < v1_[size_t(k1o + 1)])) ? v1_[size_t(k1o + 1)]
                                                                                         : v1_[size_t(k1o - 1)] + 1;
        long y1 = x1 - k1;
        while (x1 < n && y1 < m && A(x1) == B(y1)) ++x1, ++y1;
        v1_[size_t(k1o)] = x1;
        if (x1 > n) {
          k1end += 2;
        } else if (y1 > m) {
          k1start += 2;
        } else if (front) {
          const long k2o = off + delta - k1;
          if (k2o >= 0 && k2o < long(len) && v2_[size_t(k2o)] != -1) {
            if (x1 >= n - v2_[size_t(k2o)]) return {alo + size_t(x1), blo + size_t(y1)};
          }
        }
      }
      for (long k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
        const long k2o = off + k2;
        long x2 = (k2 == -d || (k2 != d && v2_[size_t(k2o - 1)] < v2_[size_t(k2o + 1)])) ? v2_[size_t(k2o + 1)]
                                                                                         : v2_[size_t(k2o - 1)] + 1;
        long y2 = x2 - k2;
        while (x2 < n && y2 < m && A(n - x2 - 1) == B(m - y2 - 1)) ++x2, ++y2;
        v2_[size_t(k2o)] = x2;
        if (x2 > n) {
          k2end += 2;
        } else if (y2 > m) {
          k2start += 2;
        } else if (!front) {
          const long k1o = off + delta - k2;
          if (k1o >= 0 && k1o < long(len) && v1_[size_t(k1o)] != -1) {
            const long x1 = v1_[size_t(k1o)];
            const long y1 = off + x1 - k1o;
            if (x1 >= n - x2) return {alo + size_t(x1), blo + size_t(y1)};
          }
        }
      }
    }
    return {alo, blo};
  }

  const std::vector<int>& a_;
  const std::vector<int>& b_;
  std::vector<bool> deleted_, inserted_;
  std::vector<long> v1_, v2_;
};

struct Op {
  char sign;
  std::string_view text;
};

void append_line(std::string& out, char sign, std::string_view text) {
  // An empty context line is written as its line end alone.
  if (!(sign == ' ' && text == "\n")) out.push_back(sign);
  out.append(text);
  if (text.empty() || text.back() != '\n') out.append("\n\\ No newline at end of file\n");
}

std::string range_text(size_t start, size_t count) {
  return count == 1 ? tk::format("{}", start) : tk::format("{},{}", start, count);
}

}  // namespace

UnifiedDiff make_unified_diff(std::string_view old_text, std::string_view new_text, size_t context) {
  auto a_lines = split_lines(old_text);
  auto b_lines = split_lines(new_text);
  std::unordered_map<std::string_view, int> ids;
  auto id_of = [&](std::string_view l) { return ids.emplace(l, int(ids.size())).first->second; };
  std::vector<int> a, b;
  a.reserve(a_lines.size());
  b.reserve(b_lines.size());
  for (auto l : a_lines) a.push_back(id_of(l));
  for (auto l : b_lines) b.push_back(id_of(l));
  LineDiff diff(a, b);
  diff.run();
  auto& del = diff.deleted();
  auto& ins = diff.inserted();

  // Edit script: in each changed block the old lines come before the new.
  std::vector<Op> ops;
  ops.reserve(a.size() + b.size());
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    bool any = false;
    while (i < a.size() && del[i]) ops.push_back({'-', a_lines[i++]}), any = true;
    while (j < b.size() && ins[j]) ops.push_back({'+', b_lines[j++]}), any = true;
    if (!any && i < a.size() && j < b.size()) {
      ops.push_back({' ', a_lines[i]});
      ++i, ++j;
    } else if (!any) {
      break;  // cannot happen for a consistent marking
    }
  }

  UnifiedDiff out;
  std::vector<size_t> changes;
  for (size_t k = 0; k < ops.size(); ++k)
    if (ops[k].sign != ' ') changes.push_back(k);
  // Old and new lines before the op `counted`, advanced hunk by hunk.
  size_t counted = 0, old_before = 0, new_before = 0;
  size_t c = 0;
  while (c < changes.size()) {
    size_t first = changes[c], last = first;
    while (c + 1 < changes.size() && changes[c + 1] - last - 1 <= 2 * context) last = changes[++c];
    ++c;
    size_t s = first >= context ? first - context : 0;
    size_t e = std::min(ops.size(), last + 1 + context);
    for (; counted < s; ++counted) {
      if (ops[counted].sign != '+') ++old_before;
      if (ops[counted].sign != '-') ++new_before;
    }
    DiffHunk h;
    for (size_t k = s; k < e; ++k) {
      if (ops[k].sign != '+') ++h.old_count;
      if (ops[k].sign != '-') ++h.new_count;
      h.lines.push_back({ops[k].sign, std::string(ops[k].text)});
    }
    h.old_start = h.old_count == 0 ? old_before : old_before + 1;
    h.new_start = h.new_count == 0 ? new_before : new_before + 1;
    out.hunks.push_back(std::move(h));
  }
  return out;
}

std::string render_unified_diff(const UnifiedDiff& diff) {
  std::string out = "--- " + diff.old_name + "\n+++ " + diff.new_name + "\n";
  for (const auto& h : diff.hunks) {
    out += "@@ -" + range_text(h.old_start, h.old_count) + " +" + range_text(h.new_start, h.new_count) + " @@\n";
    for (const auto& l : h.lines) append_line(out, l.sign, l.text);
  }
  return out;
}

namespace {

std::string parse_error(std::string_view reason) { return "error parsing patch: " + std::string(reason); }

// A decimal number at the front of `s`, consumed.
bool take_number(std::string_view& s, size_t& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || p == s.data()) return false;
  s.remove_prefix(size_t(p - s.data()));
  return true;
}

bool take(std::string_view& s, std::string_view prefix) {
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

bool take_range(std::string_view& s, size_t& start, size_t& count) {
  if (!take_number(s, start)) return false;
  count = 1;
  if (take(s, ",") && !take_number(s, count)) return false;
  return true;
}

std::string_view without_line_end(std::string_view l) {
  if (l.ends_with('\n')) l.remove_suffix(1);
  return l;
}

}  // namespace

Result<UnifiedDiff, std::string> parse_unified_diff(std::string_view text) {
  auto lines = split_lines(text);
  UnifiedDiff d;
  if (lines.size() < 2 || !lines[0].starts_with("--- ") || !lines[1].starts_with("+++ "))
    return unexpected(parse_error("missing file header"));
  d.old_name = std::string(without_line_end(lines[0].substr(4)));
  d.new_name = std::string(without_line_end(lines[1].substr(4)));
  size_t k = 2;
  while (k < lines.size()) {
    std::string_view hdr = without_line_end(lines[k++]);
    DiffHunk h;
    if (!take(hdr, "@@ -") || !take_range(hdr, h.old_start, h.old_count) || !take(hdr, " +") ||
        !take_range(hdr, h.new_start, h.new_count) || !take(hdr, " @@"))
      return unexpected(parse_error(tk::format("invalid hunk header at line {}", k)));
    if ((h.old_count > 0 && h.old_start == 0) || (h.new_count > 0 && h.new_start == 0))
      return unexpected(parse_error(tk::format("invalid hunk range at line {}", k)));
    size_t old_seen = 0, new_seen = 0;
    auto marker = [&](std::string_view l) -> Result<void, std::string> {
      if (h.lines.empty()) return unexpected(parse_error(tk::format("misplaced end-of-file marker at line {}", k)));
      std::string& t = h.lines.back().text;
      if (t.ends_with('\n')) t.pop_back();
      return {};
    };
    while (old_seen < h.old_count || new_seen < h.new_count) {
      if (k >= lines.size()) return unexpected(parse_error("unexpected end of hunk"));
      std::string_view l = lines[k++];
      char sign = l.front();
      if (l == "\n") {
        sign = ' ';
      } else if (sign == '\\') {
        if (auto r = marker(l); !r) return unexpected(r.error());
        continue;
      } else if (sign != ' ' && sign != '-' && sign != '+') {
        return unexpected(parse_error(tk::format("invalid hunk line at line {}", k)));
      } else {
        l.remove_prefix(1);
      }
      if (sign != '+') ++old_seen;
      if (sign != '-') ++new_seen;
      if (old_seen > h.old_count || new_seen > h.new_count)
        return unexpected(parse_error(tk::format("hunk longer than its header at line {}", k)));
      h.lines.push_back({sign, std::string(l)});
    }
    if (k < lines.size() && lines[k].starts_with('\\')) {
      if (auto r = marker(lines[k++]); !r) return unexpected(r.error());
    }
    d.hunks.push_back(std::move(h));
  }
  return d;
}

Result<std::string, std::string> apply_unified_diff(const UnifiedDiff& diff, std::string_view text) {
  auto lines = split_lines(text);
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;  // lines of `text` already handled
  for (size_t hi = 0; hi < diff.hunks.size(); ++hi) {
    const DiffHunk& h = diff.hunks[hi];
    std::vector<std::string_view> old_lines;
    for (const auto& l : h.lines)
      if (l.sign != '+') old_lines.push_back(l.text);
    auto fits = [&](size_t p) {
      for (size_t k = 0; k < old_lines.size(); ++k)
        if (lines[p + k] != old_lines[k]) return false;
      return true;
    };
    auto failed = [&] { return unexpected(tk::format("error applying hunk #{}", hi + 1)); };
    if (lines.size() - copied < old_lines.size()) return failed();
    // Candidate positions lie in [lo, hi_pos]; the named one is clamped into
    // that range, so only one side is left when it lay outside.
    const size_t lo = copied, hi_pos = lines.size() - old_lines.size();
    size_t named = h.old_count == 0 ? h.old_start : h.old_start - 1;
    size_t target = std::clamp(named, lo, hi_pos);
    std::optional<size_t> found;
    for (size_t off = 0;; ++off) {
      bool below = target >= lo + off, above = target + off <= hi_pos;
      if (!below && !above) break;
      if (below && fits(target - off)) {
        found = target - off;
        break;
      }
      if (off > 0 && above && fits(target + off)) {
        found = target + off;
        break;
      }
    }
    if (!found) return failed();
    for (size_t k = copied; k < *found; ++k) out.append(lines[k]);
    for (const auto& l : h.lines)
      if (l.sign != '-') out.append(l.text);
    copied = *found + old_lines.size();
  }
  for (size_t k = copied; k < lines.size(); ++k) out.append(lines[k]);
  return out;
}

}  // namespace tk
