#pragma once
// Access layer of the instrument database: the connection, the fixed SELECT
// statements and the decoding of result rows into records.
//
// Every query operation opens its own connection, runs exactly one statement
// and closes the connection again; nothing is cached between calls.  The
// statement texts never depend on a caller's value: the only variable part
// (a set name or a board id) is always bound to the single placeholder.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tk::db {

inline constexpr std::string_view kLogTarget = "tarvik_core::database";

// The database could not be opened; `message` is SQLite's text for the
// result code (e.g. "unable to open database file").
struct ConnectionError {
  std::string message;
};
std::string display(const ConnectionError& e);

// The failure of one query.
struct QueryError {
  enum class Kind : uint8_t { Database, Decode };
  Kind kind = Kind::Database;
  std::string message;
};
// The text form is the message alone.
std::string display(const QueryError& e);
// Diagnostic form, e.g. `QueryError { kind: Decode, message: "..." }`.
std::string debug(const QueryError& e);

inline constexpr std::string_view kUnexpectedNull = "Unexpected null for non-null column";
inline constexpr std::string_view kUnexpectedEndOfRow = "Unexpected end of row";

// One open database handle, closed when the value goes away.
class Connection {
 public:
  explicit Connection(sqlite3* handle) : handle_(handle) {}
  Connection(Connection&& o) noexcept : handle_(o.handle_) { o.handle_ = nullptr; }
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();
  sqlite3* handle() const { return handle_; }

 private:
  sqlite3* handle_ = nullptr;
};

// The name of the database: TARVIK_DB_URL as read now (empty when unset or
// not valid UTF-8), with a leading "sqlite://" turned into "file:".
std::string database_name();

// Open the database named by TARVIK_DB_URL, read-only and with URI names
// honoured, through SQLite's unix layer.  An empty or unset variable is
// logged and the (empty) name is still opened: a private temporary database
// without tables.  Whatever SQLite opens for the database (the file a link
// leads to, its journal, -wal and -shm) that is not a regular file, or
// would have to be made, is refused without waiting, as is a URI whose
// vfs= names another layer: "unable to open database file".  So is a read
// that would remove, cut, write or make a file or folder beside the
// database (the -wal beside an empty database file, the -shm of a WAL
// database no one else has open): a query changes nothing on disk.
Result<Connection, ConnectionError> connect_to_db();

// ---------------------------------------------------------------- tables

enum class Table : uint8_t {
  Paddle,
  TrackerStrip,
  TrackerStripMask,
  TrackerStripPedestal,
  TrackerStripCmnNoise,
  TrackerStripTransferFunction,
  TofPaddleTimingConstant,
};

struct TableDescriptor {
  std::string_view name;
  std::span<const std::string_view> columns;  // in select order
};

const TableDescriptor& descriptor(Table t);
// The five tables whose rows carry a set name.
bool is_versioned(Table t);

// ------------------------------------------------------------ statements

enum class Form : uint8_t { AllRows, Names, ByName, ByBoard };

// One of the eighteen fixed statements with its parameter.  A by-name
// statement refers to the caller's name text; it must not outlive it.
struct Statement {
  Table table = Table::Paddle;
  Form form = Form::AllRows;
  std::variant<std::monostate, std::string_view, int16_t> parameter;

  static Statement all_rows(Table t);
  // Only for the five versioned tables.
  static Statement names(Table t);
  static Statement by_name(Table t, std::string_view name);
  // Paddles of one readout board.
  static Statement by_board(int16_t rb_id);

  // The SQL text; depends only on the table and the form.
  std::string sql() const;
};

// All eighteen statements (by-name ones with an empty name), in table order.
std::vector<Statement> all_statements();

// ------------------------------------------------------------- row access

// Reads the columns of the statement's current row in position order,
// with SQLite's own conversions.  A NULL is accepted only by the optional
// readers.
class RowReader {
 public:
  explicit RowReader(sqlite3_stmt* stmt);
  Result<int16_t, QueryError> i16();
  Result<int32_t, QueryError> i32();
  Result<int64_t, QueryError> i64();
  Result<float, QueryError> f32();
  Result<bool, QueryError> boolean();
  Result<std::string, QueryError> text();
  Result<std::optional<std::string>, QueryError> opt_text();
  Result<std::optional<int32_t>, QueryError> opt_i32();

 private:
  // Index of the next column, or the error for a missing or NULL one.
  Result<int, QueryError> next(bool nullable);
  sqlite3_stmt* stmt_;
  int count_;
  int index_ = 0;
  bool last_null_ = false;
};

// The decoder of one row kind: each record kind declares and defines its
// `decode` (reading the columns in select order); the optional text of the
// names statements is read here.
template <class T>
struct RowDecoder {
  static Result<T, QueryError> decode(RowReader& r);
};

template <>
inline Result<std::optional<std::string>, QueryError> RowDecoder<std::optional<std::string>>::decode(RowReader& r) {
  return r.opt_text();
}

namespace detail {
using RowSink = Result<void, QueryError> (*)(void* ctx, RowReader& row);
// Prepare, bind and step `stmt`, handing every row to `sink`; stops at the
// first failure.  The statement is finalized before it returns.
Result<void, QueryError> run_statement(Connection& conn, const Statement& stmt, RowSink sink, void* ctx);
}  // namespace detail

// Run `stmt` on `conn`: every row decoded into T, in the order SQLite
// delivers them, or the first failure (rows read before it are dropped).
template <class T>
Result<std::vector<T>, QueryError> load_rows(Connection& conn, const Statement& stmt) {
  std::vector<T> rows;
  auto sink = [](void* ctx, RowReader& row) -> Result<void, QueryError> {
    auto r = RowDecoder<T>::decode(row);
    if (!r) return unexpected(std::move(r.error()));
    static_cast<std::vector<T>*>(ctx)->push_back(std::move(*r));
    return {};
  };
  if (auto r = detail::run_statement(conn, stmt, sink, &rows); !r) return unexpected(std::move(r.error()));
  return rows;
}

// Failure of a names query: the database could not be opened, or the query
// failed ("Error getting names from db!: ...").
using NamesError = std::variant<ConnectionError, InternalError>;

}  // namespace tk::db
