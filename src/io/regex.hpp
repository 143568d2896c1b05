#pragma once
// Regular expressions for file names.  The engine runs in linear time, so a
// pattern handed in by a user cannot hang the process.  Syntax: named groups
// `(?P<name>...)`, `\d`, `{n}`, alternation; `$` matches only at the very
// end of the text.  Searches find the leftmost match anywhere in the text.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors.hpp"

namespace re2 {
class RE2;
}

namespace tk {

// Group texts of one match; index 0 is the whole match, an absent entry a
// group that took no part in it.
struct RegexMatch {
  std::vector<std::optional<std::string_view>> groups;
};

// (group name, matched text) in the order of the groups in the pattern.
using Captures = std::vector<std::pair<std::string, std::string>>;

class Regex {
 public:
  // The error is the engine's own description of what is wrong.
  static Result<Regex, std::string> compile(std::string_view pattern);

  bool is_match(std::string_view text) const;
  // The leftmost match with its first `groups` capture groups (all of them
  // when the pattern has fewer).  Matching keeps a copy of the groups asked
  // for in every state of the pattern, so its memory grows with the size of
  // the pattern times the groups asked for: ask only for those read.
  std::optional<RegexMatch> search(std::string_view text, int groups) const;
  // Named groups that took part in `m` (a match asked for at least
  // last_named_group() groups); unnamed groups are left out.
  Captures named_captures(const RegexMatch& m) const;
  // The index of the last named group, 0 when there is none.
  int last_named_group() const;
  // Whether a search for `groups` groups stays within kMatchMemory.
  bool groups_fit(int groups) const;
  static constexpr size_t kMatchMemory = size_t{32} << 20;

  const std::string& pattern() const { return pattern_; }
  // Number of capture groups, the whole match not counted.
  int group_count() const;

 private:
  std::shared_ptr<const re2::RE2> re_;
  std::string pattern_;
};

// "Unable to compile regex <pattern>! <why>. Check your regex syntax! Also try a raw string."
std::string regex_compile_error_text(std::string_view pattern, std::string_view why);
// "Unable to use regex <pattern>! Matching its first <n> capture groups would take more than 32 MiB. ..."
std::string too_many_groups_text(std::string_view pattern, int groups);

}  // namespace tk
