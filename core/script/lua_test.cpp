/*
 * Runs real Lua states against the binding to pin down how failures, memory limits, the paced
 * collection, exceptions, panics and ownership behave. Each test builds its own `Lua` and mostly
 * drives it with source text through `run`, which loads and calls the chunk inside `protect` and
 * hands back text or a `Failure`. Where C++ pushes values itself, it does so inside `protect` or
 * in a function that Lua calls. Lifetimes are watched from outside, through the use counts of
 * shared pointers.
 */
#include "core/script/lua.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace varnok::lua {
namespace {

// A state with the base library and a helper to run a chunk.
struct Lua {
  State state;
  Lua() {
    // EXPECT, because GoogleTest's ASSERT macros cannot be used in a constructor; a failure here
    // is recorded and the test still runs on.
    EXPECT_TRUE(protect(L(), [](lua_State* L) { open_library(L, LUA_GNAME, luaopen_base); }).ok());
  }
  lua_State* L() const { return state.get(); }

  // Runs `code`; answers its first result as text, or the failure.
  Result<std::string, Failure> run(std::string_view code) {
    std::string out;
    // Load and call failures leave through this variable: the lambda then returns normally, so
    // `protect` reports success. `ran` is checked first, for whatever got past both.
    std::optional<Failure> failure;
    auto ran = protect(L(), [&](lua_State* L) {
      auto loaded = load_text(L, code, "=chunk");
      if (!loaded.ok()) {
        failure = loaded.error();
        return;
      }
      auto called = pcall(L, 0, 1);
      if (!called.ok()) {
        failure = called.error();
        return;
      }
      out = lua_isnil(L, -1) ? "nil" : error_text(L, -1);
    });
    if (!ran.ok()) return std::move(ran).error();
    if (failure) return *failure;
    return out;
  }

  void set_global_function(const char* name, Function fn) {
    ASSERT_TRUE(protect(L(), [&](lua_State* L) {
                  push_function(L, std::move(fn));
                  lua_setglobal(L, name);
                }).ok());
  }
};

// An engine type to hand to Lua. `alive` shares a counter with the test, so the counter's use
// count drops when Lua destroys the Thing.
struct Thing {
  static constexpr const char* kLuaName = "Thing";
  explicit Thing(std::shared_ptr<int> counter) : alive(std::move(counter)) {}
  std::shared_ptr<int> alive;
  int value = 7;
  static void fill_metatable(lua_State* L) {
    // The metatable to fill is on top of the stack on entry. The new table goes above it, takes
    // `value`, and is then stored into it as `__index`, where `thing:value()` finds the method.
    lua_newtable(L);
    push_function(L, [](lua_State* L) {
      lua_pushinteger(L, check_object<Thing>(L, 1).value);
      return 1;
    });
    lua_setfield(L, -2, "value");
    lua_setfield(L, -2, "__index");
  }
};

TEST(LuaBinding, ProtectedCallsReportEachKindOfFailure) {
  Lua lua;
  struct Case {
    std::string_view code;
    Failure::Kind kind;
    std::string_view message;
  };
  // Level 0 makes `error` leave out the position, so "plain" comes back bare while 'boom' gets
  // "chunk:1: ". Numbers become their text, but a table has none and is described by its type. The
  // last case begins like a precompiled chunk, which a load in text mode refuses.
  const Case cases[] = {
      {"error('boom')", Failure::Kind::Runtime, "chunk:1: boom"},
      {"error('plain', 0)", Failure::Kind::Runtime, "plain"},
      {"error(42, 0)", Failure::Kind::Runtime, "42"},
      {"error(1.5, 0)", Failure::Kind::Runtime, "1.5"},
      {"error({}, 0)", Failure::Kind::Runtime, "(error object is a table value)"},
      {"x = = 1", Failure::Kind::Syntax, "chunk:1: unexpected symbol near '='"},
      {"\x1bLua", Failure::Kind::Syntax, "attempt to load a binary chunk (mode is 't')"},
  };
  for (const Case& c : cases) {
    auto result = lua.run(c.code);
    ASSERT_FALSE(result.ok()) << c.code;
    EXPECT_EQ(result.error().kind, c.kind) << c.code;
    EXPECT_EQ(result.error().message, c.message) << c.code;
  }
  // A runtime failure carries its traceback beside the message.
  auto failed = lua.run("local function f() error('deep') end f()");
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().traceback.find("stack traceback:"), std::string::npos);
  EXPECT_EQ(failed.error().display(), failed.error().message + "\n" + failed.error().traceback);
  EXPECT_EQ(lua_gettop(lua.L()), 0);
}

TEST(LuaBinding, MemoryLimitRefusesGrowthAndTheStateStaysUsable) {
  Lua lua;
  // The limit is relative to what the state already uses, so the size of the base library does not
  // matter. 64 KiB is far too little for a million table slots, which need megabytes, but enough
  // for the small chunk afterwards.
  lua.state.set_memory_limit(lua.state.memory_used() + 64 * 1024);
  auto big = lua.run("local t = {} for i = 1, 1e6 do t[i] = i end");
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().kind, Failure::Kind::Memory);
  EXPECT_EQ(big.error().message, "not enough memory");
  EXPECT_LE(lua.state.memory_used(), lua.state.memory_limit());
  auto small = lua.run("return 1 + 1");
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(*small, "2");
}

// What the state counts is what it holds of the process's memory: each
// block's header as well as the bytes Lua asked for, which for many small
// objects is a large share; the limit and the shares bound that whole.
TEST(LuaBinding, TheCountAndTheLimitIncludeEachBlocksHeader) {
  struct Case {
    const char* what;
    const char* make;  // makes `n` small objects, each one block
  };
  // Every iteration has to cost a block of its own: the strings differ by their number, and each
  // closure captures its own `i`, so neither can be shared.
  const Case cases[] = {
      {"empty tables", "keep = {} for i = 1, n do keep[i] = {} end"},
      {"short strings", "keep = {} for i = 1, n do keep[i] = 's' .. i end"},
      {"closures", "keep = {} for i = 1, n do keep[i] = function() return i end end"},
  };
  constexpr size_t kObjects = 100'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lua lua;
    ASSERT_TRUE(lua.run("n = " + std::to_string(kObjects)).ok());
    const size_t before = lua.state.memory_used();
    // Lua reports its size in two parts, whole KiB and the bytes left over: 300 and 12 would make
    // 300 * 1024 + 12 = 307,212 bytes.
    const size_t lua_before = size_t(lua_gc(lua.L(), LUA_GCCOUNT, 0)) * 1024 + size_t(lua_gc(lua.L(), LUA_GCCOUNTB, 0));
    ASSERT_TRUE(lua.run(c.make).ok());
    const size_t lua_after = size_t(lua_gc(lua.L(), LUA_GCCOUNT, 0)) * 1024 + size_t(lua_gc(lua.L(), LUA_GCCOUNTB, 0));
    // Both sides cover the same growth, so the bytes Lua asked for cancel out. At least 16 bytes
    // of header for each object must remain, 1,600,000 for the 100,000 of them.
    EXPECT_GE(lua.state.memory_used() - before, lua_after - lua_before + kObjects * 16);
  }
}

// Lua's own collector is stopped here, so only the paced collection frees
// anything: it runs once the state is past three quarters of its limit and
// has grown by a sixteenth of it since it last ran, and never without a limit.
TEST(LuaBinding, ThePacedCollectionRunsNearTheLimitOncePerStepOfGrowth) {
  constexpr size_t kMiB = 1024 * 1024;
  struct Step {
    int live_kib;     // added to what the state keeps
    int garbage_kib;  // made and dropped
    bool collects;
  };
  struct Case {
    const char* what;
    bool limited;
    // Run in order on one state. In the second case below, 11 MiB kept and 3 dropped make 14, past
    // 12, so the garbage goes and about 11 remain; 512 KiB more stays short of 12, and the next
    // 768 pass it after 1.25 MiB of growth. In the third, the 13 MiB kept are past 12 throughout,
    // so growth decides: 512 KiB is under a step, 512 + 600 = 1112 is over 1024.
    std::vector<Step> steps;
  };
  // A limit of 16 MiB: collected past 12 MiB, a step of 1 MiB.
  const Case cases[] = {
      {"garbage far below the limit stays", true, {{2048, 4096, false}, {0, 2048, false}}},
      {"past three quarters it goes, then again a step later", true,
       {{11 * 1024, 3 * 1024, true}, {0, 512, false}, {0, 768, true}, {0, 256, false}}},
      {"a state holding most of its limit alive is not collected again and again", true,
       {{13 * 1024, 0, true}, {0, 0, false}, {0, 512, false}, {0, 600, true}}},
      {"without a limit nothing is collected", false, {{13 * 1024, 8 * 1024, false}, {0, 2048, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lua lua;
    ASSERT_TRUE(protect(lua.L(), [](lua_State* L) { open_library(L, LUA_STRLIBNAME, luaopen_string); }).ok());
    lua_gc(lua.L(), LUA_GCSTOP);
    if (c.limited) lua.state.set_memory_limit(lua.state.memory_used() + 16 * kMiB);
    // `piece` has 1000 characters so that each string, with its number and headers, takes about 1
    // KiB, the unit of the steps. Strings this long are not interned, so a dropped one is a
    // separate block even when an equal one is kept.
    ASSERT_TRUE(lua.run("keep = {} piece = string.rep('x', 1000) "
                        "function make(kib, into) for i = 1, kib do into[#into + 1] = piece .. i end end").ok());
    size_t live = lua.state.memory_used();
    int kept = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& step = c.steps[i];
      ASSERT_TRUE(lua.run("make(" + std::to_string(step.live_kib) + ", keep) make(" +
                          std::to_string(step.garbage_kib) + ", {})").ok());
      live += size_t(step.live_kib) * 1024;
      kept += step.live_kib;
      // Read directly before the collection: another chunk run in between would allocate and spoil
      // the exact comparison made when nothing is collected.
      const size_t before = lua.state.memory_used();
      EXPECT_EQ(lua.state.collect_when_due(), step.collects);
      if (step.collects) {
        EXPECT_LT(lua.state.memory_used(), before);
        // Only garbage went: what is kept is all there.
        EXPECT_GE(lua.state.memory_used() + 64 * 1024, live);
        EXPECT_EQ(*lua.run("return #keep"), std::to_string(kept));
      } else {
        EXPECT_EQ(lua.state.memory_used(), before);
      }
    }
  }
}

TEST(LuaBinding, EngineExceptionsBecomeLuaErrorsThatScriptsCanCatch) {
  Lua lua;
  lua.set_global_function("fails", [](lua_State*) -> int { throw std::runtime_error("the engine said no"); });
  auto caught = lua.run("local ok, e = pcall(fails) return tostring(ok) .. ' ' .. e");
  ASSERT_TRUE(caught.ok());
  EXPECT_EQ(*caught, "false the engine said no");
}

TEST(LuaBinding, APanicCrossesLuaAndIsThrownAgainAtTheBoundary) {
  Lua lua;
  lua.set_global_function("breaks", [](lua_State*) -> int { panic("broken invariant"); });
  try {
    (void)lua.run("pcall(breaks) return 1");
    // Reached if the script's own `pcall` keeps the panic, or if `run` turns it into a `Failure`.
    FAIL() << "the panic was swallowed";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message, "broken invariant");
  }
  // The state goes on working afterwards.
  EXPECT_EQ(lua.run("return 3").value(), "3");
}

TEST(LuaBinding, FunctionsOwnWhatTheyCaptureUntilCollected) {
  Lua lua;
  auto owned = std::make_shared<int>(0);
  lua.set_global_function("count", [owned](lua_State* L) {
    lua_pushinteger(L, ++*owned);
    return 1;
  });
  EXPECT_EQ(lua.run("count() return count()").value(), "2");
  // One owner is the variable above, the other the lambda's copy inside Lua. A further copy left
  // behind while the function was handed over would make 3.
  EXPECT_EQ(owned.use_count(), 2);
  ASSERT_TRUE(lua.run("count = nil collectgarbage() collectgarbage()").ok());
  EXPECT_EQ(owned.use_count(), 1);
}

TEST(LuaBinding, FunctionsKeepTheLuaValuesTheyCapture) {
  Lua lua;
  ASSERT_TRUE(protect(lua.L(), [](lua_State* L) {
                // Once `get` is set, the function alone has to keep this string through the
                // collection below. `push_function` captures the one value on top of the stack,
                // and `captured(1)` is the index that reaches it.
                lua_pushliteral(L, "kept");
                push_function(
                    L,
                    [](lua_State* L) {
                      lua_pushvalue(L, captured(1));
                      return 1;
                    },
                    1);
                lua_setglobal(L, "get");
              }).ok());
  EXPECT_EQ(lua.run("collectgarbage() return get()").value(), "kept");
}

TEST(LuaBinding, ObjectsCarryTheirTypeAndDieWithTheirLastReference) {
  Lua lua;
  auto counter = std::make_shared<int>(0);
  ASSERT_TRUE(protect(lua.L(), [&](lua_State* L) {
                push_object<Thing>(L, counter);
                lua_setglobal(L, "thing");
              }).ok());
  lua.set_global_function("value_of", [](lua_State* L) {
    lua_pushinteger(L, check_object<Thing>(L, 1).value);
    return 1;
  });
  EXPECT_EQ(lua.run("return value_of(thing)").value(), "7");
  EXPECT_EQ(lua.run("return thing:value()").value(), "7");
  // Scripts cannot reach the metatable every Thing shares.
  EXPECT_EQ(lua.run("return getmetatable(thing)").value(), "Thing");
  auto wrong = lua.run("return value_of({})");
  ASSERT_FALSE(wrong.ok());
  // Argument errors name the calling line, as Lua's own do.
  EXPECT_EQ(wrong.error().message, "chunk:1: bad argument #1 to 'value_of' (expected Thing, got table)");
  EXPECT_EQ(counter.use_count(), 2);
  ASSERT_TRUE(lua.run("thing = nil collectgarbage() collectgarbage()").ok());
  EXPECT_EQ(counter.use_count(), 1);
}

TEST(LuaBinding, ConversionsNameTheTypeReceivedAndTheTypeWanted) {
  Lua lua;
  struct Case {
    std::string_view value;  // a Lua expression
    std::string_view u32;    // the number, or the conversion error
    std::string_view type;
  };
  // 4294967295 is 2^32 - 1, the largest value that fits, and the next one is refused. A float
  // converts when it is whole and in range, so 2.0 gives 2 and 1.5 fails. The string '3' is not
  // coerced, though Lua's own arithmetic would accept it.
  const Case cases[] = {
      {"3", "3", "integer"},
      {"2.0", "2", "number"},
      {"4294967295", "4294967295", "integer"},
      {"4294967296", "integer 4294967296 is not an unsigned 32-bit integer", "integer"},
      {"-1", "integer -1 is not an unsigned 32-bit integer", "integer"},
      {"1.5", "number 1.5 is not an unsigned 32-bit integer", "number"},
      {"1e300", "number 1e+300 is not an unsigned 32-bit integer", "number"},
      {"'3'", "expected an unsigned 32-bit integer, got string", "string"},
      {"true", "expected an unsigned 32-bit integer, got boolean", "boolean"},
      {"nil", "expected an unsigned 32-bit integer, got nil", "nil"},
  };
  for (const Case& c : cases) {
    std::string u32, type;
    ASSERT_TRUE(protect(lua.L(), [&](lua_State* L) {
                  // A failed ASSERT leaves only the lambda, so `protect` still succeeds; `u32` and
                  // `type` then stay empty and the comparisons below fail too.
                  ASSERT_TRUE(load_text(L, "return " + std::string(c.value), "=v").ok());
                  ASSERT_TRUE(pcall(L, 0, 1).ok());
                  auto converted = to_u32(L, -1);
                  u32 = converted.ok() ? std::to_string(*converted) : converted.error().message;
                  type = type_name(L, -1);
                }).ok());
    EXPECT_EQ(u32, c.u32) << c.value;
    EXPECT_EQ(type, c.type) << c.value;
  }
}

TEST(LuaBinding, RefsHoldValuesForTheEngine) {
  Lua lua;
  // Declared after `lua`, so it is destroyed first, while the state holding its value is still
  // open.
  Ref ref;
  ASSERT_TRUE(protect(lua.L(), [&](lua_State* L) {
                lua_newtable(L);
                lua_pushliteral(L, "held");
                lua_setfield(L, -2, "field");
                // `Ref::pop` takes the table off the stack, so from here the ref alone has to keep
                // it through the collection below.
                ref = Ref::pop(L);
              }).ok());
  ASSERT_TRUE(lua.run("collectgarbage()").ok());
  std::string field;
  ASSERT_TRUE(protect(lua.L(), [&](lua_State* L) {
                ref.push(L);
                lua_getfield(L, -1, "field");
                field = error_text(L, -1);
              }).ok());
  EXPECT_EQ(field, "held");
}

}  // namespace
}  // namespace varnok::lua
