#include "database/query.hpp"

#include "io/parsers.hpp"

#include <sqlite3.h>

#include <sys/stat.h>

#include <array>
#include <cstdlib>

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

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    if (handle_ != nullptr) sqlite3_close_v2(handle_);
    handle_ = o.handle_;
    o.handle_ = nullptr;
  }
  return *this;
}

Connection::~Connection() {
  if (handle_ != nullptr) sqlite3_close_v2(handle_);
}

std::string database_name() {
  std::string name;
  if (const char* v = std::getenv("TARVIK_DB_URL"); v != nullptr && valid_utf8(v)) name = v;
  constexpr std::string_view kScheme = "sqlite://";
  if (name.starts_with(kScheme)) name.replace(0, kScheme.size(), "file:");
  return name;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The file a database name opens: the name itself, or for a "file:" URI its
// path (authority, query and fragment cut off, %HH escapes decoded).
std::string database_file(const std::string& name) {
  constexpr std::string_view kUri = "file:";
  if (!name.starts_with(kUri)) return name;
  std::string_view rest = std::string_view(name).substr(kUri.size());
  if (rest.starts_with("//")) {
    const size_t slash = rest.find('/', 2);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && hex_digit(rest[i + 1]) >= 0 && hex_digit(rest[i + 2]) >= 0) {
      path += static_cast<char>(hex_digit(rest[i + 1]) * 16 + hex_digit(rest[i + 2]));
      i += 2;
    } else {
      path += rest[i];
    }
  }
  return path;
}

// Opening a named pipe blocks until a writer comes, for good and beyond the
// reach of Ctrl-C, and a device is no database: a name for anything but a
// regular file (or its journals) is refused before SQLite opens it.  A name
// that does not exist is left to SQLite.
bool names_something_unopenable(const std::string& name) {
  const std::string file = database_file(name);
  if (file.empty()) return false;
  for (const char* suffix : {"", "-journal", "-wal"}) {
    struct stat st {};
    if (::stat((file + suffix).c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return true;
  }
  return false;
}

}  // namespace

Result<Connection, ConnectionError> connect_to_db() {
  std::string name = database_name();
  if (name.empty())
    log::error(kLogTarget,
               "Empty TARVIK_DB_URL. Did you forget to load the zelk-online-software setup-env.sh shell?");
  if (names_something_unopenable(name)) return unexpected(ConnectionError{sqlite3_errstr(SQLITE_CANTOPEN)});
  // The system never writes the database: opening it read-only makes a
  // mistyped name fail here instead of leaving an empty database file.
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  if (rc != SQLITE_OK) {
    ConnectionError err{sqlite3_errstr(rc)};
    if (handle != nullptr) sqlite3_close_v2(handle);
    return unexpected(std::move(err));
  }
  return Connection(handle);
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
QueryError database_error(sqlite3* db) { return QueryError{QueryError::Kind::Database, sqlite3_errmsg(db)}; }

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
  Finalizer prepared;
  if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size() + 1), &prepared.stmt, nullptr) != SQLITE_OK)
    return unexpected(database_error(db));
  if (prepared.stmt == nullptr)  // cannot happen with the fixed texts; never step a null statement
    return unexpected(database_error(db));
  int rc = SQLITE_OK;
  if (const auto* name = std::get_if<std::string_view>(&stmt.parameter)) {
    // A null pointer would bind NULL; the caller's text outlives the statement.
    const char* p = name->empty() ? "" : name->data();
    rc = sqlite3_bind_text64(prepared.stmt, 1, p, name->size(), SQLITE_STATIC, SQLITE_UTF8);
  } else if (const auto* id = std::get_if<int16_t>(&stmt.parameter)) {
    rc = sqlite3_bind_int(prepared.stmt, 1, int(*id));
  }
  if (rc != SQLITE_OK) return unexpected(database_error(db));
  for (;;) {
    rc = sqlite3_step(prepared.stmt);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return unexpected(database_error(db));
    RowReader row(prepared.stmt);
    if (auto r = sink(ctx, row); !r) return r;
  }
}

}  // namespace detail

}  // namespace tk::db
