#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "io/gzip.hpp"
#include "io/settings_files.hpp"
#include "log_capture.hpp"
#include "temp_dir.hpp"

using namespace tk;
using tk::testing::LogCapture;
using tk::testing::TempDir;

namespace {

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string unzip_text(const Bytes& z) {
  auto b = gzip_decompress(z);
  return b ? std::string(b->begin(), b->end()) : "<undecodable>";
}

}  // namespace

TEST(SettingsFiles, CompressAndDecompressFiles) {
  TempDir dir;
  Bytes raw{0x00, 0xFF, 0x80, 'a', '\n', 0x1F, 0x8B};
  for (const Bytes& content : {Bytes{}, bytes_of("run = 1\n"), raw}) {
    std::string in = dir.write("in.toml", content);
    auto z = compress_toml(in);
    ASSERT_TRUE(z.has_value());
    if (content.empty()) {
      EXPECT_EQ(z->size(), 20u);
    }
    std::string out = dir.file("out.toml");
    ASSERT_TRUE(decompress_toml(*z, out).has_value());
    EXPECT_EQ(bytes_of(slurp(out)), content);
  }
}

TEST(SettingsFiles, FileSystemErrors) {
  TempDir dir;
  auto missing = compress_toml(dir.file("nope.toml"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
  EXPECT_EQ(compress_toml(dir.path()).error().kind, IoErrorKind::IsADirectory);
  EXPECT_EQ(decompress_toml(gzip_compress({}), dir.path()).error().kind, IoErrorKind::IsADirectory);
  EXPECT_EQ(compress_toml(std::string("a\0b", 3)).error().kind, IoErrorKind::Other);
  std::string bad = dir.write("bad.toml", {'a', 0xC3, '\n'});
  std::string good = dir.write("good.toml", bytes_of("a\n"));
  EXPECT_EQ(make_compressed_diff(bad, good).error().text(), "stream did not contain valid UTF-8");
  EXPECT_EQ(make_compressed_diff(good, dir.file("none")).error().kind, IoErrorKind::NotFound);
  // The first failure is the one returned.
  EXPECT_EQ(make_compressed_diff(dir.file("none"), bad).error().kind, IoErrorKind::NotFound);
}

TEST(SettingsFiles, DecompressFailureLeavesTheFileMade) {
  TempDir dir;
  std::string out = dir.write("out.toml", bytes_of("old content\n"));
  auto r = decompress_toml(bytes_of("not a gzip stream"), out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "invalid gzip header");
  EXPECT_TRUE(std::filesystem::exists(out));
  EXPECT_EQ(std::filesystem::file_size(out), 0u);
}

TEST(SettingsFiles, DiffCreateAndApply) {
  TempDir dir;
  std::string base;
  for (int i = 1; i <= 30; ++i) base += "key" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  std::string changed = base;
  changed.replace(changed.find("key10 = 10\n"), 11, "key10 = 100\n");
  std::string old_path = dir.write("default.toml", bytes_of(base));
  std::string new_path = dir.write("modified.toml", bytes_of(changed));
  auto z = make_compressed_diff(old_path, new_path);
  ASSERT_TRUE(z.has_value());
  EXPECT_EQ(Bytes(z->begin(), z->begin() + 10), Bytes({0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF}));
  std::string diff = unzip_text(*z);
  EXPECT_TRUE(diff.starts_with("--- original\n+++ modified\n@@ -7,7 +7,7 @@\n")) << diff;

  // Applied to a copy of the default file, with two lines inserted on top.
  std::string copy = dir.write("copy.toml", bytes_of("# a\n# b\n" + base));
  {
    LogCapture logs;
    ASSERT_TRUE(apply_diff_to_file(*z, copy).has_value());
    EXPECT_EQ(logs.messages(log::Level::Info), std::vector<std::string>{"Got patch " + diff});
    EXPECT_TRUE(logs.errors().empty());
  }
  EXPECT_EQ(slurp(copy), "# a\n# b\n" + changed);

  // Identical files: the two header lines alone.
  EXPECT_EQ(unzip_text(*make_compressed_diff(old_path, old_path)), "--- original\n+++ modified\n");
}

TEST(SettingsFiles, ApplyFailuresLeaveTheFile) {
  TempDir dir;
  std::string a = dir.write("a.toml", bytes_of("x = 1\ny = 2\nz = 3\n"));
  std::string b = dir.write("b.toml", bytes_of("x = 1\ny = 5\nz = 3\n"));
  Bytes z = *make_compressed_diff(a, b);
  std::string edited = dir.write("edited.toml", bytes_of("x = 1\ny = 7\nz = 3\n"));
  struct stat before{};
  ::stat(edited.c_str(), &before);
  {
    LogCapture logs;
    EXPECT_TRUE(apply_diff_to_file(z, edited).has_value());
    EXPECT_EQ(logs.errors(), std::vector<std::string>{"Unable to apply the patch error applying hunk #1"});
    EXPECT_EQ(logs.all().back().target, "tarvik_core::io");
  }
  EXPECT_EQ(slurp(edited), "x = 1\ny = 7\nz = 3\n");
  {
    LogCapture logs;
    EXPECT_TRUE(apply_diff_to_file(gzip_compress(bytes_of("garbage\n")), edited).has_value());
    ASSERT_EQ(logs.errors().size(), 1u);
    EXPECT_TRUE(logs.errors()[0].starts_with("Unable to apply the patch! error parsing patch: ")) << logs.errors()[0];
  }
  EXPECT_EQ(slurp(edited), "x = 1\ny = 7\nz = 3\n");
  for (const Bytes& undecodable : {bytes_of("not a gzip stream"), gzip_compress(Bytes{0xFF, 0xFE})}) {
    LogCapture logs;
    auto r = apply_diff_to_file(undecodable, edited);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(logs.errors(), std::vector<std::string>{"Unable to decompress the received bytes!"});
  }
  EXPECT_EQ(apply_diff_to_file(z, dir.file("missing.toml")).error().kind, IoErrorKind::NotFound);
}
