/*
 * Checks the registry readers against two kinds of input: what the `game.*` registration functions
 * file, and handwritten tables with malformed entries. Each test makes its own VM, fills a
 * registry, reads it back through `ModVm` and compares whole records. `file_registry` sets the
 * named value anew, so a test that calls it after a registration sees the handwritten table alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "core/script/readers/readers_test_support.h"
#include "core/script/registry_readers.h"
#include "core/script/test_support.h"

namespace varnok::script {
namespace {

using testing::file_registry;
using ::testing::ElementsAre;

// Arguments follow the field order of `ActionEntry`; all four are strings, so a swapped pair would
// still compile.
ActionEntry action(std::string id, std::string description, std::string mod, std::string key) {
  return ActionEntry{std::move(id), std::move(description), std::move(mod), std::move(key)};
}

TEST(ReadActions, RegistrationOrderWithEmptyFallbacks) {
  auto vm = testing::new_vm();
  // Mod `m` loads before `a`, so the expected order can come from registration but not from
  // sorting by id.
  testing::load(vm, "m", "game.register_action{id = 'jump', description = 'Jump', default_key = 'Space'}");
  testing::load(vm, "a", "game.register_action{id = 'dash'}");
  EXPECT_THAT(vm.read_actions(), ElementsAre(action("m:jump", "Jump", "m", "Space"), action("a:dash", "", "a", "")));

  // The entry without an id and the bare string vanish. In the third, the table given as
  // description reads as empty while the number 5 is taken as the text "5".
  file_registry(vm, "varnok.actions",
                "{{description = 'no id'}, {id = 'x', description = {}, mod_id = 5}, 'loose', {id = 'y'}}");
  EXPECT_THAT(vm.read_actions(), ElementsAre(action("x", "", "5", ""), action("y", "", "", "")));
}

TEST(ReadDomains, ByIdWithPositionOnlyWhenWhole) {
  auto vm = testing::new_vm();
  testing::load(vm, "m", R"(
    game.register_domain{id = 'moon', kind = 'sparse', scale = 2, position = {x = 10, y = -20, z = 30}}
    game.register_domain{id = 'hold', instanced = true}
  )");
  auto registered = vm.read_domains();
  ASSERT_EQ(registered.size(), 2u);
  EXPECT_EQ(registered[0], (DomainEntry{"m:hold", false, 1.0, true, std::nullopt}));
  EXPECT_EQ(registered[1], (DomainEntry{"m:moon", true, 2.0, false, std::array<int64_t, 3>{10, -20, 30}}));

  // `b` lacks z and so has no position; `c`, `d` and `e` are dropped for a missing scale, a
  // missing kind and not being a table. In `a`, the scale converts from a string, 1 counts as
  // true, and the coordinates show NaN to 0, -1.9 to -1 and 1e300 to the maximum.
  file_registry(vm, "varnok.domains", R"({
    b = {kind = 'voxel', scale = 1, position_x = 1, position_y = 2},
    a = {kind = 'Sparse', scale = '0.5', instanced = 1, position_x = 0/0, position_y = -1.9, position_z = 1e300},
    c = {kind = 'sparse'},
    d = {scale = 1},
    e = 'flat',
  })");
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  EXPECT_THAT(vm.read_domains(),
              ElementsAre(DomainEntry{"a", false, 0.5, true, std::array<int64_t, 3>{0, -1, kMax}},
                          DomainEntry{"b", false, 1.0, false, std::nullopt}));
}

TEST(ReadSoundBindings, NeedCueSoundAndMod) {
  auto vm = testing::new_vm();
  // Registration prefixes both the cue and the sound with the mod id.
  testing::load(vm, "m", "game.bind_sound('door', 'creak')");
  EXPECT_THAT(vm.read_sound_bindings(), ElementsAre(SoundBinding{"m:door", "m:creak", "m"}));
  file_registry(vm, "varnok.bindings", "{{cue = 'c', sound = 's'}, {cue = 'c', sound = 's', mod_id = 'm'}}");
  EXPECT_THAT(vm.read_sound_bindings(), ElementsAre(SoundBinding{"c", "s", "m"}));
}

TEST(ReadHudScripts, ReserveFallsBackToZero) {
  auto vm = testing::new_vm();
  // 130 fits; 70000 exceeds 16 bits and 'x' is no number, so both read as 0 while their entries
  // stay. `c` is dropped for want of a file.
  file_registry(vm, "varnok.hud_scripts",
                "{{mod_id = 'a', file = 'hud.lua', reserve = 130}, {mod_id = 'b', file = 'h.lua', reserve = 70000},"
                " {mod_id = 'c'}, {mod_id = 'd', file = 'd.lua', reserve = 'x'}}");
  EXPECT_THAT(vm.read_hud_scripts(), ElementsAre(HudScriptEntry{"a", "hud.lua", 130}, HudScriptEntry{"b", "h.lua", 0},
                                                 HudScriptEntry{"d", "d.lua", 0}));
}

TEST(ReadPictures, NeedIdModAndFile) {
  auto vm = testing::new_vm();
  file_registry(vm, "varnok.pictures", "{{id = 'm:p', mod_id = 'm', file = 'p.png'}, {id = 'm:q', mod_id = 'm'}}");
  EXPECT_THAT(vm.read_pictures(), ElementsAre(PictureEntry{"m:p", "m", "p.png"}));
}

TEST(ReadSettings, LeaveOutManifestSettingsOfDisabledModsOnly) {
  auto vm = testing::new_vm();
  // `bad:a` and `bad:b` share a mod and differ in the `manifest` flag, which decides that just the
  // first goes. `good:c` keeps its place with its default of -1 read as 0.
  file_registry(vm, "varnok.settings", R"({
    {id = 'bad:a', mod_id = 'bad', name = 'A', description = 'd', default = 1, manifest = true, options = {}},
    {id = 'bad:b', mod_id = 'bad', name = 'B', description = '', default = 2, options = {'x', 'y', 'z'}},
    {id = 'good:c', mod_id = 'good', manifest = true, default = -1, options = {'x', 7, {}}},
    {mod_id = 'good', name = 'no id'},
  })");
  // Disabled after the settings are filed: the filter works at read time, not at registration.
  vm.disabled_mods()->disable("bad");
  auto settings = vm.read_settings();
  ASSERT_EQ(settings.size(), 2u);
  EXPECT_EQ(settings[0], (SettingEntry{"bad", "bad:b", "B", "", wire::kSettingChoice, {"x", "y", "z"}, 2}));
  // A list with an entry that is not text reads as no options.
  EXPECT_EQ(settings[1], (SettingEntry{"good", "good:c", "", "", 0, {}, 0}));
}

TEST(ReadRandomTicks, MaterialsAscending) {
  auto vm = testing::new_vm();
  testing::load(vm, "m", R"(
    game.register_block{id = 'grass'}
    game.register_random_tick(40, function() end)
    game.register_random_tick('m:grass', function() end)
    game.register_random_tick(7, function() end)
  )");
  // 2 is the material `grass` received, which shows that a block registered by name is filed under
  // its number.
  EXPECT_THAT(vm.read_random_ticks(), ElementsAre(2, 7, 40));
  // 9 and '9' collapse into one material; 70000, -1 and `x` are no 16-bit materials.
  file_registry(vm, "varnok.random_ticks", "{[9] = true, ['9'] = true, [70000] = true, [-1] = true, x = true}");
  EXPECT_THAT(vm.read_random_ticks(), ElementsAre(9));
}

}  // namespace
}  // namespace varnok::script
