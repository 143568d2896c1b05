#pragma once
// Listing the files of a stream: one file as given, or the entries of a
// directory whose names carry a date and a time (capture groups 1 and 2),
// ordered by those two numbers.
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "io/io_error.hpp"
#include "io/regex.hpp"

namespace tk {

// Run files with or without ".tof"/".tofsum"; group 1 yymmdd, group 2 HHMMSS.
inline constexpr std::string_view kRunFileListingPattern =
    R"(Run\d+_\d+\.(\d{6})_(\d{6})UTC(\.tofsum|\.tof)?\.zelk$)";
const Regex& run_file_listing_regex();

// `path` a regular file: {path}.  A directory: path + "/" + name of every
// entry whose text matches `pattern` (null: the run-file pattern) with groups
// 1 and 2 reading as unsigned 32-bit numbers, sorted stably by (group 1,
// group 2).  Anything else, or a path that cannot be examined, is an error.
Result<std::vector<std::string>, IoError> list_files_sorted(const std::string& path, const Regex* pattern = nullptr);

}  // namespace tk
