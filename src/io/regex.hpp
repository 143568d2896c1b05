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
  std::optional<RegexMatch> search(std::string_view text) const;
  // Named groups that took part in `m`; unnamed groups are left out.
  Captures named_captures(const RegexMatch& m) const;

  const std::string& pattern() const { return pattern_; }
  // Number of capture groups, the whole match not counted.
  int group_count() const;

 private:
  std::shared_ptr<const re2::RE2> re_;
  std::string pattern_;
};

// "Unable to compile regex <pattern>! <why>. Check your regex syntax! Also try a raw string."
std::string regex_compile_error_text(std::string_view pattern, std::string_view why);

}  // namespace tk
