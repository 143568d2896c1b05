/*
 * Wraps a compiled RE2 program in a shared pointer, so copies of a Regex share one program.
 * compile keeps the engine from logging, so a pattern's fault reaches the caller only as the
 * returned text. search asks the engine for the whole match plus a clamped number of groups.
 * named_captures maps that group vector back to names, and groups_fit estimates the memory a
 * search would need before it is run.
 */
#include "io/regex.hpp"

#include <re2/re2.h>

#include <algorithm>

#include "util/format.hpp"

namespace tk {

Result<Regex, std::string> Regex::compile(std::string_view pattern) {
  RE2::Options opts;
  // The engine's reason comes back only through re->error(), not printed.
  opts.set_log_errors(false);
  auto re = std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), opts);
  if (!re->ok()) return unexpected(re->error());
  Regex r;
  r.re_ = std::move(re);
  r.pattern_ = std::string(pattern);
  return r;
}

int Regex::group_count() const { return re_->NumberOfCapturingGroups(); }

bool Regex::is_match(std::string_view text) const {
  // No group positions are asked for, only whether there is a match.
  return re_->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, nullptr, 0);
}

std::optional<RegexMatch> Regex::search(std::string_view text, int groups) const {
  // Clamped: a negative count asks for the whole match only, and asking for 5 groups of a pattern
  // with 3 gives n = 4.
  const int n = std::clamp(groups, 0, re_->NumberOfCapturingGroups()) + 1;
  std::vector<re2::StringPiece> sub(static_cast<size_t>(n));
  if (!re_->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, sub.data(), n))
    return std::nullopt;
  RegexMatch m;
  m.groups.reserve(sub.size());
  for (const auto& s : sub) {
    // A group that took no part in the match has no data at all; an empty
    // match still points into the text.
    if (s.data() == nullptr)
      m.groups.emplace_back(std::nullopt);
    else
      m.groups.emplace_back(std::string_view(s.data(), s.size()));
  }
  return m;
}

Captures Regex::named_captures(const RegexMatch& m) const {
  Captures out;
  for (const auto& [index, name] : re_->CapturingGroupNames()) {
    // Groups beyond what m holds are skipped, so a match taken with fewer groups yields only those
    // names.
    if (index < 0 || static_cast<size_t>(index) >= m.groups.size()) continue;
    const auto& g = m.groups[static_cast<size_t>(index)];
    if (g) out.emplace_back(name, std::string(*g));
  }
  return out;
}

int Regex::last_named_group() const {
  int last = 0;
  // Starting from 0 makes a pattern without named groups return 0.
  for (const auto& [index, name] : re_->CapturingGroupNames()) last = std::max(last, index);
  return last;
}

bool Regex::groups_fit(int groups) const {
  // Two positions of 8 bytes per group and state, the whole match included.
  const auto n = static_cast<size_t>(std::clamp(groups, 0, re_->NumberOfCapturingGroups()) + 1);
  const auto states = static_cast<size_t>(std::max(re_->ProgramSize(), 1));
  // Dividing the limit avoids overflowing the product. For example, 1000 states with n = 4 need
  // 64000 bytes, far under 32 MiB.
  return states <= kMatchMemory / (16 * n);
}

std::string regex_compile_error_text(std::string_view pattern, std::string_view why) {
  return tk::format("Unable to compile regex {}! {}. Check your regex syntax! Also try a raw string.", pattern, why);
}

std::string too_many_groups_text(std::string_view pattern, int groups) {
  // kMatchMemory >> 20 gives the limit in MiB.
  return tk::format(
      "Unable to use regex {}! Matching its first {} capture groups would take more than {} MiB. Write the groups "
      "that are not needed as (?:...).",
      pattern, groups, Regex::kMatchMemory >> 20);
}

}  // namespace tk
