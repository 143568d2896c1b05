/*
 * Tests for list_files_sorted: given a directory, it keeps only the entries whose names yield two
 * numeric keys and returns their full paths in key order. The keys come from a built-in run-file
 * pattern or from the first two groups of a caller-supplied Regex. Given a single file, it returns
 * that path unchanged. A missing path or a special file comes back as an IoError whose kind and
 * text are checked.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstring>
#include <filesystem>

#include "io/listing.hpp"
#include "temp_dir.hpp"

namespace tk {
namespace {

using testing::TempDir;

// Prefixes each bare name with the temp directory and "/", the form the listing returns, so
// expected vectors can be written as plain file names.
std::vector<std::string> names_under(const TempDir& d, std::vector<std::string> names) {
  for (auto& n : names) n = d.path() + "/" + n;
  return names;
}

TEST(Listing, OrdersByNameTimeAndSkipsOthers) {
  TempDir d;
  for (const char* n : {"Run1_0.240501_120000UTC.tof.zelk", "Run1_1.240501_110000UTC.tof.zelk",
                        "Run2_0.231231_235959UTC.zelk", "notes.txt", "Run1_0.240501_120000UTC.tof.zelk.bak",
                        "Run3_0.240601_000000UTC.tofsum.zelk", "Run3_0.240601_000000UTC.tofx.zelk"})
    d.write(n, {});
  std::filesystem::create_directory(d.file("Run9_9.250101_000000UTC.zelk"));  // directories count too

  auto files = list_files_sorted(d.path());
  ASSERT_TRUE(files) << files.error().text();
  // The order follows the date and time fields, not the whole name: Run2's 231231_235959 comes
  // before Run1_1's 240501_110000. The .txt, .bak and .tofx.zelk names are left out.
  EXPECT_EQ(*files, names_under(d, {"Run2_0.231231_235959UTC.zelk", "Run1_1.240501_110000UTC.tof.zelk",
                                    "Run1_0.240501_120000UTC.tof.zelk", "Run3_0.240601_000000UTC.tofsum.zelk",
                                    "Run9_9.250101_000000UTC.zelk"}));
}

TEST(Listing, TrailingSlashIsKeptAsGiven) {
  TempDir d;
  d.write("Run1_0.240501_120000UTC.tof.zelk", {});
  auto files = list_files_sorted(d.path() + "/");
  ASSERT_TRUE(files);
  // The given path is joined to each name with "/" as-is, so a trailing slash yields "//" in the
  // result.
  EXPECT_EQ(*files, std::vector<std::string>{d.path() + "//Run1_0.240501_120000UTC.tof.zelk"});
}

TEST(Listing, EqualKeysAreAllKept) {
  TempDir d;
  d.write("Run1_0.240501_120000UTC.tof.zelk", {});
  d.write("Run5_7.240501_120000UTC.zelk", {});
  auto files = list_files_sorted(d.path());
  ASSERT_TRUE(files);
  // Both names share 240501_120000, and neither is dropped; only the count is checked, so their
  // relative order is not fixed.
  EXPECT_EQ(files->size(), 2u);
}

TEST(Listing, SingleFileIsReturnedAsGiven) {
  TempDir d;
  const std::string f = d.write("anything.dat", {1, 2, 3});
  // A file path is returned without its name being matched against any pattern.
  auto files = list_files_sorted(f);
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, std::vector<std::string>{f});
}

TEST(Listing, EmptyResultsAreNotErrors) {
  TempDir d;
  auto empty = list_files_sorted(d.path());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  d.write("notes.txt", {});
  d.write("RAW240501_120000.bin", {});
  auto one_group = Regex::compile(R"(RAW(\d{6}))");
  ASSERT_TRUE(one_group);
  auto r = list_files_sorted(d.path(), &*one_group);
  ASSERT_TRUE(r);
  // This pattern captures only the date, so even the matching RAW name is excluded.
  EXPECT_TRUE(r->empty());  // fewer than two groups: nothing qualifies
}

TEST(Listing, UserPatternAndNumberRules) {
  TempDir d;
  for (const char* n : {"RAW240501_120000.bin", "RAW240430_235959.bin", "RAW240501_115959.bin", "RAW9_1.bin"})
    d.write(n, {});
  auto raw = Regex::compile(R"(RAW(\d{6})_(\d{6})\.bin$)");
  ASSERT_TRUE(raw);
  auto r = list_files_sorted(d.path(), &*raw);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, names_under(d, {"RAW240430_235959.bin", "RAW240501_115959.bin", "RAW240501_120000.bin"}));

  // Groups are read as unsigned 32-bit numbers: an optional "+", digits, at
  // most 4294967295; anything else leaves the entry out.
  TempDir e;
  for (const char* n : {"k_+5_1", "k_4294967295_0", "k_4294967296_0", "k_-1_0", "k_3_x"}) e.write(n, {});
  auto loose = Regex::compile(R"(/k_([^_]*)_([^/]*)$)");
  ASSERT_TRUE(loose);
  auto l = list_files_sorted(e.path(), &*loose);
  ASSERT_TRUE(l);
  // Traced: "+5" reads as 5 and 4294967295 is the largest accepted value, so they sort in that
  // order. 4294967296 overflows, and "-1" and "x" are not digit strings.
  EXPECT_EQ(*l, names_under(e, {"k_+5_1", "k_4294967295_0"}));
}

TEST(Listing, MissingPathAndSpecialFiles) {
  TempDir d;
  auto missing = list_files_sorted(d.file("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
  // The text is the system message followed by the errno value in parentheses.
  EXPECT_EQ(missing.error().text(), std::string(std::strerror(ENOENT)) + " (os error 2)");

  // A named pipe exists but is neither a regular file nor a directory, which exercises the Other
  // error kind.
  ASSERT_EQ(::mkfifo(d.file("pipe").c_str(), 0600), 0);
  auto pipe = list_files_sorted(d.file("pipe"));
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().kind, IoErrorKind::Other);
  EXPECT_EQ(pipe.error().text(), "Path exists but is neither a file nor a directory");
}

}  // namespace
}  // namespace tk
