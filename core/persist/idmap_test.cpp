/*
 * Runs WorldStore's id reconciliation against real SQLite files and checks that the table rows,
 * the in-memory map and the returned translation agree. Most tests seed a world file through the
 * fixture, load its map, reconcile it with a registry or fluid set, then read the table back.
 * Reconciling changes the map, the table and the registry in place, so the map must be loaded from
 * the same connection first. The failure tests compare error texts in full, causes included, or
 * check that a refused insert leaves both table and map as they were. The lookup tests need no
 * database and fill the translations by hand.
 */
#include "core/persist/idmap.h"

#include <gtest/gtest.h>

#include "core/material.h"
#include "core/persist/store.h"
#include "core/persist/test_dir.h"

namespace varnok {
namespace {

namespace fs = std::filesystem;

using Rows = std::vector<std::pair<std::string, int64_t>>;

// Names are interned in the given order after the two engine materials, which hold runtime ids 0
// and 1, so the first name here becomes runtime id 2. A refused name is reported but does not stop
// the loop.
MaterialRegistry registry_with(const std::vector<std::string>& names) {
  MaterialRegistry registry;
  for (const std::string& n : names) EXPECT_TRUE(registry.intern(n).ok()) << n;
  return registry;
}

// Sets the name and leaves the other fields at their defaults; reconciliation is checked here by
// name and id alone.
FluidDef fluid_def(const std::string& name) {
  FluidDef def;
  def.name = name;
  return def;
}

// Registration order decides the runtime ids, counted from 1 because 0 means dry: {"m:water",
// "m:lava"} gives water 1 and lava 2.
Fluids fluids_with(const std::vector<std::string>& names) {
  Fluids fluids;
  for (const std::string& n : names) EXPECT_TRUE(fluids.register_fluid(fluid_def(n)).ok()) << n;
  return fluids;
}

// Keeps one world file per test and rebuilds it on each call of world(), so a test can loop over
// many cases. A connection from an earlier call has to be out of scope before the next one
// replaces the file.
class IdMapTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir_ / "world.sqlite"; }

  // A connection on a new world file (made by a first open) whose id tables
  // hold exactly the given rows.
  sqlite::Connection world(const Rows& materials = {}, const Rows& fluids = {}) {
    // The write-ahead log and shared-memory files go too, as they belong to the old database and
    // must not be paired with a new one. Removing a file that does not exist is no error, so the
    // first call works as well.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file().string() + suffix);
    {
      // This inner scope lets the store create the schema and then closes its connection before
      // the file is opened again below.
      MaterialRegistry registry;
      auto conn = sqlite::Connection::open(file()).value();
      auto store = WorldStore::open(std::move(conn), file(), registry);
      EXPECT_TRUE(store.ok());
    }
    auto conn = sqlite::Connection::open(file()).value();
    // The first open has already numbered the engine materials, so they are cleared to let a case
    // start from an empty or unusual table. That open was given no fluids, so fluid_ids is not
    // cleared.
    EXPECT_TRUE(conn.execute("DELETE FROM id_map").ok());
    for (const auto& [name, id] : materials) {
      EXPECT_TRUE(conn.execute("INSERT INTO id_map VALUES (?1, ?2)", {name, id}).ok());
    }
    for (const auto& [name, id] : fluids) {
      EXPECT_TRUE(conn.execute("INSERT INTO fluid_ids VALUES (?1, ?2)", {name, id}).ok());
    }
    return conn;
  }

  Rows rows(sqlite::Connection& conn, const std::string& table) {
    Rows out;
    // A table name cannot be a bound parameter, hence the concatenation; callers pass literals.
    // Sorting by id makes the result independent of insertion order, so expected rows must be
    // listed by ascending id.
    auto st = conn.prepare("SELECT string_id, numeric_id FROM " + table + " ORDER BY numeric_id");
    while (st->step().value()) out.emplace_back(st->column_text(0).value(), st->column_int(1).value());
    return out;
  }

  // GoogleTest builds a new fixture object for each test, so tests do not share a directory.
  testing::TestDir dir_;
};

// ---- Materials ----------------------------------------------------------------

TEST_F(IdMapTest, ReconcilingMaterials) {
  // `to_world` is indexed by runtime id, as is `registry_after`, while `absent` lists runtime ids
  // and not world ids. `stored` may be in any order, but `rows_after` must follow the numeric id.
  struct Case {
    const char* what;
    Rows stored;
    std::vector<std::string> registered;
    Rows rows_after;
    std::vector<std::string> registry_after;  // runtime id order
    std::vector<uint16_t> to_world;
    std::vector<MaterialId> absent;
  };
  const Rows engine = {{"engine:air", 0}, {"engine:unknown", 1}};
  // In the second case m:a keeps its stored 7 and m:c gets 4, since 0 to 3 are taken. The
  // stored-only m:x and m:y then join the registry as runtime ids 4 and 5, which map to world ids
  // 2 and 3 and are the absent ones.
  const Case cases[] = {
      {"fresh world numbers the engine first, then registration order",
       {},
       {"m:a", "m:b"},
       {{"engine:air", 0}, {"engine:unknown", 1}, {"m:a", 2}, {"m:b", 3}},
       {"engine:air", "engine:unknown", "m:a", "m:b"},
       {0, 1, 2, 3},
       {}},
      {"a new name takes the lowest free id; stored ids stay",
       {{"engine:air", 0}, {"engine:unknown", 1}, {"m:a", 7}, {"m:x", 2}, {"m:y", 3}},
       {"m:a", "m:c"},
       {{"engine:air", 0}, {"engine:unknown", 1}, {"m:x", 2}, {"m:y", 3}, {"m:c", 4}, {"m:a", 7}},
       {"engine:air", "engine:unknown", "m:a", "m:c", "m:x", "m:y"},
       {0, 1, 7, 4, 2, 3},
       {4, 5}},
      {"new names fill the gaps from the bottom up",
       {{"engine:air", 0}, {"engine:unknown", 1}, {"m:x", 3}, {"m:y", 5}},
       {"m:a", "m:b", "m:c", "m:y"},
       {{"engine:air", 0}, {"engine:unknown", 1}, {"m:a", 2}, {"m:x", 3}, {"m:b", 4}, {"m:y", 5}, {"m:c", 6}},
       {"engine:air", "engine:unknown", "m:a", "m:b", "m:c", "m:y", "m:x"},
       {0, 1, 2, 4, 6, 5, 3},
       {6}},
      {"names only the world holds are interned in byte order",
       {{"engine:air", 0}, {"engine:unknown", 1}, {"b:z", 2}, {"a:m", 3}, {"B:a", 4}},
       {},
       {{"engine:air", 0}, {"engine:unknown", 1}, {"b:z", 2}, {"a:m", 3}, {"B:a", 4}},
       {"engine:air", "engine:unknown", "B:a", "a:m", "b:z"},
       {0, 1, 4, 3, 2},
       {2, 3, 4}},
      {"engine materials keep unusual stored ids",
       {{"engine:air", 0}, {"engine:unknown", 9}},
       {"m:a"},
       {{"engine:air", 0}, {"m:a", 2}, {"engine:unknown", 9}},
       {"engine:air", "engine:unknown", "m:a"},
       {0, 9, 2},
       {}},
      {"a world missing only engine:unknown gets it back at 1",
       {{"engine:air", 0}, {"m:a", 2}},
       {"m:a"},
       {{"engine:air", 0}, {"engine:unknown", 1}, {"m:a", 2}},
       {"engine:air", "engine:unknown", "m:a"},
       {0, 1, 2},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sqlite::Connection conn = world(c.stored);
    MaterialRegistry registry = registry_with(c.registered);

    // Reconciling updates `map` and `registry` as well as the table, so each is inspected
    // afterwards.
    IdMap map = WorldStore::load_id_map(conn).value();
    auto t = WorldStore::reconcile_materials(map, conn, registry);
    ASSERT_TRUE(t.ok()) << t.error().to_error();

    EXPECT_EQ(rows(conn, "id_map"), c.rows_after);
    // Names known only to the world come after the registered ones, sorted by their bytes and not
    // by stored id. Upper case sorts before lower case, so B:a, a:m and b:z become runtime ids 2,
    // 3 and 4 although their world ids are 4, 3 and 2.
    EXPECT_EQ(registry.names(), c.registry_after);
    EXPECT_FALSE(t->is_identity);
    // Has to stop the case on a mismatch, because the loop below calls value() on a lookup for
    // each expected id.
    ASSERT_EQ(t->to_world.size(), c.to_world.size());
    // Each pair is checked in both directions, so a world id that leads back to the wrong material
    // is caught too.
    for (size_t r = 0; r < c.to_world.size(); ++r) {
      EXPECT_EQ(t->world_id(static_cast<MaterialId>(r)).value(), c.to_world[r]) << r;
      EXPECT_EQ(t->runtime_id(c.to_world[r]).value(), r) << r;
    }
    // The loop has found each expected world id; equal sizes then rule out extra entries.
    EXPECT_EQ(t->to_runtime.size(), c.to_world.size());
    // The set iterates in ascending order, so the expected ids are written that way.
    EXPECT_EQ(std::vector<MaterialId>(t->absent.begin(), t->absent.end()), c.absent);
    // The in-memory map mirrors the table.
    Rows mirrored;
    // `by_id` iterates by ascending id, the same order in which rows() reads the table.
    for (const auto& [id, name] : map.by_id) mirrored.emplace_back(name, id);
    EXPECT_EQ(mirrored, c.rows_after);
    // Catches a name entered in one direction only.
    EXPECT_EQ(map.by_name.size(), map.by_id.size());
  }
}

// m:gone is stored but registered by no mod, so the `absent` sets compared at the end are not
// empty. The first open gives m:stone 3 and m:dirt 4, the lowest ids free beside 0, 1 and 2.
TEST_F(IdMapTest, ReopeningWithTheSameModsAddsNothing) {
  const std::vector<std::string> mods = {"m:stone", "m:dirt"};
  MaterialTranslation first;
  {
    sqlite::Connection conn = world({{"engine:air", 0}, {"engine:unknown", 1}, {"m:gone", 2}});
    MaterialRegistry registry = registry_with(mods);
    // The store is a temporary that ends with this statement and takes its connection with it;
    // only the translation is kept for the comparison.
    first = WorldStore::open(std::move(conn), file(), registry).value().translation();
  }
  auto conn = sqlite::Connection::open(file()).value();
  // Read after the first open, so it already holds the rows for m:stone and m:dirt; the second
  // open must leave exactly these.
  Rows before = rows(conn, "id_map");
  MaterialRegistry registry = registry_with(mods);
  MaterialTranslation second = WorldStore::open(std::move(conn), file(), registry).value().translation();
  // The previous connection was moved into the store, so the table is read through a new one.
  auto check = sqlite::Connection::open(file()).value();
  EXPECT_EQ(rows(check, "id_map"), before);
  EXPECT_EQ(second.to_world, first.to_world);
  EXPECT_EQ(second.to_runtime, first.to_runtime);
  EXPECT_EQ(second.absent, first.absent);
}

// Stored ids decide everything; a bad row fails the load (and so the open).
TEST_F(IdMapTest, BadStoredMaterialRowsFailTheOpen) {
  struct Case {
    const char* insert;  // SQL run on a world holding engine:air 0 and engine:unknown 1
    const char* error;   // the open's full error text
  };
  // The numeric rows sit just outside 16 bits: unchecked narrowing would turn 65536 into 0, the id
  // of engine:air, and -1 into 65535. The others rely on SQLite storing values of another type in
  // a column: 'seven' stays TEXT and 2.5 stays REAL, as neither converts to an integer without
  // loss. The CAST keeps its bytes unchanged, so that value has type TEXT and fails only at the
  // UTF-8 check.
  const Case cases[] = {
      {"INSERT INTO id_map VALUES ('m:neg', -1)",
       "material id mapping failed\n  caused by: material `m:neg` has stored numeric id -1, which is out of range"},
      {"INSERT INTO id_map VALUES ('m:big', 65536)",
       "material id mapping failed\n  caused by: material `m:big` has stored numeric id 65536, which is out of "
       "range"},
      {"INSERT INTO id_map VALUES ('m:huge', 9223372036854775807)",
       "material id mapping failed\n  caused by: material `m:huge` has stored numeric id 9223372036854775807, which "
       "is out of range"},
      {"INSERT INTO id_map VALUES ('m:text', 'seven')",
       "material id mapping failed\n  caused by: world database error while mapping material ids\n  caused by: "
       "column 1 (`numeric_id`) holds TEXT where INTEGER was expected"},
      {"INSERT INTO id_map VALUES ('m:real', 2.5)",
       "material id mapping failed\n  caused by: world database error while mapping material ids\n  caused by: "
       "column 1 (`numeric_id`) holds REAL where INTEGER was expected"},
      {"INSERT INTO id_map VALUES (NULL, 5)",
       "material id mapping failed\n  caused by: world database error while mapping material ids\n  caused by: "
       "column 0 (`string_id`) holds NULL where TEXT was expected"},
      {"INSERT INTO id_map VALUES (x'6D3A62', 5)",
       "material id mapping failed\n  caused by: world database error while mapping material ids\n  caused by: "
       "column 0 (`string_id`) holds BLOB where TEXT was expected"},
      {"INSERT INTO id_map VALUES (CAST(x'6DFF' AS TEXT), 5)",
       "material id mapping failed\n  caused by: world database error while mapping material ids\n  caused by: "
       "column 0 holds text that is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.insert);
    // The two engine rows are valid, so the open can fail only on the row added next.
    sqlite::Connection conn = world({{"engine:air", 0}, {"engine:unknown", 1}});
    // Runs as plain SQL because Rows can carry only a string and an integer, not NULL, BLOB or
    // REAL values.
    ASSERT_TRUE(conn.execute_batch(c.insert).ok());
    MaterialRegistry registry;
    auto store = WorldStore::open(std::move(conn), file(), registry);
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error().kind, StoreError::Kind::Materials);
    EXPECT_EQ(store.error().to_error().to_string(), c.error);
  }
}

// 65535 is the largest value of the 16-bit id and must load, while 65536 is refused in the test
// above.
TEST_F(IdMapTest, HighestIdsAreAccepted) {
  sqlite::Connection conn = world({{"engine:air", 0}, {"engine:unknown", 1}, {"m:top", 65535}});
  IdMap map = WorldStore::load_id_map(conn).value();
  EXPECT_EQ(map.by_name.at("m:top"), 65535);
}

// A world whose id 0 belongs to another name must not lose that row: the
// insert of engine:air fails instead of replacing it.
TEST_F(IdMapTest, ConflictingInsertFailsAndKeepsTheOtherRow) {
  sqlite::Connection conn = world({{"m:squatter", 0}});
  MaterialRegistry registry;
  IdMap map = WorldStore::load_id_map(conn).value();
  // engine:air is tried at its fixed id 0 even though the loaded map shows that id as taken; it is
  // not moved to the lowest free one. The table's UNIQUE constraint then refuses the row.
  auto t = WorldStore::reconcile_materials(map, conn, registry);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().kind, IdMapError::Kind::Sql);
  EXPECT_EQ(t.error().to_error().to_string(),
            "world database error while mapping material ids\n  caused by: UNIQUE constraint failed: "
            "id_map.numeric_id");
  EXPECT_EQ(rows(conn, "id_map"), (Rows{{"m:squatter", 0}}));
  // The map only learns what the table took.
  EXPECT_FALSE(map.by_name.contains("engine:air"));
  EXPECT_EQ(map.by_id.at(0), "m:squatter");

  // Same for a name that is already stored under another id.
  auto again = WorldStore::insert_material_id(conn, map, "m:squatter", 5);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(rows(conn, "id_map"), (Rows{{"m:squatter", 0}}));
  EXPECT_FALSE(map.by_id.contains(5));
}

// The names new to the world go in together: a row that fails leaves none
// of the others stored, and the map knows none of them.
TEST_F(IdMapTest, NewNamesAreStoredAllTogetherOrNotAtAll) {
  sqlite::Connection conn = world({{"engine:air", 0}, {"engine:unknown", 1}});
  // m:a and m:b would be accepted before m:c is refused. ABORT undoes just the failing statement,
  // so the two earlier rows disappear only if all the inserts share one transaction that is rolled
  // back.
  ASSERT_TRUE(conn.execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON id_map WHEN NEW.string_id = 'm:c' "
                                 "BEGIN SELECT RAISE(ABORT, 'no'); END;")
                  .ok());
  MaterialRegistry registry = registry_with({"m:a", "m:b", "m:c"});
  IdMap map = WorldStore::load_id_map(conn).value();
  auto t = WorldStore::reconcile_materials(map, conn, registry);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(rows(conn, "id_map"), (Rows{{"engine:air", 0}, {"engine:unknown", 1}}));
  EXPECT_FALSE(map.by_name.contains("m:a"));
  // Id 2 would have been m:a's, so the map must not keep it reserved.
  EXPECT_FALSE(map.by_id.contains(2));

  ASSERT_TRUE(conn.execute_batch("DROP TRIGGER refuse").ok());
  // Uses the same map, connection and registry again: the failed attempt must leave no transaction
  // open and no id used up, so the names get 2, 3 and 4 as if it had not happened.
  t = WorldStore::reconcile_materials(map, conn, registry);
  ASSERT_TRUE(t.ok()) << t.error().to_error();
  EXPECT_EQ(rows(conn, "id_map"), (Rows{{"engine:air", 0}, {"engine:unknown", 1}, {"m:a", 2}, {"m:b", 3}, {"m:c", 4}}));
}

TEST_F(IdMapTest, MaterialIdSpaceRunsOutAtTheTop) {
  // Every id from 2 to `last` taken by names that no mod registers.
  auto fill = [&](int last) {
    sqlite::Connection conn = world({{"engine:air", 0}, {"engine:unknown", 1}});
    // One recursive statement inserts the whole range instead of tens of thousands of single
    // inserts. The recursion goes on while i < last, so `last` itself is included.
    EXPECT_TRUE(conn.execute("WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
                             "INSERT INTO id_map SELECT 'w:' || i, i FROM n",
                             {last})
                    .ok());
    return conn;
  };
  {
    // Ids 0 to 65534 are taken, which leaves exactly one. The registry ends with 2 engine
    // materials, m:new and the 65533 stored-only names, 65536 in all.
    sqlite::Connection conn = fill(65534);
    MaterialRegistry registry = registry_with({"m:new"});
    IdMap map = WorldStore::load_id_map(conn).value();
    auto t = WorldStore::reconcile_materials(map, conn, registry);
    ASSERT_TRUE(t.ok()) << t.error().to_error();
    // m:new is the first name after the engine materials, hence runtime id 2.
    EXPECT_EQ(t->world_id(2).value(), 65535);  // the last id, and the registry is now full
    EXPECT_EQ(registry.len(), 65536u);
  }
  {
    // No world id is left for m:new. The registry could not hold all 65537 names either, but the
    // world's ids run out first, so the error is Exhausted and not Alias.
    sqlite::Connection conn = fill(65535);
    MaterialRegistry registry = registry_with({"m:new"});
    IdMap map = WorldStore::load_id_map(conn).value();
    auto t = WorldStore::reconcile_materials(map, conn, registry);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().kind, IdMapError::Kind::Exhausted);
    EXPECT_EQ(t.error().to_error().to_string(), "world material id space is exhausted");
  }
}

TEST(MaterialTranslation, Lookups) {
  // The identity has empty tables, so these lookups succeed only if the flag is tested before the
  // tables are consulted.
  MaterialTranslation identity = MaterialTranslation::identity();
  for (MaterialId id : {MaterialId{0}, MaterialId{1}, MaterialId{4242}, MaterialId{65535}}) {
    EXPECT_EQ(identity.world_id(id).value(), id);
    EXPECT_EQ(identity.runtime_id(id).value(), id);
  }

  // Runtime id 2 is a hole inside the table and 4 is the first id past its end; both must give the
  // same error. World id 2 is missing as well, so a lookup that used the wrong table would show.
  MaterialTranslation t;
  t.to_world = {0, 1, std::nullopt, 9};
  t.to_runtime = {{0, 0}, {1, 1}, {9, 3}};
  EXPECT_EQ(t.world_id(3).value(), 9);
  EXPECT_EQ(t.runtime_id(9).value(), 3);
  struct Miss {
    Result<uint16_t, IdMapError> result;
    const char* text;
  };
  const Miss misses[] = {
      {t.world_id(2), "runtime material id 2 was never reconciled against this world"},
      {t.world_id(4), "runtime material id 4 was never reconciled against this world"},
      {t.world_id(65535), "runtime material id 65535 was never reconciled against this world"},
      {t.runtime_id(2), "world material id 2 is not in this world's id table"},
      {t.runtime_id(65535), "world material id 65535 is not in this world's id table"},
  };
  for (const Miss& m : misses) {
    ASSERT_FALSE(m.result.ok());
    EXPECT_EQ(m.result.error().to_error().to_string(), m.text);
  }
}

// ---- Fluids -------------------------------------------------------------------

TEST_F(IdMapTest, ReconcilingFluids) {
  // `placeholders` holds runtime ids, and each pair in `runtime_to_world` is runtime id first,
  // world id second.
  struct Case {
    const char* what;
    Rows stored;
    std::vector<std::string> registered;
    Rows rows_after;
    std::vector<std::string> fluids_after;  // runtime id order (id = position + 1)
    std::vector<uint8_t> placeholders;
    std::vector<std::pair<uint8_t, uint8_t>> runtime_to_world;
  };
  // In the second case m:lava keeps world id 1, so m:water, though registered first, gets 2, the
  // lowest gap. m:oil has no mod, joins as runtime id 3 and is marked as a placeholder there.
  const Case cases[] = {
      {"fresh world numbers in registration order",
       {},
       {"m:water", "m:lava"},
       {{"m:water", 1}, {"m:lava", 2}},
       {"m:water", "m:lava"},
       {},
       {{1, 1}, {2, 2}}},
      {"stored ids stay, new ones fill gaps, stored-only fluids become placeholders",
       {{"m:lava", 1}, {"m:oil", 3}},
       {"m:water", "m:lava"},
       {{"m:lava", 1}, {"m:water", 2}, {"m:oil", 3}},
       {"m:water", "m:lava", "m:oil"},
       {3},
       {{1, 2}, {2, 1}, {3, 3}}},
      {"placeholders are added in byte order",
       {{"m:z", 4}, {"M:y", 9}, {"m:a", 15}},
       {},
       {{"m:z", 4}, {"M:y", 9}, {"m:a", 15}},
       {"M:y", "m:a", "m:z"},
       {1, 2, 3},
       {{1, 9}, {2, 15}, {3, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sqlite::Connection conn = world({}, c.stored);
    Fluids fluids = fluids_with(c.registered);
    FluidIdMap map = WorldStore::load_fluid_id_rows(conn).value();
    auto t = WorldStore::reconcile_fluid_ids(map, conn, fluids);
    ASSERT_TRUE(t.ok()) << t.error().to_error();

    EXPECT_EQ(rows(conn, "fluid_ids"), c.rows_after);
    std::vector<std::string> names;
    for (const FluidDef& d : fluids.defs()) names.push_back(d.name);
    EXPECT_EQ(names, c.fluids_after);
    // The last case shows that these are runtime ids: M:y, m:a and m:z are 1, 2 and 3 here,
    // against stored ids 9, 15 and 4.
    EXPECT_EQ(std::vector<uint8_t>(fluids.placeholders().begin(), fluids.placeholders().end()), c.placeholders);

    // Both arrays start at zero, so comparing them whole also proves that entry 0 stays 0 and that
    // ids without a counterpart read as 0.
    std::array<uint8_t, 16> to_world{}, to_runtime{};
    for (auto [r, w] : c.runtime_to_world) to_world[r] = w, to_runtime[w] = r;
    EXPECT_EQ(t->to_world, to_world);
    EXPECT_EQ(t->to_runtime, to_runtime);
    for (auto [r, w] : c.runtime_to_world) {
      EXPECT_EQ(t->world_id(r).value(), w);
      EXPECT_EQ(t->runtime_id(w).value(), r);
    }
    EXPECT_EQ(map.by_name.size(), c.rows_after.size());
  }
}

// A map that does not know a stored row (read before another writer added
// it) must not let the new fluid take that row's id by deleting it.
TEST_F(IdMapTest, ConflictingFluidInsertFailsAndKeepsTheOtherRow) {
  sqlite::Connection conn = world({}, {{"m:water", 1}});
  Fluids fluids = fluids_with({"m:lava"});
  // Left empty instead of being loaded, so id 1 looks free and is picked for m:lava although the
  // table has given it to m:water.
  FluidIdMap stale;
  auto t = WorldStore::reconcile_fluid_ids(stale, conn, fluids);
  ASSERT_FALSE(t.ok());
  EXPECT_NE(t.error().to_error().to_string().find("UNIQUE constraint failed: fluid_ids.numeric_id"), std::string::npos)
      << t.error().to_error().to_string();
  EXPECT_EQ(rows(conn, "fluid_ids"), (Rows{{"m:water", 1}}));
  // The map may record a fluid only once its row is stored.
  EXPECT_FALSE(stale.by_name.contains("m:lava"));
}

TEST_F(IdMapTest, FifteenFluidIdsAndNoMore) {
  Rows fourteen;
  for (int i = 1; i <= 14; ++i) fourteen.emplace_back("w:" + std::to_string(i), i);
  {
    sqlite::Connection conn = world({}, fourteen);
    Fluids fluids = fluids_with({"m:last"});
    FluidIdMap map = WorldStore::load_fluid_id_rows(conn).value();
    auto t = WorldStore::reconcile_fluid_ids(map, conn, fluids);
    ASSERT_TRUE(t.ok()) << t.error().to_error();
    // m:last is the only registered fluid and so has runtime id 1; it gets 15 because 1 to 14 are
    // taken.
    EXPECT_EQ(t->world_id(1).value(), 15);
  }
  {
    // Here m:last is a stored fluid without a mod and holds the last id. The session could not fit
    // 16 fluids either, but the world's limit is reported first, as Exhausted and not Placeholder.
    Rows fifteen = fourteen;
    fifteen.emplace_back("m:last", 15);
    sqlite::Connection conn = world({}, fifteen);
    Fluids fluids = fluids_with({"m:one-too-many"});
    FluidIdMap map = WorldStore::load_fluid_id_rows(conn).value();
    auto t = WorldStore::reconcile_fluid_ids(map, conn, fluids);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().kind, FluidIdError::Kind::Exhausted);
    EXPECT_EQ(t.error().to_error().to_string(),
              "this world has already used all 15 fluid ids, so `m:one-too-many` cannot be given one. Fluid ids are "
              "four bits and a world's history shares them with the current mod set; an id already in use cannot "
              "be reassigned without changing what stored chunks mean.");
    // The refused fluid leaves no row behind.
    EXPECT_EQ(rows(conn, "fluid_ids").size(), 15u);
  }
}

TEST_F(IdMapTest, BadStoredFluidRowsFailTheOpen) {
  struct Case {
    const char* insert;
    const char* error;
  };
  // 0 is refused because it means dry, and 16 is the first value that does not fit in four bits.
  // The open is given no fluids, so these rows are checked when they are loaded, before any
  // reconciling.
  const Case cases[] = {
      {"INSERT INTO fluid_ids VALUES ('m:water', 0)",
       "fluid id mapping failed\n  caused by: the world stores fluid `m:water` as id 0, which is outside 1..=15"},
      {"INSERT INTO fluid_ids VALUES ('m:water', 16)",
       "fluid id mapping failed\n  caused by: the world stores fluid `m:water` as id 16, which is outside 1..=15"},
      {"INSERT INTO fluid_ids VALUES ('m:water', -3)",
       "fluid id mapping failed\n  caused by: the world stores fluid `m:water` as id -3, which is outside 1..=15"},
      {"INSERT INTO fluid_ids VALUES ('m:water', x'01')",
       "fluid id mapping failed\n  caused by: fluid id table\n  caused by: column 1 (`numeric_id`) holds BLOB "
       "where INTEGER was expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.insert);
    // id_map is empty at this point, but the open numbers the engine materials again, so the
    // material step passes and the error comes from the fluid step.
    sqlite::Connection conn = world();
    ASSERT_TRUE(conn.execute_batch(c.insert).ok());
    MaterialRegistry registry;
    auto store = WorldStore::open(std::move(conn), file(), registry);
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error().kind, StoreError::Kind::Fluids);
    EXPECT_EQ(store.error().to_error().to_string(), c.error);
  }
}

TEST(FluidTranslation, Lookups) {
  // One pair is set by hand and the rest stays 0, which outside entry 0 means no counterpart.
  FluidTranslation t;
  t.to_world[1] = 4;
  t.to_runtime[4] = 1;
  EXPECT_EQ(t.world_id(0).value(), 0);
  EXPECT_EQ(t.runtime_id(0).value(), 0);
  EXPECT_EQ(t.world_id(1).value(), 4);
  EXPECT_EQ(t.runtime_id(4).value(), 1);
  struct Miss {
    Result<uint8_t, UnmappedFluid> result;
    const char* text;
  };
  // Ids 16 and 255 lie beyond the 16-entry arrays, so the range has to be tested before indexing.
  // World id 1 misses although runtime id 1 exists, which shows that the two directions use
  // separate tables.
  const Miss misses[] = {
      {t.world_id(2), "session fluid id 2 has no counterpart in this world's fluid table"},
      {t.world_id(16), "session fluid id 16 has no counterpart in this world's fluid table"},
      {t.world_id(255), "session fluid id 255 has no counterpart in this world's fluid table"},
      {t.runtime_id(1), "world fluid id 1 has no counterpart in this world's fluid table"},
      {t.runtime_id(16), "world fluid id 16 has no counterpart in this world's fluid table"},
  };
  for (const Miss& m : misses) {
    ASSERT_FALSE(m.result.ok());
    EXPECT_EQ(m.result.error().to_error().to_string(), m.text);
  }
}

// Builds the errors directly, with the registry's or fluid set's own error inside, and checks that
// this inner error is printed as the cause.
TEST(IdMapErrors, TextsWithCauses) {
  EXPECT_EQ(IdMapError::alias("m:x", MaterialRegistryError{MaterialRegistryError::Kind::Exhausted, 65536, {}}).to_error().to_string(),
            "could not alias absent material `m:x`\n  caused by: material id space exhausted at 65536 entries");
  EXPECT_EQ(FluidIdError::placeholder("m:oil", FluidsError{FluidsError::Kind::Full, "m:oil"}).to_error().to_string(),
            "could not register a placeholder for the world's fluid `m:oil`\n  caused by: cannot register m:oil: "
            "only 15 fluids fit in a block's four id bits");
}

}  // namespace
}  // namespace varnok
