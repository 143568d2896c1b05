#pragma once
// Line diffs of two texts in the unified form: making one (shortest edit
// script, 3 lines of context), writing it as text, reading that text back
// and applying it to a text.  Lines keep their line end ("\n"); the last
// line of a text may lack one.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"

namespace tk {

struct DiffLine {
  char sign = ' ';        // ' ' context, '-' old text only, '+' new text only
  std::string_view text;  // the line with its line end, if it has one
};

struct DiffHunk {
  // Ranges as written: 1-based starts; a range of count 0 names the line
  // after which the change applies.
  size_t old_start = 0, old_count = 0, new_start = 0, new_count = 0;
  // Where the hunk's lines stand in UnifiedDiff::body: [body_begin, body_end).
  size_t body_begin = 0, body_end = 0;
  // The last old (new) line has no line end: the hunk ends the old (new) text.
  bool old_ends_unterminated = false, new_ends_unterminated = false;
};

// The hunks' lines are kept together in one text, in the form a diff text
// writes them, rather than one string per line, and the hunks' numbers packed
// into a few bytes each: a diff of millions of short lines or of millions of
// tiny hunks then takes no more than its own size.
struct UnifiedDiff {
  std::string old_name = "original";
  std::string new_name = "modified";
  // Every hunk's lines, hunk after hunk, each line written as in a diff text
  // (sign, text, line end; "\ No newline at end of file" after a line
  // without one; an empty context line as its line end alone).
  std::string body;

  // Starts a hunk of no lines at these starts; add_line fills it and counts.
  // The reference is good until the next call.
  DiffHunk& add_hunk(size_t old_start, size_t new_start);
  // Appends a line to the last hunk.
  void add_line(char sign, std::string_view text);
  size_t hunk_count() const { return count_; }
  // Every hunk, one record each; meant for small diffs (HunkReader reads
  // them one at a time).
  std::vector<DiffHunk> hunks() const;
  // The lines of a hunk (views into `body`); meant for small hunks.
  std::vector<DiffLine> lines(const DiffHunk& hunk) const;
  // Room for hunks whose header lines in a diff text take `header_bytes` and
  // for `body_bytes` of their lines.
  void reserve(size_t header_bytes, size_t body_bytes);

 private:
  friend class HunkReader;
  // The hunks before the last one, each as six numbers of 7 bits a byte
  // (old start and count, new start and count, bytes of body, the two
  // flags): no more bytes than its header line.
  std::string packed_;
  DiffHunk last_;  // the last hunk, while add_line may still grow it
  size_t count_ = 0;
};

// Reads the hunks of a diff one after another:
//   HunkReader r(diff);
//   for (DiffHunk h; r.next(h);) ...
class HunkReader {
 public:
  explicit HunkReader(const UnifiedDiff& diff) : diff_(diff) {}
  bool next(DiffHunk& hunk);

 private:
  const UnifiedDiff& diff_;
  size_t read_ = 0;  // hunks read
  size_t at_ = 0;    // where the next packed hunk starts
  size_t body_ = 0;  // where its lines start in the body
};

// Splits a text after every "\n"; a last piece without one is a line too.
std::vector<std::string_view> split_lines(std::string_view text);

// The diff from `old_text` to `new_text` with `context` lines around each
// change; changes whose contexts would touch or overlap share a hunk.
UnifiedDiff make_unified_diff(std::string_view old_text, std::string_view new_text, size_t context = 3);

// The diff as text: "--- name", "+++ name", then each hunk.
std::string render_unified_diff(const UnifiedDiff& diff);

// Reads a diff text; the error text reads "error parsing patch: " + reason.
// Every line of the text must end in "\n" (a text cut off in its last line is
// refused), and a line marked as having no line end must be the last line of
// its file: nothing of that file may follow it, in the hunk or in a later one.
// What it takes beyond the text is no more than the text's size (but for the
// text of two end-of-file markers written out in full).
Result<UnifiedDiff, std::string> parse_unified_diff(std::string_view text);

// Work done by one apply_unified_diff call, for tests that bound it.
struct DiffApplyWork {
  size_t line_comparisons = 0;  // lines of a hunk compared with the text's (or passed over)
  size_t index_builds = 0;      // 1 when a search went far enough to index the text
  size_t index_probes = 0;      // slots of the index's table of line texts looked at
};

// Applies the hunks in order to `text`.  Each hunk's context and removed
// lines must equal consecutive lines exactly.  The first hunk is tried at the
// line its old range names; each later one at its named line moved by the
// offset at which the hunk before it was found (so that lines added or
// removed above earlier hunks carry over to later ones).  From there it is
// tried alternately one line earlier and one later, moving outward, never
// before the end of the previous hunk.  A hunk whose old or new side ends
// without a line end is tried only where it ends the text.  A line without
// its line end must come out as the last line of the result; a hunk that
// would put anything after one fails.  The error text reads "error applying
// hunk #" + 1-based number.  The cost is about linear in the text and the
// diff: past a few lines the search finds the nearest fit in an index of the
// text instead of trying every position.  Besides the text, the diff and the
// result it takes the offsets of the text's lines (4 bytes a line for a text
// of up to 4 GiB) and, once a search goes far, the index.
Result<std::string, std::string> apply_unified_diff(const UnifiedDiff& diff, std::string_view text,
                                                    DiffApplyWork* work = nullptr);

}  // namespace tk
