/*
 * Checks the start-up content tables: what each builder returns and which log lines it writes on
 * the way. Each test sets up its inputs, either no VM at all or Lua mods whose registration is
 * closed, then starts a log capture and runs the builders, so returned rows and reported problems
 * are compared together. The asset tests share a fixture that puts a small mod on disk and indexes
 * it, because a table entry carries a file's hash only when the index knows the file.
 */
#include "server/startup/content_tables.h"

#include <gtest/gtest.h>

#include "core/content_index.h"
#include "core/log.h"
#include "core/modload/load_order.h"
#include "core/persist/idmap.h"
#include "core/script/test_support.h"
#include "server/startup/material_tables.h"

namespace varnok::startup {
namespace {

using script::testing::load;
using script::testing::new_vm;
using script::testing::TempDir;

// Keeps the order in which the events were logged, so comparing the whole vector fails on an
// extra, a missing or a reordered line.
std::vector<std::string> messages(const log::Capture& capture) {
  std::vector<std::string> out;
  for (const log::Event& e : capture.events()) out.push_back(e.message);
  return out;
}

// A null VM stands for a server without mods. Every builder must still log its line, in the order
// of the start, and return an empty result, apart from the material table, which holds the
// registry's own materials.
TEST(StartTables, WithoutModsEveryTableIsEmptyAndEveryStepStillReports) {
  ContentIndex index;
  MaterialRegistry registry;
  log::Capture capture;
  ContentTables content = build_content_tables(nullptr, index, {}, {});
  auto deck = build_cloud_deck(nullptr);
  auto bindings = build_cue_bindings(nullptr);
  auto hud = build_hud_script_table(nullptr, index);
  auto materials = build_material_table(nullptr, registry, MaterialTranslation::identity(), index);
  log_material_table(materials);

  EXPECT_EQ(messages(capture),
            (std::vector<std::string>{"action table built", "mod setting table built", "sound table built",
                                      "font table built", "picture table built", "model table built", "theme chosen",
                                      "cloud deck built", "cue bindings built", "HUD script table built",
                                      "material table built"}));
  // Each of these counts sits on a different event, so the loop searches all events for the field.
  // `found` keeps the check from passing when no event carries the field.
  for (const char* field : {"actions", "settings", "sounds", "fonts", "pictures", "models"}) {
    bool found = false;
    for (const log::Event& e : capture.events()) {
      if (e.field(field)) {
        EXPECT_EQ(e.field(field), "0") << field;
        found = true;
      }
    }
    EXPECT_TRUE(found) << field;
  }
  EXPECT_EQ(capture.with_message("theme chosen").at(0).field("theme"), "");
  EXPECT_EQ(capture.with_message("cloud deck built").at(0).field("clouds"), "false");
  // A fresh registry already holds two materials, which is why this count is 2 while the others
  // are 0.
  EXPECT_EQ(capture.with_message("material table built").at(0).field("materials"), "2");
  EXPECT_FALSE(content.theme);
  EXPECT_FALSE(deck);
  EXPECT_TRUE(bindings.empty() && hud.empty());

  // An assertion that ends the test here, since the next lines index both entries.
  ASSERT_EQ(materials.size(), 2u);
  EXPECT_EQ(materials[0].id, "engine:air");
  EXPECT_EQ(materials[1].id, "engine:unknown");
  // No rule exists for either material, so these are the values an entry starts with: full
  // friction, no texture, and placeable because neither is an item.
  for (const wire::MaterialEntry& m : materials) {
    EXPECT_EQ(m.friction, 1.0f);
    EXPECT_FALSE(m.texture);
    EXPECT_TRUE(m.placeable);
  }
}

// Runs on both sides of the limit: 64 settings fit exactly and must not warn, 65 drop the last one
// and warn once with both numbers.
TEST(StartTables, SettingsBeyondOneScreenAreDroppedWithOneWarning) {
  for (int count : {64, 65}) {
    script::ModVm vm = new_vm();
    // Even numbers get two options and odd ones an empty list, so s1 (index 0) is a plain setting
    // and s2 (index 1) a choice. The `and ... or` form works because a Lua table is never false.
    load(vm, "m", "for i = 1, " + std::to_string(count) + " do game.register_setting{id = 's' .. i, options = " +
                      "(i % 2 == 0) and {'a', 'b'} or {}} end");
    ASSERT_TRUE(vm.close_registration().ok());
    log::Capture capture;
    auto settings = build_setting_table(&vm);
    // Also holds for 65 declared settings: s65 is the one left out, so the front and the back are
    // the same in both rounds.
    ASSERT_EQ(settings.size(), 64u) << count;
    EXPECT_EQ(settings.front().id, "m:s1");
    EXPECT_EQ(settings.back().id, "m:s64");
    // Only a setting with options is sent as a choice.
    EXPECT_TRUE(settings[0].options.empty());
    EXPECT_EQ(settings[0].kind, 0);
    EXPECT_EQ(settings[1].options.size(), 2u);
    EXPECT_EQ(settings[1].kind, wire::kSettingChoice);
    auto warnings = capture.with_message("more mod settings than a screen holds; the rest are dropped");
    if (count == 64) {
      EXPECT_TRUE(warnings.empty());
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].field("declared"), "65");
      EXPECT_EQ(warnings[0].field("cap"), "64");
    }
    // The summary line counts what is sent, so it says 64 even when 65 were declared.
    EXPECT_EQ(capture.with_message("mod setting table built").at(0).field("settings"), "64");
  }
}

// A mod `m` with one real file of each kind. Tests reach the missing-file paths by declaring names
// that are not written here.
class AssetTables : public ::testing::Test {
 protected:
  void SetUp() override {
    mods.write("m/init.lua", "");
    mods.write("m/sounds/ping.ogg", "ping");
    mods.write("m/models/cart.glb", "cart");
    mods.write("m/fonts/body.ttf", "font");
    mods.write("m/ui/button.png", "button");
    ASSERT_TRUE(index.add_mod("m", mods.path() / "m", {}).ok());
  }
  // Registers `source` as mod `m` and closes registration, so the builders get a VM that is ready
  // to read. The check is an EXPECT because a gtest ASSERT returns without a value and cannot be
  // used in a function that returns one.
  script::ModVm loaded(const std::string& source) {
    script::ModVm vm = new_vm();
    load(vm, "m", source, mods.path());
    EXPECT_TRUE(vm.close_registration().ok());
    return vm;
  }

  // Declared before `index`, so the directory outlives it: members are destroyed in reverse order.
  TempDir mods;
  ContentIndex index;
};

// A declared file that the index lacks must not remove the row: the id stays in the table with an
// empty hash, and the log names the path.
TEST_F(AssetTables, AMissingFileKeepsItsEntryWithoutAHash) {
  script::ModVm vm = loaded(R"(
    game.register_sound{id = 'ping', file = 'sounds/ping.ogg', gain = 0.5}
    game.register_sound{id = 'gone', file = 'sounds/gone.ogg'}
    game.register_model{id = 'cart', file = 'models/cart.glb', texture = 'models/cart.png'}
    game.register_model{id = 'ghost', file = 'models/ghost.glb', texture = 'models/ghost.png'}
    game.register_model{id = 'plain', file = 'models/cart.glb'}
  )");
  log::Capture capture;
  auto sounds = build_sound_table(&vm, index);
  ASSERT_EQ(sounds.size(), 2u);
  EXPECT_EQ(sounds[0].file, index.file_hash("m", "sounds/ping.ogg")->bytes);
  EXPECT_EQ(sounds[0].gain, 0.5f);
  EXPECT_EQ(sounds[1].id, "m:gone");
  EXPECT_FALSE(sounds[1].file);
  auto missing = capture.with_message("sound declares a file that is not in the mod directory; clients will play nothing");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].field("path"), "sounds/gone.ogg");
  EXPECT_EQ(missing[0].field("sound"), "m:gone");

  auto models = build_model_table(&vm, index);
  ASSERT_EQ(models.size(), 3u);
  // The three models cover the cases in turn: file found but texture missing, both missing, and
  // file found with no texture declared.
  EXPECT_TRUE(models[0].file && !models[0].texture);
  EXPECT_TRUE(!models[1].file && !models[1].texture);
  EXPECT_TRUE(models[2].file && !models[2].texture);
  // For the ghost: the file's error, then the texture's warning; no warning
  // for a model that names no texture.
  std::vector<std::string> model_events;
  // The shared prefix picks up both the file message and the texture message, so their relative
  // order can be checked through the paths alone.
  for (const log::Event& e : capture.events()) {
    if (e.message.starts_with("model declares")) model_events.push_back(e.field("path").value_or(""));
  }
  EXPECT_EQ(model_events, (std::vector<std::string>{"models/cart.png", "models/ghost.glb", "models/ghost.png"}));
}

// A bare name gets the mod's prefix, so `ghost` is looked up as `m:ghost`, while a name that
// already has a colon is used as written. The comparison respects case, so `M:CART` does not match
// `m:cart`. Blocks a and d name the same missing model and each gets its own report.
TEST_F(AssetTables, BlocksNamingUnregisteredModelsAreReportedInMaterialOrder) {
  script::ModVm vm = loaded(R"(
    game.register_model{id = 'cart', file = 'models/cart.glb'}
    game.register_block{id = 'a', model = 'ghost'}
    game.register_block{id = 'b', model = 'm:cart'}
    game.register_block{id = 'c', model = 'M:CART'}
    game.register_block{id = 'd', model = 'ghost'}
  )");
  auto models = build_model_table(&vm, index);
  log::Capture capture;
  check_block_models(&vm, models);
  std::vector<std::string> blocks;
  for (const log::Event& e :
       capture.with_message("block names a model nobody registered; clients will draw nothing for it")) {
    blocks.push_back(*e.field("block") + " " + *e.field("model"));
  }
  EXPECT_EQ(blocks, (std::vector<std::string>{"m:a m:ghost", "m:c M:CART", "m:d m:ghost"}));
}

TEST_F(AssetTables, TheLastThemeOfAModThatLoadedWinsAndItsFilesJoinTheTables) {
  mods.write("early/init.lua", "");
  mods.write("early/look.png", "early");
  ASSERT_TRUE(index.add_mod("early", mods.path() / "early", {}).ok());
  modload::Theme early_theme;
  early_theme.sheet = "look.png";
  modload::Theme theme;
  theme.font = "fonts/missing.ttf";
  theme.text_font = "fonts/body.ttf";
  theme.sheet = "ui/missing.png";
  theme.button = "ui/button.png";
  theme.colours.text = "#ff000080";
  theme.colours.accent = "red";
  // Four mods in load order: a theme, a later theme, no theme, and a theme from a mod listed as
  // failed. The last one would win by position, so choosing `m` shows that failed mods are passed
  // over and that a mod without a theme does not clear the choice.
  std::vector<modload::ResolvedMod> order(4);
  order[0].id = "early";
  order[0].theme = early_theme;
  order[1].id = "m";
  order[1].theme = theme;
  order[2].id = "plain";
  order[3].id = "broken";
  order[3].theme = early_theme;

  // One font is already in the table, so the theme's font must be appended after it, at index 1,
  // and leave the first entry alone.
  std::vector<wire::AssetEntry> fonts{{"m:f", "m", std::nullopt}};
  std::vector<wire::AssetEntry> pictures;
  log::Capture capture;
  auto chosen = choose_theme(order, {"broken"}, index, fonts, pictures);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->mod, "m");
  EXPECT_FALSE(chosen->font);
  EXPECT_EQ(chosen->text_font, "engine:theme_text_font");
  EXPECT_FALSE(chosen->sheet);
  EXPECT_EQ(chosen->button, index.file_hash("m", "ui/button.png")->bytes);
  // The fourth pair of hex digits is alpha: 0x80 is 128. The accent `red` is not in this form and
  // ends up unset.
  EXPECT_EQ(chosen->text_colour, (wire::Rgba{255, 0, 0, 128}));
  EXPECT_FALSE(chosen->accent_colour);
  ASSERT_EQ(fonts.size(), 2u);
  EXPECT_EQ(fonts[1].id, "engine:theme_text_font");
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].id, "engine:theme_button");
  std::vector<std::string> parts;
  for (const log::Event& e : capture.with_message(
           "theme names a file that is not in the mod directory; that part of the look will be the client's own")) {
    parts.push_back(*e.field("what"));
  }
  EXPECT_EQ(parts, (std::vector<std::string>{"font", "sheet"}));
  EXPECT_EQ(capture.with_message("theme chosen").at(0).field("theme"), "m");

  // Without the later theme the earlier one is chosen.
  order[1].theme.reset();
  // Emptied so that the count below covers only what the second call adds: one picture for the
  // earlier theme's sheet.
  fonts.clear();
  pictures.clear();
  EXPECT_EQ(choose_theme(order, {"broken"}, index, fonts, pictures)->mod, "early");
  EXPECT_EQ(pictures.size(), 1u);
}

}  // namespace
}  // namespace varnok::startup
