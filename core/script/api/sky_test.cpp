/*
 * Tests game.register_sky and game.register_clouds by running Lua as the mod `m` and looking at
 * what each call files in the registry. Accepted calls are compared through registry_entry, which
 * renders the filed entry as text, and refused calls through their error text. Sky values are
 * partly filed as given and cleaned up on reading, while cloud numbers are already clamped when
 * filed.
 */
#include "core/script/api/sky.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/script/api/api_test_support.h"
#include "core/script/registry.h"

namespace varnok::script {
namespace {

using testing::registry_entry;

// One keyframe that passes every check, so a refusal in a test comes from the field under test.
constexpr const char* kKeyframe = "{time = 0.5, sky = {0.5, 0.6, 0.7}, sun = {1, 1, 1}, intensity = 1}";

class RegisterSky : public testing::ModFixture {
 protected:
  RegisterSky() : ModFixture("m") {}
  // `fields` is placed after the keyframe list and must begin with a comma, unless it is empty.
  std::string sky_with(const std::string& fields) {
    return "game.register_sky{day_length_ticks = 24000, keyframes = {" + std::string(kKeyframe) + "}" + fields + "}";
  }
};

// A sky is filed under the mod id, a bar and the domain, so a default sky has the key "m|" and one
// for `caves` has "m|caves".
TEST_F(RegisterSky, FilesADefaultSkyUnderTheModAndABareBar) {
  // The [1] key shows that a key which is not a string does not count as an unknown field.
  EXPECT_EQ(run(sky_with(", [1] = true")), "nil");
  const std::string entry = registry_entry(vm_, kSkiesKey, "m|");
  // Fields are rendered in name order, so `cave_fog` would come before this start and `start_time`
  // after the `mod_id` at the end. The two matches therefore also show that absent optional fields
  // are not filed.
  EXPECT_THAT(entry, ::testing::StartsWith("{day_length_ticks=24000,keyframes={[1]={"));
  EXPECT_THAT(entry, ::testing::EndsWith(",mod_id=\"m\"}"));
  // A second default sky of the same mod replaces the first.
  run("game.register_sky{day_length_ticks = 5, keyframes = {" + std::string(kKeyframe) + "}}");
  EXPECT_THAT(registry_entry(vm_, kSkiesKey, "m|"), ::testing::StartsWith("{day_length_ticks=5,"));
  run(sky_with(", domain = 'caves', start_time = 1.5, cave_fog = {2, -1, 0.5}"));
  // The fog is filed already clamped and as a list, from {2, -1, 0.5} to 1, 0 and 0.5.
  EXPECT_THAT(registry_entry(vm_, kSkiesKey, "m|caves"),
              ::testing::HasSubstr("cave_fog={[1]=1.0,[2]=0.0,[3]=0.5},day_length_ticks=24000,domain=\"caves\","));
  // The start time is filed as given; SkySpec::from_table wraps it into the day when the sky is
  // read.
  EXPECT_THAT(registry_entry(vm_, kSkiesKey, "m|caves"), ::testing::HasSubstr("start_time=1.5}"));
}

// The registry must hold the very table the mod passed, not a copy, so a later change by the mod
// shows in the filed sky.
TEST_F(RegisterSky, KeepsTheModsKeyframeTable) {
  run("frames = {" + std::string(kKeyframe) + "} game.register_sky{day_length_ticks = 1, keyframes = frames}");
  // Registering adds nothing to the mod's list, which still has its single entry.
  EXPECT_EQ(run("local n = 0 for k, v in pairs(frames) do n = n + 1 end return n"), "1");
  ASSERT_TRUE(lua::protect(vm_.lua(), [&](lua_State* L) {
                lua::get_named(L, kSkiesKey);
                lua_getfield(L, -1, "m|");
                lua_getfield(L, -1, "keyframes");
                vm_.environments().at("m").push(L);
                lua_getfield(L, -1, "frames");
                // The mod's `frames` is on top, its environment is below that, and the filed
                // `keyframes` is at -3. Raw equality compares the identity of the two tables, not
                // their contents.
                EXPECT_TRUE(lua_rawequal(L, -1, -3));
              }).ok());
}

TEST_F(RegisterSky, RefusesWithThePartsTexts) {
  const std::string frame = kKeyframe;
  struct Case {
    std::string call;
    std::string message;
  };
  // One byte over the limit; the last expectation of this test shows that 128 is still accepted.
  const std::string long_domain(129, 'd');
  // A day length of 0 has its own message, while -5 and 2.5 do not convert and are reported as
  // missing. The `cave_fog` row with `r = 0.1, 0.2, 0.3` fails on `b`, because unnamed entries
  // keep their positions and there is no third.
  const Case cases[] = {
      {"game.register_sky{day_length_ticks = 1, keyframes = {" + frame + "}, colour = 1}",
       "register_sky: unknown field `colour`"},
      {"game.register_sky{day_length_ticks = 0, keyframes = {" + frame + "}}",
       "register_sky: day_length_ticks must be at least 1; a day of no ticks never advances"},
      {"game.register_sky{day_length_ticks = -5, keyframes = {" + frame + "}}",
       "register_sky: missing required field `day_length_ticks`"},
      {"game.register_sky{day_length_ticks = 2.5, keyframes = {" + frame + "}}",
       "register_sky: missing required field `day_length_ticks`"},
      {"game.register_sky{keyframes = {" + frame + "}}", "register_sky: missing required field `day_length_ticks`"},
      {"game.register_sky{day_length_ticks = 1}", "register_sky: missing required field `keyframes`"},
      {"game.register_sky{day_length_ticks = 1, keyframes = {}}",
       "register_sky: `keyframes` is empty; a sky with no colours has nothing to draw"},
      {"game.register_sky{day_length_ticks = 1, keyframes = {[2] = " + frame + "}}",
       "register_sky: `keyframes` is empty; a sky with no colours has nothing to draw"},
      {"game.register_sky{day_length_ticks = 1, keyframes = {" + frame + "}, domain = ''}",
       "register_sky: `domain` must be a domain id, got \"\""},
      {"game.register_sky{day_length_ticks = 1, keyframes = {" + frame + "}, domain = 'a b'}",
       "register_sky: `domain` must be a domain id, got \"a b\""},
      {"game.register_sky{day_length_ticks = 1, keyframes = {" + frame + "}, domain = 'a\\u{3000}b'}",
       "register_sky: `domain` must be a domain id, got \"a\u3000b\""},
      {"game.register_sky{day_length_ticks = 1, keyframes = {" + frame + "}, domain = '" + long_domain + "'}",
       "register_sky: `domain` must be a domain id, got \"" + long_domain + "\""},
      {"game.register_sky{day_length_ticks = 1, keyframes = {" + frame + "}, start_time = 0/0}",
       "register_sky: start_time must be a number, 0..1"},
      {"game.register_sky{day_length_ticks = 1, keyframes = {" + frame + "}, cave_fog = 3}",
       "register_sky: `cave_fog` must be three numbers, {r, g, b}"},
      {"game.register_sky{day_length_ticks = 1, keyframes = {" + frame + "}, cave_fog = {r = 1, g = 1}}",
       "register_sky: `cave_fog` must be three numbers, {r, g, b}; `b` is missing or not a number"},
      {"game.register_sky{day_length_ticks = 1, keyframes = {" + frame + "}, cave_fog = {0/0, 1, 1}}",
       "register_sky: `cave_fog` must be three numbers, {r, g, b}; `r` is missing or not a number"},
      {"game.register_sky{day_length_ticks = 1, keyframes = {" + frame + "}, cave_fog = {r = 0.1, 0.2, 0.3}}",
       "register_sky: `cave_fog` must be three numbers, {r, g, b}; `b` is missing or not a number"},
      {"game.register_sky{day_length_ticks = 1, keyframes = {{time = 2, sky = {1,1,1}, sun = {1,1,1}, intensity = 1}}}",
       "register_sky: keyframe time must be 0..=1, got 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.call), c.message) << c.call;
  // No refused call may leave anything behind, so the registry is still empty after all of them.
  EXPECT_EQ(registry_entry(vm_, kSkiesKey), "{}");
  EXPECT_EQ(error_of("game.register_sky{day_length_ticks = 1, keyframes = {" + frame + "}, domain = '" +
                     std::string(128, 'd') + "'}"),
            "<no error>");
}

TEST_F(RegisterSky, RefusesOnceRegistrationIsClosed) {
  ASSERT_TRUE(vm_.close_registration().ok());
  EXPECT_EQ(error_of(sky_with("")), "mod `m`: registration is closed");
  // The argument's type is checked before the closed registration, so a number is reported as such
  // even now.
  EXPECT_THAT(error_of("game.register_sky(5)"), ::testing::HasSubstr("expected table, got integer"));
  EXPECT_EQ(error_of("game.register_clouds{}"), "mod `m`: registration is closed");
}

// Each mod has one cloud deck, filed under its id alone, without the bar and domain of a sky key.
class RegisterClouds : public testing::ModFixture {
 protected:
  RegisterClouds() : ModFixture("m") {}
  std::string filed() { return registry_entry(vm_, kCloudsKey, "m"); }
};

TEST_F(RegisterClouds, FilesTheDefaultDeck) {
  run("game.register_clouds{}");
  // Colours, shade and drift are filed as separate number fields. The long decimals are
  // single-precision values widened to double: 0.42 at single precision prints as
  // 0.41999998688698.
  EXPECT_EQ(filed(),
            "{base=256.0,cell=8.0,colour0=1.0,colour1=1.0,colour2=1.0,detail=1,drift_x=0.0,drift_z=0.0,evolve=0.0,"
            "frequency=0.001666666707024,octaves=3,shade0=0.41999998688698,shade1=0.43999999761581,"
            "shade2=0.5799999833107,thickness=64.0,towers=0.0}");
}

// Finite numbers past a limit move to that limit, while NaN and values too large for single
// precision take a fallback: a base of -40000 becomes -30000, but 1e39 becomes 256.
TEST_F(RegisterClouds, ClampsEveryNumber) {
  struct Case {
    std::string fields;
    std::string expected;  // a fragment of the filed entry
  };
  // A frequency of zero or less takes the default and not a lower limit. In `{x = 2, 7, 8}` x
  // comes by name and z from position 2, so the 7 goes unused. A NaN shade gives 0.5, which
  // differs from the 0.42 of an absent one.
  const Case cases[] = {
      {"thickness = 5000", "thickness=1024.0"},
      {"cell = 0.5", "cell=1.0"},
      {"base = -40000", "base=-30000.0"},
      {"base = 1e39", "base=256.0"},
      {"frequency = 0", "frequency=0.001666666707024"},
      {"frequency = -0.1", "frequency=0.001666666707024"},
      {"frequency = 0/0", "frequency=0.001666666707024"},
      {"frequency = 3", "frequency=1.0"},
      {"detail = 0", "detail=1,"},
      {"detail = 9", "detail=4,"},
      {"octaves = 0", "octaves=1,"},
      {"octaves = 12", "octaves=6,"},
      {"drift = {x = 100, z = -100}", "drift_x=64.0,drift_z=-64.0"},
      {"drift = {1.5, 0.5}", "drift_x=1.5,drift_z=0.5"},
      {"drift = {x = 2, 7, 8}", "drift_x=2.0,drift_z=8.0"},
      {"colour = {r = 0.5}", "colour0=0.5,colour1=1.0,colour2=1.0"},
      {"colour = {3, -1, 0/0}", "colour0=2.0,colour1=0.0,colour2=1.0"},
      {"shade = {0/0, 0.1, 0.2}", "shade0=0.5,"},
  };
  for (const Case& c : cases) {
    // Each call replaces the mod's deck, so filed() shows the current case and nothing of the one
    // before.
    run("game.register_clouds{" + c.fields + "}");
    EXPECT_THAT(filed(), ::testing::HasSubstr(c.expected)) << c.fields;
  }
}

TEST_F(RegisterClouds, RefusesNamesAndTypes) {
  // `drift_x` is a name in the filed entry, not one a mod may pass; the input field is `drift`.
  EXPECT_EQ(error_of("game.register_clouds{drift_x = 1}"), "register_clouds: unknown field `drift_x`");
  EXPECT_EQ(error_of("game.register_clouds{[1] = 5, towers = 1}"), "<no error>");
  // Clamping applies to values of the right kind. A `detail` of 9 was clamped above, but 300 and
  // 1.5 are refused like a wrong type.
  for (const char* call : {"game.register_clouds{detail = 300}", "game.register_clouds{detail = 1.5}",
                           "game.register_clouds{drift = 5}", "game.register_clouds{colour = {r = 'red'}}",
                           "game.register_clouds{base = {}}"}) {
    EXPECT_THAT(error_of(call), ::testing::HasSubstr("register_clouds: field `")) << call;
  }
}

}  // namespace
}  // namespace varnok::script
