#include "server/startup/sim_tables.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/chunk.h"
#include "core/log.h"
#include "core/script/mod_vm.h"
#include "core/script/test_support.h"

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

TEST(GenerationWorkers, WorkersLoadTheirOwnVmsWithTheStoredMaps) {
  script::ModVm vm = closed(kMapReader);
  detgen::MapRecord map{"m", "h", Map::zeros(4, 1, 0, 0).value()};
  map.map.samples.assign(16, 2.5f);
  WorkerSetup setup;
  setup.load_vm = [] () -> Result<script::ModVm> { return closed(kMapReader); };
  setup.translation = MaterialTranslation::identity();
  setup.maps = {map};
  auto queue = spawn_generation_workers(&vm, std::move(setup), 1);
  ASSERT_TRUE(queue);
  ASSERT_TRUE(queue->submit("overworld", {0, 0, 0}, 9));
  std::vector<worldgen::GeneratedChunk> made;
  for (int i = 0; i < 60000 && made.empty(); ++i) {
    made = queue->collect();
    if (made.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(made.size(), 1u);
  EXPECT_FALSE(made[0].terrain.failed);
  EXPECT_EQ(made[0].terrain.chunk.cell_material(CellPos{0, 0, 0}), MaterialId{2});
}

TEST(GenerationWorkers, NoVmOrNoCountStartsNothingAndARefusalFallsBackToTheTick) {
  script::ModVm vm = closed(kMapReader);
  log::Capture capture;
  EXPECT_FALSE(spawn_generation_workers(nullptr, WorkerSetup{}, 2));
  EXPECT_FALSE(spawn_generation_workers(&vm, WorkerSetup{}, 0));
  EXPECT_TRUE(capture.events().empty());

  WorkerSetup setup;
  setup.load_vm = []() -> Result<script::ModVm> { return Error("could not load the mods: broken"); };
  setup.translation = MaterialTranslation::identity();
  EXPECT_FALSE(spawn_generation_workers(&vm, std::move(setup), 1));
  bool fell_back = false;
  for (const log::Event& e : capture.events()) {
    fell_back |= e.message.starts_with("terrain will generate on the tick: ") &&
                 e.message.find("could not load the mods: broken") != std::string::npos;
  }
  EXPECT_TRUE(fell_back);
}

}  // namespace
}  // namespace varnok::startup
