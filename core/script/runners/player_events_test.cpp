/*
 * Runs the player, fluid and dialog runners against small Lua mods and checks both what the mods
 * heard and the `HookAnswer` that came back. `listener` loads a mod that writes each event table
 * down as text, a runner then turns a C++ record into that table, and `seen` reads the text back
 * for comparison. What a mod has noted and whether it is disabled stay with the VM, so checks that
 * depend on either begin with a new one. Mods must be loaded, and log captures made, before the
 * runner is called.
 */
#include "core/script/runners/player_events.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/log.h"
#include "core/script/mod_vm.h"
#include "core/script/runners/runners_test_support.h"
#include "core/script/test_support.h"

namespace varnok::script {
namespace {

using testing::eval_ok;
using testing::kDescribe;
using testing::load;
using testing::new_vm;
using testing::uuid;

// A mod whose handler of `hook` notes every event it gets in `seen`, then
// answers `answer`.
void listener(ModVm& vm, const std::string& mod_id, std::string_view hook, std::string_view answer = "nil") {
  // `seen` starts as an empty text, so a mod that was never called reads back as "" and not as
  // nil. The handler notes the event before it answers, so a refusing mod's note is kept too.
  // `answer` is pasted in as Lua source: a text needs its own quotes, as in "'mine'", while "nil"
  // and "false" go in bare.
  load(vm, mod_id,
       std::string(kDescribe) + "seen = '' game.register_" + std::string(hook) +
           "(function(ev) seen = seen .. show(ev) .. ';' return " + std::string(answer) + " end)");
}

// Reads the `seen` of the named mod alone; each mod keeps its own, which lets a test tell who
// heard an event and who did not.
std::string seen(ModVm& vm, const std::string& mod_id) { return eval_ok(vm, mod_id, "return seen"); }

const PlayerPresence kAda{uuid(0xab), "Ada"};

// One hook that no answer can stop, paired with a call of its runner on a fixed record, so that
// the same checks can loop over several hooks.
struct Unvetoable {
  std::string_view hook;
  std::function<HookAnswer(ModVm&)> run;
};

const FluidFlow kFlow{{1, 2, 3}, {1, 1, 3}, "m:water", 20, 0x7FFFFFF, 2, std::nullopt};

const Unvetoable kUnvetoable[] = {
    {"on_player_join", [](ModVm& vm) { return vm.run_on_player_join(kAda); }},
    {"on_player_leave", [](ModVm& vm) { return vm.run_on_player_leave(kAda); }},
    {"on_fluid_flow", [](ModVm& vm) { return vm.run_on_fluid_flow(kFlow); }},
};

TEST(PlayerEventRunners, JoinLeaveAndFlowReachEveryModWhateverTheyAnswer) {
  for (const Unvetoable& hook : kUnvetoable) {
    // A false and a text are the answers that refuse where a hook is asked, so these are the ones
    // that must change nothing here.
    for (std::string_view answer : {"false", "'not you'", "''"}) {
      ModVm vm = new_vm();
      listener(vm, "first", hook.hook, answer);
      listener(vm, "second", hook.hook);
      HookAnswer got = hook.run(vm);
      EXPECT_TRUE(got.allowed) << hook.hook << " " << answer;
      // A text answer must not come back as a refusal either, even though the action stays
      // allowed.
      EXPECT_FALSE(got.refusal) << hook.hook << " " << answer;
      EXPECT_TRUE(got.failures.empty());
      // Without this check the comparison below would also pass if neither mod had heard anything.
      EXPECT_NE(seen(vm, "first"), "") << hook.hook;
      EXPECT_EQ(seen(vm, "second"), seen(vm, "first")) << hook.hook << " " << answer;
    }
  }
}

TEST(PlayerEventRunners, AFailingHandlerDisablesOnlyItsModAndTheOthersStillHear) {
  for (const Unvetoable& hook : kUnvetoable) {
    ModVm vm = new_vm();
    listener(vm, "first", hook.hook);
    // The failing mod is loaded between two listeners, so the last one shows that the round goes
    // on after an error.
    load(vm, "bad", "game.register_" + std::string(hook.hook) + "(function(ev) error('boom') end)");
    listener(vm, "last", hook.hook);
    log::Capture capture;
    HookAnswer got = hook.run(vm);
    // Stops the test here when the count is wrong, since the lines below read the first entry.
    ASSERT_EQ(got.failures.size(), 1u) << hook.hook;
    EXPECT_EQ(got.failures[0].first, "bad");
    EXPECT_EQ(got.failures[0].second.context, hook.hook);
    EXPECT_TRUE(vm.disabled_mods()->contains("bad"));
    EXPECT_FALSE(vm.disabled_mods()->contains("first"));
    EXPECT_EQ(capture.with_message("disabling mod after a " + std::string(hook.hook) +
                                   " failure; the action is allowed to proceed")
                  .size(),
              1u);
    EXPECT_NE(seen(vm, "last"), "") << hook.hook;

    // Disabled for good: the next event goes to the others only.
    EXPECT_TRUE(hook.run(vm).failures.empty());
  }
}

TEST(PlayerEventRunners, NobodyListeningIsTheDefaultAnswer) {
  ModVm vm = new_vm();
  // One VM serves every hook, as no mod is loaded that could carry anything over from one to the
  // next.
  for (const Unvetoable& hook : kUnvetoable) {
    HookAnswer got = hook.run(vm);
    EXPECT_TRUE(got.allowed && !got.refusal && !got.drops && !got.taken && got.failures.empty()) << hook.hook;
  }
}

TEST(PlayerEventRunners, EventTablesCarryTheRecordsFields) {
  struct Case {
    std::string_view hook;
    std::function<HookAnswer(ModVm&)> run;
    std::string_view expected;
  };
  // The expected texts list the fields sorted by name. An optional the record leaves empty gives
  // no key at all: the first move has no `from`, the second has one.
  const Case cases[] = {
      {"on_player_join", [](ModVm& vm) { return vm.run_on_player_join(kAda); }, "{name=Ada player=ababab/64}"},
      {"on_player_move",
       [](ModVm& vm) { return vm.run_on_player_move(PlayerMove{uuid(1), {4, -5, 6}, "overworld", std::nullopt}); },
       "{domain=overworld player=010101/64 x=4 y=-5 z=6}"},
      {"on_player_move",
       [](ModVm& vm) { return vm.run_on_player_move(PlayerMove{uuid(1), {4, -5, 6}, "m:cave/1", BlockPos{4, -4, 6}}); },
       "{domain=m:cave/1 from={x=4 y=-4 z=6} player=010101/64 x=4 y=-5 z=6}"},
      {"on_dismount",
       [](ModVm& vm) { return vm.run_on_dismount(Dismount{uuid(1), 77, 2, "overworld", {10.5, -3.0, 0.25}}); },
       "{domain=overworld entity=77 player=010101/64 reason=gone x=10.5 y=-3.0 z=0.25}"},
      {"on_use_entity", [](ModVm& vm) { return vm.run_on_use_entity(UseEntity{uuid(1), 9, std::nullopt, std::nullopt}); },
       "{player=010101/64 target=9}"},
      {"on_use_entity",
       [](ModVm& vm) {
         // 54 units at 27 to a full block are 54 / 27 = 2 blocks with nothing left over, hence
         // blocks=2 and nodes=0 in the expected text.
         Stack held;
         held.material = 4;
         held.units = 54;
         return vm.run_on_use_entity(UseEntity{uuid(1), 9, uuid(2), held});
       },
       "{held={blocks=2 count=2 material=4 nodes=0 units=54} owner=020202/64 player=010101/64 target=9}"},
      {"on_fluid_flow",
       [](ModVm& vm) {
         // `units` is the number of bits set in the occupancy: 0x7FFFFFF has 27, and prints as
         // 134217727. Material 99 belongs to no registered block, so the table has no `block`.
         return vm.run_on_fluid_flow(FluidFlow{{1, 2, 3}, {1, 1, 3}, "m:water", 20, 0x7FFFFFF, 99, std::nullopt});
       },
       "{fluid=m:water from={x=1 y=2 z=3} into={x=1 y=1 z=3} occupancy=134217727 units=27 volume=20}"},
      {"on_fluid_flow",
       [](ModVm& vm) {
         // With another fluid in the way the table carries `meets` and no `block`, and an
         // occupancy of 0 counts as 0 units.
         return vm.run_on_fluid_flow(FluidFlow{{0, 0, 0}, {1, 0, 0}, "m:water", 3, 0, 0, std::string("m:lava")});
       },
       "{fluid=m:water from={x=0 y=0 z=0} into={x=1 y=0 z=0} meets=m:lava occupancy=0 units=0 volume=3}"},
      {"on_fluid_flow",
       [](ModVm& vm) {
         // 0x1FF is 511 with nine bits set, so units=9. Material 3 is the glass registered in the
         // loop below, which is why `block` is filled in here.
         return vm.run_on_fluid_flow(FluidFlow{{0, 0, 0}, {1, 0, 0}, "m:water", 3, 0x1FF, 3, std::nullopt});
       },
       "{block=blocks:glass fluid=m:water from={x=0 y=0 z=0} into={x=1 y=0 z=0} occupancy=511 units=9 volume=3}"},
  };
  for (const Case& c : cases) {
    ModVm vm = new_vm();
    // The order matters: glass has to be the second block registered to get the material 3 that a
    // case above uses.
    load(vm, "blocks", "game.register_block{id = 'stone'} game.register_block{id = 'glass'}");
    listener(vm, "m", c.hook);
    EXPECT_TRUE(c.run(vm).allowed);
    // The closing ";" is the one `listener` adds after each event, so an exact match also proves
    // the handler ran just once.
    EXPECT_EQ(seen(vm, "m"), std::string(c.expected) + ";") << c.hook;
  }
}

TEST(PlayerEventRunners, AnUnknownDismountReasonReachesNobody) {
  ModVm vm = new_vm();
  listener(vm, "m", "on_dismount");
  // Code 4 is one past `Leave` (3), the last reason there is. The event is dropped before any
  // handler runs, and the answer is still the allowing default with no failure listed.
  HookAnswer got = vm.run_on_dismount(Dismount{uuid(1), 7, 4, "overworld", {}});
  EXPECT_TRUE(got.allowed && got.failures.empty());
  EXPECT_EQ(seen(vm, "m"), "");
}

TEST(PlayerEventRunners, MovesAndDismountsAreToldToEveryMod) {
  ModVm vm = new_vm();
  listener(vm, "first", "on_player_move", "false");
  listener(vm, "second", "on_player_move");
  EXPECT_TRUE(vm.run_on_player_move(PlayerMove{uuid(1), {}, "overworld", std::nullopt}).allowed);
  EXPECT_NE(seen(vm, "second"), "");
}

TEST(PlayerEventRunners, EntityUsesAreAskedAndTheFirstRefusalEndsTheAsking) {
  ModVm vm = new_vm();
  // The text both refuses and gives the reason, so it comes back word for word in `refusal`. This
  // mod is loaded first, which puts it ahead of the second in the asking.
  listener(vm, "first", "on_use_entity", "'mine'");
  listener(vm, "second", "on_use_entity");
  HookAnswer got = vm.run_on_use_entity(UseEntity{uuid(1), 9, std::nullopt, std::nullopt});
  EXPECT_FALSE(got.allowed);
  EXPECT_EQ(got.refusal, "mine");
  EXPECT_EQ(seen(vm, "second"), "");
}

// ---------------------------------------------------------------------------

DialogEvent dialog(wire::DialogInput input, std::optional<Stack> stack = std::nullopt) {
  return DialogEvent{"owner", uuid(3), "shop", std::move(input), std::move(stack)};
}

TEST(DialogEventRunner, TheEventTableCarriesTheKindsFields) {
  using namespace wire::dialog_inputs;
  Stack loose;
  loose.material = 2;
  loose.units = 27;
  struct Case {
    DialogEvent event;
    std::string_view expected;
  };
  // Codes become words: press 2 is `double`, click 3 is `shift_right`, drop 1 is `right`. Places
  // count from 0 in the record and from 1 in Lua, so choice 0 gives index=1 and slot 4 gives
  // index=5. A chiselled shape without cells has no `cells` key.
  const Case cases[] = {
      {dialog({Pressed{"buy", 2}}), "{click=double form=shop kind=pressed name=buy player=030303/64}"},
      {dialog({Submitted{"note", "hello"}}), "{form=shop kind=submitted name=note player=030303/64 text=hello}"},
      {dialog({Toggled{"loud", true}}), "{checked=true form=shop kind=toggled name=loud player=030303/64}"},
      {dialog({Slid{"vol", -40}}), "{form=shop kind=slid name=vol player=030303/64 value=-40}"},
      {dialog({Chose{"pick", 0}}), "{form=shop index=1 kind=chose name=pick player=030303/64}"},
      {dialog({Clicked{"chest", 4, 3}}), "{click=shift_right form=shop index=5 kind=clicked player=030303/64 view=chest}"},
      {dialog({Chiselled{"ed", 0x1FF, {}}}), "{form=shop kind=chiselled name=ed player=030303/64 shape=511}"},
      {dialog({Chiselled{"ed", 0x3, {2, 5}}}), "{cells=[2,5] form=shop kind=chiselled name=ed player=030303/64 shape=3}"},
      {dialog({Closed{}}), "{form=shop kind=closed player=030303/64}"},
      {dialog({Dropped{1}}, loose),
       "{click=right form=shop kind=dropped player=030303/64 stack={blocks=1 count=1 material=2 nodes=0 units=27}}"},
  };
  for (const Case& c : cases) {
    ModVm vm = new_vm();
    listener(vm, "owner", "on_dialog_event");
    // This mod listens to the same hook but does not own the dialog, so its note must stay empty.
    listener(vm, "other", "on_dialog_event");
    EXPECT_FALSE(vm.run_on_dialog_event(c.event).taken);
    EXPECT_EQ(seen(vm, "owner"), std::string(c.expected) + ";");
    EXPECT_EQ(seen(vm, "other"), "");
  }
}

TEST(DialogEventRunner, OnlyExactlyTrueTakesTheStack) {
  struct Case {
    std::string_view answer;
    bool taken;
  };
  // 1 and 'yes' count as true in a Lua condition, yet must not take the stack: a handler has to
  // return the boolean itself.
  const Case cases[] = {{"true", true}, {"1", false}, {"'yes'", false}, {"false", false}, {"nil", false}};
  for (const Case& c : cases) {
    ModVm vm = new_vm();
    listener(vm, "owner", "on_dialog_event", c.answer);
    HookAnswer got = vm.run_on_dialog_event(dialog({wire::DialogInput::Closed{}}));
    EXPECT_EQ(got.taken, c.taken) << c.answer;
    EXPECT_TRUE(got.allowed && got.failures.empty());
  }
}

TEST(DialogEventRunner, AFailingOwnerIsDisabledAndListed) {
  ModVm vm = new_vm();
  load(vm, "owner", "game.register_on_dialog_event(function(ev) error('broken shop') end)");
  log::Capture capture;
  HookAnswer got = vm.run_on_dialog_event(dialog({wire::DialogInput::Closed{}}));
  ASSERT_EQ(got.failures.size(), 1u);
  EXPECT_EQ(got.failures[0].first, "owner");
  EXPECT_EQ(got.failures[0].second.context, "on_dialog_event");
  // A handler that raised gave no answer, so the stack is not taken.
  EXPECT_FALSE(got.taken);
  EXPECT_TRUE(vm.disabled_mods()->contains("owner"));
  auto logged = capture.with_message("disabling mod after a on_dialog_event failure");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].field("mod_id"), "owner");

  // A disabled owner hears nothing more.
  EXPECT_TRUE(vm.run_on_dialog_event(dialog({wire::DialogInput::Closed{}})).failures.empty());
}

TEST(DialogEventRunner, AnOwnerWithoutAHandlerGivesTheDefaultAnswer) {
  ModVm vm = new_vm();
  // The mod is loaded but registers nothing, which must count as no answer and not as a failure.
  load(vm, "owner", "");
  HookAnswer got = vm.run_on_dialog_event(dialog({wire::DialogInput::Closed{}}));
  EXPECT_TRUE(got.allowed && !got.taken && got.failures.empty());
}

}  // namespace
}  // namespace varnok::script
