#include "database/query.hpp"

#include "io/parsers.hpp"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "log.hpp"

namespace tk::db {

std::string display(const ConnectionError& e) { return e.message; }
std::string display(const QueryError& e) { return e.message; }
std::string debug(const QueryError& e) {
  std::string out = "QueryError { kind: ";
  out += e.kind == QueryError::Kind::Database ? "Database" : "Decode";
  out += ", message: \"";
  out += e.message;
  out += "\" }";
  return out;
}

// ------------------------------------------------------------ connection

std::string database_name() {
  std::string name;
  if (const char* v = std::getenv("TARVIK_DB_URL"); v != nullptr && valid_utf8(v)) name = v;
  constexpr std::string_view kScheme = "sqlite://";
  if (name.starts_with(kScheme)) name.replace(0, kScheme.size(), "file:");
  return name;
}

namespace {

// ------------------------------------------ opening and changing nothing
//
// SQLite opens more files than the name it is given: the file a link leads
// to, the name a URI decodes to, and beside that file its -journal, -wal and
// -shm.  Its unix layer opens each with a plain open(), which on a named pipe
// waits for a writer for good, beyond the reach of Ctrl-C; a device, a socket
// or a folder is no database either.  Guessing those names ahead of SQLite
// misses some, so the check is made in the call itself: the unix layer's
// system calls below are replaced, once per process, by checked ones that act
// only while this thread is inside one of the calls further down (a
// `FileCheck` is alive).  Other users of SQLite in the process, and this
// thread outside those calls, get the plain calls (the module is never
// unloaded, so the replaced calls stay valid).
//
// Inside a check, open() opens nothing that is not a regular file and never
// waits.  It makes no file either: a read-only connection to a WAL database
// would make the -wal and -shm beside it and leave them there.  Only a new
// private file (created exclusively, as SQLite's temporary files are) is
// still made.
//
// Nor does a query change anything beside the database, though SQLite's unix
// layer would even on a read-only connection: it removes the -wal beside an
// empty database file on the first read, whatever that -wal is (another
// program's file, a pipe, a link); it starts afresh the -shm of a WAL
// database that no one else has open, cutting it and writing it anew; it
// gives an empty -wal, -shm or journal the database's mode and, run as root,
// every one of them the database's owner.  So inside a check:
// - unlink, mkdir and rmdir are refused, but for the removal of a private
//   file made in this check (SQLite removes its temporary files' names right
//   after making them), while its name still leads to that file;
// - ftruncate, write and pwrite are refused on anything but such a file;
// - fchmod and fchown are not done on anything but such a file, and not
//   counted as refused: SQLite makes them only to match the database's mode
//   and owner, goes on when they fail, and needs neither to read.
// A refusal of the first two kinds fails the connection or the statement
// like a refused open ("unable to open database file").  A hot journal is
// not rolled back either: that writes the database, which the read-only
// connection refuses itself ("attempt to write a readonly database").
// What a query still writes is the shared-memory index of a WAL database
// that another connection holds open: readers take their read marks in it
// through its mapping, as the WAL protocol requires and the holder expects;
// that file is never cut or grown from here.

static_assert(sizeof(off_t) == 8, "pwrite and pwrite64 take the same offset");

using OpenCall = int (*)(const char*, int, int);
using PathCall = int (*)(const char*);
using MkdirCall = int (*)(const char*, mode_t);
using TruncateCall = int (*)(int, off_t);
using WriteCall = ssize_t (*)(int, const void*, size_t);
using PwriteCall = ssize_t (*)(int, const void*, size_t, off_t);
using FchmodCall = int (*)(int, mode_t);
using FchownCall = int (*)(int, uid_t, gid_t);

// The replaced calls, by their names in SQLite's table.
enum Call : size_t { kOpen, kUnlink, kMkdir, kRmdir, kFtruncate, kWrite, kPwrite, kPwrite64, kFchmod, kFchown, kCalls };

// SQLite's own call of each, once replaced.
std::array<std::atomic<sqlite3_syscall_ptr>, kCalls> g_plain{};

template <class F>
F plain(Call c) {
  return reinterpret_cast<F>(g_plain[c].load(std::memory_order_acquire));
}

// A private file this thread made exclusively inside the current check.
struct OwnFile {
  int fd;
  dev_t dev;
  ino_t ino;
  std::string name;  // empty once removed
};

struct FileCheckState {
  int depth = 0;             // FileCheck scopes alive on this thread
  uint64_t refused = 0;      // calls refused on this thread, ever
  std::vector<OwnFile> own;  // emptied when the outermost scope ends
};
thread_local FileCheckState t_check;

int refuse(int err) {
  ++t_check.refused;
  errno = err;
  return -1;
}

bool is_file(const struct stat& st, const OwnFile& f) { return st.st_dev == f.dev && st.st_ino == f.ino; }

// Whether `fd` is one of the private files made in this check (the
// descriptor may have been closed and its number given to another file).
bool own_descriptor(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return std::any_of(t_check.own.begin(), t_check.own.end(),
                     [&](const OwnFile& f) { return f.fd == fd && is_file(st, f); });
}

// SQLite's unix layer opens two devices of its own, read-only and by these
// fixed names: /dev/urandom to seed its random numbers (also used by every
// other SQLite user in the process, so they must not fall back to a weak
// seed) and /dev/null to fill a low descriptor.  It opens the files of a
// database with O_NOFOLLOW (their links it resolved itself), these two
// never; so a database named like them is still refused.
bool layer_device(const char* path, int flags) {
  if ((flags & (O_ACCMODE | O_CREAT | O_NOFOLLOW)) != O_RDONLY) return false;
  return std::strcmp(path, "/dev/urandom") == 0 || std::strcmp(path, "/dev/null") == 0;
}

// The descriptor in the blocking mode SQLite asked for.
int clear_nonblocking(int fd, int flags) {
  if ((flags & O_NONBLOCK) == 0) {
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl != -1) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  }
  return fd;
}

int checked_open(const char* path, int flags, int mode) {
  const auto plain_open = plain<OpenCall>(kOpen);
  if (t_check.depth == 0) return plain_open(path, flags, mode);
  struct stat st {};
  if (layer_device(path, flags)) {
    const int fd = plain_open(path, flags | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0) return fd;
    if (::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) return clear_nonblocking(fd, flags);
    ::close(fd);
    return refuse(ENXIO);
  }
  const bool exclusive = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
  const bool wants_new_file = (flags & O_CREAT) != 0 && !exclusive;
  if (wants_new_file) flags &= ~O_CREAT;
  // A look first, so that a pipe or a device is not even opened in the usual
  // case; the non-blocking open and the look at what it opened close the gap
  // in which the name could be swapped.
  if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) return refuse(S_ISDIR(st.st_mode) ? EISDIR : ENXIO);
  const int fd = plain_open(path, flags | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) {
    if (wants_new_file && errno == ENOENT) return refuse(ENOENT);
    return fd;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    ::close(fd);
    return refuse(err);
  }
  if (exclusive) {
    try {
      t_check.own.push_back(OwnFile{fd, st.st_dev, st.st_ino, path});
    } catch (...) {  // never into SQLite's C frames
      ::close(fd);
      ::unlink(path);
      return refuse(ENOMEM);
    }
  }
  return clear_nonblocking(fd, flags);
}

int checked_unlink(const char* path) {
  const auto plain_unlink = plain<PathCall>(kUnlink);
  if (t_check.depth == 0) return plain_unlink(path);
  struct stat st {};
  // Nothing there, nothing removed: the answer unlink() would give.
  if (::lstat(path, &st) != 0) return -1;
  for (OwnFile& f : t_check.own) {
    // Whoever could put another file under this name between the look and
    // the removal may remove that file himself: the folder is his to change.
    if (!f.name.empty() && f.name == path && is_file(st, f)) {
      const int rc = plain_unlink(path);
      if (rc == 0) f.name.clear();
      return rc;
    }
  }
  return refuse(EPERM);
}

int checked_mkdir(const char* path, mode_t mode) {
  if (t_check.depth == 0) return plain<MkdirCall>(kMkdir)(path, mode);
  return refuse(EPERM);
}

int checked_rmdir(const char* path) {
  if (t_check.depth == 0) return plain<PathCall>(kRmdir)(path);
  return refuse(EPERM);
}

int checked_ftruncate(int fd, off_t size) {
  if (t_check.depth == 0 || own_descriptor(fd)) return plain<TruncateCall>(kFtruncate)(fd, size);
  return refuse(EPERM);
}

ssize_t checked_write(int fd, const void* data, size_t n) {
  if (t_check.depth == 0 || own_descriptor(fd)) return plain<WriteCall>(kWrite)(fd, data, n);
  return refuse(EPERM);
}

template <Call C>
ssize_t checked_pwrite(int fd, const void* data, size_t n, off_t offset) {
  if (t_check.depth == 0 || own_descriptor(fd)) return plain<PwriteCall>(C)(fd, data, n, offset);
  return refuse(EPERM);
}

int checked_fchmod(int fd, mode_t mode) {
  if (t_check.depth == 0 || own_descriptor(fd)) return plain<FchmodCall>(kFchmod)(fd, mode);
  errno = EPERM;
  return -1;
}

int checked_fchown(int fd, uid_t uid, gid_t gid) {
  if (t_check.depth == 0 || own_descriptor(fd)) return plain<FchownCall>(kFchown)(fd, uid, gid);
  errno = EPERM;
  return -1;
}

struct Replacement {
  const char* name;
  sqlite3_syscall_ptr checked;
  // Without it the unix layer could not work; the others are replaced where
  // the running library has them (it has one of pwrite and pwrite64).
  bool required;
};

template <class F>
sqlite3_syscall_ptr as_syscall(F f) {
  return reinterpret_cast<sqlite3_syscall_ptr>(f);
}

const std::array<Replacement, kCalls> kReplacements{{
    {"open", as_syscall(&checked_open), true},
    {"unlink", as_syscall(&checked_unlink), true},
    {"mkdir", as_syscall(&checked_mkdir), false},
    {"rmdir", as_syscall(&checked_rmdir), false},
    {"ftruncate", as_syscall(&checked_ftruncate), false},
    {"write", as_syscall(&checked_write), false},
    {"pwrite", as_syscall(&checked_pwrite<kPwrite>), false},
    {"pwrite64", as_syscall(&checked_pwrite<kPwrite64>), false},
    {"fchmod", as_syscall(&checked_fchmod), false},
    {"fchown", as_syscall(&checked_fchown), false},
}};

constexpr const char* kUnixLayer = "unix";

// The unix layer with the checked calls in place, or null when they cannot
// be put there (then nothing is opened).  They are put there once; should
// anyone later replace one of SQLite's calls, the check could no longer be
// vouched for, and putting it back on top of theirs could make the two call
// each other, so the database is refused instead.
sqlite3_vfs* checked_unix_layer() {
  static sqlite3_vfs* const layer = []() -> sqlite3_vfs* {
    sqlite3_vfs* vfs = sqlite3_vfs_find(kUnixLayer);
    if (vfs == nullptr || vfs->iVersion < 3 || vfs->xGetSystemCall == nullptr || vfs->xSetSystemCall == nullptr)
      return nullptr;
    for (size_t c = 0; c < kCalls; ++c) {
      const Replacement& r = kReplacements[c];
      const sqlite3_syscall_ptr own = vfs->xGetSystemCall(vfs, r.name);
      if (own == nullptr) {
        if (r.required) return nullptr;
        continue;
      }
      g_plain[c].store(own, std::memory_order_release);
      if (vfs->xSetSystemCall(vfs, r.name, r.checked) != SQLITE_OK) return nullptr;
    }
    return vfs;
  }();
  if (layer == nullptr) return nullptr;
  for (size_t c = 0; c < kCalls; ++c) {
    if (g_plain[c].load(std::memory_order_acquire) == nullptr) continue;
    if (layer->xGetSystemCall(layer, kReplacements[c].name) != kReplacements[c].checked) return nullptr;
  }
  return layer;
}

// While alive, every file SQLite opens or changes on this thread goes
// through the checked calls.
class FileCheck {
 public:
  FileCheck() : refused_before_(t_check.refused) { ++t_check.depth; }
  ~FileCheck() {
    if (--t_check.depth == 0) t_check.own.clear();
  }
  FileCheck(const FileCheck&) = delete;
  FileCheck& operator=(const FileCheck&) = delete;
  // Whether a call was refused since this scope began.
  bool refused() const { return t_check.refused != refused_before_; }

 private:
  uint64_t refused_before_;
};

ConnectionError cannot_open() { return ConnectionError{sqlite3_errstr(SQLITE_CANTOPEN)}; }

void close_handle(sqlite3* handle) {
  if (handle == nullptr) return;
  FileCheck check;
  sqlite3_close_v2(handle);
}

}  // namespace

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close_handle(handle_);
    handle_ = o.handle_;
    o.handle_ = nullptr;
  }
  return *this;
}

Connection::~Connection() { close_handle(handle_); }

Result<Connection, ConnectionError> connect_to_db() {
  std::string name = database_name();
  if (name.empty())
    log::error(kLogTarget,
               "Empty TARVIK_DB_URL. Did you forget to load the zelk-online-software setup-env.sh shell?");
  sqlite3_vfs* layer = checked_unix_layer();
  if (layer == nullptr) return unexpected(cannot_open());
  FileCheck check;
  // The system never writes the database: opening it read-only makes a
  // mistyped name fail here instead of leaving an empty database file.
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, kUnixLayer);
  if (rc != SQLITE_OK) {
    ConnectionError err = check.refused() ? cannot_open() : ConnectionError{sqlite3_errstr(rc)};
    close_handle(handle);
    return unexpected(std::move(err));
  }
  Connection conn(handle);
  // A URI's vfs= parameter overrides the layer asked for.  SQLite's other
  // file layers go through the same checked calls, so the open above did
  // not wait; but they lock, or read, otherwise (or not the file at all).
  sqlite3_vfs* used = nullptr;
  if (sqlite3_file_control(handle, "main", SQLITE_FCNTL_VFS_POINTER, &used) != SQLITE_OK || used != layer)
    return unexpected(cannot_open());
  // Reading the schema now opens what SQLite opens beside the database (its
  // journal, or its -wal and -shm) and tries what it would change there, so
  // that a refusal there is a failure to connect.  Any other failure is left
  // to the statement, which meets it again.
  (void)sqlite3_table_column_metadata(handle, nullptr, "sqlite_master", nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  if (check.refused()) return unexpected(cannot_open());
  return conn;
}

// ---------------------------------------------------------------- tables

namespace {

constexpr std::array<std::string_view, 34> kPaddleColumns{
    "paddle_id",         "volume_id",         "panel_id",          "mtb_link_id",       "rb_id",
    "rb_chA",            "rb_chB",            "ltb_id",            "ltb_chA",           "ltb_chB",
    "pb_id",             "pb_chA",            "pb_chB",            "cable_len",         "dsi",
    "j_rb",              "j_ltb",             "height",            "width",             "length",
    "normal_x",          "normal_y",          "normal_z",          "global_pos_x_l0",   "global_pos_y_l0",
    "global_pos_z_l0",   "global_pos_x_l0_A", "global_pos_y_l0_A", "global_pos_z_l0_A", "global_pos_x_l0_B",
    "global_pos_y_l0_B", "global_pos_z_l0_B", "coax_cable_time",   "harting_cable_time"};

constexpr std::array<std::string_view, 15> kStripColumns{
    "strip_id",        "layer",           "row",
    "module",          "channel",         "global_pos_x_l0",
    "global_pos_y_l0", "global_pos_z_l0", "global_pos_x_det_l0",
    "global_pos_y_det_l0", "global_pos_z_det_l0", "principal_x",
    "principal_y",     "principal_z",     "volume_id"};

constexpr std::array<std::string_view, 7> kMaskColumns{
    "data_id", "strip_id", "volume_id", "utc_timestamp_start", "utc_timestamp_stop", "name", "active"};

constexpr std::array<std::string_view, 9> kPedestalColumns{
    "data_id", "strip_id",      "volume_id",      "utc_timestamp_start", "utc_timestamp_stop",
    "name",    "pedestal_mean", "pedestal_sigma", "is_mean_value"};

constexpr std::array<std::string_view, 11> kCmnNoiseColumns{
    "data_id", "strip_id",  "volume_id", "utc_timestamp_start", "utc_timestamp_stop", "name",
    "gain",    "pulse_chn", "pulse_avg", "gain_is_mean",        "pulse_is_mean"};

constexpr std::array<std::string_view, 21> kTransferFunctionColumns{
    "data_id",  "strip_id", "volume_id", "utc_timestamp_start", "utc_timestamp_stop", "name",     "pol_a2_0",
    "pol_a2_1", "pol_a2_2", "pol_b3_0",  "pol_b3_1",            "pol_b3_2",           "pol_b3_3", "pol_c3_0",
    "pol_c3_1", "pol_c3_2", "pol_c3_3",  "pol_d3_0",            "pol_d3_1",           "pol_d3_2", "pol_d3_3"};

constexpr std::array<std::string_view, 8> kTimingConstantColumns{
    "data_id", "paddle_id", "volume_id", "utc_timestamp_start", "utc_timestamp_stop", "name", "version",
    "timing_constant"};

const std::array<TableDescriptor, 7> kTables{{
    {"tof_db_paddle", kPaddleColumns},
    {"tof_db_trackerstrip", kStripColumns},
    {"tof_db_trackerstripmask", kMaskColumns},
    {"tof_db_trackerstrippedestal", kPedestalColumns},
    {"tof_db_trackerstripcmnnoise", kCmnNoiseColumns},
    {"tof_db_trackerstriptransferfunction", kTransferFunctionColumns},
    {"tof_db_tofpaddletimingconstant", kTimingConstantColumns},
}};

// `name` quoted as an identifier: between backticks, inner backticks doubled.
void append_identifier(std::string& out, std::string_view name) {
  out.push_back('`');
  for (char c : name) {
    if (c == '`') out.push_back('`');
    out.push_back(c);
  }
  out.push_back('`');
}

void append_column(std::string& out, std::string_view table, std::string_view column) {
  append_identifier(out, table);
  out.push_back('.');
  append_identifier(out, column);
}

void append_select_list(std::string& out, const TableDescriptor& t) {
  bool first = true;
  for (auto c : t.columns) {
    if (!first) out.append(", ");
    first = false;
    append_column(out, t.name, c);
  }
}

void append_equality_filter(std::string& out, std::string_view table, std::string_view column) {
  out.append(" WHERE (");
  append_column(out, table, column);
  out.append(" = ?)");
}

}  // namespace

const TableDescriptor& descriptor(Table t) { return kTables[static_cast<size_t>(t)]; }

bool is_versioned(Table t) { return t != Table::Paddle && t != Table::TrackerStrip; }

// ------------------------------------------------------------ statements

Statement Statement::all_rows(Table t) { return Statement{t, Form::AllRows, std::monostate{}}; }
Statement Statement::names(Table t) { return Statement{t, Form::Names, std::monostate{}}; }
Statement Statement::by_name(Table t, std::string_view name) { return Statement{t, Form::ByName, name}; }
Statement Statement::by_board(int16_t rb_id) { return Statement{Table::Paddle, Form::ByBoard, rb_id}; }

std::string Statement::sql() const {
  const TableDescriptor& t = descriptor(table);
  std::string out = "SELECT ";
  if (form == Form::Names) {
    out.append("DISTINCT ");
    append_column(out, t.name, "name");
  } else {
    append_select_list(out, t);
  }
  out.append(" FROM ");
  append_identifier(out, t.name);
  if (form == Form::ByName) append_equality_filter(out, t.name, "name");
  if (form == Form::ByBoard) append_equality_filter(out, t.name, "rb_id");
  return out;
}

std::vector<Statement> all_statements() {
  std::vector<Statement> out;
  out.push_back(Statement::all_rows(Table::Paddle));
  out.push_back(Statement::by_board(0));
  out.push_back(Statement::all_rows(Table::TrackerStrip));
  for (Table t : {Table::TrackerStripMask, Table::TrackerStripPedestal, Table::TrackerStripCmnNoise,
                  Table::TrackerStripTransferFunction, Table::TofPaddleTimingConstant}) {
    out.push_back(Statement::all_rows(t));
    out.push_back(Statement::names(t));
    out.push_back(Statement::by_name(t, ""));
  }
  return out;
}

// ------------------------------------------------------------- row access

RowReader::RowReader(sqlite3_stmt* stmt) : stmt_(stmt), count_(sqlite3_column_count(stmt)) {}

Result<int, QueryError> RowReader::next(bool nullable) {
  if (index_ >= count_) return unexpected(QueryError{QueryError::Kind::Decode, std::string(kUnexpectedEndOfRow)});
  int i = index_++;
  last_null_ = sqlite3_column_type(stmt_, i) == SQLITE_NULL;
  if (last_null_ && !nullable)
    return unexpected(QueryError{QueryError::Kind::Decode, std::string(kUnexpectedNull)});
  return i;
}

Result<int16_t, QueryError> RowReader::i16() {
  auto i = next(false);
  if (!i) return unexpected(std::move(i.error()));
  // The low 16 bits of SQLite's 32-bit value, no range check.
  return static_cast<int16_t>(static_cast<uint16_t>(sqlite3_column_int(stmt_, *i)));
}

Result<int32_t, QueryError> RowReader::i32() {
  auto i = next(false);
  if (!i) return unexpected(std::move(i.error()));
  return static_cast<int32_t>(sqlite3_column_int(stmt_, *i));
}

Result<int64_t, QueryError> RowReader::i64() {
  auto i = next(false);
  if (!i) return unexpected(std::move(i.error()));
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, *i));
}

Result<float, QueryError> RowReader::f32() {
  auto i = next(false);
  if (!i) return unexpected(std::move(i.error()));
  return static_cast<float>(sqlite3_column_double(stmt_, *i));
}

Result<bool, QueryError> RowReader::boolean() {
  auto i = next(false);
  if (!i) return unexpected(std::move(i.error()));
  return sqlite3_column_int(stmt_, *i) != 0;
}

Result<std::string, QueryError> RowReader::text() {
  auto i = next(false);
  if (!i) return unexpected(std::move(i.error()));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, *i));
  int n = sqlite3_column_bytes(stmt_, *i);
  return p == nullptr ? std::string() : std::string(p, size_t(n));
}

Result<std::optional<std::string>, QueryError> RowReader::opt_text() {
  auto i = next(true);
  if (!i) return unexpected(std::move(i.error()));
  if (last_null_) return std::optional<std::string>();
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, *i));
  int n = sqlite3_column_bytes(stmt_, *i);
  return std::optional<std::string>(p == nullptr ? std::string() : std::string(p, size_t(n)));
}

Result<std::optional<int32_t>, QueryError> RowReader::opt_i32() {
  auto i = next(true);
  if (!i) return unexpected(std::move(i.error()));
  if (last_null_) return std::optional<int32_t>();
  return std::optional<int32_t>(sqlite3_column_int(stmt_, *i));
}

// ------------------------------------------------------------- execution

namespace detail {

namespace {
// SQLite's message; a refused file or change reads as a file that cannot be
// opened,
// whatever SQLite made of it (a journal it cannot look into, for one, it
// takes for one left by a crash that it has no right to roll back).
QueryError database_error(sqlite3* db, const FileCheck& check) {
  if (check.refused()) return QueryError{QueryError::Kind::Database, sqlite3_errstr(SQLITE_CANTOPEN)};
  return QueryError{QueryError::Kind::Database, sqlite3_errmsg(db)};
}

struct Finalizer {
  sqlite3_stmt* stmt = nullptr;
  ~Finalizer() {
    if (stmt != nullptr) sqlite3_finalize(stmt);
  }
};
}  // namespace

Result<void, QueryError> run_statement(Connection& conn, const Statement& stmt, RowSink sink, void* ctx) {
  sqlite3* db = conn.handle();
  const std::string sql = stmt.sql();
  // SQLite opens the journal, or the -wal and -shm, anew for each read.
  FileCheck check;
  Finalizer prepared;
  if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size() + 1), &prepared.stmt, nullptr) != SQLITE_OK)
    return unexpected(database_error(db, check));
  if (prepared.stmt == nullptr)  // cannot happen with the fixed texts; never step a null statement
    return unexpected(database_error(db, check));
  int rc = SQLITE_OK;
  if (const auto* name = std::get_if<std::string_view>(&stmt.parameter)) {
    // A null pointer would bind NULL; the caller's text outlives the statement.
    const char* p = name->empty() ? "" : name->data();
    rc = sqlite3_bind_text64(prepared.stmt, 1, p, name->size(), SQLITE_STATIC, SQLITE_UTF8);
  } else if (const auto* id = std::get_if<int16_t>(&stmt.parameter)) {
    rc = sqlite3_bind_int(prepared.stmt, 1, int(*id));
  }
  if (rc != SQLITE_OK) return unexpected(database_error(db, check));
  for (;;) {
    rc = sqlite3_step(prepared.stmt);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return unexpected(database_error(db, check));
    RowReader row(prepared.stmt);
    if (auto r = sink(ctx, row); !r) return r;
  }
}

}  // namespace detail

}  // namespace tk::db
