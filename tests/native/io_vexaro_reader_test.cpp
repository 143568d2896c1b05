#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "address_space_limit.hpp"
#include "bytes_read.hpp"
#include "database_fixture.hpp"
#include "io/vexaro/reader.hpp"
#include "log_capture.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace tk {
namespace {

using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;
using B = std::vector<uint8_t>;

B cat(std::initializer_list<B> parts) {
  B out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A frame holding one object "n" whose payload is `payload`.
B frame_bytes(const B& payload, const std::string& name = "n") {
  VXFrame f;
  VXFrameObject o;
  o.ftype = VXFrameObjectType::TofPacket;
  o.payload = payload;
  EXPECT_TRUE(f.put_object(o, name));
  return f.to_bytestream();
}
const B kEmptyFrame{0xAA, 0xAA, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x55, 0x55};

// Readers here never see a database.
struct NoDb {
  ScopedEnv env{"TARVIK_DB_URL", std::string("/nonexistent-dir/instrument.sqlite")};
};

VXReader open_ok(const std::string& path) {
  auto r = VXReader::open(path);
  if (!r) ADD_FAILURE() << r.error();
  return std::move(*r);
}

// The payload of object "n" of every frame the reader gives.
std::vector<B> drain(VXReader& r) {
  std::vector<B> out;
  while (auto f = r.next()) {
    auto o = f->get_object("n");
    out.push_back(o ? o->payload : B{0xDE, 0xAD});
  }
  return out;
}

TEST(VXReader, EmptyFrame) {
  NoDb db;
  TempDir dir;
  VXReader r = open_ok(dir.write("one.zelk", kEmptyFrame));
  auto f = r.next();
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->index.empty());
  EXPECT_TRUE(f->storage.empty());
  EXPECT_EQ(r.n_read(), 1u);
  EXPECT_EQ(r.cursor(), kEmptyFrame.size());
  EXPECT_FALSE(r.next());
  EXPECT_EQ(r.n_read(), 1u);
}

TEST(VXReader, ScansOverBytesBetweenFrames) {
  NoDb db;
  TempDir dir;
  // Junk without an AA AA pair, an AA followed by something else (AA 00 AA
  // 01 is no head either), then frames with junk between them.
  const B bytes = cat({B{1, 2, 0x55, 0xAA, 0x00, 0xAA, 0x01}, frame_bytes({1}), B{0xAA, 7, 9}, frame_bytes({2, 2}),
                       frame_bytes({3})});
  VXReader r = open_ok(dir.write("f.zelk", bytes));
  EXPECT_EQ(drain(r), (std::vector<B>{{1}, {2, 2}, {3}}));
  EXPECT_EQ(r.n_read(), 3u);
}

// A frame with its 64-bit size field replaced by `size`.
B with_size(B frame, uint64_t size) {
  for (int i = 0; i < 8; ++i) frame[2 + i] = static_cast<uint8_t>(size >> (8 * i));
  return frame;
}

// A frame of one object whose tail is wrong.
B bad_tail_frame() {
  B b = frame_bytes({2});
  b.back() = 0x54;
  return b;
}

// A block whose broken index (5 entries announced) happens to hold a whole
// frame, with a right tail after it.
B broken_index_around_a_frame() {
  const B inner = frame_bytes({1});
  B outer{0xAA, 0xAA};
  for (int i = 0; i < 8; ++i) outer.push_back(static_cast<uint8_t>((inner.size() + 1) >> (8 * i)));
  return cat({outer, B{5}, inner, B{0x55, 0x55}});
}

// A frame whose one index entry has a name running past the block.
const B kLongNameFrame = {0xAA, 0xAA, 3, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0xFF, 0x55, 0x55};

TEST(VXReader, DamagedFramesAreDroppedAndTheLoopGoesOn) {
  NoDb db;
  const B good = frame_bytes({2, 2, 2});
  const uint64_t size = good.size() - 12;
  struct Case {
    const char* what;
    B damaged;
    const char* log;
  };
  const Case cases[] = {
      {"wrong tail", bad_tail_frame(), "VXFrame TAIL signature wrong!"},
      {"size too large, inside the file", with_size(good, size + 40), "VXFrame TAIL signature wrong!"},
      {"size too small", with_size(good, size - 5), "VXFrame TAIL signature wrong!"},
      {"size past the end of the file", with_size(good, 100000), "VXFrame size beyond the end of the file!"},
      {"size 2^64 - 1", with_size(good, UINT64_MAX), "VXFrame size beyond the end of the file!"},
  };
  for (const auto& c : cases) {
    for (bool skipped : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (skipped ? ", seeked over" : ", read"));
      TempDir dir;
      const std::string a = dir.write("Run1_0.240101_000000UTC.zelk",
                                      cat({frame_bytes({1}), c.damaged, frame_bytes({3}), frame_bytes({4})}));
      dir.write("Run1_1.240101_000001UTC.zelk", frame_bytes({5}));
      VXReader r = open_ok(dir.path());
      // Passed over by skip_ahead, a damaged frame is not counted as
      // skipped: the intact frame behind it is.
      if (skipped) r.set_skip_ahead(2);
      LogCapture logs;
      EXPECT_EQ(drain(r), skipped ? (std::vector<B>{{4}, {5}}) : (std::vector<B>{{1}, {3}, {4}, {5}}));
      EXPECT_EQ(r.n_read(), skipped ? 2u : 4u);
      EXPECT_EQ(r.n_skipped(), skipped ? 2u : 0u);
      const auto debug = logs.messages(log::Level::Debug);
      ASSERT_FALSE(debug.empty());
      const size_t head_at = frame_bytes({1}).size();
      EXPECT_EQ(debug[0], std::string(c.log) + " (record at byte " + std::to_string(head_at) + " of " + a +
                              "; scanning on from byte " + std::to_string(head_at + 1) + ")");
    }
  }
}

TEST(VXReader, HeadsOverlappingADroppedFrameAreFound) {
  // A dropped frame's head can overlap a real one: the scan resumes one
  // byte into the dropped head, never after it.
  NoDb db;
  B cut_ending_in_marker = frame_bytes({7, 7, 7, 0xAA, 7, 7});
  cut_ending_in_marker.resize(static_cast<size_t>(std::find(cut_ending_in_marker.begin() + 2,
                                                            cut_ending_in_marker.end(), 0xAA) -
                                                  cut_ending_in_marker.begin()) + 1);
  const B big(300, 2);
  struct Case {
    const char* what;
    std::vector<B> files;
    std::vector<B> payloads;
  };
  const Case cases[] = {
      {"a lone 0xAA before a frame", {cat({frame_bytes({1}), B{0xAA}, frame_bytes(big), frame_bytes({3})})},
       {{1}, big, {3}}},
      {"a frame cut short on a 0xAA", {cat({frame_bytes({1}), cut_ending_in_marker, frame_bytes({2})})}, {{1}, {2}}},
      {"a second file starting with a lone 0xAA", {frame_bytes({1}), cat({B{0xAA}, frame_bytes({2})})}, {{1}, {2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (size_t i = 0; i < c.files.size(); ++i)
      dir.write("Run1_" + std::to_string(i) + ".240101_00000" + std::to_string(i) + "UTC.zelk", c.files[i]);
    VXReader r = open_ok(dir.path());
    EXPECT_EQ(drain(r), c.payloads);
  }
}

TEST(VXReader, FalseHeadsCostFewBytesOfReading) {
  // Files made of nothing but frame heads, claiming sizes the file holds or
  // not: each is dropped after a look at where its tail would be.
  NoDb db;
  auto head = [](uint64_t size) {
    B b{0xAA, 0xAA};
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(size >> (8 * i)));
    return b;
  };
  using testing::repeated;
  using testing::walk_of_heads;
  // Heads whose tails all agree (a run of 0x55 where each size says) and
  // whose indexes do not decode: each block is read whole, so only the
  // first may be scanned again.
  const B heads = repeated(head(256u << 10), 20000);
  const std::pair<const char*, B> cases[] = {
      {"heads claiming 1 MiB", repeated(head(1u << 20), 2u << 20)},
      {"heads whose tails agree", cat({heads, B((256u << 10) + 10 + heads.size(), 0x55)})},
      {"AA AA 55 55", repeated({0xAA, 0xAA, 0x55, 0x55}, 1u << 20)},
      {"frames between heads claiming 64 KiB", repeated(cat({frame_bytes(B(100, 1)), head(65536)}), 1u << 20)},
      // Tails each just past the look-ahead window read for the head before.
      {"tails just past a doubling window", walk_of_heads(head, 10, 1u << 20)},
      {"tails just past a doubling window, 2 MiB", walk_of_heads(head, 10, 2u << 20)},
      {"tails just past windows of twice the head spacing", walk_of_heads(head, 10, 1u << 20, {20, 20})},
      {"heads 4 KiB apart, tails just past a doubling window", walk_of_heads(head, 10, 1u << 20, {16, 8192, 4086})},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    TempDir dir;
    VXReader r = open_ok(dir.write("f.zelk", bytes));
    const uint64_t before = testing::bytes_read_by_process();
    (void)drain(r);
    EXPECT_LE(testing::bytes_read_by_process() - before, 8 * bytes.size());
  }
}

TEST(VXReaderDeathTest, ADamagedSizeInsideTheFileReservesNothing) {
  // A size of 192 MiB that the file can hold (zeros after the frames), with
  // no tail behind it: the frame is dropped before any of it is read, so a
  // process with 64 MiB of address space to spare reads and counts the file.
  NoDb db;
  TempDir dir;
  const B damaged = with_size(frame_bytes({7}), uint64_t{192} << 20);
  const std::string f = dir.write("f.zelk", cat({frame_bytes({1}), damaged, frame_bytes({2})}));
  std::filesystem::resize_file(f, uint64_t{200} << 20);  // a sparse tail of zeros
  EXPECT_EXIT(
      {
        if (!testing::limit_address_space_to_current_plus(uint64_t{64} << 20)) std::_Exit(2);
        auto r = VXReader::open(f);
        if (!r) std::_Exit(3);
        if (drain(*r) != std::vector<B>{{1}, {2}}) std::_Exit(4);
        // Views likewise.
        if (!r->rewind()) std::_Exit(6);
        int views = 0;
        while (r->next_view()) ++views;
        if (views != 2) std::_Exit(7);
        // Counting reads the claimed bytes (it trusts sizes) but keeps none.
        std::_Exit(r->count_frames() == 2 ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(VXReaderDeathTest, ReadersNeedNoLargeBuffer) {
  // Every file, the first one too, is read through the small buffer: three
  // readers open at once fit in 64 MiB of spare address space.
  NoDb db;
  TempDir dir;
  const std::string f = dir.write("f.zelk", cat({frame_bytes({1}), frame_bytes({2})}));
  EXPECT_EXIT(
      {
        if (!testing::limit_address_space_to_current_plus(uint64_t{64} << 20)) std::_Exit(2);
        std::vector<VXReader> readers;
        for (int i = 0; i < 3; ++i) {
          auto r = VXReader::open(f);
          if (!r) std::_Exit(3);
          readers.push_back(std::move(*r));
        }
        for (auto& r : readers)
          if (drain(r) != std::vector<B>{{1}, {2}}) std::_Exit(4);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(VXReader, IndexesAndStoragesOfAnySize) {
  // Short and long names (an index longer than the first bytes the index
  // is decoded from), empty and large payloads (larger than the buffer).
  NoDb db;
  struct Case {
    size_t name_bytes;
    size_t payload_bytes;
  };
  const Case cases[] = {{1, 0}, {1, 100}, {30, 20000}, {5000, 10}, {5000, 70000}, {4060, 3}, {70, 4000}};
  B bytes;
  std::vector<VXFrame> want;
  for (const auto& c : cases) {
    VXFrame f;
    VXFrameObject o;
    o.ftype = VXFrameObjectType::TelemetryPacket;
    o.payload.resize(c.payload_bytes);
    for (size_t i = 0; i < o.payload.size(); ++i) o.payload[i] = static_cast<uint8_t>(i * 7 + c.name_bytes);
    EXPECT_TRUE(f.put_object(o, std::string(c.name_bytes, 'x')));
    EXPECT_TRUE(f.put_object(o, "second"));
    bytes = cat({bytes, f.to_bytestream()});
    want.push_back(std::move(f));
  }
  TempDir dir;
  VXReader r = open_ok(dir.write("f.zelk", bytes));
  for (const auto& w : want) {
    SCOPED_TRACE(w.storage.size());
    auto f = r.next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->index, w.index);
    EXPECT_TRUE(f->storage == w.storage);
  }
  EXPECT_FALSE(r.next());
  EXPECT_EQ(r.cursor(), bytes.size());
}

TEST(VXReader, FrameCutByEndOfFile) {
  NoDb db;
  TempDir dir;
  const B whole = frame_bytes({7, 7, 7, 7});
  const B cut(whole.begin(), whole.end() - 5);
  const std::string a = dir.write("Run1_0.240101_000000UTC.zelk", cat({frame_bytes({1}), cut}));
  dir.write("Run1_1.240101_000001UTC.zelk", frame_bytes({2}));
  VXReader r = open_ok(dir.path());
  EXPECT_EQ(drain(r), (std::vector<B>{{1}, {2}}));
  EXPECT_EQ(r.n_read(), 2u);

  LogCapture logs;
  EXPECT_EQ(r.count_frames(), 2u);
  const uint64_t size = whole.size() - 12;
  EXPECT_EQ(logs.errors(), std::vector<std::string>{"Unable to read " + std::to_string(size) + " bytes from " + a +
                                                    "! failed to fill whole buffer"});
}

TEST(VXReader, DamagedSizesAndIndexes) {
  NoDb db;
  TempDir dir;
  struct Case {
    const char* what;
    B bytes;
    std::vector<B> want;
  };
  const B huge_size = {0xAA, 0xAA, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};
  // size 0: no index at all; an index whose name runs past the block; an
  // entry count with no entries.
  const B no_index = {0xAA, 0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 0x55, 0x55};
  const B no_entries = {0xAA, 0xAA, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0x55, 0x55};
  const Case cases[] = {
      // The frame inside the block is found.
      {"broken index around a frame", broken_index_around_a_frame(), {{1}, {9}}},
      {"size beyond the file", cat({frame_bytes({1}), huge_size}), {{1}, {9}}},
      {"zero size", cat({no_index, frame_bytes({1})}), {{1}, {9}}},
      {"name past the block", cat({kLongNameFrame, frame_bytes({1})}), {{1}, {9}}},
      {"entries missing", cat({no_entries, frame_bytes({1})}), {{1}, {9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    d.write("Run1_0.240101_000000UTC.zelk", c.bytes);
    d.write("Run1_1.240101_000001UTC.zelk", frame_bytes({9}));
    VXReader r = open_ok(d.path());
    EXPECT_EQ(drain(r), c.want);
    EXPECT_EQ(r.n_read(), 2u);
  }
}

TEST(VXReader, ABrokenIndexBeyondTheCreditIsPassedWhole) {
  // A block of 64 KiB whose head, size and tail agree but whose index does
  // not decode, before any intact frame was read: scanning it again is not
  // paid for, so the scan goes on after its tail.  After intact frames of
  // as many bytes, the same block is scanned again from inside its head,
  // also when a false head claiming nearly as many bytes, its tail wrong,
  // lies between them: what a wrong tail costs to find does not decide
  // what is scanned.
  NoDb db;
  B block{0xAA, 0xAA};
  const uint64_t size = 64u << 10;
  for (int i = 0; i < 8; ++i) block.push_back(static_cast<uint8_t>(size >> (8 * i)));
  block.push_back(1);  // one entry, whose name length runs past the block
  block.push_back(0xFF);
  block.push_back(0xFF);
  block.resize(10 + size, 0);
  block.push_back(0x55);
  block.push_back(0x55);
  const B paid = frame_bytes(B(size, 3));
  B false_head{0xAA, 0xAA};
  for (int i = 0; i < 8; ++i) false_head.push_back(static_cast<uint8_t>((size - 100) >> (8 * i)));
  struct Case {
    const char* what;
    B lead;
    bool scanned_again;
  };
  const Case cases[] = {{"nothing before", {}, false},
                        {"intact frames before", paid, true},
                        {"intact frames and a false head before", cat({paid, false_head}), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    const std::string f = d.write("f.zelk", cat({c.lead, block, frame_bytes({1})}));
    VXReader r = open_ok(f);
    LogCapture logs;
    const auto got = drain(r);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), B{1});
    const size_t at = c.lead.size();
    const std::string resumed = std::to_string(c.scanned_again ? at + 1 : at + block.size());
    std::vector<std::string> broken;
    for (const auto& m : logs.messages(log::Level::Debug))
      if (!m.starts_with("VXFrame TAIL signature wrong! ")) broken.push_back(m);
    ASSERT_FALSE(broken.empty());
    EXPECT_TRUE(broken[0].starts_with("VXFrame index broken, frame dropped! ")) << broken[0];
    EXPECT_TRUE(broken[0].ends_with(" (record at byte " + std::to_string(at) + " of " + f +
                                    "; scanning on from byte " + resumed + ")"))
        << broken[0];
  }
}

TEST(VXReader, CountingAndRewinding) {
  NoDb db;
  TempDir dir;
  const B three = cat({frame_bytes({1}), frame_bytes({2}), frame_bytes({3})});
  const std::string a = dir.write("Run2_0.240101_000000UTC.zelk", three);
  const std::string b = dir.write("Run2_1.240101_000001UTC.zelk", three);
  VXReader r = open_ok(dir.path());
  EXPECT_EQ(r.filenames(), (std::vector<std::string>{a, b}));
  ASSERT_TRUE(r.next());
  EXPECT_EQ(r.count_frames(), 6u);
  EXPECT_EQ(r.current_filename(), a);
  EXPECT_EQ(r.file_idx(), 0u);
  EXPECT_EQ(r.cursor(), 0u);
  EXPECT_EQ(r.n_read(), 1u);  // counting does not read
  EXPECT_EQ(drain(r).size(), 6u);
  EXPECT_EQ(r.current_filename(), b);
  ASSERT_TRUE(r.rewind());
  EXPECT_EQ(drain(r).size(), 6u);
  EXPECT_EQ(r.n_read(), 13u);  // counters are kept over rewinds
}

TEST(VXReader, SkipAheadAndStopAfter) {
  NoDb db;
  TempDir dir;
  B bytes;
  for (uint8_t i = 0; i < 6; ++i) bytes = cat({bytes, frame_bytes({i})});
  VXReader r = open_ok(dir.write("f.zelk", bytes));
  r.set_skip_ahead(2);
  r.set_stop_after(3);
  EXPECT_EQ(drain(r), (std::vector<B>{{2}, {3}, {4}}));
  EXPECT_EQ(r.n_skipped(), 2u);
  EXPECT_EQ(r.n_read(), 3u);
  EXPECT_NE(r.text().find("range (2..3)>"), std::string::npos);
}

TEST(VXReader, ConstructionErrorsAndText) {
  NoDb db;
  TempDir dir;
  {
    LogCapture logs;
    auto r = VXReader::open(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Unable to find given path!");
    EXPECT_EQ(logs.errors().back(), "Unable to read files from " + dir.path() + ". Is this a valid path?");
  }
  {
    auto r = VXReader::open(dir.file("missing"));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error(), "Unable to find given path!");
  }
  const std::string f = dir.write("f.zelk", kEmptyFrame);
  VXReader r = open_ok(f);
  EXPECT_EQ(r.text(), "<VXReader :\n -- files:\n     -- " + f + "\n  current : " + f +
                          "\n -- -- -- -- -- -- -- -- -- -- -- --\n  read 0 packets, 0 errors, range (..)>");
}

// What a reader hands out, frame by frame: the storage and the entries of
// the names the fixtures use.
struct Seen {
  B storage;
  std::vector<std::optional<VXIndexEntry>> entries;
  bool operator==(const Seen&) const = default;
};
const std::vector<std::string>& seen_names() {
  static const std::vector<std::string> names{"n", "second", "x", std::string(4060, 'x'), std::string(5000, 'x')};
  return names;
}

std::vector<std::optional<VXIndexEntry>> entries_of(const VXFrame& f) {
  std::vector<std::optional<VXIndexEntry>> out;
  for (const auto& n : seen_names()) out.push_back(f.index.contains(n) ? std::optional(f.index.at(n)) : std::nullopt);
  return out;
}
std::vector<std::optional<VXIndexEntry>> entries_of(const VXFrameView& v) {
  std::vector<std::optional<VXIndexEntry>> out;
  for (const auto& n : seen_names()) out.push_back(v.find(n));
  return out;
}

// Everything a reader shows after reading every frame with next() or with
// next_view(): the frames, its counters and place, its log lines.
struct Outcome {
  std::vector<Seen> frames;
  uint64_t n_read, n_skipped, cursor, file_idx;
  std::vector<std::string> logs;
  bool operator==(const Outcome&) const = default;
};
// Reads every frame of `r`, each step through next_view() when
// `use_view()` says so, else through next().
template <class UseView>
Outcome read_all(VXReader& r, UseView&& use_view) {
  LogCapture logs;
  Outcome o;
  while (true) {
    if (use_view()) {
      auto v = r.next_view();
      if (!v) break;
      o.frames.push_back({B(v->storage().begin(), v->storage().end()), entries_of(*v)});
    } else {
      auto f = r.next();
      if (!f) break;
      o.frames.push_back({f->storage, entries_of(*f)});
    }
  }
  o.n_read = r.n_read();
  o.n_skipped = r.n_skipped();
  o.cursor = r.cursor();
  o.file_idx = r.file_idx();
  for (const auto& rec : logs.all()) o.logs.push_back(rec.message);
  return o;
}
Outcome read_all(const std::string& path, bool views, uint64_t skip, uint64_t stop) {
  VXReader r = open_ok(path);
  r.set_skip_ahead(skip);
  r.set_stop_after(stop);
  return read_all(r, [views] { return views; });
}

// Views are the frames of next(): the same frames dropped, the scan going
// on at the same places, the same counters, file changes and log lines.
TEST(VXReader, ViewsSeeWhatFramesSee) {
  NoDb db;
  const B good = frame_bytes({2, 2, 2});
  const uint64_t size = good.size() - 12;
  const B not_utf8 = {0xAA, 0xAA, 13, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0x55, 0x55};
  const B whole = frame_bytes({7, 7, 7, 7});
  // Names longer than the first bytes the index is decoded from, payloads
  // larger than the read buffer, a frame of more than kKeepBlock bytes.
  B sizes;
  for (auto [name_bytes, payload_bytes] : {std::pair<size_t, size_t>{5000, 70000}, {1, 0}, {1, 1500000}, {4060, 3}}) {
    VXFrame f;
    VXFrameObject o;
    o.ftype = VXFrameObjectType::TelemetryPacket;
    o.payload.assign(payload_bytes, static_cast<uint8_t>(name_bytes));
    EXPECT_TRUE(f.put_object(o, std::string(name_bytes, 'x')));
    EXPECT_TRUE(f.put_object(o, "second"));
    sizes = cat({sizes, f.to_bytestream()});
  }
  const B damaged[] = {bad_tail_frame(),
                       with_size(good, size + 40),
                       with_size(good, size - 5),
                       with_size(good, 100000),
                       with_size(good, UINT64_MAX),
                       kLongNameFrame,
                       not_utf8,
                       broken_index_around_a_frame(),
                       B{1, 2, 0x55, 0xAA, 0x00, 0xAA, 0x01},
                       B(whole.begin(), whole.end() - 5),
                       sizes};
  for (size_t i = 0; i < std::size(damaged); ++i) {
    for (auto [skip, stop] : {std::pair<uint64_t, uint64_t>{0, 0}, {2, 0}, {1, 2}}) {
      SCOPED_TRACE(::testing::Message() << "case " << i << ", skip " << skip << ", stop " << stop);
      TempDir dir;
      dir.write("Run1_0.240101_000000UTC.zelk", cat({frame_bytes({1}), damaged[i], frame_bytes({3}), frame_bytes({4})}));
      dir.write("Run1_1.240101_000001UTC.zelk", cat({damaged[i], frame_bytes({5})}));
      dir.write("Run1_2.240101_000002UTC.zelk", B{});
      const Outcome frames = read_all(dir.path(), false, skip, stop);
      const Outcome views = read_all(dir.path(), true, skip, stop);
      EXPECT_EQ(views, frames);
      EXPECT_GE(frames.frames.size(), skip == 0 && stop == 0 ? 4u : 1u);
    }
  }
}

// A damaged file built from a seed: intact frames a little smaller or
// larger than the read buffer, false heads whose tails lie within a buffer
// or two of them, and blocks whose index does not decode, holding such
// pieces in turn; whether the tail of a false head is in the buffer when it
// is looked at depends on how the frames before it were read.
B damaged_run(uint32_t seed) {
  std::mt19937 rng(seed);
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  auto head = [](uint64_t size) {
    B b{0xAA, 0xAA};
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(size >> (8 * i)));
    return b;
  };
  uint8_t id = 0;
  auto pieces = [&](auto& self, uint32_t n, int depth) -> B {
    B out;
    for (uint32_t i = 0; i < n; ++i) {
      id = static_cast<uint8_t>(id % 64 + 1);  // never a marker byte
      switch (below(depth < 2 ? 5 : 4)) {
        case 0:
        case 1:
          out = cat({out, frame_bytes(B(below(2) ? below(300) : 7000 + below(6000), id))});
          break;
        case 2:
          out = cat({out, head(500 + below(9000))});
          break;
        case 3:  // a false head whose tail lies within a buffer after a frame
          out = cat({out, frame_bytes(B(8000 + below(4500), id)), head(1000 + below(7000))});
          break;
        default: {
          B body = cat({B{5, 0xFF, 0xFF}, self(self, 1 + below(3), depth + 1), B(below(2) ? below(20000) : 0, 0)});
          out = cat({out, head(body.size()), body, B{0x55, 0x55}});
        }
      }
    }
    return out;
  };
  return pieces(pieces, 4 + below(8), 0);
}

// What a pass finds follows from the bytes alone: reading frames, views or
// both by turns, in a new reader or a rewound one, gives the same frames,
// drops the same ones and leaves the same log lines.
TEST(VXReader, WhatAPassFindsDoesNotDependOnTheCallsThatDriveIt) {
  NoDb db;
  size_t frames = 0;
  for (uint32_t seed = 0; seed < 1000; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    TempDir dir;
    const std::string path = dir.write("f.zelk", damaged_run(seed));
    VXReader r = open_ok(path);
    const Outcome by_frames = read_all(r, [] { return false; });
    frames += by_frames.frames.size();
    VXReader v = open_ok(path);
    EXPECT_EQ(read_all(v, [] { return true; }), by_frames);
    std::mt19937 turns(seed);
    VXReader m = open_ok(path);
    EXPECT_EQ(read_all(m, [&] { return turns() % 2 == 0; }), by_frames);
    ASSERT_TRUE(r.rewind());
    Outcome again = read_all(r, [] { return true; });
    again.n_read -= by_frames.n_read;  // the counters shown keep growing
    EXPECT_EQ(again, by_frames);
  }
  EXPECT_GT(frames, 1000u);
}

using VXReaderDb = testing::DatabaseTest;

TEST_F(VXReaderDb, MapsAndCalibrationSets) {
  exec(paddle_row(5, 1, 1, 2));
  exec("INSERT INTO tof_db_trackerstrip VALUES (1020304, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);");
  exec("INSERT INTO tof_db_trackerstriptransferfunction VALUES (1, 1020304, 10, 0, 1, 'tf1', "
       "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);");
  exec("INSERT INTO tof_db_trackerstripmask VALUES (1, 1020304, 10, 0, 1, 'm1', 1);");
  const std::string f = dir_.write("f.zelk", cat({frame_bytes({1}), frame_bytes({2}), frame_bytes({3})}));
  VXReader r = open_ok(f);
  EXPECT_EQ(r.paddles()->size(), 1u);
  EXPECT_EQ(r.tracker_strips()->size(), 1u);

  auto before = r.next();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->paddles, r.paddles());  // shared, not copied
  EXPECT_EQ(before->tracker_strips, r.tracker_strips());
  EXPECT_FALSE(before->do_trk_calib);

  r.set_tracker_calibrations_from_fnames("m1", std::nullopt, "tf1", std::nullopt);
  EXPECT_TRUE(r.do_trk_calib());
  EXPECT_FALSE(r.do_cmn_noise());
  EXPECT_EQ(r.trk_masks()->size(), 1u);
  EXPECT_EQ(r.trk_transfer_fns()->size(), 1u);
  auto after = r.next();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->do_trk_calib);
  EXPECT_EQ(after->trk_transfer_fns, r.trk_transfer_fns());
  EXPECT_EQ(after->trk_masks->size(), 1u);
  EXPECT_FALSE(before->do_trk_calib);  // frames read earlier keep theirs
  EXPECT_TRUE(before->trk_transfer_fns->empty());

  // A name no row carries: an empty map, and the flag is set all the same.
  r.set_tracker_calibrations_from_fnames(std::nullopt, std::nullopt, "nothing", "nothing");
  EXPECT_TRUE(r.trk_transfer_fns()->empty());
  EXPECT_TRUE(r.do_trk_calib());
  EXPECT_TRUE(r.do_cmn_noise());
  auto last = r.next();
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->do_cmn_noise);
}

TEST(VXReader, CalibrationSetsWithoutDatabase) {
  NoDb db;
  TempDir dir;
  VXReader r = open_ok(dir.write("f.zelk", kEmptyFrame));
  EXPECT_TRUE(r.paddles()->empty());
  EXPECT_TRUE(r.tracker_strips()->empty());
  LogCapture logs;
  r.set_tracker_calibrations_from_fnames("a", "b", "c", "d");
  EXPECT_FALSE(r.do_trk_calib());
  EXPECT_FALSE(r.do_cmn_noise());
  const auto errors = logs.errors();
  ASSERT_EQ(errors.size(), 4u);
  const char* starts[] = {"Unable to retrieve Trk strip mask information from DB! ",
                          "Unable to retrieve TRK pedestal information from DB! ",
                          "Unable to retrieve TRK Transfer fn information from DB! ",
                          "Unable to retrieve TRK common noise from DB! "};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(errors[i].rfind(starts[i], 0), 0u) << errors[i];
}

}  // namespace
}  // namespace tk
