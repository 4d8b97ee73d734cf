/*
 * Checks the stored bytes of mod values and plans, the staging of a save and the cell rules of
 * Plan. Most tests go through a WorldStore on a test world and look at the result by separate SQL,
 * or plant damaged rows by SQL and see how the store reports them. Bad storage values must fail
 * the load with an error, whereas bad plans must read as absent. The PlanCells tests need no
 * database and work on Plan alone.
 */
#include "core/persist/mod_data.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/compress.h"
#include "core/log.h"
#include "core/persist/store.h"
#include "core/persist/test_world.h"

namespace varnok {
namespace {

// Each test gets its own fixture object, with the store opened in the constructor and thus ready
// before the test body runs.
class ModData : public testing::TestWorld {
 protected:
  ModData() : store_(open({})) {}

  // Writes the blob past save_plan, over a second connection, so that a test can store frames the
  // store itself would not produce. The ASSERT ends only this helper when it fails, not the
  // calling test.
  void put_plan_blob(const std::string& name, const std::vector<uint8_t>& blob) {
    auto conn = raw();
    ASSERT_TRUE(
        conn.execute("INSERT OR REPLACE INTO mod_plans (mod_id, name, data) VALUES ('m', ?1, ?2)", {name, sqlite::Blob{blob}})
            .ok());
  }

  WorldStore store_;
};

TEST_F(ModData, StorageValuesHaveTheirStoredBytes) {
  std::vector<ModStorageChange> changes = {
      {"on", StorageValue(std::string("on"))}, {"half", StorageValue(1.5)}, {"yes", StorageValue(true)}};
  ASSERT_TRUE(store_.apply_mod_storage("m", changes).ok());
  // The first byte is the kind. 1.5 is 0x3FF8000000000000, stored low byte first after 01; "on" is
  // 00, the length 02 and its two letters; true is 02 01.
  EXPECT_EQ(query("SELECT key || '=' || hex(value) FROM mod_storage ORDER BY key"),
            (std::vector<std::string>{"half=01000000000000F83F", "on=00026F6E", "yes=0201"}));
  auto loaded = store_.load_mod_storage("m");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, (ModStorage{{"half", 1.5}, {"on", std::string("on")}, {"yes", true}}));
  // A mod without rows loads as an empty map, not as an error.
  EXPECT_TRUE(store_.load_mod_storage("other")->empty());
}

TEST_F(ModData, StorageKeysComeBackInByteOrderAndBatchesAreWhole) {
  // "B" is 0x42 and sorts before "a" at 0x61, so a listing that ignored case would order these
  // keys differently.
  std::vector<ModStorageChange> first = {{"z", StorageValue(1.0)}, {"B", StorageValue(2.0)}, {"a", StorageValue(3.0)},
                                         {"gone", StorageValue(false)}};
  ASSERT_TRUE(store_.apply_mod_storage("m", first).ok());
  // Writing "a" and then deleting it in one batch leaves no row.
  std::vector<ModStorageChange> second = {{"a", StorageValue(std::string("x"))}, {"a", std::nullopt},
                                          {"gone", std::nullopt}, {"never", std::nullopt}};
  ASSERT_TRUE(store_.apply_mod_storage("m", second).ok());
  std::vector<std::string> keys;
  const ModStorage stored = store_.load_mod_storage("m").value();
  for (const auto& [key, value] : stored) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "z"}));

  // A batch whose second statement fails leaves the first change unwritten.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON mod_storage WHEN NEW.key = 'bad' BEGIN SELECT RAISE(ABORT, 'no'); END;");
  // The deletion of "B" succeeds inside the transaction before the trigger refuses "bad", so
  // finding "B" afterwards proves the rollback.
  std::vector<ModStorageChange> third = {{"B", std::nullopt}, {"bad", StorageValue(1.0)}};
  auto applied = store_.apply_mod_storage("m", third);
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error().kind, StoreError::Kind::Sql);
  EXPECT_EQ(store_.load_mod_storage("m")->count("B"), 1u);
}

// Staged slices take no lock on the world file and land only with the
// commit, all at once; a commit whose staging misses a slice (one that
// failed, or went to another connection) changes nothing; a fresh stage
// drops what an abandoned save left.
TEST_F(ModData, StagedModStateLandsWholeWithItsCommitOrNotAtAll) {
  const std::vector<uint8_t> bytes = {1, 2, 3};
  ASSERT_TRUE(store_.save_container("gone", 1, bytes).ok());
  ASSERT_TRUE(store_.apply_mod_storage("m", std::vector<ModStorageChange>{{"old", StorageValue(1.0)}}).ok());
  // Two containers here and one in the second slice make three staged rows, since the deletion of
  // "gone" counts too. The keys below also come to three: m:k, m:old and n:k.
  const std::vector<StagedContainer> first = {{"a", 1, bytes}, {"gone", 1, std::nullopt}};
  const std::vector<ModStorageChanges> keys = {{"m", {{"k", StorageValue(2.0)}, {"old", std::nullopt}}},
                                               {"n", {{"k", StorageValue(true)}}}};
  const std::vector<StagedContainer> second = {{"b", 1, bytes}};
  {
    // Another connection holds the world's write lock: staging goes on.
    sqlite::Connection other = raw();
    // BEGIN IMMEDIATE takes the write lock at once, so a staging call that wrote to the world file
    // would fail or wait here.
    ASSERT_TRUE(other.execute_batch("BEGIN IMMEDIATE").ok());
    ASSERT_TRUE(store_.stage_mod_state(true, first, keys).ok());
    ASSERT_TRUE(store_.stage_mod_state(false, second, {}).ok());
    ASSERT_TRUE(other.execute_batch("ROLLBACK").ok());
  }
  // Both helpers read the world's own tables afresh on each call, so staged rows do not show up in
  // them.
  const auto names = [&] { return query("SELECT name FROM containers ORDER BY name"); };
  const auto stored = [&] { return query("SELECT mod_id || ':' || key FROM mod_storage ORDER BY mod_id, key"); };
  EXPECT_EQ(names(), std::vector<std::string>{"gone"});
  EXPECT_EQ(stored(), std::vector<std::string>{"m:old"});

  // Expecting four containers when three are staged must fail. The players argument is left at its
  // default, which the message below shows as 0.
  auto short_by_one = store_.commit_staged_mod_state(4, 3);
  ASSERT_FALSE(short_by_one.ok());
  ASSERT_TRUE(short_by_one.error().sql.has_value());
  EXPECT_EQ(short_by_one.error().sql->message,
            "the staged save holds 3 of 4 containers, 3 of 3 stored keys and 0 of 0 players; "
            "none of it was written");
  EXPECT_EQ(names(), std::vector<std::string>{"gone"});

  // The same staged rows are still there after the refusal, so the right counts succeed without
  // staging again.
  ASSERT_TRUE(store_.commit_staged_mod_state(3, 3).ok());
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(stored(), (std::vector<std::string>{"m:k", "n:k"}));
  EXPECT_EQ(store_.load_mod_storage("n")->at("k"), StorageValue(true));
  // The commit emptied the staging; a fresh stage empties what is left unsent.
  ASSERT_TRUE(store_.commit_staged_mod_state(0, 0).ok());
  // Container "b" is staged and left uncommitted. If the fresh stage on the next line kept it, the
  // last commit would count one container and not 0.
  ASSERT_TRUE(store_.stage_mod_state(false, second, {}).ok());
  ASSERT_TRUE(store_.stage_mod_state(true, {}, keys).ok());
  ASSERT_TRUE(store_.commit_staged_mod_state(0, 3).ok());
}

TEST_F(ModData, AnUndecodableValueFailsTheWholeLoad) {
  // Values in hex, with the kind in the first byte. "short" announces five bytes of text and has
  // three; "number" has three of the eight bytes of a double.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"short", "0005616263"},       // text ends early
      {"kind", "03"},                // no such kind
      {"flag", "0202"},              // neither false nor true
      {"utf8", "0001FF"},            // not UTF-8
      {"number", "01000000"},        // float ends early
  };
  for (const auto& [key, hex] : bad) {
    // The table is emptied each time and gets a sound row beside the bad one, so the failure is
    // due to the bad key and one good row does not save the load.
    exec("DELETE FROM mod_storage; INSERT INTO mod_storage VALUES ('m', 'fine', x'0201'), ('m', '" + key + "', x'" +
         hex + "');");
    auto loaded = store_.load_mod_storage("m");
    ASSERT_FALSE(loaded.ok()) << key;
    EXPECT_EQ(loaded.error().kind, StoreError::Kind::ModStorage) << key;
    EXPECT_EQ(loaded.error().mod_id, "m");
    EXPECT_EQ(loaded.error().key, key);
  }
}

TEST(PlanCells, IndexAndPositionAgree) {
  Plan plan{2, 3, 4, {}, {}};
  ASSERT_TRUE(plan.set_cell(1, 2, 3, "m:stone", 0x7FFFFFF).ok());
  // x + 2*y + 6*z for a 2 x 3 x 4 box: 1 + 4 + 18 = 23, the last of its 24 blocks.
  EXPECT_EQ(plan.cells[0].index, 23u);
  EXPECT_EQ(plan.cell_position(plan.cells[0]), (PlanPlace{0x7FFFFFF, 1, 2, 3, 0}));

  // Outside the box is refused even with an empty mask; an empty mask inside
  // stores nothing and leaves the palette alone.
  auto outside = plan.set_cell(2, 0, 0, "m:dirt", 0);
  ASSERT_FALSE(outside.ok());
  // The error holds the position asked for and then the size of the box.
  EXPECT_EQ(outside.error(), (PlanError{PlanError::Kind::OutsideBox, 2, 0, 0, 2, 3, 4}));
  ASSERT_TRUE(plan.set_cell(0, 0, 0, "m:dirt", 0).ok());
  EXPECT_EQ(plan.names, (std::vector<std::string>{"m:stone"}));

  // Two materials in one block are two entries, in call order.
  ASSERT_TRUE(plan.set_cell(0, 1, 0, "m:dirt", 0x7).ok());
  ASSERT_TRUE(plan.set_cell(0, 1, 0, "m:stone", 0x38).ok());
  // Block (0, 1, 0) has index 2 and appears twice, once per material. The middle number is the
  // place in the names list, where "m:stone" came first and so is 0.
  EXPECT_EQ(plan.cells, (std::vector<PlanCell>{{23, 0, 0x7FFFFFF}, {2, 1, 0x7}, {2, 0, 0x38}}));
  EXPECT_EQ(plan.names, (std::vector<std::string>{"m:stone", "m:dirt"}));
}

TEST(PlanCells, TheEntryAfterTheLastIsRefused) {
  // The box has 262144 blocks, four times the entry limit, so the loop can give each entry its own
  // block and fills z layers 0 to 15.
  Plan plan{64, 64, 64, {}, {}};
  for (uint32_t i = 0; i < Plan::kMaxCells; ++i) {
    ASSERT_TRUE(plan.set_cell(i % 64, (i / 64) % 64, static_cast<uint16_t>(i / 4096), "m:a", 1).ok());
  }
  EXPECT_EQ(plan.cells.size(), 65536u);
  const Plan full = plan;
  // The block lies inside the box, so the refusal comes from the number of entries. The comparison
  // with the saved copy at the end shows that "m:b" did not slip into the names either.
  auto next = plan.set_cell(0, 0, 0, "m:b", 1);
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error().kind, PlanError::Kind::TooManyCells);
  // An empty mask adds no entry and is therefore accepted even when the plan is full.
  EXPECT_TRUE(plan.set_cell(0, 0, 0, "m:b", 0).ok());
  EXPECT_EQ(plan, full);
}

TEST_F(ModData, PlansRoundTripAndListInNameOrder) {
  Plan plan{2, 3, 4, {}, {}};
  ASSERT_TRUE(plan.set_cell(1, 2, 3, "m:stone", 0x7FFFFFF).ok());
  // Two materials share block 0 with masks that have no bit in common: 0x1FF is bits 0 to 8 and
  // 0x200 is bit 9.
  ASSERT_TRUE(plan.set_cell(0, 0, 0, "m:dirt", 0x1FF).ok());
  ASSERT_TRUE(plan.set_cell(0, 0, 0, "m:stone", 0x200).ok());
  ASSERT_TRUE(store_.save_plan("m", "b", plan).ok());
  // A plan without names or cells is sound as long as its box is not empty.
  ASSERT_TRUE(store_.save_plan("m", "a", Plan{1, 1, 1, {}, {}}).ok());
  ASSERT_TRUE(store_.save_plan("other", "c", plan).ok());

  EXPECT_EQ(*store_.list_plans("m"), (std::vector<std::string>{"a", "b"}));
  auto back = store_.load_plan("m", "b");
  ASSERT_TRUE(back.ok());
  ASSERT_TRUE(back->has_value());
  EXPECT_EQ(**back, plan);
  // "c" exists, but under another mod, so this also checks that names are kept apart by mod.
  EXPECT_FALSE(store_.load_plan("m", "c")->has_value());

  EXPECT_TRUE(*store_.delete_plan("m", "b"));
  EXPECT_FALSE(*store_.delete_plan("m", "b"));
  EXPECT_EQ(*store_.list_plans("m"), (std::vector<std::string>{"a"}));
}

TEST_F(ModData, AStoredPlanThatCannotBeSoundIsAbsent) {
  auto blob_of = [](const Plan& p) { return zstd::compress(encode_plan(p)).value(); };
  // Index 7 is the last block of a 2 x 2 x 2 box. The bad plans below move one number just past
  // its limit: index 8, name 1 in a list of one, and a box of width 0.
  const Plan good{2, 2, 2, {"m:a"}, {{7, 0, 1}}};
  std::vector<uint8_t> trailing = encode_plan(good);
  trailing.push_back(0x55);
  std::vector<uint8_t> truncated = encode_plan(good);
  // Drops the end of the last cell's mask, so the frame decompresses but the plan inside does not
  // decode.
  truncated.pop_back();
  put_plan_blob("trailing", zstd::compress(trailing).value());
  put_plan_blob("not zstd", {1, 2, 3, 4});
  put_plan_blob("truncated", zstd::compress(truncated).value());
  put_plan_blob("cell outside", blob_of(Plan{2, 2, 2, {"m:a"}, {{8, 0, 1}}}));
  put_plan_blob("name outside", blob_of(Plan{2, 2, 2, {"m:a"}, {{7, 1, 1}}}));
  put_plan_blob("flat", blob_of(Plan{0, 2, 2, {}, {}}));

  EXPECT_EQ(**store_.load_plan("m", "trailing"), good);
  for (const char* name : {"not zstd", "truncated", "cell outside", "name outside", "flat"}) {
    auto loaded = store_.load_plan("m", name);
    ASSERT_TRUE(loaded.ok()) << name;
    EXPECT_FALSE(loaded->has_value()) << name;
  }
}

TEST_F(ModData, AFailureWhileListingPlansIsAnError) {
  // A view in place of the table whose rows fail as they are produced.
  exec("DROP TABLE mod_plans;"
       "CREATE TABLE plans_kept (mod_id TEXT, name TEXT, data BLOB);"
       "INSERT INTO plans_kept VALUES ('m', 'a', x'00'), ('m', 'b', x'00');"
       "CREATE VIEW mod_plans AS SELECT mod_id, "
       "CASE WHEN name = 'b' THEN abs(-9223372036854775807 - 1) ELSE name END AS name, data FROM plans_kept;");
  // SQLite's abs() raises an integer overflow error for the smallest 64-bit integer, so producing
  // the row "b" fails. A list cut short at "a" would look complete to the caller, hence the demand
  // for an error.
  auto listed = store_.list_plans("m");
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().kind, StoreError::Kind::Sql);
}

}  // namespace
}  // namespace varnok
