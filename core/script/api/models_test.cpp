/*
 * Runs short Lua scripts that call game.register_model inside the mod `farm`, then checks the
 * registry list or the exact error text. Where the list is compared as text through
 * registry_entry, entry order, field values and absent fields are checked together. The scale test
 * reads the stored number directly instead, because it depends on exact precision.
 */
#include "core/script/api/models.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/script/api/api_test_support.h"

namespace varnok::script {
namespace {

using ::testing::HasSubstr;
using testing::registry_entry;

class RegisterModel : public testing::ModFixture {
 protected:
  RegisterModel() : ModFixture("farm") {}
};

TEST_F(RegisterModel, FilesAnEntryAndUpdatesItInPlaceById) {
  // The positional key [1] is passed over, although an unknown string key such as `colour` is
  // refused. The bare id gains the mod's prefix and becomes farm:cow.
  run("game.register_model{id = 'cow', file = 'models/cow.glb', [1] = 'ignored'}");
  EXPECT_EQ(registry_entry(vm_, kModelsKey),
            "{[1]={file=\"models/cow.glb\",id=\"farm:cow\",mod_id=\"farm\",scale=1.0}}");
  // A .txt `file` is accepted, so no model extension is demanded at registration. A backslash
  // works as a separator in the texture path.
  run("game.register_model{id = 'farm:pig', file = 'pig.txt', texture = 'models\\\\pig.png'}");
  run("game.register_model{id = 42, file = 'nowhere'}");
  // The last call for an id decides; the entry keeps its place.
  run("game.register_model{id = 'farm:cow', file = 'models/cow2.glb', scale = 2, texture = 'cow.ogg'}");
  // Bare `pig` and `farm:pig` are one id, so this rewrites entry 2 and leaves farm:42 at 3. The
  // texture goes because this call gives none.
  run("game.register_model{id = 'pig', file = 'pig.glb'}");
  EXPECT_EQ(registry_entry(vm_, kModelsKey),
            "{[1]={file=\"models/cow2.glb\",id=\"farm:cow\",mod_id=\"farm\",scale=2.0,texture=\"cow.ogg\"},"
            "[2]={file=\"pig.glb\",id=\"farm:pig\",mod_id=\"farm\",scale=1.0},"
            "[3]={file=\"nowhere\",id=\"farm:42\",mod_id=\"farm\",scale=1.0}}");
}

TEST_F(RegisterModel, ClampsTheScaleAtSinglePrecision) {
  // Finite values are held to 0.01..64, while NaN and the infinities become 1 instead of a bound.
  // 1e300 is finite as a double but overflows a float, so it becomes 1 too.
  const std::pair<const char*, const char*> cases[] = {
      {"0", "0.01"}, {"-3", "0.01"}, {"100", "64"}, {"0/0", "1"}, {"math.huge", "1"}, {"-math.huge", "1"},
      {"1e300", "1"}, {"0.1", "0.1"}, {"3", "3"},
  };
  // The registry is out of a mod's reach: read the stored scale back here.
  for (const auto& [scale, expected] : cases) {
    // Reusing the id `m` rewrites entry 1 each time, which is why the read below can use index 1.
    run("game.register_model{id = 'm', file = 'm.glb', scale = " + std::string(scale) + "}");
    double single = 0;
    ASSERT_TRUE(lua::protect(vm_.lua(), [&](lua_State* L) {
                  lua::get_named(L, kModelsKey);
                  lua_rawgeti(L, -1, 1);
                  lua_getfield(L, -1, "scale");
                  single = lua_tonumber(L, -1);
                }).ok());
    // Exact equality works because the expected text goes through float as well: the float nearest
    // 0.1, once widened, differs from the double 0.1.
    EXPECT_EQ(single, static_cast<double>(std::stof(expected))) << scale;
  }
  EXPECT_THAT(error_of("game.register_model{id = 'm', file = 'm.glb', scale = 'big'}"),
              HasSubstr("expected number, got string"));
}

TEST_F(RegisterModel, RefusesWithoutFilingAnything) {
  struct Case {
    const char* spec;
    const char* message;
  };
  // Some specs have two faults and so fix the order of checks: the first also lacks an id, yet its
  // unknown field is reported. The blank texture gets the path error, so paths are checked before
  // extensions.
  const Case cases[] = {
      {"{file = 'a.glb', colour = 1}", "register_model: unknown field `colour`"},
      {"{file = 'a.glb'}", "register_model: missing required field `id`"},
      {"{id = {}, file = 'a.glb'}", "register_model: missing required field `id`"},
      {"{id = 'zoo:cow', file = 'a.glb'}",
       "mod `farm` may not register into namespace `zoo`: a mod owns only its own id as a namespace"},
      {"{id = 'cow'}", "register_model: missing required field `file`"},
      {"{id = 'cow', file = 'a.glb', texture = 'models/cow.bmp'}",
       "register_model: `texture` is an image file beside your mod, got `models/cow.bmp`. The client decodes PNG."},
      {"{id = 'cow', file = 'a.glb', texture = '.png'}",
       "register_model: `texture` is an image file beside your mod, got `.png`. The client decodes PNG."},
      {"{id = 'cow', file = 'a.glb', texture = 'models/cow'}",
       "register_model: `texture` is an image file beside your mod, got `models/cow`. The client decodes PNG."},
      {"{id = 'cow', file = 'a.glb', texture = '../cow.png'}",
       "register_model: path `../cow.png` escapes the mod directory. Paths are relative to your mod's own "
       "directory."},
      {"{id = 'cow', file = 'a.glb', texture = 'C:/cow.png'}",
       "register_model: path `C:/cow.png` is absolute. Paths are relative to your mod's own directory."},
      {"{id = 'cow', file = 'a.glb', texture = '  '}",
       "register_model: path `  ` is empty. Paths are relative to your mod's own directory."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(std::string("game.register_model") + c.spec), c.message) << c.spec;
  }
  EXPECT_THAT(error_of("game.register_model(3)"), HasSubstr("expected table, got integer"));
  // The cases share one list, so an entry left behind by a refused call would show here.
  EXPECT_EQ(registry_entry(vm_, kModelsKey), "{}");
}

TEST_F(RegisterModel, DropsATextureWhenRegisteredAgainWithoutOne) {
  run("game.register_model{id = 'cow', file = 'cow.glb', texture = 'cow.png'}");
  run("game.register_model{id = 'cow', file = 'cow.glb'}");
  EXPECT_EQ(registry_entry(vm_, kModelsKey), "{[1]={file=\"cow.glb\",id=\"farm:cow\",mod_id=\"farm\",scale=1.0}}");
}

TEST_F(RegisterModel, PushesAtMost64ModelsButUpdatesAnyOfThem) {
  run("for i = 1, 64 do game.register_model{id = 'm' .. i, file = 'm.glb'} end");
  EXPECT_EQ(error_of("game.register_model{id = 'm65', file = 'm.glb'}"),
            "register_model: a server may push at most 64 models");
  // The limit counts distinct ids, so an id already filed can still change while the list is full.
  EXPECT_EQ(error_of("game.register_model{id = 'm7', file = 'seven.glb'}"), "<no error>");
  EXPECT_EQ(registry_entry(vm_, kModelsKey).find("m65"), std::string::npos);
  EXPECT_NE(registry_entry(vm_, kModelsKey).find("seven.glb"), std::string::npos);
}

TEST_F(RegisterModel, IsClosedWithTheWindow) {
  ASSERT_TRUE(vm_.close_registration().ok());
  EXPECT_EQ(error_of("game.register_model{id = 'late', file = 'late.glb'}"), "mod `farm`: registration is closed");
}

}  // namespace
}  // namespace varnok::script
