/*
 * Checks the fluid, material and rule tables against small Lua mods. Every test loads a mod,
 * closes registration and fills a registry from the VM, so that both sides number the materials
 * alike, and then runs a builder under a log capture. Translations are written by hand to make
 * world ids differ from runtime ids or be absent, which shows which of the two a table uses.
 */
#include "server/startup/material_tables.h"

#include <gtest/gtest.h>

#include "core/content_index.h"
#include "core/log.h"
#include "core/persist/idmap.h"
#include "core/script/test_support.h"

namespace varnok::startup {
namespace {

using script::testing::eval_ok;
using script::testing::load;
using script::testing::new_vm;
using script::testing::TempDir;

// The engine's registry as the start fills it: the VM's blocks in material order.
MaterialRegistry registry_of(script::ModVm& vm) {
  // Interning in the VM's order must give each block the number the VM already assigned. The check
  // inside the loop matters because every later expectation on ids rests on that agreement.
  MaterialRegistry registry;
  for (const script::BlockListEntry& block : vm.read_blocks()) EXPECT_EQ(registry.intern(block.id).value(), block.material);
  return registry;
}

// One fluid more than fits: the first fifteen get ids 1 to 15 and the last is logged and left out
// without disturbing them. The names are padded to two digits, so they sort the same as text and
// as numbers and f16 comes last either way.
TEST(FluidTable, FifteenFluidsFitAndTheSixteenthIsRefused) {
  script::ModVm vm = new_vm();
  load(vm, "m", R"(
    game.register_block{id = 'w'}
    for i = 1, 16 do game.register_fluid{id = string.format('f%02d', i), material = 'w'} end
  )");
  ASSERT_TRUE(vm.close_registration().ok());
  MaterialRegistry registry = registry_of(vm);
  log::Capture capture;
  FluidTable table = build_fluid_table(&vm, registry);
  ASSERT_EQ(table.ids.size(), 15u);
  // Checks the id both in the list and in the fluid registry. The ids start at 1, so the fluid at
  // index 0 has id 1 and the one at index 14 has id 15.
  for (uint8_t i = 0; i < 15; ++i) {
    EXPECT_EQ(table.ids[i].second, i + 1);
    EXPECT_EQ(table.fluids.id_of(table.ids[i].first), i + 1);
  }
  EXPECT_EQ(table.ids.back().first, "m:f15");
  auto refused = capture.with_message(
      "could not register a fluid: cannot register m:f16: only 15 fluids fit in a block's four id bits");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].target, kFluidLogTarget);
  EXPECT_EQ(refused[0].field("fluid"), "m:f16");
  // game.fluid_id answers the same ids.
  EXPECT_EQ(eval_ok(vm, "m", "return game.fluid_id('m:f15')"), "15");
}

// A rejected fluid must leave no gap: a gets 1, b is dropped, and c gets 2 instead of 3.
TEST(FluidTable, AFluidDrawnAsAnUnknownBlockGivesUpItsId) {
  script::ModVm vm = new_vm();
  load(vm, "m", R"(
    game.register_block{id = 'w'}
    game.register_fluid{id = 'a', material = 'w'}
    game.register_fluid{id = 'b', material = 'w'}
    game.register_fluid{id = 'c', material = 'w'}
  )");
  ASSERT_TRUE(vm.close_registration().ok());
  // Point `b` at a block the engine never interned (registration would refuse it).
  MaterialRegistry registry = registry_of(vm);
  // Rewrites the stored material directly in the VM's fluid table. `lua_setfield` pops the string,
  // so the two values left to pop are the fluid's entry and the table that holds it.
  ASSERT_TRUE(lua::protect(vm.lua(), [](lua_State* L) {
                lua::get_named(L, "varnok.fluids");
                lua_getfield(L, -1, "m:b");
                lua_pushstring(L, "m:nothing");
                lua_setfield(L, -2, "material");
                lua_pop(L, 2);
              }).ok());
  log::Capture capture;
  FluidTable table = build_fluid_table(&vm, registry);
  EXPECT_EQ(table.ids, (std::vector<std::pair<std::string, uint8_t>>{{"m:a", 1}, {"m:c", 2}}));
  auto warned = capture.with_message("a fluid names a block nothing registered; it will not be drawn");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("fluid"), "m:b");
  EXPECT_EQ(warned[0].field("material"), "m:nothing");
}

// Covers the join of registry, rules, textures and translation. The world ids are deliberately out
// of runtime order, and one material has none, so both the sorting and the omission show in the
// result.
TEST(MaterialTable, MaterialsAppearUnderTheirWorldIdsWithTheirRules) {
  TempDir mods;
  mods.write("m/init.lua", "");
  mods.write("m/stone.png", "stone");
  ContentIndex index;
  ASSERT_TRUE(index.add_mod("m", mods.path() / "m", {}).ok());
  script::ModVm vm = new_vm();
  load(vm, "m", R"(
    game.register_block{id = 'stone', textures = {all = 'stone.png'}, friction = 0.5, sounds = {step = 'step'}}
    game.register_block{id = 'ghost', textures = {all = 'ghost.png'}}
    game.register_block{id = 'unsaved'}
    game.register_item{id = 'coin'}
  )",
       mods.path());
  ASSERT_TRUE(vm.close_registration().ok());
  MaterialRegistry registry = registry_of(vm);
  MaterialTranslation translation;
  // stone 2 -> 7, ghost 3 -> 4, unsaved 4 has no world id, coin 5 -> 2.
  translation.to_world = {uint16_t{0}, uint16_t{1}, uint16_t{7}, uint16_t{4}, std::nullopt, uint16_t{2}};

  log::Capture capture;
  auto table = build_material_table(&vm, registry, translation, index);
  std::vector<std::pair<uint16_t, std::string>> ids;
  for (const auto& e : table) ids.emplace_back(e.material, e.id);
  EXPECT_EQ(ids, (std::vector<std::pair<uint16_t, std::string>>{
                     {0, "engine:air"}, {1, "engine:unknown"}, {2, "m:coin"}, {4, "m:ghost"}, {7, "m:stone"}}));
  // From here the index is the position after sorting by world id: 2 is the coin, 3 the ghost and
  // 4 the stone. The coin cannot be placed because it was registered as an item.
  EXPECT_FALSE(table[2].placeable);
  EXPECT_TRUE(table[4].placeable);
  EXPECT_EQ(table[4].texture, index.file_hash("m", "stone.png")->bytes);
  EXPECT_EQ(table[4].friction, 0.5f);
  // The mod wrote `step`; the rule carries it with the mod's prefix.
  EXPECT_EQ(table[4].step_sound, "m:step");
  EXPECT_FALSE(table[3].texture);
  auto missing = capture.with_message(
      "block declares a texture that is not in the mod directory; clients will draw the missing-texture placeholder");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].field("block"), "m:ghost");
  log_material_table(table);
  auto built = capture.with_message("material table built");
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].field("materials"), "5");
  // Two blocks declare a texture but only the stone's file exists, and the count covers entries
  // with a hash.
  EXPECT_EQ(built[0].field("textured"), "1");
}

// The translation leaves out two materials, yet their rules must still be present: the rule tables
// go by runtime id, and only `mapped_names` depends on world ids.
TEST(RuleTables, RulesAreKeyedByRuntimeMaterial) {
  script::ModVm vm = new_vm();
  load(vm, "m", R"(
    game.register_block{id = 'ore', hardness = 2, drops = {['m:gem'] = 3, ['m:nope'] = 1}}
    game.register_block{id = 'gem', whole = true, sweeps = false, friction = 0.25}
    game.register_block{id = 'glass', transparent = true, passable = true, washes_away = true,
                        light_emit = {r = 1, g = 2, b = 3}}
    game.register_item{id = 'coin'}
  )");
  ASSERT_TRUE(vm.close_registration().ok());
  MaterialRegistry registry = registry_of(vm);
  MaterialTranslation translation;
  // Four entries for six materials: ids past the end of the list have no world id.
  translation.to_world = {uint16_t{0}, uint16_t{1}, uint16_t{2}, uint16_t{3}};  // glass and coin unsaved
  // The engine's materials take 0 and 1, the blocks follow from 2 in the order they were
  // registered, and the item comes last.
  const MaterialId ore = 2, gem = 3, glass = 4, coin = 5;

  log::Capture capture;
  RuleTables t = build_rule_tables(&vm, registry, translation);
  EXPECT_EQ(t.mapped_names.size(), 4u);
  EXPECT_EQ(t.all_names.size(), 6u);
  EXPECT_EQ(t.hardness.at(ore).first, 2.0f);
  // No shape was given for the whole block, so it counts as filling all its cells.
  EXPECT_EQ(t.whole_shapes, (std::map<MaterialId, uint32_t>{{gem, kOccupancyFull}}));
  EXPECT_EQ(t.items, std::set<MaterialId>{coin});
  // The gem is whole with sweeping turned off, the only combination that keeps a block out of the
  // set.
  EXPECT_FALSE(t.sweeping.contains(gem));
  EXPECT_TRUE(t.sweeping.contains(ore) && t.sweeping.contains(glass));
  // `m:nope` is left out with one warning, while the valid drop beside it stays.
  EXPECT_EQ(t.drops.at(ore), (DropsTable{{gem, 3}}));
  ASSERT_EQ(capture.with_message("a block's `drops` names a material nobody registered; left out").size(), 1u);
  EXPECT_EQ(t.passable, std::vector<MaterialId>{glass});
  EXPECT_EQ(t.washes_away, std::vector<MaterialId>{glass});
  // Ore and glass keep the default of 1.0 and therefore have no entry.
  EXPECT_EQ(t.friction, (std::vector<MaterialFriction>{{gem, 0.25f}}));
  EXPECT_NE(t.light.emission.at(glass), 0);
  EXPECT_EQ(t.light.see_through.at(glass), 1);
}

}  // namespace
}  // namespace varnok::startup
