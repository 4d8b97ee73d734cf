/*
 * Tests the sky table checks and readers through small Lua functions that the fixture installs as
 * probes. Each test runs Lua source that calls a probe, then compares either the error text or the
 * record that the probe stored in the fixture. Together the tests pin down where checking and
 * reading differ, which message wins when several apply, and how keyframes are ordered.
 */
#include "core/script/api/sky_tables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/script/api/api_test_support.h"
#include "core/script/api/probe_test_support.h"

namespace varnok::script {
namespace {

// Results reach the tests through the members below, which the probes fill in by way of the
// captured `this`.
class SkyTables : public testing::ModFixture {
 protected:
  SkyTables() : ModFixture("m") {
    testing::set_probe(vm_, mod_, "check_keyframe", [](lua_State* L) {
      lua::check_table(L, 1);
      SkyKeyframe::from_table(L, 1);
      return 0;
    });
    testing::set_probe(vm_, mod_, "read_sky", [this](lua_State* L) {
      lua::check_table(L, 1);
      // Overwritten on every call that returns, with none when the table does not read, so a test
      // sees its latest result.
      read = SkySpec::from_table(L, 1, "m", std::nullopt);
      return 0;
    });
    testing::set_probe(vm_, mod_, "domain_sky", [this](lua_State* L) {
      lua::check_table(L, 1);
      // Assigned only when from_table returns; after a raised error the member still holds the sky
      // from the call before.
      domain_sky = DomainSkySpec::from_table(L, 1, "set_domain_sky");
      return 0;
    });
    testing::set_probe(vm_, mod_, "light_floor", [this](lua_State* L) {
      lua::check_table(L, 1);
      floor = light_floor_field(L, 1);
      return 0;
    });
  }

  std::optional<SkySpec> read;
  DomainSkySpec domain_sky;
  std::optional<float> floor;
};

// `extra` goes inside the braces and must begin with a comma. It may repeat a key: the read-back
// test relies on an appended `time = 0` replacing the 0.5.
std::string frame(const std::string& extra) {
  return "{time = 0.5, sky = {1, 1, 1}, sun = {1, 1, 1}, intensity = 1" + extra + "}";
}

TEST_F(SkyTables, KeyframeChecks) {
  struct Case {
    std::string keyframe;
    std::string message;
  };
  // Most rows break one rule each. The rows at 0, 1 and -0.0 show that both ends of a range are
  // accepted, and the row of letters shows that colour entries are counted but not read.
  const Case cases[] = {
      {frame(""), "<no error>"},
      {"{time = 1, sky = {1,1,1}, sun = {1,1,1}, intensity = 0}", "<no error>"},
      {"{time = -0.0, sky = {1,1,1}, sun = {1,1,1}, intensity = 0}", "<no error>"},
      {"{time = 1.0001, sky = {1,1,1}, sun = {1,1,1}, intensity = 0}",
       "register_sky: keyframe time must be 0..=1, got 1.0001"},
      {"{time = 0/0, sky = {1,1,1}, sun = {1,1,1}, intensity = 0}", "register_sky: keyframe time must be 0..=1, got NaN"},
      {"{sky = {1,1,1}, sun = {1,1,1}, intensity = 0}", "register_sky: every keyframe needs a `time`"},
      {"{time = 0, sky = {1,1,1}, sun = {1,1,1}}", "register_sky: every keyframe needs an `intensity`"},
      {"{time = 0, sky = {1,1,1}, sun = {1,1,1}, intensity = 2}",
       "register_sky: keyframe intensity must be 0..=1, got 2"},
      {"{time = 0, sun = {1,1,1}, intensity = 1}", "register_sky: every keyframe needs a `sky` colour"},
      {"{time = 0, sky = {1,1,1}, sun = 5, intensity = 1}", "register_sky: every keyframe needs a `sun` colour"},
      {"{time = 0, sky = {1,1,1,1}, sun = {1,1,1}, intensity = 1}",
       "register_sky: `sky` must be three numbers, {r, g, b}"},
      {"{time = 0, sky = {r = 1, g = 0.5, b = 0}, sun = {1,1,1}, intensity = 1}",
       "register_sky: `sky` must be three numbers, {r, g, b}"},
      {"{time = 0, sky = {'a','b','c'}, sun = {1,1,1}, intensity = 1}", "<no error>"},
      {frame(", stars = 1"), "<no error>"},
      {frame(", stars = 1.5"), "register_sky: keyframe stars must be 0..=1, got 1.5"},
      {frame(", grade = {exposure = 4}"), "<no error>"},
      {frame(", grade = {gamma = 0}"), "register_sky: `grade.gamma` must be 0.1..=4, got 0"},
      {frame(", grade = {offset = {0, 2, 0}}"), "register_sky: `grade.offset` must be -1..=1, got 2"},
      {frame(", grade = {tint = {1, 1}}"), "register_sky: `grade.tint` must be three numbers, {r, g, b}"},
      {frame(", grade = {shine = 1}"), "register_sky: unknown `grade` field `shine`"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of("check_keyframe(" + c.keyframe + ")"), c.message) << c.keyframe;
  // Matched in part, since this text comes from the general conversion error and not from the sky
  // checks.
  EXPECT_THAT(error_of("check_keyframe(" + frame(", stars = {}") + ")"), ::testing::HasSubstr("expected number"));
}

// Four keyframes are given in the order 0.5, 0, 0.5, -0.0 and must come back as -0.0, 0, 0.5, 0.5.
// The two at 0.5 differ in intensity, 0.1 and 0.2, which shows that equal times keep their list
// order.
TEST_F(SkyTables, ReadsAFiledSkyBack) {
  run("read_sky{day_length_ticks = 24000, keyframes = {" + frame(", time = 0.5, intensity = 0.1") + ", " +
      frame(", time = 0") + ", " + frame(", time = 0.5, intensity = 0.2, stars = 0.25") + ", " +
      frame(", time = -0.0") + "}}");
  // An assertion and not an expectation, because the lines after it read through the optional.
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->mod_id, "m");
  EXPECT_EQ(read->domain, std::nullopt);
  EXPECT_EQ(read->day_length_ticks, 24000u);
  EXPECT_EQ(read->start_time, 0.35f);
  EXPECT_EQ(read->cave_fog, (std::array<float, 3>{0.05f, 0.05f, 0.06f}));
  ASSERT_EQ(read->keyframes.size(), 4u);
  // Tested by sign bit, because -0.0 and 0.0 compare equal.
  EXPECT_TRUE(std::signbit(read->keyframes[0].time));
  EXPECT_EQ(read->keyframes[1].time, 0.0f);
  EXPECT_FALSE(std::signbit(read->keyframes[1].time));
  EXPECT_EQ(read->keyframes[2].intensity, 0.1f);
  EXPECT_EQ(read->keyframes[3].intensity, 0.2f);
  EXPECT_EQ(read->keyframes[3].stars, 0.25f);
  // A keyframe without a `grade` keeps the record's default one.
  EXPECT_EQ(read->keyframes[0].grade, SkyGrade{});

  // Start times wrap by whole days. The fractions 0.25 and 0.75 are exact in binary, so plain
  // equality holds.
  run("read_sky{day_length_ticks = 1, start_time = 1.25, cave_fog = {0.1, 0.2, 0.3}, keyframes = {" + frame("") + "}}");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->start_time, 0.25f);
  EXPECT_EQ(read->cave_fog, (std::array<float, 3>{0.1f, 0.2f, 0.3f}));
  run("read_sky{day_length_ticks = 1, start_time = -0.25, keyframes = {" + frame("") + "}}");
  EXPECT_EQ(read->start_time, 0.75f);

  // Colours that are not numbers, an empty list, a keyframe without fields and a missing list all
  // read as none and raise nothing. `read` holds a sky beforehand, so each call has to replace it.
  for (const char* unreadable : {"{day_length_ticks = 1, keyframes = {{time = 0, sky = {'a','b','c'}, sun = {1,1,1}, "
                                 "intensity = 1}}}",
                                 "{day_length_ticks = 1, keyframes = {}}", "{keyframes = {{}}}",
                                 "{day_length_ticks = 1}"}) {
    run(std::string("read_sky") + unreadable);
    EXPECT_FALSE(read.has_value()) << unreadable;
  }
}

TEST_F(SkyTables, ChecksADomainSkyUnderTheCallersName) {
  // A day length of 0 and a start time of 7 pass because a domain sky accepts these two names
  // without looking at their values.
  EXPECT_EQ(error_of("domain_sky{keyframes = {" + frame("") + "}, day_length_ticks = 0, start_time = 7}"),
            "<no error>");
  ASSERT_EQ(domain_sky.keyframes.size(), 1u);
  EXPECT_EQ(domain_sky.cave_fog, (std::array<float, 3>{0.05f, 0.05f, 0.06f}));
  // The fog is clamped to 0..1 per component and not refused: 2 becomes 1 and -1 becomes 0.
  EXPECT_EQ(error_of("domain_sky{keyframes = {" + frame("") + "}, cave_fog = {2, 0.5, -1}}"), "<no error>");
  EXPECT_EQ(domain_sky.cave_fog, (std::array<float, 3>{1.0f, 0.5f, 0.0f}));
  struct Case {
    std::string sky;
    std::string message;
  };
  // Two rows hold two mistakes and so fix the order of the checks: a `domain` is reported before
  // the empty list, and an unknown `colour` before the missing `keyframes`. The last row passes
  // every check and fails in the reader.
  const Case cases[] = {
      {"{keyframes = {{time = 2, sky = {1,1,1}, sun = {1,1,1}, intensity = 1}}}",
       "set_domain_sky: keyframe time must be 0..=1, got 2"},
      {"{domain = 'x', keyframes = {}}",
       "set_domain_sky: a sky table here has no `domain`; the domain is the call's own argument"},
      {"{colour = 1}", "set_domain_sky: unknown field `colour`"},
      {"{}", "set_domain_sky: missing required field `keyframes`"},
      {"{keyframes = {5}}", "set_domain_sky: `keyframes` is a list of keyframe tables"},
      {"{keyframes = {}}", "set_domain_sky: `keyframes` is empty; a sky with no colours has nothing to draw"},
      {"{keyframes = {" + frame("") + "}, cave_fog = 1}", "set_domain_sky: `cave_fog` must be three numbers, {r, g, b}"},
      {"{keyframes = {{time = 0, sky = {'a','b','c'}, sun = {1,1,1}, intensity = 1}}}",
       "set_domain_sky: the sky could not be read"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of("domain_sky" + c.sky), c.message) << c.sky;
}

TEST_F(SkyTables, LightFloorIsRefusedOutsideItsRange) {
  const std::string refusal =
      "game.set_sky_modifier: `light_floor` is a number from 0 to 1, the least the frame is lit at";
  // Above the range, below it, the wrong type and NaN must all give the one text.
  for (const char* bad : {"1.01", "-0.1", "{}", "0/0"}) {
    EXPECT_EQ(error_of(std::string("light_floor{light_floor = ") + bad + "}"), refusal) << bad;
  }
  // Both ends of the range are accepted, and an absent field gives none, which is distinct from a
  // floor of 0.
  run("light_floor{light_floor = 1}");
  EXPECT_EQ(floor, 1.0f);
  run("light_floor{light_floor = 0}");
  EXPECT_EQ(floor, 0.0f);
  run("light_floor{}");
  EXPECT_EQ(floor, std::nullopt);
}

}  // namespace
}  // namespace varnok::script
