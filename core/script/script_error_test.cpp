/*
 * Checks the texts of ScriptError and HostError and the sorting of Lua failures into kinds. The
 * first two tests run tables of cases, one through the factories and both renderers, the other
 * through script_error_from_lua with a fixed mod and context. The last test covers HostError, with
 * and without a cause.
 */
#include "core/script/script_error.h"

#include <gtest/gtest.h>

namespace varnok::script {
namespace {

TEST(ScriptError, DisplayNamesTheModAndContextAndDebugShowsEveryField) {
  struct Case {
    ScriptError error;
    std::string_view display;
    std::string_view debug;
  };
  // The Runtime row has quotes, a newline and a tab in its detail. Its expected text is a raw
  // string, so the backslashes there are literal and show that debug() escapes them.
  const Case cases[] = {
      {ScriptError::vm("lua54", "not enough memory"), "could not initialise the lua54 script VM",
       R"(Vm { backend: "lua54", detail: "not enough memory" })"},
      {ScriptError::load("m", "too many scripts"), "mod `m` failed to load",
       R"(Load { mod_id: "m", detail: "too many scripts" })"},
      {ScriptError::runtime("m", "on_tick", "m/init.lua:1: \"boom\"\n\tthere"), "mod `m` errored in on_tick",
       R"(Runtime { mod_id: "m", context: "on_tick", detail: "m/init.lua:1: \"boom\"\n\tthere" })"},
      {ScriptError::budget_exceeded("m", "on_tick"), "mod `m` exceeded its instruction budget in on_tick",
       R"(BudgetExceeded { mod_id: "m", context: "on_tick" })"},
      {ScriptError::out_of_memory("m", "init.lua"), "mod `m` exceeded the script memory limit in init.lua",
       R"(OutOfMemory { mod_id: "m", context: "init.lua" })"},
      {ScriptError::registration_closed("m", "on_chat"), "mod `m` tried to register `on_chat` after registration closed",
       R"(RegistrationClosed { mod_id: "m", what: "on_chat" })"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    // The converted error carries the display text only, so the detail is lost at this step.
    EXPECT_EQ(c.error.to_error().message(), c.display);
  }
}

TEST(ScriptError, LuaFailuresAreClassifiedByTheirText) {
  using Kind = lua::Failure::Kind;
  struct Case {
    lua::Failure failure;
    ScriptError expected;
  };
  // Rows without a traceback expect an empty detail, also for overruns, since the comparison
  // covers every field. The last row shows that a runtime error's detail is the message, a newline
  // and then the traceback.
  const Case cases[] = {
      {{Kind::Runtime, "varnok: instruction budget exceeded", {}}, ScriptError::budget_exceeded("m", "on_tick")},
      {{Kind::Runtime, "x:3: varnok: instruction budget exceeded", {}}, ScriptError::budget_exceeded("m", "on_tick")},
      // The budget test comes first.
      {{Kind::Runtime, "not enough memory; varnok: instruction budget exceeded", {}},
       ScriptError::budget_exceeded("m", "on_tick")},
      {{Kind::Memory, "not enough memory", {}}, ScriptError::out_of_memory("m", "on_tick")},
      {{Kind::Runtime, "x:1: not enough memory", {}}, ScriptError::out_of_memory("m", "on_tick")},
      {{Kind::Runtime, "x:1: boom", "stack traceback:\n\t[C]: in ?"},
       ScriptError::runtime("m", "on_tick", "x:1: boom\nstack traceback:\n\t[C]: in ?")},
  };
  for (const Case& c : cases) {
    // The failure's message is printed on a mismatch to tell which row broke.
    EXPECT_EQ(script_error_from_lua(c.failure, "m", "on_tick"), c.expected) << c.failure.message;
  }
  EXPECT_EQ(init_script_error("m", {Kind::Runtime, "m/init.lua:1: boom", {}}).message(), "mod `m` errored in init.lua");
}

TEST(HostError, AScriptErrorDisplaysUnchanged) {
  EXPECT_EQ(HostError::from(ScriptError::runtime("m", "init.lua", "x")).message(), "mod `m` errored in init.lua");
  // No factory exists for this kind, so the fields are set by hand.
  HostError unreadable;
  unreadable.kind = HostError::Kind::FileUnreadable;
  unreadable.path = "mods/m/init.lua";
  unreadable.cause = Error("Is a directory");
  // The cause goes on its own indented line below the message.
  EXPECT_EQ(unreadable.to_error().to_string(), "could not read `mods/m/init.lua`\n  caused by: Is a directory");
}

}  // namespace
}  // namespace varnok::script
