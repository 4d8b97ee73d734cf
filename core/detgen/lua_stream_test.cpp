/*
 * Checks that a script's random stream yields the same draws as an RngStream used directly from
 * C++, and which seeds, positions and bounds it accepts. Each test creates its own GenVm, runs
 * short Lua snippets in it and compares the returned text or the error message. The later tests
 * deal with bounds above 2^63, where a draw may no longer fit a Lua integer and arrives as a
 * float.
 */
#include "core/detgen/lua_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "core/detgen/lua_test_support.h"

namespace varnok::detgen {
namespace {

// Takes the stream by value, so drawing leaves the caller's copy where it was. The bounds, their
// order and the spacing must match kDraws, since both sides are compared as text.
std::string draws_of(RngStream r) {
  std::string out;
  for (uint64_t bound : {uint64_t{10}, uint64_t{1000}, uint64_t{7}}) out += std::to_string(r.below(bound)) + " ";
  out += r.next_bool() ? "true" : "false";
  return out;
}

// Lua's `..` does not accept booleans, hence the tostring around the last draw.
constexpr const char* kDraws =
    "return s:below(10) .. ' ' .. s:below(1000) .. ' ' .. s:below(7) .. ' ' .. tostring(s:next_bool())";

TEST(StreamScript, DrawsTheSameSequenceAsTheEngine) {
  testing::GenVm gen;
  struct Case {
    const char* pos;
    const char* name;
    RngStream want;
  };
  // The rows show what reads as equal: a missing seed is 0, the integer -1 is the seed with all 64
  // bits set, and the floats 5.0 and 2^63 count as whole numbers. In the last row Lua itself turns
  // the escape into a zero byte, so the name is three bytes long and must not be cut at the zero.
  const Case cases[] = {
      {"{x = 1, y = -2, z = 3, seed = 42}", "trees", rng_stream(42, 1, -2, 3, "trees")},
      {"{x = 0, y = 0, z = 0}", "trees", rng_stream(0, 0, 0, 0, "trees")},
      {"{x = 0, y = 0, z = 0, seed = -1}", "", rng_stream(~uint64_t{0}, 0, 0, 0, "")},
      {"{x = 5.0, y = 0, z = -2147483648, seed = 2^63}", "a\\0b",
       rng_stream(uint64_t{1} << 63, 5, 0, INT32_MIN, std::string_view("a\0b", 3))},
  };
  for (const Case& c : cases) {
    const std::string code = std::string("local s = game.rng_stream(") + c.pos + ", '" + c.name + "') " + kDraws;
    EXPECT_EQ(gen.ok(code), draws_of(c.want)) << c.pos;
  }
}

TEST(StreamScript, SeedsAndPositionsThatDoNotRead) {
  testing::GenVm gen;
  struct Case {
    const char* pos;
    std::string message;  // exact, or a part of an argument error
    bool exact;
  };
  // The float -1.0 is refused although the integer -1 is a valid seed. Seed errors are compared
  // whole; field errors sit inside a longer bad-argument message, so only the part in brackets is
  // searched for.
  const Case cases[] = {
      {"{x = 0, y = 0, z = 0, seed = 1.5}", "a seed must be a whole number, not 1.5", true},
      {"{x = 0, y = 0, z = 0, seed = -1.0}", "a seed must be an integer, not number", true},
      {"{x = 0, y = 0, z = 0, seed = 2^64}", "a seed must be an integer, not number", true},
      {"{x = 0, y = 0, z = 0, seed = 0/0}", "a seed must be an integer, not number", true},
      {"{x = 0, y = 0, z = 0, seed = '3'}", "a seed must be an integer, not string", true},
      {"{x = 0, y = 0, z = 0, seed = {}}", "a seed must be an integer, not table", true},
      {"{x = 0, y = 0, z = 0, seed = false}", "a seed must be an integer, not boolean", true},
      {"{y = 0, z = 0}", "(field `x`: expected a signed 32-bit integer, got nil)", false},
      {"{x = 0, y = 0.5, z = 0}", "(field `y`: number 0.5 is not a signed 32-bit integer)", false},
      {"{x = 0, y = 0, z = 2^31}", "(field `z`: number 2147483648.0 is not a signed 32-bit integer)", false},
  };
  for (const Case& c : cases) {
    const std::string got = gen.error(std::string("game.rng_stream(") + c.pos + ", 'n')");
    if (c.exact) {
      EXPECT_EQ(got, c.message) << c.pos;
    } else {
      EXPECT_NE(got.find(c.message), std::string::npos) << c.pos << ": " << got;
    }
  }
  EXPECT_NE(gen.error("game.rng_stream({x = 0, y = 0, z = 0})").find("bad argument #2"), std::string::npos);
  EXPECT_NE(gen.error("game.rng_stream(7, 'n')").find("bad argument #1"), std::string::npos);
}

TEST(StreamScript, BelowZeroAndOne) {
  testing::GenVm gen;
  // below(0) draws nothing; below(1) draws once.
  RngStream one = rng_stream(0, 0, 0, 0, "n");
  // Moves the reference past one draw, so after_one is what a script should see after a single
  // below(1).
  one.next_u64();
  const std::string after_one = std::to_string(one.below(1000000));
  // The two zeros join to "00", and the third draw must equal the first draw of a fresh stream.
  EXPECT_EQ(gen.ok("local s = game.rng_stream({x = 0, y = 0, z = 0}, 'n') "
                   "local a, b = s:below(0), s:below(0) return a .. b .. ' ' .. s:below(1000000)"),
            "00 " + std::to_string(rng_stream(0, 0, 0, 0, "n").below(1000000)));
  EXPECT_EQ(gen.ok("local s = game.rng_stream({x = 0, y = 0, z = 0}, 'n') "
                   "local a = s:below(1) return a .. ' ' .. s:below(1000000)"),
            "0 " + after_one);
  // A fractional bound is accepted, and this draw has to stay below its whole part, 3.
  EXPECT_EQ(gen.ok("local s = game.rng_stream({x = 0, y = 0, z = 0}, 'n') return s:below(3.9) < 3"), "true");
  for (const char* bad : {"-1", "-1.0", "2^64", "0/0", "'x'", "nil", "{}"}) {
    const std::string got =
        gen.error(std::string("game.rng_stream({x = 0, y = 0, z = 0}, 'n'):below(") + bad + ")");
    EXPECT_NE(got.find("bad argument"), std::string::npos) << bad << ": " << got;
  }
  // Called with a dot, so the empty table lands in the place of the stream and is refused.
  EXPECT_NE(gen.error("game.rng_stream({x = 0, y = 0, z = 0}, 'n').below({}, 3)").find("bad argument"),
            std::string::npos);
}

TEST(StreamScript, BoundsAboveTwoToTheSixtyThreeGiveFloats) {
  testing::GenVm gen;
  // About a third of the range below 2^63 * 1.5 lies at or above 2^63, so twenty draws from this
  // fixed seed are expected to include a float. The `r >= 0` test would catch a large draw that
  // wrapped to a negative integer.
  EXPECT_EQ(gen.ok("local s = game.rng_stream({x = 0, y = 0, z = 0, seed = 9}, 'big') "
                   "local floats = 0 "
                   "for i = 1, 20 do local r = s:below(2^63 * 1.5) "
                   "  if math.type(r) == 'float' then floats = floats + 1 end "
                   "  assert(r >= 0 and r < 2^63 * 1.5) end "
                   "return floats > 0"),
            "true");
}

// The largest draw below a float bound near 2^64 rounds, as a float, onto the
// bound itself; it must come out below it.
TEST(StreamScript, BelowNeverReturnsItsBound) {
  testing::GenVm gen;
  // xoshiro256++ gives 2^64 - 1 from this state, and below(n) then yields n - 1.
  gen.set_global("m", "s", [](lua_State* L) {
    lua::push_object<StreamHandle>(L, StreamHandle{RngStream{{0, 0, 0, ~uint64_t{0}}}});
  });
  // Floats just below 2^64 are 2048 apart, so the draw, bound - 1, rounds up to the bound. The
  // expected result is one step lower, 2^64 - 4096.
  EXPECT_EQ(gen.ok("local bound = 18446744073709549568.0 "  // 2^64 - 2048
                   "local r = s:below(bound) "
                   "return math.type(r) .. ' ' .. tostring(r < bound) .. ' ' .. "
                   "tostring(r == 18446744073709547520.0)"),  // the float below the bound
            "float true true");
}

}  // namespace
}  // namespace varnok::detgen
