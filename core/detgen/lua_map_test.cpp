#include "core/detgen/lua_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "core/detgen/heightmap.h"
#include "core/detgen/lua_test_support.h"

namespace varnok::detgen {
namespace {

struct MapScript : ::testing::Test {
  testing::GenVm gen{{"a", "b"}};

  // The heights of the Heightmap in the mod's global `name`.
  std::vector<int32_t> heights(const char* name, const std::string& mod = "a") {
    std::vector<int32_t> out;
    gen.in_env(mod, [&](lua_State* L, int env) {
      lua_getfield(L, env, name);
      if (const Heightmap* h = lua::to_object<Heightmap>(L, -1)) out = h->heights;
    });
    return out;
  }
  // The map handle in the mod's global `name`.
  std::optional<MapHandle> handle(const char* name, const std::string& mod = "a") {
    std::optional<MapHandle> out;
    gen.in_env(mod, [&](lua_State* L, int env) {
      lua_getfield(L, env, name);
      if (const LuaMap* m = lua::to_object<LuaMap>(L, -1)) out = m->handle;
    });
    return out;
  }
};

TEST_F(MapScript, DefaultsAndSharing) {
  EXPECT_EQ(gen.ok("m1 = game.map{name = 'h'} return m1:side() .. ' ' .. m1:scale()", "a"), "256 16");
  const Map fresh = *handle("m1")->lock().value();
  EXPECT_EQ(fresh.samples.size(), 65536u);
  EXPECT_TRUE(std::all_of(fresh.samples.begin(), fresh.samples.end(), [](float s) { return s == 0.0f; }));
  EXPECT_EQ(fresh.origin_x, 0);

  gen.ok("m2 = game.map{name = 'h', side = 256.0, ignored = true} m1:offset(1.5) hm = m2:heightmap{x = 0, z = 0}",
         "a");
  EXPECT_EQ(heights("hm"), std::vector<int32_t>(256, 1));
  EXPECT_TRUE(handle("m1")->same_map(*handle("m2")));

  // Another mod's map of the same name and geometry is its own.
  gen.ok("mb = game.map{name = 'h'} hb = mb:heightmap{x = 0, z = 0}", "b");
  EXPECT_EQ(heights("hb", "b"), std::vector<int32_t>(256, 0));
}

TEST_F(MapScript, NewGeometryMakesAFreshField) {
  gen.ok("old = game.map{name = 'h'} old:offset(2)", "a");
  EXPECT_EQ(gen.ok("small = game.map{name = 'h', side = 128} return old:side() .. ' ' .. small:side()", "a"),
            "256 128");
  // The earlier handle still holds its own samples ...
  gen.ok("h_old = old:heightmap{x = 0, z = 0}", "a");
  EXPECT_EQ(heights("h_old"), std::vector<int32_t>(256, 2));
  // ... but the key now holds the small map, so the old spec gets zeros again.
  gen.ok("again = game.map{name = 'h'} h_again = again:heightmap{x = 0, z = 0}", "a");
  EXPECT_EQ(heights("h_again"), std::vector<int32_t>(256, 0));
  EXPECT_FALSE(handle("old")->same_map(*handle("again")));
}

TEST_F(MapScript, SpecFields) {
  struct Case {
    const char* spec;
    const char* result;  // "side scale" or the error text
  };
  const Case cases[] = {
      {"{name = 'x', side = 1025}", "a map may be 1 to 1024 samples a side, not 1025"},
      {"{name = 'x', side = 0}", "a map may be 1 to 1024 samples a side, not 0"},
      {"{name = 'x', scale = 0}", "a map's scale must be at least one block a sample"},
      {"{name = 'x', side = 0, scale = 0}", "a map may be 1 to 1024 samples a side, not 0"},
      {"{side = 4}", "game.map: missing required field `name`"},
      {"{name = {}}", "game.map: missing required field `name`"},
      {"{name = 'x', side = -5}", "256 16"},
      {"{name = 'x', side = 2.5}", "256 16"},
      {"{name = 'x', side = 'lots'}", "256 16"},
      {"{name = 'x', side = 2^32}", "256 16"},
      {"{name = 'x', scale = -1}", "256 16"},
      {"{name = 'x', side = 1, scale = 4294967295}", "1 4294967295"},
      {"{name = 7, side = 1024, scale = 1, origin_x = -2147483648, origin_z = 2147483647}", "1024 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gen.outcome(std::string("local m = game.map(") + c.spec + ") return m:side() .. ' ' .. m:scale()", "b"),
              c.result)
        << c.spec;
  }
  // A refused request leaves the registry as it was, and a geometry change is
  // tested as a new request.
  gen.ok("keep = game.map{name = 'k'} keep:offset(3)", "a");
  EXPECT_EQ(gen.error("game.map{name = 'k', side = 0}", "a"), "a map may be 1 to 1024 samples a side, not 0");
  gen.ok("same = game.map{name = 'k'}", "a");
  EXPECT_TRUE(handle("same")->same_map(*handle("keep")));
  EXPECT_EQ(handle("same")->lock().value()->samples[0], 3.0f);
}

TEST_F(MapScript, WrongArgumentTypes) {
  gen.ok("m = game.map{name = 'h', side = 2}", "a");
  for (const char* code : {"game.map('h')", "m:offset('1')", "m:scale_by(nil)", "m.side({})", "m.side(nil)",
                           "m:heightmap{x = 0}", "m:heightmap{x = 0.5, z = 0}", "m:heightmap(3)"}) {
    const std::string got = gen.error(code, "a");
    EXPECT_NE(got.find("bad argument"), std::string::npos) << code << ": " << got;
  }
}

TEST_F(MapScript, OffsetAndScaleRoundToF32) {
  gen.ok("m = game.map{name = 'h', side = 1} m:offset(0.1) m:scale_by(1e300) m:offset(-1e300)", "a");
  const Map m = *handle("m")->lock().value();
  // 0.1 becomes the nearest f32; 1e300 overflows to infinity as an f32 would,
  // and adding -infinity then gives NaN.
  EXPECT_TRUE(std::isnan(m.samples[0]));
  EXPECT_EQ(m.version, 3u);
  gen.ok("n = game.map{name = 'n', side = 1} n:offset(0.1)", "a");
  EXPECT_EQ(handle("n")->lock().value()->samples[0], 0.1f);
}

TEST_F(MapScript, PoisonedMaps) {
  gen.ok("m = game.map{name = 'h', side = 2}", "a");
  const MapHandle h = *handle("m");
  ASSERT_TRUE(catch_panic([&] {
                auto guard = h.lock().value();
                panic("fault half-way through a map operation");
              }).has_value());
  for (const char* code : {"m:side()", "m:offset(1)", "m:heightmap{x = 0, z = 0}", "game.map{name = 'h', side = 2}"}) {
    EXPECT_EQ(gen.error(code, "a"), "this map was poisoned by an earlier error") << code;
  }
  // Arguments are read before the lock is taken.
  EXPECT_NE(gen.error("m:heightmap{x = 0}", "a").find("bad argument"), std::string::npos);
  // A request of another geometry still takes the held map's lock first.
  EXPECT_EQ(gen.error("game.map{name = 'h', side = 3}", "a"), "this map was poisoned by an earlier error");
  // Stored maps leave it out.
  gen.ok("game.map{name = 'fine', side = 1}", "a");
  const std::vector<MapRecord> records = read_maps(gen.vm.lua());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, "fine");
}

TEST_F(MapScript, InstallAndReadBack) {
  Map stored = Map::zeros(2, 4, -8, 8).value();
  stored.samples = {5.5f, 6.5f, 7.5f, 8.5f};
  stored.version = 9;
  gen.ok("before = game.map{name = 'terrain', side = 2, scale = 4, origin_x = -8, origin_z = 8}", "a");
  install_maps(gen.vm.lua(), {MapRecord{"a", "terrain", stored}, MapRecord{"b", "with\x1Fseparator", stored}});

  // The installed map replaced the one made while loading; handles taken
  // before still reach the old one.
  gen.ok("after = game.map{name = 'terrain', side = 2, scale = 4, origin_x = -8, origin_z = 8} "
         "ha = after:heightmap{x = -1, z = 0} hb = before:heightmap{x = -1, z = 0}",
         "a");
  EXPECT_EQ(heights("ha")[0], 5);
  EXPECT_EQ(heights("hb")[0], 0);

  // Entries of other forms are skipped.
  gen.in_env("a", [](lua_State* L, int) {
    lua::get_named(L, kMapsKey);
    lua_pushstring(L, "no separator");
    lua_getfield(L, -2, "a\x1Fterrain");
    lua_rawset(L, -3);
    lua_pushstring(L, "a\x1Fnot a map");
    lua_pushinteger(L, 3);
    lua_rawset(L, -3);
    lua_pushinteger(L, 12);
    lua_getfield(L, -2, "a\x1Fterrain");
    lua_rawset(L, -3);
  });
  std::vector<MapRecord> records = read_maps(gen.vm.lua());
  std::sort(records.begin(), records.end(), [](const MapRecord& x, const MapRecord& y) {
    return std::tie(x.mod_id, x.name) < std::tie(y.mod_id, y.name);
  });
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], (MapRecord{"a", "terrain", stored}));
  // Split at the first separator: the rest, separators included, is the name.
  EXPECT_EQ(records[1], (MapRecord{"b", "with\x1Fseparator", stored}));
}

}  // namespace
}  // namespace varnok::detgen
