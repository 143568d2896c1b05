/*
 * Lists the files of a stream path. A regular file is returned alone. A directory is read entry by
 * entry, and each full path is matched against a regex. Entries whose groups 1 and 2 parse as
 * unsigned 32-bit numbers are kept as records, stably sorted by those two numbers and returned as
 * paths.
 */
#include "io/listing.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "io/parsers.hpp"

namespace tk {

namespace {
// An optional "+", then one or more ASCII digits, at most 4294967295.
std::optional<uint32_t> read_u32_text(std::optional<std::string_view> s) {
  if (!s) return std::nullopt;
  std::string_view t = *s;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so v never exceeds 64 bits: "4294967296" fails on its last digit,
    // while "007" gives 7.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// Deleter for the unique_ptr below, closing the directory on every return path.
struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

struct Entry {
  uint32_t date;
  uint32_t time;
  std::string path;
};
}  // namespace

const Regex& run_file_listing_regex() {
  static const Regex re = *Regex::compile(kRunFileListingPattern);
  return re;
}

Result<std::vector<std::string>, IoError> list_files_sorted(const std::string& path, const Regex* pattern) {
  struct stat st {};
  // stat follows links, so a link to a file or directory counts as that file or directory.
  if (::stat(path.c_str(), &st) != 0) return unexpected(IoError::from_errno(errno));

  // A regular file is returned without being matched against any pattern.
  if (S_ISREG(st.st_mode)) return std::vector<std::string>{path};
  if (!S_ISDIR(st.st_mode))
    return unexpected(IoError::custom(IoErrorKind::Other, "Path exists but is neither a file nor a directory"));

  const Regex& re = pattern ? *pattern : run_file_listing_regex();
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return unexpected(IoError::from_errno(errno));

  std::vector<Entry> kept;
  std::string candidate;
  while (true) {
    errno = 0;
    const dirent* ent = ::readdir(dir.get());
    if (ent == nullptr) break;  // the end, or an entry that cannot be read: stop quietly
    const std::string_view name(ent->d_name);
    if (name == "." || name == "..") continue;
    if (!valid_utf8(name)) continue;
    candidate = path;
    candidate += '/';
    candidate += name;
    auto m = re.search(candidate, 2);
    // Group 0 is the whole match, so three groups are needed to read groups 1 and 2.
    if (!m || m->groups.size() < 3) continue;
    auto date = read_u32_text(m->groups[1]);
    auto time = read_u32_text(m->groups[2]);
    if (!date || !time) continue;
    kept.push_back(Entry{*date, *time, candidate});
  }
  // Ties keep readdir order; for example, date 240101 with time 235959 sorts before date 240102
  // with time 000000.
  std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) {
    return a.date != b.date ? a.date < b.date : a.time < b.time;
  });
  std::vector<std::string> out;
  out.reserve(kept.size());
  for (auto& e : kept) out.push_back(std::move(e.path));
  return out;
}

}  // namespace tk
