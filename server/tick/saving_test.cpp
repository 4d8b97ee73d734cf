#include "server/tick/saving.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "server/fluid/save.h"
#include "server/host/container_host.h"
#include "server/records/save_mod_state.h"
#include "server/tick/fluid_phase.h"
#include "server/tick/test_world_parts.h"

namespace varnok::tick {
namespace {

using testing::WorldPhaseTest;

class SavingTest : public WorldPhaseTest {
 protected:
  std::optional<std::vector<uint8_t>> meta(std::string_view key) {
    sqlite::Connection conn = raw();
    return WorldStore::get_meta(conn, key).value();
  }
  static bool logged(const log::Capture& capture, std::string_view prefix) {
    for (const auto& e : capture.events())
      if (e.message.starts_with(prefix)) return true;
    return false;
  }
  std::optional<FluidLayer> stored_fluid(ChunkPos pos) { return slot->load_fluid("overworld", pos).value(); }
};

TEST_F(SavingTest, ASavingTickStoresTheTimeOfDayAsEightLittleEndianBytes) {
  shared->sky_clock = 0x0102030405060708;
  TickContext ctx = context();
  run_tick(ctx, 40);
  EXPECT_EQ(meta(handle::kTimeOfDayKey), (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_FALSE(memory.chunks_left);
}

TEST_F(SavingTest, FluidTheStepMovedIsSavedAndAFailedFluidSaveIsTriedAgain) {
  resident("overworld", {0, 0, 0});
  resident("overworld", {1, 0, 0});
  {
    auto fluids = fluid.write().value();
    DomainFluid& d = fluids->domain_fluid("overworld");
    for (ChunkPos c : {ChunkPos{0, 0, 0}, ChunkPos{1, 0, 0}})
      fluid::scan_chunk_fluid(d, c, std::nullopt, slot->find_domain("overworld"));
    fluid::set_fluid_cell(d, {15, 0, 5}, FluidWord::of(1, 27));
  }
  exec("ALTER TABLE chunk_fluid RENAME TO chunk_fluid_away");
  log::Capture capture;
  // Tick 40: the water spreads into chunk x = 1, which no mod wrote to, and the save fails.
  with_frame(40, [](TickContext& ctx, TickFrame& frame) {
    fluid_phase(ctx, frame);
    save_fluid(ctx, frame);
  }, true);
  EXPECT_TRUE(logged(capture, "could not save fluid: "));
  ASSERT_EQ(domain_fluid().layers.count({1, 0, 0}), 1u) << "the water did not cross into the next chunk";
  EXPECT_EQ(domain_fluid().fluid_changed, (std::set<ChunkPos>{{0, 0, 0}, {1, 0, 0}}));

  exec("ALTER TABLE chunk_fluid_away RENAME TO chunk_fluid");
  with_frame(41, [](TickContext& ctx, TickFrame& frame) { save_fluid(ctx, frame); }, true);
  EXPECT_TRUE(domain_fluid().fluid_changed.empty());
  EXPECT_TRUE(stored_fluid({0, 0, 0}).has_value());
  ASSERT_TRUE(stored_fluid({1, 0, 0}).has_value());
  EXPECT_EQ(stored_fluid({1, 0, 0})->encode(), domain_fluid().layers.at({1, 0, 0}).encode());
}

TEST_F(SavingTest, WritesIntoAChunkWhoseStoredFluidIsNotInYetAreKeptBackNotWrittenOverIt) {
  FluidLayer stored;
  stored.set_at(0, FluidWord::of(1, 27));
  ASSERT_TRUE(handle::save_fluid(*slot, std::vector<ChangedLayer>{{"overworld", {9, 9, 9}, stored}}).ok());
  {
    auto fluids = fluid.write().value();
    DomainFluid& d = fluids->domain_fluid("overworld");
    fluid::set_fluid_cell(d, {9 * 16 + 5, 9 * 16, 9 * 16}, FluidWord::of(1, 3));
    fluid::set_fluid_cell(d, {0, 200, 0}, FluidWord::of(1, 3));  // poured and taken away again
    fluid::set_fluid_cell(d, {0, 200, 0}, FluidWord{});
  }
  with_frame(41, [](TickContext& ctx, TickFrame& frame) { save_fluid(ctx, frame); }, true);
  EXPECT_EQ(stored_fluid({9, 9, 9})->encode(), stored.encode());
  EXPECT_EQ(domain_fluid().fluid_changed, (std::set<ChunkPos>{{9, 9, 9}}));
}

TEST_F(SavingTest, AFailedEntitySaveMarksItsChunksAgain) {
  {
    auto e = entities.write().value();
    e->spawn("overworld", {0, 0, 0}, {});
    Entity mob;
    mob.source = "m";
    e->insert_spawned("overworld", mob);
  }
  exec("ALTER TABLE entities RENAME TO entities_away");
  log::Capture capture;
  with_frame(40, [](TickContext& ctx, TickFrame& frame) { save_entities(ctx, frame); }, true);
  EXPECT_TRUE(logged(capture, "could not save entities: "));
  EXPECT_EQ(entities.read().value()->dirty_chunks().at("overworld"), (std::set<ChunkPos>{{0, 0, 0}}));

  exec("ALTER TABLE entities_away RENAME TO entities");
  with_frame(80, [](TickContext& ctx, TickFrame& frame) { save_entities(ctx, frame); }, true);
  EXPECT_TRUE(entities.read().value()->dirty_chunks().empty());
  EXPECT_EQ(query("SELECT COUNT(*) FROM entities"), std::vector<std::string>{"1"});
}

TEST_F(SavingTest, ManyEntitiesAreSavedABoundedShareATickUntilAllAreOnDisk) {
  // Three saves' worth and a little more, 100 to a chunk, all changed at once.
  constexpr int kChunks = static_cast<int>(3 * kEntitiesPerSave / 100 + 2);
  {
    auto e = entities.write().value();
    for (int x = 0; x < kChunks; ++x) {
      e->spawn("overworld", {x, 0, 0}, {});
      for (int i = 0; i < 100; ++i) {
        Entity mob;
        mob.source = "m";
        mob.chunk = {x, 0, 0};
        e->insert_spawned("overworld", mob);
      }
    }
  }
  const auto rows = [&] { return std::stoul(query("SELECT COUNT(*) FROM entities").at(0)); };
  size_t saved = 0;
  int saves = 0;
  for (uint64_t tick = 40; saves < 10; ++tick) {
    // The tick that follows a save that left entities behind saves again.
    if (tick != 40 && !is_save_tick(tick, memory)) break;
    with_frame(tick, [](TickContext& ctx, TickFrame& frame) { save_entities(ctx, frame); }, true);
    ++saves;
    const size_t now = rows();
    EXPECT_LE(now - saved, kEntitiesPerSave) << "save " << saves;
    EXPECT_GT(now, saved) << "save " << saves;
    saved = now;
  }
  EXPECT_EQ(saves, 4);
  EXPECT_EQ(saved, static_cast<size_t>(kChunks) * 100);
  EXPECT_FALSE(memory.entities_left);
  EXPECT_TRUE(entities.read().value()->dirty_chunks().empty());
}

TEST_F(SavingTest, ABoundedEntitySaveComesRoundToEveryChunkInTurn) {
  // A chunk early in the order that changes before every save must not keep
  // the later ones from being written.
  const auto mob_in = [](int x) {
    Entity mob;
    mob.source = "m";
    mob.chunk = {x, 0, 0};
    return mob;
  };
  {
    auto e = entities.write().value();
    for (int x = 0; x < 3; ++x) {
      e->spawn("overworld", {x, 0, 0}, {});
      for (size_t i = 0; i < kEntitiesPerSave; ++i) e->insert_spawned("overworld", mob_in(x));
    }
  }
  for (uint64_t tick = 40; tick < 43; ++tick) {
    entities.write().value()->mark_chunk_dirty("overworld", {0, 0, 0});
    with_frame(tick, [](TickContext& ctx, TickFrame& frame) { save_entities(ctx, frame); }, true);
  }
  EXPECT_EQ(query("SELECT COUNT(DISTINCT chunk_x) FROM entities"), std::vector<std::string>{"3"});
}

// Far more containers and stored keys than one tick can write, all changed
// at once: every save tick takes at most its slice, the ticks after keep
// saving, nothing lands before the round's last slice, and then every row is
// on disk as memory holds it.
TEST_F(SavingTest, ManyContainersAndStoredKeysAreSavedASliceATickUntilAllAreOnDisk) {
  Guarded<ContainerStore> containers{"the container store"};
  Guarded<ModStorageCache> storage{"the mod storage"};
  parts.containers = &containers;
  parts.mod_storage = &storage;
  constexpr int kContainers = 80'000;
  constexpr int kMods = 20;
  constexpr int kKeys = 1'000;
  const std::string value(1'000, 'v');
  {
    auto store = containers.lock().value();
    // One in sixteen is a full chest, so the slots bound the slices as well as the count.
    for (int i = 0; i < kContainers; ++i)
      ASSERT_TRUE(store->make((i % 16 == 0 ? "big/" : "small/") + std::to_string(i), i % 16 == 0 ? 256 : 1));
    auto cache = storage.lock().value();
    for (int m = 0; m < kMods; ++m)
      for (int k = 0; k < kKeys; ++k)
        cache->set("mod" + std::to_string(m), "key" + std::to_string(k), StorageValue{value});
  }
  const auto number = [&](const std::string& sql) { return std::stoull(query(sql).at(0)); };
  uint64_t rows = 0;
  uint64_t keys = 0;
  uint64_t taken_rows = 0;
  uint64_t taken_keys = 0;
  int ticks = 0;
  for (uint64_t tick = 40; tick < 1'000; ++tick) {
    TickContext ctx = context();
    run_tick(ctx, tick);
    ++ticks;
    rows = number("SELECT COUNT(*) FROM containers");
    keys = number("SELECT COUNT(*) FROM mod_storage");
    const uint64_t taken_rows_now = containers.lock().value()->round_given();
    const uint64_t taken_keys_now = storage.lock().value()->round_taken();
    if (memory.mod_state_left) {
      EXPECT_LE(taken_rows_now - taken_rows, handle::kContainerSlice.records) << "tick " << tick;
      EXPECT_LE(taken_keys_now - taken_keys, handle::kStorageSlice.records) << "tick " << tick;
      EXPECT_EQ(rows, 0u) << "tick " << tick;
      EXPECT_EQ(keys, 0u) << "tick " << tick;
    }
    taken_rows = taken_rows_now;
    taken_keys = taken_keys_now;
    if (!memory.mod_state_left) break;
    // Only a tick that saves goes on with the slices.
    EXPECT_TRUE(is_save_tick(tick + 1, memory));
  }
  EXPECT_FALSE(memory.mod_state_left);
  EXPECT_GT(ticks, 10);
  EXPECT_EQ(rows, uint64_t{kContainers});
  EXPECT_EQ(keys, uint64_t{kMods} * kKeys);
  {
    auto store = containers.lock().value();
    EXPECT_EQ(store->marked(), 0u);
    // What each row holds is what memory holds.
    sqlite::Connection conn = raw();
    auto st = conn.prepare("SELECT name, data FROM containers");
    ASSERT_TRUE(st.ok());
    size_t same = 0;
    while (st->step().value()) {
      const std::string name = st->column_text(0).value();
      const Container* held = store->find(name);
      ASSERT_NE(held, nullptr) << name;
      if (st->column_blob(1).value() == slot->container_row(name, *held->slots)) ++same;
    }
    EXPECT_EQ(same, size_t{kContainers});
  }
  EXPECT_EQ(storage.lock().value()->marked(), 0u);
}

// A mod's move into a container a player holds open lands whole at the next
// saving tick, the held one written from the player's view; a click in the
// view alone is saved at the saving tick after it.
TEST_F(SavingTest, AMoveIntoAHeldContainerIsSavedWholeFromTheHoldersView) {
  auto containers = std::make_shared<Guarded<ContainerStore>>("the container store");
  parts.containers = containers.get();
  ContainerHost port(containers, shared);
  const PlayerUuid player(std::array<uint8_t, 32>{9});
  shared->ensure_player_views(player);
  Stack ore;
  ore.material = testing::kStone;
  ore.units = 5;
  ASSERT_TRUE(port.make_container("stock", 1));
  ASSERT_TRUE(port.make_container("till", 1));
  ASSERT_EQ(port.container_give("stock", std::nullopt, ore), 5u);
  const auto on_disk = [&] {
    std::map<std::string, uint32_t> units;
    auto loaded = slot->load_containers([](std::string_view) { return std::optional<uint32_t>(); });
    EXPECT_TRUE(loaded.ok());
    if (loaded.ok())
      for (const auto& [name, slots] : loaded->containers)
        for (const auto& held : slots.slots) units[name] += held ? held->units : 0;
    return units;
  };
  uint64_t tick = 40;
  const auto saving_tick = [&] {
    TickContext ctx = context();
    run_tick(ctx, tick);
    tick += 40;
  };
  saving_tick();
  ASSERT_EQ(on_disk(), (std::map<std::string, uint32_t>{{"stock", 5}, {"till", 0}}));

  ASSERT_TRUE(port.open_container("till", player));
  ASSERT_EQ(port.container_take("stock", std::nullopt, ore.key(), 2), 2u);
  Stack two = ore;
  two.units = 2;
  ASSERT_EQ(port.container_give("till", std::nullopt, two), 2u);
  saving_tick();
  EXPECT_EQ(on_disk(), (std::map<std::string, uint32_t>{{"stock", 3}, {"till", 2}}));

  // The player picks the two up onto the cursor.
  ASSERT_TRUE(shared->apply_inventory_click(player, "till", 0, 0, std::nullopt));
  saving_tick();
  EXPECT_EQ(on_disk(), (std::map<std::string, uint32_t>{{"stock", 3}, {"till", 0}}));
  EXPECT_EQ(containers->lock().value()->marked(), 0u);
}

// An operator's save asked for while a round of containers and keys is under
// way is said to be on disk only once a round begun since has landed: the
// round under way holds the state of a tick before the request.
TEST_F(SavingTest, ARequestedSaveWaitsForAContainerAndKeyRoundBegunSinceTheRequest) {
  Guarded<ContainerStore> containers{"the container store"};
  Guarded<ModStorageCache> storage{"the mod storage"};
  parts.containers = &containers;
  parts.mod_storage = &storage;
  {
    auto store = containers.lock().value();
    // Three slices' worth.
    for (size_t i = 0; i < 3 * handle::kContainerSlice.records; ++i) ASSERT_TRUE(store->make(std::to_string(i), 1));
  }
  const auto marked_on_disk = [&] { return !query("SELECT key FROM mod_storage WHERE key = 'mark'").empty(); };
  log::Capture capture;
  const auto said = [&] { return !capture.with_message("the requested save is on disk").empty(); };
  uint64_t tick = 40;
  {
    TickContext ctx = context();
    run_tick(ctx, tick++);
  }
  ASSERT_TRUE(memory.mod_state_left) << "the round takes more than one tick";
  storage.lock().value()->set("m", "mark", StorageValue{true});
  memory.save_requested = true;
  for (; tick < 60 && !said(); ++tick) {
    TickContext ctx = context();
    run_tick(ctx, tick);
    if (!said()) continue;
    EXPECT_TRUE(marked_on_disk()) << "said at tick " << tick;
  }
  EXPECT_TRUE(said());
  EXPECT_TRUE(marked_on_disk());
}

// A requested save with no container or key to write is said at once; one
// whose round of them fails to land is said to be not all on disk.
TEST_F(SavingTest, ARequestedSaveSaysWhatCameOfItsContainersAndKeys) {
  struct Case {
    const char* what;
    bool marked;
    bool fails;
    const char* said;
  };
  const std::vector<Case> cases = {
      {"nothing to save", false, false, "the requested save is on disk"},
      {"the round lands", true, false, "the requested save is on disk"},
      {"the round fails", true, true, "the requested save is not all on disk; later saves try again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Guarded<ModStorageCache> storage{"the mod storage"};
    parts.mod_storage = &storage;
    exec("DELETE FROM mod_storage");
    if (c.fails)
      exec("CREATE TRIGGER no_keys BEFORE INSERT ON mod_storage BEGIN SELECT RAISE(FAIL, 'disk says no'); END;");
    if (c.marked) storage.lock().value()->set("m", "k", StorageValue{1.0});
    log::Capture capture;
    memory.save_requested = true;
    TickContext ctx = context();
    run_tick(ctx, 41);
    std::vector<std::string> said;
    for (const log::Event& e : capture.events())
      if (e.message.starts_with("the requested save")) said.push_back(e.message);
    EXPECT_EQ(said, std::vector<std::string>{c.said});
    EXPECT_EQ(query("SELECT COUNT(*) FROM mod_storage"), std::vector<std::string>{c.marked && !c.fails ? "1" : "0"});
    if (c.fails) exec("DROP TRIGGER no_keys");
    memory.requested_save.reset();
  }
}

TEST(LayersToWrite, OnlyAttachedChunksAreWrittenAndDryUnattachedOnesAreDropped) {
  FluidStore store;
  DomainFluid& d = store.domain_fluid("overworld");
  d.fluid_loaded.insert({1, 0, 0});
  FluidLayer wet;
  wet.set_at(3, FluidWord::of(1, 5));
  std::vector<ChangedLayer> changed{{"overworld", {1, 0, 0}, std::nullopt},
                                    {"overworld", {2, 0, 0}, wet},
                                    {"overworld", {3, 0, 0}, std::nullopt},
                                    {"m:cave/1", {1, 0, 0}, wet}};
  std::vector<ChangedLayer> kept;
  std::vector<ChangedLayer> out = layers_to_write(store, changed, kept);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].pos, (ChunkPos{1, 0, 0}));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].pos, (ChunkPos{2, 0, 0}));
  EXPECT_EQ(kept[1].domain, "m:cave/1");
}

}  // namespace
}  // namespace varnok::tick
