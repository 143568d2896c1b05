#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "address_space_limit.hpp"
#include "bytes_read.hpp"
#include "io/progress_bar.hpp"
#include "io/tof_reader.hpp"
#include "log_capture.hpp"
#include "pipe_watch.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace tk {
namespace {

using testing::LogCapture;
using testing::PipeWatch;
using testing::TempDir;
using B = std::vector<uint8_t>;

// One record as written on disk: AA AA, type, u32 size, payload, tail.
B record(uint8_t type, const B& payload, uint16_t tail = 0x5555) {
  B b{0xAA, 0xAA, type};
  const auto n = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(n >> (8 * i)));
  b.insert(b.end(), payload.begin(), payload.end());
  b.push_back(static_cast<uint8_t>(tail));
  b.push_back(static_cast<uint8_t>(tail >> 8));
  return b;
}
B cat(std::initializer_list<B> parts) {
  B out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

constexpr uint8_t kRBEvent = 20, kTofEvent = 23, kMasterTrigger = 60, kRBMoniData = 100;

TofPacketReader open_ok(const std::string& path) {
  auto r = TofPacketReader::open(path);
  if (!r) ADD_FAILURE() << r.error();
  return std::move(*r);
}

std::vector<TofPacket> drain(TofPacketReader& r) {
  std::vector<TofPacket> out;
  while (auto p = r.next()) out.push_back(std::move(*p));
  return out;
}

// Three run files in a directory, written in reverse name-time order.
struct ThreeFiles {
  TempDir dir;
  std::string a, b, c;
  explicit ThreeFiles(const B& third = record(kRBMoniData, {3})) {
    c = dir.write("Run1_2.240501_120002UTC.tof.zelk", third);
    b = dir.write("Run1_1.240501_120001UTC.tof.zelk", record(kRBMoniData, {2}));
    a = dir.write("Run1_0.240501_120000UTC.tof.zelk", cat({record(kTofEvent, {1}), record(kRBEvent, {1, 1})}));
  }
};

TEST(TofReader, ByteVectors) {
  struct Case {
    const char* name;
    B bytes;
    TofPacketType type;
    B payload;
    uint64_t cursor;
  };
  const Case cases[] = {
      {"junk before the head", {0x01, 0x02, 0xAA, 0x12, 0xAA, 0xAA, 0x64, 3, 0, 0, 0, 'X', 'Y', 'Z', 0x55, 0x55},
       TofPacketType::RBMoniData, {'X', 'Y', 'Z'}, 16},
      {"third AA is the type", {0xAA, 0xAA, 0xAA, 5, 0, 0, 0, 1, 2, 3, 4, 5, 0x55, 0x55}, TofPacketType::Unknown,
       {1, 2, 3, 4, 5}, 14},
      {"empty TofEvent", {0xAA, 0xAA, 0x17, 0, 0, 0, 0, 0x55, 0x55}, TofPacketType::TofEvent, {}, 9},
      {"AA then other byte", {0xAA, 0x00, 0xAA, 0xAA, 0x14, 1, 0, 0, 0, 7, 0x55, 0x55}, TofPacketType::RBEvent,
       {7}, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    auto r = open_ok(d.write("f.bin", c.bytes));
    auto p = r.next();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->packet_type, c.type);
    EXPECT_EQ(p->payload, c.payload);
    EXPECT_EQ(r.cursor(), c.cursor);
    EXPECT_EQ(r.n_read(), 1u);
    // Only TofEvent packets carry the reader's map; the others their own.
    EXPECT_EQ(p->paddles == r.paddles(), c.type == TofPacketType::TofEvent);
    EXPECT_FALSE(r.next());
  }
}

TEST(TofReader, FilterSeeksOverOtherTypes) {
  TempDir d;
  auto r = open_ok(d.write("f.bin", cat({record(kTofEvent, {1, 2}), record(kRBEvent, {3}),
                                         record(kMasterTrigger, {4, 5, 6})})));
  r.set_filter(TofPacketType::RBEvent);
  auto got = drain(r);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].packet_type, TofPacketType::RBEvent);
  EXPECT_EQ(got[0].payload, B{3});
  EXPECT_EQ(r.n_read(), 1u);
  EXPECT_EQ(r.count_packets(), 3u);
}

// A record with its size field replaced by `size`.
B with_size(B rec, uint32_t size) {
  for (int i = 0; i < 4; ++i) rec[3 + i] = static_cast<uint8_t>(size >> (8 * i));
  return rec;
}

TEST(TofReader, DamagedRecordsAreDroppedAndTheLoopGoesOn) {
  // Five records, the second damaged; whatever the damage, one loop sees
  // the four intact ones, with the filter reading or seeking over it.
  const B good = record(kRBEvent, {2, 2, 2});
  struct Case {
    const char* what;
    B damaged;
    const char* log;
  };
  const Case cases[] = {
      {"wrong tail", record(kRBEvent, {2, 2, 2}, 0x5455), "TofPacket TAIL signature wrong!"},
      {"size too large, inside the file", with_size(good, 30), "TofPacket TAIL signature wrong!"},
      {"size too small", with_size(good, 1), "TofPacket TAIL signature wrong!"},
      {"size past the end of the file", with_size(good, 5000), "TofPacket size beyond the end of the file!"},
      {"size 2^32 - 1", with_size(good, 0xFFFFFFFF), "TofPacket size beyond the end of the file!"},
  };
  for (const auto& c : cases) {
    for (bool filtered : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (filtered ? ", seeked over" : ", read"));
      TempDir d;
      const B bytes = cat({record(kTofEvent, {1}), c.damaged, record(kTofEvent, {3}), record(kTofEvent, {4}),
                           record(kTofEvent, {5})});
      const std::string f = d.write("f.bin", bytes);
      auto r = open_ok(f);
      if (filtered) r.set_filter(TofPacketType::TofEvent);
      LogCapture logs;
      auto got = drain(r);
      ASSERT_EQ(got.size(), 4u);
      for (size_t i = 0; i < 4; ++i) EXPECT_EQ(got[i].payload, B{uint8_t(i ? i + 2 : 1)});
      EXPECT_EQ(r.n_read(), 4u);
      // The damaged record is named with its file and the place of its head.
      const auto debug = logs.messages(log::Level::Debug);
      ASSERT_FALSE(debug.empty());
      EXPECT_EQ(debug[0], std::string(c.log) + " (record at byte 10 of " + f + "; scanning on from byte 11)");
      EXPECT_EQ(r.cursor(), bytes.size());
    }
  }
}

TEST(TofReader, HeadsOverlappingADroppedRecordAreFound) {
  // A dropped record's head can overlap a real one: the scan resumes one
  // byte into the dropped head, never after it.
  B cut_ending_in_marker = record(kRBEvent, {7, 7, 7, 0xAA, 7, 7});
  cut_ending_in_marker.resize(11);  // head, size, payload up to its 0xAA
  ASSERT_EQ(cut_ending_in_marker.back(), 0xAA);
  const B big(300, 2);
  struct Case {
    const char* what;
    std::vector<B> files;
    std::vector<B> payloads;
  };
  const Case cases[] = {
      {"a lone 0xAA before a record", {cat({record(kRBEvent, {1}), B{0xAA}, record(kRBEvent, big), record(kRBEvent, {3})})},
       {{1}, big, {3}}},
      {"a lone 0xAA before a record, filtered", {cat({B{0xAA}, record(kMasterTrigger, big), record(kRBEvent, {3})})},
       {{3}}},
      {"a record cut short on a 0xAA", {cat({record(kRBEvent, {1}), cut_ending_in_marker, record(kRBEvent, {2}),
                                             record(kRBEvent, {3})})},
       {{1}, {2}, {3}}},
      {"a second file starting with a lone 0xAA", {record(kRBEvent, {1}), cat({B{0xAA}, record(kRBEvent, {2})})},
       {{1}, {2}}},
      {"a run of 0xAA before a record", {cat({B(5, 0xAA), record(kRBEvent, {4})})}, {{4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    for (size_t i = 0; i < c.files.size(); ++i)
      d.write("Run1_" + std::to_string(i) + ".240501_12000" + std::to_string(i) + "UTC.tof.zelk", c.files[i]);
    auto r = open_ok(d.path());
    if (std::string(c.what).ends_with("filtered")) r.set_filter(TofPacketType::RBEvent);
    std::vector<B> got;
    for (const auto& p : drain(r)) got.emplace_back(p.payload.begin(), p.payload.end());
    EXPECT_EQ(got, c.payloads);
  }
}

TEST(TofReader, FalseHeadsCostFewBytesOfReading) {
  // Files made of nothing but heads: each claims a size the file holds, or
  // one beyond its end.  Every head is dropped after a look at where its
  // tail would be, so the reader takes in a few times the file, not the
  // claimed sizes of all its heads, wherever those tails lie.  With intact records among them, what
  // is read first and found damaged stays within what the intact ones gave.
  auto head = [](uint32_t size) { return with_size(B{0xAA, 0xAA, kRBEvent, 0, 0, 0, 0}, size); };
  using testing::repeated;
  using testing::walk_of_heads;
  const std::pair<const char*, B> cases[] = {
      {"heads claiming 1 MiB", repeated(head(1u << 20), 2u << 20)},
      {"heads claiming 4 KiB", repeated(head(4096), 1u << 20)},
      {"AA AA 55 55", repeated({0xAA, 0xAA, 0x55, 0x55}, 1u << 20)},
      {"intact records between heads claiming 64 KiB", repeated(cat({record(kRBEvent, B(100, 1)), head(65536)}), 1u << 20)},
      {"intact records of 64 KiB between heads claiming 64 KiB",
       repeated(cat({record(kRBEvent, B(65536, 1)), head(65536)}), 4u << 20)},
      // Tails each just past the look-ahead window read for the head before.
      {"tails just past a doubling window", walk_of_heads(head, 7, 1u << 20)},
      {"tails just past a doubling window, 2 MiB", walk_of_heads(head, 7, 2u << 20)},
      {"tails just past windows of twice the head spacing", walk_of_heads(head, 7, 1u << 20, {14, 14})},
      {"heads 4 KiB apart, tails just past a doubling window", walk_of_heads(head, 7, 1u << 20, {16, 8192, 4086})},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    TempDir d;
    auto r = open_ok(d.write("f.bin", bytes));
    const uint64_t before = testing::bytes_read_by_process();
    const size_t n = drain(r).size();
    const uint64_t taken = testing::bytes_read_by_process() - before;
    EXPECT_LE(taken, 8 * bytes.size()) << n << " records";
  }
}

TEST(TofReader, DamagedRecordsDoNotCountAsSkipped) {
  // skip_ahead passes over intact records only: the damaged first record
  // is dropped, the next one skipped.
  for (const B& damaged : {record(kRBEvent, {1}, 0x5455), with_size(record(kRBEvent, {1}), 4000)}) {
    TempDir d;
    auto r = open_ok(d.write("f.bin", cat({damaged, record(kRBEvent, {2}), record(kRBEvent, {3})})));
    r.set_skip_ahead(1);
    auto got = drain(r);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, B{3});
    EXPECT_EQ(r.n_skipped(), 1u);
  }
}

TEST(TofReader, TruncatedRecordIsDroppedAndTheNextFileRead) {
  TempDir d;
  B cut = record(kRBEvent, {1, 2, 3, 4});
  cut.resize(cut.size() - 3);
  const std::string f0 = d.write("Run1_0.240501_120000UTC.tof.zelk", cat({record(kRBEvent, {1}), cut}));
  const std::string f1 = d.write("Run1_1.240501_120001UTC.tof.zelk", record(kRBEvent, {9}));
  auto r = open_ok(d.path());
  LogCapture logs;
  auto got = drain(r);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].payload, B{9});
  EXPECT_EQ(r.current_filename(), f1);
  // The cut record, then one line per exhausted file.
  const auto debug = logs.messages(log::Level::Debug);
  ASSERT_EQ(debug.size(), 3u);
  EXPECT_EQ(debug[0], "TofPacket size beyond the end of the file! (record at byte 10 of " + f0 +
                          "; scanning on from byte 11)");
  EXPECT_TRUE(debug[1].starts_with("Unable to read from file! "));
  EXPECT_TRUE(debug[2].starts_with("Unable to read from file! "));

  // Counting reads payloads: the cut record is logged and not counted.
  logs.clear();
  EXPECT_EQ(r.count_packets(), 2u);
  EXPECT_EQ(logs.errors(), std::vector<std::string>{"Unable to read 4 bytes from " + f0 +
                                                    "! failed to fill whole buffer"});
  EXPECT_EQ(r.current_filename(), f0);
}

TEST(TofReader, HugeSizeFieldsDoNotAllocateOrCrash) {
  // Sizes far beyond the file: the record is dropped, nothing reserved, and
  // the records behind it are still found.
  TempDir d;
  const B bogus{0xAA, 0xAA, kRBEvent, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3};
  d.write("Run1_0.240501_120000UTC.tof.zelk", bogus);
  d.write("Run1_1.240501_120001UTC.tof.zelk", cat({bogus, bogus}));
  d.write("Run1_2.240501_120002UTC.tof.zelk", cat({B{0xAA, 0xAA, kRBEvent, 0xFF, 0xFF, 0xFF, 0x7F}, record(kRBEvent, {5})}));
  auto r = open_ok(d.path());
  auto got = drain(r);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, B{5});
  EXPECT_EQ(r.count_packets(), 0u);
  ASSERT_TRUE(r.rewind());
  r.set_filter(TofPacketType::TofEvent);  // now every record is seeked over
  EXPECT_FALSE(r.next());
}

TEST(TofReaderDeathTest, ADamagedSizeInsideTheFileReservesNothing) {
  // A size of 192 MiB that the file can hold (zeros after the records), with
  // no tail behind it: the record is dropped before any of it is read, so a
  // process with 64 MiB of address space to spare reads and counts the file.
  TempDir d;
  const B damaged{0xAA, 0xAA, kRBEvent, 0, 0, 0, 0x0C};
  const std::string f = d.write("f.bin", cat({record(kRBEvent, {1}), damaged, record(kRBEvent, {2})}));
  std::filesystem::resize_file(f, (uint64_t{200} << 20));  // a sparse tail of zeros
  EXPECT_EXIT(
      {
        if (!testing::limit_address_space_to_current_plus(uint64_t{64} << 20)) std::_Exit(2);
        auto r = TofPacketReader::open(f);
        if (!r) std::_Exit(3);
        std::vector<TofPacket> got = drain(*r);
        if (got.size() != 2 || got[1].payload != B{2}) std::_Exit(4);
        // Counting reads the claimed bytes (it trusts sizes) but keeps none.
        std::_Exit(r->count_packets() == 2 ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(TofReader, PayloadsLargerThanOneReadPieceArriveWhole) {
  TempDir d;
  B big(17u << 20);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31 + (i >> 12));
  B cut = record(kRBEvent, big);
  cut.resize(cut.size() - 1000);
  auto r = open_ok(d.write("f.bin", cat({record(kRBEvent, big), cut})));
  auto p = r.next();
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->payload == big);
  EXPECT_FALSE(r.next());  // the cut copy fails at the end of the file
  EXPECT_EQ(r.count_packets(), 1u);
}

TEST(TofReader, FilesInNameTimeOrderAndCursorPerFile) {
  ThreeFiles f;
  auto r = open_ok(f.dir.path());
  EXPECT_EQ(r.filenames(), (std::vector<std::string>{f.a, f.b, f.c}));
  EXPECT_EQ(r.current_filename(), f.a);
  ASSERT_TRUE(r.next());
  ASSERT_TRUE(r.next());
  EXPECT_EQ(r.cursor(), 21u);
  auto p = r.next();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->payload, B{2});
  EXPECT_EQ(r.current_filename(), f.b);
  EXPECT_EQ(r.cursor(), 10u);
}

TEST(TofReader, SkipAheadAndStopAfter) {
  TempDir d;
  B bytes;
  for (uint8_t i = 0; i < 6; ++i) bytes = cat({bytes, record(i % 2 ? kRBEvent : kTofEvent, {i})});
  auto r = open_ok(d.write("f.bin", bytes));
  r.set_filter(TofPacketType::RBEvent);  // payloads 1, 3, 5
  r.set_skip_ahead(1);
  r.set_stop_after(1);
  EXPECT_EQ(r.text().substr(0, r.text().find('\n')),
            "<TofPacketReader :read 0 packets, filter RBEvent, range (1..1)");
  auto got = drain(r);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, B{3});
  EXPECT_EQ(r.n_skipped(), 1u);
  EXPECT_EQ(r.n_read(), 1u);
  EXPECT_EQ(r.cursor(), bytes.size());  // the stopped record was seeked over
}

TEST(TofReader, FirstLastRewind) {
  ThreeFiles f;
  auto r = open_ok(f.dir.path());
  auto p1 = r.first();
  auto p2 = r.first();
  ASSERT_TRUE(p1 && p2);
  EXPECT_EQ(p1->payload, p2->payload);
  EXPECT_EQ(p1->packet_type, TofPacketType::TofEvent);
  EXPECT_EQ(r.n_read(), 2u);
  EXPECT_EQ(r.cursor(), 0u);

  auto last = r.last();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->payload, B{3});
  EXPECT_EQ(r.file_idx(), 0u);

  EXPECT_EQ(drain(r).size(), 4u);
  EXPECT_FALSE(r.next());  // exhausted until rewound
  ASSERT_TRUE(r.rewind());
  EXPECT_EQ(drain(r).size(), 4u);
  EXPECT_EQ(r.n_read(), 2u + 1u + 8u);

  r.set_filter(TofPacketType::MasterTrigger);
  EXPECT_FALSE(r.first());
  EXPECT_EQ(r.current_filename(), f.a);
  EXPECT_EQ(r.cursor(), 0u);
}

TEST(TofReader, LastReadsOnlyTheLastFile) {
  B cut = record(kRBEvent, {1, 2});
  cut.pop_back();
  ThreeFiles f(cut);
  auto r = open_ok(f.dir.path());
  EXPECT_FALSE(r.last());
  EXPECT_EQ(r.n_read(), 0u);
  EXPECT_EQ(r.count_packets(), 4u);
}

TEST(TofReader, UnopenableFilesAreSkipped) {
  TempDir d;
  const std::string a = d.write("Run1_0.240501_120000UTC.tof.zelk", record(kRBEvent, {1}));
  const std::string gone = d.file("Run1_1.240501_120001UTC.tof.zelk");
  std::filesystem::create_symlink(d.file("nowhere"), gone);  // listed, but cannot be opened
  d.write("Run1_2.240501_120002UTC.tof.zelk", record(kRBEvent, {2}));
  auto r = open_ok(d.path());
  LogCapture logs;
  EXPECT_EQ(drain(r).size(), 2u);
  EXPECT_EQ(logs.errors(), std::vector<std::string>{"Unable to open file " + gone +
                                                    "! No such file or directory (os error 2)"});

  // A named pipe, or a link to one, among the run's files is not opened
  // (that would wait for a writer for good): logged and passed over.
  TempDir p;
  p.write("Run1_0.240501_120000UTC.tof.zelk", record(kRBEvent, {1}));
  const std::string fifo = p.file("Run1_1.240501_120001UTC.tof.zelk");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = p.file("Run1_2.240501_120002UTC.tof.zelk");
  std::filesystem::create_symlink(fifo, link);
  p.write("Run1_3.240501_120003UTC.tof.zelk", record(kRBEvent, {2}));
  {
    PipeWatch watch(fifo);
    auto piped = open_ok(p.path());
    logs.clear();
    EXPECT_EQ(drain(piped).size(), 2u);
    EXPECT_EQ(logs.errors(), (std::vector<std::string>{"Unable to open file " + fifo + "! Not a regular file",
                                                       "Unable to open file " + link + "! Not a regular file"}));
    EXPECT_FALSE(watch.opened());
  }

  // The same dangling entry first in the list: nothing can be read.
  TempDir e;
  const std::string first = e.file("Run1_0.240501_120000UTC.tof.zelk");
  std::filesystem::create_symlink(e.file("nowhere"), first);
  auto bad = TofPacketReader::open(e.path());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Unable to create reader from " + e.path() + "!");
}

TEST(TofReader, ConstructionErrors) {
  TempDir d;
  // A database that cannot be opened: the paddle loader's own line, an
  // empty map, and the reader goes on.
  testing::ScopedEnv db_url("TARVIK_DB_URL", d.file("no_such_db.sqlite"));
  LogCapture logs;
  auto empty = TofPacketReader::open(d.path());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Unable to create reader from " + d.path() + "!");
  EXPECT_EQ(logs.errors(), std::vector<std::string>{"We can't find any paddles in the database!"});

  logs.clear();
  const std::string missing = d.file("missing");
  auto m = TofPacketReader::open(missing);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "Unable to open files!");
  ASSERT_EQ(logs.errors().size(), 2u);
  EXPECT_EQ(logs.errors()[1], missing + " does not seem to be either a valid directory or an existing file! "
                                        "No such file or directory (os error 2)");
  EXPECT_EQ(logs.all()[1].target, "tarvik_core::io::tof_reader");
}

TEST(TofReader, TextForm) {
  TempDir d;
  d.write("Run1_0.240501_120000UTC.tof.zelk", {});
  d.write("Run1_1.240501_120001UTC.tof.zelk", {});
  auto r = open_ok(d.path());
  EXPECT_EQ(r.text(), "<TofPacketReader :read 0 packets, filter Unknown, range (..)\n files [\"" + d.path() +
                          "/Run1_0.240501_120000UTC.tof.zelk\", \"" + d.path() +
                          "/Run1_1.240501_120001UTC.tof.zelk\"]>");
  EXPECT_EQ(quoted_text("a\"b\\c\nd\x01\x7f"), "\"a\\\"b\\\\c\\nd\\u{1}\\u{7f}\"");
}

TEST(ProgressBarText, FollowsTheTemplate) {
  const std::string line = ProgressBar::render(3725.5, 0, "✨", "Counting packets..", 2, 5, false);
  EXPECT_TRUE(line.starts_with("[01:02:05] ✨ Counting packets.. ")) << line;
  EXPECT_TRUE(line.ends_with("      2/5      ")) << line;
  size_t full = 0, empty = 0;
  for (size_t p = 0; (p = line.find("█", p)) != std::string::npos; p += 3) ++full;
  for (size_t p = 0; (p = line.find("░", p)) != std::string::npos; p += 3) ++empty;
  EXPECT_EQ(full, 24u);
  EXPECT_EQ(full + empty, 60u);
}

}  // namespace
}  // namespace tk
