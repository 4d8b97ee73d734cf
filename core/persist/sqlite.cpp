/*
 * Wraps the SQLite C API so that each failure comes back as a `SqlError` value and each column
 * read is checked against the stored type. A connection keeps its handle, statement cache and busy
 * callback in one heap-allocated `State`. `prepare` lends statements out of that cache, and a
 * statement's destructor hands its slot back through the `in_use` flag. The normal path is
 * prepare, bind, step, then column reads on the current row. Transactions hold only the raw handle
 * and roll back in their destructor unless `commit` succeeded.
 */
#include "core/persist/sqlite.h"

#include <sqlite3.h>

#include <string>
#include <unordered_map>

#include "core/panic.h"

namespace varnok::sqlite {
namespace {

// Copies the message at once, because SQLite owns that text and may overwrite it on the next call
// on the connection.
SqlError sqlite_error(sqlite3* db, int code) {
  // The connection's message is the specific one (it names the constraint or
  // the syntax problem); the code's generic text covers a missing connection.
  std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return SqlError{SqlError::Kind::Sqlite, code, std::move(message)};
}

Type to_type(int t) {
  switch (t) {
    case SQLITE_INTEGER: return Type::Integer;
    case SQLITE_FLOAT: return Type::Real;
    case SQLITE_TEXT: return Type::Text;
    case SQLITE_BLOB: return Type::Blob;
    default: return Type::Null;
  }
}

// Decodes one sequence at a time: the lead byte gives the length and the top bits, and each
// continuation byte adds six more. For C3 A9, `cp` starts at 3 and becomes (3 << 6) | 0x29 = 0xE9.
// Empty input is valid.
bool is_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07;
    } else {
      return false;
    }
    // `i` is below the size here, so the subtraction cannot wrap. This catches a sequence cut off
    // by the end of the text before the loop reads past it.
    if (s.size() - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // `kMin` is indexed by sequence length and holds the smallest value that needs that many
    // bytes. C0 AF decodes to 0x2F, below 0x80, and is refused as overlong; ED A0 80 gives 0xD800,
    // a surrogate; F4 90 80 80 gives 0x110000, past the end.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// sqlite3_bind_* take a null pointer for NULL, so empty values need a real one.
constexpr char kEmpty[1] = {0};

}  // namespace

std::string_view type_name(Type type) {
  switch (type) {
    case Type::Integer: return "INTEGER";
    case Type::Real: return "REAL";
    case Type::Text: return "TEXT";
    case Type::Blob: return "BLOB";
    case Type::Null: return "NULL";
  }
  // Reached only for a value outside the enumerators; the switch has no default.
  return "NULL";
}

// ---- Connection -------------------------------------------------------------

struct Connection::State {
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  sqlite3* db = nullptr;
  // Node-based, so the `in_use` flags that statements point at never move.
  std::unordered_map<std::string, Cached> cache;
  Connection::BusyWait busy_wait;

  ~State() {
    // Statements are finalized before the close, since `sqlite3_close_v2` keeps a connection alive
    // for as long as it has unfinalized statements.
    for (auto& [sql, cached] : cache) sqlite3_finalize(cached.stmt);
    sqlite3_close_v2(db);
  }
};

Connection::Connection(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Moving hands over the pointer and leaves `State` at its address, so cache flags held by
// statements and the busy handler's argument stay valid.
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

sqlite3* Connection::handle() const { return state_->db; }

// Reads the connection's most recent error, so call it straight after the failing call, before
// anything else uses the connection.
SqlError Connection::error() const { return sqlite_error(state_->db, sqlite3_extended_errcode(state_->db)); }

SqlResult<Connection> Connection::open(const std::filesystem::path& path) {
  auto state = std::make_unique<State>();
  int rc = sqlite3_open_v2(path.c_str(), &state->db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // The error is built while `state` still exists, because its message comes from the handle
    // that the return then closes.
    SqlError err = sqlite_error(state->db, rc);
    return err;  // ~State closes the half-open handle
  }
  sqlite3_extended_result_codes(state->db, 1);
  return Connection(std::move(state));
}

SqlResult<Statement> Connection::prepare(std::string_view sql) {
  // Three cases follow. A free cached entry is lent as it is; an unknown text is compiled and
  // cached; a text already on loan is compiled again as a private copy. The key is the exact text,
  // so a difference in spacing makes another entry.
  auto it = state_->cache.find(std::string(sql));
  if (it != state_->cache.end() && !it->second.in_use) {
    it->second.in_use = true;
    return Statement(it->second.stmt, &it->second.in_use);
  }

  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  // The persistent hint tells SQLite that the statement will be kept for long, which holds only
  // for the one that goes into the cache.
  unsigned flags = it == state_->cache.end() ? SQLITE_PREPARE_PERSISTENT : 0;
  int rc = sqlite3_prepare_v3(state_->db, sql.data(), static_cast<int>(sql.size()), flags, &stmt, &tail);
  if (rc != SQLITE_OK) return error();
  // SQLite reports success with a null statement when the text is empty or holds only whitespace
  // or comments.
  if (stmt == nullptr) {
    return SqlError{SqlError::Kind::Sqlite, SQLITE_MISUSE, "no SQL statement in \"" + std::string(sql) + "\""};
  }
  // `tail` points just past the first statement. "SELECT 1;  " leaves only blanks and passes,
  // while "SELECT 1; SELECT 2" leaves a second statement and is refused.
  std::string_view rest(tail, static_cast<size_t>(sql.data() + sql.size() - tail));
  if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
    sqlite3_finalize(stmt);
    return SqlError{SqlError::Kind::Sqlite, SQLITE_MISUSE,
                    "more than one SQL statement in \"" + std::string(sql) + "\""};
  }

  if (it != state_->cache.end()) {
    // The cached copy is borrowed further up the stack; this one is private.
    return Statement(stmt, nullptr);
  }
  // The slot starts out in use because it is lent right away. Failed texts returned earlier, so
  // they never enter the cache.
  auto [slot, inserted] = state_->cache.emplace(std::string(sql), State::Cached{stmt, true});
  return Statement(stmt, &slot->second.in_use);
}

SqlResult<int64_t> Connection::execute(std::string_view sql, std::initializer_list<Value> params) {
  Statement st = VARNOK_TRY(prepare(sql));
  VARNOK_TRY(st.bind_all(params));
  return st.run();
}

SqlResult<void> Connection::execute_batch(std::string_view sql) {
  // `sqlite3_exec` needs a terminating NUL, which a string view does not promise. It stops at the
  // first failing statement, and earlier ones keep their effect unless a transaction undoes them.
  std::string text(sql);
  int rc = sqlite3_exec(state_->db, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return error();
  return {};
}

SqlResult<void> Connection::set_busy_timeout(int milliseconds) {
  // SQLite has one busy handler per connection, so this displaces a callback set by
  // `set_busy_wait`, and the reverse. Zero or less means no waiting.
  int rc = sqlite3_busy_timeout(state_->db, milliseconds);
  if (rc != SQLITE_OK) return error();
  return {};
}

SqlResult<void> Connection::set_busy_wait(BusyWait wait) {
  // Stored in `State` because SQLite keeps only a raw pointer and calls back through it later.
  state_->busy_wait = std::move(wait);
  auto call = [](void* state, int tries) -> int { return static_cast<State*>(state)->busy_wait(tries) ? 1 : 0; };
  // The unary plus turns the captureless lambda into a plain function pointer, giving both
  // branches a common type. A null handler makes a locked statement fail at once.
  int rc = sqlite3_busy_handler(state_->db, state_->busy_wait ? +call : nullptr, state_.get());
  if (rc != SQLITE_OK) return error();
  return {};
}

SqlResult<Transaction> Connection::begin() {
  // Every transaction here writes. Taking the write lock at the start makes a busy file wait
  // under the busy timeout: a deferred one that reads first fails at its first write, with no
  // wait at all, whenever another connection to the world (the writer's, the identity
  // reader's) committed since its read.
  VARNOK_TRY(execute_batch("BEGIN IMMEDIATE"));
  // Built only after BEGIN succeeded. A refused nested BEGIN therefore creates no object whose
  // destructor could roll back the outer transaction.
  return Transaction(state_->db);
}

SqlResult<Transaction> Connection::begin_temporary() {
  VARNOK_TRY(execute_batch("BEGIN DEFERRED"));
  return Transaction(state_->db);
}

// ---- Transaction ------------------------------------------------------------

Transaction::~Transaction() {
  // Null after a successful commit or after being moved from.
  if (db_ == nullptr) return;
  // Nothing useful can be done with a failed rollback here. Some statement
  // errors end the transaction on their own; then there is nothing to undo.
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

SqlResult<void> Transaction::commit() {
  if (db_ == nullptr) panic("commit on a finished transaction");
  int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return sqlite_error(db_, sqlite3_extended_errcode(db_));
  // Cleared only on success; after a failed COMMIT the handle stays, so the caller can retry or
  // let the destructor roll back.
  db_ = nullptr;
  return {};
}

// ---- Statement --------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept : stmt_(other.stmt_), in_use_(other.in_use_) {
  // The source must be emptied, or both destructors would release the same statement.
  other.stmt_ = nullptr;
  other.in_use_ = nullptr;
}

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  if (in_use_ == nullptr) {
    sqlite3_finalize(stmt_);
    return;
  }
  // Resetting ends a half-read query but keeps its bindings, so these are cleared separately. The
  // result is ignored: it only repeats the failure of the last step. The flag is freed last, once
  // the statement is ready to lend.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  *in_use_ = false;
}

SqlError Statement::error() const {
  sqlite3* db = sqlite3_db_handle(stmt_);
  return sqlite_error(db, sqlite3_extended_errcode(db));
}

SqlResult<void> Statement::bind(int index, const Value& value) {
  // Bind before the first step: SQLite answers SQLITE_MISUSE for a statement that was stepped and
  // not reset.
  int rc = std::visit(
      [&](const auto& v) -> int {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return sqlite3_bind_null(stmt_, index);
        } else if constexpr (std::is_same_v<V, int64_t>) {
          return sqlite3_bind_int64(stmt_, index, v);
        } else if constexpr (std::is_same_v<V, double>) {
          return sqlite3_bind_double(stmt_, index, v);
        } else if constexpr (std::is_same_v<V, std::string_view>) {
          // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the borrowed text may
          // disappear afterwards. The explicit length keeps embedded NUL bytes.
          return sqlite3_bind_text64(stmt_, index, v.empty() ? kEmpty : v.data(), v.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
        } else {
          const void* data = v.bytes.empty() ? static_cast<const void*>(kEmpty) : v.bytes.data();
          return sqlite3_bind_blob64(stmt_, index, data, v.bytes.size(), SQLITE_TRANSIENT);
        }
      },
      value.v_);
  if (rc != SQLITE_OK) return error();
  return {};
}

SqlResult<void> Statement::bind_all(std::initializer_list<Value> values) {
  int index = 1;
  // Stops at the first failure. Surplus values fail with SQLITE_RANGE, while parameters left
  // without a value read as NULL.
  for (const Value& v : values) VARNOK_TRY(bind(index++, v));
  return {};
}

SqlResult<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Taken before the reset, so the error describes the failed step.
  SqlError err = error();
  // Leave the statement ready for another run, as after a completed one.
  sqlite3_reset(stmt_);
  return err;
}

SqlResult<void> Statement::step_row() {
  if (!VARNOK_TRY(step())) {
    return SqlError{SqlError::Kind::NoRows, SQLITE_DONE, "query returned no rows"};
  }
  return {};
}

SqlResult<int64_t> Statement::run() {
  // Result rows are discarded; a failing step returns its error from here.
  while (VARNOK_TRY(step())) {
  }
  // SQLite keeps this count for the connection's latest INSERT, UPDATE or DELETE, so it is read
  // before another statement runs.
  return static_cast<int64_t>(sqlite3_changes64(sqlite3_db_handle(stmt_)));
}

// `sqlite3_data_count` is 0 when no row is ready, so `expect` also refuses reads before the first
// step or after the last row.
int Statement::column_count() const { return sqlite3_data_count(stmt_); }

Type Statement::column_type(int col) const { return to_type(sqlite3_column_type(stmt_, col)); }

// Gatekeeper for the typed readers. The range test comes first because SQLite leaves the type of a
// missing column undefined.
SqlResult<void> Statement::expect(int col, Type wanted) const {
  if (col < 0 || col >= column_count()) {
    return SqlError{SqlError::Kind::ColumnType, SQLITE_RANGE,
                    "column " + std::to_string(col) + " is not in the result row"};
  }
  Type found = column_type(col);
  if (found == wanted) return {};
  const char* name = sqlite3_column_name(stmt_, col);
  return SqlError{SqlError::Kind::ColumnType, SQLITE_MISMATCH,
                  "column " + std::to_string(col) + " (`" + (name ? name : "?") + "`) holds " +
                      std::string(type_name(found)) + " where " + std::string(type_name(wanted)) +
                      " was expected"};
}

SqlResult<int64_t> Statement::column_int(int col) const {
  VARNOK_TRY(expect(col, Type::Integer));
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, col));
}

SqlResult<double> Statement::column_real(int col) const {
  VARNOK_TRY(expect(col, Type::Real));
  return sqlite3_column_double(stmt_, col);
}

SqlResult<std::string> Statement::column_text(int col) const {
  VARNOK_TRY(expect(col, Type::Text));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (p == nullptr) return error();  // out of memory converting the value
  // The length is asked for after `sqlite3_column_text`, which may convert the encoding and so
  // change the byte count.
  std::string text(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
  if (!is_utf8(text)) {
    return SqlError{SqlError::Kind::NotUtf8, SQLITE_MISMATCH,
                    "column " + std::to_string(col) + " holds text that is not valid UTF-8"};
  }
  return text;
}

SqlResult<std::vector<uint8_t>> Statement::column_blob(int col) const {
  VARNOK_TRY(expect(col, Type::Blob));
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
  auto n = static_cast<size_t>(sqlite3_column_bytes(stmt_, col));
  // SQLite returns a null pointer for a zero-length blob too, so null means failure only when the
  // length is not zero.
  if (p == nullptr && n != 0) return error();
  return n == 0 ? std::vector<uint8_t>{} : std::vector<uint8_t>(p, p + n);
}

SqlResult<std::optional<int64_t>> Statement::column_int_or_null(int col) const {
  // Only a NULL in an existing column gives an empty optional. An index out of range goes on to
  // `column_int`, which reports it as an error.
  if (col >= 0 && col < column_count() && column_type(col) == Type::Null) return std::optional<int64_t>{};
  return std::optional<int64_t>(VARNOK_TRY(column_int(col)));
}

SqlResult<std::optional<double>> Statement::column_real_or_null(int col) const {
  if (col >= 0 && col < column_count() && column_type(col) == Type::Null) return std::optional<double>{};
  return std::optional<double>(VARNOK_TRY(column_real(col)));
}

SqlResult<std::optional<std::string>> Statement::column_text_or_null(int col) const {
  if (col >= 0 && col < column_count() && column_type(col) == Type::Null) return std::optional<std::string>{};
  return std::optional<std::string>(VARNOK_TRY(column_text(col)));
}

SqlResult<std::optional<std::vector<uint8_t>>> Statement::column_blob_or_null(int col) const {
  if (col >= 0 && col < column_count() && column_type(col) == Type::Null) {
    return std::optional<std::vector<uint8_t>>{};
  }
  return std::optional<std::vector<uint8_t>>(VARNOK_TRY(column_blob(col)));
}

}  // namespace varnok::sqlite
