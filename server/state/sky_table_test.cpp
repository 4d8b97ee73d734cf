/*
 * Checks the choice of a sky at two levels: on tables built directly from specs, and through a
 * shared state whose domain registry is filled midway. Where several skies compete, each carries
 * its own first keyframe time, so reading that time back tells which registration won. The last
 * test covers the seed-derived place alone.
 */
#include <gtest/gtest.h>

#include "server/state/test_support.h"

namespace varnok {
namespace {

using testing::make_state;

SkySpec sky(std::optional<std::string> domain, uint32_t day, float first_time) {
  SkySpec s;
  // GCC 12 at -O3 warns of an oversized, overlapping copy when one character is assigned to a
  // string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wrestrict"
  s.mod_id = "m";
#pragma GCC diagnostic pop
  s.domain = std::move(domain);
  s.day_length_ticks = day;
  SkyKeyframe k;
  k.time = first_time;
  s.keyframes = {k};
  s.cave_fog = {0.1f, 0.2f, 0.3f};
  return s;
}

TEST(SkyTable, WithoutASkyEveryDomainGetsTheEmptySky) {
  SkyTable table = SkyTable::build({});
  auto m = table.keyframes_for("overworld", {1, 2, 3}, nullptr);
  EXPECT_EQ(m.day_length, 0u);
  EXPECT_TRUE(m.keyframes.empty());
  EXPECT_EQ(m.cave_fog, (std::array<float, 3>{0.05f, 0.05f, 0.06f}));
  EXPECT_EQ(m.world_position, (std::array<int64_t, 3>{1, 2, 3}));
}

TEST(SkyTable, TheChoiceFallsBackFromInstanceToTemplateToDefault) {
  // The later domainless sky and the later "cave" each replace the earlier one, so 0.3 and 0.4
  // win. The final 400 leaves the day length alone because one was already set.
  const std::vector<SkySpec> skies{sky("cave", 100, 0.1f), sky(std::nullopt, 200, 0.2f), sky(std::nullopt, 300, 0.3f),
                                   sky("cave", 400, 0.4f)};
  SkyTable table = SkyTable::build(skies);
  EXPECT_EQ(table.day_length_ticks(), 300u);  // the last sky without a domain
  EXPECT_EQ(table.get("cave")->keyframes[0].time, 0.4f);
  EXPECT_EQ(table.get("cave/deep")->keyframes[0].time, 0.4f);
  // Neither "mine/deep" nor "mine" is registered, so the default sky answers.
  EXPECT_EQ(table.get("mine/deep")->keyframes[0].time, 0.3f);
  EXPECT_EQ(table.get("overworld")->keyframes[0].time, 0.3f);

  // With no sky lacking a domain, the first sky's day length is the world's.
  SkyTable only_domains = SkyTable::build(std::vector<SkySpec>{sky("a", 100, 0), sky("b", 200, 0)});
  EXPECT_EQ(only_domains.day_length_ticks(), 100u);
  EXPECT_EQ(only_domains.get("c"), nullptr);
}

TEST(SkyTable, ADomainSkySetOnAnInstanceOverridesItsTemplate) {
  SharedTables t;
  t.sky_table = SkyTable::build(std::vector<SkySpec>{sky("cave", 100, 0.1f)});
  auto state = make_state(std::move(t));
  state->world_seed = 42;
  // Before the simulation fills the registry: no domain sky, seed-derived place.
  EXPECT_FALSE(state->has_domain_sky("cave"));
  auto early = state->domain_sky_message("cave");
  EXPECT_EQ(early.world_position, seed_sky_position(42));
  EXPECT_NE(early.world_position, (std::array<int64_t, 3>{0, 0, 0}));
  EXPECT_EQ(early.keyframes[0].time, 0.1f);

  auto shared = std::make_shared<SharedDomainRegistry>();
  DomainSpec cave;
  cave.instanced = true;
  // The -5.5 exercises the conversion to whole blocks, which drops the fraction towards zero and
  // gives -5 below.
  cave.position = DomainPosition{1e6, -5.5, 2};
  ASSERT_TRUE(shared->registry.register_domain("cave", cave).ok());
  auto instance = shared->registry.create_instance("cave", "deep");
  ASSERT_TRUE(instance.ok());
  DomainSkySpec own;
  own.keyframes = {SkyKeyframe{}};
  own.cave_fog = {1, 1, 1};
  ASSERT_TRUE(shared->registry.set_sky(*instance, own));
  state->fill_domain_registry(shared);
  // This second registry is empty; had it replaced the first, the instance would have no sky of
  // its own and the next check would fail.
  state->fill_domain_registry(std::make_shared<SharedDomainRegistry>());  // the first fill stays

  EXPECT_TRUE(state->has_domain_sky(*instance));
  // The lookup takes the exact id, so a sky set on the instance does not show on its template.
  EXPECT_FALSE(state->has_domain_sky("cave"));
  auto m = state->domain_sky_message(*instance);
  // The instance's own sky supplies keyframes and fog but no day length; the 100 still comes from
  // the registered "cave" sky.
  EXPECT_EQ(m.day_length, 100u);
  EXPECT_EQ(m.cave_fog, (std::array<float, 3>{1, 1, 1}));
  // The instance sits where its template was registered.
  EXPECT_EQ(m.world_position, (std::array<int64_t, 3>{1000000, -5, 2}));
  // The filled registry holds no "overworld", so its place still comes from the seed.
  EXPECT_EQ(state->domain_sky_message("overworld").world_position, seed_sky_position(42));
}

TEST(SkyTable, TheSeedDerivedPlaceIsFixedBySeed) {
  EXPECT_EQ(seed_sky_position(7), seed_sky_position(7));
  EXPECT_NE(seed_sky_position(7), seed_sky_position(8));
  for (uint64_t seed : {0ull, 1ull, 7ull}) {
    auto p = seed_sky_position(seed);
    const double r = 500000000000000.0;
    // The squares reach 2.5e29, far beyond int64_t, hence doubles; the factor on the right leaves
    // room for rounding.
    const double x = static_cast<double>(p[0]), y = static_cast<double>(p[1]), z = static_cast<double>(p[2]);
    EXPECT_LE(x * x + y * y + z * z, r * r * 1.000001);
  }
  EXPECT_EQ(off_centre({0, 0, 0}), (std::array<int64_t, 3>{250000000000000, 0, 0}));
  EXPECT_EQ(off_centre({0, 0, 1}), (std::array<int64_t, 3>{0, 0, 1}));
}

}  // namespace
}  // namespace varnok
