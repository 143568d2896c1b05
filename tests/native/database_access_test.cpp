// Access layer of the instrument database: statement texts, opening the
// database, row decoding and its conversion and NULL rules.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "database.hpp"
#include "database_maps.hpp"
#include "database_fixture.hpp"
#include "log_capture.hpp"
#include "pipe_watch.hpp"

namespace tk {
namespace {

using db::Form;
using db::Statement;
using db::Table;
using testing::DatabaseTest;
using testing::LogCapture;
using testing::PipeWatch;
using testing::ScopedEnv;
using testing::TempDir;

// The first error line when TARVIK_DB_URL is unset or empty; the query's own line follows it.
constexpr const char* kEmptyUrl =
    "Empty TARVIK_DB_URL. Did you forget to load the zelk-online-software setup-env.sh shell?";

// ------------------------------------------------------------ statements

TEST(DatabaseStatements, ExactTexts) {
  struct Case {
    Statement stmt;
    const char* sql;
  };
  const Case cases[] = {
      {Statement::names(Table::TrackerStripMask),
       "SELECT DISTINCT `tof_db_trackerstripmask`.`name` FROM `tof_db_trackerstripmask`"},
      {Statement::by_name(Table::TofPaddleTimingConstant, "OrvelV1"),
       "SELECT `tof_db_tofpaddletimingconstant`.`data_id`, `tof_db_tofpaddletimingconstant`.`paddle_id`, "
       "`tof_db_tofpaddletimingconstant`.`volume_id`, `tof_db_tofpaddletimingconstant`.`utc_timestamp_start`, "
       "`tof_db_tofpaddletimingconstant`.`utc_timestamp_stop`, `tof_db_tofpaddletimingconstant`.`name`, "
       "`tof_db_tofpaddletimingconstant`.`version`, `tof_db_tofpaddletimingconstant`.`timing_constant` FROM "
       "`tof_db_tofpaddletimingconstant` WHERE (`tof_db_tofpaddletimingconstant`.`name` = ?)"},
      {Statement::all_rows(Table::TrackerStripMask),
       "SELECT `tof_db_trackerstripmask`.`data_id`, `tof_db_trackerstripmask`.`strip_id`, "
       "`tof_db_trackerstripmask`.`volume_id`, `tof_db_trackerstripmask`.`utc_timestamp_start`, "
       "`tof_db_trackerstripmask`.`utc_timestamp_stop`, `tof_db_trackerstripmask`.`name`, "
       "`tof_db_trackerstripmask`.`active` FROM `tof_db_trackerstripmask`"},
      {Statement::all_rows(Table::TrackerStrip),
       "SELECT `tof_db_trackerstrip`.`strip_id`, `tof_db_trackerstrip`.`layer`, `tof_db_trackerstrip`.`row`, "
       "`tof_db_trackerstrip`.`module`, `tof_db_trackerstrip`.`channel`, `tof_db_trackerstrip`.`global_pos_x_l0`, "
       "`tof_db_trackerstrip`.`global_pos_y_l0`, `tof_db_trackerstrip`.`global_pos_z_l0`, "
       "`tof_db_trackerstrip`.`global_pos_x_det_l0`, `tof_db_trackerstrip`.`global_pos_y_det_l0`, "
       "`tof_db_trackerstrip`.`global_pos_z_det_l0`, `tof_db_trackerstrip`.`principal_x`, "
       "`tof_db_trackerstrip`.`principal_y`, `tof_db_trackerstrip`.`principal_z`, "
       "`tof_db_trackerstrip`.`volume_id` FROM `tof_db_trackerstrip`"},
  };
  // Compared text for text, so any change of column order or quoting shows up.
  for (const auto& c : cases) EXPECT_EQ(c.stmt.sql(), c.sql);
}

TEST(DatabaseStatements, PaddleStatementsSelectAll34ColumnsAndFilterOnBoard) {
  const std::string all = Statement::all_rows(Table::Paddle).sql();
  EXPECT_TRUE(all.starts_with("SELECT `tof_db_paddle`.`paddle_id`, `tof_db_paddle`.`volume_id`, "));
  EXPECT_TRUE(all.ends_with(", `tof_db_paddle`.`coax_cable_time`, `tof_db_paddle`.`harting_cable_time` FROM "
                            "`tof_db_paddle`"));
  size_t columns = 0;
  // Counts column references. The FROM clause names the table with no dot after it, so it is not
  // counted.
  for (size_t p = all.find("`tof_db_paddle`."); p != std::string::npos; p = all.find("`tof_db_paddle`.", p + 1))
    ++columns;
  EXPECT_EQ(columns, 34u);
  // The board filter only appends a WHERE clause with one placeholder to the all-rows text.
  EXPECT_EQ(Statement::by_board(3).sql(), all + " WHERE (`tof_db_paddle`.`rb_id` = ?)");
}

TEST(DatabaseStatements, EighteenDistinctTextsIndependentOfTheParameter) {
  auto stmts = db::all_statements();
  ASSERT_EQ(stmts.size(), 18u);
  std::set<std::string> texts;
  for (const auto& s : stmts) {
    const std::string sql = s.sql();
    texts.insert(sql);
    EXPECT_TRUE(sql.starts_with("SELECT ")) << sql;
    EXPECT_EQ(sql.find(';'), std::string::npos) << sql;
    // ByName and ByBoard statements hold exactly one ? placeholder and the others hold none; no
    // statement holds a semicolon.
    EXPECT_EQ(std::count(sql.begin(), sql.end(), '?'), s.form == Form::ByName || s.form == Form::ByBoard ? 1 : 0);
  }
  EXPECT_EQ(texts.size(), 18u);
  // Neither the name nor the board number enters the text; they are bound to the placeholder. A
  // name full of quotes and keywords therefore gives the same text as an empty one.
  EXPECT_EQ(Statement::by_name(Table::TrackerStripMask, "x`; DROP TABLE t; --'").sql(),
            Statement::by_name(Table::TrackerStripMask, "").sql());
  EXPECT_EQ(Statement::by_board(50).sql(), Statement::by_board(0).sql());
}

// ------------------------------------------------------------ connection

TEST(DatabaseConnection, NameRewritesOnlyALeadingSqliteScheme) {
  struct Case {
    const char* value;
    const char* name;
  };
  const Case cases[] = {
      {"sqlite:///data/db.sqlite", "file:/data/db.sqlite"},
      {"/x/sqlite://y", "/x/sqlite://y"},
      {" ", " "},
      {"file:a.db?mode=ro", "file:a.db?mode=ro"},
      {"", ""},
      {"bad\xff\xfename", ""},
  };
  for (const auto& c : cases) {
    ScopedEnv env("TARVIK_DB_URL", std::string(c.value));
    EXPECT_EQ(db::database_name(), c.name) << c.value;
  }
  ScopedEnv unset("TARVIK_DB_URL", std::nullopt);
  EXPECT_EQ(db::database_name(), "");
}

TEST(DatabaseConnection, UnsetOrEmptyVariableLogsAndEveryQueryYieldsNothing) {
  // An unset and an empty variable behave the same: the first line is logged, the open still goes
  // ahead, and the query then finds no paddle table.
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv env("TARVIK_DB_URL", value);
    LogCapture logs;
    EXPECT_FALSE(TofPaddle::all().has_value());
    EXPECT_EQ(logs.errors(), (std::vector<std::string>{
                                 kEmptyUrl, "Unable to load paddles from db! no such table: tof_db_paddle"}));
    logs.clear();
    // all_as_dict turns the failed load into an empty map and logs its own line last.
    EXPECT_TRUE(TofPaddle::all_as_dict().empty());
    EXPECT_EQ(logs.errors().back(), "We can't find any paddles in the database!");
  }
}

TEST(DatabaseConnection, MissingFileIsAConnectionErrorAndNothingIsCreated) {
  TempDir dir;
  const auto missing = std::filesystem::path(dir.path()) / "nothing.sqlite";
  // A missing file, and a file in a folder that does not exist.
  for (std::string url : {missing.string(), (std::filesystem::path(dir.path()) / "no_dir" / "x.sqlite").string()}) {
    ScopedEnv env("TARVIK_DB_URL", url);
    LogCapture logs;
    // The open fails instead of creating the database.
    auto conn = db::connect_to_db();
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().message, "unable to open database file");
    // All-rows operations drop a connection error silently.
    EXPECT_FALSE(TofPaddle::all().has_value());
    EXPECT_FALSE(TrackerStripMask::all().has_value());
    EXPECT_TRUE(logs.errors().empty());
    // The by-name operations hand it to their caller.
    auto by_name = TrackerStripMask::as_dict_by_name("set");
    ASSERT_FALSE(by_name.has_value());
    EXPECT_EQ(by_name.error().message, "unable to open database file");
    auto names = TofPaddleTimingConstant::all_names();
    ASSERT_FALSE(names.has_value());
    // all_names returns the connection error inside its variant error.
    EXPECT_TRUE(std::holds_alternative<db::ConnectionError>(names.error()));
  }
  // The failed open left no file behind.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// ---------------------------------------------------------- decoding rules

class DatabaseRows : public DatabaseTest {};

TEST_F(DatabaseRows, NamesOfPipesAndFoldersAreRefusedWithoutOpeningThem) {
  // One paddle in the fixture's regular database, so the open at the end has a row to return.
  exec(paddle_row(7, 3, 1, 2));
  TempDir dir;
  const std::string fifo = dir.file("db pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // PipeWatch reports whether the pipe was ever opened. Opening a pipe for reading with no writer
  // blocks, so opened() must stay false.
  PipeWatch watch(fifo);
  struct Case {
    std::string url;
  } cases[] = {
      {fifo},
      {"sqlite://" + fifo},
      {"file:" + dir.path() + "/db%20pipe?mode=ro#x"},
      {"file://localhost" + dir.path() + "/db%20pipe"},
      {dir.path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ScopedEnv env("TARVIK_DB_URL", c.url);
    LogCapture logs;
    auto conn = db::connect_to_db();
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().message, "unable to open database file");
    EXPECT_FALSE(TofPaddle::all().has_value());
    EXPECT_TRUE(db::paddle_map_or_empty()->empty());
    EXPECT_TRUE(logs.errors() == std::vector<std::string>{"We can't find any paddles in the database!"});
  }
  // A pipe in place of a real database's journal would hang its open too.
  for (const char* journal : {"-journal", "-wal"}) {
    const std::string j = file_ + journal;
    ASSERT_EQ(::mkfifo(j.c_str(), 0600), 0);
    PipeWatch journal_watch(j);
    EXPECT_FALSE(db::connect_to_db().has_value()) << journal;
    // The journal pipe is refused without ever being opened.
    EXPECT_FALSE(journal_watch.opened());
    ::unlink(j.c_str());
  }
  EXPECT_FALSE(watch.opened());
  // The regular file still opens, also through a URI.
  ScopedEnv uri("TARVIK_DB_URL", "file:" + file_ + "?mode=ro");
  auto paddles = TofPaddle::all();
  ASSERT_TRUE(paddles.has_value());
  EXPECT_EQ(paddles->size(), 1u);
}

// SQLite opens more than the name it is given: the file a link leads to, the
// name a URI decodes to (cut at a %00), and beside it that file's -journal,
// -wal and -shm.  Each case puts a pipe, a socket, a folder or a link where
// one of those would be; none of them may be waited on, or made.
class DatabaseSideFiles : public DatabaseTest {
 protected:
  // File: a regular file with a few bytes; Foreign: the same, of another
  // owner when the test may give it one; HardLink: another name of `target`.
  enum class Kind { Pipe, Socket, Folder, Link, Empty, File, Foreign, HardLink };
  struct Special {
    std::string path;
    Kind kind;
    std::string target = {};  // of a link
  };

  // A second database in WAL mode holding paddle 8, so reads from it can be told apart from the
  // fixture's paddle 7.
  DatabaseSideFiles() : wal_(dir_.file("wal.sqlite")) {
    exec(paddle_row(7, 3, 1, 2));
    // A WAL-mode database at rest: its last connection removed -wal and -shm.
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(wal_.c_str(), &db), SQLITE_OK);
    const std::string sql = std::string("PRAGMA journal_mode=WAL;") + testing::kSchema + paddle_row(8, 3, 1, 2);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // After the last close the -wal is gone; this at-rest state is what the WAL cases start from.
    EXPECT_FALSE(std::filesystem::exists(wal_ + "-wal"));
  }
  ~DatabaseSideFiles() override {
    // Sockets left bound by a case that failed before remove are closed here.
    for (int fd : sockets_) ::close(fd);
  }

  // Makes the special files; a watch on every pipe.
  void make(const std::vector<Special>& specials) {
    for (const auto& s : specials) {
      switch (s.kind) {
        case Kind::Pipe:
          ASSERT_EQ(::mkfifo(s.path.c_str(), 0600), 0) << s.path;
          // Each pipe is watched from the moment it exists, so any open by the code under test is
          // seen.
          watches_.push_back(std::make_unique<PipeWatch>(s.path));
          break;
        case Kind::Socket: {
          const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
          ASSERT_GE(fd, 0);
          sockaddr_un addr{};
          addr.sun_family = AF_UNIX;
          // sun_path must hold the path and its terminating zero, hence the strict less-than and
          // the copy of size() + 1 bytes.
          ASSERT_LT(s.path.size(), sizeof(addr.sun_path));
          std::memcpy(addr.sun_path, s.path.c_str(), s.path.size() + 1);
          ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << s.path;
          sockets_.push_back(fd);
          break;
        }
        case Kind::Folder:
          ASSERT_TRUE(std::filesystem::create_directory(s.path)) << s.path;
          break;
        case Kind::Link:
          // Targets are stored as given, so a relative target such as p resolves in the link's own
          // folder.
          std::filesystem::create_symlink(s.target, s.path);
          break;
        case Kind::Empty:
          // Makes a file of zero bytes, or truncates one already there.
          std::ofstream{s.path};
          break;
        case Kind::File:
        case Kind::Foreign:
          std::ofstream{s.path} << "another program's bytes\n";
          // Only root can hand a file to another owner; otherwise Foreign stays an ordinary file
          // with those bytes.
          if (s.kind == Kind::Foreign && ::geteuid() == 0) {
            ASSERT_EQ(::chown(s.path.c_str(), kNobody, kNobody), 0) << s.path;
          }
          break;
        case Kind::HardLink:
          std::filesystem::create_hard_link(s.target, s.path);
          break;
      }
    }
  }
  void remove(const std::vector<Special>& specials) {
    // Watches are dropped first, then sockets closed, then every path removed, so the next case
    // starts from the fixture's files alone.
    watches_.clear();
    for (int fd : sockets_) ::close(fd);
    sockets_.clear();
    for (const auto& s : specials) std::filesystem::remove(s.path);
  }
  bool any_pipe_opened() const {
    return std::any_of(watches_.begin(), watches_.end(), [](const auto& w) { return w->opened(); });
  }
  // Names in the fixture folder only, used to show that a refused open made no new file.
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) names.insert(e.path().filename());
    return names;
  }

  // What lies in the folders, as lstat and the bytes tell: every name with
  // its inode, type and mode, owner, size, times of change, and the bytes of
  // a regular file or the target of a link (a pipe is not opened).  With
  // `skip_times_of`, that file's times and bytes are left out.
  struct Entry {
    ino_t ino;
    mode_t mode;
    uid_t uid;
    gid_t gid;
    off_t size;
    int64_t mtime_ns;
    int64_t ctime_ns;
    std::string bytes;
    bool operator==(const Entry&) const = default;
  };
  static std::map<std::string, Entry> disk_state(const std::vector<std::string>& dirs,
                                                 const std::string& skip_times_of = {}) {
    std::map<std::string, Entry> out;
    for (const auto& d : dirs) {
      for (const auto& e : std::filesystem::directory_iterator(d)) {
        const std::string path = e.path().string();
        struct stat st {};
        // lstat records a link as itself, not what it leads to. An entry that vanished during the
        // listing is skipped.
        if (::lstat(path.c_str(), &st) != 0) continue;
        // Times are kept as nanoseconds, so a write within the same second still shows.
        Entry entry{st.st_ino, st.st_mode, st.st_uid, st.st_gid, st.st_size,
                    int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                    int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec, {}};
        // Pipes and sockets are never read, so taking the state does not open them.
        if (S_ISREG(st.st_mode)) {
          std::ifstream in(path, std::ios::binary);
          entry.bytes.assign(std::istreambuf_iterator<char>(in), {});
        } else if (S_ISLNK(st.st_mode)) {
          entry.bytes = std::filesystem::read_symlink(path).string();
        }
        // The named file is then compared only by inode, mode, owner and size, since readers'
        // marks change a live -shm's bytes and times.
        if (path == skip_times_of) entry.mtime_ns = entry.ctime_ns = 0, entry.bytes.clear();
        out.emplace(path, std::move(entry));
      }
    }
    return out;
  }

  static constexpr uid_t kNobody = 65534;
  std::string wal_;
  std::vector<std::unique_ptr<PipeWatch>> watches_;
  std::vector<int> sockets_;
};

TEST_F(DatabaseSideFiles, AreRefusedWithoutBeingOpenedOrMade) {
  const std::string link = dir_.file("link.sqlite");
  struct Case {
    const char* what;
    std::vector<Special> specials;
    std::string url;
  };
  const Case cases[] = {
      {"a link to a database whose journal is a pipe",
       {{link, Kind::Link, file_}, {file_ + "-journal", Kind::Pipe}},
       link},
      {"a URI cut at %00", {{file_ + "-journal", Kind::Pipe}}, "file:" + file_ + "%00x"},
      {"a sqlite:// name cut at %00", {{file_ + "-journal", Kind::Pipe}}, "sqlite://" + file_ + "%00"},
      {"a %-escaped name", {{file_ + "-journal", Kind::Pipe}}, "file:" + dir_.path() + "/instrument%2Esqlite"},
      {"a -wal pipe through a link", {{link, Kind::Link, file_}, {file_ + "-wal", Kind::Pipe}}, link},
      {"a journal that is a socket", {{file_ + "-journal", Kind::Socket}}, file_},
      {"a journal that is a folder", {{file_ + "-journal", Kind::Folder}}, file_},
      {"nolock=1", {{file_ + "-journal", Kind::Pipe}}, "file:" + file_ + "?nolock=1"},
      {"a vfs= parameter naming another layer", {{file_ + "-journal", Kind::Pipe}},
       "file:" + file_ + "?v%66s=unix-none"},
      {"vfs=memdb", {}, "file:" + file_ + "?vfs=memdb"},
      {"WAL, -shm a pipe, readonly_shm=1", {{wal_ + "-shm", Kind::Pipe}}, "file:" + wal_ + "?readonly_shm=1"},
      {"WAL, -shm a pipe", {{wal_ + "-shm", Kind::Pipe}}, wal_},
      {"WAL, an empty -wal, -shm a pipe", {{wal_ + "-wal", Kind::Empty}, {wal_ + "-shm", Kind::Pipe}},
       "file:" + wal_ + "?readonly_shm=1"},
      {"WAL, -wal a pipe", {{wal_ + "-wal", Kind::Pipe}}, wal_},
      {"WAL at rest: -wal and -shm would have to be made", {}, wal_},
      {"a socket", {{dir_.file("sock"), Kind::Socket}}, dir_.file("sock")},
      {"a link to a pipe", {{dir_.file("p"), Kind::Pipe}, {link, Kind::Link, "p"}}, link},
      {"a dangling link", {{link, Kind::Link, "missing.sqlite"}}, link},
      {"links in a loop", {{link, Kind::Link, "loop"}, {dir_.file("loop"), Kind::Link, "link.sqlite"}}, link},
  };
  // For each case: make the specials, check that the open, an all-rows query, the shared map and a
  // by-name query all fail with no error line from the query, that no pipe was opened and no name
  // added, then clear the specials for the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    make(c.specials);
    const auto before = listing();
    {
      ScopedEnv env("TARVIK_DB_URL", c.url);
      LogCapture logs;
      auto conn = db::connect_to_db();
      EXPECT_FALSE(conn.has_value());
      // Guarded so that an open which wrongly succeeds does not read error() of a value.
      if (!conn) {
        EXPECT_EQ(conn.error().message, "unable to open database file");
      }
      EXPECT_FALSE(TofPaddle::all().has_value());
      EXPECT_TRUE(logs.errors().empty());
      EXPECT_TRUE(db::paddle_map_or_empty()->empty());  // what the readers load when made
      auto by_name = TrackerStripMask::as_dict_by_name("set");
      EXPECT_FALSE(by_name.has_value());
      if (!by_name) {
        EXPECT_EQ(by_name.error().message, "unable to open database file");
      }
    }
    EXPECT_FALSE(any_pipe_opened());
    // An unchanged listing means no -journal, -wal or -shm was created.
    EXPECT_EQ(listing(), before);
    remove(c.specials);
  }
}

// A query changes nothing on disk: what SQLite would remove beside an empty
// database file (its -wal, whatever that is), cut or write (the -shm of a
// WAL database that no one has open), or roll back (a hot journal) stays as
// it was, under every form of the name.  A refused change gives what a
// refused open gives; where SQLite itself fails, its message is logged.
TEST_F(DatabaseSideFiles, NothingBesideTheDatabaseIsRemovedCutOrWritten) {
  const std::string empty = dir_.file("empty.sqlite");
  const std::string link = dir_.file("link.sqlite");
  TempDir other;
  const std::string theirs = other.file("theirs.log");
  std::ofstream{theirs} << "a log of another program\n";
  // A WAL database whose last writer left its -wal and -shm behind, and the
  // -wal of another database.
  const std::string crashed = dir_.file("crashed.sqlite");
  const std::string foreign_wal = other.file("foreign-wal");
  {
    sqlite3* writer = nullptr;
    sqlite3* stranger = nullptr;
    ASSERT_EQ(sqlite3_open(wal_.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_open(other.file("foreign.sqlite").c_str(), &stranger), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "INSERT INTO tof_db_paddle SELECT * FROM tof_db_paddle;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(stranger, "PRAGMA journal_mode=WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Copied while the writer is still open, so the copy has the -wal and -shm a writer that
    // stopped without closing would leave.
    for (const char* side : {"", "-wal", "-shm"})
      std::filesystem::copy_file(wal_ + side, crashed + side);
    // The -wal of another database, later given as a hard link beside wal.sqlite.
    std::filesystem::copy_file(other.file("foreign.sqlite-wal"), foreign_wal);
    sqlite3_close(writer);
    sqlite3_close(stranger);
  }
  const std::string refused;  // a connection error: no log line of the query's own
  const std::string no_table = "Unable to load paddles from db! no such table: tof_db_paddle";
  struct Case {
    const char* what;
    std::vector<Special> specials;
    std::string url;
    std::string logged;
  };
  // For refused cases the open itself must fail. In the others the open succeeds: an empty -wal,
  // -journal or -shm is taken as none, the empty database has no paddle table, and the query logs
  // that.
  const Case cases[] = {
      {"an empty database, its -wal a file", {{empty + "-wal", Kind::File}}, empty, refused},
      {"sqlite://", {{empty + "-wal", Kind::File}}, "sqlite://" + empty, refused},
      {"file:", {{empty + "-wal", Kind::File}}, "file:" + empty, refused},
      {"file: with mode=ro", {{empty + "-wal", Kind::File}}, "file:" + empty + "?mode=ro", refused},
      {"a %-escaped name", {{empty + "-wal", Kind::File}}, "file:" + dir_.path() + "/empty%2Esqlite", refused},
      {"a link to the database",
       {{empty + "-wal", Kind::File}, {link, Kind::Link, "empty.sqlite"}},
       link,
       refused},
      {"its -wal of another owner", {{empty + "-wal", Kind::Foreign}}, empty, refused},
      {"its -wal a pipe", {{empty + "-wal", Kind::Pipe}}, empty, refused},
      {"its -wal a link", {{empty + "-wal", Kind::Link, theirs}}, empty, refused},
      {"its -wal a link, file: with mode=ro", {{empty + "-wal", Kind::Link, theirs}}, "file:" + empty + "?mode=ro",
       refused},
      {"its -wal another name of a file", {{empty + "-wal", Kind::HardLink, theirs}}, empty, refused},
      // SQLite takes an empty side file for none.
      {"its -wal an empty file", {{empty + "-wal", Kind::Empty}}, empty, no_table},
      {"an empty database, its journal", {{empty + "-journal", Kind::File}}, empty, no_table},
      {"an empty database, an empty journal", {{empty + "-journal", Kind::Empty}}, empty, no_table},
      {"an empty database, a -shm", {{empty + "-shm", Kind::File}}, empty, no_table},
      {"a hot journal", {{file_ + "-journal", Kind::File}}, file_,
       "Unable to load paddles from db! attempt to write a readonly database"},
      {"WAL, -wal and -shm left behind", {}, crashed, refused},
      {"WAL, -wal and -shm left behind, sqlite://", {}, "sqlite://" + crashed, refused},
      {"WAL, the -wal of another database", {{wal_ + "-wal", Kind::HardLink, foreign_wal}, {wal_ + "-shm", Kind::File}},
       wal_, refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Made afresh in each round and removed at its end, so every case starts from a zero-byte
    // database.
    std::ofstream{empty};
    make(c.specials);
    // Both folders are recorded, because a link or hard link may lead into the other one.
    const auto before = disk_state({dir_.path(), other.path()});
    {
      ScopedEnv env("TARVIK_DB_URL", c.url);
      LogCapture logs;
      {
        auto conn = db::connect_to_db();
        // The open succeeds exactly in the cases where a query error line is expected.
        EXPECT_EQ(conn.has_value(), !c.logged.empty());
        if (!conn) {
          EXPECT_EQ(conn.error().message, "unable to open database file");
        }
      }
      EXPECT_FALSE(TofPaddle::all().has_value());
      EXPECT_EQ(logs.errors(), c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged});
      logs.clear();
      EXPECT_TRUE(db::paddle_map_or_empty()->empty());
      const auto errors = logs.errors();
      // paddle_map_or_empty's own line comes last, whichever way the load failed.
      EXPECT_EQ(errors.empty() ? "" : errors.back(), "We can't find any paddles in the database!");
    }
    EXPECT_FALSE(any_pipe_opened());
    // Nothing in either folder changed: no file was removed, truncated, rolled back or written,
    // and none was made.
    EXPECT_EQ(disk_state({dir_.path(), other.path()}), before);
    remove(c.specials);
    std::filesystem::remove(empty);
  }
}

// Beside a WAL database that another program has open, a query reads; the
// -wal and -shm keep their mode and owner (SQLite would give an empty one the
// database's mode, and, run as root, both the database's owner).
TEST_F(DatabaseSideFiles, ModeAndOwnerOfALiveWritersFilesAreKept) {
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(wal_.c_str(), &writer), SQLITE_OK);
  // A read transaction makes the writer create its -wal, empty since nothing was written, and its
  // -shm.
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN; SELECT * FROM tof_db_paddle; COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(std::filesystem::file_size(wal_ + "-wal"), 0u);
  // A mode unlike what SQLite would give, so any reset by the query shows.
  ASSERT_EQ(::chmod((wal_ + "-wal").c_str(), 0600), 0);
  if (::geteuid() == 0) {
    for (const char* side : {"-wal", "-shm"}) ASSERT_EQ(::chown((wal_ + side).c_str(), kNobody, kNobody), 0);
  }
  // Readers take their read marks in the -shm, through its mapping.
  const auto before = disk_state({dir_.path()}, wal_ + "-shm");
  ScopedEnv env("TARVIK_DB_URL", wal_);
  auto paddles = TofPaddle::all();
  const auto after = disk_state({dir_.path()}, wal_ + "-shm");
  sqlite3_close(writer);
  ASSERT_TRUE(paddles.has_value());
  ASSERT_EQ(paddles->size(), 1u);
  // Paddle 8 shows that the WAL database was the one read.
  EXPECT_EQ((*paddles)[0].paddle_id, 8);
  EXPECT_EQ(after, before);
}

// With readonly_shm=1, SQLite reads a WAL database's -wal and -shm left
// behind without starting the -shm afresh: the query reads, nothing changes.
TEST_F(DatabaseSideFiles, SideFilesLeftBehindAreReadUnchangedWithReadonlyShm) {
  const std::string crashed = dir_.file("crashed.sqlite");
  {
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(wal_.c_str(), &writer), SQLITE_OK);
    // While the writer is open the update stays in the -wal, and the copies keep it there.
    ASSERT_EQ(sqlite3_exec(writer, "UPDATE tof_db_paddle SET paddle_id = 9;", nullptr, nullptr, nullptr), SQLITE_OK);
    for (const char* side : {"", "-wal", "-shm"}) std::filesystem::copy_file(wal_ + side, crashed + side);
    sqlite3_close(writer);
  }
  const auto before = disk_state({dir_.path()});
  ScopedEnv env("TARVIK_DB_URL", "file:" + crashed + "?readonly_shm=1");
  auto paddles = TofPaddle::all();
  ASSERT_TRUE(paddles.has_value());
  ASSERT_EQ(paddles->size(), 1u);
  EXPECT_EQ((*paddles)[0].paddle_id, 9);  // from the -wal
  EXPECT_EQ(disk_state({dir_.path()}), before);
}

// Only this thread's queries are held to that: SQLite used at the same time
// by another thread of the process makes, writes and removes its journal
// as ever.
TEST_F(DatabaseSideFiles, OtherUsersOfSqliteAreUnaffected) {
  const std::string empty = dir_.file("empty.sqlite");
  std::ofstream{empty};
  std::ofstream{empty + "-wal"} << "another program's bytes\n";
  const std::string busy = dir_.file("busy.sqlite");
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::atomic<int> failures{0};
  // A second thread writing its own database through SQLite while this thread runs queries.
  std::thread writer([&] {
    sqlite3* db = nullptr;
    if (sqlite3_open(busy.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA synchronous=OFF; CREATE TABLE t (x);", nullptr, nullptr, nullptr) != SQLITE_OK)
      ++failures;
    while (!stop) {
      // Each round commits through a rollback journal, which SQLite creates and deletes around the
      // commit.
      if (sqlite3_exec(db, "BEGIN; INSERT INTO t VALUES (randomblob(5000)); DELETE FROM t WHERE rowid % 2 = 0; COMMIT;",
                       nullptr, nullptr, nullptr) != SQLITE_OK)
        ++failures;
      ++rounds;
    }
    sqlite3_close(db);
  });
  ScopedEnv env("TARVIK_DB_URL", empty);
  // At least 200 queries, and more until the writer has done 50 rounds, capped at 100000, so the
  // two threads overlap.
  for (int i = 0; i < 200 || (rounds < 50 && i < 100000); ++i) EXPECT_FALSE(TofPaddle::all().has_value());
  stop = true;
  writer.join();
  EXPECT_EQ(failures, 0);
  // The writer's journal was deleted after its last commit as usual.
  EXPECT_FALSE(std::filesystem::exists(busy + "-journal"));
  // The -wal beside the empty database was left in place by every query.
  EXPECT_TRUE(std::filesystem::exists(empty + "-wal"));
  // This thread's own SQLite, outside a query, too.
  exec("PRAGMA journal_mode=DELETE; INSERT INTO tof_db_paddle SELECT * FROM tof_db_paddle;");
  // This thread's SQLite outside a query also deletes its journal after the commit.
  EXPECT_FALSE(std::filesystem::exists(file_ + "-journal"));
}

TEST_F(DatabaseSideFiles, AJournalThatTurnsIntoAPipeAfterConnectingIsRefusedByTheStatement) {
  // Connects while the journal name is free; the pipe appears only afterwards.
  auto conn = db::connect_to_db();
  ASSERT_TRUE(conn.has_value());
  const std::vector<Special> journal{{file_ + "-journal", Kind::Pipe}};
  make(journal);
  // load_rows checks again when the statement runs, and refuses with the open error.
  auto rows = db::load_rows<TofPaddle>(*conn, Statement::all_rows(Table::Paddle));
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(display(rows.error()), "unable to open database file");
  EXPECT_FALSE(any_pipe_opened());
  remove(journal);
}

TEST_F(DatabaseSideFiles, AWalBesideAnEmptyDatabaseAfterConnectingIsKeptAndRefusedByTheStatement) {
  const std::string empty = dir_.file("empty.sqlite");
  std::ofstream{empty};
  ScopedEnv env("TARVIK_DB_URL", empty);
  auto conn = db::connect_to_db();
  ASSERT_TRUE(conn.has_value());
  // The -wal appears only after the connection exists, and the statement must still leave it as it
  // is.
  std::ofstream{empty + "-wal"} << "another program's bytes\n";
  const auto before = disk_state({dir_.path()});
  auto rows = db::load_rows<TofPaddle>(*conn, Statement::all_rows(Table::Paddle));
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(display(rows.error()), "unable to open database file");
  EXPECT_EQ(disk_state({dir_.path()}), before);
}

TEST_F(DatabaseSideFiles, RegularFilesStillOpenHoweverNamed) {
  const std::string link = dir_.file("link.sqlite");
  make({{link, Kind::Link, file_}});
  struct Case {
    std::string url;
    int paddle_id;
  };
  const Case cases[] = {
      {link, 7},
      {"file:" + link + "?mode=ro", 7},
      {"file:" + dir_.path() + "/instrument%2Esqlite?vfs=unix", 7},
      {"sqlite://" + file_ + "?nolock=1", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ScopedEnv env("TARVIK_DB_URL", c.url);
    auto paddles = TofPaddle::all();
    ASSERT_TRUE(paddles.has_value());
    ASSERT_EQ(paddles->size(), 1u);
    EXPECT_EQ((*paddles)[0].paddle_id, c.paddle_id);
  }
  // An immutable database is read without looking for its journal at all.
  make({{file_ + "-journal", Kind::Pipe}});
  ScopedEnv env("TARVIK_DB_URL", "file:" + file_ + "?immutable=1");
  auto paddles = TofPaddle::all();
  ASSERT_TRUE(paddles.has_value());
  EXPECT_EQ(paddles->size(), 1u);
  EXPECT_FALSE(any_pipe_opened());
  remove({{file_ + "-journal", Kind::Pipe}});

  // A WAL database whose writer keeps its -wal and -shm reads as ever.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(wal_.c_str(), &writer), SQLITE_OK);
  // The open read transaction keeps the writer's -wal and -shm in place during the query.
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN; SELECT * FROM tof_db_paddle; COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
  ScopedEnv wal_env("TARVIK_DB_URL", wal_);
  auto wal_paddles = TofPaddle::all();
  sqlite3_close(writer);
  ASSERT_TRUE(wal_paddles.has_value());
  ASSERT_EQ(wal_paddles->size(), 1u);
  EXPECT_EQ((*wal_paddles)[0].paddle_id, 8);
}


// SQLite's own private temporary files are still made, written and
// removed: a DISTINCT over more than its page cache holds spills into one.
TEST_F(DatabaseRows, PrivateTemporaryFilesStillServeAQuery) {
  // 60000 rows with 64-digit zero-padded names, all different, so the DISTINCT has more to hold
  // than the page cache.
  exec("WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 60000) "
       "INSERT INTO tof_db_trackerstripmask SELECT i, i, 0, 0, 0, printf('%064d', i), 1 FROM r;");
  // SQLite's folder for them, for this test: one of its own.
  TempDir temp;
  // sqlite3_temp_directory is one global for the whole process; it is saved and restored around
  // the query so that other tests keep their folder.
  char* const saved = sqlite3_temp_directory;
  sqlite3_temp_directory = sqlite3_mprintf("%s", temp.path().c_str());
  LogCapture logs;
  auto names = TrackerStripMask::all_names();
  sqlite3_free(sqlite3_temp_directory);
  sqlite3_temp_directory = saved;
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(names->size(), 60000u);
  EXPECT_TRUE(logs.errors().empty());
  // The temporary file was removed once the query ended.
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

TEST_F(DatabaseRows, SqliteSchemeOpensTheSameFile) {
  exec(paddle_row(7, 3, 1, 2));
  // The scheme is rewritten to file: and reaches the same database as the plain path.
  ScopedEnv env("TARVIK_DB_URL", "sqlite://" + file_);
  auto paddles = TofPaddle::all();
  ASSERT_TRUE(paddles.has_value());
  ASSERT_EQ(paddles->size(), 1u);
  EXPECT_EQ((*paddles)[0].paddle_id, 7);
}

TEST_F(DatabaseRows, ReadersShareThePaddleMap) {
  exec(paddle_row(7, 3, 1, 2) + paddle_row(8, 3, 3, 4));
  LogCapture logs;
  // A shared pointer to a map keyed by paddle id; a table with rows logs nothing.
  auto map = db::paddle_map_or_empty();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->size(), 2u);
  EXPECT_EQ(map->at(8).rb_chA, 3);
  EXPECT_TRUE(logs.all().empty());
  exec("INSERT INTO tof_db_trackerstrip VALUES (-1, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);");
  // A strip id of −1 is read as the 32-bit unsigned 4294967295.
  EXPECT_EQ(db::strip_map_or_empty()->at(4294967295u).layer, 1);
  // The dropped table shows on the next call: the map is empty, and the load error and the
  // empty-map line are logged.
  exec("DROP TABLE tof_db_paddle;");
  EXPECT_TRUE(db::paddle_map_or_empty()->empty());
  EXPECT_EQ(logs.errors(), (std::vector<std::string>{"Unable to load paddles from db! no such table: tof_db_paddle",
                                                     "We can't find any paddles in the database!"}));
}

TEST_F(DatabaseRows, IntegerConversions) {
  // 70000 keeps its low 16 bits, -1 stays -1, a REAL truncates, a text
  // holding a number is parsed, 2 in a boolean column is true.
  exec(paddle_row(70000, -1, 1, 2));
  exec("UPDATE tof_db_paddle SET panel_id = 3.9, mtb_link_id = '42', cable_len = 0.1, volume_id = -5;");
  exec("INSERT INTO tof_db_trackerstripmask VALUES (1, 3.9, '77', 1, 2, NULL, 2);"
       "INSERT INTO tof_db_trackerstripmask VALUES (2, 5, 0, 1, 2, 'a', 0);");
  auto paddles = TofPaddle::all();
  ASSERT_TRUE(paddles.has_value());
  ASSERT_EQ(paddles->size(), 1u);
  const TofPaddle& p = (*paddles)[0];
  // 70000 − 65536 = 4464: only the low 16 bits are kept.
  EXPECT_EQ(p.paddle_id, 4464);
  EXPECT_EQ(p.rb_id, -1);
  // 3.9 truncates to 3, and the text '42' is parsed as 42.
  EXPECT_EQ(p.panel_id, 3);
  EXPECT_EQ(p.mtb_link_id, 42);
  EXPECT_EQ(p.cable_len, 0.1f);
  EXPECT_EQ(p.volume_id, -5);

  auto masks = TrackerStripMask::all();
  ASSERT_TRUE(masks.has_value());
  ASSERT_EQ(masks->size(), 2u);
  // 3.9 becomes 3 and '77' becomes 77; a NULL name is absent, and active 2 reads as true.
  EXPECT_EQ((*masks)[0].strip_id, 3);
  EXPECT_EQ((*masks)[0].volume_id, 77);
  EXPECT_FALSE((*masks)[0].name.has_value());
  EXPECT_TRUE((*masks)[0].active);
  EXPECT_EQ((*masks)[1].name, "a");
  EXPECT_FALSE((*masks)[1].active);
}

TEST_F(DatabaseRows, NullInANonNullColumnFailsTheWholeLoad) {
  exec(paddle_row(1, 1, 1, 2));
  exec(paddle_row(2, 1, 3, 4));
  exec("UPDATE tof_db_paddle SET rb_chA = NULL WHERE paddle_id = 2;");
  {
    auto conn = db::connect_to_db();
    ASSERT_TRUE(conn.has_value());
    // One NULL in one row fails the whole load with a Decode error, not just that row.
    auto rows = db::load_rows<TofPaddle>(*conn, Statement::all_rows(Table::Paddle));
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error().kind, db::QueryError::Kind::Decode);
    EXPECT_EQ(display(rows.error()), "Unexpected null for non-null column");
  }
  LogCapture logs;
  EXPECT_FALSE(TofPaddle::all().has_value());
  EXPECT_EQ(logs.errors(), std::vector<std::string>{"Unable to load paddles from db! Unexpected null for non-null column"});

  exec("INSERT INTO tof_db_trackerstripmask VALUES (1, 1, 0, 0, 0, 'a', 1);"
       "INSERT INTO tof_db_trackerstripmask VALUES (2, 2, 0, 0, 0, 'a', NULL);");
  // as_dict_by_name reports the decode failure as an empty map with a log line, not as an error.
  auto masks = TrackerStripMask::as_dict_by_name("a");
  ASSERT_TRUE(masks.has_value());
  EXPECT_TRUE(masks->empty());
  EXPECT_EQ(logs.errors().back(),
            "We can't find any tracker strip masks in the database! Unexpected null for non-null column");
}

TEST_F(DatabaseRows, NullNameAndVersionAreAbsent) {
  exec("INSERT INTO tof_db_tofpaddletimingconstant VALUES (1, 10, 5, 100, 200, NULL, NULL, 1.5);"
       "INSERT INTO tof_db_tofpaddletimingconstant VALUES (2, 11, 6, 100, 200, 'OrvelV1', 0, 2.5);"
       "INSERT INTO tof_db_tofpaddletimingconstant VALUES (3, 12, 7, 100, 200, 'OrvelV1', 3, 3.5);");
  auto all = TofPaddleTimingConstant::all();
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 3u);
  EXPECT_FALSE((*all)[0].name.has_value());
  EXPECT_FALSE((*all)[0].version.has_value());
  EXPECT_EQ((*all)[1].version, 0);
  EXPECT_EQ((*all)[2].timing_constant, 3.5f);

  auto conn = db::connect_to_db();
  ASSERT_TRUE(conn.has_value());
  // DISTINCT keeps the NULL name as a row of its own; all_names below leaves it out.
  auto names = db::load_rows<std::optional<std::string>>(*conn, Statement::names(Table::TofPaddleTimingConstant));
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(names->size(), 2u);  // one absent, one "OrvelV1"
  EXPECT_EQ(std::count(names->begin(), names->end(), std::nullopt), 1);

  auto listed = TofPaddleTimingConstant::all_names();
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(*listed, std::vector<std::string>{"OrvelV1"});

  // An empty name takes every row, NULL names included; a name nobody has
  // gives an empty map without a log line.
  LogCapture logs;
  auto every = TofPaddleTimingConstant::as_dict_by_name("");
  ASSERT_TRUE(every.has_value());
  EXPECT_EQ(every->size(), 3u);
  auto set = TofPaddleTimingConstant::as_dict_by_name("OrvelV1");
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->size(), 2u);
  // The map is keyed by paddle id: 11 is the 'OrvelV1' row with version 0.
  EXPECT_EQ(set->at(11).timing_constant, 2.5f);
  auto none = TofPaddleTimingConstant::as_dict_by_name("OrvelV2");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(logs.errors().empty());
}

TEST_F(DatabaseRows, NamesAreBoundAndMatchedLiterally) {
  const std::string tricky = "it's \"x\" `y`; DROP TABLE tof_db_trackerstripmask; --";
  exec("INSERT INTO tof_db_trackerstripmask VALUES (1, 1, 0, 0, 0, 'it''s \"x\" `y`; DROP TABLE "
       "tof_db_trackerstripmask; --', 1);"
       "INSERT INTO tof_db_trackerstripmask VALUES (2, 2, 0, 0, 0, 'plain', 1);"
       "INSERT INTO tof_db_trackerstripmask VALUES (3, 3, 0, 0, 0, 'it', 1);");
  // The tricky name, a text that would match every row if pasted into the query, and a plain name.
  for (const std::string& name : {tricky, std::string("' OR '1'='1"), std::string("plain")}) {
    auto m = TrackerStripMask::as_dict_by_name(name);
    ASSERT_TRUE(m.has_value());
    if (name == tricky) {
      ASSERT_EQ(m->size(), 1u);
      EXPECT_EQ(m->begin()->first, 1u);
    } else if (name == "plain") {
      ASSERT_EQ(m->size(), 1u);
      EXPECT_EQ(m->begin()->first, 2u);
    } else {
      // The row named it guards against the tricky name being cut at its quote: only row 1 may
      // match it, and the second name matches nothing.
      EXPECT_TRUE(m->empty());
    }
  }
  auto all = TrackerStripMask::all();
  ASSERT_TRUE(all.has_value());
  // All three rows are still there, so no statement text was run from a name.
  EXPECT_EQ(all->size(), 3u);
}

TEST_F(DatabaseRows, MissingTableAndEmptyTables) {
  // Empty tables give empty results without a log line.
  {
    LogCapture logs;
    // Empty tables give empty results with no log line, unlike a missing table.
    EXPECT_EQ(TofPaddle::all()->size(), 0u);
    EXPECT_TRUE(TofPaddle::all_as_dict().empty());
    EXPECT_EQ(TrackerStrip::all()->size(), 0u);
    EXPECT_EQ(get_all_rbids_in_db()->size(), 0u);
    EXPECT_TRUE(logs.errors().empty());
  }
  exec("DROP TABLE tof_db_trackerstriptransferfunction; DROP TABLE tof_db_trackerstrip;");
  LogCapture logs;
  EXPECT_FALSE(TrackerStripTransferFunction::all().has_value());
  auto by_name = TrackerStripTransferFunction::as_dict_by_name("v1");
  // A missing table gives an empty map with a log line rather than an error, for the empty name as
  // well.
  ASSERT_TRUE(by_name.has_value());
  EXPECT_TRUE(by_name->empty());
  auto every = TrackerStripTransferFunction::as_dict_by_name("");
  ASSERT_TRUE(every.has_value());
  EXPECT_TRUE(every->empty());
  EXPECT_TRUE(TrackerStrip::all_as_dict().empty());
  const std::string missing = "no such table: tof_db_trackerstriptransferfunction";
  // The lines in call order, each operation adding its own wording to the SQLite message.
  EXPECT_EQ(logs.errors(), (std::vector<std::string>{
                               "Unable to load tracker transfer functions from db! " + missing,
                               "We can't find any tracker strip transferfunction in the database! " + missing,
                               "Unable to load tracker transfer functions from db! " + missing,
                               "Unable to retrive ANY TrackerStripTransferFunction",
                               "Unable to load tracker strips from db! no such table: tof_db_trackerstrip",
                               "We can't find any tracker strips in the database!",
                           }));
  auto names = TrackerStripTransferFunction::all_names();
  ASSERT_FALSE(names.has_value());
  // all_names wraps the failure as an InternalError whose message starts with its own prefix and
  // then quotes the SQLite error.
  const auto* internal = std::get_if<InternalError>(&names.error());
  ASSERT_NE(internal, nullptr);
  EXPECT_TRUE(internal->message.starts_with("Error getting names from db!: ")) << internal->message;
  EXPECT_NE(internal->message.find(missing), std::string::npos);
}

TEST_F(DatabaseRows, LaterRowsReplaceEarlierOnesInMaps) {
  exec("INSERT INTO tof_db_trackerstrip VALUES (-1, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);"
       "INSERT INTO tof_db_trackerstrip VALUES (-1, 9, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11);"
       "INSERT INTO tof_db_trackerstripcmnnoise VALUES (1, 7, 0, 0, 0, 's', 2.0, -2, 1.0, 0, 1);"
       "INSERT INTO tof_db_trackerstripcmnnoise VALUES (2, 7, 0, 0, 0, 's', 4.0, 3, 1.0, 1, 0);");
  auto strips = TrackerStrip::all();
  // all() returns both rows with strip id −1, in the order they were inserted.
  ASSERT_EQ(strips->size(), 2u);
  const TrackerStrip& s = (*strips)[0];
  EXPECT_EQ(s.principal_x, 7.0f);  // principal axis after both position triples
  EXPECT_EQ(s.global_pos_x_det_l0, 4.0f);
  // Columns are read by position: volume_id is the last value, 10.
  EXPECT_EQ(s.volume_id, 10);
  auto map = TrackerStrip::all_as_dict();
  ASSERT_EQ(map.size(), 1u);
  // In the map keyed by strip id, the later row (layer 9) replaces the earlier one.
  EXPECT_EQ(map.at(4294967295u).layer, 9);
  auto noise = TrackerStripCmnNoise::as_dict_by_name("s");
  ASSERT_TRUE(noise.has_value());
  ASSERT_EQ(noise->size(), 1u);
  // Keyed by strip id 7, the later row's gain 4.0 replaces 2.0.
  EXPECT_EQ(noise->at(7).gain, 4.0f);
}

}  // namespace
}  // namespace tk
