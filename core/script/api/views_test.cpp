/*
 * Calls the three view functions from Lua and checks both what they return or refuse and what the
 * registry holds afterwards. Tests of a single mod use the fixture with the mod `core_armour`;
 * those on sharing a server-wide value load several mods into one VM, since the outcome depends on
 * who called before. Most refusals are followed by a look at the stored state, to show that the
 * failed call changed nothing.
 */
#include "core/script/api/views.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/script/api/api_test_support.h"

namespace varnok::script {
namespace {

using ::testing::HasSubstr;
using testing::registry_entry;

// Describes one named registry value as text: strings come back in quotes, and a value that was
// never set reads as `nil`. The access runs under `lua::protect`, so a Lua error fails the
// expectation.
std::string named(ModVm& vm, const char* key) {
  std::string out;
  EXPECT_TRUE(lua::protect(vm.lua(), [&](lua_State* L) {
                lua::get_named(L, key);
                out = testing::describe(L, -1);
              }).ok());
  return out;
}

class Views : public testing::ModFixture {
 protected:
  Views() : ModFixture("core_armour") {}
};

TEST_F(Views, RegistersAViewOnce) {
  // An unknown field such as `extra` is ignored here, while `register_tool` refuses one.
  EXPECT_EQ(run("return game.register_view{id = 'worn', slots = 4, extra = true}"), "nil");
  // 256 is the largest count allowed.
  run("game.register_view{id = 'core_armour:belt', slots = 256}");
  run("game.register_view{id = 'pouch', slots = '3'}");
  EXPECT_EQ(registry_entry(vm_, kViewsKey), "{core_armour:belt=256,core_armour:pouch=3,core_armour:worn=4}");
  EXPECT_EQ(error_of("game.register_view{id = 'worn', slots = 9}"), "register_view(\"core_armour:worn\"): already registered");
  // The refused second call asked for 9 slots; the first registration's 4 must still stand.
  EXPECT_EQ(registry_entry(vm_, kViewsKey, "core_armour:worn"), "4");
}

TEST_F(Views, RefusesAViewWithoutFilingIt) {
  const std::string range = " slots, which is outside 1..=256. Every slot of every view is sent to a client on any change.";
  struct Case {
    std::string spec;
    std::string message;
  };
  // A negative, fractional or unreadable count gives the same message as a missing one. 0 and 257
  // are whole numbers just outside the range, so they get the range message with the qualified id.
  const Case cases[] = {
      {"{slots = 4}", "register_view: missing required field `id`"},
      {"{id = {}, slots = 4}", "register_view: missing required field `id`"},
      {"{id = 'other:v', slots = 4}",
       "mod `core_armour` may not register into namespace `other`: a mod owns only its own id as a namespace"},
      {"{id = 'v'}", "register_view: missing required field `slots`"},
      {"{id = 'v', slots = -1}", "register_view: missing required field `slots`"},
      {"{id = 'v', slots = 2.5}", "register_view: missing required field `slots`"},
      {"{id = 'v', slots = 'many'}", "register_view: missing required field `slots`"},
      {"{id = 'v', slots = 0}", "register_view(\"core_armour:v\"): 0" + range},
      {"{id = 'v', slots = 257}", "register_view(\"core_armour:v\"): 257" + range},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of("game.register_view" + c.spec), c.message) << c.spec;
  }
  EXPECT_EQ(registry_entry(vm_, kViewsKey), "{}");
}

TEST(MainSlots, ModsAgreeingOnTheSizeShareItAndADifferentOneIsRefused) {
  ModVm vm = testing::new_vm();
  // The mods have empty sources; they are loaded only so that calls can be made in the name of
  // each.
  for (const char* mod : {"first", "second", "third"}) testing::load(vm, mod, "");
  EXPECT_EQ(testing::eval_ok(vm, "first", "return game.set_main_slots(28)"), "nil");
  EXPECT_EQ(testing::eval_ok(vm, "second", "return game.set_main_slots(28)"), "nil");
  EXPECT_EQ(named(vm, kMainSlotsKey), "28");
  // Agreeing on the size makes the later mod the recorded owner, and so the one named in the
  // refusal below.
  EXPECT_EQ(named(vm, kMainSlotsByKey), "\"second\"");
  auto refused = testing::eval(vm, "third", "game.set_main_slots(36)");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "set_main_slots(36): mod `second` already fixed the main view at 28 slots");
  // Neither the size nor its owner may change through the refused call.
  EXPECT_EQ(named(vm, kMainSlotsKey), "28");
  EXPECT_EQ(named(vm, kMainSlotsByKey), "\"second\"");
}

TEST(SlotGrain, ModsAgreeingOnTheGrainShareItAndADifferentOneIsRefused) {
  ModVm vm = testing::new_vm();
  for (const char* mod : {"first", "second"}) testing::load(vm, mod, "");
  // 27 is the largest grain allowed, so this also covers the upper end of the range.
  testing::eval_ok(vm, "first", "game.set_slot_grain(27)");
  auto refused = testing::eval(vm, "second", "game.set_slot_grain(9)");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "set_slot_grain(9): mod `first` already set the grain to 27 units");
  EXPECT_EQ(named(vm, kSlotGrainKey), "27");
  EXPECT_EQ(named(vm, kSlotGrainByKey), "\"first\"");
}

TEST_F(Views, RefusesSizesOutsideTheirRanges) {
  struct Case {
    std::string call;
    std::string message;
  };
  const Case cases[] = {
      {"set_main_slots(0)", "set_main_slots(0): outside 1..=256"},
      {"set_main_slots(257)", "set_main_slots(257): outside 1..=256"},
      {"set_slot_grain(0)", "set_slot_grain(0): outside 1..=27"},
      {"set_slot_grain(28)", "set_slot_grain(28): outside 1..=27"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of("game." + c.call), c.message) << c.call;
  }
  // These three fail while the argument is being converted, before the range check, and so carry
  // Lua's argument error instead of the quoted call. 1.5 is a number and passes the type check,
  // but has no integer form.
  EXPECT_THAT(error_of("game.set_main_slots(-1)"), HasSubstr("integer -1 is not an unsigned integer"));
  EXPECT_THAT(error_of("game.set_main_slots()"), HasSubstr("expected an unsigned integer, got nil"));
  EXPECT_THAT(error_of("game.set_slot_grain(1.5)"), HasSubstr("bad argument #1"));
  // Nothing was stored by any of the calls above, so both values are still unset.
  EXPECT_EQ(named(vm_, kMainSlotsKey), "nil");
  EXPECT_EQ(named(vm_, kSlotGrainKey), "nil");
}

TEST_F(Views, AllThreeAreClosedWithTheWindow) {
  ASSERT_TRUE(vm_.close_registration().ok());
  // The values are out of range on purpose: the answer must still be the closed window, which is
  // checked before the ranges. 999 does pass the argument conversion, which runs earlier.
  for (const char* call : {"register_view{id = 'late', slots = 0}", "set_main_slots(999)", "set_slot_grain(999)"}) {
    EXPECT_EQ(error_of(std::string("game.") + call), "mod `core_armour`: registration is closed") << call;
  }
  EXPECT_EQ(registry_entry(vm_, kViewsKey), "{}");
}

}  // namespace
}  // namespace varnok::script
