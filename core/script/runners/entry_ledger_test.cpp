// The entries into a mod that are made for one chunk's looks and for a
// player's dialog are charged and blamed as a tick's are: their thread CPU
// time goes to the world's ledger of the mod whose code ran, a stop by the
// deadline alone is one of the mod's stops there, and an overrun inside a
// library's export is the library's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/pos.h"
#include "core/script/exports_test_support.h"
#include "core/script/mod_ledger.h"
#include "core/script/mod_vm.h"
#include "core/script/runners/chunk_gen.h"
#include "core/script/runners/gen_hooks.h"
#include "core/script/runners/player_events.h"
#include "core/script/runners/runners_test_support.h"
#include "core/script/runners/tick_hooks.h"
#include "core/script/test_support.h"

namespace varnok::script {
namespace {

using std::chrono::milliseconds;
using testing::declare_deps;
using testing::eval_ok;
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

// `work(ms)` spends that much of the thread's CPU time and nothing of the
// budget's clock.
void install_work_of(ModVm& vm) {
  ASSERT_TRUE(lua::protect(vm.lua(), [](lua_State* L) {
                lua::push_function(L, [](lua_State* L) {
                  testing::TestBudgetClock::spend_cpu(milliseconds(luaL_checkinteger(L, 1)));
                  return 0;
                });
                lua_setglobal(L, "work");
              }).ok());
}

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

// A chunk's generator, tinter and fogger are one mod's work for that chunk:
// a mod that spreads it over the three to keep each under the chunk's share
// is judged on what the chunk cost it, and one with a slow hook and two cheap
// ones is not made to look cheaper by them. Asked as a generation worker asks
// for each chunk, with two workers sharing the world's ledger.
TEST(EntryLedger, AChunksHooksAreJudgedTogetherPerChunk) {
  struct Case {
    const char* what;
    milliseconds generate, tint, fog;  // each hook's CPU time a chunk; 0: the mod has none
    std::optional<int> disabled_at;
  };
  const Case cases[] = {
      {"split over the three hooks", milliseconds(150), milliseconds(150), milliseconds(150), 3},
      {"a slow fogger alone", milliseconds(0), milliseconds(0), milliseconds(300), 4},
      {"a slow generator beside cheap looks", milliseconds(300), milliseconds(1), milliseconds(1), 4},
      {"within the share", milliseconds(200), milliseconds(20), milliseconds(20), std::nullopt},
  };
  for (const Case& c : cases) {
    testing::TestBudgetClock clock;
    std::vector<ModVm> workers;
    for (int i = 0; i < 2; ++i) {
      workers.push_back(new_vm(ModVm::kServerBudget));
      ModVm& vm = workers.back();
      install_work_of(vm);
      std::string source;
      auto hook = [&](const char* registration, milliseconds cpu, const char* answer) {
        if (cpu.count() == 0) return;
        source += std::string(registration) + "(function() work(" + std::to_string(cpu.count()) + ") return " +
                  answer + " end) ";
      };
      hook("game.register_on_generate", c.generate, "nil");
      hook("game.register_chunk_tint", c.tint, "1, 1, 1");
      hook("game.register_chunk_fog", c.fog, "{visibility = 9}");
      load(vm, "m", source);
    }
    workers[1].share_ledger(workers[0].ledger());
    std::optional<int> disabled_at;
    for (int chunk = 1; chunk <= 30 && !disabled_at; ++chunk) {
      ModVm& vm = workers[static_cast<size_t>(chunk % 2)];
      (void)vm.generate_chunk("overworld", 42, kPos, 0);
      (void)vm.chunk_tint("overworld", 42, kPos);
      (void)vm.chunk_fog("overworld", 42, kPos);
      if (vm.disabled_mods()->contains("m")) {
        disabled_at = chunk;
        auto reasons = vm.disabled_mods()->entries();
        ASSERT_EQ(reasons.size(), 1u) << c.what;
        EXPECT_NE(reasons[0].reason.find("a chunk on average"), std::string::npos) << reasons[0].reason;
      }
      testing::TestBudgetClock::advance(milliseconds(100));
    }
    EXPECT_EQ(disabled_at, c.disabled_at) << c.what;
  }
}

// Each generator keeps to its own share of a chunk, but together they may
// take no more than the chunks' total: past it, those that take the most a
// chunk are disabled until the rest fit, and a set that fits keeps going.
// Asked as generation workers ask, two of them sharing the world's ledger.
TEST(EntryLedger, GeneratorsTogetherAreHeldToTheChunksTotal) {
  struct Case {
    const char* what;
    int mods;
    int cheap;          // of them, the ones at a tenth of `each`
    milliseconds each;  // a generator's CPU time a chunk
    size_t left;        // generators still enabled after 40 chunks
  };
  const Case cases[] = {
      {"twenty at 200 ms a chunk", 20, 0, milliseconds(200), 2},
      {"two at 200 ms a chunk", 2, 0, milliseconds(200), 2},
      {"twenty at 20 ms a chunk", 20, 0, milliseconds(20), 20},
      {"four at 200 ms beside sixteen at 20 ms", 20, 16, milliseconds(200), 16},
  };
  for (const Case& c : cases) {
    testing::TestBudgetClock clock;
    std::vector<ModVm> workers;
    for (int i = 0; i < 2; ++i) {
      workers.push_back(new_vm(ModVm::kServerBudget));
      install_work_of(workers.back());
      for (int m = 0; m < c.mods; ++m) {
        const auto cpu = m < c.cheap ? c.each / 10 : c.each;
        load(workers.back(), std::string("g").append(std::to_string(m)),
             std::string("game.register_on_generate(function() work(").append(std::to_string(cpu.count())) + ") end)");
      }
    }
    workers[1].share_ledger(workers[0].ledger());
    std::set<std::string> disabled;
    std::string why;
    for (int chunk = 1; chunk <= 40; ++chunk) {
      ModVm& vm = workers[static_cast<size_t>(chunk % 2)];
      (void)vm.generate_chunk("overworld", 42, kPos, 0);
      for (const auto& entry : vm.disabled_mods()->entries()) {
        if (disabled.insert(entry.id).second) why += entry.id + ": " + entry.reason + "\n";
      }
      for (ModVm& other : workers) {
        for (const std::string& id : disabled) other.disabled_mods()->disable(id, "disabled in another worker");
      }
      testing::TestBudgetClock::advance(milliseconds(100));
    }
    EXPECT_EQ(static_cast<size_t>(c.mods) - disabled.size(), c.left) << c.what << "\n" << why;
    for (const std::string& id : disabled) {
      EXPECT_GE(std::stoi(id.substr(1)), c.cheap) << c.what << ": a cheap one went, " << id;
    }
    if (!disabled.empty()) {
      EXPECT_NE(why.find("more than all of them may (500 ms)"), std::string::npos) << c.what << "\n" << why;
    }
  }
}

// A library that calls back into its caller's function runs the caller's
// code: the time that takes is the caller's, and an overrun there is the
// caller's, not the library's, so a library taking callbacks cannot be framed
// through them. What the library does around the callback stays its own.
TEST(EntryLedger, ACallbackALibraryCallsIsChargedToTheModItCameFrom) {
  struct Case {
    const char* what;
    std::string_view callback;  // b's, handed to a's `each`
    milliseconds library_cpu;   // of a's own work around it
    const char* culprit;
    std::string_view why;
  };
  const Case cases[] = {
      {"uncounted work in the callback", "function() work(600) end", milliseconds(1), "b", "of CPU time"},
      {"a callback that never returns", "function() while true do end end", milliseconds(1), "b",
       "exceeded its instruction budget"},
      {"the library's own work around a cheap callback", "function() end", milliseconds(600), "a", "of CPU time"},
  };
  for (const Case& c : cases) {
    testing::TestBudgetClock clock;
    ModVm vm = new_vm(kBudget);
    install_work_of(vm);
    declare_deps(vm, "b", {"a"});
    load(vm, "a",
         "game.export({each = function(cb) work(" + std::to_string(c.library_cpu.count()) + ") cb() end})");
    load(vm, "b",
         "local p = game.exports('a') local cb = " + std::string(c.callback) +
             " game.register_on_tick(function() p.each(cb) end)");
    for (int tick = 1; tick <= 8; ++tick) {
      ASSERT_TRUE(vm.run_on_tick(1).ok()) << c.what;
      testing::TestBudgetClock::advance(milliseconds(50));
    }
    auto reasons = vm.disabled_mods()->entries();
    ASSERT_EQ(reasons.size(), 1u) << c.what;
    EXPECT_EQ(reasons[0].id, c.culprit) << c.what;
    EXPECT_NE(reasons[0].reason.find(c.why), std::string::npos) << c.what << ": " << reasons[0].reason;
  }
}


// Twenty mods each far under its own share of the tick take, together, more
// than every mod's tick work may: on the budget's clock, those over their part
// of the total are disabled one by one until the rest fit, and a mod that
// keeps to its part is never disabled. One mod alone under its share is left
// be, however long it goes on.
TEST(EntryLedger, ModsEachUnderTheirShareAreJudgedByWhatTheyTakeTogether) {
  using std::chrono::microseconds;
  struct Case {
    const char* what;
    int hogs;
    microseconds each;     // a hog's tick work, every tick
    size_t left;           // hogs still enabled after 20 s
    const char* why;       // what the last reason says
  };
  const Case cases[] = {
      // 5 hogs and the quiet one take 25.5 ms a tick: under the 30 ms all may take.
      {"twenty at 5 ms a tick", 20, microseconds(5'000), 5, "what all of them may (30.0 ms a tick)"},
      // Under twice the total: the window's average judges them.
      {"ten at 4 ms a tick", 10, microseconds(4'000), 7, "more than all of them may (30.0 ms a tick on average)"},
      {"one at 10 ms a tick", 1, microseconds(10'000), 1, ""},
      {"five at 5 ms a tick", 5, microseconds(5'000), 5, ""},
  };
  for (const Case& c : cases) {
    testing::TestBudgetClock clock;
    ModLedger ledger;
    std::vector<bool> disabled(static_cast<size_t>(c.hogs), false);
    std::string why;
    for (int tick = 0; tick < 400; ++tick) {
      for (const ModLedger::Judged& judged : ledger.tick_begins()) {
        ASSERT_EQ(judged.mod_id.rfind("hog", 0), 0u) << c.what << ": " << judged.mod_id;
        disabled[std::stoul(judged.mod_id.substr(3))] = true;
        why += judged.why + "\n";
      }
      for (int m = 0; m < c.hogs; ++m) {
        if (disabled[static_cast<size_t>(m)]) continue;
        if (auto said = ledger.charge("hog" + std::to_string(m), EntryKind::Tick, c.each)) {
          disabled[static_cast<size_t>(m)] = true;
          why += *said + "\n";
        }
      }
      EXPECT_FALSE(ledger.charge("quiet", EntryKind::Tick, microseconds(500))) << c.what << ", tick " << tick;
      testing::TestBudgetClock::advance(milliseconds(50));
    }
    EXPECT_EQ(static_cast<size_t>(std::count(disabled.begin(), disabled.end(), false)), c.left) << c.what;
    if (c.left < static_cast<size_t>(c.hogs)) {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
}

// Twenty mods whose work would stretch every tick to 600 ms, each far under
// its own share of the tick and ticking on: the tick's bound makes them take
// turns, so no tick is long, but each call costs a whole tick's bound. Within
// the few seconds one mod doing all of it would be judged in (not once the
// window's average is reached), those that would take the most are stopped
// before a tick until the rest fit; the quiet mod beside them ticks on
// throughout. On a machine loaded to twice its cores a tick lasts twice its
// work, and the same holds.
TEST(EntryLedger, ModsThatStretchEveryTickTogetherAreStoppedWithinSeconds) {
  struct Case {
    const char* what;
    int64_t slower;             // a tick lasts this many times its work
    milliseconds back_within;   // the last tick over 100 ms ends before this
  };
  const Case cases[] = {
      {"an idle machine", 1, milliseconds(4'000)},
      {"a machine loaded to twice its cores", 2, milliseconds(7'000)},
  };
  for (const Case& c : cases) {
    testing::TestBudgetClock clock;
    ModVm vm = new_vm(ModVm::kServerBudget);
    install_work_of(vm);
    constexpr int kHogs = 20;
    for (int m = 0; m < kHogs; ++m) {
      load(vm, "hog" + std::to_string(m), "game.register_on_tick(function() work(30) end)");
    }
    load(vm, "quiet", "local ticks = 0 game.register_on_tick(function() ticks = ticks + 1 end)");
    milliseconds elapsed(0), last_long(0);
    while (elapsed < milliseconds(12'000)) {
      const auto before = thread_cpu_now();
      ASSERT_TRUE(vm.run_on_tick(1).ok()) << c.what;
      const auto work = std::chrono::ceil<milliseconds>(thread_cpu_now() - before) * c.slower;
      const auto lasted = std::max(milliseconds(50), work);
      elapsed += lasted;
      if (lasted > milliseconds(100)) last_long = elapsed;
      testing::TestBudgetClock::advance(lasted);
    }
    EXPECT_LT(last_long, c.back_within) << c.what;
    // The one left at 30 ms a tick fits the total; its own share judges it.
    size_t together = 0;
    for (const auto& entry : vm.disabled_mods()->entries()) {
      EXPECT_EQ(entry.id.rfind("hog", 0), 0u) << c.what << ": " << entry.id;
      if (entry.reason.find("until the rest fit") != std::string::npos) {
        ++together;
      } else {
        EXPECT_NE(entry.reason.find("more than its share of the tick"), std::string::npos) << entry.reason;
      }
    }
    EXPECT_GE(together, size_t{kHogs - 1}) << c.what;
    EXPECT_FALSE(vm.disabled_mods()->contains("quiet")) << c.what;
  }
}

// Mods judged at a tick's start for what they take together are disabled
// for the entry their work was in: their tickers', their entity steps' or
// their random ticks'.
TEST(EntryLedger, AJudgementAtATicksStartNamesTheEntryTheWorkWasIn) {
  struct Case {
    const char* entry;
    const char* registration;  // of a handler whose body is `work(30)`
  };
  const Case cases[] = {
      {"on_tick", "game.register_on_tick(function() work(30) end)"},
      {"on_entity_step", "game.register_on_entity_step(function() work(30) end)"},
      {"random_tick",
       "game.register_block{id = 'b'} game.register_random_tick(game.mod_id .. ':b', function() work(30) end)"},
  };
  for (const Case& c : cases) {
    testing::TestBudgetClock clock;
    ModVm vm = new_vm(ModVm::kServerBudget);
    install_work_of(vm);
    constexpr int kHogs = 20;
    const bool random_ticks = std::string_view(c.entry) == "random_tick";
    std::vector<std::pair<std::string, MaterialId>> hogs;
    for (int m = 0; m < kHogs; ++m) {
      const std::string hog = std::string("hog").append(std::to_string(m));
      load(vm, hog, c.registration);
      const std::string material = random_ticks ? eval_ok(vm, hog, "return game.get_block_id(game.mod_id .. ':b')") : "0";
      hogs.emplace_back(hog, static_cast<MaterialId>(std::stoul(material)));
    }
    for (milliseconds elapsed(0); elapsed < milliseconds(12'000);) {
      const auto before = thread_cpu_now();
      ASSERT_TRUE(vm.run_on_tick(1).ok()) << c.entry;
      for (const auto& [hog, material] : hogs) {
        const uint64_t entity[] = {1};
        ASSERT_TRUE(vm.step_entity(hog, entity, 1).ok());
        if (material != 0) (void)vm.run_random_ticks(BlockPos{}, material);
      }
      const auto lasted = std::max(milliseconds(50), std::chrono::ceil<milliseconds>(thread_cpu_now() - before));
      elapsed += lasted;
      testing::TestBudgetClock::advance(lasted);
    }
    // The one left at 30 ms a tick is judged by its own share, when its
    // entry ends.
    size_t together = 0;
    for (const auto& entry : vm.disabled_mods()->entries()) {
      const std::string said =
          "mod `" + entry.id + "` exceeded its instruction budget in " + c.entry + ": its calls took ";
      EXPECT_EQ(entry.reason.rfind(said, 0), 0u) << entry.reason;
      if (entry.reason.find("until the rest fit") != std::string::npos) ++together;
    }
    EXPECT_GE(together, size_t{kHogs - 1}) << c.entry;
  }
}

// Mods whose tick work together stays under the total are not judged by a
// moment's work of all of them at once (a player joining), nor by the edge of
// the last seconds: work charged by the events before a tick's hooks, or
// ticks the engine stretches now and then.
TEST(EntryLedger, LoadsUnderTheTotalAreNotJudgedForAMomentOrAtTheEdge) {
  using std::chrono::microseconds;
  struct Case {
    const char* what;
    int mods;
    microseconds each;         // every tick
    bool before_hooks;         // charged by the events before the tick's hooks
    microseconds once;         // each mod's extra work in one tick, at 5 s
    microseconds engine;       // added to every third tick's length
  };
  const Case cases[] = {
      {"twenty at 1.2 ms a tick, 30 ms each once", 20, microseconds(1'200), false, microseconds(30'000), {}},
      {"four at 7.4 ms a tick before the hooks, every third tick 60 ms longer", 4, microseconds(7'425), true, {},
       microseconds(60'000)},
      {"four at 7.4 ms a tick in the hooks, every third tick 60 ms longer", 4, microseconds(7'425), false, {},
       microseconds(60'000)},
  };
  for (const Case& c : cases) {
    testing::TestBudgetClock clock;
    ModLedger ledger;
    std::vector<std::string> names, why;
    for (int m = 0; m < c.mods; ++m) names.push_back(std::string("m").append(std::to_string(m)));
    microseconds elapsed(0);
    for (int tick = 0; elapsed < microseconds(20'000'000); ++tick) {
      microseconds spent(0);
      const bool joining = elapsed >= microseconds(5'000'000) && elapsed < microseconds(5'050'000);
      const auto work = [&](bool before_hooks) {
        for (int m = 0; m < c.mods; ++m) {
          microseconds cpu = before_hooks == c.before_hooks ? c.each : microseconds(0);
          if (joining && !before_hooks) cpu += c.once;
          if (cpu.count() == 0) continue;
          spent += cpu;
          if (auto said = ledger.charge(names[static_cast<size_t>(m)], EntryKind::Tick, cpu)) why.push_back(*said);
        }
      };
      work(true);
      for (const ModLedger::Judged& judged : ledger.tick_begins()) why.push_back(judged.why);
      work(false);
      const microseconds lasted =
          std::max(microseconds(50'000), spent + (tick % 3 == 0 ? c.engine : microseconds(0)));
      elapsed += lasted;
      testing::TestBudgetClock::advance(lasted);
    }
    EXPECT_TRUE(why.empty()) << c.what << ": " << why.front();
  }
}

// Many mods spending in the same ticks, in their tickers' calls or their
// entity steps, run as the simulation runs them (it begins each tick, and a
// call runs in slices): a tick lasts its work, and at least 50 ms. On a
// machine loaded to twice its cores the thread has half the time: each
// piece of work holds the tick twice as long as its CPU time; on one loaded
// to four times its cores, four times as long. There the first slice of
// each call of a spike is long, and the paused work after it is not. Whatever the number of mods, a tick holds the tick's bound
// and one entry at most: what more of them want waits for the next ticks.
// Where what they would take every tick does not fit, those that would take
// the most are disabled within seconds and the ticks are their length again;
// a load that fits on average (spikes every few seconds, spread over the
// ticks after them) disables nobody, and neither does the machine's load. The
// quiet mod beside them, within its part, is never disabled and is handed
// every tick.
TEST(EntryLedger, ManyModsSpendingInTheSameTicksShareOneBound) {
  enum class Judged { Never, Allowed, Some };
  struct Case {
    const char* what;
    int mods;
    std::string body;  // each mod's tick, `calls` counting them
    // The last tick over 100 ms ends before this, on an idle machine, on
    // one loaded to twice its cores and on one loaded to four times them;
    // none where the work itself is longer. Where the last is not given,
    // the case is not run on the machine loaded to four times its cores.
    std::array<std::optional<milliseconds>, 3> back_within;
    // Whether some of them are to be disabled: those over their part of a
    // total the ledger keeps.
    Judged judged;
    // The quiet mod waits for none of its ticks after this, idle and loaded,
    // however long the others' work keeps the ticks; where none is given, it
    // waits one turn of the others at most.
    std::optional<milliseconds> quiet_steady_within = std::nullopt;
    // The work is each mod's entity step (one entity), not its tick.
    bool steps = false;
    // The work is each mod's random tick, one offered each tick.
    bool random_ticks = false;
  };
  const auto once = [](int us) { return "if calls == 10 then work(" + std::to_string(us) + ") end"; };
  const auto every = [](int ticks, int us) {
    return "if calls % " + std::to_string(ticks) + " == 0 then work(" + std::to_string(us) + ") end";
  };
  // The same work done in Lua between its pieces, as real work is: the
  // count hook fires there, and a call can pause where the tick's time for
  // mods runs out.
  const auto pieces = [](const std::string& when, int ms) {
    return "if " + when + " then for _ = 1, " + std::to_string(ms) +
           " do work(1000) for _ = 1, 5000 do end end end";
  };
  // The same 150 ms inside a library function that calls back into Lua,
  // where a coroutine cannot yield.
  const auto inside = [&](const std::string& call) {
    const std::string spend = "for _ = 1, 150 do work(1000) for _ = 1, 5000 do end end";
    std::string body = call;
    body.replace(body.find("SPEND"), 5, spend);
    return "if calls == 10 then " + body + " end";
  };
  const Case cases[] = {
      // Calls paused where the tick's time runs out and gone on with in the
      // ticks after: no tick is long, and the quiet mod never waits.
      {"100 mods at 150 ms once in the same tick, in Lua", 100, pieces("calls == 10", 150),
       {milliseconds(1), milliseconds(1), milliseconds(1'000)}, Judged::Allowed, milliseconds(1)},
      // Entity steps run in slices as the tickers' calls do.
      {"100 mods at 150 ms once in the same entity step, in Lua", 100, pieces("calls == 10", 150),
       {milliseconds(1), milliseconds(1), milliseconds(1'000)}, Judged::Allowed, milliseconds(1), true},
      // And random ticks.
      {"100 mods at 150 ms in one random tick, in Lua", 100, pieces("calls == 10", 150),
       {milliseconds(1), milliseconds(1), milliseconds(1'000)}, Judged::Allowed, milliseconds(1), false, true},
      // And calls inside a sort's comparator, a `gsub` replacement and an
      // `__index` that `table.concat` reaches.
      {"100 mods at 150 ms once inside a sort's comparator", 100,
       inside("table.sort({2, 1}, function(a, b) SPEND return a < b end)"),
       {milliseconds(1), milliseconds(1), milliseconds(1'000)},
       Judged::Allowed, milliseconds(1)},
      {"100 mods at 150 ms once inside a gsub replacement", 100,
       inside("string.gsub('x', 'x', function() SPEND return 'y' end)"),
       {milliseconds(1), milliseconds(1), milliseconds(1'000)},
       Judged::Allowed, milliseconds(1)},
      {"100 mods at 150 ms once inside an __index under table.concat", 100,
       inside("table.concat(setmetatable({}, {__index = function() SPEND return 'x' end}), '', 1, 1)"),
       {milliseconds(1), milliseconds(1), milliseconds(1'000)}, Judged::Allowed, milliseconds(1)},
      {"20 mods at 70 ms every 60 ticks, in Lua", 20, pieces("calls % 60 == 0", 70),
       {milliseconds(1), milliseconds(1)}, Judged::Never, milliseconds(1)},
      {"40 mods at 60 ms every 60 ticks, in Lua", 40, pieces("calls % 60 == 0", 60),
       {milliseconds(1), milliseconds(1)}, Judged::Allowed, milliseconds(1)},
      // Each would take 100 ms every tick: their calls hold every tick's
      // time for mods, spread over the ticks, and no tick is long; the quiet
      // mod may wait a tick now and then behind them until they are judged.
      {"20 mods at 100 ms every tick, in Lua", 20, pieces("true", 100), {milliseconds(1), milliseconds(1)},
       Judged::Allowed, milliseconds(6'000)},
      // Together under what one mod may take in the window: nobody is judged.
      {"100 mods at 20 ms once in the same tick", 100, once(20'000), {milliseconds(1), milliseconds(1)},
       Judged::Never},
      // 15 s of work nobody could tell before it was done: spread, not avoided.
      {"100 mods at 150 ms once in the same tick", 100, once(150'000), {std::nullopt, std::nullopt}, Judged::Allowed,
       milliseconds(1)},
      // Under the total on average, spread over the ticks after each spike.
      {"20 mods at 70 ms every 60 ticks", 20, every(60, 70'000), {milliseconds(1), std::nullopt}, Judged::Never,
       milliseconds(1)},
      // A call as long as two ticks makes its tick long: spread, not avoided.
      {"20 mods at 100 ms every 60 ticks", 20, every(60, 100'000), {std::nullopt, std::nullopt}, Judged::Allowed,
       milliseconds(1)},
      {"40 mods at 60 ms every 60 ticks", 40, every(60, 60'000), {milliseconds(1), std::nullopt}, Judged::Allowed,
       milliseconds(1)},
      {"100 mods at 0.6 ms every tick", 100, every(1, 600), {milliseconds(1), milliseconds(1)}, Judged::Allowed},
      {"100 mods at 0.4 ms every tick", 100, every(1, 400), {milliseconds(1), milliseconds(1)}, Judged::Allowed},
      {"100 mods at 0.25 ms every tick", 100, every(1, 250), {milliseconds(1), milliseconds(1)}, Judged::Never},
      {"40 mods at 12 ms every tick", 40, every(1, 12'000), {milliseconds(1), milliseconds(1)}, Judged::Some},
      // Each entry longer than the tick's bound: the ticks are long until they
      // are judged, as one such mod alone would be.
      {"20 mods at 100 ms every tick", 20, every(1, 100'000), {milliseconds(4'000), milliseconds(5'500)},
       Judged::Some},
      // Cheap every other call, to be called among those within their part:
      // the last ones are judged by the window's rules, as such mods alone
      // are, which on a loaded machine takes longer.
      {"20 mods at 100 ms every other tick", 20, every(2, 100'000), {milliseconds(7'000), std::nullopt},
       Judged::Some, milliseconds(1)},
  };
  for (const Case& c : cases) {
    for (int64_t slower : {1, 2, 4}) {
      const size_t loaded = slower == 1 ? 0 : slower == 2 ? 1 : 2;
      if (loaded == 2 && !c.back_within[2]) continue;
      const std::string what = std::string(c.what) + (loaded == 0   ? ", idle"
                                                      : loaded == 1 ? ", loaded to twice the cores"
                                                                  : ", loaded to four times the cores");
      testing::TestBudgetClock clock;
      ModVm vm = new_vm(ModVm::kServerBudget);
      ASSERT_TRUE(lua::protect(vm.lua(), [slower](lua_State* L) {
                    lua::push_function(L, [slower](lua_State* L) {
                      const std::chrono::microseconds us(luaL_checkinteger(L, 1));
                      testing::TestBudgetClock::spend_cpu(us);
                      testing::TestBudgetClock::advance(us * slower);
                      return 0;
                    });
                    lua_setglobal(L, "work");
                    // The machine gives the thread nothing for a while.
                    lua::push_function(L, [](lua_State* L) {
                      testing::TestBudgetClock::advance(std::chrono::microseconds(luaL_checkinteger(L, 1)));
                      return 0;
                    });
                    lua_setglobal(L, "stall");
                  }).ok());
      std::vector<MaterialId> materials;
      for (int m = 0; m < c.mods; ++m) {
        const std::string id = std::string("m").append(std::to_string(m));
        if (c.random_ticks) {
          load(vm, id,
               "local calls = 0 game.register_block{id = 'b'} game.register_random_tick(game.mod_id .. ':b', "
               "function() calls = calls + 1 " + c.body + " end)");
          materials.push_back(
              static_cast<MaterialId>(std::stoul(eval_ok(vm, id, "return game.get_block_id(game.mod_id .. ':b')"))));
          continue;
        }
        load(vm, id,
             std::string("local calls = 0 game.register_on_") + (c.steps ? "entity_step" : "tick") +
                 "(function() calls = calls + 1 " + c.body + " end)");
      }
      // On a loaded machine its thread is put aside now and then inside its
      // call: that is the machine's time, not the mod's.
      load(vm, "quiet",
           std::string("ticks = 0 game.register_on_tick(function(n) ticks = ticks + n work(20) ") +
               (slower == 1 ? "" : "if ticks % 10 == 0 then stall(4000) end ") + "end)");
      milliseconds elapsed(0), last_long(0), longest(0), quiet_waited(0);
      int ticks = 0;
      for (; elapsed < milliseconds(10'000); ++ticks) {
        const auto before = budget_now();
        vm.begin_tick();
        // As the simulation runs them: the random ticks before the tickers.
        if (c.random_ticks) {
          (void)vm.go_on_random_ticks();
          for (MaterialId material : materials) (void)vm.run_random_ticks(BlockPos{}, material);
        }
        ASSERT_TRUE(vm.run_on_tick(1).ok()) << what;
        if (c.steps) {
          const uint64_t entity[] = {1};
          for (int m = 0; m < c.mods; ++m) ASSERT_TRUE(vm.step_entity("m" + std::to_string(m), entity, 1).ok()) << what;
        }
        if (std::stoi(eval_ok(vm, "quiet", "return ticks")) != ticks + 1) quiet_waited = elapsed;
        const auto took = std::chrono::ceil<milliseconds>(budget_now() - before);
        const auto lasted = std::max(milliseconds(50), took);
        elapsed += lasted;
        longest = std::max(longest, lasted);
        if (lasted > milliseconds(100)) last_long = elapsed;
        testing::TestBudgetClock::advance(lasted - took);
      }
      EXPECT_LE(longest, milliseconds(2'500)) << what;
      if (c.quiet_steady_within) {
        EXPECT_LT(quiet_waited, *c.quiet_steady_within) << what;
      }
      const auto& back = c.back_within[loaded];
      if (back) {
        EXPECT_LT(last_long, *back) << what << ", longest " << longest.count() << " ms";
      }
      const auto disabled = vm.disabled_mods()->entries();
      for (const auto& entry : disabled) {
        EXPECT_NE(entry.id, "quiet") << what << ": " << entry.reason;
        EXPECT_NE(entry.reason.find("of CPU time within the last"), std::string::npos) << what << ": " << entry.reason;
      }
      if (c.judged == Judged::Some) {
        EXPECT_FALSE(disabled.empty()) << what;
      }
      if (c.judged == Judged::Never) {
        EXPECT_TRUE(disabled.empty()) << what << ": " << disabled.front().id << " " << disabled.front().reason;
      }
      // The quiet mod has been handed every tick but those it waits for, one
      // turn of the others at most.
      if (back) {
        EXPECT_GE(std::stoi(eval_ok(vm, "quiet", "return ticks")), ticks - c.mods) << what;
      }
    }
  }
}

}  // namespace
}  // namespace varnok::script
