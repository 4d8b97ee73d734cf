#include "core/persist/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <limits>

#include "core/persist/test_dir.h"

namespace varnok::sqlite {
namespace {

using Kind = SqlError::Kind;

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open(dir_ / "test.sqlite");
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    conn_.emplace(std::move(opened).value());
  }
  Connection& conn() { return *conn_; }

  int64_t count(std::string_view table) {
    auto st = conn().prepare("SELECT COUNT(*) FROM " + std::string(table));
    EXPECT_TRUE(st.ok());
    EXPECT_TRUE(st->step_row().ok());
    return st->column_int(0).value();
  }

  testing::TestDir dir_;
  std::optional<Connection> conn_;
};

// A row holding one value of every storage class, read with every typed reader:
// only the matching reader succeeds, and NULL is only accepted by `_or_null`.
TEST_F(SqliteTest, ColumnReadsNeverConvertBetweenStorageClasses) {
  ASSERT_TRUE(conn().execute_batch("CREATE TABLE t (i, r, s, b, n)").ok());
  ASSERT_TRUE(conn().execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)",
                             {7, 1.5, "7", Blob{std::vector<uint8_t>{7}}, nullptr})
                  .ok());
  auto st = conn().prepare("SELECT i, r, s, b, n FROM t");
  ASSERT_TRUE(st.ok());
  ASSERT_TRUE(st->step_row().ok());

  enum Col { I, R, S, B, N };
  struct Case {
    int col;
    Type reader;
    bool or_null;
    bool ok;
  };
  const Case cases[] = {
      {I, Type::Integer, false, true},  {I, Type::Real, false, false},  {I, Type::Text, false, false},
      {I, Type::Blob, false, false},    {R, Type::Integer, false, false}, {R, Type::Real, false, true},
      {S, Type::Integer, false, false}, {S, Type::Blob, false, false},  {S, Type::Text, false, true},
      {B, Type::Text, false, false},    {B, Type::Integer, false, false}, {B, Type::Blob, false, true},
      {N, Type::Integer, false, false}, {N, Type::Text, false, false},  {N, Type::Blob, false, false},
      {N, Type::Real, false, false},    {N, Type::Integer, true, true},   {N, Type::Text, true, true},
      {N, Type::Blob, true, true},      {N, Type::Real, true, true},      {S, Type::Integer, true, false},
      {B, Type::Text, true, false},     {I, Type::Blob, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("column " + std::to_string(c.col) + " read as " + std::string(type_name(c.reader)) +
                 (c.or_null ? " or null" : ""));
    std::optional<SqlError> err;
    auto check = [&](const auto& result) {
      if (!result.ok()) err = result.error();
    };
    switch (c.reader) {
      case Type::Integer: c.or_null ? check(st->column_int_or_null(c.col)) : check(st->column_int(c.col)); break;
      case Type::Real: c.or_null ? check(st->column_real_or_null(c.col)) : check(st->column_real(c.col)); break;
      case Type::Text: c.or_null ? check(st->column_text_or_null(c.col)) : check(st->column_text(c.col)); break;
      case Type::Blob: c.or_null ? check(st->column_blob_or_null(c.col)) : check(st->column_blob(c.col)); break;
      case Type::Null: break;
    }
    EXPECT_EQ(!err.has_value(), c.ok);
    if (err) {
      EXPECT_EQ(err->kind, Kind::ColumnType);
    }
  }
  // A failed read leaves the value where it was.
  EXPECT_EQ(st->column_int(I).value(), 7);
  EXPECT_EQ(st->column_text(S).value(), "7");
  EXPECT_FALSE(st->column_int_or_null(N).value().has_value());
}

TEST_F(SqliteTest, MismatchNamesTheColumnAndBothTypes) {
  auto st = conn().prepare("SELECT 'x' AS value");
  ASSERT_TRUE(st.ok());
  ASSERT_TRUE(st->step_row().ok());
  auto r = st->column_blob(0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "column 0 (`value`) holds TEXT where BLOB was expected");
  EXPECT_EQ(st->column_int(1).error().kind, Kind::ColumnType);  // past the last column
}

// Bound values come back with their storage class and every byte intact. Empty
// text and blobs are the trap: SQLite binds a null pointer as NULL.
TEST_F(SqliteTest, BoundValuesRoundTripExactly) {
  ASSERT_TRUE(conn().execute_batch("CREATE TABLE t (v)").ok());
  const std::vector<uint8_t> bytes = {0, 1, 0, 255};
  const std::vector<uint8_t> empty;
  const std::string with_nul("a\0b", 3);
  ASSERT_TRUE(conn().execute("INSERT INTO t VALUES (?1)", {std::numeric_limits<int64_t>::min()}).ok());
  ASSERT_TRUE(conn().execute("INSERT INTO t VALUES (?1)", {std::numeric_limits<int64_t>::max()}).ok());
  ASSERT_TRUE(conn().execute("INSERT INTO t VALUES (?1)", {Blob{bytes}}).ok());
  ASSERT_TRUE(conn().execute("INSERT INTO t VALUES (?1)", {Blob{empty}}).ok());
  ASSERT_TRUE(conn().execute("INSERT INTO t VALUES (?1)", {""}).ok());
  ASSERT_TRUE(conn().execute("INSERT INTO t VALUES (?1)", {with_nul}).ok());
  ASSERT_TRUE(conn().execute("INSERT INTO t VALUES (?1)", {-0.25}).ok());

  auto st = conn().prepare("SELECT v FROM t ORDER BY rowid");
  ASSERT_TRUE(st.ok());
  ASSERT_TRUE(st->step_row().ok());
  EXPECT_EQ(st->column_int(0).value(), std::numeric_limits<int64_t>::min());
  ASSERT_TRUE(st->step_row().ok());
  EXPECT_EQ(st->column_int(0).value(), std::numeric_limits<int64_t>::max());
  ASSERT_TRUE(st->step_row().ok());
  EXPECT_EQ(st->column_blob(0).value(), bytes);
  ASSERT_TRUE(st->step_row().ok());
  EXPECT_EQ(st->column_type(0), Type::Blob);
  EXPECT_EQ(st->column_blob(0).value(), empty);
  ASSERT_TRUE(st->step_row().ok());
  EXPECT_EQ(st->column_type(0), Type::Text);
  EXPECT_EQ(st->column_text(0).value(), "");
  ASSERT_TRUE(st->step_row().ok());
  EXPECT_EQ(st->column_text(0).value(), with_nul);
  ASSERT_TRUE(st->step_row().ok());
  EXPECT_EQ(st->column_real(0).value(), -0.25);
  EXPECT_FALSE(st->step().value());
}

TEST_F(SqliteTest, TextThatIsNotUtf8IsRefused) {
  struct Case {
    const char* hex;
    bool ok;
  };
  const Case cases[] = {
      {"", true},           {"41", true},      {"C3A9", true},    {"F09F9880", true},  // "", A, é, an emoji
      {"FF", false},        {"C3", false},     {"C0AF", false},   {"EDA080", false},   // stray, cut, overlong, surrogate
      {"F4908080", false},  {"E282", false},   {"80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    auto st = conn().prepare(std::string("SELECT CAST(x'") + c.hex + "' AS TEXT)");
    ASSERT_TRUE(st.ok());
    ASSERT_TRUE(st->step_row().ok());
    auto r = st->column_text(0);
    EXPECT_EQ(r.ok(), c.ok);
    if (!r.ok()) {
      EXPECT_EQ(r.error().kind, Kind::NotUtf8);
    }
  }
}

// The cache lends one statement per SQL text; a second borrower of the same
// text while the first is still stepping gets a private copy, and a returned
// statement keeps no bindings or cursor from its last user.
TEST_F(SqliteTest, CachedStatementsAreIndependentAndClean) {
  ASSERT_TRUE(conn().execute_batch("CREATE TABLE t (v INTEGER)").ok());
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(conn().execute("INSERT INTO t VALUES (?1)", {i}).ok());

  auto live_statements = [&] {
    int n = 0;
    for (sqlite3_stmt* s = nullptr; (s = sqlite3_next_stmt(conn().handle(), s)) != nullptr;) ++n;
    return n;
  };
  const std::string sql = "SELECT v FROM t WHERE v >= ?1 ORDER BY v";
  int cached = 0;
  {
    auto outer = conn().prepare(sql);
    ASSERT_TRUE(outer.ok());
    ASSERT_TRUE(outer->bind_all({2}).ok());
    ASSERT_TRUE(outer->step_row().ok());
    EXPECT_EQ(outer->column_int(0).value(), 2);
    cached = live_statements();
    {
      auto inner = conn().prepare(sql);
      ASSERT_TRUE(inner.ok());
      EXPECT_EQ(live_statements(), cached + 1);
      ASSERT_TRUE(inner->bind_all({1}).ok());
      ASSERT_TRUE(inner->step_row().ok());
      EXPECT_EQ(inner->column_int(0).value(), 1);
    }
    ASSERT_TRUE(outer->step_row().ok());
    EXPECT_EQ(outer->column_int(0).value(), 3);
  }
  // Unbound parameters are NULL again, and `v >= NULL` matches nothing.
  auto again = conn().prepare(sql);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->step().value());
  // The private copy was finalized and the cache did not grow.
  EXPECT_EQ(live_statements(), cached);
}

TEST_F(SqliteTest, FailuresAreValuesAndLeaveTheConnectionUsable) {
  ASSERT_TRUE(conn().execute_batch("CREATE TABLE t (k TEXT PRIMARY KEY)").ok());
  ASSERT_TRUE(conn().execute("INSERT INTO t VALUES (?1)", {"a"}).ok());

  auto dup = conn().execute("INSERT INTO t VALUES (?1)", {"a"});
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().kind, Kind::Sqlite);
  EXPECT_EQ(dup.error().code, SQLITE_CONSTRAINT_PRIMARYKEY);
  EXPECT_EQ(dup.error().message, "UNIQUE constraint failed: t.k");
  // The same cached statement works for the next caller.
  EXPECT_EQ(conn().execute("INSERT INTO t VALUES (?1)", {"b"}).value(), 1);

  auto syntax = conn().prepare("SELEC 1");
  ASSERT_FALSE(syntax.ok());
  EXPECT_EQ(syntax.error().code, SQLITE_ERROR);
  EXPECT_NE(syntax.error().message.find("syntax error"), std::string::npos);

  EXPECT_FALSE(conn().prepare("SELECT 1; SELECT 2").ok());
  EXPECT_TRUE(conn().prepare("SELECT 1;  ").ok());
  EXPECT_FALSE(conn().prepare("  ").ok());

  auto none = conn().prepare("SELECT k FROM t WHERE k = 'zzz'");
  ASSERT_TRUE(none.ok());
  auto row = none->step_row();
  ASSERT_FALSE(row.ok());
  EXPECT_EQ(row.error().kind, Kind::NoRows);
  EXPECT_EQ(row.error().message, "query returned no rows");

  EXPECT_EQ(conn().execute("DELETE FROM t").value(), 2);
}

TEST_F(SqliteTest, TransactionsRollBackUnlessCommitted) {
  ASSERT_TRUE(conn().execute_batch("CREATE TABLE t (v)").ok());
  {
    auto tx = conn().begin();
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(conn().execute("INSERT INTO t VALUES (1)").ok());
  }
  EXPECT_EQ(count("t"), 0);
  EXPECT_NE(sqlite3_get_autocommit(conn().handle()), 0);
  {
    auto tx = conn().begin();
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(conn().execute("INSERT INTO t VALUES (1)").ok());
    // A failed statement inside does not end the transaction by itself.
    EXPECT_FALSE(conn().execute("INSERT INTO missing VALUES (1)").ok());
    ASSERT_TRUE(tx->commit().ok());
  }
  EXPECT_EQ(count("t"), 1);
  // Nested BEGIN is refused rather than silently joined.
  auto outer = conn().begin();
  ASSERT_TRUE(outer.ok());
  EXPECT_FALSE(conn().begin().ok());
}

TEST_F(SqliteTest, CommitBlockedByAReaderKeepsTheTransactionOpen) {
  ASSERT_TRUE(conn().execute_batch("CREATE TABLE t (v)").ok());
  auto other = Connection::open(dir_ / "test.sqlite");
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other->set_busy_timeout(0).ok());
  ASSERT_TRUE(conn().set_busy_timeout(0).ok());
  {
    auto tx = conn().begin();
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(conn().execute("INSERT INTO t VALUES (1)").ok());
    // In rollback-journal mode a reader holding a shared lock blocks COMMIT. The reader's
    // transaction is a plain deferred one: `begin` takes the write lock, which is held here.
    ASSERT_TRUE(other->execute_batch("BEGIN DEFERRED").ok());
    {
      auto read = other->prepare("SELECT COUNT(*) FROM t");
      ASSERT_TRUE(read.ok());
      ASSERT_TRUE(read->step_row().ok());
      auto committed = tx->commit();
      ASSERT_FALSE(committed.ok());
      EXPECT_EQ(committed.error().code & 0xFF, SQLITE_BUSY);
    }
    ASSERT_TRUE(other->execute_batch("ROLLBACK").ok());
  }
  // Dropped after the failed commit: rolled back.
  EXPECT_EQ(count("t"), 0);
}

// Two connections to one WAL file, as the world has (the tick's, the writer's, the identity
// reader's): a transaction that reads before it writes must not fail at its first write
// because the other connection committed in between. It holds the write lock from its start,
// so the other one waits for it (here, with no wait, is told the file is busy).
TEST_F(SqliteTest, AWriteTransactionThatReadsFirstIsNotUndoneByAnotherCommit) {
  {
    auto wal = conn().prepare("PRAGMA journal_mode = WAL");
    ASSERT_TRUE(wal.ok());
    ASSERT_TRUE(wal->step_row().ok());
  }
  ASSERT_TRUE(conn().execute_batch("CREATE TABLE t (v)").ok());
  auto other = Connection::open(dir_ / "test.sqlite");
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other->set_busy_timeout(0).ok());
  {
    auto tx = conn().begin();
    ASSERT_TRUE(tx.ok());
    EXPECT_EQ(count("t"), 0);
    auto meanwhile = other->execute("INSERT INTO t VALUES (2)");
    ASSERT_FALSE(meanwhile.ok()) << "the other connection wrote inside this transaction";
    EXPECT_EQ(meanwhile.error().code & 0xFF, SQLITE_BUSY);
    auto written = conn().execute("INSERT INTO t VALUES (1)");
    ASSERT_TRUE(written.ok()) << written.error().to_error().to_string();
    ASSERT_TRUE(tx->commit().ok());
  }
  EXPECT_EQ(count("t"), 1);
  EXPECT_TRUE(other->execute("INSERT INTO t VALUES (2)").ok()) << "and writes once it is done";
}

TEST(Sqlite, OpenFailsInAMissingDirectory) {
  testing::TestDir dir;
  auto r = Connection::open(dir / "missing" / "world.sqlite");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, SQLITE_CANTOPEN);
}

}  // namespace
}  // namespace varnok::sqlite
