// What the three file readers share: every pass over the same files (a new
// reader, a rewound one, one that counted, a third pass) hands out the same
// records, also from damaged files; and a file that cannot be read (a named
// pipe, a link to one, a socket, a folder, a dangling or looping link) is
// passed over wherever it lies in the run, the first place included.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "io/telemetry_reader.hpp"
#include "io/tof_reader.hpp"
#include "io/vexaro/reader.hpp"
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
using Rng = std::mt19937_64;

void put_le(B& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
B cat(const std::vector<B>& parts) {
  B out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
size_t pick(Rng& rng, size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
B random_bytes(Rng& rng, size_t n) {
  B b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}
std::string text(const B& b) { return std::string(b.begin(), b.end()); }

// ---- the three readers behind one face ----

// TOF stream files: AA AA, type, u32 size, payload, 55 55.
struct Tof {
  using Reader = TofPacketReader;
  static constexpr const char* kName = "TofPacketReader";
  static std::string file_name(int i) { return "Run1_" + std::to_string(i) + ".240501_12000" + std::to_string(i) + "UTC.tof.zelk"; }
  static B wrap(uint8_t type, const B& payload) {
    B b{0xAA, 0xAA, type};
    put_le(b, payload.size(), 4);
    b.insert(b.end(), payload.begin(), payload.end());
    b.insert(b.end(), {0x55, 0x55});
    return b;
  }
  static B record(Rng& rng, bool big) {
    static constexpr uint8_t kTypes[] = {20, 23, 60, 100};
    return wrap(kTypes[pick(rng, 4)], random_bytes(rng, big ? 2000 + pick(rng, 12000) : pick(rng, 40)));
  }
  static B numbered(uint8_t i) { return wrap(100, {i}); }
  // An outer record around `inner` whose framing agrees.
  static B around(const B& inner) { return wrap(20, inner); }
  static Result<Reader, std::string> open(const std::string& path) { return Reader::open(path); }
  static std::vector<std::string> drain(Reader& r, size_t limit = SIZE_MAX) {
    std::vector<std::string> out;
    while (out.size() < limit) {
      auto p = r.next();
      if (!p) break;
      out.push_back(std::to_string(int(p->packet_type)) + ":" + text(p->payload));
    }
    return out;
  }
  static uint64_t count(Reader& r) { return r.count_packets(); }
  static bool rewind(Reader& r) { return bool(r.rewind()); }
};

// Raw telemetry files: EB 90, type, u32 time, u16 counter, u16 length,
// u16 checksum, payload; no tail.
struct Telemetry {
  using Reader = TelemetryPacketReader;
  static constexpr const char* kName = "TelemetryPacketReader";
  static inline bool dedup = false;
  static std::string file_name(int i) { return "RAW240501_12000" + std::to_string(i) + ".bin"; }
  static B wrap(uint16_t counter, uint16_t checksum, const B& payload) {
    B b{0xEB, 0x90, 80};
    put_le(b, 1000 + counter, 4);
    put_le(b, counter, 2);
    put_le(b, 13 + payload.size(), 2);
    put_le(b, checksum, 2);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
  }
  static B record(Rng& rng, bool big) {
    // Few counters and checksums, so that duplicates come about.
    return wrap(uint16_t(pick(rng, 4)), uint16_t(pick(rng, 3)),
                random_bytes(rng, big ? 2000 + pick(rng, 12000) : pick(rng, 40)));
  }
  static B numbered(uint8_t i) { return wrap(i, 0, {i}); }
  static B around(const B& inner) { return inner.size() + 13 > 0xFFFF ? inner : wrap(9, 9, inner); }
  static Result<Reader, std::string> open(const std::string& path) { return Reader::open(path, dedup, {}, {}); }
  static std::vector<std::string> drain(Reader& r, size_t limit = SIZE_MAX) {
    std::vector<std::string> out;
    while (out.size() < limit) {
      auto p = r.next();
      if (!p) break;
      out.push_back(text(p->to_bytestream()));
    }
    return out;
  }
  static uint64_t count(Reader& r) { return r.count_packets().complete; }
  // As the Python rewind does: the duplicate cache is emptied too.
  static bool rewind(Reader& r) {
    r.reset_dedup_cache();
    return bool(r.rewind());
  }
};

// Frame files: AA AA, u64 size, index, storage, 55 55.
struct Frames {
  using Reader = VXReader;
  static constexpr const char* kName = "VXReader";
  static std::string file_name(int i) { return "Run1_" + std::to_string(i) + ".240501_12000" + std::to_string(i) + "UTC.zelk"; }
  static B frame(const std::vector<B>& payloads) {
    VXFrame f;
    for (size_t i = 0; i < payloads.size(); ++i) {
      VXFrameObject o;
      o.ftype = VXFrameObjectType::TofPacket;
      o.payload = payloads[i];
      EXPECT_TRUE(f.put_object(o, "o" + std::to_string(i)));
    }
    return f.to_bytestream();
  }
  static B record(Rng& rng, bool big) {
    std::vector<B> payloads(1 + pick(rng, 2));
    for (auto& p : payloads) p = Tof::record(rng, big && &p == &payloads.front());
    return frame(payloads);
  }
  static B numbered(uint8_t i) { return frame({{i}}); }
  // Head, size and tail agree, the index does not decode (one entry whose
  // name runs past the block): `inner` may be scanned again from inside.
  static B around(const B& inner) {
    B b{0xAA, 0xAA};
    put_le(b, 3 + inner.size(), 8);
    b.insert(b.end(), {0x01, 0xFF, 0xFF});
    b.insert(b.end(), inner.begin(), inner.end());
    b.insert(b.end(), {0x55, 0x55});
    return b;
  }
  static Result<Reader, std::string> open(const std::string& path) { return Reader::open(path); }
  static std::vector<std::string> drain(Reader& r, size_t limit = SIZE_MAX) {
    std::vector<std::string> out;
    while (out.size() < limit) {
      auto f = r.next();
      if (!f) break;
      std::string s = text(f->storage);
      for (const auto& [name, entry] : f->index) s += "|" + name + "@" + std::to_string(entry.offset);
      out.push_back(std::move(s));
    }
    return out;
  }
  static uint64_t count(Reader& r) { return r.count_frames(); }
  static bool rewind(Reader& r) { return bool(r.rewind()); }
};

// Readers here never see a database.
struct NoDb {
  testing::ScopedEnv env{"TARVIK_DB_URL", std::string("/nonexistent-dir/instrument.sqlite")};
};

template <class K>
typename K::Reader open_ok(const std::string& path) {
  auto r = K::open(path);
  if (!r) ADD_FAILURE() << r.error();
  return std::move(*r);
}

// ---- damaged streams ----

// A run of 1 to 3 files made of intact records, then damaged at random:
// records wrapped in an outer record whose framing agrees (for frames one
// whose index does not decode), wrong tails, cut records, stray marker
// bytes, changed bytes, bytes left out or doubled.  Big records (several
// KiB) are frequent, so that what a pass may scan again matters.
template <class K>
std::vector<B> damaged_run(uint64_t seed) {
  Rng rng(seed);
  std::vector<B> records(3 + pick(rng, 8));
  for (auto& r : records) r = K::record(rng, pick(rng, 3) == 0);
  const size_t record_damages = pick(rng, 4);
  for (size_t d = 0; d < record_damages && !records.empty(); ++d) {
    const size_t at = pick(rng, records.size());
    B& r = records[at];
    switch (pick(rng, 6)) {
      case 0: {  // the next one to three records inside one more
        const size_t n = std::min(records.size() - at, 1 + pick(rng, 3));
        B inner;
        for (size_t i = 0; i < n; ++i) inner = cat({inner, records[at + i]});
        records.erase(records.begin() + long(at), records.begin() + long(at + n));
        records.insert(records.begin() + long(at), K::around(inner));
        break;
      }
      case 1: r.back() ^= 0x01; break;                       // wrong tail
      case 2:  // cut short
        if (r.size() > 1) r.resize(r.size() - 1 - pick(rng, r.size() - 1));
        break;
      case 3: records.insert(records.begin() + long(at), B{pick(rng, 2) ? uint8_t(0xAA) : uint8_t(0xEB)}); break;
      case 4: records.insert(records.begin() + long(at), r); break;  // doubled
      default: r[pick(rng, std::min<size_t>(r.size(), 16))] = static_cast<uint8_t>(rng()); break;  // header byte
    }
  }
  B all = cat(records);
  const size_t byte_damages = pick(rng, 3);
  for (size_t d = 0; d < byte_damages && !all.empty(); ++d) {
    const size_t at = pick(rng, all.size());
    static constexpr uint8_t kMarkers[] = {0xAA, 0x55, 0xEB, 0x90};
    if (pick(rng, 2)) all[at] = kMarkers[pick(rng, 4)];
    else all.erase(all.begin() + long(at), all.begin() + long(std::min(all.size(), at + 1 + pick(rng, 16))));
  }
  // Cut into files anywhere: a record may run from one file into the next.
  std::vector<B> files;
  const size_t n_files = 1 + pick(rng, 3);
  size_t from = 0;
  for (size_t i = 0; i + 1 < n_files; ++i) {
    const size_t to = from + pick(rng, all.size() - from + 1);
    files.emplace_back(all.begin() + long(from), all.begin() + long(to));
    from = to;
  }
  files.emplace_back(all.begin() + long(from), all.end());
  return files;
}

// Every way a pass can follow others, against a new reader's pass; false
// (with a failure naming the way) when one differs.
template <class K>
bool passes_agree(const std::string& dir, uint64_t seed, uint64_t skip, uint64_t stop) {
  auto fresh = [&] {
    auto r = open_ok<K>(dir);
    r.set_skip_ahead(skip);
    r.set_stop_after(stop);
    return r;
  };
  auto a = fresh();
  const auto want = K::drain(a);
  std::vector<std::pair<const char*, std::vector<std::string>>> got;
  EXPECT_TRUE(K::rewind(a));
  got.emplace_back("after rewind", K::drain(a));
  EXPECT_TRUE(K::rewind(a));
  got.emplace_back("third pass", K::drain(a));
  K::count(a);
  got.emplace_back("after iterating and counting", K::drain(a));
  auto b = fresh();
  K::count(b);
  got.emplace_back("after counting", K::drain(b));
  auto c = fresh();
  K::drain(c, want.size() / 2);
  EXPECT_TRUE(K::rewind(c));
  got.emplace_back("after half a pass and rewind", K::drain(c));
  for (const auto& [way, records] : got) {
    if (records != want) {
      ADD_FAILURE() << K::kName << ", seed " << seed << ", skip " << skip << ", stop " << stop << ": " << way
                    << " gives " << records.size() << " records, a new reader " << want.size();
      return false;
    }
  }
  return true;
}

template <class K>
void every_pass_reads_what_a_new_reader_reads(uint64_t streams) {
  NoDb db;
  LogCapture quiet;  // the damaged records' log lines
  int failures = 0;
  for (uint64_t seed = 1; seed <= streams && failures < 3; ++seed) {
    TempDir d;
    const auto files = damaged_run<K>(seed);
    for (size_t i = 0; i < files.size(); ++i) d.write(K::file_name(int(i)), files[i]);
    Rng rng(~seed);
    // Mostly neither; else skip_ahead and stop_after of 0 to 2.
    const bool limits = pick(rng, 4) == 0;
    if constexpr (std::is_same_v<K, Telemetry>) Telemetry::dedup = seed % 2 == 0;
    if (!passes_agree<K>(d.path(), seed, limits ? pick(rng, 3) : 0, limits ? pick(rng, 3) : 0)) ++failures;
    quiet.clear();
  }
}

TEST(ReaderPasses, EveryPassReadsWhatANewReaderReads) {
  every_pass_reads_what_a_new_reader_reads<Tof>(300);
  every_pass_reads_what_a_new_reader_reads<Telemetry>(300);
  every_pass_reads_what_a_new_reader_reads<Frames>(600);
}

TEST(ReaderPasses, ABrokenIndexBeyondTheFirstPassesCreditIsPassedWholeInEveryPass) {
  // A frame of 9000 bytes whose index does not decode, holding an intact
  // frame, then an intact frame of 1000 bytes.  Before any intact frame was
  // read, scanning the block again is not paid for: the inner frame is not
  // found, in any pass, however much earlier passes read.
  NoDb db;
  TempDir d;
  const B inner = Frames::numbered(7);
  B block = Frames::around(cat({inner, B(9000 - 3 - inner.size(), 0)}));
  const std::string f = d.write("f.zelk", cat({block, Frames::frame({B(1000, 1)})}));
  auto r = open_ok<Frames>(f);
  const auto want = Frames::drain(r);
  ASSERT_EQ(want.size(), 1u);
  ASSERT_TRUE(r.rewind());
  EXPECT_TRUE(Frames::drain(r) == want);
  EXPECT_EQ(r.count_frames(), 2u);
  EXPECT_TRUE(Frames::drain(r) == want);
  EXPECT_EQ(r.n_read(), 3u);  // the count shown keeps growing
}

TEST(ReaderPasses, SkipAheadAndStopAfterCountPerPass) {
  // TOF reader: the first record of each pass skipped, one handed out; the
  // counters shown keep growing.  (The telemetry and frame readers' own
  // tests do the same.)
  NoDb db;
  TempDir d;
  auto r = open_ok<Tof>(d.write("f.tof", cat({Tof::numbered(1), Tof::numbered(2), Tof::numbered(3)})));
  r.set_skip_ahead(1);
  r.set_stop_after(1);
  for (int pass = 1; pass <= 3; ++pass) {
    const auto got = Tof::drain(r);
    ASSERT_EQ(got.size(), 1u) << pass;
    EXPECT_EQ(got[0], "100:\x02") << pass;
    auto first = r.first();
    ASSERT_TRUE(first) << pass;
    EXPECT_EQ(first->payload, B{2});
    EXPECT_EQ(r.n_read(), uint64_t(2 * pass));
    EXPECT_EQ(r.n_skipped(), uint64_t(2 * pass));
  }
  auto last = r.last();  // the last file is the only one
  ASSERT_TRUE(last);
  EXPECT_EQ(last->payload, B{2});
}

// ---- files that cannot be read ----

enum class Entry { Good, Pipe, LinkToPipe, Socket, Folder, Dangling, Loop };

// Makes `entry` at `path`; `good` is the content of a good file, `pipe` a
// named pipe to link to.
void make_entry(Entry entry, const std::string& path, const B& good, const std::string& pipe) {
  switch (entry) {
    case Entry::Good: {
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(good.data()), long(good.size()));
      break;
    }
    case Entry::Pipe: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    case Entry::LinkToPipe: std::filesystem::create_symlink(pipe, path); break;
    case Entry::Folder: std::filesystem::create_directory(path); break;
    case Entry::Dangling: std::filesystem::create_symlink(path + ".nowhere", path); break;
    case Entry::Loop: std::filesystem::create_symlink(path, path); break;
    case Entry::Socket: {
      const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(s, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      ASSERT_LT(path.size(), sizeof a.sun_path);
      std::memcpy(a.sun_path, path.c_str(), path.size());
      ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      ::close(s);
      break;
    }
  }
}

template <class K>
void unreadable_entries_are_passed_over() {
  NoDb db;
  using E = Entry;
  struct Case {
    const char* what;
    std::vector<Entry> entries;
  };
  const Case cases[] = {
      {"pipe first", {E::Pipe, E::Good, E::Good}},
      {"pipe in the middle", {E::Good, E::Pipe, E::Good}},
      {"pipe last", {E::Good, E::Good, E::Pipe}},
      {"two pipes first", {E::Pipe, E::Pipe, E::Good}},
      {"link to a pipe first", {E::LinkToPipe, E::Good}},
      {"socket first", {E::Socket, E::Good}},
      {"folder first", {E::Folder, E::Good}},
      {"dangling link first", {E::Dangling, E::Good}},
      {"link to itself first", {E::Loop, E::Good}},
      {"only pipes", {E::Pipe, E::LinkToPipe}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(K::kName) + ", " + c.what);
    TempDir d;
    // A pipe to link to, outside the run's names.
    const std::string pipe = d.file("target.pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::vector<std::string> names, readable, unreadable;
    std::vector<std::string> want;
    for (size_t i = 0; i < c.entries.size(); ++i) {
      names.push_back(d.file(K::file_name(int(i))));
      const B good = cat({K::numbered(uint8_t(2 * i)), K::numbered(uint8_t(2 * i + 1))});
      make_entry(c.entries[i], names.back(), good, pipe);
      if (c.entries[i] == E::Good) {
        readable.push_back(names.back());
        for (uint8_t k : {uint8_t(2 * i), uint8_t(2 * i + 1)}) {
          auto one = open_ok<K>(d.write("one", K::numbered(k)));
          want.push_back(K::drain(one).at(0));
        }
        std::filesystem::remove(d.file("one"));
      } else {
        unreadable.push_back("Unable to open file " + names.back() + "! ");
      }
    }
    std::vector<std::unique_ptr<PipeWatch>> watches;
    watches.push_back(std::make_unique<PipeWatch>(pipe));
    for (size_t i = 0; i < c.entries.size(); ++i)
      if (c.entries[i] == E::Pipe) watches.push_back(std::make_unique<PipeWatch>(names[i]));
    LogCapture logs;
    auto made = K::open(d.path());
    // Each file that cannot be read is named in an error line.
    auto errors_name_unreadable = [&] {
      const auto errors = logs.errors();
      for (const auto& u : unreadable)
        EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& e) { return e.starts_with(u); }))
            << u;
    };
    if (readable.empty()) {
      ASSERT_FALSE(made);
      const std::string refused = std::is_same_v<K, Frames> ? "Unable to open file " + names[0]
                                                            : "Unable to create reader from " + d.path() + "!";
      EXPECT_EQ(made.error(), refused);
      errors_name_unreadable();
    } else {
      ASSERT_TRUE(made) << made.error();
      auto& r = *made;
      EXPECT_EQ(r.filenames(), names);  // the listing as it is
      EXPECT_EQ(r.current_filename(), readable[0]);
      EXPECT_EQ(K::drain(r), want);
      errors_name_unreadable();
      EXPECT_EQ(K::count(r), want.size());
      EXPECT_EQ(r.current_filename(), readable[0]);
      EXPECT_EQ(K::drain(r), want);
      logs.clear();
      ASSERT_TRUE(K::rewind(r));
      EXPECT_EQ(r.current_filename(), readable[0]);
      EXPECT_EQ(K::drain(r), want);
      errors_name_unreadable();
      if constexpr (std::is_same_v<K, Tof>) {
        auto first = r.first();
        auto last = r.last();
        ASSERT_TRUE(first && last);
        EXPECT_EQ(Tof::drain(r).front(), want.front());  // rewound
        EXPECT_EQ(std::to_string(int(last->packet_type)) + ":" + text(last->payload), want.back());
      }
    }
    for (const auto& w : watches) EXPECT_FALSE(w->opened());
  }
  // A pipe named directly is no file to read.
  TempDir d;
  const std::string pipe = d.file(K::file_name(0));
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  PipeWatch watch(pipe);
  LogCapture logs;
  auto direct = K::open(pipe);
  ASSERT_FALSE(direct);
  const std::string refused =
      std::is_same_v<K, Frames> ? "Path exists but is neither a file nor a directory" : "Unable to open files!";
  EXPECT_EQ(direct.error(), refused);
  EXPECT_FALSE(watch.opened());
}

TEST(ReaderPasses, UnreadableFilesArePassedOverWhereverTheyLie) {
  unreadable_entries_are_passed_over<Tof>();
  unreadable_entries_are_passed_over<Telemetry>();
  unreadable_entries_are_passed_over<Frames>();
}

TEST(ReaderPasses, TelemetryFileListsPassOverWhatCannotBeListed) {
  // The list form: an entry that cannot be listed (a pipe, a missing name)
  // is passed over wherever it lies; only a list of which nothing can be
  // listed is refused as a whole.
  NoDb db;
  TempDir d;
  const std::string pipe = d.file("RAW240501_120000.bin");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string good = d.write("RAW240501_120001.bin", Telemetry::numbered(1));
  const std::string missing = d.file("RAW240501_120002.bin");
  PipeWatch watch(pipe);
  LogCapture logs;
  for (const auto& names : {std::vector<std::string>{pipe, good}, {missing, good}, {missing, pipe, good}}) {
    auto r = TelemetryPacketReader::open_files(names, false, {}, {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->filenames(), names);
    EXPECT_EQ(r->current_filename(), good);
    EXPECT_EQ(Telemetry::drain(*r).size(), 1u);
    EXPECT_EQ(Telemetry::count(*r), 1u);
  }
  logs.clear();
  auto none = TelemetryPacketReader::open_files({missing, pipe}, false, {}, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Unable to open files!");
  const auto errors = logs.errors();
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& e) {
    return e.starts_with(missing + " does not seem to be either a valid directory or an existing file! ");
  }));
  EXPECT_FALSE(watch.opened());
}

}  // namespace
}  // namespace tk
