/*
 * Drives `chunk_fog` and the saved-map calls through real VMs, with small Lua mods loaded as
 * source text. Most fog tests build a VM through `fog_vm`, where a mod with a known good fog is
 * asked before the mod under test, so a refused or empty answer shows up as the earlier fog. They
 * then compare the returned fog, the captured log events and the set of disabled mods. The last
 * test carries a map from one VM into another and tells a stored map from a new one by its sample
 * values.
 */
#include "core/script/runners/gen_hooks.h"

#include <gtest/gtest.h>

#include <climits>

#include "core/log.h"
#include "core/pos.h"
#include "core/script/mod_vm.h"
#include "core/script/test_support.h"

namespace varnok::script {
namespace {

using testing::eval_ok;
using testing::load;
using testing::new_vm;

// The Lua condition in `FoggersSeeTheChunkSeedAndDomain` spells out these coordinates, so the two
// change together.
constexpr ChunkPos kPos{1, -2, 3};

// An error result is recorded as a failure and then read as no fog, so the calling test goes on.
// The streamed message is evaluated only when the check fails, so `error()` is not asked of an ok
// result.
std::optional<ChunkFog> fog_of(ModVm& vm) {
  auto fog = vm.chunk_fog("overworld", 42, kPos);
  EXPECT_TRUE(fog.ok()) << fog.error().debug();
  return fog.ok() ? *fog : std::nullopt;
}

// White is the default because a channel missing from the answer reads as 255.
ChunkFog fog(uint16_t visibility, wire::Rgb8 colour = {255, 255, 255}, std::optional<int32_t> top = std::nullopt,
             std::optional<int32_t> bottom = std::nullopt) {
  return ChunkFog{colour, visibility, top, bottom};
}

// What the script of "first" in `fog_vm` comes to: its `b = 0.5` gives 0.5 * 255 = 127.5, cut to
// 127. The two must be kept in step.
const ChunkFog kFirstFog = fog(5, {0, 255, 127}, 1, -1);

// "first" answers its fog; "a", loaded after it, answers `answer`.
ModVm fog_vm(std::string_view answer, uint32_t budget = 200'000) {
  ModVm vm = new_vm(budget);
  load(vm, "first", "game.register_chunk_fog(function(p) return {visibility = 5, r = 0, g = 1, b = 0.5, top = 1, "
                    "bottom = -1} end)");
  // The answer is pasted after `return`, so an empty one makes a function returning no values; the
  // call asks for one result, and Lua fills it with nil.
  load(vm, "a", "game.register_chunk_fog(function(p) return " + std::string(answer) + " end)");
  return vm;
}

TEST(ChunkFogRunner, NoFoggersNoFog) {
  ModVm vm = new_vm();
  EXPECT_EQ(fog_of(vm), std::nullopt);
}

TEST(ChunkFogRunner, TheLastAnsweringFoggerWinsWithItsFieldsLimited) {
  struct Case {
    std::string_view answer;
    ChunkFog expected;
  };
  // Visibility is clamped to 1..65535 and then cut to a whole number. Heights are floored, so -0.5
  // becomes -1, and values beyond 32 bits stop at the limits. NaN counts as missing for colours
  // and heights.
  const Case cases[] = {
      {"{visibility = 20}", fog(20)},
      {"{visibility = 0}", fog(1)},
      {"{visibility = 100000}", fog(65535)},
      {"{visibility = 20.9}", fog(20)},
      {"{visibility = math.huge}", fog(65535)},
      {"{r = 2, visibility = 10}", fog(10, {255, 255, 255})},
      {"{r = -1, g = 0.5, b = 0/0, visibility = 10}", fog(10, {0, 127, 255})},
      {"{visibility = 10, top = 70.7, bottom = -0.5}", fog(10, {255, 255, 255}, 70, -1)},
      {"{visibility = 10, top = 1e300, bottom = -math.huge}", fog(10, {255, 255, 255}, INT32_MAX, INT32_MIN)},
      {"{visibility = 10, top = 0/0}", fog(10)},
      // A bottom above the top is handed on as it is.
      {"{visibility = 10, top = 2, bottom = 5}", fog(10, {255, 255, 255}, 2, 5)},
      // The fields are read as Lua reads them.
      {"setmetatable({}, {__index = function(t, k) if k == 'visibility' then return 12 end end})", fog(12)},
      // No opinion: the earlier fog stands.
      {"nil", kFirstFog},
      {"", kFirstFog},
  };
  for (const Case& c : cases) {
    // Disabling lasts as long as the VM, so each case gets its own.
    ModVm vm = fog_vm(c.answer);
    log::Capture capture;
    EXPECT_EQ(fog_of(vm), c.expected) << c.answer;
    EXPECT_TRUE(capture.events().empty()) << c.answer;
    EXPECT_FALSE(vm.disabled_mods()->contains("a")) << c.answer;
  }
}

TEST(ChunkFogRunner, AnAnswerThatIsNotAFogDisablesOnlyItsMod) {
  struct Case {
    std::string_view answer;
    std::string_view error;
  };
  // Types are checked without Lua's string conversion, which is why '10' is refused. A NaN
  // visibility gets the same message as a missing one, since that field has no default.
  const Case cases[] = {
      {"{r = 0.5}", "a fog needs a `visibility`: how many blocks a player sees into it"},
      {"{visibility = 0/0}", "a fog needs a `visibility`: how many blocks a player sees into it"},
      {"42", "a fog is a table with a `visibility`, or nil for none"},
      {"'thick'", "a fog is a table with a `visibility`, or nil for none"},
      {"{visibility = 'far'}", "a fog's `visibility` is a number"},
      {"{visibility = '10'}", "a fog's `visibility` is a number"},
      {"{visibility = 10, g = 'grey'}", "a fog's `g` is a number"},
      {"{visibility = 10, top = true}", "a fog's `top` is a number"},
      {"{visibility = 10, bottom = {}}", "a fog's `bottom` is a number"},
  };
  for (const Case& c : cases) {
    ModVm vm = fog_vm(c.answer);
    log::Capture capture;
    EXPECT_EQ(fog_of(vm), kFirstFog) << c.answer;
    auto logged =
        capture.with_message("disabling mod after a chunk_fog answer that is not one; the place keeps its looks");
    ASSERT_EQ(logged.size(), 1u) << c.answer;
    EXPECT_EQ(logged[0].field("mod_id"), "a");
    EXPECT_EQ(logged[0].field("error"), c.error) << c.answer;
    EXPECT_TRUE(vm.disabled_mods()->contains("a"));
    EXPECT_FALSE(vm.disabled_mods()->contains("first"));
  }
}

TEST(ChunkFogRunner, AFailingFoggerIsDisabledAndSkippedAfterwards) {
  // One answer raises inside the callback, one ends only by running out of budget, and one returns
  // a table that raises when its fields are read, which is a second protected call.
  const std::string_view answers[] = {
      "error('boom')",
      "(function() while true do end end)()",
      "setmetatable({}, {__index = function() error('no reading me') end})",
  };
  for (std::string_view answer : answers) {
    ModVm vm = fog_vm(answer);
    log::Capture capture;
    EXPECT_EQ(fog_of(vm), kFirstFog) << answer;
    auto logged = capture.with_message("disabling mod after a chunk_fog failure; the place keeps its looks");
    ASSERT_EQ(logged.size(), 1u) << answer;
    EXPECT_EQ(logged[0].field("mod_id"), "a");
    EXPECT_TRUE(vm.disabled_mods()->contains("a"));

    // The second asking skips the disabled mod before calling it, so the event count stays at one.
    EXPECT_EQ(fog_of(vm), kFirstFog);
    EXPECT_EQ(capture.events().size(), 1u) << answer;
  }
}

TEST(ChunkFogRunner, AFoggerWithoutACallbackIsDisabledAndTheOthersStillAnswer) {
  ModVm vm = fog_vm("{visibility = 9}");
  load(vm, "last", "game.register_chunk_fog(function(p) return nil end)");
  // Replaces the stored callback of "first" with a number, so the lookup finds something that is
  // not a function.
  ASSERT_TRUE(lua::protect(vm.lua(), [](lua_State* L) {
                lua_pushinteger(L, 3);
                lua::set_named(L, "varnok.chunk_fog.first");
              }).ok());
  log::Capture capture;
  // The 9 comes from "a": the run went on past "first", and the nil from "last" left that answer
  // standing.
  EXPECT_EQ(fog_of(vm), fog(9));
  EXPECT_TRUE(vm.disabled_mods()->contains("first"));
  EXPECT_EQ(capture.with_message("disabling mod after a chunk_fog failure; the place keeps its looks").size(), 1u);
}

TEST(ChunkFogRunner, FoggersSeeTheChunkSeedAndDomain) {
  ModVm vm = new_vm();
  // Lua integers are signed 64-bit, so the seed UINT64_MAX arrives as -1. When a comparison fails
  // the function returns nothing, and the test sees no fog.
  load(vm, "a", R"(game.register_chunk_fog(function(p)
    if math.type(p.x) == 'integer' and p.x == 1 and p.y == -2 and p.z == 3 and p.seed == -1
        and p.domain == 'mine/2' then
      return {visibility = 7}
    end
  end))");
  auto answered = vm.chunk_fog("mine/2", UINT64_MAX, kPos);
  ASSERT_TRUE(answered.ok());
  EXPECT_EQ(*answered, fog(7));
}

TEST(SavedMaps, ReadBackAndReinstalledForGameMap) {
  // A side of 2 gives the 4 samples checked below.
  const std::string build = "local m = game.map{name = 'terrain:hills', side = 2, scale = 4, origin_x = -8} ";
  ModVm first = new_vm();
  load(first, "m", build + "m:offset(2.5)");
  // Entries that are not maps are passed over.
  ASSERT_TRUE(lua::protect(first.lua(), [](lua_State* L) {
                lua::get_named(L, "varnok.maps");
                // The hex escape ends at `n`, which is not a hex digit, so the key is "m", the
                // byte 0x1F and then the text.
                lua_pushstring(L, "m\x1Fnot a map");
                lua_pushinteger(L, 3);
                lua_rawset(L, -3);
              }).ok());
  std::vector<SavedMap> saved = first.read_maps();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].mod_id, "m");
  EXPECT_EQ(saved[0].name, "terrain:hills");
  EXPECT_EQ(saved[0].map.samples, std::vector<float>(4, 2.5f));

  // A fresh VM, as the next start or a generation worker has it: the mod's
  // `game.map` hands it the stored map, not a fresh field of zeros.
  ModVm second = new_vm();
  // The mod is loaded without building anything, so the stored map is in place before its first
  // `game.map` call.
  load(second, "m", "");
  second.install_saved_maps(saved);
  eval_ok(second, "m", build + "m:offset(1)");
  std::vector<SavedMap> again = second.read_maps();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].mod_id, "m");
  EXPECT_EQ(again[0].name, "terrain:hills");
  // 2.5 from the stored map plus the new offset of 1; a fresh field would give 1.
  EXPECT_EQ(again[0].map.samples, std::vector<float>(4, 3.5f));
  EXPECT_EQ(again[0].map.origin_x, -8);
}

}  // namespace
}  // namespace varnok::script
