#include <gtest/gtest.h>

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
    for (const auto& h : d.hunks)
      for (const auto& l : h.lines) removed += l.sign == '-', added += l.sign == '+';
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
  ASSERT_EQ(d.hunks.size(), 1u);
  EXPECT_EQ(d.hunks[0].lines.size(), 40000u);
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
  ASSERT_EQ(d.hunks.size(), 1u);
  EXPECT_EQ(d.hunks[0].old_start, 7u);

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
  ASSERT_EQ(d2.hunks.size(), 2u);
  std::string late = old_text;
  late.replace(late.find("line19\n"), 7, "changed\n");
  EXPECT_EQ(apply_unified_diff(d2, late).error(), "error applying hunk #2");
}

TEST(UnifiedDiff, HugeRangeNumbersDoNotHang) {
  auto d = parse_unified_diff("--- a\n+++ b\n@@ -18446744073709551615 +1 @@\n-a\n+b\n");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*apply_unified_diff(*d, "x\na\n"), "x\nb\n");
}
