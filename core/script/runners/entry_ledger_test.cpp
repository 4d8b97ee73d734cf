// The entries into a mod that are made for one chunk's looks and for a
// player's dialog are charged and blamed as a tick's are: their thread CPU
// time goes to the world's ledger of the mod whose code ran, a stop by the
// deadline alone is one of the mod's stops there, and an overrun inside a
// library's export is the library's.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/pos.h"
#include "core/script/exports_test_support.h"
#include "core/script/mod_vm.h"
#include "core/script/runners/chunk_gen.h"
#include "core/script/runners/gen_hooks.h"
#include "core/script/runners/player_events.h"
#include "core/script/runners/runners_test_support.h"
#include "core/script/test_support.h"

namespace varnok::script {
namespace {

using std::chrono::milliseconds;
using testing::declare_deps;
using testing::load;
using testing::new_vm;

constexpr ChunkPos kPos{1, -2, 3};
constexpr uint32_t kBudget = 1'000'000;

// One kind of entry: how a mod files its handler (whose body is `body`), and
// one asking of every handler of that kind, as the world makes it.
struct Kind {
  const char* name;
  std::function<std::string(std::string_view body)> handler;
  std::function<void(ModVm&)> ask;
};

std::string filed(std::string_view registration, std::string_view body, std::string_view answer) {
  return std::string(registration) + "(function() " + std::string(body) + " return " + std::string(answer) + " end)";
}

const Kind kKinds[] = {
    {"chunk_tint", [](std::string_view body) { return filed("game.register_chunk_tint", body, "1, 1, 1"); },
     [](ModVm& vm) { EXPECT_TRUE(vm.chunk_tint("overworld", 42, kPos).ok()); }},
    {"chunk_fog", [](std::string_view body) { return filed("game.register_chunk_fog", body, "{visibility = 9}"); },
     [](ModVm& vm) { EXPECT_TRUE(vm.chunk_fog("overworld", 42, kPos).ok()); }},
    {"on_dialog_event", [](std::string_view body) { return filed("game.register_on_dialog_event", body, "true"); },
     [](ModVm& vm) {
       (void)vm.run_on_dialog_event(
           DialogEvent{"m", testing::uuid(3), "shop", wire::DialogInput{wire::dialog_inputs::Closed{}}, std::nullopt});
     }},
};

// `work` spends the thread's CPU time and lets the budget's clock run on, as
// a call doing work no instruction count sees would.
void install_work(ModVm& vm, milliseconds cpu, milliseconds late) {
  ASSERT_TRUE(lua::protect(vm.lua(), [cpu, late](lua_State* L) {
                lua::push_function(L, [cpu, late](lua_State*) {
                  testing::TestBudgetClock::spend_cpu(cpu);
                  testing::TestBudgetClock::advance(late);
                  return 0;
                });
                lua_setglobal(L, "work");
              }).ok());
}

// Each attack is made in `m`'s handler, or in the export of the library `lib`
// it calls; `culprit` is the mod to be disabled for it, on the asking
// `disabled_at` (never, when none), with a reason that says `why`.
TEST(EntryLedger, LooksAndDialogsChargeAndBlameTheModWhoseCodeRan) {
  struct Attack {
    const char* what;
    std::string_view body;
    milliseconds cpu;   // of each `work()`
    milliseconds late;  // the budget clock's jump in each `work()`
    const char* culprit;
    std::optional<int> chunk_disabled_at;  // for a chunk's looks
    std::optional<int> tick_disabled_at;   // for a dialog, judged by the tick's share
    std::string_view why;
  };
  const Attack attacks[] = {
      {"uncounted work in the handler", "work()", milliseconds(1200), milliseconds(0), "m", 1, 3,
       "of CPU time"},
      {"uncounted work in an export", "p.slow()", milliseconds(1200), milliseconds(0), "lib", 1, 3,
       "of CPU time"},
      {"an export that never returns", "p.spin()", milliseconds(0), milliseconds(0), "lib", 1, 1,
       "exceeded its instruction budget"},
      {"deadline stops in the handler", "work() for i = 1, 100000 do end", milliseconds(0), milliseconds(3000), "m",
       3, 3, "ran into their deadline 3 times"},
      {"deadline stops in an export", "p.late()", milliseconds(0), milliseconds(3000), "lib", 3, 3,
       "ran into their deadline 3 times"},
      {"ordinary work", "work()", milliseconds(5), milliseconds(0), nullptr, std::nullopt, std::nullopt, ""},
  };
  for (const Kind& kind : kKinds) {
    const bool chunk = std::string_view(kind.name) != "on_dialog_event";
    for (const Attack& a : attacks) {
      const std::string what = std::string(kind.name) + ": " + a.what;
      testing::TestBudgetClock clock;
      ModVm vm = new_vm(kBudget);
      install_work(vm, a.cpu, a.late);
      declare_deps(vm, "m", {"lib"});
      load(vm, "lib",
           "game.export({slow = function() work() end, spin = function() while true do end end, "
           "late = function() work() for i = 1, 100000 do end end})");
      load(vm, "m", "local p = game.exports('lib') " + kind.handler(a.body));
      const std::optional<int> expected = chunk ? a.chunk_disabled_at : a.tick_disabled_at;
      log::Capture capture;
      std::optional<int> disabled_at;
      for (int asking = 1; asking <= 8; ++asking) {
        kind.ask(vm);
        if (a.culprit != nullptr && !disabled_at && vm.disabled_mods()->contains(a.culprit)) disabled_at = asking;
        testing::TestBudgetClock::advance(milliseconds(50));
      }
      EXPECT_EQ(disabled_at, expected) << what;
      auto reasons = vm.disabled_mods()->entries();
      EXPECT_EQ(reasons.size(), expected ? 1u : 0u) << what;
      if (!expected || reasons.size() != 1) continue;
      EXPECT_EQ(reasons[0].id, a.culprit) << what;
      EXPECT_NE(reasons[0].reason.find(a.why), std::string::npos) << what << ": " << reasons[0].reason;
    }
  }
}

}  // namespace
}  // namespace varnok::script
