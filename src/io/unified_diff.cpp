#include "io/unified_diff.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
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

constexpr std::string_view kNoLineEnd = "\\ No newline at end of file\n";

struct Op {
  char sign;
  std::string_view text;
};

void append_line(std::string& out, char sign, std::string_view text) {
  // An empty context line is written as its line end alone.
  if (!(sign == ' ' && text == "\n")) out.push_back(sign);
  out.append(text);
  if (text.empty() || text.back() != '\n') {
    out.push_back('\n');
    out.append(kNoLineEnd);
  }
}

std::string range_text(size_t start, size_t count) {
  return count == 1 ? tk::format("{}", start) : tk::format("{},{}", start, count);
}

// Reads back the lines of a hunk from its part of UnifiedDiff::body.
class BodyReader {
 public:
  explicit BodyReader(std::string_view body) : rest_(body) {}

  bool next(DiffLine& line) {
    if (rest_.empty()) return false;
    if (rest_.front() == '\n') {  // an empty context line
      line = {' ', rest_.substr(0, 1)};
      rest_.remove_prefix(1);
      return true;
    }
    line.sign = rest_.front();
    const size_t nl = rest_.find('\n');
    if (nl == std::string_view::npos) {  // cannot happen for a body written by add_line
      line.text = rest_.substr(1);
      rest_ = {};
      return true;
    }
    line.text = rest_.substr(1, nl);
    rest_.remove_prefix(nl + 1);
    if (!rest_.empty() && rest_.front() == '\\') {  // the marker, the only line starting so
      line.text.remove_suffix(1);
      rest_.remove_prefix(std::min(kNoLineEnd.size(), rest_.size()));
    }
    return true;
  }

  // What is left to read.
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// Moves `at` past the line of a hunk's body that starts there.
void skip_body_line(std::string_view body, size_t& at) {
  at = std::min(body.find('\n', at), body.size() - 1) + 1;
  if (at < body.size() && body[at] == '\\') at = std::min(at + kNoLineEnd.size(), body.size());
}

// Whether the line of a hunk's body that starts at `at` (not an added one)
// is `line`, a line of a text: not empty, with its line end unless it is the
// text's last.  If so, `at` moves past it.  The text's line is compared in
// place, so the body's line end need not be looked for.
inline bool body_line_is(std::string_view body, size_t& at, std::string_view line) {
  if (at >= body.size()) return false;
  if (body[at] == '\n') {  // an empty context line
    if (line != "\n") return false;
    ++at;
    return true;
  }
  size_t end = at + 1 + line.size();
  if (end > body.size() || std::memcmp(body.data() + at + 1, line.data(), line.size()) != 0) return false;
  // A line of the body starting with a backslash is the marker of a line
  // without its line end.
  if (line.back() == '\n') {
    // The body's line ends where the text's does (a line holds no other
    // line end), unless a marker follows to say that it has none.
    if (end < body.size() && body[end] == '\\') return false;
  } else {
    // The text's last line, without a line end: so must the body's be.
    if (end + 1 >= body.size() || body[end] != '\n' || body[end + 1] != '\\') return false;
    end += 1 + kNoLineEnd.size();
  }
  at = end;
  return true;
}

std::string_view hunk_body(const UnifiedDiff& diff, const DiffHunk& h) {
  return std::string_view(diff.body).substr(h.body_begin, h.body_end - h.body_begin);
}

// Numbers of 7 bits a byte, the lowest first, the top bit set on every byte
// but the last: numbers below 10^k take at most k bytes, no more than their
// decimal digits.
void put_number(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(char(uint8_t(v) | 0x80));
    v >>= 7;
  }
  out.push_back(char(v));
}

uint64_t get_number(std::string_view in, size_t& at) {
  uint64_t v = 0;
  for (unsigned shift = 0;; shift += 7) {
    const uint8_t b = uint8_t(in[at++]);
    v |= uint64_t(b & 0x7f) << shift;
    if (!(b & 0x80)) return v;
  }
}

}  // namespace

DiffHunk& UnifiedDiff::add_hunk(size_t old_start, size_t new_start) {
  if (count_ > 0) {
    put_number(packed_, last_.old_start);
    put_number(packed_, last_.old_count);
    put_number(packed_, last_.new_start);
    put_number(packed_, last_.new_count);
    put_number(packed_, last_.body_end - last_.body_begin);
    packed_.push_back(char(last_.old_ends_unterminated | last_.new_ends_unterminated << 1));
  }
  ++count_;
  last_ = DiffHunk{};
  last_.old_start = old_start;
  last_.new_start = new_start;
  last_.body_begin = last_.body_end = body.size();
  return last_;
}

void UnifiedDiff::add_line(char sign, std::string_view text) {
  DiffHunk& h = last_;
  append_line(body, sign, text);
  h.body_end = body.size();
  if (sign != '+') ++h.old_count;
  if (sign != '-') ++h.new_count;
  if (text.empty() || text.back() != '\n') {
    if (sign != '+') h.old_ends_unterminated = true;
    if (sign != '-') h.new_ends_unterminated = true;
  }
}

void UnifiedDiff::reserve(size_t header_bytes, size_t body_bytes) {
  packed_.reserve(header_bytes);
  body.reserve(body_bytes);
}

bool HunkReader::next(DiffHunk& h) {
  if (read_ == diff_.count_) return false;
  if (++read_ == diff_.count_) {
    h = diff_.last_;
    return true;
  }
  const std::string_view in = diff_.packed_;
  h.old_start = size_t(get_number(in, at_));
  h.old_count = size_t(get_number(in, at_));
  h.new_start = size_t(get_number(in, at_));
  h.new_count = size_t(get_number(in, at_));
  h.body_begin = body_;
  h.body_end = body_ += size_t(get_number(in, at_));
  const uint8_t flags = uint8_t(in[at_++]);
  h.old_ends_unterminated = flags & 1;
  h.new_ends_unterminated = flags & 2;
  return true;
}

std::vector<DiffHunk> UnifiedDiff::hunks() const {
  std::vector<DiffHunk> out;
  out.reserve(count_);
  HunkReader r(*this);
  for (DiffHunk h; r.next(h);) out.push_back(h);
  return out;
}

std::vector<DiffLine> UnifiedDiff::lines(const DiffHunk& hunk) const {
  std::vector<DiffLine> out;
  BodyReader r(hunk_body(*this, hunk));
  for (DiffLine l; r.next(l);) out.push_back(l);
  return out;
}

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
    DiffHunk& h = out.add_hunk(0, 0);
    for (size_t k = s; k < e; ++k) out.add_line(ops[k].sign, ops[k].text);
    h.old_start = h.old_count == 0 ? old_before : old_before + 1;
    h.new_start = h.new_count == 0 ? new_before : new_before + 1;
  }
  return out;
}

std::string render_unified_diff(const UnifiedDiff& diff) {
  std::string out = "--- " + diff.old_name + "\n+++ " + diff.new_name + "\n";
  out.reserve(out.size() + diff.body.size() + 32 * diff.hunk_count());
  HunkReader r(diff);
  for (DiffHunk h; r.next(h);) {
    out += "@@ -" + range_text(h.old_start, h.old_count) + " +" + range_text(h.new_start, h.new_count) + " @@\n";
    out.append(hunk_body(diff, h));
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
  // Every line of a diff ends in a line end, those that stand for a line
  // without one included (the marker line says so); a text whose last line
  // has none was cut off, and its last line may be a part of one.
  if (!text.empty() && text.back() != '\n') return unexpected(parse_error("last line without a line end (cut off)"));
  // Read line by line, keeping nothing per line but what goes into the
  // diff's body.
  size_t pos = 0, k = 0;  // where the next line starts; lines read so far
  auto at_end = [&] { return pos >= text.size(); };
  auto next_line = [&] {
    const size_t end = text.find('\n', pos) + 1;  // every line has its line end
    std::string_view l = text.substr(pos, end - pos);
    pos = end;
    ++k;
    return l;
  };
  UnifiedDiff d;
  std::string_view old_name, new_name;
  if (!at_end()) old_name = next_line();
  if (!at_end()) new_name = next_line();
  if (!old_name.starts_with("--- ") || !new_name.starts_with("+++ "))
    return unexpected(parse_error("missing file header"));
  d.old_name = std::string(without_line_end(old_name.substr(4)));
  d.new_name = std::string(without_line_end(new_name.substr(4)));
  // Room for all of it at once: the hunks' numbers in no more bytes than
  // their header lines ("@@" at the start of a line can be nothing else),
  // and the hunks' lines as they stand in the text but for at most two
  // end-of-file markers (one per file), which are written out in full.
  size_t header_bytes = 0;
  for (size_t p = text.find("\n@@", pos - 1); p != std::string_view::npos; p = text.find("\n@@", p + 1))
    header_bytes += text.find('\n', p + 1) - p;
  d.reserve(header_bytes, text.size() - pos - header_bytes + 2 * kNoLineEnd.size());
  bool file_ended = false;  // an earlier hunk reached the end of the old or the new text
  while (!at_end()) {
    if (file_ended) return unexpected(parse_error(tk::format("hunk after the end of the file at line {}", k + 1)));
    std::string_view hdr = without_line_end(next_line());
    size_t old_start = 0, old_count = 0, new_start = 0, new_count = 0;
    if (!take(hdr, "@@ -") || !take_range(hdr, old_start, old_count) || !take(hdr, " +") ||
        !take_range(hdr, new_start, new_count) || !take(hdr, " @@"))
      return unexpected(parse_error(tk::format("invalid hunk header at line {}", k)));
    if ((old_count > 0 && old_start == 0) || (new_count > 0 && new_start == 0))
      return unexpected(parse_error(tk::format("invalid hunk range at line {}", k)));
    DiffHunk& h = d.add_hunk(old_start, new_start);
    // The line read last, which an end-of-file marker may follow.
    bool have_last = false, last_bare = false, last_marked = false;
    char last_sign = ' ';
    // A line without its line end is the last line of its text: of the old
    // one for a removed line, of the new one for an added line, of both for
    // a context line.  Nothing of that text may follow it, or two lines
    // would be joined.
    auto marker = [&]() -> Result<void, std::string> {
      if (!have_last || last_marked || last_bare)
        return unexpected(parse_error(tk::format("misplaced end-of-file marker at line {}", k)));
      d.body.append(kNoLineEnd);
      h.body_end = d.body.size();
      if (last_sign != '+') h.old_ends_unterminated = true;
      if (last_sign != '-') h.new_ends_unterminated = true;
      last_marked = true;
      return {};
    };
    while (h.old_count < old_count || h.new_count < new_count) {
      if (at_end()) return unexpected(parse_error("unexpected end of hunk"));
      std::string_view l = next_line();
      char sign = l.front();
      if (l == "\n") {
        sign = ' ';
      } else if (sign == '\\') {
        if (auto r = marker(); !r) return unexpected(r.error());
        continue;
      } else if (sign != ' ' && sign != '-' && sign != '+') {
        return unexpected(parse_error(tk::format("invalid hunk line at line {}", k)));
      } else {
        l.remove_prefix(1);
      }
      if ((sign != '+' && h.old_ends_unterminated) || (sign != '-' && h.new_ends_unterminated))
        return unexpected(parse_error(tk::format("line after the end of the file at line {}", k)));
      if ((sign != '+' && h.old_count == old_count) || (sign != '-' && h.new_count == new_count))
        return unexpected(parse_error(tk::format("hunk longer than its header at line {}", k)));
      d.add_line(sign, l);
      have_last = true;
      last_sign = sign;
      last_bare = l == "\n";
      last_marked = false;
    }
    if (!at_end() && text[pos] == '\\') {
      next_line();
      if (auto r = marker(); !r) return unexpected(r.error());
    }
    file_ended = h.old_ends_unterminated || h.new_ends_unterminated;
  }
  return d;
}

namespace {

// Hash of a line keyed by a number drawn once per process: a polynomial in
// the line's 32-bit pieces modulo the prime 2^61 - 1, so two different lines
// collide with a chance of about their length in 2^61, whatever lines were
// chosen to make them collide.  The last piece is only added, so lines that
// differ only there (a line's last bytes, or the whole of a short line)
// would differ by as little in the low bits that pick a slot, and fill
// neighbouring slots of a table probed linearly; the polynomial's value is
// therefore mixed before use, every bit of it into every bit of the result,
// by steps that can be undone, so that no two lines collide that did not.
class LineHash {
 public:
  LineHash() : base_(key()) {}
  size_t operator()(std::string_view s) const {
    uint64_t h = s.size();
    size_t i = 0;
    for (; i + 4 <= s.size(); i += 4) {
      uint32_t piece;
      std::memcpy(&piece, s.data() + i, 4);
      h = step(h, piece);
    }
    uint32_t tail = 0;
    if (i < s.size()) std::memcpy(&tail, s.data() + i, s.size() - i);
    return size_t(mix(step(h, tail)));
  }

 private:
  static constexpr uint64_t kPrime = (uint64_t(1) << 61) - 1;
  static uint64_t key() {
    static const uint64_t k = [] {
      std::random_device rd;
      uint64_t v = (uint64_t(rd()) << 32) ^ rd();
      return (uint64_t(1) << 32) + v % (kPrime - (uint64_t(1) << 33));
    }();
    return k;
  }
  // Shifts folding the high bits into the low ones and odd multipliers
  // carrying the low bits up: each step is a one-to-one map of 64 bits.
  static uint64_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
  }
  uint64_t step(uint64_t h, uint32_t piece) const {
    unsigned __int128 p = (unsigned __int128)h * base_ + piece;
    uint64_t r = uint64_t(p & kPrime) + uint64_t(p >> 61);
    return r >= kPrime ? r - kPrime : r;
  }
  uint64_t base_;
};

// Suffix array of `s` (values below `alphabet`): the start positions of its
// suffixes in increasing order, a suffix that is a prefix of another before
// it.  Prefix doubling with counting sorts: each round orders by twice as
// many leading values, so there are at most log2(n) + 1 rounds of linear work.
std::vector<uint32_t> suffix_array(const std::vector<uint32_t>& s, size_t alphabet) {
  const size_t n = s.size();
  std::vector<uint32_t> sa(n), rank(n), tmp(n), count;
  if (n == 0) return sa;
  count.assign(alphabet + 1, 0);
  for (uint32_t c : s) ++count[c + 1];
  for (size_t c = 1; c < count.size(); ++c) count[c] += count[c - 1];
  for (size_t i = 0; i < n; ++i) sa[count[s[i]]++] = uint32_t(i);
  rank[sa[0]] = 0;
  for (size_t i = 1; i < n; ++i) rank[sa[i]] = rank[sa[i - 1]] + (s[sa[i]] != s[sa[i - 1]]);
  size_t classes = size_t(rank[sa[n - 1]]) + 1;
  for (size_t k = 1; classes < n; k <<= 1) {
    // Order by the second half: suffixes too short to have one come first.
    size_t p = 0;
    for (size_t i = n - std::min(n, k); i < n; ++i) tmp[p++] = uint32_t(i);
    for (size_t j = 0; j < n; ++j)
      if (sa[j] >= k) tmp[p++] = uint32_t(sa[j] - k);
    // Then, keeping that order, by the first half.
    count.assign(classes + 1, 0);
    for (size_t i = 0; i < n; ++i) ++count[rank[i] + 1];
    for (size_t c = 1; c < count.size(); ++c) count[c] += count[c - 1];
    for (size_t j = 0; j < n; ++j) sa[count[rank[tmp[j]]]++] = tmp[j];
    auto second = [&](size_t i) { return i + k < n ? int64_t(rank[i + k]) : int64_t(-1); };
    tmp[sa[0]] = 0;
    for (size_t i = 1; i < n; ++i) {
      size_t a = sa[i - 1], b = sa[i];
      tmp[b] = tmp[a] + (rank[a] != rank[b] || second(a) != second(b));
    }
    rank.swap(tmp);
    classes = size_t(rank[sa[n - 1]]) + 1;
  }
  return sa;
}

// Values of an array of numbers below 2^bits, one bit plane after another
// (the highest first, each plane's values stably parted by that bit), so that
// how many values of a range lie below a bound, and the k-th smallest value of
// a range, take one step per bit.
class WaveletMatrix {
 public:
  WaveletMatrix(std::vector<uint32_t> values, unsigned bits) : levels_(bits) {
    const size_t n = values.size();
    std::vector<uint32_t> next(n);
    for (unsigned d = 0; d < bits; ++d) {
      const unsigned b = bits - 1 - d;
      Level& lv = levels_[d];
      lv.words.assign(n / 64 + 1, 0);
      lv.ones_before.assign(n / 64 + 1, 0);
      for (size_t i = 0; i < n; ++i)
        if ((values[i] >> b) & 1u) lv.words[i / 64] |= uint64_t(1) << (i % 64);
      for (size_t w = 1; w < lv.words.size(); ++w)
        lv.ones_before[w] = lv.ones_before[w - 1] + uint32_t(std::popcount(lv.words[w - 1]));
      lv.zeros = n - lv.rank1(n);
      size_t z = 0, o = lv.zeros;
      for (size_t i = 0; i < n; ++i) ((values[i] >> b) & 1u ? next[o++] : next[z++]) = values[i];
      values.swap(next);
    }
  }

  // How many values of positions [l, r) are below x.
  size_t count_below(size_t l, size_t r, uint64_t x) const {
    if (x >> levels_.size()) return r - l;
    size_t below = 0;
    for (size_t d = 0; d < levels_.size(); ++d) {
      const Level& lv = levels_[d];
      const size_t l0 = l - lv.rank1(l), r0 = r - lv.rank1(r);
      if ((x >> (levels_.size() - 1 - d)) & 1u) {
        below += r0 - l0;
        l = lv.zeros + (l - l0), r = lv.zeros + (r - r0);
      } else {
        l = l0, r = r0;
      }
    }
    return below;
  }

  // The k-th smallest (from 0) value of positions [l, r); k < r - l.
  uint32_t kth_smallest(size_t l, size_t r, size_t k) const {
    uint32_t v = 0;
    for (size_t d = 0; d < levels_.size(); ++d) {
      const Level& lv = levels_[d];
      const size_t l0 = l - lv.rank1(l), r0 = r - lv.rank1(r);
      if (k < r0 - l0) {
        l = l0, r = r0;
      } else {
        k -= r0 - l0;
        v |= uint32_t(1) << (levels_.size() - 1 - d);
        l = lv.zeros + (l - l0), r = lv.zeros + (r - r0);
      }
    }
    return v;
  }

 private:
  struct Level {
    std::vector<uint64_t> words;
    std::vector<uint32_t> ones_before;  // set bits in the words before each word
    size_t zeros = 0;
    size_t rank1(size_t i) const {
      const uint64_t mask = (uint64_t(1) << (i % 64)) - 1;
      return ones_before[i / 64] + size_t(std::popcount(words[i / 64] & mask));
    }
  };
  std::vector<Level> levels_;
};

// The lines of a text as offsets: line k is [starts[k], starts[k + 1]).
// Offsets of 32 bits where the text allows, so that a text of short lines
// takes a small multiple of its size.
template <class Off>
class TextLines {
 public:
  explicit TextLines(std::string_view text) : text_(text) {
    starts_.reserve(size_t(std::count(text.begin(), text.end(), '\n')) + 2);
    starts_.push_back(0);
    for (size_t p = text.find('\n'); p != std::string_view::npos; p = text.find('\n', p + 1))
      starts_.push_back(Off(p + 1));
    if (!text.empty() && text.back() != '\n') starts_.push_back(Off(text.size()));
  }
  size_t size() const { return starts_.size() - 1; }
  std::string_view operator[](size_t k) const { return range(k, k + 1); }
  // Lines [from, to) as one piece of the text.
  std::string_view range(size_t from, size_t to) const {
    return std::string_view(text_.data() + size_t(starts_[from]), size_t(starts_[to] - starts_[from]));
  }

 private:
  std::string_view text_;
  std::vector<Off> starts_;
};

// Where runs of lines occur in a text: the text's lines as numbers (equal
// lines alike), their suffix array, and a wavelet matrix over it.  The
// suffixes that begin with a run form one stretch of the suffix array, found
// by binary search; the occurrence nearest to a line is then the largest
// start at or below it and the smallest above it in that stretch.  Built in
// O(n log n), each search in O(run length * log n).  The numbers come first;
// the suffix array only once a run made only of lines the text holds is
// looked for.
template <class Lines>
class LineIndex {
 public:
  // `probes` counts the slots of the table of line texts looked at.
  LineIndex(const Lines& lines, size_t& probes) : lines_(lines), probes_(probes) {
    text_.reserve(lines.size());
    for (size_t k = 0; k < lines.size(); ++k) text_.push_back(number(k));
  }

  struct Around {
    std::optional<size_t> at_or_below, above;
  };

  // The starts of a hunk's context and removed lines (`body`: the hunk's
  // part of UnifiedDiff::body) in the text nearest to `target`: the largest
  // one at or below it and the smallest one above it.
  Around nearest(std::string_view body, size_t target, size_t& comparisons) {
    std::vector<uint32_t> p;  // no more numbers than the text has lines
    BodyReader r(body);
    for (DiffLine l; r.next(l);) {
      if (l.sign == '+') continue;
      auto id = find(l.text);
      if (!id) return {};  // a line the text does not hold
      p.push_back(*id);
    }
    if (!wm_) {
      sa_ = suffix_array(text_, firsts_.size());
      wm_.emplace(sa_, unsigned(std::bit_width(text_.size())));
    }
    // Compares the suffix at `start`, cut to the run's length, with the run.
    auto cmp = [&](size_t start) {
      for (size_t k = 0; k < p.size(); ++k) {
        ++comparisons;
        if (start + k >= text_.size()) return -1;
        if (text_[start + k] != p[k]) return text_[start + k] < p[k] ? -1 : 1;
      }
      return 0;
    };
    size_t lo = 0, hi = sa_.size();
    while (lo < hi) {  // first suffix not below the run
      size_t mid = lo + (hi - lo) / 2;
      if (cmp(sa_[mid]) < 0) lo = mid + 1; else hi = mid;
    }
    const size_t first = lo;
    hi = sa_.size();
    while (lo < hi) {  // first suffix above the run
      size_t mid = lo + (hi - lo) / 2;
      if (cmp(sa_[mid]) <= 0) lo = mid + 1; else hi = mid;
    }
    const size_t end = lo;
    Around a;
    if (end - first <= 8) {  // a few starts: looked at one by one
      for (size_t i = first; i < end; ++i) {
        const size_t p = sa_[i];
        if (p <= target && (!a.at_or_below || p > *a.at_or_below)) a.at_or_below = p;
        if (p > target && (!a.above || p < *a.above)) a.above = p;
      }
      return a;
    }
    size_t at_or_below = wm_->count_below(first, end, uint64_t(target) + 1);
    if (at_or_below > 0) a.at_or_below = wm_->kth_smallest(first, end, at_or_below - 1);
    if (at_or_below < end - first) a.above = wm_->kth_smallest(first, end, at_or_below);
    return a;
  }

 private:
  // The lines' numbers: an open-addressing table (linear probing, at most
  // half full) of number + 1, 0 for a free slot, and per number the first
  // line that has it; a few bytes per distinct line.
  size_t slot_of(std::string_view l) const { return hash_(l) & (slots_.size() - 1); }
  bool taken(size_t i) const {
    ++probes_;
    return slots_[i] != 0;
  }

  std::optional<uint32_t> find(std::string_view l) const {
    if (slots_.empty()) return std::nullopt;
    for (size_t i = slot_of(l); taken(i); i = (i + 1) & (slots_.size() - 1))
      if (lines_[firsts_[slots_[i] - 1]] == l) return slots_[i] - 1;
    return std::nullopt;
  }

  // The number of line k, a new one when its text was not met before.
  uint32_t number(size_t k) {
    const std::string_view l = lines_[k];
    if (2 * (firsts_.size() + 1) > slots_.size()) grow();
    size_t i = slot_of(l);
    for (; taken(i); i = (i + 1) & (slots_.size() - 1))
      if (lines_[firsts_[slots_[i] - 1]] == l) return slots_[i] - 1;
    firsts_.push_back(uint32_t(k));
    slots_[i] = uint32_t(firsts_.size());
    return uint32_t(firsts_.size() - 1);
  }

  void grow() {
    slots_.assign(std::max<size_t>(1024, 2 * slots_.size()), 0);
    for (size_t id = 0; id < firsts_.size(); ++id) {
      size_t i = slot_of(lines_[firsts_[id]]);
      while (taken(i)) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = uint32_t(id + 1);
    }
  }

  const Lines& lines_;
  size_t& probes_;
  LineHash hash_;
  std::vector<uint32_t> slots_, firsts_;
  std::vector<uint32_t> text_, sa_;
  std::optional<WaveletMatrix> wm_;
};

// Line comparisons the search may spend trying positions one by one around
// a hunk's line, per line of the hunk, before it turns to the index: a file
// edited a little since the diff was made is settled within them, and the
// cost stays a fixed multiple of the hunk.
constexpr size_t kWalkPerLine = 8;
constexpr size_t kWalkExtra = 64;

// Whether the lines of a hunk's body from `at` on, its second context or
// removed line and those after it, are the text's lines [p + 1, p + m);
// `passed` added lines came before.  Kept out of line, so that the walk's
// test of a hunk's first line, which fails at most positions, stays small.
template <class Lines>
[[gnu::noinline]] bool rest_fits(std::string_view body, size_t at, size_t passed, const Lines& lines, size_t p,
                                 size_t m, size_t& comparisons) {
  size_t k = 1;
  for (; k < m; ++k) {
    for (; at < body.size() && body[at] == '+'; ++passed) skip_body_line(body, at);
    if (!body_line_is(body, at, lines[p + k])) break;
  }
  // The first line was counted with the call.
  comparisons += passed + (k < m ? k : m - 1);
  return k == m;
}

template <class Off>
Result<std::string, std::string> apply_hunks(const UnifiedDiff& diff, std::string_view text, DiffApplyWork& w) {
  const TextLines<Off> lines(text);
  const size_t n = lines.size();
  std::optional<LineIndex<TextLines<Off>>> index;  // built the first time a search goes far
  std::string out;
  // Room for the longest result (the text and every added line); only the
  // part written is ever touched.
  out.reserve(text.size() + diff.body.size());
  // A line without its line end can only be the last of the patched text:
  // nothing may be appended after it, or two lines would run together.
  auto append = [&](std::string_view piece) {
    if (piece.empty()) return true;
    if (!out.empty() && out.back() != '\n') return false;
    out.append(piece);
    return true;
  };
  size_t copied = 0;  // lines of `text` already handled
  // Where the hunk before was found less the line it named: lines added or
  // removed above it since the diff was made move the later hunks as well.
  __int128 offset = 0;
  HunkReader hunks(diff);
  size_t hi = 0;
  for (DiffHunk h; hunks.next(h);) {
    ++hi;
    auto failed = [&] { return unexpected(tk::format("error applying hunk #{}", hi)); };
    const size_t m = h.old_count;  // context and removed lines (add_line counts them)
    if (n - copied < m) return failed();
    const std::string_view body = hunk_body(diff, h);
    size_t old_size = 0;  // bytes of the context and removed lines
    size_t reach = 0;     // lines of the hunk up to its last context or removed line
    // The first context or removed line, the added lines before it, and
    // where the lines after it start in the body.
    std::string_view first_old;
    size_t added_first = 0, after_first = 0;
    {
      BodyReader r(body);
      size_t k = 0;
      for (DiffLine l; r.next(l);) {
        ++k;
        if (l.sign == '+') continue;
        if (reach == 0) first_old = l.text, added_first = k - 1, after_first = body.size() - r.rest().size();
        old_size += l.text.size(), reach = k;
      }
    }
    // The hunk fits at line p: the lines there are its context and removed
    // lines, read from the body in place rather than copied out.  Equal
    // lengths are checked first.  An added line passed over counts as a
    // comparison too, so that the walk below stays within a multiple of the
    // hunk however its lines are mixed.
    auto fits = [&](size_t p) {
      ++w.line_comparisons;
      if (m == 0) return true;
      if (lines.range(p, p + m).size() != old_size) return false;
      const std::string_view l = lines[p];
      if (l.size() != first_old.size() || std::memcmp(l.data(), first_old.data(), l.size()) != 0) return false;
      return m == 1 || rest_fits(body, after_first, added_first, lines, p, m, w.line_comparisons);
    };
    // Candidate positions lie in [lo, hi_pos].
    const size_t lo = copied, hi_pos = n - m;
    const size_t named = h.old_count == 0 ? h.old_start : h.old_start - 1;
    std::optional<size_t> found;
    if (h.old_ends_unterminated || h.new_ends_unterminated) {
      // The hunk's last line has no line end on one side: the hunk can only
      // stand where it ends the text.
      if (fits(hi_pos)) found = hi_pos;
    } else {
      // The named line moved by the offset of the hunk before, clamped into
      // the range, so that only one side is left when it lay outside.  The
      // first fit met going outward wins, the one below on a tie.
      const __int128 moved = __int128(named) + offset;
      const size_t target = moved < __int128(lo) ? lo : moved > __int128(hi_pos) ? hi_pos : size_t(moved);
      // A text of more lines than the index can number is walked to the end.
      const size_t budget = n < UINT32_MAX ? w.line_comparisons + kWalkPerLine * reach + kWalkExtra : SIZE_MAX;
      bool left = false;  // positions the walk did not reach remain
      for (size_t off = 0;; ++off) {
        bool below = target >= lo + off, above = target + off <= hi_pos;
        if (!below && !above) break;
        if (w.line_comparisons >= budget) {
          left = true;
          break;
        }
        if (below && fits(target - off)) {
          found = target - off;
          break;
        }
        if (off > 0 && above && fits(target + off)) {
          found = target + off;
          break;
        }
      }
      if (!found && left) {
        // Every position the walk tried failed, so the nearest start of the
        // hunk's lines, wherever it lies, is the one the walk would meet.
        if (!index) {
          index.emplace(lines, w.index_probes);
          ++w.index_builds;
        }
        auto a = index->nearest(body, target, w.line_comparisons);
        if (a.at_or_below && *a.at_or_below < lo) a.at_or_below.reset();
        if (a.above && *a.above > hi_pos) a.above.reset();
        if (a.at_or_below && (!a.above || target - *a.at_or_below <= *a.above - target))
          found = a.at_or_below;
        else
          found = a.above;
      }
    }
    if (!found) return failed();
    offset = __int128(*found) - __int128(named);
    if (!append(lines.range(copied, *found))) return failed();
    BodyReader r(body);
    for (DiffLine l; r.next(l);)
      if (l.sign != '-' && !append(l.text)) return failed();
    copied = *found + m;
  }
  if (!append(lines.range(copied, n))) return unexpected(tk::format("error applying hunk #{}", diff.hunk_count()));
  return out;
}

}  // namespace

Result<std::string, std::string> apply_unified_diff(const UnifiedDiff& diff, std::string_view text,
                                                    DiffApplyWork* work) {
  DiffApplyWork own;
  DiffApplyWork& w = work ? *work : own;
  if (text.size() <= UINT32_MAX) return apply_hunks<uint32_t>(diff, text, w);
  return apply_hunks<uint64_t>(diff, text, w);
}

}  // namespace tk
