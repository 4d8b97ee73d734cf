/*
 * Runs Lua snippets against the sky-effect readers and the `game` functions built on them.
 * SkyEffectReaders calls the readers through Lua probes that store the returned record in the
 * fixture, so a test can compare what was clamped, defaulted or refused. SkyEffectApi goes through
 * `game` instead, with a port that records what reaches it, and looks at call order, answers and
 * the seeds of bolts. State carries over between the `run` calls of one test: Lua globals, the
 * last record read and the bolt counter.
 */
#include "core/script/api/sky_effects.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>

#include "core/script/api/api_test_support.h"
#include "core/script/api/probe_test_support.h"
#include "core/script/ports/sky_effect_port.h"
#include "core/script/testing/recording_ports.h"

namespace varnok::script {
namespace {

// 64 hex digits, which the readers accept as a player UUID. It holds no capital `U`, which the
// replacement loop in with_player relies on to end.
const std::string kPlayer(64, 'b');

// Fixture whose Lua probes pass their arguments to a reader and keep the result in the member of
// the same purpose. When a reader raises an error the assignment never happens, so the member
// still holds the record of the run before.
class SkyEffectReaders : public testing::ModFixture {
 protected:
  SkyEffectReaders() : ModFixture("m") {
    testing::set_probe(vm_, mod_, "modifier", [this](lua_State* L) {
      // The reader takes the stack index of a table, so anything else is refused before it is
      // called.
      lua::check_table(L, 1);
      modifier = read_sky_modifier(L, 1);
      return 0;
    });
    testing::set_probe(vm_, mod_, "rainbow", [this](lua_State* L) {
      // The UUID is dropped; the call is here for its refusal. Coming before read_rainbow, it
      // makes a bad player the error that gets reported.
      rainbow_player(L, 1);
      rainbow = read_rainbow(L, 2);
      return 0;
    });
    testing::set_probe(vm_, mod_, "rain", [this](lua_State* L) {
      lua::check_table(L, 1);
      rain = read_precipitation(L, 1);
      return 0;
    });
    testing::set_probe(vm_, mod_, "clouds", [this](lua_State* L) {
      lua::check_table(L, 1);
      clouds = read_clouds(L, 1);
      return 0;
    });
    testing::set_probe(vm_, mod_, "flash", [this](lua_State* L) {
      lua::check_table(L, 1);
      flash = read_flash(L, 1);
      return 0;
    });
    testing::set_probe(vm_, mod_, "bolt", [this](lua_State* L) {
      lua::check_table(L, 1);
      // Successive bolts in one test share this counter, so the tests can see which ones took a
      // seed from it.
      bolt = read_lightning(L, 1, counter);
      return 0;
    });
    testing::set_probe(vm_, mod_, "time", [this](lua_State* L) {
      time = time_of_day_arg(L, 1);
      return 0;
    });
  }

  SkyModifier modifier;
  std::optional<Rainbow> rainbow;
  Precipitation rain;
  CloudsRequest clouds;
  FlashSpec flash;
  LightningSpec bolt;
  // GoogleTest builds a new fixture for each test, so counting restarts at 0 every time.
  std::atomic<uint64_t> counter{0};
  // Outside [0, 1), so a probe that never stored a time cannot be mistaken for one that did.
  float time = -1.0f;
};

TEST_F(SkyEffectReaders, SkyModifier) {
  run("modifier{}");
  EXPECT_EQ(modifier, SkyModifier{});
  // A list fills the channels by position, and giving `sky` without `sky_mix` yields a full mix of
  // 1.
  run("modifier{sky = {0.5, 0.6, 0.7}}");
  EXPECT_EQ(modifier.sky, (std::array<float, 3>{0.5f, 0.6f, 0.7f}));
  EXPECT_EQ(modifier.sky_mix, 1.0f);
  // Channels missing from a given `sky` read as 0. The NaN mix becomes 0, not the 1 that an absent
  // mix gave above, and a fog distance of 0 is raised to 0.05.
  run("modifier{sky = {r = 0.2}, sky_mix = 0/0, intensity = 1/0, fog_distance = 0}");
  EXPECT_EQ(modifier.sky, (std::array<float, 3>{0.2f, 0.0f, 0.0f}));
  EXPECT_EQ(modifier.sky_mix, 0.0f);
  EXPECT_EQ(modifier.intensity, 1.0f);
  EXPECT_EQ(modifier.fog_distance, 0.05f);
  // Sky channels are held to 0..2, so 9 gives 2 and -1 gives 0. `grade.saturation` wins over the
  // top-level `saturation`, and an ease of 5000 ticks is cut to 2400.
  run("modifier{sky = {9, -1, 1}, grade = {saturation = 0.5}, saturation = 3, stars = 7, ease_ticks = 5000}");
  EXPECT_EQ(modifier.sky, (std::array<float, 3>{2.0f, 0.0f, 1.0f}));
  EXPECT_EQ(modifier.saturation, 0.5f);
  EXPECT_EQ(modifier.stars, 1.0f);
  EXPECT_EQ(modifier.ease_ticks, 2400u);
  // An empty `grade` still hides the top-level `saturation`: the result is 1, not 3. A NaN for
  // `stars` counts as no value at all instead of as 0.
  run("modifier{grade = {}, saturation = 3, stars = 0/0, light_floor = 1}");
  EXPECT_EQ(modifier.saturation, 1.0f);
  EXPECT_EQ(modifier.stars, std::nullopt);
  EXPECT_EQ(modifier.light_floor, 1.0f);
  // Only without a `grade` table is the top-level `saturation` used.
  run("modifier{saturation = 3}");
  EXPECT_EQ(modifier.saturation, 3.0f);
  EXPECT_EQ(error_of("modifier{stars = 'bright'}"),
            "game.set_sky_modifier: `stars` is a number from 0 to 1, the brightness of the stars");
  // Unlike `stars`, where 7 was clamped to 1 above, a `light_floor` past its range is refused.
  EXPECT_EQ(error_of("modifier{light_floor = 1.5}"),
            "game.set_sky_modifier: `light_floor` is a number from 0 to 1, the least the frame is lit at");
  EXPECT_THAT(error_of("modifier{ease_ticks = -1}"), ::testing::HasSubstr("set_sky_modifier: field `ease_ticks`"));
}

TEST_F(SkyEffectReaders, Rainbow) {
  const std::string p = "'" + kPlayer + "'";
  // Intensity is clamped to 1 and the ease loses its fraction: 12.7 becomes 12.
  run("rainbow(" + p + ", {intensity = 2, ease_ticks = 12.7})");
  EXPECT_EQ(rainbow, (Rainbow{1.0f, 12}));
  // A negative ease becomes 0 here, whereas set_sky_modifier and set_precipitation refuse one.
  run("rainbow(" + p + ", {intensity = 0/0, ease_ticks = -1})");
  EXPECT_EQ(rainbow, (Rainbow{0.0f, 0}));
  // 1e300 is finite as a Lua number but too large for a float. It ends at 0 like the NaN, not at 1
  // like the 2 above.
  run("rainbow(" + p + ", {intensity = 1e300})");
  EXPECT_EQ(rainbow, (Rainbow{0.0f, 0}));
  // A missing second argument reads as nil, meaning no rainbow.
  run("rainbow(" + p + ")");
  EXPECT_EQ(rainbow, std::nullopt);
  struct Case {
    std::string args;
    std::string message;
  };
  // The messages are compared whole. Lua's integers and floats are told apart in them (42 is
  // `integer`, 1.5 is `number`), and the numeric string '0.5' is not converted.
  const Case cases[] = {
      {p + ", {0.5}", "set_rainbow takes named fields, `{ intensity = 0.8 }`, not a list"},
      {p + ", {ease_ticks = 3}", "set_rainbow needs `intensity`, a number from 0 to 1 (nil for no rainbow)"},
      {p + ", {intensity = 1, colour = 1}",
       "set_rainbow: unknown field `colour`. The fields are [\"intensity\", \"ease_ticks\"]."},
      {p + ", false", "set_rainbow takes { intensity, ease_ticks? }, or nil for none, not boolean"},
      {"42, nil", "set_rainbow takes a player UUID in hex, as a hook event reports one, not integer"},
      {"1.5, nil", "set_rainbow takes a player UUID in hex, as a hook event reports one, not number"},
      {"'abc', nil", "set_rainbow takes a player UUID in hex, as a hook event reports one"},
      {p + ", {intensity = '0.5'}", "set_rainbow: `intensity` must be a number, not string"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of("rainbow(" + c.args + ")"), c.message) << c.args;
}

TEST_F(SkyEffectReaders, Precipitation) {
  run("rain{}");
  EXPECT_EQ(rain.rate, 0.0f);
  EXPECT_EQ(rain.above, 16.0f);
  EXPECT_EQ(rain.ease_ticks, 0u);
  EXPECT_EQ(rain.particle.velocity, (std::array<float, 3>{0, -16, 0}));
  EXPECT_EQ(rain.particle.area, (std::array<float, 3>{16, 3, 16}));
  // A NaN `above` falls back to the default 16, while a rate that is merely too large is cut to
  // 4000.
  run("rain{velocity = {y = -22}, rate = 9000, above = 0/0}");
  EXPECT_EQ(rain.particle.velocity, (std::array<float, 3>{0, -22, 0}));
  EXPECT_EQ(rain.rate, 4000.0f);
  EXPECT_EQ(rain.above, 16.0f);
  // A given table replaces the default vector as a whole. With only x set, the y of `velocity` is
  // 0, not the default -16, and y and z of `area` are 0 as well. The x values are cut from 100 to
  // 64 and from 40 to 16.
  run("rain{velocity = {x = 100}, area = {x = 40}}");
  EXPECT_EQ(rain.particle.velocity, (std::array<float, 3>{64, 0, 0}));
  EXPECT_EQ(rain.particle.area, (std::array<float, 3>{16, 0, 0}));
  EXPECT_EQ(error_of("rain{velocity = 5}"), "set_precipitation: `velocity` is a table { x, y, z }");
  EXPECT_EQ(error_of("rain{colour = 5}"), "set_precipitation: `colour` is a table { r, g, b, a }");
  EXPECT_THAT(error_of("rain{ease_ticks = -1}"), ::testing::HasSubstr("field `ease_ticks`"));
}

TEST_F(SkyEffectReaders, CloudShareBytes) {
  // Shares become bytes: 0.5 gives 128, 0.25 gives 64, and 2 saturates at 255. Infinity does not
  // saturate; it gives 0 like a NaN. Each list has 4 entries because the grid is 2 x 2.
  run("clouds{map = {origin = {x = 0, z = 0}, cell = 256, size = 2, cover = {0, 0.5, 1, 2},"
      "darkness = {-1, 0/0, 1/0, 0.25}}}");
  ASSERT_TRUE(clouds.map.has_value());
  EXPECT_EQ(clouds.map->cover, (std::vector<uint8_t>{0, 128, 255, 255}));
  EXPECT_EQ(clouds.map->darkness, (std::vector<uint8_t>{0, 0, 0, 64}));
  // An omitted optional list is an empty vector, not a grid of zeros.
  EXPECT_TRUE(clouds.map->stratocumulus.empty());
  // The conversion called directly has to agree with what came through the Lua lists.
  const uint8_t bytes[] = {cloud_share_byte(0), cloud_share_byte(0.5), cloud_share_byte(1),
                           cloud_share_byte(2), cloud_share_byte(-1),  cloud_share_byte(NAN)};
  EXPECT_EQ(std::vector<uint8_t>(std::begin(bytes), std::end(bytes)), (std::vector<uint8_t>{0, 128, 255, 255, 0, 0}));
}

TEST_F(SkyEffectReaders, Clouds) {
  run("clouds{}");
  EXPECT_EQ(clouds.clouds, CloudsSpec{});
  EXPECT_EQ(clouds.map, std::nullopt);
  // Only string keys are checked against the known fields, so the entry at [1] is passed over
  // without an error.
  run("clouds{cover = 1.5, darkness = 0/0, base = 300, ease_ticks = 5000, [1] = 'skipped'}");
  EXPECT_EQ(clouds.clouds.cover, 1.0f);
  EXPECT_EQ(clouds.clouds.darkness, 0.0f);
  EXPECT_EQ(clouds.clouds.base, 300.0f);
  EXPECT_EQ(clouds.clouds.ease_ticks, 2400u);
  run("clouds{base = 1/0}");
  EXPECT_EQ(clouds.clouds.base, std::nullopt);
  // An origin that is not finite drops the map quietly instead of raising an error.
  run("clouds{map = {origin = {x = 0/0, z = 0}, cell = 1, size = 1, cover = {1}, darkness = {1}}}");
  EXPECT_EQ(clouds.map, std::nullopt);
  const std::string grid16 = "cover = g, darkness = g";
  // 16 is the largest grid side, so the lists need 16 x 16 = 256 values. The key [1] is passed
  // over inside `map` too.
  run("g = {} for i = 1, 256 do g[i] = 0.5 end clouds{map = {origin = {x = 1, z = 2}, cell = 8, size = 16, " + grid16 +
      ", [1] = true}}");
  ASSERT_TRUE(clouds.map.has_value());
  EXPECT_EQ(clouds.map->cover.size(), 256u);

  const std::string map = "origin = {x = 0, z = 0}, cell = 4, cover = g4, darkness = g4";
  // These globals stay in the mod's environment for the cases below. g4 fits a 4 x 4 grid exactly;
  // g15 is one value short.
  run("g4 = {} for i = 1, 16 do g4[i] = 0 end g15 = {} for i = 1, 15 do g15[i] = 0 end");
  struct Case {
    std::string spec;
    std::string message;
  };
  // Apart from the last, each spec is meant to have a single fault, but sizes 17 and 0 also
  // disagree with the 16 values of g4. The size message wins, so the size is checked before the
  // list lengths. An empty `stratocumulus` is refused for its length, unlike an absent one.
  const Case cases[] = {
      {"{coverage = 1}",
       "set_clouds: unknown field `coverage`. The fields are [\"cover\", \"darkness\", \"base\", \"ease_ticks\", "
       "\"map\", \"stratocumulus\", \"altocumulus\", \"cumulonimbus\"]."},
      {"{map = {" + map + ", size = 4, shape = 1}}",
       "set_clouds: unknown field `shape` in `map`. The fields are [\"origin\", \"cell\", \"size\", \"cover\", "
       "\"darkness\", \"stratocumulus\", \"altocumulus\", \"cumulonimbus\"]."},
      {"{map = {" + map + ", size = 17}}", "set_clouds: `map.size` is 1..=16, got 17"},
      {"{map = {" + map + ", size = 0}}", "set_clouds: `map.size` is 1..=16, got 0"},
      {"{map = {origin = {x = 0, z = 0}, cover = g4, darkness = g4, size = 4, cell = 0}}",
       "set_clouds: `map.cell` is how many blocks a cell covers, got 0"},
      {"{map = {origin = {x = 0, z = 0}, cover = g4, darkness = g4, size = 4, cell = 0/0}}",
       "set_clouds: `map.cell` is how many blocks a cell covers, got NaN"},
      {"{map = {origin = {x = 0, z = 0}, cover = g4, darkness = g15, size = 4, cell = 1}}",
       "set_clouds: `map.darkness` holds 15 values for a 4 x 4 grid, which wants 16"},
      {"{map = {" + map + ", size = 4, stratocumulus = {}}}",
       "set_clouds: `map.stratocumulus` holds 0 values for a 4 x 4 grid, which wants 16"},
      // A faulty map is reported before an unknown top-level key.
      {"{coverage = 1, map = {" + map + ", size = 0}}", "set_clouds: `map.size` is 1..=16, got 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of("clouds" + c.spec), c.message) << c.spec;
  // 300 would not fit in a uint8_t; the test asks only that the refusal names the field.
  EXPECT_THAT(error_of("clouds{map = {" + map + ", size = 300}}"), ::testing::HasSubstr("map.size"));
  EXPECT_EQ(error_of("clouds{map = {" + map + ", size = 4, stratocumulus = g4}}"), "<no error>");
}

TEST_F(SkyEffectReaders, Flash) {
  // `pos` alone is enough; everything else must equal a default FlashSpec.
  run("flash{pos = {x = 1, y = 2, z = 3}}");
  FlashSpec plain;
  plain.pos = {1, 2, 3};
  EXPECT_EQ(flash, plain);
  // Colour channels may be given by position or by name: the first entry is red, cut from 3 to 2,
  // while the NaN green and the absent blue both give 1. A NaN coordinate becomes 0.
  run("flash{pos = {x = 0/0, y = 0, z = 0, domain = 'caves'}, intensity = 10, colour = {3, g = 0/0},"
      "attack_ticks = 500, decay_ticks = 1000, radius = 5000, player = '" +
      kPlayer + "'}");
  EXPECT_EQ(flash.pos[0], 0.0);
  EXPECT_EQ(flash.domain, "caves");
  EXPECT_EQ(flash.intensity, 4.0f);
  EXPECT_EQ(flash.colour, (std::array<float, 3>{2.0f, 1.0f, 1.0f}));
  EXPECT_EQ(flash.attack_ticks, 100u);
  EXPECT_EQ(flash.decay_ticks, 400u);
  EXPECT_EQ(flash.radius, 1024.0f);
  EXPECT_TRUE(flash.player.has_value());
  // NaN gives the defaults 1 and 256, not a bound of the range.
  run("flash{pos = {x = 0, y = 0, z = 0}, intensity = 0/0, radius = 0/0}");
  EXPECT_EQ(flash.intensity, 1.0f);
  EXPECT_EQ(flash.radius, 256.0f);
  EXPECT_EQ(error_of("flash{}"), "flash needs a `pos` table");
  EXPECT_THAT(error_of("flash{pos = {x = 0, y = 0, z = 0}, attack_ticks = -1}"), ::testing::HasSubstr("attack_ticks"));
  EXPECT_EQ(error_of("flash{pos = {x = 0, y = 0, z = 0}, player = 'p'}"),
            "flash: `player` is a player's UUID in hex, not `p`");
}

TEST_F(SkyEffectReaders, LightningReadsAndBoundsABolt) {
  // A negative seed keeps its 64 bits, so -1 reads as 2^64 - 1. The far end is pulled in from
  // 10000 to 4096, and the domain may come from either end; here only `to` names one.
  run("bolt{from = {x = 0, y = 0, z = 0}, to = {x = 10000, y = 0, z = 0, domain = 'overworld'}, seed = -1}");
  EXPECT_EQ(bolt.seed, 18446744073709551615ull);
  EXPECT_EQ(bolt.to, (std::array<double, 3>{4096, 0, 0}));
  EXPECT_EQ(bolt.colour, (std::array<float, 3>{0.85f, 0.8f, 1.0f}));
  EXPECT_EQ(bolt.branches, 3);
  EXPECT_EQ(bolt.ticks, 8);
  EXPECT_EQ(bolt.width, 0.4f);
  EXPECT_EQ(bolt.domain, "overworld");
  // The NaN in `to` ends at 64096, the same x as the bounded `from`, and not at 0. Branches, ticks
  // and width are held to their limits: -2 gives 0, 0 gives 1, and 20 gives 8.
  run("bolt{from = {x = 1e9, y = 0, z = 0}, to = {x = 0/0, y = 0, z = 0, domain = ''}, seed = 1, branches = -2,"
      "ticks = 0, width = 20}");
  EXPECT_EQ(bolt.from[0], 64096.0);
  EXPECT_EQ(bolt.to[0], 64096.0);
  EXPECT_EQ(bolt.branches, 0);
  EXPECT_EQ(bolt.ticks, 1);
  EXPECT_EQ(bolt.width, 8.0f);
  run("bolt{from = {x = 0, y = 0, z = 0}, to = {x = 0, y = 0, z = 0}, seed = 1, branches = 20, ticks = 500}");
  EXPECT_EQ(bolt.branches, 8);
  EXPECT_EQ(bolt.ticks, 200);
  // The three bolts so far brought their own seeds, so none was taken from the counter.
  EXPECT_EQ(counter.load(), 0u);

  EXPECT_EQ(error_of("bolt{to = {x = 0, y = 0, z = 0}}"), "lightning needs a `from` table");
  EXPECT_EQ(error_of("bolt{from = {x = 0, y = 0, z = 0}}"), "lightning needs a `to` table");
  EXPECT_EQ(error_of("bolt{from = {x = 0, y = 0, z = 0, domain = 'overworld'}, to = {x = 0, y = 0, z = 0, domain = "
                     "'caves'}}"),
            "lightning: `from` is in `overworld` and `to` in `caves`; a bolt is in one domain");
  EXPECT_EQ(error_of("bolt{from = {x = 0, y = 0, z = 0}, to = {x = 0, y = 0, z = 0}, seed = 1.5}"),
            "a seed must be a whole number, not 1.5");
  // This spec has no seed, yet the counter is still 0 afterwards: the player is checked before a
  // seed is taken.
  EXPECT_EQ(error_of("bolt{from = {x = 0, y = 0, z = 0}, to = {x = 0, y = 0, z = 0}, player = 'q'}"),
            "lightning: `player` is a player's UUID in hex, not `q`");
  EXPECT_EQ(counter.load(), 0u);
}

TEST_F(SkyEffectReaders, UnseededBoltsTakeTheirSeedsFromTheCounter) {
  const std::string call = "bolt{from = {x = 1, y = 2, z = 3}, to = {x = 4, y = 5, z = 0/0}}";
  // Works out the seed independently: the counter value is hashed, then each coordinate's bits are
  // XORed in and hashed again, `from` first. Only the five finite coordinates are done here.
  auto expected = [](uint64_t n) {
    uint64_t h = splitmix64(n);
    for (double c : {1.0, 2.0, 3.0, 4.0, 5.0}) h = splitmix64(h ^ std::bit_cast<uint64_t>(c));
    return h;  // the sixth coordinate, the NaN, is mixed in below with the bits Lua gave it
  };
  // The bits of 0/0, its sign among them, can differ between platforms, so the NaN is kept in a
  // global and read back below instead of being assumed.
  run("nan_bits = 0/0");
  run(call);
  const uint64_t first = bolt.seed;
  run(call);
  const uint64_t second = bolt.seed;
  EXPECT_NE(first, second);
  EXPECT_EQ(counter.load(), 2u);
  // The seed mixes the coordinates as the mod gave them, before sanitising.
  uint64_t nan_bits = 0;
  // The Lua calls run under lua::protect, so an error in them arrives as a status for the
  // assertion.
  ASSERT_TRUE(lua::protect(vm_.lua(), [&](lua_State* L) {
                vm_.environments().at("m").push(L);
                lua_getfield(L, -1, "nan_bits");
                nan_bits = std::bit_cast<uint64_t>(static_cast<double>(lua_tonumber(L, -1)));
              }).ok());
  // The sixth and last mixing step. A NaN replaced before hashing would give a different seed.
  EXPECT_EQ(first, splitmix64(expected(0) ^ nan_bits));
  EXPECT_EQ(second, splitmix64(expected(1) ^ nan_bits));
  EXPECT_EQ(first, lightning::unseeded_bolt_seed(0, {1, 2, 3}, {4, 5, std::bit_cast<double>(nan_bits)}));
}

TEST_F(SkyEffectReaders, TimeOfDayWrapsIntoADay) {
  run("time(1.25)");
  EXPECT_EQ(time, 0.25f);
  run("time(-0.25)");
  EXPECT_EQ(time, 0.75f);
  run("time(1)");
  EXPECT_EQ(time, 0.0f);
  // Wrapping gives 1 - 1e-9, which rounds to 1.0f as a float. The result has to become 0 for the
  // range to stay below 1.
  run("time(-1e-9)");
  EXPECT_EQ(time, 0.0f);
  for (const char* bad : {"0/0", "1/0", "-1/0"}) {
    EXPECT_EQ(error_of(std::string("time(") + bad + ")"),
              "set_time_of_day: the time is 0..1, midnight to midnight, and not a NaN");
  }
  EXPECT_THAT(error_of("time('noon')"), ::testing::HasSubstr("expected number, got string"));
}


// Keeps the bolts and rainbows the functions hand over; answers connected.
class KeepingSkyEffectPort final : public SkyEffectPort {
 public:
  // Bolts and rainbows are kept as copies, since the port gets them by reference or pointer;
  // `calls` holds the order of the other operations.
  std::vector<LightningSpec> bolts;
  std::vector<std::optional<Rainbow>> rainbows;
  std::vector<std::string> calls;
  // A null pointer is how a setter asks for the setting to be cleared, and it is recorded as
  // "none".
  bool set_sky_modifier(const PlayerUuid&, const SkyModifier* m) override {
    calls.push_back(m ? "modifier" : "modifier none");
    return true;
  }
  uint32_t flash(const FlashSpec&) override {
    calls.push_back("flash");
    // Differs from the 5 that `lightning` answers, so the number returned to Lua shows which
    // operation was reached.
    return 4;
  }
  uint32_t lightning(const LightningSpec& strike) override {
    bolts.push_back(strike);
    return 5;
  }
  bool set_precipitation(const PlayerUuid&, const Precipitation* p) override {
    calls.push_back(p ? "rain" : "rain none");
    return true;
  }
  bool set_rainbow(const PlayerUuid&, const Rainbow* r) override {
    rainbows.push_back(r ? std::optional<Rainbow>(*r) : std::nullopt);
    return true;
  }
  bool set_clouds(const PlayerUuid&, const CloudsSpec* c) override {
    calls.push_back(c ? "clouds" : "clouds none");
    return true;
  }
  bool set_cloud_map(const PlayerUuid&, const CloudMapSpec* m) override {
    calls.push_back(m ? "map" : "map none");
    return true;
  }
};

// Fixture for the functions as a mod calls them. The port is created but not installed, so a test
// can also watch what happens without one.
class SkyEffectApi : public testing::ModFixture {
 protected:
  SkyEffectApi() : ModFixture("m") {}
  // Puts the quoted UUID in place of every capital `U`, so the Lua code passed in must not use
  // that letter for anything else.
  std::string with_player(std::string code) {
    for (size_t at; (at = code.find("U")) != std::string::npos;) code.replace(at, 1, "'" + kPlayer + "'");
    return code;
  }
  std::shared_ptr<KeepingSkyEffectPort> port = std::make_shared<KeepingSkyEffectPort>();
};

TEST_F(SkyEffectApi, EachFunctionReachesItsOperation) {
  vm_.set_sky_effect_port(port);
  EXPECT_EQ(run(with_player("return game.set_sky_modifier(U, {intensity = 0.5})")), "true");
  // Leaving the second argument out works like passing nil: the port gets a null pointer.
  EXPECT_EQ(run(with_player("return game.set_precipitation(U)")), "true");
  EXPECT_EQ(run(with_player("return game.set_clouds(U, {cover = 0.5})")), "true");
  EXPECT_EQ(run(with_player("return game.set_clouds(U, nil)")), "true");
  EXPECT_EQ(run("return game.flash{pos = {x = 0, y = 0, z = 0}}"), "4");
  EXPECT_EQ(run("return game.lightning{from = {x = 0, y = 0, z = 0}, to = {x = 0, y = 9, z = 0}}"), "5");
  // The map always precedes the clouds, and a spec without one clears it.
  EXPECT_EQ(port->calls, (std::vector<std::string>{"modifier", "rain none", "map none", "clouds", "map none",
                                                   "clouds none", "flash"}));
  EXPECT_EQ(run(with_player("return game.set_rainbow(U, {intensity = 2, ease_ticks = 12.7})")), "true");
  EXPECT_EQ(run(with_player("return game.set_rainbow(U)")), "true");
  ASSERT_EQ(port->rainbows.size(), 2u);
  ASSERT_TRUE(port->rainbows[0]);
  EXPECT_EQ(port->rainbows[0]->intensity, 1.0f);
  EXPECT_EQ(port->rainbows[0]->ease_ticks, 12u);
  EXPECT_FALSE(port->rainbows[1]);
}

TEST_F(SkyEffectApi, RefusalsAreRaisedBeforeThePort) {
  vm_.set_sky_effect_port(port);
  EXPECT_EQ(error_of(with_player("return game.set_rainbow(U, {0.5})")),
            "set_rainbow takes named fields, `{ intensity = 0.8 }`, not a list");
  // The player is checked even when the second argument is nil and there is nothing else to read.
  EXPECT_EQ(error_of("return game.set_sky_modifier('nobody', nil)"),
            "set_sky_modifier takes a player UUID in hex, as a hook event reports one");
  EXPECT_THAT(error_of(with_player("return game.set_clouds(U, 3)")), ::testing::HasSubstr("expected table, got integer"));
  EXPECT_EQ(error_of("return game.flash{}"), "flash needs a `pos` table");
  EXPECT_THAT(error_of("return game.lightning('x')"), ::testing::HasSubstr("expected table, got string"));
  // A port is installed here, so empty records show that the errors came before any call to it.
  EXPECT_TRUE(port->calls.empty());
  EXPECT_TRUE(port->rainbows.empty());
  EXPECT_TRUE(port->bolts.empty());
}

TEST_F(SkyEffectApi, UnseededBoltsCountPerMod) {
  testing::load(vm_, "other", "");
  vm_.set_sky_effect_port(port);
  // The same coordinates are used throughout, so unseeded bolts can differ only through the
  // counter.
  const char* bolt = "return game.lightning{from = {x = 1, y = 2, z = 3}, to = {x = 4, y = 5, z = 6}}";
  run(bolt);
  run(bolt);
  ASSERT_TRUE(testing::eval(vm_, "other", bolt).ok());
  // Being seeded, this bolt uses its own value: -1 arrives as UINT64_MAX.
  run("return game.lightning{from = {x = 1, y = 2, z = 3}, to = {x = 4, y = 5, z = 6}, seed = -1}");
  const std::array<double, 3> from{1, 2, 3};
  const std::array<double, 3> to{4, 5, 6};
  ASSERT_EQ(port->bolts.size(), 4u);
  EXPECT_EQ(port->bolts[0].seed, lightning::unseeded_bolt_seed(0, from, to));
  EXPECT_EQ(port->bolts[1].seed, lightning::unseeded_bolt_seed(1, from, to));
  EXPECT_EQ(port->bolts[2].seed, lightning::unseeded_bolt_seed(0, from, to));  // the other mod's first
  EXPECT_EQ(port->bolts[3].seed, UINT64_MAX);
  EXPECT_NE(port->bolts[0].seed, port->bolts[1].seed);
}

TEST_F(SkyEffectApi, NothingIsDoneWithoutAPortOrWithAPoisonedSlot) {
  // table.concat accepts numbers but not booleans, hence the tostring around the four setters. `U`
  // is replaced once here and the same code is run in both situations.
  const std::string all = with_player(
      "return table.concat({tostring(game.set_sky_modifier(U, {})), tostring(game.set_precipitation(U, {})),"
      " tostring(game.set_clouds(U, {})), tostring(game.set_rainbow(U, {intensity = 1})),"
      " game.flash{pos = {x = 0, y = 0, z = 0}},"
      " game.lightning{from = {x = 0, y = 0, z = 0}, to = {x = 1, y = 0, z = 0}}}, ' ')");
  EXPECT_EQ(run(all), "false false false false 0 0");
  // The bolt counter moved even though nobody saw the bolt.
  vm_.set_sky_effect_port(port);
  run("return game.lightning{from = {x = 0, y = 0, z = 0}, to = {x = 1, y = 0, z = 0}}");
  ASSERT_EQ(port->bolts.size(), 1u);
  // Counter value 1, because the bolt sent while there was no port already used up 0: the spec is
  // read, and its seed taken, before the slot is looked at.
  EXPECT_EQ(port->bolts[0].seed, lightning::unseeded_bolt_seed(1, {0, 0, 0}, {1, 0, 0}));
  // The slot still has its port, but poisoned it must behave as if empty.
  testing::poison(*vm_.slots().sky_effect);
  EXPECT_EQ(run(all), "false false false false 0 0");
  EXPECT_TRUE(port->calls.empty());
  EXPECT_TRUE(port->rainbows.empty());
}

}  // namespace
}  // namespace varnok::script
