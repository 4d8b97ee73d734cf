#include "server/startup/sim_tables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/chunk.h"
#include "core/log.h"
#include "core/script/mod_vm.h"
#include "core/script/test_support.h"
#include "server/world/lit_alone.h"
#include "server/world/sim_generator.h"
#include "server/worldgen/testing/patterned_ground.h"

namespace varnok::startup {
namespace {

using script::testing::load;
using script::testing::new_vm;

constexpr const char* kKeyframe = "{time = 0.5, sky = {0.5, 0.6, 0.7}, sun = {1, 1, 1}, intensity = 1}";

script::ModVm closed(const std::string& source) {
  script::ModVm vm = new_vm();
  load(vm, "m", source);
  EXPECT_TRUE(vm.close_registration().ok());
  return vm;
}

std::string sky(const std::string& fields) {
  return "game.register_sky{keyframes = {" + std::string(kKeyframe) + "}, " + fields + "}\n";
}

TEST(SkySetup, TheClockStartsAndRunsByOneSky) {
  struct Case {
    const char* name;
    std::string skies;
    uint32_t day_length;
    uint64_t start;
  };
  const Case cases[] = {
      {"a world sky", sky("day_length_ticks = 24000, start_time = 0.25"), 24000, 6000},
      // Both from the sky first in domain order, whatever the registration order.
      {"only domain skies",
       sky("domain = 'zeta', day_length_ticks = 1000, start_time = 0.5") +
           sky("domain = 'alpha', day_length_ticks = 2000, start_time = 0.25"),
       2000, 500},
      {"the world sky beats the domains'",
       sky("domain = 'alpha', day_length_ticks = 2000, start_time = 0.75") +
           sky("day_length_ticks = 100, start_time = 0.5"),
       100, 50},
      {"no sky", "", 0, 0},
  };
  for (const Case& c : cases) {
    script::ModVm vm = closed(c.skies);
    log::Capture capture;
    SkySetup setup = build_sky_table(&vm);
    EXPECT_EQ(setup.day_length_ticks, c.day_length) << c.name;
    EXPECT_EQ(setup.table.day_length_ticks(), c.day_length) << c.name;
    EXPECT_EQ(setup.start_of_day, c.start) << c.name;
    auto announced = capture.with_message("a mod registered a sky");
    EXPECT_EQ(announced.size(), c.day_length != 0 ? 1u : 0u) << c.name;
  }
}

TEST(DefaultTool, AModOutsideTheReferenceSetWinsThenTheLowestId) {
  struct Case {
    std::vector<std::pair<std::string, bool>> tools;  // id, marked default
    std::set<std::string, std::less<>> reference;
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      {{{"a:hand", true}, {"b:fist", true}}, {}, "a:hand"},
      {{{"a:hand", true}, {"b:fist", true}}, {"a"}, "b:fist"},
      {{{"a:hand", true}, {"b:fist", true}}, {"a", "b"}, "a:hand"},
      {{{"a:hand", false}, {"b:fist", true}}, {}, "b:fist"},
      {{{"a:hand", false}}, {}, std::nullopt},
      {{{"plain", true}, {"b:fist", true}}, {"plain"}, "b:fist"},
  };
  for (const Case& c : cases) {
    std::map<std::string, script::ToolSpec, std::less<>> tools;
    for (const auto& [id, is_default] : c.tools) {
      script::ToolSpec spec;
      spec.id = id;
      spec.is_default = is_default;
      tools.emplace(id, spec);
    }
    EXPECT_EQ(choose_default_tool(tools, c.reference), c.chosen) << c.chosen.value_or("none");
  }
}

TEST(BreakingRules, ViewsGrainAndToolsAreReported) {
  script::ModVm vm = closed(R"(
    game.register_block{id = 'stone', tags = {'rock'}}
    game.register_tool{id = 'pick', speeds = {['#rock'] = 4}, default = true}
    game.register_view{id = 'pouch', slots = 3}
    game.set_slot_grain(27)
    game.set_main_slots(36)
  )");
  MaterialRegistry registry;
  ASSERT_EQ(registry.intern("m:stone").value(), 2);
  log::Capture capture;
  BreakingRules rules = build_breaking_rules(&vm, registry, 7);
  EXPECT_EQ(rules.tool_speeds.at("m:pick"), (std::map<MaterialId, float>{{2, 4.0f}}));
  EXPECT_EQ(rules.default_tool, "m:pick");
  ASSERT_EQ(rules.views.size(), 1u);
  EXPECT_EQ(rules.views[0].name, "m:pouch");
  EXPECT_EQ(rules.slot_grain, 27u);
  EXPECT_EQ(rules.main_slots, 36u);
  EXPECT_EQ(capture.with_message("inventory views registered").at(0).field("views"), "1");
  EXPECT_EQ(capture.with_message("a right-click moves loose material in whole grains").size(), 1u);
  EXPECT_EQ(capture.with_message("the main inventory view is a fixed size").at(0).field("main_slots"), "36");
  auto built = capture.with_message("breaking rules built");
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].field("hardness"), "7");
  EXPECT_EQ(built[0].field("tools"), "1");

  log::Capture none;
  BreakingRules empty = build_breaking_rules(nullptr, registry, 0);
  EXPECT_EQ(empty.slot_grain, 1u);
  EXPECT_EQ(none.with_message("inventory views registered").at(0).field("views"), "0");
  EXPECT_TRUE(none.with_message("a right-click moves loose material in whole grains").empty());
}

TEST(Absorbers, EntriesSitAtTheirBlocksMaterial) {
  MaterialRegistry registry;
  for (const char* name : {"m:sponge", "m:wet", "m:moss"}) ASSERT_TRUE(registry.intern(name).ok());
  Fluids fluids;
  FluidDef water;
  water.name = "m:water";
  ASSERT_TRUE(fluids.register_fluid(water).ok());
  auto rule = [](std::string block, uint8_t rate, std::optional<std::string> becomes,
                 std::optional<std::string> fluid) {
    script::BlockRule r;
    r.block = std::move(block);
    r.absorbs = {rate, std::move(becomes), std::move(fluid)};
    return r;
  };
  const std::vector<script::BlockRule> rules = {
      rule("m:sponge", 3, "m:wet", "m:water"), rule("m:moss", 1, "m:nothing", "m:lava"),
      rule("m:unregistered", 2, std::nullopt, std::nullopt), rule("m:wet", 0, std::nullopt, std::nullopt)};
  std::vector<AbsorbRule> table = build_absorber_table(rules, registry, fluids);
  ASSERT_EQ(table.size(), 5u);  // up to moss, 4
  EXPECT_EQ(table[2].kind, AbsorbRule::DrinksAndBecomes);
  EXPECT_EQ(table[2].becomes, 3);
  EXPECT_EQ(table[2].rate, 3u);
  EXPECT_TRUE(table[2].has_filter);
  EXPECT_EQ(table[2].filter, 1);
  EXPECT_EQ(table[3].kind, AbsorbRule::None);
  EXPECT_EQ(table[4].kind, AbsorbRule::Drinks);  // unknown `becomes`: none
  EXPECT_EQ(table[4].filter, 0);                 // unknown fluid: 0
}

// A mod whose generator fills the chunk with its block only when it finds the
// stored map the world pre-pass made.
constexpr const char* kMapReader = R"(
  game.register_block{id = 'stone'}
  game.register_on_generate(function(buf, p)
    local d = game.density{op = 'map', map = game.map{name = 'h', side = 4, scale = 1}}
    if d:at(0, 0, 0, 0) == 2.5 then buf:fill_all(2) end
  end)
)";

// Waits for `count` answers; gives up after a minute so a broken pool fails
// the test instead of hanging it.
std::vector<worldgen::GeneratedChunk> collect(worldgen::GenerationQueue& queue, size_t count) {
  std::vector<worldgen::GeneratedChunk> made;
  for (int i = 0; i < 60000 && made.size() < count; ++i) {
    for (worldgen::GeneratedChunk& chunk : queue.collect()) made.push_back(std::move(chunk));
    if (made.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return made;
}

TEST(GenerationWorkers, WorkersLoadTheirOwnVmsAndTakeTheMapsThePrePassLeft) {
  script::ModVm vm = closed(kMapReader);
  WorkerSetup setup;
  setup.load_vm = [] () -> Result<script::ModVm> { return closed(kMapReader); };
  setup.translation = MaterialTranslation::identity();
  auto workers = start_generation_workers(&vm, std::move(setup), 1);
  ASSERT_TRUE(workers);
  EXPECT_TRUE(workers->refused_mods().empty());
  // The map exists only once the workers have loaded: as one the pre-pass made.
  detgen::MapRecord map{"m", "h", Map::zeros(4, 1, 0, 0).value()};
  map.map.samples.assign(16, 2.5f);
  worldgen::GenerationQueue queue = release_generation_workers(vm, std::move(*workers), {map});
  ASSERT_TRUE(queue.submit("overworld", {0, 0, 0}, 9));
  std::vector<worldgen::GeneratedChunk> made = collect(queue, 1);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_FALSE(made[0].terrain.failed);
  EXPECT_EQ(made[0].terrain.chunk.cell_material(CellPos{0, 0, 0}), MaterialId{2});
}

TEST(GenerationWorkers, NoVmOrNoCountStartsNothingAndARefusalFallsBackToTheTick) {
  script::ModVm vm = closed(kMapReader);
  log::Capture capture;
  EXPECT_FALSE(start_generation_workers(nullptr, WorkerSetup{}, 2));
  EXPECT_FALSE(start_generation_workers(&vm, WorkerSetup{}, 0));
  EXPECT_TRUE(capture.events().empty());

  WorkerSetup setup;
  setup.load_vm = []() -> Result<script::ModVm> { return Error("could not load the mods: broken"); };
  setup.translation = MaterialTranslation::identity();
  EXPECT_FALSE(start_generation_workers(&vm, std::move(setup), 1));
  bool fell_back = false;
  for (const log::Event& e : capture.events()) {
    fell_back |= e.message.starts_with("terrain will generate on the tick: ") &&
                 e.message.find("could not load the mods: broken") != std::string::npos;
  }
  EXPECT_TRUE(fell_back);
}

constexpr const char* kGround = varnok::testing::kPatternedGround;

// A terrain mod whose init.lua spends some 300,000 instructions once it has
// registered its block, its pre-pass and its generator: its count loads it
// under a budget of 1,000,000 and refuses it under one of 100,000.
constexpr const char* kHeavy = R"(
  game.register_block{id = 'glass'}
  game.register_on_world_init(function() error('the pre-pass of a mod that a VM refused ran') end)
  game.register_on_generate(function(buf) buf:fill_all(4) end)
  local n = 0
  for i = 1, 300000 do n = n + i end
)";

Result<script::ModVm> ground_and_heavy(uint32_t budget) {
  script::ModVm vm = new_vm(budget);
  load(vm, "ground", kGround);
  // As the mod-set loader does with a mod whose init.lua fails.
  if (!vm.load_mod("heavy", kHeavy, "/nonexistent/heavy").ok()) vm.disabled_mods()->disable("heavy");
  auto closed = vm.close_registration();
  if (!closed.ok()) return closed.error().to_error();
  return vm;
}

// The simulation's VM loads the heavy mod; the first worker to load gets a
// budget its init.lua does not fit (as a VM whose verdict differs for any
// reason would). Start-up disables the mod in the simulation's VM before the
// pre-pass, and in every worker before the first chunk, so the chunks are the
// same whichever worker made them, and the same as the tick's own.
TEST(GenerationWorkers, AModOneWorkerRefusedIsDisabledInEveryVmBeforeTheWorldStarts) {
  constexpr uint64_t kWorkers = 4;
  auto sim = ground_and_heavy(1'000'000);
  ASSERT_TRUE(sim.ok());
  script::ModVm& vm = *sim;
  ASSERT_FALSE(vm.disabled_mods()->contains("heavy"));
  ASSERT_EQ(vm.read_blocks().size(), 3u);  // what the refused VM registered too

  auto loads = std::make_shared<std::atomic<int>>(0);
  WorkerSetup setup;
  setup.load_vm = [loads]() -> Result<script::ModVm> {
    return ground_and_heavy(loads->fetch_add(1) == 0 ? 100'000 : 1'000'000);
  };
  setup.translation = MaterialTranslation::identity();
  log::Capture capture;
  auto workers = start_generation_workers(&vm, std::move(setup), kWorkers);
  ASSERT_TRUE(workers);
  EXPECT_EQ(loads->load(), 4);
  EXPECT_EQ(workers->refused_mods(), std::vector<std::string>{"heavy"});
  EXPECT_EQ(vm.disabled_mods()->entries(),
            (std::vector<script::DisabledMod>{{"heavy", "mod `heavy` failed to load in a generation worker"}}));

  // The pre-pass runs after the verdicts: the refused mod's never runs.
  auto pre_pass = vm.run_world_init();
  ASSERT_TRUE(pre_pass.ok());
  EXPECT_TRUE(pre_pass->empty());

  worldgen::GenerationQueue queue = release_generation_workers(vm, std::move(*workers), {});
  ASSERT_EQ(queue.worker_count(), kWorkers);
  auto everyone_worked = [&] {
    for (uint64_t i = 0; i < kWorkers; ++i) {
      auto clock = queue.clocks()[i].lock_ignoring_poison();
      if (clock->busy_total.count() == 0) return false;
    }
    return true;
  };
  const auto translation = std::make_shared<const MaterialTranslation>(MaterialTranslation::identity());
  std::vector<worldgen::GeneratedChunk> made;
  for (int32_t round = 0; round < 200 && !everyone_worked(); ++round) {
    size_t sent = 0;
    for (int32_t i = 0; i < int32_t(queue.limit()); ++i) sent += queue.submit("overworld", {round, 0, i}, 7) ? 1 : 0;
    std::vector<worldgen::GeneratedChunk> batch = collect(queue, sent);
    ASSERT_EQ(batch.size(), sent);
    for (worldgen::GeneratedChunk& chunk : batch) made.push_back(std::move(chunk));
  }
  ASSERT_TRUE(everyone_worked());
  for (const worldgen::GeneratedChunk& chunk : made) {
    SCOPED_TRACE(debug_string(chunk.pos));
    EXPECT_FALSE(chunk.terrain.failed);
    EXPECT_TRUE(chunk.newly_disabled.empty());
    world::GeneratedTerrain own = world::generate_chunk(vm, "overworld", 7, chunk.pos);
    EXPECT_EQ(chunk.terrain.chunk.parts(), own.chunk.parts());
    ASSERT_TRUE(chunk.worked.blob);
    auto own_blob = world::encode_on_worker(own.chunk, translation);
    ASSERT_TRUE(own_blob);
    EXPECT_EQ(chunk.worked.blob->bytes, own_blob->bytes);
  }
}

// Start-up can still be given up between the workers' load and their go:
// the workers, waiting for a go that never comes, are told so and end.
TEST(GenerationWorkers, WorkersGivenUpBeforeTheirGoEnd) {
  script::ModVm vm = closed(kMapReader);
  auto loads = std::make_shared<std::atomic<int>>(0);
  WorkerSetup setup;
  setup.load_vm = [loads]() -> Result<script::ModVm> {
    loads->fetch_add(1);
    return closed(kMapReader);
  };
  setup.translation = MaterialTranslation::identity();
  {
    auto workers = start_generation_workers(&vm, std::move(setup), 2);
    ASSERT_TRUE(workers);
  }  // dropped: the workers end, and the drop waits for them
  EXPECT_EQ(loads->load(), 2);
}

}  // namespace
}  // namespace varnok::startup
