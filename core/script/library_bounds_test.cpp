// Calls whose work a mod sizes: a `__len` that answers more than the table
// holds, a table read through an `__index` table (no Lua code runs, so no
// instruction is counted), huge strings and tables handed to the library and
// to `game`. Each must be charged on the bound its loop really walks, before
// it walks it, so that each is refused by the instruction count alone: the
// budget's clock stands still in these tests, and an uncharged loop would
// either finish under the budget (and the case fail) or never end.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/script/hud_vm.h"
#include "core/script/library_costs.h"
#include "core/script/runners/tick_hooks.h"
#include "core/script/test_support.h"

namespace varnok::script {
namespace {

using testing::new_vm;

constexpr uint32_t kBudget = 2'000'000;

// Prepared before the attack, in the same chunk: a proxy whose length lies,
// one that reads a real list through an `__index` table, and long texts.
constexpr std::string_view kPrelude = R"(
local function liar(n) return setmetatable({}, {__len = function() return n end}) end
local backing = {} for i = 1, 4096 do backing[i] = (i * 7919) % 4093 end
local function proxy(n)
  return setmetatable({}, {__index = backing, __newindex = backing, __len = function() return n end})
end
local mib = string.rep(string.rep('a', 1024), 1024)
-- A view of `n` elements that reads and writes the list through `depth` tables, each the
-- `__index` and `__newindex` of the one before: every element costs the whole chain, in C.
local function chained(depth, n)
  local t = {} local top = t
  for i = 1, depth do
    local next_one = {}
    setmetatable(top, {__index = next_one, __newindex = next_one, __len = function() return n end})
    top = next_one
  end
  setmetatable(top, {__index = backing, __newindex = backing})
  return t
end
)";
// Made only where used: a new string of a MiB costs a quarter of that in
// instructions.
constexpr const char* kTail = "local tail = 'a' .. string.rep(string.rep('\x80', 1024), 1024) ";
constexpr const char* kWide = "local wide = string.rep(string.rep('\xC3\xA9', 512), 1024) ";

struct Attack {
  const char* name;
  const char* code;
  bool registers = false;  // registers content: only init.lua may
  const char* setup = "";  // run in init.lua first; a HUD script has no `game`
  bool calls_game = false;  // a HUD script has no `game`
};

// Every one of these ran far past the budget, or for a trillion steps, in
// one call the count hook never saw.
const std::vector<Attack>& attacks() {
  static const std::vector<Attack> all = {
      {"insert on a lying length", "table.insert(liar(1 << 40), 1, 0)"},
      {"insert on a moderate lie", "table.insert(liar(3000000), 1, 0)"},
      {"remove on a lying length", "table.remove(liar(1 << 40), 1)"},
      {"remove on a moderate lie", "table.remove(liar(3000000), 1)"},
      {"sort through an index table", "for i = 1, 50 do table.sort(proxy(4096)) end"},
      {"sort on a lying length", "table.sort(proxy(1 << 30))"},
      {"insert through an index table", "for i = 1, 400 do table.insert(proxy(4096), 1, 0) end"},
      {"concat on a lying length", "table.concat(liar(1 << 40))"},
      {"unpack on a lying length", "for i = 1, 5 do select('#', table.unpack(liar(500000))) end"},
      {"move over a huge range", "table.move(liar(1), 1, 1 << 40, 2)"},
      // each element read or written through a chain of index tables
      {"unpack through a chain", "select('#', table.unpack(chained(1990, 4096)))"},
      {"concat through a chain", "table.concat(chained(1990, 4096))"},
      {"move out of a chain", "table.move(chained(1990, 4096), 1, 4096, 1, {})"},
      {"move into a chain", "table.move(backing, 1, 4096, 1, chained(1990, 0))"},
      {"insert through a chain", "table.insert(chained(1990, 4096), 1, 0)"},
      {"remove through a chain", "table.remove(chained(1990, 4096), 1)"},
      {"sort through a chain", "table.sort(chained(1990, 4096))"},
      {"gsub through a chain", "string.gsub(string.rep('a', 4096), '.', chained(1990, 0))"},
      {"utf8.len of a long text", "for i = 1, 10 do utf8.len(mib) end"},
      {"utf8.codepoint of a long range", "for i = 1, 20 do utf8.codepoint(mib, 1, 200000) end"},
      {"utf8.offset across a long text", "for i = 1, 20 do utf8.offset(mib, -1) end"},
      {"utf8.codes step over continuation bytes",
       "local step = utf8.codes(tail) for i = 1, 20 do step(tail, 1) end", false, kTail},
      {"upper of a long text", "for i = 1, 8 do mib:upper() end"},
      {"lower of a long text", "for i = 1, 8 do mib:lower() end"},
      {"reverse of a long text", "for i = 1, 9 do mib:reverse() end"},
      {"packsize of a long format", "local f = string.rep('i', 1024 * 1024) for i = 1, 10 do string.packsize(f) end"},
      {"pack of a long padding format", "local f = string.rep('x', 1024 * 1024) for i = 1, 10 do string.pack(f) end"},
      {"unpack of a long padding format",
       "local f = string.rep('x', 1024 * 1024) for i = 1, 10 do string.unpack(f, mib) end"},
      // copies, on what they really cost
      {"rep of a short piece", "for i = 1, 4 do string.rep('a', 1 << 20) end"},
      {"rep with a separator", "for i = 1, 3 do string.rep('a', 1 << 19, 'b') end"},
      {"sub of a long text", "for i = 1, 10 do local s = mib:sub(2) end"},
      {"concat of a long text", "for i = 1, 10 do local s = mib .. 'x' end"},
      {"format padded to its widest", "for i = 1, 30000 do string.format('%99s', 'a') end"},
      // text a game function checks for UTF-8
      {"a game function's check of a long text", "for i = 1, 40 do pcall(game.stop_loop, wide) end", false, kWide, true},
      // game functions that walk a table the mod hands them
      {"a block spec of a million keys", "local t = {} table.move(backing, 1, 4096, 1, t) "
                                         "for i = 1, 2 ^ 17 do t[i] = i end t.id = 'm:big' "
                                         "for i = 1, 40 do pcall(game.register_block, t) end",
       true},
      {"a tag search over many tags", "for i = 1, 50 do game.tagged('m:none') end", false,
       "local tags = {} for i = 1, 200 do tags[i] = 'm:t' .. i end "
       "for i = 1, 200 do game.register_block({id = 'b' .. i, tags = tags}) end"},
      {"tags of a long list", "local m = game.get_block_id('m:long') for i = 1, 20 do game.tags(m) end", false,
       "local long = {} for i = 1, 10000 do long[i] = 't' .. i end game.register_block({id = 'long', tags = long})",
       true},
      {"tags read through an index table",
       "local tags = setmetatable({}, {__index = backing}) "
       "for i = 1, 40 do pcall(game.register_block, {id = 'many' .. i, tags = tags}) end",
       true},
  };
  return all;
}

// Texts joined by appending: g++ 12 at -O2 reports a bogus -Warray-bounds for a chain of
// operator+ that starts from a std::string made of a literal.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out.append(part);
  return out;
}

std::string prelude_and(const Attack& attack) { return joined({kPrelude, attack.setup, "\n", attack.code}); }

bool refused(std::string_view text) { return text.find(kBudgetExceededText) != std::string_view::npos; }

// In init.lua, where a start would hang.
TEST(LibraryBounds, EveryAttackIsRefusedAtStart) {
  testing::TestBudgetClock clock;
  for (const Attack& attack : attacks()) {
    ModVm vm = new_vm(kBudget);
    auto loaded = vm.load_mod("m", prelude_and(attack), "/nonexistent/m");
    if (loaded.ok()) {
      ADD_FAILURE() << attack.name << " was not refused";
      continue;
    }
    EXPECT_EQ(loaded.error().kind, ScriptError::Kind::BudgetExceeded) << attack.name << ": " << loaded.error().debug();
  }
}

// In on_tick, where the tick would never end; the mod beside it ticks on.
TEST(LibraryBounds, EveryAttackIsRefusedInATick) {
  testing::TestBudgetClock clock;
  for (const Attack& attack : attacks()) {
    if (attack.registers) continue;
    ModVm vm = new_vm(kBudget);
    testing::load(vm, "m",
                  joined({kPrelude, attack.setup, "\ngame.register_on_tick(function() ", attack.code, " end)"}));
    testing::load(vm, "beside", "ticks = 0 game.register_on_tick(function() ticks = ticks + 1 end)");
    auto failures = vm.run_on_tick(1);
    ASSERT_TRUE(failures.ok()) << attack.name;
    if (failures->size() != 1u) {
      ADD_FAILURE() << attack.name << " was not refused";
      continue;
    }
    EXPECT_EQ((*failures)[0].mod_id, "m") << attack.name;
    EXPECT_EQ((*failures)[0].error.kind, ScriptError::Kind::BudgetExceeded) << attack.name << ": " << (*failures)[0].error.debug();
    EXPECT_EQ(testing::eval_ok(vm, "beside", "return ticks"), "1") << attack.name;
  }
}

// In a HUD script, at load and in a frame: the client's frame goes on.
TEST(LibraryBounds, EveryAttackIsRefusedInAHudScript) {
  testing::TestBudgetClock clock;
  for (const Attack& attack : attacks()) {
    // A HUD script sees no utf8 table.
    if (attack.registers || attack.calls_game || *attack.setup != '\0' ||
        std::string_view(attack.code).find("utf8") != std::string_view::npos) {
      continue;
    }
    // The frame's budget of a server's, so that the prelude fits it.
    HudConfig config;
    config.frame_budget = kBudget;
    auto made = HudVm::create(config);
    ASSERT_TRUE(made.ok());
    HudVm& vm = made.value();
    auto loaded = vm.load_script("m", prelude_and(attack));
    if (loaded.ok()) {
      ADD_FAILURE() << attack.name << " was not refused";
      continue;
    }
    EXPECT_TRUE(refused(loaded.error().detail)) << attack.name << ": " << loaded.error().detail;

    ASSERT_TRUE(vm.load_script("d", joined({kPrelude, "hud.on_draw(function() ", attack.code, " end)"})).ok())
        << attack.name;
    ASSERT_TRUE(vm.load_script("plain", "hud.on_draw(function() hud.text({text = 'ok'}) end)").ok());
    auto notices = vm.draw_frame({});
    ASSERT_EQ(notices.size(), 1u) << attack.name;
    EXPECT_NE(notices[0].text.find("went over its"), std::string::npos) << attack.name << ": " << notices[0].text;
    EXPECT_EQ(vm.frame().commands().size(), 1u) << attack.name;
  }
}

// Text a HUD script draws is checked for UTF-8 on its whole length before
// its length is refused: the check is charged before it is made, so a script
// that catches the refusal and asks again goes over its frame's budget.
TEST(LibraryBounds, TextChecksAreChargedInAHudFrame) {
  testing::TestBudgetClock clock;
  HudConfig config;
  config.frame_budget = kBudget;
  auto made = HudVm::create(config);
  ASSERT_TRUE(made.ok());
  HudVm& vm = made.value();
  // Fifty checks of a MiB each spend the budget only when each is charged its bytes; the
  // script catches each refusal, and the plain loop after them, far under the budget alone,
  // is what is stopped.
  std::string script(kPrelude);
  script.append(kWide);
  script.append("hud.on_draw(function() for i = 1, 50 do pcall(hud.text, {text = wide}) end "
                "for i = 1, 10000 do end end)");
  ASSERT_TRUE(vm.load_script("d", script).ok());
  auto notices = vm.draw_frame({});
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].text.find("went over its"), std::string::npos) << notices[0].text;
}

}  // namespace
}  // namespace varnok::script
