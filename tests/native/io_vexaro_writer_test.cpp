#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <climits>

#include <filesystem>
#include <thread>

#include "file_size_limit.hpp"
#include "io/file_names.hpp"
#include "io/listing.hpp"
#include "io/vexaro/reader.hpp"
#include "io/vexaro/writer.hpp"
#include "log_capture.hpp"
#include "scoped_env.hpp"
#include "shared_folder.hpp"
#include "temp_dir.hpp"

namespace tk {
namespace {

using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;
namespace fs = std::filesystem;

// A frame of exactly `total` bytes (at least 24): one object "n" whose
// payload byte is `tag`.
VXFrame frame_of_size(size_t total, uint8_t tag = 0) {
  VXFrame f;
  VXFrameObject o;
  o.ftype = VXFrameObjectType::TofPacket;
  // 12 frame + 13 index ("n") + 10 object overhead around the payload.
  o.payload.assign(total - 35, tag);
  EXPECT_TRUE(f.put_object(o, "n"));
  EXPECT_EQ(f.to_bytestream().size(), total);
  return f;
}

VXWriter open_ok(const std::string& dir, uint32_t run, std::optional<uint64_t> subrun = std::nullopt,
                 std::optional<std::string> ts = std::string("240101_000000UTC")) {
  auto w = VXWriter::open(dir, run, subrun, std::move(ts));
  if (!w) ADD_FAILURE() << w.error().text();
  return std::move(*w);
}

uint64_t file_size(const std::string& p) { return fs::file_size(p); }

TEST(VXWriter, NamesAndFirstFile) {
  TempDir dir;
  {
    // Without subrun and time stamp: subrun 0 and the current UTC time.
    ::testing::internal::CaptureStdout();
    auto w = VXWriter::open(dir.path(), 7, std::nullopt, std::nullopt);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(w);
    const std::string name = fs::path(w->current_path()).filename().string();
    EXPECT_EQ(w->current_path(), dir.path() + "/" + name);
    EXPECT_EQ(out, "Writing to file " + w->current_path() + "\n");
    EXPECT_TRUE(rundata_from_file(name, std::nullopt).value_or(std::nullopt));
    EXPECT_EQ(name.rfind("Run7_0.", 0), 0u);
    EXPECT_TRUE(fs::exists(w->current_path()));
    EXPECT_EQ(w->directory(), dir.path() + "/");
  }
  {
    ::testing::internal::CaptureStdout();
    VXWriter w = open_ok(dir.path() + "/", 7, 3);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(w.current_path(), dir.path() + "/Run7_3.240101_000000UTC.zelk");
    EXPECT_EQ(w.directory(), dir.path() + "/");
    EXPECT_EQ(w.text(), "<VXWriter:\n  path: " + dir.path() + "/>");
    EXPECT_EQ(w.mbytes_per_file(), 420u);
    EXPECT_EQ(w.file_counter(), 1u);
    EXPECT_EQ(w.bytes_in_file(), 0u);
    EXPECT_FALSE(w.file_timestamp());
    struct stat st {};
    ASSERT_EQ(::stat(w.current_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~[] {
      mode_t m = ::umask(0);
      ::umask(m);
      return m;
    }());
  }
}

TEST(VXWriter, EmptyDirectoryIsRoot) {
  ::testing::internal::CaptureStdout();
  auto w = VXWriter::open("", 4294967295u, 99, "991231_235959UTC");
  ::testing::internal::GetCapturedStdout();
  const std::string path = "/Run4294967295_99.991231_235959UTC.zelk";
  if (w) {
    EXPECT_EQ(w->directory(), "/");
    EXPECT_EQ(w->current_path(), path);
    std::error_code ec;
    fs::remove(path, ec);
  } else {
    EXPECT_EQ(w.error().text(), "Unable to open file " + path);
  }
}

TEST(VXWriter, OpenFailure) {
  TempDir dir;
  ::testing::internal::CaptureStdout();
  auto w = VXWriter::open(dir.file("missing"), 1, std::nullopt, "240101_000000UTC");
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(w);
  const std::string path = dir.file("missing") + "/Run1_0.240101_000000UTC.zelk";
  EXPECT_EQ(w.error().text(), "Unable to open file " + path);
  EXPECT_EQ(w.error().os_code, ENOENT);
  EXPECT_EQ(out, "Writing to file " + path + "\n");
  // A path longer than the system takes, however its names are spelt.
  std::string dots;
  while (dots.size() < PATH_MAX) dots += "./";
  ::testing::internal::CaptureStdout();
  auto long_path = VXWriter::open(dir.file(dots), 1, std::nullopt, "240101_000000UTC");
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(long_path);
  EXPECT_EQ(long_path.error().os_code, ENAMETOOLONG);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(VXWriter, RotationBySize) {
  TempDir dir;
  ::testing::internal::CaptureStdout();
  VXWriter w = open_ok(dir.path(), 5);
  ::testing::internal::GetCapturedStdout();
  w.set_mbytes_per_file(1);
  LogCapture logs;
  for (uint8_t i = 0; i < 7; ++i) ASSERT_TRUE(w.add_frame(frame_of_size(400000, i)));
  // Three frames reach 1 200 000 >= 1 MiB; the fourth starts subrun 1 with
  // the current time in its name.
  auto files = list_files_sorted(dir.path());
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 3u);
  EXPECT_EQ((*files)[0], dir.path() + "/Run5_0.240101_000000UTC.zelk");
  EXPECT_EQ(file_size((*files)[0]), 1200000u);
  EXPECT_EQ(file_size(w.current_path()), 400000u);
  EXPECT_EQ(w.bytes_in_file(), 400000u);
  EXPECT_EQ(w.file_counter(), 3u);
  const std::string second = fs::path(w.current_path()).filename().string();
  EXPECT_EQ(second.rfind("Run5_2.", 0), 0u);
  EXPECT_EQ(logs.messages(log::Level::Info).size(), 2u);
  EXPECT_EQ(logs.messages(log::Level::Info)[0].rfind("Writing to file " + dir.path() + "/Run5_1.", 0), 0u);
  EXPECT_EQ(logs.messages(log::Level::Debug).size(), 7u);
  EXPECT_TRUE(logs.errors().empty());

  // Everything reads back in order, file by file in subrun order.
  ScopedEnv db("TARVIK_DB_URL", std::string("/nonexistent-dir/db.sqlite"));
  std::vector<std::string> by_subrun(3);
  for (const auto& f : *files) {
    auto data = rundata_from_file(fs::path(f).filename().string(), std::nullopt).value_or(std::nullopt);
    ASSERT_TRUE(data);
    for (const auto& [k, v] : *data)
      if (k == "subrun") by_subrun.at(std::stoul(v)) = f;
  }
  std::vector<uint8_t> tags;
  for (const auto& f : by_subrun) {
    auto r = VXReader::open(f);
    ASSERT_TRUE(r);
    while (auto fr = r->next()) tags.push_back(fr->get_object("n")->payload.at(0));
  }
  EXPECT_EQ(tags, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(VXWriter, NoRotationAtZero) {
  TempDir dir;
  ::testing::internal::CaptureStdout();
  VXWriter w = open_ok(dir.path(), 5);
  ::testing::internal::GetCapturedStdout();
  w.set_mbytes_per_file(0);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(w.add_frame(frame_of_size(400000)));
  EXPECT_EQ(file_size(w.current_path()), 1600000u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
  // A huge limit is never reached (and does not overflow).
  w.set_mbytes_per_file(UINT64_MAX);
  ASSERT_TRUE(w.add_frame(frame_of_size(100)));
  EXPECT_EQ(w.file_counter(), 1u);
}

TEST(VXWriter, FixedTimestampAndAppending) {
  TempDir dir;
  ::testing::internal::CaptureStdout();
  VXWriter w = open_ok(dir.path(), 9, 1, "240202_020202UTC");
  ::testing::internal::GetCapturedStdout();
  const std::string first = w.current_path();
  ASSERT_TRUE(w.set_file_timestamp("240202_020202UTC"));
  w.set_mbytes_per_file(1);
  ASSERT_TRUE(w.add_frame(frame_of_size(1048576)));  // limit reached: rotates to subrun 1 = the first file
  EXPECT_EQ(w.current_path(), first);
  ASSERT_TRUE(w.add_frame(frame_of_size(1048576)));
  ASSERT_TRUE(w.add_frame(frame_of_size(1048576)));
  EXPECT_EQ(file_size(first), 2u * 1048576);
  EXPECT_EQ(file_size(dir.path() + "/Run9_2.240202_020202UTC.zelk"), 1048576u);
  EXPECT_EQ(w.current_path(), dir.path() + "/Run9_3.240202_020202UTC.zelk");
  EXPECT_EQ(file_size(w.current_path()), 0u);
}

TEST(VXWriter, FailedRotationKeepsWriting) {
  TempDir dir;
  const std::string sub = dir.file("sub");
  fs::create_directory(sub);
  ::testing::internal::CaptureStdout();
  VXWriter w = open_ok(sub, 3);
  ::testing::internal::GetCapturedStdout();
  const std::string first = w.current_path();
  w.set_mbytes_per_file(1);
  // The directory goes away under the open file: the next file cannot be made.
  const std::string moved = dir.file("moved");
  fs::rename(sub, moved);
  auto r = w.add_frame(frame_of_size(1048576));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().rfind("Unable to open file " + sub + "/Run3_1.", 0), 0u) << r.error().text();
  EXPECT_EQ(w.current_path(), first);
  EXPECT_EQ(w.bytes_in_file(), 0u);
  EXPECT_EQ(w.file_counter(), 1u);
  // Still writable: the frame is in the old file, and later ones follow it.
  ASSERT_TRUE(w.add_frame(frame_of_size(1000)));
  EXPECT_EQ(file_size(moved + "/" + fs::path(first).filename().string()), 1048576u + 1000u);
}

// A write refused by the file-size limit (EFBIG, as a full disk refuses
// with ENOSPC).  Every failed write is returned, and the file ends with the
// last whole frame.
TEST(VXWriter, FailedWriteIsReturnedAndLeavesNoPartialFrame) {
  TempDir dir;
  ::testing::internal::CaptureStdout();
  VXWriter w = open_ok(dir.path(), 5);
  ::testing::internal::GetCapturedStdout();
  const std::string path = w.current_path();
  const int code = tk::testing::exit_code_under_file_size_limit(2500, [&] {
    // Two whole frames fit; the third would cross the limit (a partial
    // write, then EFBIG); so would every later one.
    if (!w.add_frame(frame_of_size(1000, 1)) || !w.add_frame(frame_of_size(1000, 2))) return 1;
    for (int i = 0; i < 3; ++i) {
      auto r = w.add_frame(frame_of_size(1000, 3));
      if (r || r.error().text().find("failed! File too large (os error 27)") == std::string::npos ||
          r.error().os_code != EFBIG)
        return 2;
    }
    return w.bytes_in_file() != 2000 ? 3 : 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(file_size(path), 2000u);
  // What is there reads back as the two frames.
  auto frames = VXReader::open(path);
  ASSERT_TRUE(frames);
  size_t n = 0;
  while (auto f = frames->next()) ++n;
  EXPECT_EQ(n, 2u);
}

TEST(VXWriter, TimestampsThatLeaveTheDirectoryAreRefused) {
  TempDir dir;
  for (const std::string& bad : {std::string("x/../../escaped"), std::string("a/b"), std::string(".."),
                                 std::string("24..01"), std::string("240101\0x", 8)}) {
    ::testing::internal::CaptureStdout();
    auto w = VXWriter::open(dir.path(), 1, std::nullopt, bad);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(w) << bad;
    EXPECT_EQ(w.error().text().rfind("Invalid time stamp \"", 0), 0u) << w.error().text();
  }
  ::testing::internal::CaptureStdout();
  VXWriter w = open_ok(dir.path(), 1, std::nullopt, "240101_000000UTC");
  ::testing::internal::GetCapturedStdout();
  auto r = w.set_file_timestamp("x/../../escaped");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid time stamp \"x/../../escaped\": it must not hold a path separator, \"..\" or a NUL byte");
  EXPECT_EQ(w.file_timestamp(), std::nullopt);
  EXPECT_EQ(VXWriter::timestamp_problem(std::string("a\0b", 3)),
            "Invalid time stamp \"a\\0b\": it must not hold a path separator, \"..\" or a NUL byte");
  // Dots alone are fine.
  EXPECT_TRUE(w.set_file_timestamp("240101.000000UTC"));
  // Only the one writer's file was made, and nothing outside the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
  EXPECT_FALSE(fs::exists(fs::path(dir.path()).parent_path() / "escaped"));
}

// A named pipe under the name of a frame file: without a reader the writer
// fails at once (ENXIO) instead of waiting for one for ever; with one, the
// frames go through it whole, however much larger than the pipe's buffer.
TEST(VXWriter, NamedPipeIsWrittenThroughAndNeverWaitedFor) {
  TempDir dir;
  const std::string ts = "240101_000000UTC", fifo = dir.file("Run2_0." + ts + ".zelk");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // In a child, which an alarm ends should the open wait.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(10);
    auto w = VXWriter::open(dir.path(), 2, 0, ts);
    ::_exit(w ? 0 : w.error().text() == "Unable to open file " + fifo ? testing::error_of(w) : 253);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), ENXIO);

  const int rfd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(rfd, 0);
  std::optional<VXWriter> w;
  {
    ::testing::internal::CaptureStdout();
    auto opened = VXWriter::open(dir.path(), 2, 0, ts);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened) << opened.error().text();
    w.emplace(std::move(*opened));
  }
  Bytes got;
  std::thread reader([&] {
    uint8_t buf[65536];
    pollfd p{rfd, POLLIN, 0};
    while (::poll(&p, 1, 5000) > 0) {
      const ssize_t n = ::read(rfd, buf, sizeof buf);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
  });
  const VXFrame frame = frame_of_size(300000, 5);
  const auto r = w->add_frame(frame);
  w.reset();
  reader.join();
  ::close(rfd);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(got, frame.to_bytestream());
}

// A folder that everyone may write and only owners may clean up (sticky and
// open to all, like /tmp): a link or a file that another user planted under
// the name of a frame file does not steer the frames, whatever the system's
// own guards say, neither at the first file nor at a rotation.  The
// writer's own entries and those of the folder's owner are used as a plain
// open uses them: a link is followed, a file appended to.
TEST(VXWriter, LinksAndFilesPlantedInASharedFolderAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const std::string ts = "240101_000000UTC";
  const VXFrame small = frame_of_size(100, 7), big = frame_of_size(1048576, 8);
  const Bytes small_bytes = small.to_bytestream();
  for (const bool rotating : {false, true}) {
    for (const testing::SharedFolderCase& c : testing::shared_folder_cases()) {
      // At a rotation the folder is the writer's from its first file on.
      if (rotating && testing::on_the_way(c.kind)) continue;
      SCOPED_TRACE(c.what + (rotating ? ", at a rotation" : ", at the first file"));
      TempDir dir;
      const testing::PlantedEntry p(dir, c, "Run1_1." + ts + ".zelk");
      const std::string folder = fs::path(p.write_to).parent_path().string();
      // The writer's first file, when it rotates into the planted entry.
      const std::string first = folder + "/Run1_0." + ts + ".zelk";
      ::testing::internal::CaptureStdout();
      const int code = testing::exit_code_as_user(c.writer, [&] {
        auto w = VXWriter::open(folder, 1, rotating ? 0 : 1, ts);
        if (!rotating && !w) return w.error().text() == "Unable to open file " + p.write_to ? testing::error_of(w) : 253;
        if (!w || !w->set_file_timestamp(ts)) return 252;
        w->set_mbytes_per_file(1);
        auto r = rotating ? w->add_frame(big) : Result<void, IoError>{};
        if (!r && r.error().text() != "Unable to open file " + p.write_to) return 251;
        // Refused: the writer goes on with its first file.
        if (w->current_path() != (r ? p.write_to : first) || !w->add_frame(small)) return 250;
        return testing::error_of(r);
      });
      ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(code, c.error);
      const size_t made = rotating ? 1 : 0;
      if (c.error == 0) {
        EXPECT_EQ(testing::slurp(p.lands), p.before + std::string(small_bytes.begin(), small_bytes.end()));
        p.expect_entries(c, made, true);
      } else {
        p.expect_refused(c, made);
      }
      if (rotating) {
        EXPECT_EQ(file_size(first), big.to_bytestream().size() + (c.error == 0 ? 0 : small_bytes.size()));
      }
    }
  }
}

}  // namespace
}  // namespace tk
