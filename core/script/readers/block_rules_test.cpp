/*
 * Checks the block rule and block texture readers from two sides: through mods that register
 * blocks and items, and through registry tables filed by hand. The first shows that what
 * registration stores is read back with names resolved; the second reaches values registration
 * need not produce, such as NaN, wrong types and unknown ids. Expected rules start from a default
 * `BlockRule` and change just the fields under test, so a whole-struct comparison also catches a
 * field that moved unasked. Both readers are also checked for their order, which is by material
 * and not by name or by Lua's table walk.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/script/readers/readers_test_support.h"
#include "core/script/registry_readers.h"
#include "core/script/test_support.h"

namespace varnok::script {
namespace {

using testing::file_registry;
using ::testing::ElementsAre;

constexpr wire::Rgb8 kUnit{128, 128, 128};

// The block id is the one field set, so everything else compares against the struct's own initial
// values.
BlockRule defaults(std::string block) {
  BlockRule rule;
  rule.block = std::move(block);
  return rule;
}

TEST(ReadBlockRules, ReadBackWhatBlocksRegisteredWithDefaultsForTheRest) {
  auto vm = testing::new_vm();
  // Materials are given in registration order, which is why the rules below can be indexed as
  // plain, coin, glow, grass, lamp. The flag `transparent = 1` comes back true because
  // registration files a boolean; the reader would not take the bare number.
  testing::load(vm, "core", R"(
    game.register_block{id = 'plain'}
    game.register_item{id = 'coin', name = 'Coin'}
    game.register_block{
      id = 'glow', name = 'Glowing stone', hardness = 1.5, dominance = 2, friction = 0.1, light_falloff = 15,
      light_emit = {r = 15}, flicker = {}, transparent = 1, passable = true, sway = true,
      whole = true, sweeps = false, shape = {'#########', '.........', '.........'},
      absorbs = {rate = 3, becomes = 'damp_dirt', fluid = 'other:water'},
      drops = {dirt = 27, ['other:sand'] = 9}, tags = {'stone', 'ore'},
      sounds = {step = 'crunch'}, tint = {strength = 0.5},
    }
    game.register_block{id = 'grass', billboard = 'cross', model = nil}
    game.register_block{id = 'lamp', model = 'lamp_model'}
  )");
  auto rules = vm.read_block_rules();
  ASSERT_EQ(rules.size(), 5u);

  // A block that filed nothing but `whole`, and an item, read the defaults; the item its name.
  EXPECT_EQ(rules[0], defaults("core:plain"));
  BlockRule coin = defaults("core:coin");
  coin.name = "Coin";
  EXPECT_EQ(rules[1], coin);

  BlockRule glow = defaults("core:glow");
  glow.hardness = 1.5f;
  glow.dominance = 2.0f;
  glow.friction = 0.1f;
  // The layer's nine cells are not neighbouring bits: its three rows sit nine bits apart, at bits
  // 0 to 2, 9 to 11 and 18 to 20.
  glow.shape = 0b111'000'000'111'000'000'111;  // the bottom layer
  glow.transparent = true;
  glow.passable = true;
  glow.sway = true;
  glow.whole = true;
  glow.sweeps = false;
  glow.light_emit = wire::Rgb8{15, 0, 0};
  glow.light_falloff = 15;
  glow.flicker = BlockFlicker{77, 8};  // the registration's defaults, depth 0.3 and rate 8
  // Strength 0.5 is 127.5 + 0.5, so 128 in 255ths; the period and both colours are defaults.
  glow.tint = BlockTint{128, 32, kUnit, kUnit};
  glow.absorbs = BlockAbsorbs{3, "core:damp_dirt", "other:water"};
  // A bare name takes the registering mod's prefix, while one that already has a prefix keeps it.
  glow.drops = std::vector<std::pair<std::string, uint32_t>>{{"core:dirt", 27}, {"other:sand", 9}};
  glow.tags = {"stone", "ore"};
  glow.step_sound = "core:crunch";
  glow.name = "Glowing stone";
  EXPECT_EQ(rules[2], glow);

  EXPECT_TRUE(rules[3].billboard);
  EXPECT_TRUE(rules[3].billboard_cross);
  EXPECT_EQ(rules[4].model, "core:lamp_model");
  EXPECT_TRUE(rules[4].whole);
}

// Rule tables written by hand: the clamps and quantisation of every field
// that has them, and the fields of the wrong type taking their defaults.
TEST(ReadBlockRules, ClampsAndQuantisesStoredValues) {
  // `rule` is the inside of a Lua table, and `expect` edits a default rule into the wanted answer.
  // An empty `expect` says that the input must leave the defaults alone.
  struct Case {
    std::string rule;
    std::function<void(BlockRule&)> expect;
  };
  // 0/0 is Lua's way to write NaN. The expected numbers follow the rounding in the reader: the
  // multiplier 0.85 is 108.8 + 0.5, stored as 109, and 1.5 is exactly 192.
  const Case cases[] = {
      {"light_emit = {r = 20, g = -3, b = 'x'}", [](BlockRule& r) { r.light_emit = wire::Rgb8{15, 0, 0}; }},
      {"absorbs = {rate = 40}", [](BlockRule& r) { r.absorbs.rate = 27; }},
      {"flicker = {depth = 0.5}", [](BlockRule&) {}},
      {"flicker = {depth = 1.5, rate = 0.2}", [](BlockRule& r) { r.flicker = BlockFlicker{255, 1}; }},
      {"flicker = {depth = -1, rate = 45}", [](BlockRule& r) { r.flicker = BlockFlicker{0, 30}; }},
      {"flicker = {depth = 0/0, rate = 0/0}", [](BlockRule& r) { r.flicker = BlockFlicker{0, 1}; }},
      {"tint = {strength = 1, scale = 0}", [](BlockRule&) {}},
      {"tint = {strength = 1, scale = -4}", [](BlockRule&) {}},
      {"tint = {strength = 1, scale = 0/0}", [](BlockRule&) {}},
      {"tint = {strength = 1, scale = math.huge}", [](BlockRule&) {}},
      {"tint = {strength = 0}", [](BlockRule&) {}},
      {"tint = {strength = 0, low = {0.9, 1.0, 0.85}}",
       [](BlockRule& r) { r.tint = BlockTint{0, 32, {115, 128, 109}, kUnit}; }},
      {"tint = {strength = 1.5, scale = 100000, high = {2.5, 0/0, -1}}",
       [](BlockRule& r) { r.tint = BlockTint{255, 65535, kUnit, {255, 128, 0}}; }},
      {"tint = {strength = 0.25, scale = 0.3, low = {0.5}}",
       [](BlockRule& r) { r.tint = BlockTint{64, 1, {64, 128, 128}, kUnit}; }},
      {"tint = {strength = 1, low = 'dark', high = {'x', 1.5}}",
       [](BlockRule& r) { r.tint = BlockTint{255, 32, kUnit, {128, 192, 128}}; }},
      {"billboard = 'Cross'", [](BlockRule&) {}},
      {"billboard = true", [](BlockRule& r) { r.billboard = true; }},
      {"billboard = 1", [](BlockRule&) {}},
      {"transparent = 'yes', sweeps = 'no', whole = 1", [](BlockRule&) {}},
      {"drops = {}", [](BlockRule& r) { r.drops.emplace(); }},
      {"drops = {['m:z'] = 1, ['m:a'] = 2.0, ['m:x'] = -1, ['m:y'] = 'lots'}",
       [](BlockRule& r) { r.drops = std::vector<std::pair<std::string, uint32_t>>{{"m:a", 2}, {"m:z", 1}}; }},
      {"hardness = 'soft', friction = '0.5', shape = 7, light_falloff = 300",
       [](BlockRule& r) {
         // The text '0.5' reads as a number and 'soft' does not, so friction changes and hardness
         // stays. The falloff of 300 does not fit a byte and reads as absent, not as 255.
         r.friction = 0.5f;
         r.shape = 7;
       }},
      {"tags = {'a', 3}, step_sound = {}, model = 'm:x'",
       [](BlockRule& r) {
         // The number 3 is taken as text, and a `step_sound` that is a table gives none. The next
         // case puts a table in the list, which costs the whole list.
         r.tags = {"a", "3"};
         r.model = "m:x";
       }},
      {"tags = {'a', {}}", [](BlockRule&) {}},
  };
  for (const Case& c : cases) {
    // A new VM for each case keeps one rule from reaching the next.
    auto vm = testing::new_vm();
    file_registry(vm, "varnok.blocks", "{['m:b'] = 2}");
    // The rule is filed under the one block that has a material; without the table above, the
    // reader would answer nothing.
    file_registry(vm, "varnok.block_rules", "{['m:b'] = {" + c.rule + "}}");
    BlockRule expected = defaults("m:b");
    c.expect(expected);
    // The rule text is printed on failure, as the loop gives no other hint of which case broke.
    EXPECT_THAT(vm.read_block_rules(), ElementsAre(expected)) << c.rule;
  }
}

TEST(ReadBlockRules, OneRulePerBlockByMaterial) {
  auto vm = testing::new_vm();
  file_registry(vm, "varnok.blocks", "{['m:c'] = 4, ['m:a'] = 9, ['m:b'] = 3}");
  // A rule that is no table must count as no rule, and one for an id without a material must not
  // add a block.
  file_registry(vm, "varnok.block_rules", "{['m:a'] = {hardness = 2}, ['m:b'] = 'not a table', ['m:gone'] = {}}");
  auto rules = vm.read_block_rules();
  ASSERT_EQ(rules.size(), 3u);
  // Materials 3, 4 and 9 put b before c before a, an order that sorting by id could not give.
  EXPECT_EQ(rules[0], defaults("m:b"));
  EXPECT_EQ(rules[1], defaults("m:c"));
  EXPECT_EQ(rules[2].block, "m:a");
  EXPECT_EQ(rules[2].hardness, 2.0f);

  // Without a rules table every block still has its rule.
  file_registry(vm, "varnok.block_rules", "false");
  EXPECT_EQ(vm.read_block_rules().size(), 3u);
}

TEST(ReadBlockTextures, RegisteredBlocksOnlyByMaterial) {
  auto vm = testing::new_vm();
  file_registry(vm, "varnok.blocks", "{['m:c'] = 4, ['m:a'] = 9, ['m:b'] = 3}");
  file_registry(vm, "varnok.block_textures", R"({
    ['m:a'] = {mod = 'm', path = 'a.png'},
    ['m:c'] = {mod = 'base', path = 'c.png'},
    ['m:nobody'] = {mod = 'm', path = 'n.png'},
    ['m:b'] = {mod = 'm'},
  })");
  // Material 4 comes before 9, so c leads. The entry for b is dropped for want of a path, and
  // 'm:nobody' because no block has that id.
  EXPECT_THAT(vm.read_block_textures(), ElementsAre(BlockTextureEntry{"m:c", "base", "c.png"},
                                                    BlockTextureEntry{"m:a", "m", "a.png"}));

  // As registration files them: items too.
  auto registered = testing::new_vm();
  // The images are written before the mod loads, under the root that `load` is handed.
  testing::TempDir dir;
  dir.write("m/t/stone.png", "png");
  dir.write("m/coin.png", "png");
  testing::load(registered, "m",
                "game.register_block{id = 'stone', textures = {all = 't/stone.png'}} game.register_block{id = 'bare'}"
                " game.register_item{id = 'coin', texture = 'coin.png'}",
                dir.path());
  // The block 'bare' named no texture and so has no entry. The item is listed because items are in
  // the block id map too, after the stone that was registered first.
  EXPECT_THAT(registered.read_block_textures(), ElementsAre(BlockTextureEntry{"m:stone", "m", "t/stone.png"},
                                                            BlockTextureEntry{"m:coin", "m", "coin.png"}));
}

}  // namespace
}  // namespace varnok::script
