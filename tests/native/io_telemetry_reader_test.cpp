#include <gtest/gtest.h>

#include "io/telemetry_reader.hpp"
#include "log_capture.hpp"
#include "temp_dir.hpp"

namespace tk {
namespace {

using testing::LogCapture;
using testing::TempDir;
using B = std::vector<uint8_t>;
using T = TelemetryPacketType;

constexpr double kEpoch = 1631030675.0;

// One packet as written on disk; `length` defaults to 13 + payload size.
B packet(T type, uint32_t timestamp, uint16_t counter, uint16_t checksum, const B& payload,
         std::optional<uint16_t> length = std::nullopt) {
  TelemetryPacket p;
  p.header = {TelemetryPacketHeader::SYNC, type, timestamp, counter,
              length.value_or(uint16_t(13 + payload.size())), checksum};
  p.payload = payload;
  return p.to_bytestream();
}
B cat(std::initializer_list<B> parts) {
  B out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TelemetryPacketReader open_ok(const std::string& path, bool dedup = false, std::optional<double> start = {},
                              std::optional<double> end = {}) {
  auto r = TelemetryPacketReader::open(path, dedup, start, end);
  if (!r) ADD_FAILURE() << r.error();
  return std::move(*r);
}

std::vector<TelemetryPacket> drain(TelemetryPacketReader& r) {
  std::vector<TelemetryPacket> out;
  while (auto p = r.next()) out.push_back(std::move(*p));
  return out;
}

std::vector<uint16_t> counters(const std::vector<TelemetryPacket>& ps) {
  std::vector<uint16_t> out;
  for (const auto& p : ps) out.push_back(p.header.counter);
  return out;
}

TEST(TelemetryReader, ReadsPacketsAndResynchronises) {
  TempDir dir;
  const B first = packet(T::BoringEvent, 12, 1, 0xABCD, {1, 2, 3});
  const B path = cat({{0x00, 0x11}, first, packet(T::GPS, 1, 2, 0, {9}), {0x55}, packet(T::Tracker, 3, 3, 0, {}),
                      {0xEB}});
  auto r = open_ok(dir.write("stream.bin", path));
  auto ps = drain(r);
  ASSERT_EQ(counters(ps), (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_EQ(ps[0].header, (TelemetryPacketHeader{0x90EB, T::BoringEvent, 12, 1, 16, 0xABCD}));
  EXPECT_EQ(ps[0].payload, (B{1, 2, 3}));
  EXPECT_EQ(ps[0].to_bytestream(), first);
  EXPECT_TRUE(ps[2].payload.empty());  // length 13
  EXPECT_EQ(r.n_read(), 3u);
}

TEST(TelemetryReader, StraySyncBytesHideNoPacket) {
  // A 0xEB that is not followed by 0x90 is tried again as the start of a
  // sync word: a stray 0xEB (or several) right before a packet never hides
  // it, neither from reading nor from counting.
  const B p1 = packet(T::GPS, 0, 1, 0, {9});
  const B p2 = packet(T::GPS, 0, 2, 0, {});
  const B p3 = packet(T::GPS, 0, 3, 0, {0xEB});
  struct Case {
    const char* what;
    B bytes;
    std::vector<uint16_t> counters;
  };
  const Case cases[] = {
      {"EB + p1 + EB + p2 + p3", cat({{0xEB}, p1, {0xEB}, p2, p3}), {1, 2, 3}},
      {"EB EB EB + p1", cat({{0xEB, 0xEB, 0xEB}, p1}), {1}},
      {"00 EB + p1", cat({{0x00, 0xEB}, p1}), {1}},
      {"p1 + EB EB + p2 + EB", cat({p1, {0xEB, 0xEB}, p2, {0xEB}}), {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto r = open_ok(dir.write("stream.bin", c.bytes));
    EXPECT_EQ(counters(drain(r)), c.counters);
    const auto counted = r.count_packets();
    EXPECT_EQ(counted.complete, c.counters.size());
    EXPECT_EQ(counted.by_type.at(T::GPS), c.counters.size());
  }
}

TEST(TelemetryReader, DamagedHeadersAreDroppedAndTheLoopGoesOn) {
  // The second of five packets is damaged; one loop sees the four intact
  // ones, with the filter reading or seeking over it, and the second file.
  struct Case {
    const char* what;
    B damaged;
    log::Level level;
    const char* log;
  };
  const Case cases[] = {
      {"length 12", packet(T::GPS, 0, 2, 0, {}, 12), log::Level::Error, "This packet might be empty or corrupt!"},
      {"length 0", packet(T::GPS, 0, 2, 0, {}, 0), log::Level::Error, "This packet might be empty or corrupt!"},
      {"length past the end of the file", packet(T::GPS, 0, 2, 0, {7}, 60000), log::Level::Debug,
       "TelemetryPacket length beyond the end of the file!"},
  };
  for (const auto& c : cases) {
    for (bool filtered : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (filtered ? ", seeked over" : ", read"));
      TempDir dir;
      const std::string a = dir.write("RAW240501_120000.bin",
                                      cat({packet(T::MagHK, 0, 1, 0, {5}), c.damaged, packet(T::MagHK, 0, 3, 0, {6}),
                                           packet(T::MagHK, 0, 4, 0, {}), packet(T::MagHK, 0, 5, 0, {6})}));
      dir.write("RAW240501_120001.bin", packet(T::MagHK, 0, 6, 0, {}));
      auto r = open_ok(dir.path());
      if (filtered) r.set_filter(T::MagHK);
      LogCapture logs;
      EXPECT_EQ(counters(drain(r)), (std::vector<uint16_t>{1, 3, 4, 5, 6}));
      EXPECT_EQ(r.n_read(), 5u);
      const auto lines = logs.messages(c.level);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0], std::string(c.log) + " (record at byte 14 of " + a + "; scanning on from byte 15)");
      EXPECT_EQ(logs.all().back().target, "tarvik_core::io::telemetry_reader");
    }
  }
}

TEST(TelemetryReader, CutShortPacketsAndFilesEndingInAHeader) {
  // A payload cut short, then a file ending inside the length field: both
  // move on to the next file.
  B cut = packet(T::GPS, 0, 1, 0, {1, 2, 3, 4});
  cut.resize(cut.size() - 2);
  B in_length = packet(T::GPS, 0, 2, 0, {});
  in_length.resize(10);
  TempDir d;
  const std::string f1 = d.write("RAW240501_120000.bin", cut);
  const std::string f2 = d.write("RAW240501_120001.bin", cat({packet(T::GPS, 0, 3, 0, {}), in_length}));
  const std::string f3 = d.write("RAW240501_120002.bin", packet(T::GPS, 0, 4, 0, {7}));
  auto r = open_ok(d.path());
  EXPECT_EQ(r.filenames(), (std::vector<std::string>{f1, f2, f3}));
  LogCapture logs;
  EXPECT_EQ(counters(drain(r)), (std::vector<uint16_t>{3, 4}));
  EXPECT_EQ(r.n_read(), 2u);
  const auto debug = logs.messages(log::Level::Debug);
  ASSERT_EQ(debug.size(), 4u);
  EXPECT_EQ(debug[0], "TelemetryPacket length beyond the end of the file! (record at byte 0 of " + f1 +
                          "; scanning on from byte 1)");
  for (size_t i = 1; i < debug.size(); ++i) EXPECT_TRUE(debug[i].starts_with("Unable to read from file! ")) << debug[i];
  EXPECT_FALSE(r.next().has_value());  // exhausted, and stays so
}

TEST(TelemetryReader, FilterSkipAheadStopAfter) {
  TempDir dir;
  B all;
  for (uint16_t i = 0; i < 6; ++i) all = cat({all, packet(i % 2 ? T::GPS : T::MagHK, i, i, 0, B(i, 0xEE))});
  const std::string f = dir.write("s.bin", all);
  auto r = open_ok(f);
  r.set_filter(T::GPS);
  EXPECT_EQ(counters(drain(r)), (std::vector<uint16_t>{1, 3, 5}));
  ASSERT_TRUE(r.rewind());
  r.set_filter(T::Unknown);
  r.set_skip_ahead(2);
  r.set_stop_after(3);  // counted in this pass: the first pass's reads do not count
  EXPECT_EQ(counters(drain(r)), (std::vector<uint16_t>{2, 3, 4}));
  EXPECT_EQ(r.n_skipped(), 2u);
  // Every pass skips and stops alike; the counters shown keep growing.
  ASSERT_TRUE(r.rewind());
  EXPECT_EQ(counters(drain(r)), (std::vector<uint16_t>{2, 3, 4}));
  EXPECT_EQ(r.n_skipped(), 4u);
  EXPECT_EQ(r.n_read(), 9u);
}

TEST(TelemetryReader, DuplicateSuppression) {
  TempDir dir;
  const B p = packet(T::GPS, 0, 9, 0x1111, {1});
  {
    auto r = open_ok(dir.write("repeat.bin", cat({p, p, p, packet(T::GPS, 0, 9, 0x2222, {1})})), true);
    EXPECT_EQ(drain(r).size(), 2u);
    EXPECT_EQ(r.n_duplicates(), 2u);
    EXPECT_EQ(r.n_read(), 4u);
  }
  // The four most recent checksums of counter 7 are remembered; an older
  // one has left the FIFO and passes again.
  B six;
  for (uint16_t c = 1; c <= 6; ++c) six = cat({six, packet(T::GPS, 0, 7, c, {})});
  const B first = packet(T::GPS, 0, 7, 1, {});
  auto r = open_ok(dir.write("fifo.bin", cat({six, first, first})), true);
  EXPECT_EQ(drain(r).size(), 7u);  // the seventh passes, the eighth is dropped
  EXPECT_EQ(r.n_duplicates(), 1u);
  // The Python rewind empties the cache too: everything passes again.
  r.reset_dedup_cache();
  ASSERT_TRUE(r.rewind());
  EXPECT_EQ(drain(r).size(), 7u);
  EXPECT_EQ(r.n_duplicates(), 2u);
}

TEST(TelemetryReader, DuplicateFifoKeepsTheFourMostRecentChecksums) {
  // Packets of one counter with these checksums; the timestamp marks each
  // packet's place, `passed` the places handed out.
  struct Case {
    const char* what;
    std::vector<uint16_t> checksums;
    std::vector<uint32_t> passed;
  };
  const Case cases[] = {
      {"the six-checksum run", {1, 2, 3, 4, 5, 6, 1, 1}, {0, 1, 2, 3, 4, 5, 6}},
      {"a repeat among the last four", {1, 2, 3, 4, 5, 2}, {0, 1, 2, 3, 4}},
      {"the oldest of five gone", {1, 2, 3, 4, 5, 1}, {0, 1, 2, 3, 4, 5}},
      {"the newest repeated", {1, 2, 3, 4, 4, 4}, {0, 1, 2, 3}},
      // A long run: the counter wraps many times with a new checksum each
      // time; the first checksum coming back is a new packet.
      {"many counter cycles", {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 10}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    B bytes;
    for (size_t i = 0; i < c.checksums.size(); ++i)
      bytes = cat({bytes, packet(T::GPS, uint32_t(i), 7, c.checksums[i], {}), packet(T::GPS, 0, 8, uint16_t(i), {})});
    auto r = open_ok(dir.write("fifo.bin", bytes), true);
    std::vector<uint32_t> passed;
    for (const auto& p : drain(r))
      if (p.header.counter == 7) passed.push_back(p.header.timestamp);
    EXPECT_EQ(passed, c.passed);
    EXPECT_EQ(r.n_duplicates(), c.checksums.size() - c.passed.size());
  }
}

TEST(TelemetryReader, TimeWindows) {
  TempDir dir;
  // Name times 1714564800 and one second later.
  const std::string early = dir.write("RAW240501_120000.bin", packet(T::GPS, 0, 1, 0, {}));
  const std::string late = dir.write("RAW240501_120001.bin", packet(T::GPS, 0, 2, 0, {}));
  {
    LogCapture logs;
    auto r = open_ok(dir.path(), false, 1714564801.0);
    EXPECT_EQ(r.filenames(), std::vector<std::string>{late});
    EXPECT_EQ(logs.messages(log::Level::Info), std::vector<std::string>{"Removing files earlier than 1714564801"});
    // The packet times (2021) lie before the window: nothing passes.
    EXPECT_TRUE(drain(r).empty());
    EXPECT_EQ(r.n_read(), 1u);
  }
  {
    LogCapture logs;
    auto r = open_ok(dir.path(), true, 1714564800.0, 1714564800.5);
    EXPECT_EQ(r.filenames(), std::vector<std::string>{early});
    EXPECT_EQ(logs.messages(log::Level::Info)[1], "Removing files later than 1714564800.5");
    // With dedup the packet times are not windowed.
    EXPECT_EQ(drain(r).size(), 1u);
  }
  // Packet times: ticks 0, 100, 200 -> epoch, +6.4 s, +12.8 s.  A name
  // without a readable time stays in the list.
  const std::string any =
      dir.write("packets.bin", cat({packet(T::GPS, 0, 0, 0, {}), packet(T::GPS, 100, 1, 0, {}),
                                    packet(T::GPS, 200, 2, 0, {})}));
  auto r = open_ok(any, false, kEpoch + 6.4, kEpoch + 6.4);
  EXPECT_EQ(counters(drain(r)), std::vector<uint16_t>{1});
  auto open_end = open_ok(any, false, std::nullopt, kEpoch + 7.0);
  EXPECT_EQ(counters(drain(open_end)), (std::vector<uint16_t>{0, 1}));
}

TEST(TelemetryReader, EventPacketsCarryTheReadersMaps) {
  TempDir dir;
  auto r = open_ok(dir.write("m.bin", cat({packet(T::BoringEvent, 0, 0, 0, {}), packet(T::InterestingEvent, 0, 1, 0, {}),
                                            packet(T::NoZelkTriggerEvent, 0, 2, 0, {}),
                                            packet(T::NoTofDataEvent, 0, 3, 0, {}), packet(T::GPS, 0, 4, 0, {})})));
  const auto ps = drain(r);
  ASSERT_EQ(ps.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(ps[i].paddles == r.paddles(), i < 3) << i;
    EXPECT_EQ(ps[i].tracker_strips == r.tracker_strips(), i < 3) << i;
  }
}

TEST(TelemetryReader, CountPackets) {
  TempDir dir;
  B cut = packet(T::BoringEvent, 0, 3, 0, {1, 2, 3, 4});
  cut.resize(cut.size() - 1);
  const std::string f = dir.write("c.bin", cat({packet(T::BoringEvent, 0, 1, 0, {1}), packet(T::BoringEvent, 0, 2, 0, {}),
                                               packet(T::GPS, 0, 2, 0, {}, 5), cut}));
  auto r = open_ok(f, true);
  (void)r.next();
  LogCapture logs;
  const auto c = r.count_packets();
  EXPECT_EQ(c.complete, 2u);
  EXPECT_EQ(c.truncated, 1u);
  ASSERT_EQ(c.by_type.size(), 38u);
  for (const auto& [type, n] : c.by_type)
    EXPECT_EQ(n, type == T::BoringEvent ? 3u : type == T::GPS ? 1u : 0u) << display(type);
  ASSERT_EQ(logs.messages(log::Level::Warn).size(), 1u);
  EXPECT_EQ(logs.messages(log::Level::Warn)[0].rfind("Unable to read 4 bytes from " + f + "! ", 0), 0u);
  // Rewound, counters kept, and the duplicate cache empty: the first packet
  // passes again.
  EXPECT_EQ(r.n_read(), 1u);
  EXPECT_EQ(r.next()->header.counter, 1);
  EXPECT_EQ(r.n_duplicates(), 0u);
}

TEST(TelemetryReader, CacheAllPacketsOrdersByTimeAndCounter) {
  TempDir dir;
  auto r = open_ok(dir.write("o.bin", cat({packet(T::GPS, 5, 2, 0, {}), packet(T::GPS, 3, 9, 0, {}),
                                            packet(T::GPS, 3, 1, 0, {}), packet(T::GPS, 3, 1, 0, {0xAA})})));
  LogCapture logs;
  r.cache_all_packets();
  EXPECT_EQ(logs.messages(log::Level::Info), std::vector<std::string>{"Read all packets!"});
  const auto& cache = r.packet_cache();
  ASSERT_EQ(cache.size(), 4u);
  EXPECT_EQ(counters(cache), (std::vector<uint16_t>{1, 1, 9, 2}));
  // Equal in time and counter: reverse of the reading order, and back again
  // after a second call.
  EXPECT_EQ(cache[0].payload, B{0xAA});
  EXPECT_FALSE(r.next().has_value());
  r.cache_all_packets();
  EXPECT_TRUE(r.packet_cache()[0].payload.empty());
  // Packets cached before stay in front of later ones.
  ASSERT_TRUE(r.rewind());
  r.cache_all_packets();
  EXPECT_EQ(r.packet_cache().size(), 8u);
}

TEST(TelemetryReader, FileListInTheGivenOrder) {
  TempDir dir;
  const std::string b = dir.write("RAW240501_120001.bin", packet(T::GPS, 0, 2, 0, {}));
  const std::string a = dir.write("RAW240501_120000.bin", packet(T::GPS, 0, 1, 0, {}));
  const std::string other = dir.write("zzz", packet(T::GPS, 0, 3, 0, {}));
  auto r = TelemetryPacketReader::open_files({b, other, a}, false, std::nullopt, std::nullopt);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->filenames(), (std::vector<std::string>{b, other, a}));
  EXPECT_EQ(counters(drain(*r)), (std::vector<uint16_t>{2, 3, 1}));
  EXPECT_FALSE(TelemetryPacketReader::open_files({}, false, {}, {}).has_value());
}

TEST(TelemetryReader, DirectoriesInAFileListStandForTheirFiles) {
  // [directory, file, directory]: every entry gives the files it names, and
  // reading, the file list, rewinding and counting all agree.
  TempDir dir;
  TempDir sub1, sub2;
  const std::string a2 = sub1.write("RAW240501_120002.bin", packet(T::GPS, 0, 2, 0, {}));
  const std::string a1 = sub1.write("RAW240501_120001.bin", packet(T::GPS, 0, 1, 0, {}));
  sub1.write("not_raw.bin", packet(T::GPS, 0, 99, 0, {}));
  const std::string f = dir.write("single.dat", packet(T::GPS, 0, 3, 0, {}));
  const std::string b = sub2.write("RAW240501_120009.bin", packet(T::GPS, 0, 4, 0, {}));
  auto r = TelemetryPacketReader::open_files({sub1.path(), f, sub2.path()}, false, std::nullopt, std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error();
  const std::vector<std::string> all{a1, a2, f, b};
  EXPECT_EQ(r->filenames(), all);
  EXPECT_EQ(r->current_filename(), a1);
  EXPECT_EQ(counters(drain(*r)), (std::vector<uint16_t>{1, 2, 3, 4}));
  EXPECT_EQ(r->current_filename(), b);
  EXPECT_EQ(r->count_packets().complete, 4u);
  ASSERT_TRUE(r->rewind());
  EXPECT_EQ(counters(drain(*r)), (std::vector<uint16_t>{1, 2, 3, 4}));

  // The name-time window applies to the files of every entry; the name
  // without a time stays.
  auto w = TelemetryPacketReader::open_files({sub1.path(), f, sub2.path()}, false, 1714564802.0, std::nullopt);
  ASSERT_TRUE(w.has_value()) << w.error();
  EXPECT_EQ(w->filenames(), (std::vector<std::string>{a2, f, b}));
  auto w2 = TelemetryPacketReader::open_files({f, sub1.path(), sub2.path()}, true, std::nullopt, 1714564801.0);
  ASSERT_TRUE(w2.has_value()) << w2.error();
  EXPECT_EQ(w2->filenames(), (std::vector<std::string>{f, a1}));

  // A first entry without raw files is no error while later entries give
  // files; a list left empty is.
  TempDir empty;
  auto e = TelemetryPacketReader::open_files({empty.path(), f}, false, std::nullopt, std::nullopt);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->filenames(), std::vector<std::string>{f});
  auto none = TelemetryPacketReader::open_files({empty.path(), empty.path()}, false, std::nullopt, std::nullopt);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "Unable to create reader from " + empty.path() + "!");
}

TEST(TelemetryReader, ConstructionErrors) {
  TempDir dir;
  LogCapture logs;
  auto missing = TelemetryPacketReader::open(dir.file("nope"), false, {}, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Unable to open files!");
  ASSERT_FALSE(logs.errors().empty());
  EXPECT_EQ(logs.errors().back().rfind(dir.file("nope") + " does not seem to be either a valid directory or an existing file! ", 0), 0u);

  // An empty directory, a directory of names that do not match, and a window
  // that removes every file.
  auto empty = TelemetryPacketReader::open(dir.path(), false, {}, {});
  EXPECT_EQ(empty.error(), "Unable to create reader from " + dir.path() + "!");
  dir.write("RAW240501_120000.tof", {});
  EXPECT_FALSE(TelemetryPacketReader::open(dir.path(), false, {}, {}).has_value());
  dir.write("RAW240501_120000.bin", {});
  EXPECT_TRUE(TelemetryPacketReader::open(dir.path(), false, {}, {}).has_value());
  EXPECT_EQ(TelemetryPacketReader::open(dir.path(), false, 1714564801.0, {}).error(),
            "Unable to create reader from " + dir.path() + "!");
}

TEST(TelemetryReader, TextForm) {
  TempDir dir;
  const std::string f = dir.write("RAW240501_120000.bin", {});
  auto r = open_ok(f);
  EXPECT_EQ(r.text(), "<TelemetryPacketReader : read 0 packets, filter Unknown, range (..),\n files [\"" + f + "\"]>");
  r.set_filter(T::GPS);
  r.set_skip_ahead(4);
  EXPECT_EQ(r.text(), "<TelemetryPacketReader : read 0 packets, filter GPS, range (4..),\n files [\"" + f + "\"]>");
}

}  // namespace
}  // namespace tk
