/*
 * Runs game.register_item from Lua as the mod `core` and compares the registry tables as text
 * afterwards. Blocks are registered between items to show that both draw on one id counter and one
 * id table. The refusal cases check the exact message first, and then that the tables and the
 * counter are as they were before. The last test fixes which check wins when a call is wrong in
 * two ways.
 */
#include "core/script/api/items.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/script/api/api_test_support.h"
#include "core/script/registry.h"

namespace varnok::script {
namespace {

using ::testing::HasSubstr;
using testing::registry_entry;

class RegisterItem : public testing::ModFixture {};

// The item between the two blocks takes 3, so the second block gets 4.
TEST_F(RegisterItem, SharesTheMaterialIdsAndTheIdTableWithBlocks) {
  EXPECT_EQ(run("return game.register_block{id = 'stone'}"), "2");
  EXPECT_EQ(run("return game.register_item{id = 'coin', description = 'shiny'}"), "3");
  EXPECT_EQ(run("return game.register_block{id = 'dirt'}"), "4");
  // The coin stands among the blocks with its id; its entry in varnok.items is what marks it as an
  // item.
  EXPECT_EQ(registry_entry(vm_, kBlocksKey), "{core:coin=3,core:dirt=4,core:stone=2}");
  EXPECT_EQ(registry_entry(vm_, "varnok.items"), "{core:coin=true}");
  // Neither a name nor a texture: no rule table, no texture record, and the
  // description is kept nowhere.
  EXPECT_EQ(registry_entry(vm_, "varnok.block_rules", "core:coin"), "nil");
  EXPECT_EQ(registry_entry(vm_, "varnok.block_textures", "core:coin"), "nil");

  // A duplicate is refused in both directions, item over block and block over item, and a bare id
  // counts as the same one as its qualified form.
  EXPECT_EQ(error_of("return game.register_item{id = 'stone'}"), "`core:stone` is already registered");
  EXPECT_EQ(error_of("return game.register_item{id = 'core:coin'}"), "`core:coin` is already registered");
  EXPECT_EQ(error_of("return game.register_block{id = 'coin'}"), "block `core:coin` is already registered");
}

TEST_F(RegisterItem, FilesItsNameAndTexture) {
  // After C++ and Lua unescaping the path holds one backslash, which is stored as a forward slash.
  // The integer key 5 is not reported as an unknown field.
  EXPECT_EQ(run("return game.register_item{id = 'gem', name = 'Gem', texture = 'items\\\\gem.png', [5] = 'ignored'}"),
            "2");
  EXPECT_EQ(registry_entry(vm_, "varnok.block_rules", "core:gem"), "{name=\"Gem\"}");
  EXPECT_EQ(registry_entry(vm_, "varnok.block_textures", "core:gem"), "{mod=\"core\",path=\"items/gem.png\"}");
}

TEST_F(RegisterItem, RefusesWithoutFilingAnything) {
  struct Case {
    // Lua source of the spec table, braces included: appended to the function's name it forms a
    // call without parentheses.
    const char* spec;
    const char* message;
  };
  const Case cases[] = {
      {"{}", "register_item: missing required field `id`"},
      {"{id = 'x', hardness = 1}",
       "register_item(\"x\"): unknown field `hardness`. An item is not a block: it has no hardness, no drops and no "
       "light, because it is never in the world."},
      {"{id = 'x', drops = {}}",
       "register_item(\"x\"): unknown field `drops`. An item is not a block: it has no hardness, no drops and no "
       "light, because it is never in the world."},
      {"{id = 'other:x'}",
       "mod `core` may not register into namespace `other`: a mod owns only its own id as a namespace"},
      // The texture check is the blocks' own, in their words.
      {"{id = 'x', texture = '../x.png'}",
       "register_block(\"core:x\"): texture path `../x.png` escapes the mod directory. Paths are relative to your "
       "mod's own directory."},
      {"{id = 'x', texture = {}}", "register_item(\"x\"): field `texture`: expected string, got table"},
      // A name that is no text refuses the whole item, not just its name.
      {"{id = 'x', name = {}}", "register_item(\"x\"): field `name`: expected string, got table"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(std::string("return game.register_item") + c.spec), c.message) << c.spec;
  }
  // Checked once after the loop, so a trace left by one of the cases would show up here.
  EXPECT_EQ(registry_entry(vm_, kBlocksKey), "{}");
  EXPECT_EQ(registry_entry(vm_, "varnok.items"), "{}");
  EXPECT_EQ(registry_entry(vm_, "varnok.block_rules"), "{}");
  // The id x was refused in several cases and is still free, and 2 shows that no refusal advanced
  // the counter.
  EXPECT_EQ(run("return game.register_item{id = 'x'}"), "2");
}

TEST_F(RegisterItem, IsClosedWithTheWindowButStillChecksItsArgument) {
  ASSERT_TRUE(vm_.close_registration().ok());
  // The spec also has an unknown field, but the closed window is reported first.
  EXPECT_EQ(error_of("return game.register_item{id = 'late', hardness = 1}"), "mod `core`: registration is closed");
  // Here the argument check wins, because it runs before the window is looked at.
  EXPECT_THAT(error_of("return game.register_item()"), HasSubstr("expected table, got nil"));
}

}  // namespace
}  // namespace varnok::script
