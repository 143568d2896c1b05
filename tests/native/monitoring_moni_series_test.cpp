/*
 * Tests of MoniSeries over RBMoniData records and of the chunked MoniQueue. Records enter through
 * add, TOF files, telemetry packets or frame packets. Each board keeps its own queue of at most
 * max_size records and drops its oldest with a logged error. get_dataframe lays the held records
 * out as one float column per key, grouped by board (the lower id first in the cases shown) and in
 * arrival order within a board. get_var_for_board reads one key for one board, and the timestamp
 * key reads as seconds since the first telemetry time.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "monitoring/moni_series.hpp"
#include "monitoring/rb_moni_data.hpp"
#include "packets/packable.hpp"
#include "packets/telemetry_packet.hpp"
#include "telemetry_builders.hpp"
#include "temp_dir.hpp"

namespace tk {
namespace {

using testing::wrap;

using Series = MoniSeries<RBMoniData>;

// Default record with only the board id and the DRS temperature set; tmp_drs is the value that
// tells records apart in the checks below.
RBMoniData board(uint8_t id, float drs) {
  RBMoniData m;
  m.board_id = id;
  m.tmp_drs = drs;
  return m;
}

// Joins byte strings in order, so several encoded packets can be laid into one file.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An unknown board gives a present but empty vector, not nullopt; the frame still names all 38
// keys in key order.
TEST(MoniSeries, EmptySeries) {
  Series s;
  EXPECT_EQ(s.max_size(), 10000u);
  EXPECT_EQ(s.first_ts(), 0u);
  EXPECT_TRUE(s.timestamps().empty());
  EXPECT_EQ(s.get_var_for_board("rate", 5), std::vector<float>{});
  MoniFrame f = s.get_dataframe();
  ASSERT_EQ(f.names.size(), 38u);
  for (size_t i = 0; i < 38; ++i) {
    EXPECT_EQ(f.names[i], RBMoniData::keys()[i]);
    EXPECT_TRUE(f.columns[i].empty());
  }
}

TEST(MoniSeries, QueueIsBoundedPerBoard) {
  Series s;
  testing::LogCapture logs;
  // 10001 records for board 1 pass the bound once, so one error is logged and the oldest (tmp_drs
  // 0) is dropped, leaving 1 to 10000.
  for (int i = 0; i <= 10000; ++i) s.add(board(1, static_cast<float>(i)));
  s.add(board(2, -1.0f));
  ASSERT_EQ(logs.errors().size(), 1u);
  EXPECT_EQ(logs.all()[0].target, "tarvik_core::monitoring");
  EXPECT_EQ(logs.errors()[0],
            "The queue is too large, returning the first element! If you need a larger series size, set the max_size "
            "field");
  auto v = *s.get_var_for_board("tmp_drs", 1);
  ASSERT_EQ(v.size(), 10000u);
  EXPECT_EQ(v.front(), 1.0f);
  EXPECT_EQ(v.back(), 10000.0f);
  // The bound applies to each board on its own, so board 2 keeps its single record even though
  // board 1 overflowed.
  EXPECT_EQ(*s.get_var_for_board("tmp_drs", 2), std::vector<float>{-1.0f});
  EXPECT_EQ(s.n_boards(), 2u);
}

TEST(MoniSeries, FrameRowsGroupedByBoard) {
  Series s;
  s.add(board(7, 1.0f));
  s.add(board(1, 2.0f));
  s.add(board(7, 3.0f));
  MoniFrame f = s.get_dataframe();
  ASSERT_EQ(f.names[0], "board_id");
  ASSERT_EQ(f.names[2], "tmp_drs");
  // Board 1's row comes first even though it arrived second, and board 7's two records keep their
  // arrival order (1.0 then 3.0).
  EXPECT_EQ(f.columns[0], (std::vector<float>{1.0f, 7.0f, 7.0f}));
  EXPECT_EQ(f.columns[2], (std::vector<float>{2.0f, 1.0f, 3.0f}));
  for (const auto& c : f.columns) EXPECT_EQ(c.size(), 3u);
  // A name that is not a key gives nullopt, while the derived mag_tot key is answered.
  EXPECT_EQ(s.get_var_for_board("lost_event_ids", 7), std::nullopt);
  EXPECT_EQ(s.get_var_for_board("mag_tot", 1)->size(), 1u);
}

// Records big enough for four to a chunk, so that a few dozen cross many
// chunk boundaries.
struct Big {
  int v = 0;
  std::array<char, 4000> pad{};
};

// The queue against a plain double-ended queue: filling, dropping, emptying
// and refilling across chunk boundaries keep the records in order.
TEST(MoniQueue, KeepsOrderAcrossChunks) {
  // With four records per chunk, ten records span three chunks, and the 21 pop-push steps then
  // slide the window across five more chunk edges.
  static_assert(MoniQueue<Big>::kChunk == 4);
  MoniQueue<Big> q;
  std::deque<int> model;
  // check compares size, emptiness, plain iteration, the runs from for_each_run and both ends
  // against the model; each run must be non-empty and no longer than a chunk, and the runs
  // together must keep the model's order.
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    ASSERT_EQ(q.size(), model.size());
    EXPECT_EQ(q.empty(), model.empty());
    std::vector<int> iterated, runs;
    for (const Big& b : q) iterated.push_back(b.v);
    EXPECT_EQ(iterated, std::vector<int>(model.begin(), model.end()));
    q.for_each_run([&](std::span<const Big> run) {
      EXPECT_FALSE(run.empty());
      EXPECT_LE(run.size(), MoniQueue<Big>::kChunk);
      for (const Big& b : run) runs.push_back(b.v);
    });
    EXPECT_EQ(runs, std::vector<int>(model.begin(), model.end()));
    if (!model.empty()) {
      EXPECT_EQ(q.front().v, model.front());
      EXPECT_EQ(q.back().v, model.back());
    }
  };
  int next = 0;
  auto push = [&] {
    Big b;
    b.v = next;
    q.push_back(b);
    model.push_back(next++);
  };
  auto pop = [&] {
    q.pop_front();
    model.pop_front();
  };
  check("empty");
  for (int i = 0; i < 10; ++i) push();
  check("filled");
  for (int i = 0; i < 21; ++i) {
    pop();
    push();
    check("bounded");
  }
  // Seven pops from ten leave three, six pushes then refill across the next edge, and full
  // emptying followed by one push shows the queue recovers from empty.
  for (int i = 0; i < 7; ++i) pop();
  check("partly emptied");
  for (int i = 0; i < 6; ++i) push();
  check("refilled");
  while (!model.empty()) pop();
  check("emptied");
  push();
  check("one again");
}

TEST(MoniSeries, BoundKeepsTheNewestOfEveryBoard) {
  Series s;
  testing::LogCapture logs;
  // 25000 records alternate between boards 1 and 2, 12500 each; each board passes 10000 by 2500,
  // so 5000 drops are logged in all. Board 1 keeps the even i from 5000 and board 2 the odd i from
  // 5001.
  for (int i = 0; i < 25000; ++i) s.add(board(static_cast<uint8_t>(1 + i % 2), static_cast<float>(i)));
  EXPECT_EQ(logs.errors().size(), 5000u);
  std::vector<float> want;
  for (int b = 1; b <= 2; ++b)
    for (int i = 5000 + (b - 1); i < 25000; i += 2) want.push_back(static_cast<float>(i));
  MoniFrame f = s.get_dataframe();
  ASSERT_EQ(f.names[2], "tmp_drs");
  EXPECT_EQ(f.columns[2], want);
  // The board id column holds 10000 rows of board 1 followed by 10000 rows of board 2.
  EXPECT_EQ(f.columns[0], [] {
    std::vector<float> ids(10000, 1.0f);
    ids.resize(20000, 2.0f);
    return ids;
  }());
}

TEST(MoniFrame, BlocksAndColumns) {
  // A block of zero floats is null; blocks of 1, 1000 and 3 << 20 floats must be writable from the
  // first slot to the last.
  EXPECT_EQ(make_float_block(0), nullptr);
  for (size_t n : {size_t{1}, size_t{1000}, size_t{3} << 20}) {
    auto block = make_float_block(n);
    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < n; ++i) block[i] = static_cast<float>(i);
    EXPECT_EQ(block[n - 1], static_cast<float>(n - 1));
  }
  // Columns keep their block alive, whoever made it.
  MoniFrame f;
  {
    Series s;
    s.add(board(1, 5.0f));
    s.add(board(2, 6.0f));
    f = s.get_dataframe();
  }
  // g copies f's columns; after the series is gone and f is reset, g must still read the values.
  MoniFrame g = f;
  f = MoniFrame{};
  EXPECT_EQ(g.columns[2], (std::vector<float>{5.0f, 6.0f}));
  EXPECT_EQ(g.columns[0], (std::vector<float>{1.0f, 2.0f}));
}

// A kind answering by name only: "even_only" and "small_only" are not
// answered for odd values and values of 5 or more.
struct Picky {
  static constexpr TofPacketType TOF_PACKET_TYPE = TofPacketType::DataSinkHB;
  static constexpr std::string_view CLASS_NAME = "Picky";
  static constexpr std::string_view LOG_TARGET = "tarvik_core::test::picky";
  uint8_t board = 0;
  int value = 0;
  // Decoding always fails, so records of this kind reach a series only through add.
  static Result<Picky> from_bytestream(ByteView, size_t&) { return unexpected(SerializationError::StreamTooShort); }
  Bytes to_bytestream() const { return {}; }
  uint8_t get_board_id() const { return board; }
  static constexpr std::array<std::string_view, 4> keys() { return {"board_id", "even_only", "small_only", "value"}; }
  std::optional<float> get(std::string_view n) const {
    if (n == "board_id") return static_cast<float>(board);
    if (n == "value") return static_cast<float>(value);
    if (n == "even_only" && value % 2 == 0) return static_cast<float>(value);
    if (n == "small_only" && value < 5) return static_cast<float>(value);
    return std::nullopt;
  }
  uint64_t get_timestamp() const { return 0; }
  void set_timestamp(uint64_t) {}
};

// Any key that some record does not answer loses its whole column, and each such key logs two
// errors.
TEST(MoniSeries, KeysNotAnsweredLoseTheirColumnsInKeyOrder) {
  MoniSeries<Picky> s;
  // Rows: board 0 (2, 4), then board 1 (6, 7): "small_only" fails on the
  // third row, "even_only" on the fourth, yet the lines follow key order.
  s.add(Picky{1, 6});
  s.add(Picky{0, 2});
  s.add(Picky{1, 7});
  s.add(Picky{0, 4});
  testing::LogCapture logs;
  MoniFrame f = s.get_dataframe();
  EXPECT_EQ(f.names, (std::vector<std::string>{"board_id", "value"}));
  ASSERT_EQ(f.columns.size(), 2u);
  EXPECT_EQ(f.columns[0], (std::vector<float>{0.0f, 0.0f, 1.0f, 1.0f}));
  EXPECT_EQ(f.columns[1], (std::vector<float>{2.0f, 4.0f, 6.0f, 7.0f}));
  EXPECT_EQ(logs.errors(), (std::vector<std::string>{"This type of MoniData does not have a key called even_only",
                                                     "Unable to get series for even_only",
                                                     "This type of MoniData does not have a key called small_only",
                                                     "Unable to get series for small_only"}));
  // Nothing held: every column, empty, and no lines.
  logs.clear();
  // With no records no get is tried, so all four names stay and nothing is logged.
  MoniFrame empty = MoniSeries<Picky>{}.get_dataframe();
  EXPECT_EQ(empty.names.size(), 4u);
  EXPECT_TRUE(logs.errors().empty());
}

TEST(MoniSeries, TofFileTakesOnlyItsKind) {
  testing::TempDir dir;
  RBMoniData a = board(3, 10.0f), b = board(4, 20.0f);
  // The file holds four packets in order: a, the same bytes labelled PBMoniData, a copy of a cut
  // to 150 of its 151 bytes, and b.
  TofPacket broken = pack(a);
  broken.payload.resize(150);  // too short for a record
  TofPacket other = pack(a);
  other.packet_type = TofPacketType::PBMoniData;
  std::string path = dir.write("run.tof.zelk", cat({pack(a).to_bytestream(), other.to_bytestream(),
                                                      broken.to_bytestream(), pack(b).to_bytestream()}));
  Series s;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(s.add_toffile(path).has_value());
  // The mislabelled packet is skipped without output, the short one prints StreamTooShort, and
  // only a and b are added; timestamps reads 0 for each.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error unpacking! <SerializationError : StreamTooShort>\n");
  EXPECT_EQ(s.timestamps(), (std::vector<uint64_t>{0, 0}));
  EXPECT_EQ(s.n_boards(), 2u);

  ::testing::internal::CaptureStdout();
  auto f = Series::from_tof_file(path);
  // from_tof_file reads the same file without printing anything.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->columns[2], (std::vector<float>{10.0f, 20.0f}));

  // A missing file gives an error from both paths rather than an empty series.
  EXPECT_FALSE(s.add_toffile(dir.file("missing.tof.zelk")).has_value());
  EXPECT_FALSE(Series::from_tof_file(dir.file("missing.tof.zelk")).has_value());
}

// Telemetry ticks are 0.064 s each, so tick 1000 lies 64 s past the base and tick 1500 lies 96 s
// past it. The timestamp key counts seconds from first_ts, and a record older than the first (tick
// 500, 32 s earlier) reads 0 instead of going negative, while timestamps keeps the absolute
// seconds.
TEST(MoniSeries, TelemetryRecordsCarryRelativeTimes) {
  Series s;
  s.add_telemetry_packet(wrap(pack(board(1, 1.0f)), 1000));  // 1631030739 s
  s.add_telemetry_packet(wrap(pack(board(1, 2.0f)), 1500));  // 32 s later
  TofPacket other = pack(board(1, 3.0f));
  other.packet_type = TofPacketType::PBMoniData;
  ::testing::internal::CaptureStdout();
  s.add_telemetry_packet(wrap(other, 2000));  // another kind: passed over silently
  // Cut to 10 bytes, the payload is too short to decode, so an error is printed and no record is
  // added.
  TelemetryPacket junk = wrap(pack(board(1, 3.0f)), 2000);
  junk.payload.resize(10);
  s.add_telemetry_packet(junk);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Error unpackin! ", 0), 0u);
  EXPECT_EQ(s.timestamps(), (std::vector<uint64_t>{1631030739, 1631030771}));
  EXPECT_EQ(s.first_ts(), 1631030739u);
  EXPECT_EQ(*s.get_var_for_board("timestamp", 1), (std::vector<float>{0.0f, 32.0f}));
  s.add_telemetry_packet(wrap(pack(board(1, 4.0f)), 500));  // older than the first
  EXPECT_EQ(s.get_var_for_board("timestamp", 1)->back(), 0.0f);
  EXPECT_EQ(s.timestamps().back(), 1631030707u);
}

// telemetry_seconds is a fixed base plus ticks times 0.064, truncated; 0xFFFFFFFF ticks add
// 274877906.88 s, which is kept as 274877906.
TEST(MoniSeries, TelemetrySeconds) {
  TelemetryPacketHeader h;
  h.timestamp = 0;
  EXPECT_EQ(telemetry_seconds(h), 1631030675u);
  h.timestamp = 1;  // 0.064 s later, truncated
  EXPECT_EQ(telemetry_seconds(h), 1631030675u);
  h.timestamp = 0xFFFFFFFFu;
  EXPECT_EQ(telemetry_seconds(h), 1631030675u + 274877906u);
}

TEST(MoniSeries, FrameTofPacketOfAnotherKind) {
  Series s;
  TofPacket other = pack(board(1, 3.0f));
  other.packet_type = TofPacketType::PBMoniData;
  testing::LogCapture logs;
  ::testing::internal::CaptureStdout();
  // A frame packet of the wrong kind prints IncorrectPacketType and logs the kind it carried. One
  // of the right kind adds its board but no timestamp, so timestamps stays empty.
  s.add_frame_tofpacket(other);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error unpacking! <SerializationError : IncorrectPacketType>\n");
  EXPECT_EQ(logs.errors(), std::vector<std::string>{"This bytestream is not for a PBMoniData packet!"});
  s.add_frame_tofpacket(pack(board(1, 3.0f)));
  EXPECT_EQ(s.n_boards(), 1u);
  EXPECT_TRUE(s.timestamps().empty());
}

}  // namespace
}  // namespace tk
