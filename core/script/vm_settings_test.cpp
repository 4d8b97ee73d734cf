/*
 * Drives the settings, answers and inventory counts of a mod VM through its public calls and
 * checks them from both sides: what the registry holds, and what a mod sees through
 * `game.setting`. Several tests replace a registry value with file_registry to reach states that
 * the normal calls would not produce, such as a missing table or a count of the wrong type. The
 * order of calls matters: manifest settings are installed before the mod is loaded, which is why
 * they come first in the list.
 */
#include "core/script/vm_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/identity/uuid.h"
#include "core/log.h"
#include "core/script/api/api_test_support.h"
#include "core/script/readers/readers_test_support.h"
#include "core/script/registry_readers.h"

namespace varnok::script {
namespace {

using modload::ManifestSetting;
using testing::file_registry;
using testing::registry_entry;
using ::testing::ElementsAre;

// A player id whose bytes are zero except the first, so different arguments give different players
// and the hex form sorts by that byte.
PlayerUuid player(uint8_t first) {
  std::array<uint8_t, 32> bytes{};
  bytes[0] = first;
  return PlayerUuid(bytes);
}

TEST(ManifestSettings, DefaultsBecomeZeroBased) {
  struct Case {
    std::vector<std::string> options;
    uint32_t manifest_default;
    uint32_t filed;
  };
  // Each row is options, manifest default, filed default. With three options 2 becomes 1, while 0
  // stays 0 and does not wrap; without options the 5 collapses to 1.
  const Case cases[] = {
      {{"a", "b", "c"}, 2, 1}, {{"a", "b", "c"}, 1, 0}, {{"a", "b"}, 0, 0},
      {{}, 5, 1},              {{}, 1, 1},              {{}, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filed_default(ManifestSetting{"s", "S", "", c.options, c.manifest_default}), c.filed)
        << c.options.size() << " options, default " << c.manifest_default;
  }
}

TEST(ManifestSettings, PrecedeTheModsOwnSettingsAndAnswerThroughGameSetting) {
  auto vm = testing::new_vm();
  const std::vector<ManifestSetting> manifest = {
      {"view", "View", "How far you see", {"near", "far"}, 2},
      {"hints", "Hints", "", {}, 1},
  };
  vm.install_manifest_settings("m", manifest);
  testing::load(vm, "m", "game.register_setting{id = 'music', default = 1}");
  // The choice's default 2 is read back as index 1. The mod's own setting gave no name, so its id
  // "music" stands in for it.
  EXPECT_THAT(vm.read_settings(),
              ElementsAre(SettingEntry{"m", "m:view", "View", "How far you see", wire::kSettingChoice, {"near", "far"}, 1},
                          SettingEntry{"m", "m:hints", "Hints", "", 0, {}, 1},
                          SettingEntry{"m", "m:music", "music", "", 0, {}, 1}));
  // This player has no stored answer, so the filed default 1 decides and picks the second option,
  // "far".
  EXPECT_EQ(testing::eval_ok(vm, "m", "return game.setting(('0'):rep(64), 'm:view')"), "far");
}

TEST(ManifestSettings, NothingIsFiledWithoutASettingsTable) {
  auto vm = testing::new_vm();
  // Replaces the settings table with nil, so the install finds nowhere to file and returns without
  // logging.
  file_registry(vm, "varnok.settings", "nil");
  log::Capture capture;
  vm.install_manifest_settings("m", std::vector<ManifestSetting>{{"a", "A", "", {}, 0}});
  EXPECT_EQ(registry_entry(vm, "varnok.settings"), "nil");
  EXPECT_TRUE(capture.events().empty());
}

// A setting that cannot be filed (here: its option does not fit under the
// VM's memory limit) is logged and skipped; the next is still filed.
TEST(ManifestSettings, ASettingThatCannotBeFiledIsLoggedAndSkipped) {
  auto vm = testing::new_vm();
  // Leaves 256 KiB of headroom: the 1 MiB option of "huge" cannot fit, while "small" needs far
  // less.
  vm.state().set_memory_limit(vm.state().memory_used() + 256 * 1024);
  const std::vector<ManifestSetting> manifest = {
      {"huge", "Huge", "", {std::string(1024 * 1024, 'x'), "y"}, 1},
      {"small", "Small", "", {}, 0},
  };
  log::Capture capture;
  vm.install_manifest_settings("m", manifest);

  auto settings = vm.read_settings();
  // Exactly one entry also shows that the failed setting left no half-built entry in the list.
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_EQ(settings[0].id, "m:small");
  auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Error);
  EXPECT_THAT(events[0].message, ::testing::StartsWith("could not record a manifest setting: "));
  EXPECT_EQ(events[0].field("mod_id"), "m");
  EXPECT_EQ(events[0].field("id"), "huge");
}

TEST(SettingAnswers, OneTablePerPlayerLatestAnswerWins) {
  auto vm = testing::new_vm();
  vm.install_manifest_settings("m", std::vector<ManifestSetting>{{"view", "View", "", {"near", "mid", "far"}, 1},
                                                                 {"hints", "Hints", "", {}, 1}});
  testing::load(vm, "m", "");
  const PlayerUuid ann = player(0xAB);
  const PlayerUuid bob = player(0x01);
  // Asks as a mod would, so each check covers the stored number and its translation into an
  // option's text or a boolean.
  auto setting = [&](const PlayerUuid& who, const std::string& id) {
    return testing::eval_ok(vm, "m", "return game.setting('" + who.to_hex() + "', '" + id + "')");
  };

  vm.set_setting_answer(ann, "m:view", 2);
  EXPECT_EQ(setting(ann, "m:view"), "far");
  // Bob has no answer yet: the manifest default 1 is filed as 0, the first option. Ann's answer
  // must not leak to him.
  EXPECT_EQ(setting(bob, "m:view"), "near");
  // Overwrites her earlier 2; index 1 is "mid".
  vm.set_setting_answer(ann, "m:view", 1);
  vm.set_setting_answer(ann, "m:hints", 0);
  vm.set_setting_answer(bob, "m:hints", 0);
  EXPECT_EQ(setting(ann, "m:view"), "mid");
  EXPECT_EQ(setting(ann, "m:hints"), "false");
  // Bob is listed first because his hex form starts with 01 and Ann's with ab.
  EXPECT_EQ(registry_entry(vm, "varnok.answers"),
            "{" + bob.to_hex() + "={m:hints=0}," + ann.to_hex() + "={m:hints=0,m:view=1}}");

  // A player who left leaves no table behind, and is answered the defaults.
  vm.forget_setting_answers(ann);
  // Forgetting a player with no table must leave the others' answers as they are.
  vm.forget_setting_answers(player(0x77));  // never answered
  EXPECT_EQ(registry_entry(vm, "varnok.answers"), "{" + bob.to_hex() + "={m:hints=0}}");
  EXPECT_EQ(setting(ann, "m:view"), "near");
  EXPECT_EQ(setting(bob, "m:hints"), "false");

  // Without an answers table the answer is dropped, silently.
  file_registry(vm, "varnok.answers", "7");
  vm.set_setting_answer(ann, "m:view", 0);
  EXPECT_EQ(registry_entry(vm, "varnok.answers"), "7");
}

TEST(InventoryChoices, MainSlotsAndSlotGrain) {
  auto vm = testing::new_vm();
  // Before a mod chooses, the slots read as none but the grain already reads as its default 1.
  EXPECT_EQ(vm.main_slots(), std::nullopt);
  EXPECT_EQ(vm.slot_grain(), 1u);
  testing::load(vm, "m", "game.set_main_slots(36) game.set_slot_grain(9)");
  EXPECT_EQ(vm.main_slots(), 36u);
  EXPECT_EQ(vm.slot_grain(), 9u);

  struct Case {
    const char* stored;
    std::optional<uint32_t> slots;
    uint32_t grain;
  };
  // A numeric string and a float with a whole value count as numbers. A fraction, other text, a
  // table, 0, -1 and 300 are refused by both readers.
  const Case cases[] = {
      {"'12'", 12, 12}, {"4.0", 4, 4}, {"2.5", std::nullopt, 1}, {"'many'", std::nullopt, 1},
      {"0", std::nullopt, 1}, {"300", std::nullopt, 1}, {"-1", std::nullopt, 1}, {"{}", std::nullopt, 1},
  };
  for (const Case& c : cases) {
    // The same value goes under both keys, so each row shows none for the slots beside the
    // fallback 1 for the grain.
    file_registry(vm, "varnok.main_slots", c.stored);
    file_registry(vm, "varnok.slot_grain", c.stored);
    EXPECT_EQ(vm.main_slots(), c.slots) << c.stored;
    EXPECT_EQ(vm.slot_grain(), c.grain) << c.stored;
  }
}

}  // namespace
}  // namespace varnok::script
