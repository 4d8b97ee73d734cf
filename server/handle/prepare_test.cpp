#include "server/handle/prepare.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/log.h"
#include "core/modload/test_mods.h"
#include "core/persist/test_dir.h"
#include "server/world/sim_generator.h"
#include "server/worldgen/testing/patterned_ground.h"

namespace varnok::handle {
namespace {

using modload::testing::minimal_manifest;
using modload::testing::write_file;
using modload::testing::write_mod;

constexpr const char* kGround = varnok::testing::kPatternedGround;

// Each registers first, then spends two instructions an iteration: 19.6
// million in all loads under the server's budget of 20 million, 20.4 million
// does not.
constexpr const char* kUnder = R"(
  game.register_on_generate(function(buf, p) buf:set_block(p.x % 16, 15, 0, 3) end)
  local n = 0 for i = 1, 9800000 do n = n + i end
)";
constexpr const char* kOver = R"(
  game.register_block{id = 'glass'}
  game.register_on_world_init(function() error('the pre-pass of a refused mod ran') end)
  game.register_on_generate(function(buf) buf:fill_all(4) end)
  local n = 0 for i = 1, 10200000 do n = n + i end
)";

class PrepareStartTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("VARNOK_GEN_THREADS"); }

  void write_mods(const std::string& id, std::string_view init) {
    write_mod(dir / "mods", id, minimal_manifest(id));
    write_file(dir / "mods" / id / "init.lua", init);
  }

  testing::TestDir dir;
};

// Along the server's own start: the simulation's VM and four generation
// workers' VMs each load the set, side by side with the workers, and come to
// the same verdict on the mods near the limit; the workers then make the
// very chunks the tick's VM makes.
TEST_F(PrepareStartTest, AnInitLuaNearTheLimitHasOneVerdictInEveryVm) {
  constexpr uint64_t kWorkers = 4;
  write_mods("ground", kGround);
  write_mods("over", kOver);
  write_mods("under", kUnder);
  ServerOptions options;
  options.seed = 7;
  options.world_path = dir / "world";
  options.mods_path = dir / "mods";
  setenv("VARNOK_GEN_THREADS", "4", 1);
  log::Capture capture;

  auto world = load_world_mods(options);
  ASSERT_TRUE(world.ok()) << world.error().to_error();
  auto store = open_world_store(options.world_path, world->materials);
  ASSERT_TRUE(store.ok()) << store.error().to_error();
  auto prepared = prepare_start(options, std::move(world).value(), std::move(store).value(), 7);
  ASSERT_TRUE(prepared.ok()) << prepared.error().to_error();

  ASSERT_TRUE(prepared->args.mods);
  script::ModVm& vm = prepared->args.mods->vm;
  EXPECT_EQ(vm.shared_table_snapshot(), std::vector<std::string>{"over"});
  // Said once for every VM that refused it, naming them all, with the reason.
  auto refusals = capture.with_message("mod failed to load and is disabled; the rest of the set continues");
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].field("mod_id"), "over");
  EXPECT_EQ(refusals[0].field("vms"), "simulation, worldgen-0, worldgen-1, worldgen-2, worldgen-3");
  EXPECT_EQ(refusals[0].field("reason"), "varnok: instruction budget exceeded");
  EXPECT_TRUE(capture.with_message("mod failed to load in a generation worker and is disabled in every VM").empty());
  EXPECT_TRUE(capture.with_message("mod disabled in every generation worker").empty());
  EXPECT_TRUE(capture.with_message("disabling mod after a world pre-pass failure").empty());

  ASSERT_TRUE(prepared->args.generation_queue);
  worldgen::GenerationQueue& queue = *prepared->args.generation_queue;
  ASSERT_EQ(queue.worker_count(), kWorkers);
  auto everyone_worked = [&] {
    for (uint64_t i = 0; i < kWorkers; ++i)
      if (queue.clocks()[i].lock_ignoring_poison()->busy_total.count() == 0) return false;
    return true;
  };
  for (int32_t round = 0; round < 200 && !everyone_worked(); ++round) {
    size_t sent = 0;
    for (int32_t i = 0; i < int32_t(queue.limit()); ++i) sent += queue.submit("overworld", {i, 0, round}, 7) ? 1 : 0;
    std::vector<worldgen::GeneratedChunk> made;
    for (int wait = 0; wait < 60000 && made.size() < sent; ++wait) {
      for (worldgen::GeneratedChunk& chunk : queue.collect()) made.push_back(std::move(chunk));
      if (made.size() < sent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(made.size(), sent);
    for (const worldgen::GeneratedChunk& chunk : made) {
      SCOPED_TRACE(debug_string(chunk.pos));
      EXPECT_FALSE(chunk.terrain.failed);
      EXPECT_EQ(chunk.terrain.chunk.parts(), world::generate_chunk(vm, "overworld", 7, chunk.pos).chunk.parts());
    }
  }
  EXPECT_TRUE(everyone_worked());
}

// What a mod holds at load counts in every VM that loads it: one that holds
// more than a generation worker allows is refused by the workers, disabled
// in every VM, and what it made is given back before the world runs; a mod
// that holds less loads everywhere as before.
TEST_F(PrepareStartTest, AModHoldingMoreAtLoadThanAWorkerAllowsIsRefusedAndItsMemoryGivenBack) {
  write_mods("ground", kGround);
  // Each MiB a copy of one made once, joined to its number: new strings are charged by their
  // bytes, and 68 MiB made so fit the load's instruction budget.
  write_mods("hoarder",
             "local m = string.rep(string.rep('h', 1024), 1024) hoard = {} for i = 1, 68 do hoard[i] = m .. i end");
  write_mods("modest",
             "local k = string.rep('m', 1024) kept = {} for i = 1, 8 do kept[i] = string.rep(k, 1024) end");
  ServerOptions options;
  options.seed = 7;
  options.world_path = dir / "world";
  options.mods_path = dir / "mods";
  setenv("VARNOK_GEN_THREADS", "4", 1);
  log::Capture capture;

  auto world = load_world_mods(options);
  ASSERT_TRUE(world.ok()) << world.error().to_error();
  auto store = open_world_store(options.world_path, world->materials);
  ASSERT_TRUE(store.ok()) << store.error().to_error();
  auto prepared = prepare_start(options, std::move(world).value(), std::move(store).value(), 7);
  ASSERT_TRUE(prepared.ok()) << prepared.error().to_error();
  ASSERT_TRUE(prepared->args.mods);
  script::ModVm& vm = prepared->args.mods->vm;

  auto refusals = capture.with_message("mod failed to load in a generation worker and is disabled in every VM");
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].field("mod_id"), "hoarder");
  EXPECT_EQ(refusals[0].field("vms"), "worldgen-0, worldgen-1, worldgen-2, worldgen-3");
  EXPECT_TRUE(vm.disabled_mods()->contains("hoarder"));
  EXPECT_FALSE(vm.disabled_mods()->contains("modest"));
  constexpr size_t kMiB = 1024 * 1024;
  EXPECT_LT(vm.memory_held_by("hoarder"), kMiB);
  EXPECT_GE(vm.memory_held_by("modest"), 8 * kMiB);
  EXPECT_LT(vm.state().memory_used(), 24 * kMiB);
}

// The load clock moves on by `step` at every reading, so each mod's load
// takes exactly one step.
struct SteppingClock {
  static inline std::atomic<int64_t> step_ms{0};
  static inline std::atomic<int64_t> now_ms{0};
  static std::chrono::steady_clock::time_point read() {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms.fetch_add(step_ms.load())));
  }
};

// A mod slow to load is named once with its time, along the server's own
// start (the generation workers load the set too, and say nothing of it);
// one under the threshold is not named.
TEST_F(PrepareStartTest, AModSlowToLoadIsNamedOnceWithItsTime) {
  struct Case {
    int64_t step_ms;
    std::vector<std::string> said;  // seconds per mod, in load order
  };
  const std::vector<Case> cases = {{0, {}}, {999, {}}, {1000, {"1.00", "1.00"}}, {12340, {"12.34", "12.34"}}};
  write_mods("ground", kGround);
  write_mods("many", "for i = 1, 100 do game.register_block{id = 'b' .. i} end");
  setenv("VARNOK_GEN_THREADS", "2", 1);
  set_load_clock(&SteppingClock::read);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step_ms);
    SteppingClock::step_ms = c.step_ms;
    ServerOptions options;
    options.seed = 7;
    options.world_path = dir / ("world" + std::to_string(c.step_ms));
    options.mods_path = dir / "mods";
    log::Capture capture;
    auto world = load_world_mods(options);
    ASSERT_TRUE(world.ok()) << world.error().to_error();
    auto store = open_world_store(options.world_path, world->materials);
    ASSERT_TRUE(store.ok()) << store.error().to_error();
    auto prepared = prepare_start(options, std::move(world).value(), std::move(store).value(), 7);
    ASSERT_TRUE(prepared.ok()) << prepared.error().to_error();
    std::vector<std::string> mods;
    std::vector<std::string> said;
    for (const log::Event& e : capture.with_message("a mod took long to load")) {
      EXPECT_EQ(e.level, log::Level::Warn);
      mods.push_back(e.field("mod_id").value_or(""));
      said.push_back(e.field("seconds").value_or(""));
    }
    EXPECT_EQ(said, c.said);
    if (!said.empty()) {
      EXPECT_EQ(mods, (std::vector<std::string>{"ground", "many"}));
    }
  }
  set_load_clock(nullptr);
}

// A generator that fails on a worker is one event, from that worker's VM,
// naming every VM the tick then disables the mod in; spreading it says
// nothing more, and neither does the air chunk that stands in, nor another
// worker that met the same failure before the tick spread it.
TEST_F(PrepareStartTest, AGenerationFailureOnAWorkerIsOneEventNamingEveryVm) {
  write_mods("ground", kGround);
  write_mods("gen", "game.register_on_generate(function(buf, p) if p.y == 5 then error('deep\\nfault') end end)");
  ServerOptions options;
  options.seed = 7;
  options.world_path = dir / "world";
  options.mods_path = dir / "mods";
  setenv("VARNOK_GEN_THREADS", "2", 1);
  log::Capture capture;

  auto world = load_world_mods(options);
  ASSERT_TRUE(world.ok()) << world.error().to_error();
  auto store = open_world_store(options.world_path, world->materials);
  ASSERT_TRUE(store.ok()) << store.error().to_error();
  auto prepared = prepare_start(options, std::move(world).value(), std::move(store).value(), 7);
  ASSERT_TRUE(prepared.ok()) << prepared.error().to_error();
  ASSERT_TRUE(prepared->args.generation_queue);
  worldgen::GenerationQueue& queue = *prepared->args.generation_queue;
  size_t sent = 0;
  for (int32_t i = 0; i < 8; ++i) sent += queue.submit("overworld", {i, 5, 0}, 7) ? 1 : 0;
  ASSERT_GT(sent, 0u);
  std::vector<worldgen::GeneratedChunk> made;
  for (int wait = 0; wait < 60000 && made.size() < sent; ++wait) {
    for (worldgen::GeneratedChunk& chunk : queue.collect()) made.push_back(std::move(chunk));
    if (made.size() < sent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(made.size(), sent);
  size_t failed_in = 0;
  for (const worldgen::GeneratedChunk& chunk : made) {
    if (chunk.newly_disabled.empty()) continue;
    EXPECT_EQ(chunk.newly_disabled, std::vector<std::string>{"gen"});
    ++failed_in;
    // What the tick does with each answer.
    worldgen::disable_mod_everywhere(queue.shared_disabled_mods(), chunk.newly_disabled);
  }
  EXPECT_GE(failed_in, 1u);

  std::vector<log::Event> told;
  for (const log::Event& e : capture.events())
    if (e.level <= log::Level::Warn) told.push_back(e);
  ASSERT_EQ(told.size(), 1u) << told.back().message;
  EXPECT_EQ(told[0].level, log::Level::Error);
  EXPECT_EQ(told[0].message, "disabling mod after generation failure");
  EXPECT_EQ(told[0].field("mod_id"), "gen");
  EXPECT_EQ(told[0].field("error"), "mod `gen` errored in on_generate");
  EXPECT_TRUE(told[0].field("reason").value_or("").ends_with("gen/init.lua:1: deep\\nfault")) << *told[0].field("reason");
  EXPECT_EQ(told[0].field("vms"), "simulation, worldgen-0, worldgen-1");
}

}  // namespace
}  // namespace varnok::handle
