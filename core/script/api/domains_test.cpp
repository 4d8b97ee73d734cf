/*
 * Calls `game.register_domain` from a mod named `ship` and compares the registry tables, printed
 * as text, with what each spec should have filed. The cases cover defaults, conversions, refusals,
 * duplicate ids and a closed registration window. Refusals are checked by their message and by the
 * registry staying as it was.
 */
#include "core/script/api/domains.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/script/api/api_test_support.h"

namespace varnok::script {
namespace {

using ::testing::HasSubstr;
using testing::registry_entry;

class RegisterDomain : public testing::ModFixture {
 protected:
  RegisterDomain() : ModFixture("ship") {}

  // The type of the named registry value holding the domain's generator.
  std::string generator_of(const std::string& id) {
    // `get_named` pushes the stored value, or nil when none was filed, so "nil" here means no
    // generator.
    std::string out;
    EXPECT_TRUE(lua::protect(vm_.lua(), [&](lua_State* L) {
                  lua::get_named(L, domain_generator_key(id).c_str());
                  out = lua::type_name(L, -1);
                }).ok());
    return out;
  }
};

// Pins the defaults: voxel, scale 1.0, not instanced, and no position keys at all instead of
// zeros.
TEST_F(RegisterDomain, FilesAVoxelDomainOfScaleOneForASpecWithOnlyAnId) {
  EXPECT_EQ(run("return game.register_domain{id = 'hold'}"), "nil");
  EXPECT_EQ(registry_entry(vm_, kDomainsKey), "{ship:hold={instanced=false,kind=\"voxel\",scale=1.0}}");
  EXPECT_EQ(registry_entry(vm_, kDomainGeneratorsKey), "{}");
  EXPECT_EQ(generator_of("ship:hold"), "nil");
}

TEST_F(RegisterDomain, FilesWhatTheSpecGives) {
  struct Case {
    std::string fields;
    std::string entry;
  };
  // Coordinates are cut toward zero: 1.9 gives 1, -2.5 gives -2 (rounding down would give -3) and
  // -0.9 gives 0. The 4e18 sits exactly on the limit and is accepted. A `scale`, `kind` or
  // `generator` of an unusable type falls back to its default without an error, and `instanced =
  // 1` counts as true.
  const Case cases[] = {
      {"kind = 'sparse'", "{instanced=false,kind=\"sparse\",scale=1.0}"},
      {"kind = {}", "{instanced=false,kind=\"voxel\",scale=1.0}"},
      {"scale = 0.25, instanced = 1", "{instanced=true,kind=\"voxel\",scale=0.25}"},
      {"scale = 'huge'", "{instanced=false,kind=\"voxel\",scale=1.0}"},
      {"scale = '2'", "{instanced=false,kind=\"voxel\",scale=2.0}"},
      {"position = {x = 1.9, y = -2.5, z = 0}",
       "{instanced=false,kind=\"voxel\",position_x=1.0,position_y=-2.0,position_z=0.0,scale=1.0}"},
      {"position = {x = 4e18, y = -0.9, z = '7'}",
       "{instanced=false,kind=\"voxel\",position_x=4e+18,position_y=0.0,position_z=7.0,scale=1.0}"},
      {"generator = 'not a function'", "{instanced=false,kind=\"voxel\",scale=1.0}"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "d" + std::to_string(++n);
    run("game.register_domain{id = '" + id + "', " + c.fields + "}");
    EXPECT_EQ(registry_entry(vm_, kDomainsKey, "ship:" + id), c.entry) << c.fields;
  }
  EXPECT_EQ(registry_entry(vm_, kDomainGeneratorsKey), "{}");
}

TEST_F(RegisterDomain, FilesAGeneratorUnderTheDomainAndNamesItsMod) {
  run("game.register_domain{id = 'ship:deck', generator = function() end, instanced = true}");
  EXPECT_EQ(generator_of("ship:deck"), "function");
  EXPECT_EQ(registry_entry(vm_, kDomainGeneratorsKey), "{ship:deck=\"ship\"}");
  EXPECT_EQ(registry_entry(vm_, kDomainsKey, "ship:deck"), "{instanced=true,kind=\"voxel\",scale=1.0}");
}

TEST_F(RegisterDomain, RefusesWithoutFilingAnything) {
  struct Case {
    std::string spec;
    std::string message;
  };
  // The messages show how far a spec got. An unknown field is reported with the bare `hold`,
  // before the id is qualified; later checks say `ship:hold`. Zero, -0.0, a negative, infinity
  // (1/0) and NaN (0/0) all fail the one scale check, and 4.1e18 lies just past the coordinate
  // limit.
  const Case cases[] = {
      {"{kind = 'voxel'}", "register_domain: missing required field `id`"},
      {"{id = 'hold', sky = {}}", "register_domain(\"hold\"): unknown field `sky`"},
      {"{id = 'other:hold'}",
       "mod `ship` may not register into namespace `other`: a mod owns only its own id as a namespace"},
      {"{id = 'hold', kind = 'Voxel'}", "register_domain(\"ship:hold\"): `kind` is \"voxel\" or \"sparse\", not \"Voxel\""},
      {"{id = 'hold', kind = 5}", "register_domain(\"ship:hold\"): `kind` is \"voxel\" or \"sparse\", not \"5\""},
      {"{id = 'hold', scale = 0}", "register_domain(\"ship:hold\"): `scale` must be a positive number"},
      {"{id = 'hold', scale = -0.0}", "register_domain(\"ship:hold\"): `scale` must be a positive number"},
      {"{id = 'hold', scale = -1}", "register_domain(\"ship:hold\"): `scale` must be a positive number"},
      {"{id = 'hold', scale = 1/0}", "register_domain(\"ship:hold\"): `scale` must be a positive number"},
      {"{id = 'hold', scale = 0/0}", "register_domain(\"ship:hold\"): `scale` must be a positive number"},
      {"{id = 'hold', position = {x = 1, y = 2}}",
       "register_domain(\"ship:hold\"): `position` needs `z`, a number of blocks in the universe"},
      {"{id = 'hold', position = {x = 4.1e18, y = 0, z = 0}}",
       "register_domain(\"ship:hold\"): `position.x` must be a finite number within 4e18 blocks, got "
       "4100000000000000000"},
      {"{id = 'hold', position = 3}", "register_domain(\"ship:hold\"): field `position`: expected table, got integer"},
      {"{id = 'hold', kind = 'sparse', generator = function() end}",
       "register_domain(\"ship:hold\"): a sparse domain holds no voxels, so a generator would never run"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of("game.register_domain" + c.spec), c.message) << c.spec;
  }
  // Checked once after the loop, which is enough: an entry filed by one of the cases would still
  // be there.
  EXPECT_EQ(registry_entry(vm_, kDomainsKey), "{}");
  EXPECT_EQ(registry_entry(vm_, kDomainGeneratorsKey), "{}");
  EXPECT_EQ(generator_of("ship:hold"), "nil");
  EXPECT_THAT(error_of("game.register_domain('hold')"), HasSubstr("expected table, got string"));
}

TEST_F(RegisterDomain, ASecondRegistrationLeavesTheFirstAndItsGenerator) {
  // `first` is left as a global so the test can find the same function again in the mod's
  // environment.
  run("first = function() end; game.register_domain{id = 'hold', generator = first}");
  // `hold` and `ship:hold` qualify to the same id, so both spellings collide with the first
  // registration.
  EXPECT_EQ(error_of("game.register_domain{id = 'ship:hold', kind = 'sparse'}"),
            "register_domain(\"ship:hold\"): already registered; a second registration would silently replace the "
            "first");
  EXPECT_EQ(error_of("game.register_domain{id = 'hold', generator = function() end}"),
            "register_domain(\"ship:hold\"): already registered; a second registration would silently replace the "
            "first");
  EXPECT_EQ(registry_entry(vm_, kDomainsKey, "ship:hold"), "{instanced=false,kind=\"voxel\",scale=1.0}");
  bool same = false;
  ASSERT_TRUE(lua::protect(vm_.lua(), [&](lua_State* L) {
                lua::get_named(L, domain_generator_key("ship:hold").c_str());
                vm_.environments().at("ship").push(L);
                lua_getfield(L, -1, "first");
                // The stack holds the filed generator at -3, the environment at -2 and `first` at
                // -1. Comparing by identity tells the first function from the second, whose body
                // is just as empty.
                same = lua_rawequal(L, -1, -3);
              }).ok());
  EXPECT_TRUE(same);
}

TEST_F(RegisterDomain, IsClosedWithTheWindow) {
  ASSERT_TRUE(vm_.close_registration().ok());
  // The scale is invalid too, so the message shows that the closed window is noticed before the
  // spec is checked.
  EXPECT_EQ(error_of("game.register_domain{id = 'late', scale = -1}"), "mod `ship`: registration is closed");
  EXPECT_EQ(registry_entry(vm_, kDomainsKey), "{}");
}

}  // namespace
}  // namespace varnok::script
