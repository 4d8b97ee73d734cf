/*
 * Runs `game.register_tool` from Lua as the mod `my_mod` and compares the filed record, or the
 * error text, with what is expected. Successful calls are judged by a text form of the
 * "varnok.tools" registry table, so a changed field name or default shows up here. Refusals are
 * judged by their exact message in most cases and by the table staying empty.
 */
#include "core/script/api/tools.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/script/api/api_test_support.h"

namespace varnok::script {
namespace {

using ::testing::HasSubstr;
using testing::registry_entry;

// Each test gets its own fixture object, so tools registered in one are not there in the next.
class RegisterTool : public testing::ModFixture {
 protected:
  RegisterTool() : ModFixture("my_mod") {}
};

// Pins down the defaults: a whole-block brush, speed 1, an empty `speeds` table rather than a
// missing one, and no `name` field at all.
TEST_F(RegisterTool, FilesDefaultsForASpecWithOnlyAnId) {
  EXPECT_EQ(run("return game.register_tool{id = 't'}"), "nil");
  EXPECT_EQ(registry_entry(vm_, "varnok.tools"),
            "{my_mod:t={brush=\"block\",default=false,speed=1.0,speeds={}}}");
}

TEST_F(RegisterTool, FilesEveryFieldItIsGiven) {
  // The spec mixes the kinds of key `speeds` takes: `stone` gains the mod's prefix,
  // `other_mod:stone` and `#soil` stay as written, and the integer key 7 is turned into text and
  // filed as `my_mod:7`.
  run(R"(game.register_tool{
    id = 'my_mod:pick', name = 'Pick', brush = 'subnode', default = true, speed_multiplier = 0.1,
    speeds = {stone = 3, ['other_mod:stone'] = 2, ['#soil'] = 1.5, [7] = 4},
    [1] = 'a list entry is no unknown field',
  })");
  // Speeds are held at single precision: 0.1 reads back as the float nearest it.
  EXPECT_EQ(registry_entry(vm_, "varnok.tools", "my_mod:pick"),
            "{brush=\"subnode\",default=true,name=\"Pick\",speed=0.10000000149012,"
            "speeds={#soil=1.5,my_mod:7=4.0,my_mod:stone=3.0,other_mod:stone=2.0}}");
}

// Values of the wrong type for brush, default, speed_multiplier and name fall
// back to their defaults instead of refusing the tool.
TEST_F(RegisterTool, FallsBackOnUnconvertibleOptionalFields) {
  // 'yes' is a string and not a boolean, so `default` stays false, and the record gets no `name`
  // field.
  run("game.register_tool{id = 'a', brush = {}, default = 'yes', speed_multiplier = 'fast', name = {}}");
  // Numeral strings are read as numbers, both for the multiplier and inside `speeds`.
  run("game.register_tool{id = 'b', speed_multiplier = '2', speeds = {stone = '0.5'}}");
  // 1e-40 lies below the smallest normal single, about 1.18e-38, but is still above zero. The
  // nearest single is slightly smaller, hence the 9.99 looked for below.
  run("game.register_tool{id = 'c', speed_multiplier = 1e-40}");
  EXPECT_EQ(registry_entry(vm_, "varnok.tools", "my_mod:a"), "{brush=\"block\",default=false,speed=1.0,speeds={}}");
  EXPECT_EQ(registry_entry(vm_, "varnok.tools", "my_mod:b"),
            "{brush=\"block\",default=false,speed=2.0,speeds={my_mod:stone=0.5}}");
  // A subnormal single is a slow speed, not zero.
  EXPECT_THAT(registry_entry(vm_, "varnok.tools", "my_mod:c"), HasSubstr("speed=9.99"));
}

TEST_F(RegisterTool, RefusesWithoutFilingAnything) {
  // Ends the refusals of `speed_multiplier` only; those for an entry of `speeds` stop after the
  // value.
  const std::string hung =
      ". A tool that digs at zero speed never finishes, which reads as a hung client rather than as a mistake in a "
      "mod.";
  struct Case {
    std::string spec;
    std::string message;
  };
  // The messages also fix the order of the checks: an unknown field is reported with the id as
  // written, `t`, because it is found before the id is qualified, and the cases after the
  // namespace check say `my_mod:t`. NaN and -0 are refused because neither compares greater than
  // zero.
  const Case cases[] = {
      {"{}", "register_tool: missing required field `id`"},
      {"{id = {}}", "register_tool: missing required field `id`"},
      {"{id = 't', speed = 2}", "register_tool(\"t\"): unknown field `speed`"},
      {"{id = 'other:t'}",
       "mod `my_mod` may not register into namespace `other`: a mod owns only its own id as a namespace"},
      {"{id = 't', brush = 'Block'}",
       "register_tool(\"my_mod:t\"): unknown brush `Block`. The engine implements `block` and `subnode`."},
      {"{id = 't', speed_multiplier = 0}",
       "register_tool(\"my_mod:t\"): speed_multiplier must be a positive number, got 0" + hung},
      {"{id = 't', speed_multiplier = -0.0}",
       "register_tool(\"my_mod:t\"): speed_multiplier must be a positive number, got -0" + hung},
      {"{id = 't', speed_multiplier = -1}",
       "register_tool(\"my_mod:t\"): speed_multiplier must be a positive number, got -1" + hung},
      {"{id = 't', speed_multiplier = 0/0}",
       "register_tool(\"my_mod:t\"): speed_multiplier must be a positive number, got NaN" + hung},
      // Beyond single precision is infinite there.
      {"{id = 't', speed_multiplier = 1e300}",
       "register_tool(\"my_mod:t\"): speed_multiplier must be a positive number, got inf" + hung},
      {"{id = 't', speeds = 3}", "register_tool(\"my_mod:t\"): field `speeds`: expected table, got integer"},
      {"{id = 't', speeds = {stone = {}}}", "register_tool(\"my_mod:t\"): field `speeds`: expected number, got table"},
      {"{id = 't', speeds = {[true] = 1}}",
       "register_tool(\"my_mod:t\"): field `speeds`: expected string, got boolean"},
      {"{id = 't', speeds = {stone = 0}}",
       "register_tool(\"my_mod:t\"): speeds[\"stone\"] must be a positive number, got 0"},
      {"{id = 't', speeds = {['#soil'] = -2}}",
       "register_tool(\"my_mod:t\"): speeds[\"#soil\"] must be a positive number, got -2"},
      {"{id = 't', speeds = {stone = 1/0}}",
       "register_tool(\"my_mod:t\"): speeds[\"stone\"] must be a positive number, got inf"},
  };
  // The cases share one VM and mostly one id. Had any of them been filed, the next with that id
  // could fail as already registered, and the check for an empty table below would fail too.
  for (const Case& c : cases) {
    EXPECT_EQ(error_of("game.register_tool" + c.spec), c.message) << c.spec;
  }
  EXPECT_EQ(registry_entry(vm_, "varnok.tools"), "{}");
  // An argument that is no table is refused before the spec is read, so the message is Lua's
  // argument error and names no tool.
  EXPECT_THAT(error_of("game.register_tool('t')"), HasSubstr("bad argument #1"));
  EXPECT_THAT(error_of("game.register_tool()"), HasSubstr("expected table, got nil"));
}

TEST_F(RegisterTool, RefusesAnIdTakenUnderEitherSpelling) {
  run("game.register_tool{id = 't', speed_multiplier = 2}");
  // Both spellings qualify to the same id, and the message shows that form whichever one the mod
  // wrote.
  EXPECT_EQ(error_of("game.register_tool{id = 'my_mod:t'}"), "tool `my_mod:t` is already registered");
  EXPECT_EQ(error_of("game.register_tool{id = 't'}"), "tool `my_mod:t` is already registered");
  // The first registration stands; a second default tool is not refused.
  EXPECT_THAT(registry_entry(vm_, "varnok.tools", "my_mod:t"), HasSubstr("speed=2.0"));
  // The default flag is not compared between tools: `read` looks up nothing but the new tool's own
  // id.
  run("game.register_tool{id = 'hand', default = true}");
  run("game.register_tool{id = 'fist', default = true}");
}

TEST_F(RegisterTool, IsClosedWithTheWindow) {
  ASSERT_TRUE(vm_.close_registration().ok());
  // The multiplier of 0 would be refused as well; getting the window's message shows that the
  // window is checked first.
  EXPECT_EQ(error_of("game.register_tool{id = 'late', speed_multiplier = 0}"), "mod `my_mod`: registration is closed");
  EXPECT_EQ(registry_entry(vm_, "varnok.tools"), "{}");
}

}  // namespace
}  // namespace varnok::script
