// A small layer over SQLite: one connection with a cache of prepared
// statements, numbered parameters, strictly typed column reads and RAII
// transactions. Every store table goes through it.
//
//   auto conn = VARNOK_TRY(sqlite::Connection::open(path));
//   auto st = VARNOK_TRY(conn.prepare("SELECT value FROM meta WHERE key = ?1"));
//   VARNOK_TRY(st.bind_all({"world_seed"}));
//   if (VARNOK_TRY(st.step())) bytes = VARNOK_TRY(st.column_blob(0));
//
// SQLite converts between storage classes on request; this layer never does. A
// column read as an integer must hold an INTEGER, as a blob a BLOB, and so on;
// anything else (NULL included) is a `ColumnType` error. The `_or_null` reads
// give nothing for NULL and still refuse every other mismatch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace varnok::sqlite {

struct SqlError {
  enum class Kind : uint8_t {
    Sqlite,      // SQLite reported a failure; `code` is its extended result code
    ColumnType,  // a column holds another storage class than the one asked for
    NotUtf8,     // a TEXT column holds bytes that are not UTF-8
    NoRows,      // a query that must return a row returned none
  };
  Kind kind = Kind::Sqlite;
  int code = 0;
  std::string message;

  Error to_error() const { return Error(message); }
};

template <typename T>
using SqlResult = Result<T, SqlError>;

// SQLite's five storage classes.
enum class Type : uint8_t { Integer, Real, Text, Blob, Null };
std::string_view type_name(Type type);  // "INTEGER", "REAL", "TEXT", "BLOB", "NULL"

// Bytes to bind as a BLOB (a `std::string_view` binds as TEXT).
struct Blob {
  std::span<const uint8_t> bytes;
};

// One bound parameter. Text and blobs are borrowed, not copied: a Value must not
// outlive what it was made from (it is meant for argument lists).
class Value {
 public:
  Value(std::nullptr_t) {}
  Value(int v) : v_(int64_t{v}) {}
  Value(long v) : v_(int64_t{v}) {}
  Value(long long v) : v_(int64_t{v}) {}
  Value(unsigned v) : v_(int64_t{v}) {}
  Value(double v) : v_(v) {}
  Value(std::string_view v) : v_(v) {}
  Value(const char* v) : v_(std::string_view(v)) {}
  Value(const std::string& v) : v_(std::string_view(v)) {}
  Value(Blob v) : v_(v) {}

 private:
  friend class Statement;
  std::variant<std::monostate, int64_t, double, std::string_view, Blob> v_;
};

class Connection;

// A prepared statement borrowed from its connection's cache. Dropping it resets
// the statement and clears its bindings, so the next user starts clean. Neither
// a statement nor a transaction may outlive its connection.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1 (?1, ?2, ...).
  SqlResult<void> bind(int index, const Value& value);
  // Binds ?1..?n in order.
  SqlResult<void> bind_all(std::initializer_list<Value> values);

  // Advances: true when a row is ready, false when the statement has finished.
  SqlResult<bool> step();
  // Advances to a row that must exist (`NoRows` otherwise).
  SqlResult<void> step_row();
  // Runs to completion and gives the number of rows changed.
  SqlResult<int64_t> run();

  // Columns of the current row, numbered from 0.
  int column_count() const;
  Type column_type(int col) const;
  SqlResult<int64_t> column_int(int col) const;
  SqlResult<double> column_real(int col) const;
  SqlResult<std::string> column_text(int col) const;
  SqlResult<std::vector<uint8_t>> column_blob(int col) const;
  SqlResult<std::optional<int64_t>> column_int_or_null(int col) const;
  SqlResult<std::optional<double>> column_real_or_null(int col) const;
  SqlResult<std::optional<std::string>> column_text_or_null(int col) const;
  SqlResult<std::optional<std::vector<uint8_t>>> column_blob_or_null(int col) const;

 private:
  friend class Connection;
  // `in_use` is the cache slot's busy flag, or null for a statement the cache
  // could not lend (same SQL already borrowed): that one is finalized on drop.
  Statement(sqlite3_stmt* stmt, bool* in_use) : stmt_(stmt), in_use_(in_use) {}
  SqlError error() const;
  SqlResult<void> expect(int col, Type wanted) const;

  sqlite3_stmt* stmt_;
  bool* in_use_;
};

class Transaction;

// One SQLite connection, owned. Opened without SQLite's own mutexes: it has a
// single owner and must never be used from two threads at once.
class Connection {
 public:
  // Opens `path` for reading and writing, creating it when absent.
  static SqlResult<Connection> open(const std::filesystem::path& path);

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // A statement from the cache, keyed by the exact SQL text (prepared on first
  // use). The text must hold exactly one statement.
  SqlResult<Statement> prepare(std::string_view sql);
  // Prepares, binds ?1..?n and runs to completion: the number of rows changed.
  SqlResult<int64_t> execute(std::string_view sql, std::initializer_list<Value> params = {});
  // Runs one or more statements without parameters and without caching them.
  SqlResult<void> execute_batch(std::string_view sql);
  // How long a statement that finds the database locked keeps retrying.
  SqlResult<void> set_busy_timeout(int milliseconds);
  // Replaces the busy timeout: asked, on the connection's own thread, each
  // time a statement finds the database locked (with how often it was asked
  // for that statement so far) whether to try again; it does its own waiting
  // before it answers true. An empty one fails a locked statement at once.
  using BusyWait = std::function<bool(int tries)>;
  SqlResult<void> set_busy_wait(BusyWait wait);
  // BEGIN IMMEDIATE (every caller writes); the transaction rolls back when dropped uncommitted.
  SqlResult<Transaction> begin();
  // BEGIN DEFERRED, for a transaction that writes only this connection's temporary tables:
  // it takes no lock on the database file.
  SqlResult<Transaction> begin_temporary();

  sqlite3* handle() const;

 private:
  struct State;
  explicit Connection(std::unique_ptr<State> state);
  SqlError error() const;
  std::unique_ptr<State> state_;
};

class Transaction {
 public:
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  // On failure the transaction stays open and still rolls back when dropped.
  SqlResult<void> commit();

 private:
  friend class Connection;
  explicit Transaction(sqlite3* db) : db_(db) {}
  sqlite3* db_;  // null once committed
};

}  // namespace varnok::sqlite
