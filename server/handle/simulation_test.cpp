/*
 * Runs a `Simulation` over a world database through its final save, then checks what reached the
 * database and the log. The fixture writes a one-mod set whose leave hook each test supplies,
 * starts the simulation on it, and keeps a handle on the shared state so that tests can add
 * players and inventories from outside. Since `final_save` consumes the world, anything read from
 * the world slot is read before it, and results are checked by SQL or by opening the store again.
 * Tests that need a failure provoke it with a hook that errors or with an SQL trigger that refuses
 * a write.
 */
#include "server/handle/simulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "core/log.h"
#include "core/modload/test_mods.h"
#include "core/persist/test_world.h"
#include "core/script/ports/player_port.h"
#include "server/fluid/store.h"
#include "server/state/test_support.h"

namespace varnok::sim {
namespace {

using modload::testing::minimal_manifest;
using modload::testing::write_file;
using modload::testing::write_mod;

// Asked by the mods' leave hooks; notes who left and what the world file held
// at that moment.
class LeaveWitness final : public script::PlayerPort {
 public:
  explicit LeaveWitness(std::function<int64_t()> rows) : rows_(std::move(rows)) {}
  bool set_hud(std::string_view, const PlayerUuid&, const script::HudValues&) override { return false; }
  // A hook that calls `game.is_operator(ev.player)` ends up here, so each goodbye adds one entry
  // to both lists. The rows are counted during the call, which ties each count to its moment in
  // the stop.
  bool is_operator(const PlayerUuid& player) override {
    left.push_back(player);
    rows_seen.push_back(rows_());
    return false;
  }
  bool chat_to(const PlayerUuid&, std::string_view) override { return false; }

  std::vector<PlayerUuid> left;
  std::vector<int64_t> rows_seen;

 private:
  std::function<int64_t()> rows_;
};

// Holds one mod, "leaver", and the shared state the simulation also uses. Both are members of the
// fixture, so they outlive the simulation a test makes in its body.
class FinalSaveTest : public testing::TestWorld {
 protected:
  // `blocks` are registered by the mod and numbered by the world.
  std::unique_ptr<Simulation> start(const std::string& leave_hook, std::optional<Fluids> fluids = std::nullopt,
                                    const std::vector<std::string>& blocks = {}) {
    write_mod(mods.path(), "leaver", minimal_manifest("leaver"));
    std::string init;
    // Registrations come before the hook in the same file. A block given as `b` is known to the
    // world as `leaver:b`, the name used for the materials below.
    for (const std::string& b : blocks) init += "game.register_block{id = '" + b + "'}\n";
    write_file(mods.path() / "leaver" / "init.lua",
               init + "game.register_on_player_leave(function(ev) " + leave_hook + " end)");
    auto set = handle::load_mod_set(mods.path(), std::nullopt, 64u << 20, 1'000'000, {});
    EXPECT_TRUE(set.ok());
    // The simulation expects a mod set whose registries are frozen, so registration is closed
    // before the set is moved into the arguments.
    EXPECT_TRUE(set->vm.close_registration().ok());
    SimulationArgs args;
    std::vector<std::string> materials;
    for (const std::string& b : blocks) materials.push_back("leaver:" + b);
    args.store.emplace(open(materials));
    for (const std::string& m : materials) args.material_names.emplace(m, material(m));
    if (fluids) {
      // Runs before the table is copied into the arguments, so whatever the store changes in it
      // reaches the simulation too.
      EXPECT_TRUE(args.store->load_fluid_ids(*fluids).ok());
      args.fluid_table = *fluids;
    }
    args.seed = 5;
    args.mods.emplace(std::move(set).value());
    // The template from which the domain registry test makes its instances.
    args.domain_templates = {script::DomainEntry{"dungeon", false, 1.0, true, std::nullopt}};
    args.shared = shared;
    // The control record is the one inside the shared state, so both name the same flags and
    // counters.
    args.control = shared->sim;
    return Simulation::start(std::move(args));
  }

  // `count(*)` gives one row even for an empty table, so the first element is there to parse.
  int64_t count(const std::string& table) { return std::stoll(query("SELECT count(*) FROM " + table).at(0)); }

  modload::testing::TempDir mods;
  std::shared_ptr<SharedState> shared = varnok::testing::make_state();
};

TEST_F(FinalSaveTest, EveryPlayerHearsGoodbyeBeforeAnySaveAndEveryDirtyChunkIsStoredAfter) {
  std::unique_ptr<Simulation> sim = start("game.is_operator(ev.player)");
  // Adding the two counts lets a single zero show that neither an inventory nor a chunk has been
  // written yet.
  auto witness = std::make_shared<LeaveWitness>([&] { return count("players") + count("chunks"); });
  sim->vm()->set_player_port(witness);

  const PlayerUuid ada = varnok::testing::player(1), bo = varnok::testing::player(2);
  // An inventory is enough to be told goodbye: neither player is inserted into the world here.
  for (const PlayerUuid& p : {ada, bo}) shared->store_inventory(p, shared->new_inventory());
  world::SimGenerator air(nullptr);
  for (int x = 0; x < 3; ++x) ASSERT_TRUE(sim->world_slot()->ensure_chunk("overworld", {x, 0, 0}, air).ok());
  // A newly made chunk is dirty without being edited, so these three are what the final save has
  // to write.
  ASSERT_EQ(sim->world_slot()->dirty_count(), 3u);

  sim->final_save();
  EXPECT_EQ(witness->left, (std::vector<PlayerUuid>{ada, bo}));
  // One count per player: a save slipped in between the two goodbyes would make the second one
  // nonzero.
  EXPECT_EQ(witness->rows_seen, (std::vector<int64_t>{0, 0}));
  EXPECT_FALSE(sim->world_slot().has_value());
  EXPECT_EQ(count("players"), 2);
  EXPECT_EQ(count("chunks"), 3);
}

// A leave hook that builds as the server stops: its edit is queued after the
// last tick, and the stop applies it before the chunks are flushed.
TEST_F(FinalSaveTest, AnEditALeaveHookQueuesIsOnDiskAfterTheStop) {
  // The hook logs what `set_block` answered, so "queued true" shows that the edit was accepted,
  // apart from whether it was later applied.
  std::unique_ptr<Simulation> sim =
      start("game.log('queued ' .. tostring(game.set_block({x = 1, y = 2, z = 3}, 'leaver:b')))", std::nullopt, {"b"});
  shared->store_inventory(varnok::testing::player(1), shared->new_inventory());
  log::Capture capture;
  EXPECT_TRUE(sim->final_save());
  ASSERT_EQ(capture.with_message("queued true").size(), 1u);
  WorldStore store = open({"leaver:b"});
  // Block (1, 2, 3) lies in chunk (0, 0, 0), which this test never made itself; the row exists
  // because of the queued edit.
  auto chunk = store.load_chunk("overworld", {0, 0, 0});
  ASSERT_TRUE(chunk.ok() && chunk->has_value());
  EXPECT_EQ((*chunk)->block_state(LocalBlockPos{1, 2, 3}).to_owned(), BlockState::uniform(material("leaver:b")));
}

// Players who left just before the stop: their records were queued by the
// tick and not yet written. The stop writes them; one the store refuses is
// reported and makes the stop unclean.
TEST_F(FinalSaveTest, RecordsQueuedByLeavesAreWrittenAndARefusedOneIsReported) {
  std::unique_ptr<Simulation> sim = start("");
  const PlayerUuid ada = varnok::testing::player(1), bo = varnok::testing::player(2);
  for (const PlayerUuid& p : {ada, bo}) shared->insert_player(p, {0, 0, 0}, 1);
  // This tick sees both players in the world. Once they are erased, the next tick finds them gone
  // and queues their records, which at that point are in memory only: two queued, no rows.
  sim->run_tick(1);
  for (const PlayerUuid& p : {ada, bo}) shared->store_inventory(p, shared->new_inventory());
  for (const PlayerUuid& p : {ada, bo})
    if (auto players = shared->players->lock(); players.ok()) (*players)->erase(p);
  sim->run_tick(2);
  ASSERT_EQ(sim->world_slot()->queued_players(), 2u);
  ASSERT_EQ(count("players"), 0);

  // Refuses only the row carrying bo's id; nothing is wrong with ada's own row.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON players WHEN NEW.uuid = '" + bo.to_hex() +
       "' BEGIN SELECT RAISE(ABORT, 'no room'); END;");
  log::Capture capture;
  EXPECT_FALSE(sim->final_save());
  // Written together, so both were refused at the stop: each is named.
  size_t named = 0, flush_failed = 0;
  for (const auto& event : capture.events()) {
    if (event.message.starts_with("could not save an inventory on shutdown: ")) ++named;
    if (event.message.starts_with("failed to flush the world on shutdown: ")) ++flush_failed;
  }
  EXPECT_EQ(named, 2u);
  EXPECT_EQ(flush_failed, 1u);
}

TEST_F(FinalSaveTest, RecordsQueuedByLeavesAreOnDiskAfterTheStop) {
  std::unique_ptr<Simulation> sim = start("");
  const PlayerUuid ada = varnok::testing::player(1);
  shared->insert_player(ada, {0, 0, 0}, 1);
  sim->run_tick(1);
  shared->store_inventory(ada, shared->new_inventory());
  // Same path as the test above but with no write refused: the leave is queued by the second tick,
  // and the stop alone puts it on disk.
  if (auto players = shared->players->lock(); players.ok()) (*players)->erase(ada);
  sim->run_tick(2);
  ASSERT_EQ(count("players"), 0);
  EXPECT_TRUE(sim->final_save());
  // Comparing the whole list also shows that ada is stored once, not a second time from her
  // inventory.
  EXPECT_EQ(query("SELECT uuid FROM players"), std::vector<std::string>{ada.to_hex()});
}

// Fluid a mod wrote into a chunk whose stored fluid never came in: the final
// save writes the stored layer with the writes laid over it, losing neither.
TEST_F(FinalSaveTest, FluidWrittenBeforeTheStoredFluidCameInIsLaidOverTheStoredRow) {
  Fluids fluids;
  FluidDef water;
  water.name = "m:water";
  ASSERT_TRUE(fluids.register_fluid(water).ok());
  {
    // The scope ends this store before `start` opens the world again. The ids are loaded into a
    // copy, so `fluids` reaches `start` as it was registered.
    WorldStore store = open({});
    Fluids copy = fluids;
    ASSERT_TRUE(store.load_fluid_ids(copy).ok());
    FluidLayer stored;
    // Index 0 and block (5, 6, 7) are different cells, so neither amount can replace the other and
    // both must survive the merge.
    stored.set_at(0, FluidWord::of(1, 27));
    ASSERT_TRUE(store.save_fluid("overworld", {0, 0, 0}, stored).ok());
  }
  std::unique_ptr<Simulation> sim = start("", fluids);
  {
    // The write guard is released at the end of this scope, before `final_save` needs the fluid
    // store.
    auto fluid = sim->fluid().write().value();
    ASSERT_TRUE(fluid::set_fluid_cell(fluid->domain_fluid("overworld"), BlockPos{5, 6, 7}, FluidWord::of(1, 13)));
  }
  EXPECT_TRUE(sim->final_save());

  WorldStore store = open({});
  Fluids copy = fluids;
  ASSERT_TRUE(store.load_fluid_ids(copy).ok());
  auto layer = store.load_fluid("overworld", {0, 0, 0}).value();
  ASSERT_TRUE(layer.has_value());
  // Only amounts are compared, in sorted order, so the test does not depend on how an index maps
  // to a position. A lost stored row would leave 13 alone, a lost write 27 alone.
  std::vector<uint16_t> amounts;
  for (uint32_t i = 0; i < kBlocksPerChunk; ++i)
    if (layer->at(i).is_wet()) amounts.push_back(layer->at(i).amount());
  std::sort(amounts.begin(), amounts.end());
  EXPECT_EQ(amounts, (std::vector<uint16_t>{13, 27}));
}

TEST_F(FinalSaveTest, AFailingLeaveHookIsReportedAndTheSavesStillHappen) {
  std::unique_ptr<Simulation> sim = start("error('no goodbyes')");
  shared->store_inventory(varnok::testing::player(1), shared->new_inventory());
  log::Capture capture;
  sim->final_save();
  auto lines = capture.events();
  size_t reported = 0;
  for (const log::Event& e : lines)
    if (e.message.starts_with("mod disabled after an on_player_leave failure at shutdown: ")) {
      ++reported;
      EXPECT_EQ(e.field("mod_id"), "leaver");
    }
  // One player leaves, so the hook fails once and is reported once, and the inventory row below is
  // still written.
  EXPECT_EQ(reported, 1u);
  EXPECT_EQ(count("players"), 1);
}

// A refused save is reported with its causes, one event a line: the log shows each cause on a
// line of its own instead of one line of escapes.
TEST_F(FinalSaveTest, ARefusedSaveIsLoggedOneEventALineOfItsCauses) {
  std::unique_ptr<Simulation> sim = start("");
  // Two triggers, so that writing to `meta` is refused whether the row is new or already there.
  exec("CREATE TRIGGER no_meta BEFORE INSERT ON meta BEGIN SELECT RAISE(FAIL, 'disk says no'); END;"
       "CREATE TRIGGER no_meta_update BEFORE UPDATE ON meta BEGIN SELECT RAISE(FAIL, 'disk says no'); END;");
  log::Capture capture;
  EXPECT_FALSE(sim->final_save());
  const std::vector<log::Event> events = capture.events();
  for (const log::Event& e : events) EXPECT_EQ(e.message.find('\n'), std::string::npos) << e.message;
  for (const char* headline : {"could not save the time of day: ", "could not save the world's domain skies: "}) {
    auto at = std::find_if(events.begin(), events.end(), [&](const log::Event& e) { return e.message.starts_with(headline); });
    ASSERT_NE(at, events.end()) << headline;
    // Both asserts must come before the dereferences below: the headline has to be found, and an
    // event has to follow it.
    ASSERT_NE(at + 1, events.end()) << headline;
    EXPECT_EQ(at->level, log::Level::Error);
    EXPECT_TRUE((at + 1)->message.starts_with("  caused by: ")) << (at + 1)->message;
    EXPECT_EQ((at + 1)->level, log::Level::Error);
  }
}

TEST_F(FinalSaveTest, TheDomainRegistryIsStoredWithQueuedDestructionsCarriedOut) {
  std::unique_ptr<Simulation> sim = start("");
  DomainHost& domains = *sim->domain_host();
  ASSERT_EQ(domains.create_instance("dungeon", "a"), "dungeon/a");
  ASSERT_EQ(domains.create_instance_at("dungeon", "b", DomainPosition{10, 20, 30}), "dungeon/b");
  // No tick runs after this call, so the final save itself has to carry the destruction out before
  // it stores the registry.
  ASSERT_TRUE(domains.destroy_domain("dungeon/a"));
  sim->final_save();

  WorldStore store = open({});
  EXPECT_EQ(store.load_domain_instances().value(), (TextPairs{{"dungeon/b", "dungeon"}}));
  EXPECT_EQ(store.load_domain_positions().value(), (std::vector<DomainPositionEntry>{{"dungeon/b", 10, 20, 30}}));
}

TEST_F(FinalSaveTest, AContainerHeldOpenIsSavedWithItsContentsAndTheInventoryWithoutItsView) {
  std::unique_ptr<Simulation> sim = start("");
  const PlayerUuid ada = varnok::testing::player(1);
  shared->store_inventory(ada, shared->new_inventory());
  // The number of views a fresh inventory has, taken as the baseline: opening the chest adds one,
  // and the saved inventory must be back at this number.
  const size_t views = shared->new_inventory().views.size();
  {
    // The scope frees both the container and the inventory lock before `final_save`, which works
    // on the same stores.
    auto store = sim->containers().lock().value();
    ASSERT_TRUE(store->make("chest", 2));
    Stack dirt;
    dirt.material = 1;
    dirt.units = 27;
    // Only the second of two slots is filled, so the check after the stop also covers the slot's
    // position and the empty slot before it.
    store->get_mut("chest")->slots[1] = dirt;
    auto inventories = shared->inventories.lock().value();
    ASSERT_TRUE(store->open("chest", ada, (*inventories)[ada].views));
    ASSERT_EQ((*inventories)[ada].views.size(), views + 1);
  }
  sim->final_save();

  world::ServerWorld world(open({}), 5);
  // This lookup resolves no name, so the checks below look at slots and units and leave the
  // material out.
  auto containers = world.load_containers([](std::string_view) { return std::optional<uint32_t>(); }).value();
  ASSERT_EQ(containers.containers.size(), 1u);
  EXPECT_EQ(containers.containers[0].first, "chest");
  ASSERT_EQ(containers.containers[0].second.slots.size(), 2u);
  ASSERT_TRUE(containers.containers[0].second.slots[1].has_value());
  EXPECT_EQ(containers.containers[0].second.slots[1]->units, 27u);
  auto saved = world.load_player(ada, shared->new_inventory()).value();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->inventory.views.size(), views);
  for (const Slots& view : saved->inventory.views) EXPECT_NE(view.name, "chest");
}

}  // namespace
}  // namespace varnok::sim
