#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <map>
#include <thread>
#include <utility>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "io/gzip.hpp"
#include "child_process.hpp"
#include "file_size_limit.hpp"
#include "interrupt.hpp"
#include "io/settings_files.hpp"
#include "log_capture.hpp"
#include "shared_folder.hpp"
#include "temp_dir.hpp"

using namespace tk;
using tk::testing::error_of;
using tk::testing::exit_code_as_user;
using tk::testing::exit_code_in_child;
using tk::testing::inode_of;
using tk::testing::LogCapture;
using tk::testing::slurp;
using tk::testing::TempDir;

namespace {

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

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

namespace {

// The names in the directory: a failed write leaves no temporary file.
std::vector<std::string> listing(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A member whose decoded size is `n` zero bytes (a few KiB compressed).
Bytes zeros_member(size_t n) {
  GzipEncoder enc;
  Bytes block(1 << 20, 0);
  for (size_t left = n; left > 0;) {
    const size_t k = std::min(left, block.size());
    enc.write(ByteView(block.data(), k));
    left -= k;
  }
  return enc.finish();
}

}  // namespace

TEST(SettingsFiles, DecompressFailuresLeaveTheOldFile) {
  TempDir dir;
  const std::string old_content = "old content\n";
  std::string out = dir.write("out.toml", bytes_of(old_content));
  Bytes good = gzip_compress(bytes_of("run = 1\n"));
  Bytes truncated(good.begin(), good.end() - 5);  // decodes part of the data, then fails
  Bytes too_big = zeros_member(kMaxDecompressedBytes + 1);
  ASSERT_LT(too_big.size(), 1u << 20);
  struct Case {
    Bytes data;
    std::string error;
  };
  for (const Case& c : {Case{bytes_of("not a gzip stream"), "invalid gzip header"},
                        Case{truncated, "corrupt gzip stream does not have a matching checksum"},
                        Case{too_big, "decompressed data exceed the limit of 64 MiB (67108864 bytes)"}}) {
    auto r = decompress_toml(c.data, out);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.error);
    EXPECT_EQ(slurp(out), old_content);
    EXPECT_EQ(listing(dir), std::vector<std::string>{"out.toml"});
  }
  // Nothing is made for a missing file either.
  EXPECT_FALSE(decompress_toml(bytes_of("not a gzip stream"), dir.file("new.toml")).has_value());
  EXPECT_EQ(listing(dir), std::vector<std::string>{"out.toml"});
  // Exactly the limit is still taken.
  ASSERT_TRUE(decompress_toml(zeros_member(kMaxDecompressedBytes), out).has_value());
  EXPECT_EQ(std::filesystem::file_size(out), kMaxDecompressedBytes);
}

TEST(SettingsFiles, StreamsOfSeveralMembersAreReadWhole) {
  TempDir dir;
  const auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::string out = dir.write("out.toml", bytes_of("old = 0\n"));
  ASSERT_TRUE(decompress_toml(cat({gzip_compress(bytes_of("a = 1\n")), gzip_compress(bytes_of("b = 2\n"))}), out));
  EXPECT_EQ(slurp(out), "a = 1\nb = 2\n");
  // A diff split inside a line across two members.
  const std::string target = dir.write("t.toml", bytes_of("x = 1\ny = 2\nz = 3\n"));
  const std::string diff = "--- original\n+++ modified\n@@ -2 +2 @@\n-y = 2\n+y = 5\n";
  const size_t cut = diff.find("+y");
  ASSERT_TRUE(apply_diff_to_file(
      cat({gzip_compress(bytes_of(diff.substr(0, cut + 1))), gzip_compress(bytes_of(diff.substr(cut + 1)))}), target));
  EXPECT_EQ(slurp(target), "x = 1\ny = 5\nz = 3\n");
  // Bytes after the last member that are not a member, and the size limit
  // counted over all members together, fail and leave the files as they were.
  const Bytes good = gzip_compress(bytes_of("a = 9\n"));
  struct Case {
    const char* what;
    Bytes data;
    std::string error;
  };
  const std::vector<Case> cases{
      {"zero byte after", cat({good, Bytes{0}}), "invalid gzip header"},
      {"garbage after", cat({good, bytes_of("junk")}), "invalid gzip header"},
      {"limit over two members", cat({zeros_member(kMaxDecompressedBytes - 1), zeros_member(2)}),
       "decompressed data exceed the limit of 64 MiB (67108864 bytes)"},
  };
  for (const Case& c : cases) {
    auto r = decompress_toml(c.data, out);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().text(), c.error) << c.what;
    LogCapture logs;
    auto d = apply_diff_to_file(c.data, target);
    ASSERT_FALSE(d.has_value()) << c.what;
    ASSERT_TRUE(std::holds_alternative<IoError>(d.error())) << c.what;
    EXPECT_EQ(std::get<IoError>(d.error()).text(), c.error) << c.what;
    EXPECT_EQ(logs.errors(), std::vector<std::string>{"Unable to decompress the received bytes!"}) << c.what;
  }
  EXPECT_EQ(slurp(out), "a = 1\nb = 2\n");
  EXPECT_EQ(slurp(target), "x = 1\ny = 5\nz = 3\n");
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"out.toml", "t.toml"}));
}

TEST(SettingsFiles, AtomicWriteKeepsModeFollowsLinksAndRefusesDirectories) {
  TempDir dir;
  std::string p = dir.write("s.toml", bytes_of("a\n"));
  ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
  ASSERT_TRUE(write_file_atomic(p, bytes_of("b\n")).has_value());
  EXPECT_EQ(slurp(p), "b\n");
  struct stat st{};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Through a link: the linked file changes, the link stays a link.
  std::string link = dir.file("link.toml");
  std::filesystem::create_symlink(p, link);
  ASSERT_TRUE(write_file_atomic(link, bytes_of("c\n")).has_value());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(slurp(p), "c\n");
  // A new file, a directory, a missing folder.
  ASSERT_TRUE(write_file_atomic(dir.file("new.toml"), {}).has_value());
  EXPECT_EQ(std::filesystem::file_size(dir.file("new.toml")), 0u);
  EXPECT_EQ(write_file_atomic(dir.path(), bytes_of("x")).error().kind, IoErrorKind::IsADirectory);
  EXPECT_EQ(write_file_atomic(dir.file("no/such.toml"), bytes_of("x")).error().kind, IoErrorKind::NotFound);
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"link.toml", "new.toml", "s.toml"}));
}

// Another user of a shared folder who makes, ahead of a write, every name
// made of the process id and a count does not keep the write from its
// temporary file.
TEST(SettingsFiles, TemporaryNamesCannotBeTakenAhead) {
  TempDir dir;
  std::string p = dir.write("s.toml", bytes_of("a\n"));
  const std::string pid = std::to_string(::getpid());
  for (int n = 0; n < 20000; ++n)
    for (const char* kind : {"tmp", "probe"}) {
      const std::string name = dir.file(".s.toml." + std::string(kind) + pid + "_" + std::to_string(n));
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      ASSERT_GE(fd, 0) << name;
      ::close(fd);
    }
  auto r = write_file_atomic(p, bytes_of("b\n"));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(slurp(p), "b\n");
  EXPECT_EQ(listing(dir).size(), 1u + 2 * 20000);
}

// A write refused by the file-size limit (as a full disk would refuse it).
TEST(SettingsFiles, AtomicWriteFailureLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  const std::string old_content = "keep = true\n";
  std::string p = dir.write("s.toml", bytes_of(old_content));
  const int code = tk::testing::exit_code_under_file_size_limit(4096, [&] {
    auto r = write_file_atomic(p, Bytes(100000, 'x'));
    return !r.has_value() && r.error().os_code == EFBIG ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(slurp(p), old_content);
  EXPECT_EQ(listing(dir), std::vector<std::string>{"s.toml"});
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
  // A diff that does not fit or does not parse is refused with the logged text.
  auto refused = [](const Result<void, ApplyDiffError>& r) {
    return !r && std::holds_alternative<PatchRefused>(r.error()) ? std::get<PatchRefused>(r.error()).message
                                                                 : std::string("<not refused>");
  };
  {
    LogCapture logs;
    auto r = apply_diff_to_file(z, edited);
    EXPECT_EQ(refused(r), "Unable to apply the patch error applying hunk #1");
    EXPECT_EQ(logs.errors(), std::vector<std::string>{"Unable to apply the patch error applying hunk #1"});
    EXPECT_EQ(logs.all().back().target, "tarvik_core::io");
  }
  EXPECT_EQ(slurp(edited), "x = 1\ny = 7\nz = 3\n");
  {
    LogCapture logs;
    auto r = apply_diff_to_file(gzip_compress(bytes_of("garbage\n")), edited);
    ASSERT_EQ(logs.errors().size(), 1u);
    EXPECT_TRUE(logs.errors()[0].starts_with("Unable to apply the patch! error parsing patch: ")) << logs.errors()[0];
    EXPECT_EQ(refused(r), logs.errors()[0]);
  }
  EXPECT_EQ(slurp(edited), "x = 1\ny = 7\nz = 3\n");
  for (const Bytes& undecodable :
       {bytes_of("not a gzip stream"), gzip_compress(Bytes{0xFF, 0xFE}), zeros_member(kMaxDecompressedBytes + 1)}) {
    LogCapture logs;
    auto r = apply_diff_to_file(undecodable, edited);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(std::holds_alternative<IoError>(r.error()));
    EXPECT_EQ(logs.errors(), std::vector<std::string>{"Unable to decompress the received bytes!"});
  }
  EXPECT_EQ(slurp(edited), "x = 1\ny = 7\nz = 3\n");
  EXPECT_EQ(std::get<IoError>(apply_diff_to_file(z, dir.file("missing.toml")).error()).kind, IoErrorKind::NotFound);
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"a.toml", "b.toml", "edited.toml"}));
}

TEST(SettingsFiles, PatchedTextAboveTheLimitIsRefused) {
  TempDir dir;
  const std::string line = std::string(1048575, 'x') + "\n";
  std::string text;
  for (int i = 0; i < 64; ++i) text += line;
  ASSERT_EQ(text.size(), kMaxDecompressedBytes);
  std::string path = dir.write("big.toml", bytes_of(text));
  const std::string diff = "--- original\n+++ modified\n@@ -64 +64,2 @@\n " + line + "+y\n";
  LogCapture logs;
  auto r = apply_diff_to_file(gzip_compress(bytes_of(diff)), path);
  ASSERT_FALSE(r.has_value());
  ASSERT_TRUE(std::holds_alternative<IoError>(r.error()));
  EXPECT_EQ(std::get<IoError>(r.error()).text(), "patched text exceeds the limit of 64 MiB (67108864 bytes)");
  EXPECT_EQ(std::filesystem::file_size(path), kMaxDecompressedBytes);
  // One line less and it fits.
  const std::string fits = "--- original\n+++ modified\n@@ -64 +64 @@\n-" + line + "+y\n";
  ASSERT_TRUE(apply_diff_to_file(gzip_compress(bytes_of(fits)), path).has_value());
  EXPECT_EQ(std::filesystem::file_size(path), kMaxDecompressedBytes - line.size() + 2);
}

namespace {

// SIGPIPE ignored for one test, so that a pipe whose reader went away fails
// the write with EPIPE instead of ending the test process.
struct IgnoreSigpipe {
  struct sigaction old{};
  IgnoreSigpipe() {
    struct sigaction ign{};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ign, &old);
  }
  ~IgnoreSigpipe() { ::sigaction(SIGPIPE, &old, nullptr); }
};

// The read end of a named pipe, opened without waiting for a writer, and a
// thread that takes up to `want` bytes from it (fewer when `want` is reached
// or five seconds pass without data); with `close_after` set it closes the
// read end after that many bytes, so that the writer meets a broken pipe.
class PipeReader {
 public:
  PipeReader(const std::string& fifo, size_t want, size_t close_after = SIZE_MAX) {
    fd_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    thread_ = std::thread([this, want, close_after] {
      uint8_t buf[65536];
      while (got_.size() < want && got_.size() < close_after) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;  // nothing came
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        if (n == 0 && (p.revents & POLLHUP)) break;  // the writer is done
        if (n > 0) got_.insert(got_.end(), buf, buf + n);
      }
      if (got_.size() >= close_after) {
        ::close(fd_);
        fd_ = -1;
      }
    });
  }
  ~PipeReader() { finish(); }
  bool opened() const { return thread_.joinable(); }
  // Waits for the thread and returns what it read.
  const Bytes& finish() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    return got_;
  }

 private:
  int fd_ = -1;
  Bytes got_;
  std::thread thread_;
};

bool is_fifo(const std::string& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// More than a pipe holds, so the writer has to wait for the reader.
Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + i / 251);
  return b;
}

}  // namespace

TEST(SettingsFiles, PipeIsWrittenInPlaceNotReplaced) {
  IgnoreSigpipe guard;
  TempDir dir;
  const std::string fifo = dir.file("pipe.toml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0640), 0);
  const std::string link = dir.file("link.toml");
  std::filesystem::create_symlink("pipe.toml", link);
  const Bytes data = pattern(300000);
  for (const std::string& path : {fifo, link}) {
    PipeReader reader(fifo, data.size());
    ASSERT_TRUE(reader.opened());
    auto r = write_file_atomic(path, data);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    EXPECT_EQ(reader.finish(), data) << path;
    EXPECT_TRUE(is_fifo(fifo));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
  }
  // No reader: refused at once (a plain open would wait for one forever).
  auto none = write_file_atomic(link, data);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().os_code, ENXIO);
  EXPECT_EQ(none.error().text(), "No such device or address (os error 6)");
  // A reader that leaves halfway: the failed write is reported.
  {
    PipeReader quitter(fifo, data.size(), 1000);
    auto broken = write_file_atomic(fifo, data);
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().kind, IoErrorKind::BrokenPipe);
  }
  EXPECT_TRUE(is_fifo(fifo));
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"link.toml", "pipe.toml"}));
}

TEST(SettingsFiles, LinksAreFollowedToTheFileTheyName) {
  struct Link {
    std::string name, points_to;
  };
  struct Case {
    std::string what;
    std::vector<Link> links;
    std::string write_to;
    std::string created;  // the file that appears, relative to the folder; empty on failure
    int error;            // errno of the failure, 0 on success
  };
  const std::vector<Case> cases = {
      {"dangling, relative to the link's folder", {{"sub/l.toml", "../new.toml"}}, "sub/l.toml", "new.toml", 0},
      {"dangling chain", {{"a", "b"}, {"b", "sub/c.toml"}}, "a", "sub/c.toml", 0},
      {"dangling, absolute", {{"abs", "@/made.toml"}}, "abs", "made.toml", 0},
      {"dangling, through a folder link", {{"dl", "sub"}, {"l", "dl/x.toml"}}, "l", "sub/x.toml", 0},
      {"into a folder that does not exist", {{"a", "b"}, {"b", "nodir/x.toml"}}, "a", "", ENOENT},
      {"to itself", {{"self", "self"}}, "self", "", ELOOP},
      {"loop of two", {{"a", "b"}, {"b", "a"}}, "a", "", ELOOP},
      {"loop in the folder part", {{"a", "a/x"}}, "a", "", ELOOP},
      {"to a folder", {{"d", "sub"}}, "d", "", EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    for (const Link& l : c.links) {
      std::string to = l.points_to;
      if (to.starts_with("@")) to = dir.path() + to.substr(1);
      std::filesystem::create_symlink(to, dir.file(l.name));
    }
    auto r = write_file_atomic(dir.file(c.write_to), bytes_of("k = 1\n"));
    if (c.error == 0) {
      EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
      EXPECT_EQ(slurp(dir.file(c.created)), "k = 1\n");
      struct stat st{};
      EXPECT_EQ(::lstat(dir.file(c.created).c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      const mode_t mask = ::umask(0);
      ::umask(mask);
      EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
    } else {
      EXPECT_FALSE(r.has_value());
      if (!r) {
        EXPECT_EQ(r.error().os_code, c.error) << r.error().text();
      }
    }
    // Every link is still there, pointing where it did.
    for (const Link& l : c.links) {
      EXPECT_TRUE(std::filesystem::is_symlink(dir.file(l.name))) << l.name;
      std::string to = l.points_to;
      if (to.starts_with("@")) to = dir.path() + to.substr(1);
      std::error_code ec;
      EXPECT_EQ(std::filesystem::read_symlink(dir.file(l.name), ec).string(), to);
    }
    // Nothing else appeared, no temporary file was left.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1 + c.links.size() + (c.created.empty() ? 0 : 1));
  }
}

// A path is walked name by name as the system walks it: "." and "..",
// doubled slashes, a trailing slash that asks for a folder, a file in the
// middle; and it is no longer than the system takes (PATH_MAX with the NUL
// byte), however its names are spelt.
TEST(SettingsFiles, PathsAreWalkedAsTheSystemWalksThem) {
  struct Case {
    std::string what;
    std::string write_to;  // relative to the folder
    std::string created;   // the file that appears; empty on failure
    int error;
  };
  TempDir dir;
  std::filesystem::create_directory(dir.file("sub"));
  dir.write("f.toml", bytes_of("old\n"));
  // `name` in the folder, spelt with "./" (and a doubled slash) to make a
  // path of `length` bytes: the longest the system takes, and one more.
  auto spelt = [&](size_t length, const std::string& name) {
    const size_t pad = length - dir.path().size() - 1 - name.size();
    std::string rel(pad % 2, '/');
    for (size_t i = 0; i < pad / 2; ++i) rel += "./";
    return rel + name;
  };
  const std::string longest = spelt(PATH_MAX - 1, "longest.toml");
  const std::string too_long = spelt(PATH_MAX, "long.toml");
  ASSERT_EQ(dir.file(too_long).size(), size_t(PATH_MAX));
  const std::vector<Case> cases = {
      {"dots and doubled slashes", "sub/.././/sub//./a.toml", "sub/a.toml", 0},
      {"as long as the system takes", longest, "longest.toml", 0},
      {"longer than the system takes", too_long, "", ENAMETOOLONG},
      {"a name longer than a folder takes", std::string(NAME_MAX + 1, 'n'), "", ENAMETOOLONG},
      {"a file in the middle", "f.toml/x.toml", "", ENOTDIR},
      {"a trailing slash on a file", "f.toml/", "", ENOTDIR},
      {"a trailing slash on a folder", "sub/", "", EISDIR},
      {"the folder above", "sub/..", "", EISDIR},
  };
  std::vector<std::string> expected = {"f.toml", "sub"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of(write_file_atomic(dir.file(c.write_to), bytes_of("k = 1\n"))), c.error);
    if (!c.created.empty()) {
      EXPECT_EQ(slurp(dir.file(c.created)), "k = 1\n");
      if (c.created.find('/') == std::string::npos) expected.push_back(c.created);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(dir), expected);
  }
  EXPECT_EQ(slurp(dir.file("f.toml")), "old\n");
}

TEST(SettingsFiles, ReplacedFileKeepsOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  struct Case {
    uid_t uid;
    gid_t gid;
    mode_t mode;
  };
  // A change of owner clears set-user-ID, so the mode is set after it.
  for (const Case& c : {Case{12345, 12345, 0640}, Case{12345, 0, 04750}, Case{0, 23456, 02770}}) {
    TempDir dir;
    std::string p = dir.write("s.toml", bytes_of("a\n"));
    ASSERT_EQ(::chown(p.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(::chmod(p.c_str(), c.mode), 0);
    std::string link = dir.file("link.toml");
    std::filesystem::create_symlink("s.toml", link);
    for (const std::string& path : {p, link}) {
      ASSERT_TRUE(write_file_atomic(path, bytes_of(path)).has_value());
      EXPECT_EQ(slurp(p), path);
      struct stat st{};
      ASSERT_EQ(::lstat(p.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, c.uid);
      EXPECT_EQ(st.st_gid, c.gid);
      EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"link.toml", "s.toml"}));
  }
}

// A process that may not give a file away does not replace another owner's
// file (which would take it from its owner): it fails and the file stays.
TEST(SettingsFiles, FileOfAnotherOwnerIsWrittenInPlace) {
  // A process that may not give files away writes another user's file (one
  // it may write) in place: the file keeps its owner.  Its own file is
  // replaced whole.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  const std::string open_dir = dir.file("shared");
  std::filesystem::create_directory(open_dir);
  ASSERT_EQ(::chmod(open_dir.c_str(), 0777), 0);
  const uid_t me = 54321, other = 12345;
  const std::string theirs = open_dir + "/theirs.toml", mine = open_dir + "/mine.toml";
  for (const auto& [path, owner] : {std::pair{theirs, other}, std::pair{mine, me}}) {
    dir.write("shared/" + path.substr(open_dir.size() + 1), bytes_of("old\n"));
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(me) != 0 || ::setuid(me) != 0) ::_exit(10);
    if (!write_file_atomic(theirs, bytes_of("new\n")).has_value()) ::_exit(1);
    if (!write_file_atomic(mine, bytes_of("new\n")).has_value()) ::_exit(3);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(theirs), "new\n");
  EXPECT_EQ(slurp(mine), "new\n");
  struct stat st{};
  ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, other);
  ASSERT_EQ(::stat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, me);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(open_dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"mine.toml", "theirs.toml"}));
}

namespace {

// The extended attributes a rewrite keeps (the user's and the access
// lists), by name.
std::map<std::string, std::string> kept_attributes(const std::string& p) {
  std::map<std::string, std::string> out;
  std::string names(1 << 16, '\0');
  const ssize_t n = ::listxattr(p.c_str(), names.data(), names.size());
  if (n < 0) return out;
  for (size_t at = 0; at < size_t(n);) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    if (!name.starts_with("user.") && !name.starts_with("system.posix_acl_")) continue;
    std::string value(1 << 16, '\0');
    const ssize_t v = ::getxattr(p.c_str(), name.c_str(), value.data(), value.size());
    if (v >= 0) out[name] = value.substr(0, size_t(v));
  }
  return out;
}

bool takes_user_attributes(const TempDir& dir) {
  const std::string probe = dir.write(".probe", {});
  const bool ok = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  ::unlink(probe.c_str());
  return ok;
}

// A POSIX access list in its stored form: version 2, then one entry per
// (tag, permissions, id), little-endian.
std::string acl_bytes(std::initializer_list<std::array<uint32_t, 3>> entries) {
  std::string b;
  auto put = [&b](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(char((v >> (8 * i)) & 0xFF));
  };
  put(2, 4);
  for (const auto& e : entries) {
    put(e[0], 2);
    put(e[1], 2);
    put(e[2], 4);
  }
  return b;
}
constexpr uint32_t kNoId = 0xFFFFFFFF;
// Owner rw, user 1234 r, group r, mask rw, others nothing: mode 0660.
const std::string kAccessList =
    acl_bytes({{1, 6, kNoId}, {2, 4, 1234}, {4, 4, kNoId}, {0x10, 6, kNoId}, {0x20, 0, kNoId}});
// A folder's default list: user 1234 may read and write what is made there.
const std::string kDefaultList =
    acl_bytes({{1, 7, kNoId}, {2, 6, 1234}, {4, 5, kNoId}, {0x10, 7, kNoId}, {0x20, 5, kNoId}});

}  // namespace

TEST(SettingsFiles, ReplacedFileKeepsExtendedAttributes) {
  TempDir dir;
  if (!takes_user_attributes(dir)) GTEST_SKIP() << "the temporary folder takes no user attributes";
  struct Attr {
    std::string name, value;
  };
  auto pattern_text = [](size_t n) {
    const Bytes b = pattern(n);
    return std::string(b.begin(), b.end());
  };
  std::vector<Attr> many, big;
  for (int i = 0; i < 200; ++i) many.push_back({"user.k" + std::to_string(i), "value " + std::to_string(i)});
  // The biggest value the file system takes comes first; smaller ones follow
  // only while it took none.
  for (size_t n = 1 << 16; n >= 512; n /= 2) big.push_back({"user.big", pattern_text(n - 1)});
  struct Case {
    std::string what;
    std::vector<Attr> attrs;  // set in order, as long as the file system takes them
    bool one_of = false;      // only the first that is taken
  };
  const std::vector<Case> cases = {
      {"binary, empty and plain values",
       {{"user.a", "1"}, {"user.empty", ""}, {"user.bin", std::string("\0\xff\0x", 4)}}},
      {"as many as fit", many},
      {"the biggest value that fits", big, true},
      {"an access list", {{"system.posix_acl_access", kAccessList}, {"user.a", "1"}}},
  };
  const bool root = ::geteuid() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    const std::string p = d.write("s.toml", bytes_of("old\n"));
    ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
    // Another owner's file too, where the process may give files away.
    if (root) {
      ASSERT_EQ(::chown(p.c_str(), 12345, 12345), 0);
    }
    size_t set = 0;
    for (const Attr& a : c.attrs) {
      if (::setxattr(p.c_str(), a.name.c_str(), a.value.data(), a.value.size(), 0) == 0) {
        ++set;
        if (c.one_of) break;
      } else {
        ASSERT_TRUE(errno == ENOSPC || errno == E2BIG || errno == ENOTSUP) << a.name << ": " << errno;
      }
    }
    if (set == 0) GTEST_SKIP() << "the file system took none of them";
    std::filesystem::create_symlink("s.toml", d.file("link.toml"));
    const auto before = kept_attributes(p);
    struct stat old{};
    ASSERT_EQ(::stat(p.c_str(), &old), 0);
    ASSERT_TRUE(write_file_atomic(d.file("link.toml"), bytes_of("new\n")).has_value());
    EXPECT_EQ(slurp(p), "new\n");
    struct stat now{};
    ASSERT_EQ(::stat(p.c_str(), &now), 0);
    EXPECT_NE(now.st_ino, old.st_ino);  // replaced, not written in place
    EXPECT_EQ(kept_attributes(p), before);
    EXPECT_EQ(now.st_mode, old.st_mode);
    EXPECT_EQ(now.st_uid, old.st_uid);
    EXPECT_EQ(now.st_gid, old.st_gid);
    EXPECT_TRUE(std::filesystem::is_symlink(d.file("link.toml")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()), {}), 2);
  }
}

// A new file in a folder with a default access list gets a list of its
// own; the replacement of a file that had none (or another) has exactly
// what the old file had.
TEST(SettingsFiles, ReplacementTakesNoAccessListFromItsFolder) {
  TempDir dir;
  const std::string sub = dir.file("shared");
  std::filesystem::create_directory(sub);
  if (::setxattr(sub.c_str(), "system.posix_acl_default", kDefaultList.data(), kDefaultList.size(), 0) != 0)
    GTEST_SKIP() << "no access lists here: " << errno;
  const std::string plain = sub + "/plain.toml", own = sub + "/own.toml";
  for (const std::string& p : {plain, own}) {
    dir.write("shared/" + p.substr(sub.size() + 1), bytes_of("old\n"));
    ASSERT_FALSE(kept_attributes(p).empty());  // inherited from the folder
  }
  ASSERT_EQ(::removexattr(plain.c_str(), "system.posix_acl_access"), 0);
  ASSERT_EQ(::chmod(plain.c_str(), 0640), 0);
  ASSERT_EQ(::setxattr(own.c_str(), "system.posix_acl_access", kAccessList.data(), kAccessList.size(), 0), 0);
  for (const std::string& p : {plain, own}) {
    SCOPED_TRACE(p);
    const auto before = kept_attributes(p);
    const ino_t ino = inode_of(p);
    struct stat old{};
    ASSERT_EQ(::stat(p.c_str(), &old), 0);
    ASSERT_TRUE(write_file_atomic(p, bytes_of("new\n")).has_value());
    EXPECT_EQ(slurp(p), "new\n");
    EXPECT_NE(inode_of(p), ino);
    EXPECT_EQ(kept_attributes(p), before);
    struct stat now{};
    ASSERT_EQ(::stat(p.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode, old.st_mode);
  }
  EXPECT_TRUE(kept_attributes(plain).empty());
}

// A user who may write a file but not its folder, or not read the file's
// attributes, gets a plain write in place: the file keeps its owner, mode
// and attributes.  What the user may not write at all stays refused.
TEST(SettingsFiles, FileThatCannotBeReplacedIsWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  const uid_t me = 54321;
  // `locked`: root's folder, where the user makes no file; `open`: the
  // user's own, with links into `locked`.
  const std::string locked = dir.file("locked"), open_dir = dir.file("open");
  std::filesystem::create_directory(locked);
  std::filesystem::create_directory(open_dir);
  ASSERT_EQ(::chmod(locked.c_str(), 0755), 0);
  ASSERT_EQ(::chown(open_dir.c_str(), me, me), 0);
  const bool attributes = takes_user_attributes(dir);
  struct File {
    std::string name;
    mode_t mode;
  };
  // All the user's: mine.toml, readonly.toml (not writable), and in the
  // open folder secret.toml (writable, not readable) and own.toml.
  for (const File& f : {File{"locked/mine.toml", 0640}, File{"locked/readonly.toml", 0440},
                        File{"open/secret.toml", 0200}, File{"open/own.toml", 0640}}) {
    const std::string p = dir.write(f.name, bytes_of("old\n"));
    ASSERT_EQ(::chown(p.c_str(), me, me), 0);
    if (attributes) {
      ASSERT_EQ(::setxattr(p.c_str(), "user.note", "kept", 4, 0), 0);
      // An access list too where the file system keeps them (mode 0660).
      if (f.name == "open/own.toml")
        ::setxattr(p.c_str(), "system.posix_acl_access", kAccessList.data(), kAccessList.size(), 0);
    }
    ASSERT_EQ(::chmod(p.c_str(), f.mode), 0);
  }
  std::filesystem::create_symlink("../locked/mine.toml", open_dir + "/link.toml");
  std::filesystem::create_symlink("../locked/new.toml", open_dir + "/dangling.toml");
  struct Case {
    std::string what, write_to, lands_in;
    int error;  // of the write, 0 for success
    bool replaced = false;
  };
  const std::vector<Case> cases = {
      {"the user's own file in the user's folder, replaced", "open/own.toml", "open/own.toml", 0, true},
      {"a writable file in a folder the user cannot write", "locked/mine.toml", "locked/mine.toml", 0},
      {"the same through a link from a folder the user can write", "open/link.toml", "locked/mine.toml", 0},
      {"a file whose attributes the user cannot read", "open/secret.toml", "open/secret.toml", 0},
      {"a file the user may not write", "locked/readonly.toml", "locked/readonly.toml", EACCES},
      {"a new file in a folder the user cannot write", "locked/new.toml", "", EACCES},
      {"the same through a dangling link", "open/dangling.toml", "", EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = "new: " + c.what + "\n";
    const std::string lands = c.lands_in.empty() ? "" : dir.file(c.lands_in);
    struct stat before{};
    if (!lands.empty()) {
      ASSERT_EQ(::stat(lands.c_str(), &before), 0);
    }
    const auto attrs = lands.empty() ? std::map<std::string, std::string>{} : kept_attributes(lands);
    EXPECT_EQ(exit_code_as_user(me, [&] { return error_of(write_file_atomic(dir.file(c.write_to), bytes_of(text))); }),
              c.error);
    if (lands.empty()) continue;
    EXPECT_EQ(slurp(lands), c.error == 0 ? text : "old\n");
    struct stat after{};
    ASSERT_EQ(::stat(lands.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino != before.st_ino, c.replaced);
    EXPECT_EQ(after.st_uid, me);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(kept_attributes(lands), attrs);
  }
  EXPECT_FALSE(std::filesystem::exists(locked + "/new.toml"));
  // A failed write in place is reported (here refused by the file-size
  // limit, as by a full disk); unlike a replacement it leaves the file cut
  // short.
  EXPECT_EQ(exit_code_as_user(me,
                              [&] {
                                ::signal(SIGXFSZ, SIG_IGN);
                                struct rlimit lim{4096, 4096};
                                ::setrlimit(RLIMIT_FSIZE, &lim);
                                return error_of(write_file_atomic(locked + "/mine.toml", Bytes(100000, 'x')));
                              }),
            EFBIG);
  EXPECT_EQ(std::filesystem::file_size(locked + "/mine.toml"), 4096u);
  // Nothing was left in either folder.
  std::vector<std::string> names;
  for (const std::string& d : {locked, open_dir})
    for (const auto& e : std::filesystem::directory_iterator(d)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dangling.toml", "link.toml", "mine.toml", "own.toml",
                                             "readonly.toml", "secret.toml"}));
}

// A file mounted over a name cannot be replaced, only written: a file bound
// onto another (the rename fails with EBUSY) and a writable file mounted in
// a read-only folder (no temporary file can be made there).
TEST(SettingsFiles, FileMountedOverANameIsWrittenInPlace) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("ro"));
  std::filesystem::create_directory(dir.file("rw"));
  for (const char* name : {"ro/target.toml", "rw/source.toml", "rw/target.toml", "rw/bound.toml"})
    dir.write(name, bytes_of("old\n"));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A mount namespace of its own, whose mounts vanish with the child.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    auto bind = [&](const std::string& from, const std::string& onto) {
      return ::mount(dir.file(from).c_str(), dir.file(onto).c_str(), nullptr, MS_BIND, nullptr) == 0;
    };
    // `ro` read-only, then writable files mounted in it and over rw/target.
    if (!bind("ro", "ro") ||
        ::mount(nullptr, dir.file("ro").c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0 ||
        !bind("rw/source.toml", "ro/target.toml") || !bind("rw/bound.toml", "rw/target.toml"))
      ::_exit(78);
    if (!write_file_atomic(dir.file("ro/target.toml"), bytes_of("through ro\n"))) ::_exit(1);
    if (!write_file_atomic(dir.file("rw/target.toml"), bytes_of("through rw\n"))) ::_exit(2);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77 || WEXITSTATUS(status) == 78) GTEST_SKIP() << "cannot mount here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(dir.file("rw/source.toml")), "through ro\n");
  EXPECT_EQ(slurp(dir.file("rw/bound.toml")), "through rw\n");
  EXPECT_EQ(slurp(dir.file("ro/target.toml")), "old\n");
  EXPECT_EQ(slurp(dir.file("rw/target.toml")), "old\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("rw")), {}), 3);
}

// A file with several names is one file: a write through any name shows
// under every name, so it is written in place, never replaced.
TEST(SettingsFiles, FileWithSeveralNamesIsWrittenInPlace) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("sub"));
  const std::string a = dir.write("a.toml", bytes_of("old\n"));
  ASSERT_EQ(::chmod(a.c_str(), 0640), 0);
  ASSERT_EQ(::link(a.c_str(), dir.file("sub/b.toml").c_str()), 0);
  std::filesystem::create_symlink("sub/b.toml", dir.file("link.toml"));
  const ino_t ino = inode_of(a);
  for (const char* name : {"a.toml", "sub/b.toml", "link.toml"}) {
    SCOPED_TRACE(name);
    const std::string text = std::string("through ") + name + "\n";
    ASSERT_TRUE(write_file_atomic(dir.file(name), bytes_of(text)).has_value());
    for (const char* other : {"a.toml", "sub/b.toml"}) {
      EXPECT_EQ(slurp(dir.file(other)), text) << other;
      EXPECT_EQ(inode_of(dir.file(other)), ino) << other;
    }
    struct stat st{};
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_nlink, 2u);
  }
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"a.toml", "link.toml", "sub"}));
  // With one name left it is replaced whole again.
  ASSERT_EQ(::unlink(dir.file("sub/b.toml").c_str()), 0);
  ASSERT_TRUE(write_file_atomic(a, bytes_of("alone\n")).has_value());
  EXPECT_EQ(slurp(a), "alone\n");
  EXPECT_NE(inode_of(a), ino);
}

namespace {

// Runs `body` in a child process with a tmpfs of `options` mounted on the
// folder `mnt`, in a mount namespace of the child's own (so it vanishes
// with the child), and returns the child's exit code: body's result, 77
// when no tmpfs can be mounted here, -1 when the child did not exit.
template <class Body>
int exit_code_on_own_tmpfs(const std::string& mnt, const char* options, Body&& body) {
  return exit_code_in_child([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mnt.c_str(), "tmpfs", 0, options) != 0)
      return 77;
    return body();
  });
}

}  // namespace

// More attribute names than the system lists at once (64 KiB of them, which
// a tmpfs takes) cannot be carried to a new file: the file is written in
// place, as a plain write would, and keeps them.
TEST(SettingsFiles, FileWhoseAttributeNamesCannotBeListedIsWrittenInPlace) {
  TempDir dir;
  const std::string mnt = dir.file("mnt");
  std::filesystem::create_directory(mnt);
  const int code = exit_code_on_own_tmpfs(mnt, "size=4m", [&] {
    const std::string p = mnt + "/s.toml";
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (fd < 0 || ::write(fd, "old\n", 4) != 4) ::_exit(10);
    size_t listed = 0;
    int names = 0;
    while (listed <= (size_t(64) << 10)) {
      const std::string name = "user." + std::string(200, 'n') + std::to_string(names);
      if (::fsetxattr(fd, name.c_str(), "v", 1, 0) != 0) ::_exit(76);
      listed += name.size() + 1;
      ++names;
    }
    std::string buf(listed, '\0');
    if (::flistxattr(fd, buf.data(), buf.size()) >= 0 || errno != E2BIG) ::_exit(75);
    ::close(fd);
    const ino_t ino = inode_of(p);
    auto r = write_file_atomic(p, bytes_of("new\n"));
    if (!r) ::_exit(1);
    if (slurp(p) != "new\n") ::_exit(2);
    if (inode_of(p) != ino) ::_exit(3);
    const ssize_t size = ::listxattr(p.c_str(), nullptr, 0);
    if (size < 0 || size_t(size) != listed) ::_exit(4);
    if (std::distance(std::filesystem::directory_iterator(mnt), {}) != 1) ::_exit(5);
    return 0;
  });
  if (code == 77) GTEST_SKIP() << "cannot mount a tmpfs here";
  if (code == 76) GTEST_SKIP() << "this tmpfs takes no 64 KiB of user attribute names";
  EXPECT_EQ(code, 0);
}

namespace {

// Two pages whose second one is missing until release(): a write() from
// them puts the first page into the file, then waits in the kernel (a
// userfaultfd page fault) until release() fills the second.  So a test can
// look at a file while a write into it is held halfway.
class HeldWrite {
 public:
  HeldWrite(std::string_view first, std::string_view second) {
    page_ = size_t(::sysconf(_SC_PAGESIZE));
    // The two pages written, then the source of the second.
    void* m = ::mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return;
    mem_ = static_cast<uint8_t*>(m);
    for (size_t i = 0; i < page_; ++i) {
      mem_[i] = uint8_t(first[i % first.size()]);
      mem_[2 * page_ + i] = uint8_t(second[i % second.size()]);
    }
    uffd_ = int(::syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK));
    if (uffd_ < 0) return;
    uffdio_api api{};
    api.api = UFFD_API;
    uffdio_register reg{};
    reg.range.start = uintptr_t(mem_ + page_);
    reg.range.len = page_;
    reg.mode = UFFDIO_REGISTER_MODE_MISSING;
    if (::ioctl(uffd_, UFFDIO_API, &api) != 0 || ::ioctl(uffd_, UFFDIO_REGISTER, &reg) != 0)
      ::close(std::exchange(uffd_, -1));
  }
  ~HeldWrite() {
    release();
    if (uffd_ >= 0) ::close(uffd_);
    if (mem_ != nullptr) ::munmap(mem_, 3 * page_);
  }
  HeldWrite(const HeldWrite&) = delete;
  HeldWrite& operator=(const HeldWrite&) = delete;

  bool ready() const { return uffd_ >= 0; }
  ByteView bytes() const { return {mem_, 2 * page_}; }
  // What the file holds once the write is done.
  std::string whole() const {
    std::string out(reinterpret_cast<const char*>(mem_), page_);
    return out.append(reinterpret_cast<const char*>(mem_ + 2 * page_), page_);
  }
  // Waits (ten seconds at most) until a write reaches the second page.
  bool wait_until_held() const {
    pollfd p{uffd_, POLLIN, 0};
    uffd_msg msg{};
    return ::poll(&p, 1, 10000) == 1 && ::read(uffd_, &msg, sizeof msg) == ssize_t(sizeof msg) &&
           msg.event == UFFD_EVENT_PAGEFAULT;
  }
  // Fills the second page: a held write goes on, a later one is not held.
  void release() {
    if (uffd_ < 0 || released_) return;
    uffdio_copy copy{};
    copy.dst = uintptr_t(mem_ + page_);
    copy.src = uintptr_t(mem_ + 2 * page_);
    copy.len = page_;
    released_ = ::ioctl(uffd_, UFFDIO_COPY, &copy) == 0;
  }

 private:
  size_t page_ = 0;
  uint8_t* mem_ = nullptr;
  int uffd_ = -1;
  bool released_ = false;
};

// The errno of another user's read-only open of `path`, 0 when it opens.
int open_error_as(uid_t id, const std::string& path) {
  return exit_code_as_user(id, [&] {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd >= 0 ? 0 : errno;
  });
}

}  // namespace

// Another user who may enter the folder opens the temporary file while a
// write into it is held halfway (a watcher of the folder could keep such a
// descriptor and read the new text once written): refused, whatever the
// old file, the folder's group or its default access list let that user do.
// Once complete the file has the rights it should: the old file's, or what
// a plain create gives a new one.
TEST(SettingsFiles, TemporaryFileIsPrivateUntilComplete) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const uid_t other = 12345;
  // Lets `other` read and write what is made in the folder.
  const std::string open_default =
      acl_bytes({{1, 7, kNoId}, {2, 6, other}, {4, 5, kNoId}, {0x10, 7, kNoId}, {0x20, 5, kNoId}});
  struct Case {
    std::string what;
    bool exists;
    mode_t mode;  // of the old file; 0: as made in the folder
    bool default_list = false;
  };
  const std::vector<Case> cases = {
      {"a file others may read", true, 0644},
      {"a file its group (the other user's) may read", true, 0640},
      {"a private file", true, 0600},
      {"a new file", false, 0},
      {"a file with the folder's access list", true, 0, true},
      {"a new file in a folder with a default access list", false, 0, true},
  };
  std::string untried;
  struct Umask {
    mode_t old = ::umask(022);
    ~Umask() { ::umask(old); }
  } mask_guard;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // Files made here get the other user's group.
    ASSERT_EQ(::chown(dir.path().c_str(), 0, other), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 02755), 0);
    if (c.default_list && ::setxattr(dir.path().c_str(), "system.posix_acl_default", open_default.data(),
                                     open_default.size(), 0) != 0) {
      untried = c.what;
      continue;
    }
    const std::string target = dir.file("s.toml");
    if (c.exists) {
      dir.write("s.toml", bytes_of("old\n"));
      if (c.mode != 0) {
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
      }
    }
    struct stat before{};
    const auto attrs = c.exists ? kept_attributes(target) : std::map<std::string, std::string>{};
    if (c.exists) {
      ASSERT_EQ(::stat(target.c_str(), &before), 0);
    }
    HeldWrite held("secret = 1\n", "secret = 2\n");
    if (!held.ready()) GTEST_SKIP() << "no userfaultfd here";
    Result<void, IoError> r;
    std::thread writer([&] { r = write_file_atomic(target, held.bytes()); });
    EXPECT_TRUE(held.wait_until_held());
    std::vector<std::string> temps;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.path().filename() != "s.toml") temps.push_back(e.path().string());
    EXPECT_EQ(temps.size(), 1u);
    for (const std::string& t : temps) {
      EXPECT_GT(std::filesystem::file_size(t), 0u);  // it holds new text
      EXPECT_EQ(open_error_as(other, t), EACCES);
    }
    held.release();
    writer.join();
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(slurp(target), held.whole());
    struct stat now{};
    ASSERT_EQ(::stat(target.c_str(), &now), 0);
    if (c.exists) {
      EXPECT_NE(now.st_ino, before.st_ino);
      EXPECT_EQ(now.st_mode, before.st_mode);
      EXPECT_EQ(kept_attributes(target), attrs);
    } else {
      // As a file made by a plain open in the same folder.
      const std::string plain = dir.file("plain.toml");
      const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      ASSERT_GE(fd, 0);
      ::close(fd);
      struct stat want{};
      ASSERT_EQ(::stat(plain.c_str(), &want), 0);
      EXPECT_EQ(now.st_mode, want.st_mode);
      EXPECT_EQ(kept_attributes(target), kept_attributes(plain));
      EXPECT_EQ(now.st_gid, other);
      EXPECT_EQ(open_error_as(other, target), 0);  // others may read it now, as the folder says
    }
  }
  if (!untried.empty()) GTEST_SKIP() << "no access lists here, not tried: " << untried;
}

namespace {

// A check that counts its calls and says stop or go on.
std::atomic<int> g_checks{0};
std::atomic<bool> g_stop{false};
bool counting_check() {
  ++g_checks;
  return g_stop.load();
}

// For one test: SIGUSR1 interrupts a blocked call (its handler does nothing
// and is installed without SA_RESTART), and the core asks counting_check.
struct InterruptingSignal {
  struct sigaction old{};
  InterruptingSignal() {
    struct sigaction sa{};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGUSR1, &sa, &old);
    g_checks = 0;
    set_interrupt_check(&counting_check);
  }
  ~InterruptingSignal() {
    set_interrupt_check(nullptr);
    ::sigaction(SIGUSR1, &old, nullptr);
  }
};

// Waits up to ten seconds for `cond`.
template <class Cond>
bool eventually(Cond cond) {
  for (int i = 0; i < 10000 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return cond();
}

size_t bytes_waiting(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? size_t(n) : 0;
}

}  // namespace

// A write blocked on a pipe whose reader does not read ends only through a
// signal: it stops when the check says so, and else goes on unharmed.
TEST(SettingsFiles, SignalEndsAWriteBlockedOnAPipeWhenTheCheckSaysSo) {
  IgnoreSigpipe no_sigpipe;
  InterruptingSignal interrupting;
  const Bytes data = pattern(1 << 20);
  for (bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stop" : "go on");
    g_stop = stop;
    g_checks = 0;
    TempDir dir;
    const std::string fifo = dir.file("pipe.toml");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int rfd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(rfd, 0);
    const size_t capacity = size_t(::fcntl(rfd, F_GETPIPE_SZ));
    Result<void, IoError> r;
    std::atomic<bool> done{false};
    std::thread writer([&] {
      r = write_file_atomic(fifo, data);
      done = true;
    });
    // The pipe is full: the writer waits inside its write.
    ASSERT_TRUE(eventually([&] { return bytes_waiting(rfd) >= capacity; }));
    ::pthread_kill(writer.native_handle(), SIGUSR1);
    if (stop) {
      EXPECT_TRUE(eventually([&] { return done.load(); }));
    } else {
      // Asked, told to go on: waits again for the reader.
      EXPECT_TRUE(eventually([] { return g_checks > 0; }));
      EXPECT_FALSE(done);
    }
    // Whatever happened, the reader now takes everything, so the writer ends.
    Bytes got;
    uint8_t buf[65536];
    while (!done || bytes_waiting(rfd) > 0) {
      pollfd p{rfd, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        const ssize_t n = ::read(rfd, buf, sizeof buf);
        if (n > 0) got.insert(got.end(), buf, buf + n);
      }
    }
    writer.join();
    ::close(rfd);
    EXPECT_GE(g_checks.load(), 1);
    if (stop) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().os_code, EINTR);
      EXPECT_EQ(r.error().kind, IoErrorKind::Interrupted);
      EXPECT_EQ(got, Bytes(data.begin(), data.begin() + ptrdiff_t(got.size())));
    } else {
      EXPECT_TRUE(r.has_value());
      EXPECT_EQ(got, data);  // nothing lost or doubled around the signal
    }
  }
}

// Reading a pipe that no writer opens waits in the open: a signal ends it
// when the check says so (compress_toml, and the read of apply_diff_to_file).
TEST(SettingsFiles, SignalEndsAnOpenWaitingForAPipesWriter) {
  InterruptingSignal interrupting;
  g_stop = true;
  TempDir dir;
  const std::string fifo = dir.file("pipe.toml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (int which = 0; which < 2; ++which) {
    g_checks = 0;
    IoError error;
    std::atomic<bool> done{false};
    std::thread reader([&] {
      if (which == 0) {
        auto r = compress_toml(fifo);
        if (!r) error = r.error();
      } else {
        auto r = apply_diff_to_file(gzip_compress(bytes_of("--- original\n+++ modified\n")), fifo);
        if (!r && std::holds_alternative<IoError>(r.error())) error = std::get<IoError>(r.error());
      }
      done = true;
    });
    // Until it ends (the signal may come before the open waits).
    for (int i = 0; i < 2000 && !done; ++i) {
      ::pthread_kill(reader.native_handle(), SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!done) {  // a writer that comes and goes lets the open end
      const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (w >= 0) ::close(w);
    }
    reader.join();
    EXPECT_EQ(error.os_code, EINTR) << which;
    EXPECT_GE(g_checks.load(), 1);
  }
}

// A folder where everyone may make files and only owners may remove them
// (sticky, writable by all, like /tmp): a link or a file that another user
// planted there does not steer a write, whatever the system's own guards
// say.  The link is followed and the file written only when it belongs to
// the writer or to the folder's owner, or when the folder is not open to
// all.
TEST(SettingsFiles, LinksAndFilesPlantedInASharedFolderAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  for (const tk::testing::SharedFolderCase& c : tk::testing::shared_folder_cases()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const tk::testing::PlantedEntry p(dir, c, "s.toml");
    EXPECT_EQ(exit_code_as_user(c.writer, [&] { return error_of(write_file_atomic(p.write_to, bytes_of("new = 1\n"))); }),
              c.error);
    if (c.error == 0) {
      EXPECT_EQ(slurp(p.lands), "new = 1\n");
      p.expect_entries(c, 0, true);
    } else {
      p.expect_refused(c);
    }
  }
}

// A diff's target is found as the write will find it, before a byte of it
// is read: an entry that another user planted in a shared folder is refused
// at once (a pipe of theirs is not waited on, a file of theirs not read),
// and the same diff applies where the write would go through.
TEST(SettingsFiles, DiffTargetsPlantedInASharedFolderAreRefusedBeforeTheyAreRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  for (const tk::testing::SharedFolderCase& c : tk::testing::shared_folder_cases()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const tk::testing::PlantedEntry p(dir, c, "s.toml");
    // Fits where the write goes through; a refused file of another user's
    // would not fit it either, so reading it first fails otherwise.
    const std::string old_line = c.error == 0 && !p.before.empty() ? p.before : "secret = 1\n";
    const Bytes diff = gzip_compress(bytes_of("--- original\n+++ modified\n@@ -1 +1 @@\n-" + old_line + "+new = 1\n"));
    // A dangling link has nothing to patch.
    const bool dangling = c.kind == tk::testing::Planted::link_to_new;
    const int expected = c.error != 0 ? c.error : dangling ? ENOENT : 0;
    const int code = exit_code_as_user(c.writer, [&] {
      ::alarm(20);  // a read waiting on the pipe ends the child instead of the test
      auto r = apply_diff_to_file(diff, p.write_to);
      if (r) return 0;
      const auto* e = std::get_if<IoError>(&r.error());
      return e == nullptr ? 253 : e->os_code != 0 ? e->os_code : 254;
    });
    EXPECT_EQ(code, expected);
    if (expected == 0) {
      EXPECT_EQ(slurp(p.lands), "new = 1\n");
      p.expect_entries(c, 0, true);
    } else {
      p.expect_refused(c);
    }
  }
}

namespace {

// Installs on the calling thread a filter under which the system holds each
// open of a file (an openat without O_PATH: the walk of a path looks names
// up with O_PATH) until a listener lets it go on; returns the listener, or
// -1 where no such filter can be installed.  The filter stays on the thread:
// for a child process only.
int hold_opens_of_this_thread() {
#if defined(__x86_64__)
  constexpr uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr uint32_t arch = AUDIT_ARCH_AARCH64;
#else
  constexpr uint32_t arch = 0;  // not tried elsewhere
#endif
  if (arch == 0 || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) return -1;
  // The low half of openat's flags, its third argument.
  constexpr uint32_t flags_at = offsetof(seccomp_data, args) + 2 * sizeof(uint64_t);
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flags_at),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_PATH, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
  };
  sock_fprog prog{static_cast<unsigned short>(std::size(code)), code};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return int(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog));
}

// Runs `call` in a child process whose first open of a file waits until
// `between` has run in the child's other thread: so a test changes a folder
// after a walk has checked the last name of a path and before it opens it.
// Every other open goes on at once.  Returns call()'s result (an errno, 0),
// 77 where opens cannot be held here, -1 when the child did not exit (an
// alarm ends one that waits).
template <class Between, class Call>
int exit_code_with_first_open_held(Between&& between, Call&& call) {
  return exit_code_in_child([&] {
    ::alarm(20);
    int listener[2];
    if (::pipe(listener) != 0) return 77;
    // Started before the filter, which it must not be under.
    std::thread([&] {
      int fd = -1;
      if (::read(listener[0], &fd, sizeof fd) != ssize_t(sizeof fd)) return;
      bool first = true;
      while (true) {
        seccomp_notif held{};
        if (::ioctl(fd, SECCOMP_IOCTL_NOTIF_RECV, &held) != 0) {
          if (errno == EINTR) continue;
          return;
        }
        if (std::exchange(first, false)) between();
        seccomp_notif_resp go_on{};
        go_on.id = held.id;
        go_on.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ::ioctl(fd, SECCOMP_IOCTL_NOTIF_SEND, &go_on);
      }
    }).detach();
    const int fd = hold_opens_of_this_thread();
    if (fd < 0 || ::write(listener[1], &fd, sizeof fd) != ssize_t(sizeof fd)) return 77;
    // Ends here, while the listener's thread still sees this frame.
    ::_exit(call());
  });
}

}  // namespace

// A pipe renamed over the last name of a path after the walk checked that
// name and before it opens it is not the file opened: planted in a shared
// folder (another user's, or one with a second name) it is refused at once,
// as if it had been there from the start.  The read of a diff's target does
// not wait in the open for the pipe's writer, and a write does not fail for
// want of its reader (ENXIO).
TEST(SettingsFiles, PipeRenamedOverACheckedNameIsRefusedNotWaitedOn) {
  struct Case {
    const char* what;
    bool another_users;  // else the pipe's other name makes it planted
    bool diff;           // else a write
  };
  const Case cases[] = {
      {"another user's pipe, a diff's target", true, true},
      {"another user's pipe, a write's target", true, false},
      {"a pipe with another name, a diff's target", false, true},
      {"a pipe with another name, a write's target", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.another_users && ::geteuid() != 0) continue;  // giving the pipe away needs root
    TempDir dir;
    const std::string shared = dir.file("shared");
    std::filesystem::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string target = dir.write("shared/s.toml", bytes_of("secret = 1\n"));
    const std::string pipe = shared + "/.incoming";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
    if (c.another_users) {
      ASSERT_EQ(::chown(pipe.c_str(), tk::testing::kOtherUser, tk::testing::kOtherUser), 0);
    } else {
      ASSERT_EQ(::link(pipe.c_str(), dir.file("pipe").c_str()), 0);
    }
    const Bytes diff = gzip_compress(bytes_of("--- original\n+++ modified\n@@ -1 +1 @@\n-secret = 1\n+new = 1\n"));
    const int code = exit_code_with_first_open_held(
        [&] { ::rename(pipe.c_str(), target.c_str()); },
        [&] {
          if (!c.diff) return error_of(write_file_atomic(target, bytes_of("new = 1\n")));
          auto r = apply_diff_to_file(diff, target);
          if (r) return 0;
          const auto* e = std::get_if<IoError>(&r.error());
          return e == nullptr ? 253 : e->os_code != 0 ? e->os_code : 254;
        });
    if (code == 77) GTEST_SKIP() << "opens cannot be held here";
    EXPECT_EQ(code, EACCES);
    // The pipe stays under the name, and nothing was added beside it.
    EXPECT_TRUE(is_fifo(target));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shared), {}), 1);
  }
}

// Where no process table is mounted (here: a tmpfs hides it), the file a
// walk checked cannot be opened through its descriptor: its name is opened
// again, so that settings files are still replaced, patched and reached
// through links.
TEST(SettingsFiles, FilesAreRewrittenWhereNoProcessTableIsMounted) {
  TempDir dir;
  const std::string file = dir.write("s.toml", bytes_of("a = 1\n"));
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  std::filesystem::create_symlink(file, dir.file("link.toml"));
  const int code = exit_code_on_own_tmpfs("/proc", "size=64k", [&] {
    if (::access("/proc/self/fd", F_OK) == 0) ::_exit(78);
    if (!write_file_atomic(dir.file("link.toml"), bytes_of("a = 2\n"))) ::_exit(1);
    const Bytes diff = gzip_compress(bytes_of("--- original\n+++ modified\n@@ -1 +1 @@\n-a = 2\n+a = 3\n"));
    if (!apply_diff_to_file(diff, file)) ::_exit(2);
    return 0;
  });
  if (code == 77 || code == 78) GTEST_SKIP() << "cannot hide the process table here";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(slurp(file), "a = 3\n");
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"link.toml", "s.toml"}));
}

// A write in place (here: a file with two names) on a full disk fails
// before a byte changes: the new length is reserved first.  The space it
// took goes back, so that a text that fits is written afterwards.
TEST(SettingsFiles, WriteInPlaceOnAFullDiskKeepsTheOldText) {
  TempDir dir;
  const std::string mnt = dir.file("mnt");
  std::filesystem::create_directory(mnt);
  // Not the tmpfs's own mode (sticky and open to all), where a file with two
  // names is refused.
  const int code = exit_code_on_own_tmpfs(mnt, "size=300k,mode=0755", [&] {
    const std::string a = mnt + "/a.toml", b = mnt + "/b.toml";
    const Bytes old = pattern(100000);
    {
      std::ofstream out(a, std::ios::binary);
      out.write(reinterpret_cast<const char*>(old.data()), std::streamsize(old.size()));
    }
    if (::link(a.c_str(), b.c_str()) != 0) ::_exit(76);
    const ino_t ino = inode_of(a);
    auto free_blocks = [&] {
      struct statfs fs{};
      return ::statfs(mnt.c_str(), &fs) == 0 ? (unsigned long long)fs.f_bfree : 0ULL;
    };
    const auto free_before = free_blocks();
    auto r = write_file_atomic(b, Bytes(600000, 'n'));
    if (r || r.error().os_code != ENOSPC) ::_exit(1);
    if (bytes_of(slurp(a)) != old || bytes_of(slurp(b)) != old) ::_exit(2);
    if (inode_of(a) != ino) ::_exit(3);
    if (free_blocks() != free_before) ::_exit(4);
    // Longer than the old text and still fitting, then shorter.
    for (size_t n : {180000u, 5000u}) {
      const Bytes text(n, 'f');
      if (!write_file_atomic(b, text)) ::_exit(5);
      if (bytes_of(slurp(a)) != text || inode_of(a) != ino) ::_exit(6);
    }
    if (std::distance(std::filesystem::directory_iterator(mnt), {}) != 2) ::_exit(7);
    return 0;
  });
  if (code == 77) GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(code, 0);
}

namespace {

// A descriptor closed at the end of its scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// A name that leads through a descriptor link of the process table
// (/proc/self/fd/N, which /dev/stdout names) is opened as a plain open would
// open it: a pipe is written through, a regular file written in place, so
// the descriptor still holds the file that now has the new text.
TEST(SettingsFiles, DescriptorLinksAreOpenedAsAPlainOpenWould) {
  IgnoreSigpipe guard;
  TempDir dir;
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  Fd read_end(ends[0]), write_end(ends[1]);
  const std::string held = dir.write("held.toml", bytes_of(std::string(5000, 'o')));
  Fd file(::open(held.c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
  ASSERT_GE(file.fd, 0);
  const ino_t ino = inode_of(held);
  const std::string via_pipe = "/proc/self/fd/" + std::to_string(write_end.fd);
  const std::string via_file = "/proc/self/fd/" + std::to_string(file.fd);
  // As /dev/stdout names its descriptor: a link to the process table's.
  std::filesystem::create_symlink(via_pipe, dir.file("pipe_link.toml"));
  std::filesystem::create_symlink(via_file, dir.file("file_link.toml"));
  for (const std::string& path : {via_file, dir.file("file_link.toml")}) {
    SCOPED_TRACE(path);
    const std::string text = "through " + path + "\n";
    auto r = write_file_atomic(path, bytes_of(text));
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(slurp(held), text);
    EXPECT_EQ(inode_of(held), ino);
    struct stat st{};
    ASSERT_EQ(::fstat(file.fd, &st), 0);
    EXPECT_EQ(st.st_ino, ino);
    EXPECT_EQ(st.st_nlink, 1u);  // still the named file
  }
  for (const std::string& path : {via_pipe, dir.file("pipe_link.toml")}) {
    SCOPED_TRACE(path);
    const std::string text = "through " + path + "\n";
    auto r = write_file_atomic(path, bytes_of(text));
    ASSERT_TRUE(r.has_value()) << r.error().text();
    std::string got(text.size() + 1, '\0');
    ASSERT_EQ(::read(read_end.fd, got.data(), got.size()), ssize_t(text.size()));
    got.resize(text.size());
    EXPECT_EQ(got, text);
    // The process's own end keeps waiting for nothing.
    EXPECT_EQ(::fcntl(write_end.fd, F_GETFL) & O_NONBLOCK, 0);
  }
  // A removed file that only the descriptor holds is written in place too.
  ASSERT_EQ(::unlink(held.c_str()), 0);
  ASSERT_TRUE(write_file_atomic(via_file, bytes_of("gone\n")).has_value());
  std::string got(16, '\0');
  ASSERT_EQ(::pread(file.fd, got.data(), got.size(), 0), 5);
  EXPECT_EQ(got.substr(0, 5), "gone\n");
  // No pipe reader: the write fails at once, as a plain write would.
  read_end = Fd(-1);
  EXPECT_EQ(error_of(write_file_atomic(via_pipe, bytes_of("x\n"))), EPIPE);
  // A descriptor that is not open.
  write_end = Fd(-1);
  EXPECT_EQ(error_of(write_file_atomic(via_pipe, bytes_of("x\n"))), ENOENT);
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"file_link.toml", "pipe_link.toml"}));
}

// A new file takes only a free name: a file or a link that another user
// puts under the name while the new text is being written is looked at
// again, and refused as if it had been there from the start.
TEST(SettingsFiles, NameTakenWhileTheNewFileIsMadeIsLookedAtAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const uid_t other = 12345;
  for (const bool as_link : {false, true}) {
    SCOPED_TRACE(as_link ? "a link" : "a file");
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    const std::string priv = dir.file("private"), shared = dir.file("shared");
    std::filesystem::create_directory(priv);
    std::filesystem::create_directory(shared);
    ASSERT_EQ(::chmod(priv.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string target = shared + "/s.toml";
    HeldWrite held("secret = 1\n", "secret = 2\n");
    if (!held.ready()) GTEST_SKIP() << "no userfaultfd here";
    Result<void, IoError> r;
    std::thread writer([&] { r = write_file_atomic(target, held.bytes()); });
    EXPECT_TRUE(held.wait_until_held());
    EXPECT_EQ(exit_code_as_user(other,
                                [&] {
                                  if (as_link) return ::symlink((priv + "/new.toml").c_str(), target.c_str()) == 0 ? 0 : 1;
                                  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                                  return fd >= 0 && ::write(fd, "theirs\n", 7) == 7 ? 0 : 1;
                                }),
              0);
    held.release();
    writer.join();
    EXPECT_EQ(error_of(r), EACCES);
    struct stat st{};
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, other);
    if (!as_link) {
      EXPECT_TRUE(slurp(target) == "theirs\n");  // not the long new text
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shared), {}), 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(priv), {}), 0);
  }
}
