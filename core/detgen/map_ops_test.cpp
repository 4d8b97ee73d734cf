/*
 * Checks the whole-map passes twice: directly on Map values, where exact samples and version
 * counts can be compared, and through scripts run in a VM, where argument handling and error texts
 * come into play. The script tests run code in the fixture's VM and then read the stored maps back
 * by name to inspect the samples. Expected values are chosen to be exact in f32, or are compared
 * by bit pattern where the sign of a zero or the last rounding matters.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/detgen/lua_map.h"
#include "core/detgen/lua_test_support.h"
#include "core/detgen/map.h"

namespace varnok {
namespace {

// Puts the map at origin (0, 0). An empty list keeps the zero samples, which suits tests that care
// just about the size; a list given here must hold side x side values, as its length is not
// checked.
Map map_of(uint32_t side, std::vector<float> samples, uint32_t scale = 1) {
  auto m = Map::zeros(side, scale, 0, 0);
  EXPECT_TRUE(m.ok());
  Map out = std::move(m).value();
  if (!samples.empty()) out.samples = std::move(samples);
  return out;
}

// The second case has its 9 in a corner, so edge repetition shows: the row pass gives 6, 3, 0 and
// the column pass turns the first column into 4, 2, 0. Dropping the repeated samples would give
// other numbers.
TEST(MapPasses, BlurAveragesWindowsRepeatingTheEdges) {
  struct Case {
    std::vector<float> before, after;
  } cases[] = {
      {{0, 0, 0, 0, 9, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {{9, 0, 0, 0, 0, 0, 0, 0, 0}, {4, 2, 0, 2, 1, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Map m = map_of(3, c.before);
    ASSERT_TRUE(m.blur(1).ok());
    EXPECT_EQ(m.samples, c.after);
    // Two passes over the samples still count as one change.
    EXPECT_EQ(m.version, 1u);
  }
  Map m = map_of(3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  ASSERT_TRUE(m.blur(0).ok());
  EXPECT_EQ(m.version, 0u);
  auto wide = m.blur(3);
  // A radius equal to the side is the smallest one refused.
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error().message(), "a blur radius of 3 is wider than a map 3 samples across");
  Map one = map_of(1, {});
  EXPECT_EQ(one.blur(1).error().message(), "a blur radius of 1 is wider than a map 1 samples across");
  EXPECT_EQ(m.version, 0u);
}

// Covers a NaN on each side separately, since the two take different routes through the code, and
// zeros of opposite sign, where the result depends on which operand a tie picks.
TEST(MapPasses, CombineSampleForSample) {
  const float nan = std::nanf("");
  using M = Map::CombineMode;
  struct Case {
    M mode;
    float a, b, want;
  } cases[] = {
      {M::Add, 1.5f, 2.0f, 3.5f}, {M::Mul, 1.5f, 2.0f, 3.0f}, {M::Min, nan, 3.0f, 3.0f}, {M::Min, 3.0f, nan, 3.0f},
      {M::Max, nan, 3.0f, 3.0f},  {M::Max, 3.0f, nan, 3.0f},  {M::Min, 1.0f, 2.0f, 1.0f}, {M::Max, 1.0f, 2.0f, 2.0f},
      {M::Max, -0.0f, 0.0f, 0.0f}, {M::Min, 0.0f, -0.0f, -0.0f},
  };
  for (const Case& c : cases) {
    Map a = map_of(1, {c.a});
    // The second map has scale 16 against 1, which shows that combining compares sides and ignores
    // scale.
    ASSERT_TRUE(a.combine(map_of(1, {c.b}, 16), c.mode).ok());
    // Compared as bits because -0.0 == 0.0 would hide a wrong sign.
    EXPECT_EQ(std::bit_cast<uint32_t>(a.samples[0]), std::bit_cast<uint32_t>(c.want)) << c.a << " " << c.b;
  }
  Map both = map_of(1, {nan});
  ASSERT_TRUE(both.combine(map_of(1, {nan}), M::Min).ok());
  EXPECT_TRUE(std::isnan(both.samples[0]));

  Map small = map_of(128, {});
  auto r = small.combine(map_of(256, {}), M::Add);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "maps must match to combine: 128 x 128 against 256 x 256");
  // The size check comes before the version is raised, so a refusal leaves no trace.
  EXPECT_EQ(small.version, 0u);
}

TEST(MapPasses, ClampAndNoise) {
  const float nan = std::nanf("");
  Map m = map_of(2, {-3, 5, nan, 0.5f});
  // Equal bounds are valid and flatten every number to that value, while the NaN sample stays.
  EXPECT_TRUE(m.clamp(0, 0));
  EXPECT_EQ(m.samples[0], 0.0f);
  EXPECT_EQ(m.samples[1], 0.0f);
  EXPECT_TRUE(std::isnan(m.samples[2]));
  Map n = map_of(2, {-3, 5, 1, 2});
  EXPECT_FALSE(n.clamp(1, 0));
  EXPECT_FALSE(n.clamp(nan, 1));
  EXPECT_EQ(n.samples, (std::vector<float>{-3, 5, 1, 2}));
  // Both refused calls raised the version, although the samples are unchanged.
  EXPECT_EQ(n.version, 2u);

  // Sample (1, 2) of a side-4, scale-16 map at (-32, 64) reads world (-16, 96).
  auto made = Map::zeros(4, 16, -32, 64);
  ASSERT_TRUE(made.ok());
  Map field = std::move(made).value();
  const FractalParams params{4, 0.02f, 2.0f, 0.5f};
  field.fill_noise(0, params, 2.0f);
  float want = 0.0f;
  // A plane of one sample sits at its origin whatever the step, so this reads the noise at exactly
  // that column. Amplitude is applied afterwards, hence the factor of 2 below.
  ASSERT_TRUE(noise::sample_plane(0, {1, 1, -16.0f, 96.0f, 1.0f, 1.0f}, params, {&want, 1}).ok());
  EXPECT_EQ(std::bit_cast<uint32_t>(field.samples[2 * 4 + 1]), std::bit_cast<uint32_t>(want * 2.0f));
  EXPECT_EQ(field.version, 1u);
}

// Gives each script test its own VM and a way to fetch a map by name. A missing name records a
// failure and returns a default map with no samples, so callers should not index it blindly.
struct MapPassScript : ::testing::Test {
  detgen::testing::GenVm gen;
  Map read(const std::string& name) {
    for (detgen::MapRecord& r : detgen::read_maps(gen.vm.lua()))
      if (r.name == name) return std::move(r.map);
    ADD_FAILURE() << "no map " << name;
    return {};
  }
};

TEST_F(MapPassScript, PassesFromScripts) {
  gen.ok("a = game.map{name = 'a', side = 4, scale = 16, origin_x = -32, origin_z = 64} "
         "a:fill(game.density{op = 'x'})");
  Map a = read("a");
  // The density returns world x, so each row reads -32, -16, 0, 16 and does not vary with j.
  for (uint32_t j = 0; j < 4; ++j)
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(a.samples[j * 4 + i], float(i) * 16.0f - 32.0f) << i << " " << j;

  // The y option sets the height at which the density is evaluated, so a density returning y fills
  // the map with 5.
  gen.ok("a:fill(game.density{op = 'y'}, {y = 5})");
  EXPECT_EQ(read("a").samples, std::vector<float>(16, 5.0f));

  gen.ok("b = game.map{name = 'b', side = 4, scale = 2} b:noise{seed = 7, amplitude = 'loud'} "
         "c = game.map{name = 'c', side = 4, scale = 2} c:noise{seed = 7, octaves = 40} "
         "d = game.map{name = 'd', side = 4, scale = 2} d:noise{seed = 7, octaves = 16}");
  // Octaves beyond 16 are cut to 16, so asking for 40 gives the same field.
  EXPECT_EQ(read("c").samples, read("d").samples);
  EXPECT_NE(read("b").samples, read("c").samples);

  // The clamp has to come before the blur: averages of values within the bounds stay within them,
  // which the loop below relies on.
  gen.ok("b:combine(c, 'add') b:clamp(-0.25, 0.25) b:blur(1)");
  for (float v : read("b").samples) {
    EXPECT_GE(v, -0.25f);
    EXPECT_LE(v, 0.25f);
  }
}

// Runs every refusal against the same map, whose samples are all 1 after the offset, so one
// comparison at the end shows that none of them changed it.
TEST_F(MapPassScript, RefusalsLeaveTheMapUsable) {
  gen.ok("m = game.map{name = 'm', side = 8} big = game.map{name = 'big', side = 16} "
         "m:offset(1) d = game.density{op = 'x'}");
  // Some rows fix the order of checks or an identity rule: 'ADD' is reported as a bad mode
  // although the sides differ as well, and asking for the name 'm' again counts as the same map.
  struct Case {
    const char* code;
    std::string message;  // exact, or "" for an argument error
  } cases[] = {
      {"m:fill(big)", "map:fill wants a density, from game.density"},
      {"m:fill(nil)", ""},
      {"m:fill(d, {y = 'up'})", ""},
      {"m:fill(d, {seed = 1.5})", "a seed must be a whole number, not 1.5"},
      {"m:noise{seed = 1.5}", "a seed must be a whole number, not 1.5"},
      {"m:noise()", ""},
      {"m:clamp(1, 0)", "min > max, or either was NaN. min = 1, max = 0"},
      {"m:clamp(0/0, 1)", "min > max, or either was NaN. min = NaN, max = 1"},
      {"m:blur(8)", "a blur radius of 8 is wider than a map 8 samples across"},
      {"m:blur(-1)", ""},
      {"m:combine(big, 'ADD')", "`ADD` is not a way to combine two maps. The list is: add, mul, min, max."},
      {"m:combine(m, 'add')", "a map cannot be combined with itself; use scale_by or offset"},
      {"m:combine(game.map{name = 'm', side = 8}, 'add')",
       "a map cannot be combined with itself; use scale_by or offset"},
      {"m:combine(big, 'add')", "maps must match to combine: 8 x 8 against 16 x 16"},
      {"m:combine(d, 'add')", ""},
  };
  for (const Case& c : cases) {
    const std::string got = gen.error(c.code);
    if (c.message.empty()) {
      // An empty message asks just for the words \"bad argument\" somewhere in the error.
      EXPECT_NE(got.find("bad argument"), std::string::npos) << c.code << ": " << got;
    } else {
      EXPECT_EQ(got, c.message) << c.code;
    }
  }
  EXPECT_EQ(read("m").samples, std::vector<float>(64, 1.0f));
  gen.ok("m:scale_by(3) m:blur(2)");
  // A blur of a constant field returns it exactly: five threes are 15, and 15 / 5 is 3.
  EXPECT_EQ(read("m").samples, std::vector<float>(64, 3.0f));
}

}  // namespace
}  // namespace varnok
