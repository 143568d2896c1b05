#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "io/unified_diff.hpp"
#include "util/random.hpp"

using namespace tk;

namespace {

std::string diff_text(std::string_view a, std::string_view b) { return render_unified_diff(make_unified_diff(a, b)); }

// Length of a longest common subsequence of the lines, by the textbook table.
size_t lcs(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  std::vector<std::vector<size_t>> t(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j)
      t[i][j] = a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
  return t[a.size()][b.size()];
}

std::string random_text(size_t max_lines) {
  static const char* pool[] = {"a\n", "b\n", "c\n", "\n", "x = 1\n", "[rb]\n", "d"};
  std::string s;
  size_t n = random_range(0, max_lines);
  for (size_t i = 0; i < n; ++i) {
    size_t k = random_range(0, 5);
    s += pool[k];
  }
  if (random_bool()) s += pool[random_range(0, 6)];
  // A line without a line end can only stand last.
  if (random_bool() && !s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace

TEST(UnifiedDiff, RenderedForms) {
  struct Case {
    const char* old_text;
    const char* new_text;
    const char* diff;
  };
  const Case cases[] = {
      {"a\nb\nc\n", "a\nB\nc\n", "--- original\n+++ modified\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"},
      {"x", "y",
       "--- original\n+++ modified\n@@ -1 +1 @@\n-x\n\\ No newline at end of file\n+y\n\\ No newline at end of "
       "file\n"},
      {"a\n\nb\n", "a\n\nc\n", "--- original\n+++ modified\n@@ -1,3 +1,3 @@\n a\n\n-b\n+c\n"},
      {"same\n", "same\n", "--- original\n+++ modified\n"},
      {"", "a\n", "--- original\n+++ modified\n@@ -0,0 +1 @@\n+a\n"},
      {"a\n", "", "--- original\n+++ modified\n@@ -1 +0,0 @@\n-a\n"},
      {"a\nb", "a\nb\n", "--- original\n+++ modified\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n"},
      // Contexts of three lines; changes six lines apart share a hunk, seven apart do not.
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n", "1\n2\n3\n4\n5\n6\n7\n8\n9\nten\n",
       "--- original\n+++ modified\n@@ -7,3 +7,4 @@\n 7\n 8\n 9\n+ten\n"},
      {"0\n1\n2\n3\n4\n5\n6\n7\n", "X\n1\n2\n3\n4\n5\n6\nY\n",
       "--- original\n+++ modified\n@@ -1,8 +1,8 @@\n-0\n+X\n 1\n 2\n 3\n 4\n 5\n 6\n-7\n+Y\n"},
      {"0\n1\n2\n3\n4\n5\n6\n7\n8\n", "X\n1\n2\n3\n4\n5\n6\n7\nY\n",
       "--- original\n+++ modified\n@@ -1,4 +1,4 @@\n-0\n+X\n 1\n 2\n 3\n@@ -6,4 +6,4 @@\n 5\n 6\n 7\n-8\n+Y\n"},
      {"a\nb\nc\nd\ne\n", "a\nb\nc\nd\ne\nf\n", "--- original\n+++ modified\n@@ -3,3 +3,4 @@\n c\n d\n e\n+f\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(diff_text(c.old_text, c.new_text), c.diff) << c.old_text;
}

TEST(UnifiedDiff, RandomTextsRoundTripWithMinimalChanges) {
  seed_rng(20261214);
  for (int trial = 0; trial < 3000; ++trial) {
    std::string a = random_text(trial < 2000 ? 12 : 60), b = random_text(trial < 2000 ? 12 : 60);
    if (trial % 3 == 0) b = a, b.insert(random_range(0, b.size()), "new\n");
    UnifiedDiff d = make_unified_diff(a, b);
    std::string text = render_unified_diff(d);
    auto parsed = parse_unified_diff(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error() << "\n" << text;
    EXPECT_EQ(render_unified_diff(*parsed), text);
    auto applied = apply_unified_diff(*parsed, a);
    ASSERT_TRUE(applied.has_value()) << applied.error() << "\n" << text;
    ASSERT_EQ(*applied, b) << text;
    size_t removed = 0, added = 0;
    for (const auto& h : d.hunks())
      for (const auto& l : d.lines(h)) removed += l.sign == '-', added += l.sign == '+';
    auto la = split_lines(a), lb = split_lines(b);
    size_t common = lcs(la, lb);
    ASSERT_EQ(removed, la.size() - common) << text;
    ASSERT_EQ(added, lb.size() - common) << text;
  }
}

TEST(UnifiedDiff, LargeDifferentTextsStayLinear) {
  std::string a, b;
  for (int i = 0; i < 20000; ++i) a += "old " + std::to_string(i) + "\n", b += "new " + std::to_string(i) + "\n";
  UnifiedDiff d = make_unified_diff(a, b);
  ASSERT_EQ(d.hunk_count(), 1u);
  EXPECT_EQ(d.lines(d.hunks()[0]).size(), 40000u);
  EXPECT_EQ(*apply_unified_diff(d, a), b);
}

TEST(UnifiedDiff, ParseErrors) {
  const char* bad[] = {
      "",
      "--- original\n",
      "+++ modified\n--- original\n",
      "--- original\n+++ modified\nhello\n",
      "--- original\n+++ modified\n@@ -1,2 +1,2 @@\n a\n",
      "--- original\n+++ modified\n@@ -1 +1 @@\n a\n b\n",
      "--- original\n+++ modified\n@@ -1 +1 @@\n*a\n",
      "--- original\n+++ modified\n@@ -x +1 @@\n a\n",
      "--- original\n+++ modified\n@@ -0,1 +0,1 @@\n a\n",
      "--- original\n+++ modified\n@@ -1 +1 @@\n\\ No newline at end of file\n a\n",
  };
  for (const char* t : bad) {
    auto r = parse_unified_diff(t);
    ASSERT_FALSE(r.has_value()) << t;
    EXPECT_TRUE(r.error().starts_with("error parsing patch: ")) << r.error();
  }
  // A section text after the hunk header is allowed.
  EXPECT_TRUE(parse_unified_diff("--- a\n+++ b\n@@ -1 +1 @@ [section]\n-a\n+b\n").has_value());
}

TEST(UnifiedDiff, ApplySearchesAroundTheNamedLine) {
  std::string old_text, new_text;
  for (int i = 1; i <= 20; ++i) old_text += "line" + std::to_string(i) + "\n";
  new_text = old_text;
  new_text.replace(new_text.find("line10\n"), 7, "LINE10\n");
  UnifiedDiff d = make_unified_diff(old_text, new_text);
  ASSERT_EQ(d.hunk_count(), 1u);
  EXPECT_EQ(d.hunks()[0].old_start, 7u);

  // Two lines inserted above: the hunk is found two lines later.
  std::string shifted = "extra1\nextra2\n" + old_text;
  EXPECT_EQ(*apply_unified_diff(d, shifted), "extra1\nextra2\n" + new_text);
  // Two lines removed above: found two lines earlier.
  std::string cut = old_text.substr(std::string("line1\nline2\n").size());
  EXPECT_EQ(*apply_unified_diff(d, cut), new_text.substr(std::string("line1\nline2\n").size()));
  // The changed line edited meanwhile: the first hunk does not fit.
  std::string edited = old_text;
  edited.replace(edited.find("line10\n"), 7, "other\n");
  auto r = apply_unified_diff(d, edited);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "error applying hunk #1");
  // A file too short for the hunk, and a second hunk that no longer fits.
  EXPECT_EQ(apply_unified_diff(d, "line9\n").error(), "error applying hunk #1");
  std::string two = old_text;
  two.replace(two.find("line2\n"), 6, "L2\n");
  two.replace(two.find("line18\n"), 7, "L18\n");
  UnifiedDiff d2 = make_unified_diff(old_text, two);
  ASSERT_EQ(d2.hunk_count(), 2u);
  std::string late = old_text;
  late.replace(late.find("line19\n"), 7, "changed\n");
  EXPECT_EQ(apply_unified_diff(d2, late).error(), "error applying hunk #2");
}

TEST(UnifiedDiff, HugeRangeNumbersDoNotHang) {
  auto d = parse_unified_diff("--- a\n+++ b\n@@ -18446744073709551615 +1 @@\n-a\n+b\n");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*apply_unified_diff(*d, "x\na\n"), "x\nb\n");
}

namespace {

const std::string kHead = "--- original\n+++ modified\n";
const std::string kNoEnd = "\\ No newline at end of file\n";

// The search written plainly, trying every position outward from the named
// line moved by the offset of the hunk before: what the indexed search must
// agree with.
Result<std::string, std::string> apply_by_walking(const UnifiedDiff& diff, std::string_view text) {
  auto lines = split_lines(text);
  std::string out;
  size_t copied = 0;
  long long offset = 0;
  const auto hunks = diff.hunks();
  for (size_t hi = 0; hi < hunks.size(); ++hi) {
    const DiffHunk& h = hunks[hi];
    std::vector<std::string_view> old_lines;
    for (const auto& l : diff.lines(h))
      if (l.sign != '+') old_lines.push_back(l.text);
    auto fits = [&](size_t p) {
      for (size_t k = 0; k < old_lines.size(); ++k)
        if (lines[p + k] != old_lines[k]) return false;
      return true;
    };
    auto failed = [&] { return unexpected("error applying hunk #" + std::to_string(hi + 1)); };
    if (lines.size() - copied < old_lines.size()) return failed();
    const size_t lo = copied, hi_pos = lines.size() - old_lines.size();
    const long long named = h.old_count == 0 ? (long long)h.old_start : (long long)h.old_start - 1;
    size_t target = size_t(std::clamp(named + offset, (long long)lo, (long long)hi_pos));
    std::optional<size_t> found;
    for (size_t off = 0; !h.old_ends_unterminated && !h.new_ends_unterminated; ++off) {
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
    if (h.old_ends_unterminated || h.new_ends_unterminated) {
      if (fits(hi_pos)) found = hi_pos;
    }
    if (!found) return failed();
    offset = (long long)*found - named;
    for (size_t k = copied; k < *found; ++k) out.append(lines[k]);
    for (const auto& l : diff.lines(h))
      if (l.sign != '-') out.append(l.text);
    copied = *found + old_lines.size();
  }
  for (size_t k = copied; k < lines.size(); ++k) out.append(lines[k]);
  return out;
}

std::string numbered_lines(size_t n, std::string_view stem = "k") {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += std::string(stem) + std::to_string(i) + " = " + std::to_string(i) + "\n";
  return s;
}

std::string repeated_line(std::string_view line, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += line;
  return s;
}

}  // namespace

TEST(UnifiedDiff, HunkNumbersOfEverySizeReadBack) {
  // Starts and counts on both sides of each step of the packed form (7 bits
  // a byte) up to the largest number, bodies of under and over 128 bytes,
  // and the last hunk with each mark of a line without its line end.
  const size_t starts[] = {1, 127, 128, 16383, 16384, size_t(1) << 32, size_t(1) << 63, SIZE_MAX};
  const size_t counts[] = {0, 1, 42, 127, 128, 16384};
  auto range = [](size_t start, size_t count) {
    return count == 1 ? std::to_string(start) : std::to_string(start) + "," + std::to_string(count);
  };
  struct Last {
    std::string lines;
    size_t old_count, new_count;
    bool old_unterminated, new_unterminated;
  };
  const Last lasts[] = {
      {"-x\n+y\n", 1, 1, false, false},
      {"-x\n" + kNoEnd + "+y\n", 1, 1, true, false},
      {"-x\n+y\n" + kNoEnd, 1, 1, false, true},
      {" x\n" + kNoEnd, 1, 1, true, true},
  };
  for (const Last& last : lasts) {
    std::string text = kHead;
    std::vector<DiffHunk> want;
    for (size_t i = 0; i < std::size(starts); ++i) {
      DiffHunk h;
      h.old_count = counts[i % std::size(counts)];
      h.new_count = h.old_count + std::max<size_t>(counts[(i + 2) % std::size(counts)], h.old_count == 0);
      h.old_start = starts[i];
      h.new_start = starts[std::size(starts) - 1 - i];
      text += "@@ -" + range(h.old_start, h.old_count) + " +" + range(h.new_start, h.new_count) + " @@\n" +
              repeated_line(" c\n", h.old_count) + repeated_line("+n\n", h.new_count - h.old_count);
      want.push_back(h);
    }
    DiffHunk h;
    h.old_start = h.new_start = SIZE_MAX - 1;
    h.old_count = last.old_count, h.new_count = last.new_count;
    h.old_ends_unterminated = last.old_unterminated, h.new_ends_unterminated = last.new_unterminated;
    text += "@@ -" + range(h.old_start, h.old_count) + " +" + range(h.new_start, h.new_count) + " @@\n" + last.lines;
    want.push_back(h);

    auto d = parse_unified_diff(text);
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(render_unified_diff(*d), text);
    const auto got = d->hunks();
    ASSERT_EQ(got.size(), want.size());
    ASSERT_EQ(d->hunk_count(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].old_start, want[i].old_start) << i;
      EXPECT_EQ(got[i].old_count, want[i].old_count) << i;
      EXPECT_EQ(got[i].new_start, want[i].new_start) << i;
      EXPECT_EQ(got[i].new_count, want[i].new_count) << i;
      EXPECT_EQ(got[i].old_ends_unterminated, want[i].old_ends_unterminated) << i;
      EXPECT_EQ(got[i].new_ends_unterminated, want[i].new_ends_unterminated) << i;
      size_t old_lines = 0, new_lines = 0;
      for (const auto& l : d->lines(got[i])) old_lines += l.sign != '+', new_lines += l.sign != '-';
      EXPECT_EQ(old_lines, want[i].old_count) << i;
      EXPECT_EQ(new_lines, want[i].new_count) << i;
    }
  }
}

TEST(UnifiedDiff, MissingLineEndsRoundTrip) {
  // Old and new texts with and without a final line end, the change at the
  // last line, next to it and far from it, one hunk and two.
  const std::pair<const char*, const char*> cases[] = {
      {"a", "a\n"},
      {"a\n", "a"},
      {"a", "b"},
      {"a", ""},
      {"", "a"},
      {"a\nb", "a\nc"},
      {"a\nb", "a\nb\nc\n"},
      {"a\nb", "a\nb\nc"},
      {"a\nb\n", "a\nb\nc"},
      {"a\nb\nc", "x\nb\nc"},
      {"a\nb\nc\nd\ne\nf", "a\nB\nc\nd\ne\nf"},
      {"a\nb\nc\nd\ne\nf\n", "a\nB\nc\nd\ne\nf"},
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10", "1\nX\n3\n4\n5\n6\n7\n8\n9\n10\n"},
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", "X\n2\n3\n4\n5\n6\n7\n8\n9\nten"},
      {"a\n\nb", "a\n\nb\n"},
      {"\n\nz", "\n\n"},
      {"same", "same"},
  };
  for (auto [a, b] : cases) {
    std::string text = diff_text(a, b);
    auto parsed = parse_unified_diff(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error() << "\n" << text;
    auto applied = apply_unified_diff(*parsed, a);
    ASSERT_TRUE(applied.has_value()) << applied.error() << "\n" << text;
    EXPECT_EQ(*applied, b) << text;
    // Lines added above the changes: the hunks are found further down.
    if (*a == '\0') continue;  // (a hunk of no old lines stays at the top)
    std::string shifted = std::string("top1\ntop2\n") + a;
    applied = apply_unified_diff(*parsed, shifted);
    ASSERT_TRUE(applied.has_value()) << applied.error() << "\n" << text;
    EXPECT_EQ(*applied, std::string("top1\ntop2\n") + b) << text;
  }
}

TEST(UnifiedDiff, LineWithoutLineEndOnlyLast) {
  // A line marked as lacking its line end is followed by more of its own
  // file, or the text was cut off in its last line: two lines would be
  // joined ("a = 2b = 3"), so the diff is refused.
  const std::string malformed[] = {
      // an added line marked, then a context line
      kHead + "@@ -1,2 +1,2 @@\n-a = 1\n+a = 2\n" + kNoEnd + " b = 3\n",
      // cut off before the last line end
      kHead + "@@ -1 +1 @@\n-a = 1\n+a = 2",
      kHead + "@@ -1,2 +1,2 @@\n-a = 1\n+a = 2\n b = 3",
      kHead + "@@ -1 +1 @@\n-a = 1\n+a = 2\n\\ No newline at end of file",
      "--- original\n+++ modified",
      // a context line marked, then an added or a removed line
      kHead + "@@ -1,2 +1,3 @@\n a = 1\n b = 3\n" + kNoEnd + "+c\n",
      kHead + "@@ -1,3 +1,2 @@\n a = 1\n b = 3\n" + kNoEnd + "-c\n",
      // a removed line marked, then another removed line or a context line
      kHead + "@@ -1,2 +1 @@\n-a = 1\n" + kNoEnd + "-b = 3\n+x\n",
      kHead + "@@ -1,2 +1,2 @@\n-a = 1\n" + kNoEnd + "+a = 2\n b = 3\n",
      // an added line marked, then another added line
      kHead + "@@ -1 +1,2 @@\n-a = 1\n+a = 2\n" + kNoEnd + "+b = 3\n",
      // a marked line, then another hunk
      kHead + "@@ -1 +1 @@\n-a = 1\n+a = 2\n" + kNoEnd + "@@ -2 +2 @@\n-b = 3\n+b = 4\n",
      kHead + "@@ -1 +1 @@\n-a = 1\n" + kNoEnd + "+a = 2\n@@ -2 +2 @@\n-b = 3\n+b = 4\n",
      // two markers for one line; a marker after an empty line
      kHead + "@@ -1 +1 @@\n-a = 1\n+a = 2\n" + kNoEnd + kNoEnd,
      kHead + "@@ -1,2 +1,2 @@\n-a = 1\n+a = 2\n\n" + kNoEnd,
  };
  for (const auto& t : malformed) {
    auto r = parse_unified_diff(t);
    ASSERT_FALSE(r.has_value()) << t;
    EXPECT_TRUE(r.error().starts_with("error parsing patch: ")) << r.error();
  }

  // Allowed: the old text's last line marked, then added lines; the new
  // text's last line marked, then removed lines.
  struct Good {
    std::string diff, old_text, new_text;
  };
  const Good good[] = {
      {kHead + "@@ -1,2 +1,3 @@\n a\n-b\n" + kNoEnd + "+b\n+c\n", "a\nb", "a\nb\nc\n"},
      {kHead + "@@ -1,2 +1 @@\n+x\n" + kNoEnd + "-a\n-b\n", "a\nb\n", "x"},
      {kHead + "@@ -1,2 +1,2 @@\n-a\n+x\n b\n" + kNoEnd, "a\nb", "x\nb"},
  };
  for (const auto& g : good) {
    auto d = parse_unified_diff(g.diff);
    ASSERT_TRUE(d.has_value()) << d.error() << "\n" << g.diff;
    auto r = apply_unified_diff(*d, g.old_text);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, g.new_text);
  }

  // Well formed, but the file goes on after the hunk that ends it, or the
  // hunk adds lines after the file's last line that has no line end: the
  // hunk does not fit.
  struct Misfit {
    std::string diff, text;
  };
  const Misfit misfits[] = {
      {diff_text("a\nb\n", "a\nb"), "a\nb\nc\n"},
      {diff_text("x\n", "y"), "x\nz\n"},
      {kHead + "@@ -1,0 +2 @@\n+b = 3\n", "a = 1"},
      {kHead + "@@ -1 +1 @@\n-a\n+b\n@@ -2,0 +3 @@\n+d\n", "a\nc"},
  };
  for (const auto& m : misfits) {
    auto d = parse_unified_diff(m.diff);
    ASSERT_TRUE(d.has_value()) << d.error() << "\n" << m.diff;
    auto r = apply_unified_diff(*d, m.text);
    ASSERT_FALSE(r.has_value()) << *r;
    EXPECT_TRUE(r.error().starts_with("error applying hunk #")) << r.error();
  }
}

TEST(UnifiedDiff, IndexedSearchAgreesWithWalking) {
  // Texts of few distinct lines, so that runs recur and near-misses abound;
  // hunks cut from the text (or not), named at random lines, often far from
  // where they fit, so that the search goes past its first few positions.
  // Run twice: hunks of context lines alone, then hunks mixing context and
  // removed lines with added lines between them, which the search passes
  // over.
  for (bool mixed : {false, true}) {
    seed_rng(77031);
    const char* pool[] = {"a\n", "b\n", "c\n"};
    size_t indexed = 0, applied = 0;
    for (int trial = 0; trial < 1500; ++trial) {
      const size_t n = random_range(0, 400);
      const size_t kinds = random_range(1, 3);
      std::vector<std::string> lines;
      std::string text;
      for (size_t i = 0; i < n; ++i) lines.push_back(pool[random_range(0, kinds - 1)]), text += lines.back();
      UnifiedDiff d;
      const size_t hunks = random_range(1, 6);
      for (size_t k = 0; k < hunks; ++k) {
        size_t len = random_range(0, 8);
        size_t at = n > 0 ? random_range(0, n - 1) : 0;
        size_t start = random_range(0, 3) == 0 ? random_range(n, 100000) : random_range(len ? 1 : 0, n + 1);
        d.add_hunk(start, start);
        for (size_t j = 0; j < len; ++j) {
          std::string line = at + j < n && random_range(0, 9) > 0 ? lines[at + j] : pool[random_range(0, 2)];
          if (mixed)
            for (size_t a = random_range(0, 3); a < 2; ++a) d.add_line('+', pool[random_range(0, 2)]);
          d.add_line(mixed && random_bool() ? '-' : ' ', line);
        }
        if (random_bool()) d.add_line('+', "new\n");
      }
      DiffApplyWork work;
      auto got = apply_unified_diff(d, text, &work);
      auto want = apply_by_walking(d, text);
      ASSERT_EQ(got.has_value(), want.has_value()) << "trial " << trial << " mixed " << mixed;
      if (got)
        ASSERT_EQ(*got, *want) << "trial " << trial << " mixed " << mixed;
      else
        ASSERT_EQ(got.error(), want.error()) << "trial " << trial << " mixed " << mixed;
      indexed += work.index_builds;
      applied += got.has_value();
    }
    // Both ways of the search were taken, and both outcomes met.
    EXPECT_GT(indexed, 300u) << mixed;
    EXPECT_GT(applied, 300u) << mixed;
    EXPECT_LT(applied, 1200u) << mixed;
  }
}

TEST(UnifiedDiff, SearchWorkStaysLinear) {
  // Shapes that made the walk quadratic, each at two sizes: the lines
  // compared stay within a fixed multiple of the text and the diff.
  struct Shape {
    const char* name;
    std::string text, diff;
    bool fits;
  };
  auto shapes = [](size_t n) {
    std::vector<Shape> out;
    // A line 10 n past the one hunk i - 1 named: past the end of the text
    // even when moved by the offset at which that hunk was found.
    auto far = [n](size_t i) { return std::to_string(10 * n * (i + 1)); };
    {  // n one-line hunks, each naming a line far past the end
      std::string diff = kHead;
      for (size_t i = 0; i < n; ++i)
        diff += "@@ -" + far(i) + " +" + far(i) + " @@\n-k" +
                std::to_string(i) + " = " + std::to_string(i) + "\n+k" + std::to_string(i) + " = x\n";
      out.push_back({"far hunks", numbered_lines(n), diff, true});
    }
    {  // one hunk of n/2 equal lines whose last matches nowhere, the line
       // itself present at the top of the text
      std::string diff = kHead + "@@ -1," + std::to_string(n / 2) + " +1," + std::to_string(n / 2) + " @@\n" +
                         repeated_line(" a = 1\n", n / 2 - 1) + " b = 2\n";
      out.push_back({"last line misses", "b = 2\n" + repeated_line("a = 1\n", n - 1), diff, false});
    }
    {  // the same, its middle line differing
      std::string diff = kHead + "@@ -1," + std::to_string(n / 2) + " +1," + std::to_string(n / 2) + " @@\n" +
                         repeated_line(" a = 1\n", n / 4) + " b = 2\n" + repeated_line(" a = 1\n", n / 2 - n / 4 - 1);
      out.push_back({"middle line misses", "b = 2\n" + repeated_line("a = 1\n", n - 1), diff, false});
    }
    {  // hunks of frequent lines, each fitting only once, far from where
       // they are searched from, behind a long stretch of near-misses
      std::string text, diff = kHead;
      size_t hunks = n / 16;
      for (size_t i = 0; i < hunks; ++i) {
        std::string run = "c\n";
        for (size_t b = 0; b < 12; ++b) run += (i >> b) & 1 ? "b\n" : "a\n";
        text += run;
        std::string body;
        for (size_t p = 0; p < run.size(); p += 2) body += " " + run.substr(p, 2);
        diff += "@@ -" + far(i) + ",13 +" + far(i) + ",14 @@\n" + body + "+new\n";
      }
      text += repeated_line("c\na\nc\nb\n", n / 4);
      out.push_back({"near-misses everywhere", text, diff, true});
    }
    {  // n/2 added lines between a hunk's two old lines, the first matching
       // everywhere, the second only at the end: passed over at every
       // position the walk tries
      std::string diff = kHead + "@@ -1,2 +1," + std::to_string(n / 2 + 2) + " @@\n a = 1\n" +
                         repeated_line("+x\n", n / 2) + " b = 2\n";
      out.push_back({"added lines between", repeated_line("a = 1\n", n - 1) + "b = 2\n", diff, true});
    }
    return out;
  };
  for (size_t n : {size_t(4000), size_t(16000)}) {
    for (const auto& s : shapes(n)) {
      auto d = parse_unified_diff(s.diff);
      ASSERT_TRUE(d.has_value()) << s.name << ": " << d.error();
      DiffApplyWork work;
      auto r = apply_unified_diff(*d, s.text, &work);
      EXPECT_EQ(r.has_value(), s.fits) << s.name;
      const size_t size = split_lines(s.text).size() + split_lines(s.diff).size();
      EXPECT_LE(work.line_comparisons, 32 * size) << s.name << " n=" << n;
      EXPECT_LE(work.index_builds, 1u) << s.name;
    }
  }
}

TEST(UnifiedDiff, IndexTableStaysFewSlotsPerLine) {
  // Texts of lines alike but for a few bytes, in shapes that filled runs of
  // neighbouring slots in the index's table of line texts (lines differing
  // only in their last bytes, or short lines whole), each behind a hunk
  // named at the top and fitting only at the end, so that the search indexes
  // the text: the slots looked at stay a few per line, as for lines alike in
  // nothing.
  constexpr size_t n = 100000;
  auto digit = [](size_t v) { return char('!' + v % 94); };  // 94 printable bytes
  // `width` bytes of v in base 94, the lowest first.
  auto digits = [&](size_t v, size_t width) {
    std::string s;
    for (size_t k = 0; k < width; ++k, v /= 94) s += digit(v);
    return s;
  };
  struct Shape {
    std::string name;
    std::function<std::string(size_t)> line;  // line i, without its line end
  };
  std::vector<Shape> shapes;
  // Groups of 94 sharing all but the last byte, at every length modulo 4.
  for (size_t length = 2; length <= 9; ++length)
    shapes.push_back({"last byte, " + std::to_string(length) + " bytes a line",
                      [=](size_t i) { return digits(i / 94, length - 2) + digit(i); }});
  shapes.push_back({"last two bytes", [=](size_t i) { return digits(i / (94 * 94), 4) + digits(i, 2); }});
  shapes.push_back({"first byte", [=](size_t i) { return digit(i) + digits(i / 94, 4); }});
  shapes.push_back({"1 to 16 bytes a line", [=](size_t i) { return digits(i / 16, i % 16); }});
  shapes.push_back({"equal prefixes", [](size_t i) { return "key = " + std::to_string(i); }});
  shapes.push_back({"permutations", [](size_t i) {  // of 8 bytes, the i-th of 8! in turn
                      std::string from = "abcdefgh", s;
                      for (size_t k = from.size(); k > 0; i /= k, --k) {
                        s += from[i % k];
                        from.erase(i % k, 1);
                      }
                      return s;
                    }});
  shapes.push_back({"random", [](size_t) {
                      std::string s;
                      for (size_t k = 0; k < 5; ++k) s += char(random_range('!', '~'));
                      return s;
                    }});
  seed_rng(30115);
  for (const auto& shape : shapes) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += shape.line(i) + "\n";
    text += "end\n";
    UnifiedDiff d;
    d.add_hunk(1, 1);
    d.add_line(' ', "end\n");
    d.add_line('+', "new\n");
    DiffApplyWork work;
    auto got = apply_unified_diff(d, text, &work);
    ASSERT_TRUE(got.has_value()) << shape.name;
    EXPECT_EQ(*got, text + "new\n") << shape.name;
    EXPECT_EQ(work.index_builds, 1u) << shape.name;
    EXPECT_LE(work.index_probes, 6 * n) << shape.name;
  }
}

namespace {

// A settings file of one nine-line section per readout board, the sections
// equal but for the value of ch1: most runs of lines recur every nine lines.
std::string board_sections(size_t boards) {
  std::string s;
  for (size_t b = 1; b <= boards; ++b) {
    s += "[rb]\n";
    for (size_t c = 1; c <= 8; ++c) s += "ch" + std::to_string(c) + " = " + std::to_string(c == 1 ? 100 * b : 0) + "\n";
  }
  return s;
}

std::string comment_lines(size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i <= to; ++i) s += "# note " + std::to_string(i) + "\n";
  return s;
}

}  // namespace

TEST(UnifiedDiff, LaterHunksAreSearchedFromTheOffsetOfTheOnesBefore) {
  // The diff edits ch1 of board 1 and ch5 of board 3; the second hunk's
  // lines (ch2 to ch8) stand in every section.
  const std::string old_text = comment_lines(1, 10) + board_sections(5);
  std::string new_text = old_text;
  new_text.replace(new_text.find("ch1 = 100\n"), 10, "ch1 = 999\n");
  const size_t board3 = new_text.find("ch1 = 300\n");
  new_text.replace(new_text.find("ch5 = 0\n", board3), 8, "ch5 = 7\n");
  const UnifiedDiff d = make_unified_diff(old_text, new_text);
  ASSERT_EQ(d.hunk_count(), 2u);

  const std::string boards_old = board_sections(5), boards_new = new_text.substr(comment_lines(1, 10).size());
  const std::string between_old = boards_old.substr(0, boards_old.find("[rb]", 1));
  const std::string between_new = boards_new.substr(0, boards_new.find("[rb]", 1));
  struct Case {
    const char* name;
    std::string text, want;
  };
  const Case cases[] = {
      {"unchanged", old_text, new_text},
      {"2 lines added at the top", "x\ny\n" + old_text, "x\ny\n" + new_text},
      {"7 lines added at the top", comment_lines(91, 97) + old_text, comment_lines(91, 97) + new_text},
      {"7 lines removed at the top", old_text.substr(comment_lines(1, 7).size()),
       new_text.substr(comment_lines(1, 7).size())},
      {"7 added at the top, 2 after board 1",
       comment_lines(91, 97) + comment_lines(1, 10) + between_old + "a = 1\nb = 2\n" +
           boards_old.substr(between_old.size()),
       comment_lines(91, 97) + comment_lines(1, 10) + between_new + "a = 1\nb = 2\n" +
           boards_new.substr(between_new.size())},
  };
  for (const auto& c : cases) {
    auto got = apply_unified_diff(d, c.text);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(UnifiedDiff, HunkThatEndsItsFileGoesOnlyAtTheEnd) {
  // A hunk whose new or old side ends without a line end can only stand at
  // the end of the file, however near its line the same lines stand.
  struct Case {
    const char* old_text;
    const char* new_text;
    const char* text;
    const char* want;  // nullptr: refused
  };
  const Case cases[] = {
      {"a\nx\ny\n", "a\nx\ny", "a\nx\ny\n", "a\nx\ny"},
      {"a\nx\ny\n", "a\nx\ny", "a\nx\ny\na\nx\ny\n", "a\nx\ny\na\nx\ny"},
      {"a\nx\ny\n", "a\nx\nY", "a\nx\ny\na\nx\ny\n", "a\nx\ny\na\nx\nY"},
      {"a\nb\n", "a\nb\nc", "a\nb\na\nb\n", "a\nb\na\nb\nc"},
      {"a\nx\ny", "a\nx\nY\n", "a\nx\ny\na\nx\ny", "a\nx\ny\na\nx\nY\n"},
      {"a\nx\ny", "a\nx\nz", "a\nx\ny\na\nx\ny", "a\nx\ny\na\nx\nz"},
      // the file goes on past the last place the hunk's old lines stand
      {"a\nx\ny\n", "a\nx\ny", "a\nx\ny\na\nx\ny\nz\n", nullptr},
      {"a\nx\ny", "a\nx\nz", "a\nx\ny\na\nx\ny\n", nullptr},
  };
  for (const auto& c : cases) {
    const std::string text = diff_text(c.old_text, c.new_text);
    auto d = parse_unified_diff(text);
    ASSERT_TRUE(d.has_value()) << d.error();
    auto got = apply_unified_diff(*d, c.text);
    const std::string want = c.want ? c.want : "error applying hunk #1";
    EXPECT_EQ(got ? *got : got.error(), want) << text << "applied to\n" << c.text;
  }
}
