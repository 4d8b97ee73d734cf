/*
 * Exercises the world store against real SQLite files and checks the wording of its errors. Most
 * tests open a store, then use a separate short-lived connection to read or alter the same file,
 * so the assertions see what was committed and not what the store remembers. Tests of the opening
 * rules work in a cycle: create a world, close it, tamper with it by SQL, open it again and
 * compare. One table of expected shapes drives both the schema comparison and the full row
 * snapshot, so a schema change has to be entered there first.
 */
#include "core/persist/store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/material.h"
#include "core/persist/test_dir.h"

namespace varnok {
namespace {

namespace fs = std::filesystem;

// The store takes over the connection, and the registry is passed by reference so that a caller
// can reuse it across reopens. A failure to connect is wrapped as a StoreError, which lets tests
// handle both failing steps through one result type.
StoreResult<WorldStore> open_world(const fs::path& file, MaterialRegistry& registry) {
  auto conn = sqlite::Connection::open(file);
  if (!conn.ok()) return StoreError(conn.error());
  return WorldStore::open(std::move(conn).value(), file, registry);
}

// GoogleTest builds a new fixture object for each test, so a directory and registry are shared by
// the reopens inside one test but not between tests.
class WorldStoreTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir_ / "world.sqlite"; }

  // ASSERT macros return void and cannot be used in a function that returns a value. The failure
  // is therefore recorded with ADD_FAILURE, and the process aborts because there is no store to
  // hand back.
  WorldStore open_ok() {
    auto store = open_world(file(), registry_);
    if (!store.ok()) {
      ADD_FAILURE() << store.error().to_error();
      std::abort();
    }
    return std::move(store).value();
  }

  // A second connection for looking at (and tampering with) the file.
  sqlite::Connection raw() { return sqlite::Connection::open(file()).value(); }

  // Runs a one-column query and gives each row's value as text (hex for blobs).
  std::vector<std::string> query(const std::string& sql) {
    // A new connection per call sees only committed data, and it closes on return, so no read
    // stays open on the file between checks. It is declared before the statement so that the
    // statement is destroyed first.
    sqlite::Connection conn = raw();
    auto st = conn.prepare(sql);
    // The streamed message is evaluated only when the expectation fails, so the error is not read
    // from a successful result.
    EXPECT_TRUE(st.ok()) << sql << ": " << st.error().message;
    std::vector<std::string> out;
    if (!st.ok()) return out;
    while (st->step().value()) {
      // Typed column reads refuse a value of another storage class, so the type is looked at
      // first. Blobs are expected to arrive already turned into text by hex() or quote() in the
      // SQL.
      switch (st->column_type(0)) {
        case sqlite::Type::Integer: out.push_back(std::to_string(st->column_int(0).value())); break;
        case sqlite::Type::Null: out.push_back("NULL"); break;
        default: out.push_back(st->column_text_or_null(0).value().value_or("?")); break;
      }
    }
    return out;
  }

  // Returns void because ASSERT_TRUE needs it. A failure here leaves only this helper; the calling
  // test carries on with its next statement.
  void exec(const std::string& sql) {
    sqlite::Connection conn = raw();
    auto r = conn.execute_batch(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error().message;
  }

  testing::TestDir dir_;
  MaterialRegistry registry_;
};

// ---- Schema -----------------------------------------------------------------

struct Column {
  std::string name;
  std::string type;
  // SQLite reports this flag only where NOT NULL is declared. A TEXT primary key without it gives
  // false together with pk 1, as `meta.key` does.
  bool not_null;
  std::string default_value;  // as SQLite reports it, "" for none
  int pk;                     // position in the primary key, 0 when not part of it
};

// Columns are listed in declaration order, because they are compared by position with the rows
// that SQLite returns.
struct TableShape {
  std::string name;
  std::vector<Column> columns;
};

// The tables as the world format defines them, column by column.
const std::vector<TableShape>& expected_tables() {
  // The order of the tables matters too: it is the order in which a new world must create them.
  // Type names are compared as text, so INT and INTEGER are different here even though both give
  // integer affinity.
  static const std::vector<TableShape> tables = {
      {"meta", {{"key", "TEXT", false, "", 1}, {"value", "BLOB", false, "", 0}}},
      {"id_map", {{"string_id", "TEXT", false, "", 1}, {"numeric_id", "INTEGER", true, "", 0}}},
      {"chunks",
       {{"domain", "TEXT", true, "'overworld'", 1},
        {"x", "INT", true, "", 2},
        {"y", "INT", true, "", 3},
        {"z", "INT", true, "", 4},
        {"version", "INT", true, "", 0},
        {"data", "BLOB", true, "", 0}}},
      {"chunk_summaries",
       {{"domain", "TEXT", true, "'overworld'", 1},
        {"level", "INT", true, "", 2},
        {"x", "INT", true, "", 3},
        {"y", "INT", true, "", 4},
        {"z", "INT", true, "", 5},
        {"data", "BLOB", true, "", 0}}},
      {"chunk_fluid",
       {{"domain", "TEXT", true, "'overworld'", 1},
        {"x", "INT", true, "", 2},
        {"y", "INT", true, "", 3},
        {"z", "INT", true, "", 4},
        {"data", "BLOB", true, "", 0}}},
      {"fluid_ids", {{"string_id", "TEXT", false, "", 1}, {"numeric_id", "INTEGER", true, "", 0}}},
      {"players", {{"uuid", "TEXT", false, "", 1}, {"version", "INT", true, "", 0}, {"data", "BLOB", true, "", 0}}},
      {"player_keys",
       {{"uuid", "TEXT", true, "", 1},
        {"pubkey", "BLOB", true, "", 2},
        {"next_key_hash", "BLOB", false, "", 0},
        {"added_at", "INT", true, "", 0},
        {"added_by_pubkey", "BLOB", false, "", 0},
        {"revoked_at", "INT", false, "", 0}}},
      {"player_names", {{"server_name", "TEXT", false, "", 1}, {"uuid", "TEXT", true, "", 0}}},
      {"entities",
       {{"id", "INTEGER", false, "", 1},
        {"domain", "TEXT", true, "'overworld'", 0},
        {"chunk_x", "INT", true, "", 0},
        {"chunk_y", "INT", true, "", 0},
        {"chunk_z", "INT", true, "", 0},
        {"version", "INT", true, "", 0},
        {"data", "BLOB", true, "", 0}}},
      {"mod_storage",
       {{"mod_id", "TEXT", true, "", 1}, {"key", "TEXT", true, "", 2}, {"value", "BLOB", true, "", 0}}},
      {"mod_maps",
       {{"mod_id", "TEXT", true, "", 1},
        {"name", "TEXT", true, "", 2},
        {"side", "INTEGER", true, "", 0},
        {"scale", "INTEGER", true, "", 0},
        {"origin_x", "INTEGER", true, "", 0},
        {"origin_z", "INTEGER", true, "", 0},
        {"samples", "BLOB", true, "", 0}}},
      {"mod_plans", {{"mod_id", "TEXT", true, "", 1}, {"name", "TEXT", true, "", 2}, {"data", "BLOB", true, "", 0}}},
      {"containers",
       {{"name", "TEXT", false, "", 1}, {"version", "INT", true, "", 0}, {"data", "BLOB", true, "", 0}}},
  };
  return tables;
}

// Checks in both directions: a missing object fails, and so does an extra table, index, column or
// unique constraint.
TEST_F(WorldStoreTest, FreshWorldHoldsExactlyTheSchemaInOrder) {
  WorldStore store = open_ok();

  std::vector<std::string> expected_objects;
  // Tables come first and indexes after them, matching the creation order that the rowids of
  // sqlite_master reflect in a fresh file.
  for (const TableShape& t : expected_tables()) expected_objects.push_back("table " + t.name);
  for (const char* i : {"entities_by_chunk", "chunk_summaries_by_pos", "player_keys_by_uuid", "player_keys_by_pubkey",
                        "player_names_by_uuid"}) {
    expected_objects.push_back(std::string("index ") + i);
  }
  // The name filter leaves out SQLite's own objects, such as the automatic indexes behind primary
  // keys and unique columns.
  EXPECT_EQ(query("SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid"),
            expected_objects);

  sqlite::Connection conn = raw();
  for (const TableShape& t : expected_tables()) {
    SCOPED_TRACE(t.name);
    auto st = conn.prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1) ORDER BY cid");
    ASSERT_TRUE(st.ok());
    ASSERT_TRUE(st->bind_all({t.name}).ok());
    size_t i = 0;
    while (st->step().value()) {
      // Stops before the index runs past the expected list when the table has an extra column. The
      // count check after the loop catches the opposite case, a table with too few columns.
      ASSERT_LT(i, t.columns.size());
      const Column& c = t.columns[i++];
      EXPECT_EQ(st->column_text(0).value(), c.name);
      EXPECT_EQ(st->column_text(1).value(), c.type) << c.name;
      EXPECT_EQ(st->column_int(2).value() != 0, c.not_null) << c.name;
      // SQLite returns a default as its SQL source text, so the expected string keeps its quotes:
      // 'overworld', quotes included. A column with no default gives NULL, which is mapped to the
      // empty string.
      EXPECT_EQ(st->column_text_or_null(3).value().value_or(""), c.default_value) << c.name;
      // The position counts from 1 within the key. For `chunks` the key is domain, x, y, z, giving
      // 1, 2, 3, 4, while `version` and `data` give 0.
      EXPECT_EQ(st->column_int(4).value(), c.pk) << c.name;
    }
    EXPECT_EQ(i, t.columns.size());
  }

  // Unique constraints (only the two numeric id columns) and the named indexes' columns.
  EXPECT_EQ(query("SELECT m.name || '.' || ii.name FROM sqlite_master m, pragma_index_list(m.name) il, "
                  "pragma_index_info(il.name) ii WHERE m.type = 'table' AND il.origin = 'u' ORDER BY 1"),
            (std::vector<std::string>{"fluid_ids.numeric_id", "id_map.numeric_id"}));
  // The order of columns in an index is part of the check, since SQLite can seek only on a leading
  // run of them.
  EXPECT_EQ(query("SELECT name FROM pragma_index_info('entities_by_chunk') ORDER BY seqno"),
            (std::vector<std::string>{"domain", "chunk_x", "chunk_y", "chunk_z"}));
  EXPECT_EQ(query("SELECT name FROM pragma_index_info('chunk_summaries_by_pos') ORDER BY seqno"),
            (std::vector<std::string>{"domain", "x", "y", "z"}));
  EXPECT_EQ(query("SELECT name FROM pragma_index_info('player_keys_by_uuid') ORDER BY seqno"),
            (std::vector<std::string>{"uuid"}));
  EXPECT_EQ(query("SELECT name FROM pragma_index_info('player_keys_by_pubkey') ORDER BY seqno"),
            (std::vector<std::string>{"pubkey"}));
  EXPECT_EQ(query("SELECT name FROM pragma_index_info('player_names_by_uuid') ORDER BY seqno"),
            (std::vector<std::string>{"uuid"}));
  // Gives the table behind each named index in creation order; `player_keys` appears twice because
  // it has two.
  EXPECT_EQ(query("SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' "
                  "ORDER BY rowid"),
            (std::vector<std::string>{"entities", "chunk_summaries", "player_keys", "player_keys", "player_names"}));
}

TEST_F(WorldStoreTest, FreshWorldHasItsSettingsAndMetaRecords) {
  WorldStore store = open_ok();
  // WAL mode is recorded in the database file, so a second connection can confirm it. The settings
  // further down belong to one connection and cannot be checked this way.
  EXPECT_EQ(query("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(query("SELECT key || '=' || hex(value) FROM meta ORDER BY key"),
            (std::vector<std::string>{"engine_version=302E342E32", "schema_version=0100000000000000",
                                      "summary_rule=0300000000000000"}));
  // A new world starts with a count of zero and with no fluid translation loaded.
  EXPECT_EQ(store.summary_rows(), 0u);
  EXPECT_FALSE(store.fluid_translation().has_value());

  // Per-connection settings, read back through the store's own connection.
  auto setting = [&](const char* pragma) {
    auto st = store.connection().prepare(std::string("PRAGMA ") + pragma);
    EXPECT_TRUE(st.ok());
    EXPECT_TRUE(st->step_row().ok());
    return st->column_int(0).value();
  };
  EXPECT_EQ(setting("synchronous"), 1);  // NORMAL
  EXPECT_EQ(setting("foreign_keys"), 1);
  EXPECT_EQ(setting("busy_timeout"), 5000);
}

TEST_F(WorldStoreTest, ReopeningChangesNothing) {
  // Every row of every table, each column quoted.
  auto snapshot = [&] {
    // For `meta` the query built here is SELECT 'meta' || ',' || quote(key) || ',' || quote(value)
    // FROM meta ORDER BY 1. quote() turns NULL into the word NULL; without it, one NULL column
    // would make the whole concatenated row NULL. Sorting makes two snapshots comparable whatever
    // the storage order.
    std::vector<std::string> all;
    for (const TableShape& t : expected_tables()) {
      std::string row = "'" + t.name + "'";
      for (const Column& c : t.columns) row += " || ',' || quote(" + c.name + ")";
      for (std::string& r : query("SELECT " + row + " FROM " + t.name + " ORDER BY 1")) all.push_back(r);
    }
    return all;
  };
  { WorldStore store = open_ok(); }
  // The domain is left out and takes its default, 'overworld'. The row gives the reopened store
  // something to count, and it shows that summaries survive when the rule is unchanged.
  exec("INSERT INTO chunk_summaries (level, x, y, z, data) VALUES (1, 0, 0, 0, x'00')");
  auto before = snapshot();
  {
    WorldStore store = open_ok();
    EXPECT_EQ(store.summary_rows(), 1u);
  }
  EXPECT_EQ(snapshot(), before);
}

// ---- Refusals and the schema version ----------------------------------------

TEST_F(WorldStoreTest, StoredSchemaVersionDecidesTheOpen) {
  // Each case overwrites or deletes the stored version in a finished world and then opens it
  // again.
  struct Case {
    const char* stored;  // SQL literal for the value, or null to delete the key
    const char* error;   // full error text, or null when the open succeeds
  };
  // Three outcomes are covered. A missing key or a blob of the wrong length counts as absent and
  // is rewritten, an 8-byte blob holding any number other than 1 is refused, and a value that is
  // not a blob is a database error. The last bytes case shows that the number is signed: all bits
  // set reads as -1.
  const Case cases[] = {
      {"x'0100000000000000'", nullptr},
      {nullptr, nullptr},
      {"x'01000000'", nullptr},  // not 8 bytes: reads as absent and is rewritten
      {"x''", nullptr},
      {"x'0200000000000000'",
       "world uses schema version 2, but this build understands 1 — the world was created by a different engine "
       "version"},
      {"x'0000000000000000'",
       "world uses schema version 0, but this build understands 1 — the world was created by a different engine "
       "version"},
      {"x'FFFFFFFFFFFFFFFF'",
       "world uses schema version -1, but this build understands 1 — the world was created by a different engine "
       "version"},
      {"'1'", "world database error\n  caused by: column 0 (`value`) holds TEXT where BLOB was expected"},
      {"1", "world database error\n  caused by: column 0 (`value`) holds INTEGER where BLOB was expected"},
      {"NULL", "world database error\n  caused by: column 0 (`value`) holds NULL where BLOB was expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "absent");
    // Each case gets its own directory, so a file altered by one case cannot affect the next.
    testing::TestDir dir;
    fs::path world = dir / "world.sqlite";
    MaterialRegistry registry;
    { ASSERT_TRUE(open_world(world, registry).ok()); }
    {
      // The inner scope closes this connection before the world is opened again.
      sqlite::Connection conn = sqlite::Connection::open(world).value();
      std::string sql = c.stored ? std::string("UPDATE meta SET value = ") + c.stored + " WHERE key = 'schema_version'"
                                 : std::string("DELETE FROM meta WHERE key = 'schema_version'");
      // The other two records are set to values that a successful open must replace. They act as
      // markers: if the open is refused they must still be there, which shows that the version is
      // checked before anything else in `meta` is written.
      ASSERT_TRUE(conn.execute_batch(sql + "; UPDATE meta SET value = x'6F6C64' WHERE key = 'engine_version';"
                                            "UPDATE meta SET value = x'0200000000000000' WHERE key = 'summary_rule';")
                      .ok());
    }
    // The result is kept alive while the records are read back, and the file is opened a second
    // time for that reading, so this works for refused worlds as well.
    auto store = open_world(world, registry);
    sqlite::Connection conn = sqlite::Connection::open(world).value();
    auto meta = [&](const char* key) {
      auto st = conn.prepare("SELECT hex(value) FROM meta WHERE key = ?1");
      EXPECT_TRUE(st->bind_all({key}).ok());
      EXPECT_TRUE(st->step_row().ok());
      return st->column_text(0).value();
    };
    if (c.error == nullptr) {
      ASSERT_TRUE(store.ok()) << store.error().to_error();
      EXPECT_EQ(meta("schema_version"), "0100000000000000");
      EXPECT_EQ(meta("engine_version"), "302E342E32");
      EXPECT_EQ(meta("summary_rule"), "0300000000000000");
    } else {
      ASSERT_FALSE(store.ok());
      // The comparison covers the whole text, including the line that carries the cause.
      EXPECT_EQ(store.error().to_error().to_string(), c.error);
      // Nothing after the version check ran.
      EXPECT_EQ(meta("engine_version"), "6F6C64");
      EXPECT_EQ(meta("summary_rule"), "0200000000000000");
    }
  }
}

// The refusal carries both numbers as fields, so callers need not parse the message. It has no
// cause, because no lower-level error lies behind it.
TEST_F(WorldStoreTest, SchemaVersionRefusalKeepsItsNumbers) {
  { WorldStore store = open_ok(); }
  exec("UPDATE meta SET value = x'0200000000000000' WHERE key = 'schema_version'");
  auto store = open_world(file(), registry_);
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error().kind, StoreError::Kind::SchemaVersion);
  EXPECT_EQ(store.error().found, 2);
  EXPECT_EQ(store.error().expected, 1);
  EXPECT_EQ(store.error().to_error().cause(), nullptr);
}

// Summaries survive a reopen only if the stored rule is exactly 3. Otherwise the rows are deleted
// and the rule is rewritten, so the next open finds a matching record.
TEST_F(WorldStoreTest, SummariesMadeUnderAnotherRuleAreDropped) {
  struct Case {
    const char* rule;  // SQL literal, or null to delete the key
    bool kept;
  };
  const Case cases[] = {
      {"x'0300000000000000'", true},
      {nullptr, false},
      {"x'0200000000000000'", false},
      {"x'03'", false},  // wrong length: absent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule ? c.rule : "absent");
    { WorldStore store = open_ok(); }
    // The cases share one file, and the first leaves its three rows behind. Without the DELETE,
    // the second case's INSERT would hit the primary key.
    exec("DELETE FROM chunk_summaries;"
         "INSERT INTO chunk_summaries (level, x, y, z, data) VALUES (1, 0, 0, 0, x'00'), (2, 0, 0, 0, x'00'),"
         " (1, 5, 0, 0, x'00');");
    exec(c.rule ? std::string("UPDATE meta SET value = ") + c.rule + " WHERE key = 'summary_rule'"
                : std::string("DELETE FROM meta WHERE key = 'summary_rule'"));
    WorldStore store = open_ok();
    // The store's own count and the count in the table are checked separately, since one could be
    // right while the other is stale.
    EXPECT_EQ(store.summary_rows(), c.kept ? 3u : 0u);
    EXPECT_EQ(query("SELECT COUNT(*) FROM chunk_summaries"), std::vector<std::string>{c.kept ? "3" : "0"});
    EXPECT_EQ(query("SELECT hex(value) FROM meta WHERE key = 'summary_rule'"),
              std::vector<std::string>{"0300000000000000"});
  }
}

TEST_F(WorldStoreTest, OlderWorldGainsMissingTablesAndIndexes) {
  { WorldStore store = open_ok(); }
  // Removes two tables and one index from a current world to imitate an older one. The stored
  // version stays at 1, so additions like these are made on open without a version change.
  exec("DROP TABLE mod_maps; DROP INDEX chunk_summaries_by_pos; DROP TABLE containers;");
  WorldStore store = open_ok();
  EXPECT_EQ(query("SELECT name FROM sqlite_master WHERE name IN ('mod_maps', 'chunk_summaries_by_pos', "
                  "'containers') ORDER BY name"),
            (std::vector<std::string>{"chunk_summaries_by_pos", "containers", "mod_maps"}));
  EXPECT_EQ(query("SELECT hex(value) FROM meta WHERE key = 'schema_version'"),
            std::vector<std::string>{"0100000000000000"});
}

TEST_F(WorldStoreTest, OpenFailsOnAFileThatIsNotADatabase) {
  { std::ofstream(file()) << std::string(4096, 'x'); }
  auto store = open_world(file(), registry_);
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error().kind, StoreError::Kind::Sql);
  // The low byte of an SQLite result code is its primary code, so the check also holds when an
  // extended code is reported.
  EXPECT_EQ(store.error().sql->code & 0xFF, 26);  // SQLITE_NOTADB
}

// ---- Meta records -----------------------------------------------------------

TEST_F(WorldStoreTest, MetaValuesRoundTripAndReplace) {
  WorldStore store = open_ok();
  // A key that was never written is a successful read with an empty optional, not an error.
  EXPECT_FALSE(store.get_meta("never_written").value().has_value());

  const std::vector<uint8_t> first = {1, 2, 3};
  const std::vector<uint8_t> second = {};
  ASSERT_TRUE(store.put_meta("record", first).ok());
  EXPECT_EQ(store.get_meta("record").value(), first);
  ASSERT_TRUE(store.put_meta("record", second).ok());
  EXPECT_EQ(store.get_meta("record").value(), second);  // empty, not absent
  // Binding a null pointer as a blob makes SQLite store NULL, and an empty vector may have a null
  // data pointer. This confirms that an empty value is stored as a zero-length blob.
  EXPECT_EQ(query("SELECT typeof(value) FROM meta WHERE key = 'record'"), std::vector<std::string>{"blob"});

  // Covers zero, a negative value, one that does not fit in 32 bits, and both ends of the range.
  for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{1} << 40, INT64_MIN, INT64_MAX}) {
    ASSERT_TRUE(store.put_meta_int("n", v).ok());
    EXPECT_EQ(store.get_meta_int("n").value(), v);
  }
  // Every byte differs, so the stored order is visible: the lowest byte, 08, comes first. World
  // files depend on this order.
  ASSERT_TRUE(store.put_meta_int("n", 0x0102030405060708).ok());
  EXPECT_EQ(query("SELECT hex(value) FROM meta WHERE key = 'n'"), std::vector<std::string>{"0807060504030201"});

  // Integers are exactly 8 bytes; any other length reads as absent.
  for (size_t len : {0u, 1u, 7u, 9u}) {
    // The bytes are all zero, so a reader that padded or cut the value would return 0 instead of
    // absent.
    ASSERT_TRUE(store.put_meta("n", std::vector<uint8_t>(len, 0)).ok());
    EXPECT_FALSE(store.get_meta_int("n").value().has_value()) << len;
  }
  // A value of another storage class is an error, never a conversion.
  exec("UPDATE meta SET value = 'text' WHERE key = 'n'");
  auto text = store.get_meta("n");
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().kind, StoreError::Kind::Sql);
  // The integer read passes the storage class error on; it does not report the value as absent, as
  // it does for a wrong length.
  EXPECT_FALSE(store.get_meta_int("n").ok());
}

TEST_F(WorldStoreTest, SummaryCountsFollowTheTable) {
  WorldStore store = open_ok();
  // Four rows: two levels at (1, 2, 3) in `overworld`, one level at (1, 2, 4) there, and one row
  // in `caves` at the first position. The per-chunk count must therefore match on both domain and
  // position, and add up the levels: 2 and 1.
  exec("INSERT INTO chunk_summaries (domain, level, x, y, z, data) VALUES"
       " ('overworld', 1, 1, 2, 3, x''), ('overworld', 2, 1, 2, 3, x''), ('overworld', 1, 1, 2, 4, x''),"
       " ('caves', 1, 1, 2, 3, x'')");
  sqlite::Connection& conn = store.connection();
  EXPECT_EQ(WorldStore::count_summaries(conn).value(), 4);
  EXPECT_EQ(WorldStore::count_chunk_summaries(conn, "overworld", {1, 2, 3}).value(), 2);
  EXPECT_EQ(WorldStore::count_chunk_summaries(conn, "caves", {1, 2, 3}).value(), 1);
  EXPECT_EQ(WorldStore::count_chunk_summaries(conn, "overworld", {-1, 2, 3}).value(), 0);
  // Returns how many rows were removed, here the four inserted above.
  EXPECT_EQ(WorldStore::clear_summaries(conn).value(), 4u);
  EXPECT_EQ(WorldStore::count_summaries(conn).value(), 0);
}

// ---- The write-ahead log ------------------------------------------------------

TEST_F(WorldStoreTest, CheckpointFoldsTheLogAndWalSizeReadsItsFile) {
  WorldStore store = open_ok();
  // 64 KiB is enough to show up in file sizes, yet far below the 1000 pages at which SQLite folds
  // the log by itself, so the data is still in the log when it is measured.
  ASSERT_TRUE(store.put_meta("blob", std::vector<uint8_t>(64 * 1024, 7)).ok());
  auto before = store.wal_size();
  ASSERT_TRUE(before.has_value());
  // The log stores whole pages with a header before each, so it is larger than the value alone.
  EXPECT_GT(*before, 64u * 1024);
  ASSERT_TRUE(store.checkpoint().ok());
  // The folded pages are now in the database file itself.
  EXPECT_GT(fs::file_size(file()), 64u * 1024);

  // The size comes from the log file on disk, so once the file is gone the answer is an empty
  // optional, not zero. This must come last, as the store's log is no longer in place.
  fs::remove(fs::path(file().string() + "-wal"));
  EXPECT_FALSE(store.wal_size().has_value());
}

TEST_F(WorldStoreTest, ATwinWritesTheSameFileWithItsOwnConnectionAndAMemoryWorldHasNone) {
  WorldStore store = open_ok();
  auto twin = store.open_twin();
  ASSERT_TRUE(twin.ok()) << twin.error().to_error();
  // Different handles prove that the twin does not share the first store's connection, while the
  // next check shows that both agree on the material translation.
  EXPECT_NE(twin->connection().handle(), store.connection().handle());
  EXPECT_EQ(twin->translation().is_identity, store.translation().is_identity);
  ASSERT_TRUE(twin->put_meta("from the twin", std::vector<uint8_t>{1, 2}).ok());
  EXPECT_EQ(store.get_meta("from the twin").value(), (std::vector<uint8_t>{1, 2}));

  // With folding left to the twin, this connection's commits never shrink the log.
  ASSERT_TRUE(store.set_auto_checkpoint(false).ok());
  // Read through the store's own connection, because the threshold belongs to a connection and not
  // to the file.
  auto setting = [&] {
    auto st = store.connection().prepare("PRAGMA wal_autocheckpoint");
    EXPECT_TRUE(st.ok() && st->step_row().ok());
    return st->column_int(0).value();
  };
  EXPECT_EQ(setting(), 0);
  ASSERT_TRUE(store.set_auto_checkpoint(true).ok());
  // Turning it back on restores 1000 pages, which is SQLite's default.
  EXPECT_EQ(setting(), 1000);

  // The count goes 0, 5, 3. Taking 9 from 3 then stops at 0; an unsigned count that wrapped would
  // become enormous.
  store.adjust_summary_rows(5);
  store.adjust_summary_rows(-2);
  EXPECT_EQ(store.summary_rows(), 3u);
  store.adjust_summary_rows(-9);
  EXPECT_EQ(store.summary_rows(), 0u);

  MaterialRegistry registry;
  // A :memory: database is private to its connection. A second connection would get a different,
  // empty database, so asking for a twin has to fail.
  auto in_memory = WorldStore::open(sqlite::Connection::open(":memory:").value(), ":memory:", registry);
  ASSERT_TRUE(in_memory.ok());
  EXPECT_FALSE(in_memory->open_twin().ok());
}

// ---- Error texts --------------------------------------------------------------

TEST(StoreError, Texts) {
  // The negative coordinate shows that signs survive formatting.
  const ChunkPos pos{1, -2, 3};
  struct Case {
    StoreError error;
    const char* text;
  };
  // A factory given a plain string puts it after a colon on the same line, as for an entity. One
  // given an error object puts that error's text on a separate "caused by" line, as for a summary.
  // The texts are compared in full, so a change of wording has to be made here as well.
  const Case cases[] = {
      {StoreError(sqlite::SqlError{sqlite::SqlError::Kind::Sqlite, 5, "database is locked"}),
       "world database error\n  caused by: database is locked"},
      {StoreError::chunk(pos, "overworld", ChunkBlobError::missing_dictionary(7)),
       "chunk at (1, -2, 3) in domain `overworld`\n  caused by: chunk blob references dictionary 7, which is not "
       "stored in this world"},
      {StoreError::fluid(pos, "caves", FluidPayloadError{FluidPayloadError::Kind::MissingTag}),
       "fluid for chunk at (1, -2, 3) in domain `caves`\n  caused by: a fluid payload needs at least a tag byte"},
      {StoreError::entity(pos, "overworld", "truncated"), "entity in chunk (1, -2, 3) in domain `overworld`: truncated"},
      {StoreError::mod_storage("demo", "k", "too big"), "mod `demo` storage key `k`: too big"},
      {StoreError::player_record("abc", "unknown version 9"), "player `abc`: unknown version 9"},
      {StoreError::material_ids(IdMapError::exhausted()),
       "material id mapping failed\n  caused by: world material id space is exhausted"},
      {StoreError::fluid_ids(FluidIdError::id_out_of_range("water", 16)),
       "fluid id mapping failed\n  caused by: the world stores fluid `water` as id 16, which is outside 1..=15"},
      {StoreError::fluid_id(pos, UnmappedFluid{9, "session"}),
       "fluid for chunk at (1, -2, 3)\n  caused by: session fluid id 9 has no counterpart in this world's fluid "
       "table"},
      {StoreError::schema_version(0, 1),
       "world uses schema version 0, but this build understands 1 — the world was created by a different engine "
       "version"},
      {StoreError::overworld_is_not_destroyable(),
       "`overworld` cannot be destroyed: it is the domain every chunk written before domains existed belongs to, "
       "so deleting it means deleting the world"},
      {StoreError::no_such_level(6), "there is no LOD level 6; levels run 1..=5"},
      {StoreError::no_voxels("void"), "domain `void` holds no voxels; it takes entities and nothing else"},
      {StoreError::summary(pos, "caves", 2, Error("bad bytes")),
       "level 2 summary of chunk at (1, -2, 3) in domain `caves`\n  caused by: bad bytes"},
      {StoreError::fluid_ids_not_loaded(pos),
       "fluid for chunk at (1, -2, 3) cannot be translated before the world's fluid ids are loaded"},
      {StoreError::unreadable_record("domain_instances", Error("it is not valid UTF-8")),
       "the world's `domain_instances` record cannot be read\n  caused by: it is not valid UTF-8"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.to_error().to_string(), c.text);
}

}  // namespace
}  // namespace varnok
