/*
 * Checks the registry readers against what mods register and against tables filed straight into
 * the registry. The registered cases confirm that ids get their mod prefix and that registration's
 * defaults come through; the filed ones cover bad types, missing fields and numbers out of range.
 * Three kinds of answer are told apart: maps sorted by id, sequences in stored order, and skies
 * and clouds, where one mod is chosen and nothing falls back to another. Each test builds its own
 * VM, so registries filed in one do not reach the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/script/readers/readers_test_support.h"
#include "core/script/registry_readers.h"
#include "core/script/test_support.h"

namespace varnok::script {
namespace {

using testing::file_registry;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Takes a list of any record type with an `id`, so tests can compare which entries survived and in
// what order.
std::vector<std::string> ids_of(const auto& records) {
  std::vector<std::string> ids;
  for (const auto& record : records) ids.push_back(record.id);
  return ids;
}

// Every reader over a VM with nothing registered, and over registries that
// are not tables at all.
TEST(RegistryReaders, AnswerEmptyForEmptyOrMissingRegistries) {
  // Run on both VMs below, so a new reader added here is checked against an empty and a broken
  // registry alike.
  auto check_empty = [](ModVm& vm) {
    EXPECT_THAT(vm.read_blocks(), IsEmpty());
    EXPECT_THAT(vm.read_items(), IsEmpty());
    EXPECT_THAT(vm.read_tools(), IsEmpty());
    EXPECT_THAT(vm.read_views(), IsEmpty());
    EXPECT_THAT(vm.read_fluids(), IsEmpty());
    EXPECT_THAT(vm.read_skies(), IsEmpty());
    EXPECT_EQ(vm.read_clouds(), std::nullopt);
    EXPECT_THAT(vm.read_models(), IsEmpty());
    EXPECT_THAT(vm.read_sounds(), IsEmpty());
    EXPECT_THAT(vm.read_fonts(), IsEmpty());
    EXPECT_THAT(vm.read_pictures(), IsEmpty());
    EXPECT_THAT(vm.entity_steppers(), IsEmpty());
    EXPECT_THAT(vm.read_actions(), IsEmpty());
    EXPECT_THAT(vm.read_domains(), IsEmpty());
    EXPECT_THAT(vm.read_sound_bindings(), IsEmpty());
    EXPECT_THAT(vm.read_settings(), IsEmpty());
    EXPECT_THAT(vm.read_random_ticks(), IsEmpty());
    EXPECT_THAT(vm.read_block_rules(), IsEmpty());
    EXPECT_THAT(vm.read_hud_scripts(), IsEmpty());
    EXPECT_THAT(vm.read_block_textures(), IsEmpty());
  };
  auto fresh = testing::new_vm();
  testing::load(fresh, "m", "");
  check_empty(fresh);

  auto broken = testing::new_vm();
  // A string under each key must read like a missing registry, not raise an error or give a
  // partial answer.
  for (const char* key : registry_tables()) file_registry(broken, key, "'not a table'");
  // This registry ends up missing instead of holding the wrong type.
  file_registry(broken, "varnok.random_ticks", "nil");
  check_empty(broken);
}

// What the registration functions file is what the readers read back.
TEST(RegistryReaders, ReadBackWhatModsRegistered) {
  auto vm = testing::new_vm();
  // The tool 'axe' gives nothing but an id, to bring out registration's defaults beside the fully
  // described 'pick'.
  testing::load(vm, "m", R"(
    game.register_block{id = 'stone'}
    game.register_item{id = 'coin'}
    game.register_block{id = 'dirt'}
    game.register_tool{id = 'pick', brush = 'subnode', speed_multiplier = 2, speeds = {stone = 3}, default = true,
                       name = 'Pick'}
    game.register_tool{id = 'axe'}
    game.register_fluid{id = 'water', material = 'water_block', color = {r = 10, g = 20, b = 30}, tick_rate = 5,
                        opacity = 0.5, waterlogs_at = 9, evaporates = 100, light_falloff = 2, washes = false}
    game.register_view{id = 'bag', slots = 9}
    game.register_sound{id = 'ping', file = 'ping.ogg', gain = 0.5}
    game.register_font{id = 'serif', file = 'serif.ttf'}
    game.register_clouds{}
  )");

  // Blocks and items draw materials from one sequence, so the coin takes 3 between stone and dirt
  // and is listed among the blocks.
  EXPECT_THAT(vm.read_blocks(), ElementsAre(BlockListEntry{"m:stone", 2}, BlockListEntry{"m:coin", 3},
                                            BlockListEntry{"m:dirt", 4}));
  // The item registry, by contrast, holds just what was registered as an item.
  EXPECT_THAT(vm.read_items(), ElementsAre("m:coin"));

  auto tools = vm.read_tools();
  // Two tools must be there before the indexing below. They come by id, so the axe is first
  // although it was registered last.
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0].id, "m:axe");
  EXPECT_EQ(tools[0].brush, Brush::Block);
  EXPECT_EQ(tools[0].speed_multiplier, 1.0f);
  EXPECT_THAT(tools[0].speeds, IsEmpty());
  EXPECT_FALSE(tools[0].is_default);
  EXPECT_EQ(tools[0].name, std::nullopt);
  EXPECT_EQ(tools[1].id, "m:pick");
  EXPECT_EQ(tools[1].brush, Brush::Subnode);
  EXPECT_EQ(tools[1].speed_multiplier, 2.0f);
  // The key in `speeds` was written as a bare 'stone' and comes back with the mod's prefix.
  EXPECT_THAT(tools[1].speeds, ElementsAre(std::pair<std::string, float>{"m:stone", 3.0f}));
  EXPECT_TRUE(tools[1].is_default);
  EXPECT_EQ(tools[1].name, "Pick");

  auto fluids = vm.read_fluids();
  ASSERT_EQ(fluids.size(), 1u);
  EXPECT_EQ(fluids[0].id, "m:water");
  // The material is a block name and is given its prefix even though no such block was registered
  // here.
  EXPECT_EQ(fluids[0].material, "m:water_block");
  EXPECT_EQ(fluids[0].waterlogs_at, 9u);
  EXPECT_EQ(fluids[0].evaporates, 100u);
  EXPECT_EQ(fluids[0].color, (std::array<uint8_t, 3>{10, 20, 30}));
  EXPECT_EQ(fluids[0].tick_rate, 5);
  EXPECT_EQ(fluids[0].opacity, 0.5f);
  EXPECT_EQ(fluids[0].light_falloff, 2);
  EXPECT_FALSE(fluids[0].washes);

  EXPECT_THAT(vm.read_views(), ElementsAre(ViewEntry{"m:bag", 9}));
  EXPECT_THAT(vm.read_sounds(), ElementsAre(SoundSpec{"m:ping", "m", "ping.ogg", 0.5f, 0.0f}));
  EXPECT_THAT(vm.read_fonts(), ElementsAre(FontSpec{"m:serif", "m", "serif.ttf"}));
  auto clouds = vm.read_clouds();
  ASSERT_TRUE(clouds);
  // An empty registration files the default deck after clamping, so the expected value has to be
  // clamped as well.
  EXPECT_EQ(*clouds, CloudSpec{}.clamp());
}

// The registrations that name files, and skies, read back as filed.
TEST(RegistryReaders, ReadBackFilesAndSkiesModsRegistered) {
  auto vm = testing::new_vm();
  testing::TempDir dir;
  // The files are written before the load, which is given this directory as its root.
  dir.write("m/hud.lua", "-- hud");
  dir.write("m/pics/sun.png", "png");
  testing::load(vm, "m", R"(
    game.register_model{id = 'cow', file = 'cow.glb', scale = 2, texture = 'cow.png'}
    game.register_hud_script{file = 'hud.lua', reserve = 64}
    game.register_picture{file = 'pics/sun.png', id = 'sun'}
    local frame = {time = 0.5, sky = {0.5, 0.6, 0.7}, sun = {1, 1, 1}, intensity = 1}
    game.register_sky{day_length_ticks = 2400, keyframes = {frame}, start_time = 0.25}
    game.register_sky{domain = 'm:moon', day_length_ticks = 100, keyframes = {frame}, cave_fog = {0, 0, 1}}
  )",
                dir.path());
  EXPECT_THAT(vm.read_models(), ElementsAre(ModelSpec{"m:cow", "m", "cow.glb", 2.0f, "cow.png"}));
  EXPECT_THAT(vm.read_hud_scripts(), ElementsAre(HudScriptEntry{"m", "hud.lua", 64}));
  EXPECT_THAT(vm.read_pictures(), ElementsAre(PictureEntry{"m:sun", "m", "pics/sun.png"}));
  auto skies = vm.read_skies();
  // One sky has no domain and one has 'm:moon', so both survive the rule of one per domain, and
  // the one without a domain comes first.
  ASSERT_EQ(skies.size(), 2u);
  EXPECT_EQ(skies[0].domain, std::nullopt);
  EXPECT_EQ(skies[0].day_length_ticks, 2400u);
  EXPECT_EQ(skies[0].start_time, 0.25f);
  EXPECT_EQ(skies[1].domain, "m:moon");
  EXPECT_EQ(skies[1].cave_fog, (std::array<float, 3>{0, 0, 1}));
  // Both skies were given the same `frame` table, and each must still read its own keyframe from
  // it.
  EXPECT_EQ(skies[1].keyframes.size(), 1u);
}

TEST(RegistryReaders, BlocksComeBackByMaterialWhateverTheTableHolds) {
  auto vm = testing::new_vm();
  file_registry(vm, "varnok.blocks",
                "{['m:c'] = 3, ['m:a'] = 1, ['m:b'] = 2.0, ['m:far'] = 70000, ['m:neg'] = -1, ['m:half'] = 2.5,"
                " ['m:text'] = {}}");
  // 2.0 reads as the whole number 2. The other four are left out: 70000 is too large for a
  // material, -1 is negative, 2.5 has a fraction and a table is no number.
  EXPECT_THAT(vm.read_blocks(),
              ElementsAre(BlockListEntry{"m:a", 1}, BlockListEntry{"m:b", 2}, BlockListEntry{"m:c", 3}));
}

// Maps come back by id, byte-wise, whatever order Lua walks them in; entries
// that do not read are left out and the rest still read.
TEST(RegistryReaders, MapsAreSortedByIdAndSkipWhatDoesNotRead) {
  auto vm = testing::new_vm();
  // The values differ on purpose: an item counts by its key, even when the value is false.
  file_registry(vm, "varnok.items", "{['m:z'] = true, ['m:B'] = false, ['m:a'] = 1}");
  file_registry(vm, "varnok.views", "{['m:z'] = 4, ['m:a'] = '7', ['m:neg'] = -1, ['m:half'] = 1.5}");
  file_registry(vm, "varnok.tools", R"({
    ['m:z'] = {brush = 'block', speed = '1.5'},
    ['m:chisel'] = {brush = 'chisel', speed = 1},
    ['m:nospeed'] = {brush = 'block'},
    ['m:odd'] = {brush = 'subnode', speed = 2, speeds = 5, default = 0, name = {}},
    ['m:mixed'] = {brush = 'block', speed = 1, speeds = {['#soil'] = 2, ['m:x'] = 'fast', [7] = '3'}},
    ['m:notable'] = 'pick',
  })");
  // Capital letters come before small ones in byte order, so 'm:B' leads 'm:a'.
  EXPECT_THAT(vm.read_items(), ElementsAre("m:B", "m:a", "m:z"));
  EXPECT_THAT(vm.read_views(), ElementsAre(ViewEntry{"m:a", 7}, ViewEntry{"m:z", 4}));

  auto tools = vm.read_tools();
  // Three entries are gone: the chisel for its unknown brush, one for its missing speed and one
  // for not being a table.
  EXPECT_THAT(ids_of(tools), ElementsAre("m:mixed", "m:odd", "m:z"));
  ASSERT_EQ(tools.size(), 3u);
  // Pairs that are not (text, number) are dropped; a number key reads as its text.
  auto speeds = tools[0].speeds;
  // `tool_entry` keeps Lua's walk order for the pairs, so they are sorted here before the
  // comparison.
  std::sort(speeds.begin(), speeds.end());
  EXPECT_THAT(speeds, ElementsAre(std::pair<std::string, float>{"#soil", 2.0f}, std::pair<std::string, float>{"7", 3.0f}));
  // A `speeds` that is no table is no speeds; `default` is read for its truth.
  EXPECT_THAT(tools[1].speeds, IsEmpty());
  EXPECT_TRUE(tools[1].is_default);
  EXPECT_EQ(tools[1].name, std::nullopt);
  EXPECT_FALSE(tools[2].is_default);
  // The speed was stored as the text '1.5' and is read as a number.
  EXPECT_EQ(tools[2].speed_multiplier, 1.5f);
}

TEST(RegistryReaders, FluidsNeedEveryField) {
  auto vm = testing::new_vm();
  // Holds the required fields and leaves out `washes`; `evaporates` and `light_falloff` are 0 to
  // show that zero is a value and not an absence.
  const std::string whole =
      "material = 'm:w', waterlogs_at = 14, evaporates = 0, color_r = 1, color_g = 2, color_b = 3, tick_rate = 1,"
      " opacity = 0.25, light_falloff = 0";
  // 'm:big' names `color_r` twice and counts on the later 256 standing, which does not fit a byte
  // and so rejects the fluid.
  file_registry(vm, "varnok.fluids",
                "{['m:b'] = {" + whole + ", washes = 'yes'}, ['m:a'] = {" + whole +
                    "}, ['m:nocolour'] = {material = 'm:w', waterlogs_at = 14, evaporates = 0, tick_rate = 1,"
                    " opacity = 1, light_falloff = 0}, ['m:big'] = {" +
                    whole + ", color_r = 256}}");
  auto fluids = vm.read_fluids();
  ASSERT_EQ(ids_of(fluids), (std::vector<std::string>{"m:a", "m:b"}));
  // A missing `washes` is false, while the text 'yes' is true because the field is read for its
  // truth.
  EXPECT_FALSE(fluids[0].washes);
  EXPECT_TRUE(fluids[1].washes);
  EXPECT_EQ(fluids[1].color, (std::array<uint8_t, 3>{1, 2, 3}));
}

class ReadSkies : public ::testing::Test {
 protected:
  // Builds one entry of the sky table, keyed by mod and domain so that several mods can offer the
  // same domain. An empty `domain` leaves the field out, which makes it a default sky. The
  // intensity serves as a mark to tell entries apart.
  static std::string sky(const std::string& mod, const std::string& domain, double intensity) {
    return "['" + mod + "|" + domain + "'] = {mod_id = '" + mod + "'" +
           (domain.empty() ? "" : ", domain = '" + domain + "'") +
           ", day_length_ticks = 100, keyframes = {{time = 0, sky = {0, 0, 0}, sun = {1, 1, 1}, intensity = " +
           std::to_string(intensity) + "}}}";
  }
  // The test framework builds the fixture anew for each test, so the reference mods set in one do
  // not carry over.
  ModVm vm_ = testing::new_vm();
};

TEST_F(ReadSkies, OnePerDomainDefaultFirstAndNonReferenceModsWin) {
  // Must be set before the read, as the choice between mods looks at this set.
  vm_.reference_mods().insert("base");
  // The entries are mixed in mod and domain, and `base` offers one for each domain, so it must
  // lose twice and win once.
  file_registry(vm_, "varnok.skies",
                std::string("{").append(sky("zeta", "moon", 0.1)) + "," + sky("alpha", "moon", 0.2) + "," +
                    sky("base", "", 0.3) + "," + sky("base", "mars", 0.4) + "," + sky("zeta", "", 0.5) + "," +
                    sky("base", "moon", 0.6) + "}");
  auto skies = vm_.read_skies();
  ASSERT_EQ(skies.size(), 3u);
  // The default sky: a reference mod gives way to any other.
  EXPECT_EQ(skies[0].domain, std::nullopt);
  EXPECT_EQ(skies[0].mod_id, "zeta");
  // Mars: only the reference mod gave one, so it is used.
  EXPECT_EQ(skies[1].domain, "mars");
  EXPECT_EQ(skies[1].mod_id, "base");
  // Moon: the lowest mod id outside the reference set.
  EXPECT_EQ(skies[2].domain, "moon");
  EXPECT_EQ(skies[2].mod_id, "alpha");
  // 0.2 is the intensity given to alpha's moon, so this shows that the sky's content, not just its
  // mod id, came from the chosen entry.
  EXPECT_FLOAT_EQ(skies[2].keyframes.at(0).intensity, 0.2f);
}

TEST_F(ReadSkies, AnUnreadableChoiceLeavesItsDomainWithoutASky) {
  // Mod 'a' is chosen for its lower id, but its entry has no day length and no keyframes. The good
  // sky of 'b' must not step in for it.
  file_registry(vm_, "varnok.skies",
                std::string("{").append(sky("b", "moon", 0.1)) +
                    ", ['a|moon'] = {mod_id = 'a', domain = 'moon', keyframes = {}}}");
  EXPECT_THAT(vm_.read_skies(), IsEmpty());
}

TEST(RegistryReaders, CloudsComeFromOneModAndNeverFallBack) {
  // A complete deck, so that each variant below differs by the one field appended after it.
  const std::string deck =
      "base = 100, thickness = 10, cell = 4, detail = 2, frequency = 0.5, octaves = 3, towers = 1, drift_x = 1,"
      " drift_z = 2, evolve = 0.1, colour0 = 1, colour1 = 1, colour2 = 1, shade0 = 0.5, shade1 = 0.5, shade2 = 0.5";
  auto vm = testing::new_vm();
  vm.reference_mods().insert("base");
  // The appended `base` is a repeated key meant to replace the 100 in `deck`; the height then
  // tells which mod's deck was read.
  file_registry(vm, "varnok.clouds", "{base = {" + deck + "}, zeta = {" + deck + ", base = 300}, alpha = {" + deck +
                                         ", base = 200}}");
  auto clouds = vm.read_clouds();
  ASSERT_TRUE(clouds);
  // 200 is alpha's height: `base` gives way as a reference mod, and alpha comes before zeta.
  EXPECT_EQ(clouds->base, 200.0f);
  EXPECT_EQ(clouds->drift_z, 2.0f);
  EXPECT_EQ(clouds->detail, 2);
  EXPECT_EQ(clouds->shade, (std::array<float, 3>{0.5f, 0.5f, 0.5f}));

  // The chosen deck does not read (octaves out of range): none, not zeta's.
  file_registry(vm, "varnok.clouds", "{alpha = {" + deck + ", octaves = 300}, zeta = {" + deck + "}}");
  EXPECT_EQ(vm.read_clouds(), std::nullopt);
}

TEST(RegistryReaders, SequencesKeepRegistrationOrderWithFallbacks) {
  auto vm = testing::new_vm();
  file_registry(vm, "varnok.models",
                "{{id = 'm:z', mod_id = 'm', file = 'z.glb'}, 'not a table',"
                " {id = 'm:nofile', mod_id = 'm'},"
                " {id = 'm:a', mod_id = 'm', file = 'a.glb', scale = 2, texture = 'a.png'}}");
  // The `nil` leaves a hole at index 3, so the complete sound behind it is out of reach.
  file_registry(vm, "varnok.sounds",
                "{{id = 'm:s', mod_id = 'm', file = 's.ogg', gain = 'x'}, {id = 'm:t', mod_id = 'm', file = 't.ogg',"
                " gain = 0.25, pitch_variance = 0.5}, nil, {id = 'm:after_gap', mod_id = 'm', file = 'g.ogg'}}");
  file_registry(vm, "varnok.entity_steppers", "{'b', {}, 'a', 7}");
  // The second and third entries are skipped, one for being no table and one for having no file,
  // and z stays ahead of a because sequences are not sorted.
  EXPECT_THAT(vm.read_models(), ElementsAre(ModelSpec{"m:z", "m", "z.glb", 1.0f, std::nullopt},
                                            ModelSpec{"m:a", "m", "a.glb", 2.0f, "a.png"}));
  // Reading stops at the first missing index.
  EXPECT_THAT(vm.read_sounds(), ElementsAre(SoundSpec{"m:s", "m", "s.ogg", 1.0f, 0.0f},
                                            SoundSpec{"m:t", "m", "t.ogg", 0.25f, 0.5f}));
  // The table among the names is dropped and the number 7 comes back as text, with the stored
  // order kept.
  EXPECT_THAT(vm.entity_steppers(), ElementsAre("b", "a", "7"));
}

TEST(RegistryReaders, FontsStopAfterEightThatRead) {
  auto vm = testing::new_vm();
  std::string fonts = "{";
  for (int i = 1; i <= 9; ++i) {
    // Nine fonts are filed and the second lacks its file, so exactly eight can be read.
    fonts += "{id = 'f" + std::to_string(i) + "', mod_id = 'm'" + (i == 2 ? "" : ", file = 'f.ttf'") + "},";
  }
  file_registry(vm, "varnok.fonts", fonts + "}");
  // f9 is present because the skipped f2 does not count towards the limit; counting entries
  // instead would have ended the list at f8.
  EXPECT_THAT(ids_of(vm.read_fonts()), ElementsAre("f1", "f3", "f4", "f5", "f6", "f7", "f8", "f9"));
}

}  // namespace
}  // namespace varnok::script
