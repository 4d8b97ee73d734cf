#include "core/script/api/stars.h"

#include <gtest/gtest.h>

#include "core/script/api/api_test_support.h"

namespace varnok::script {
namespace {

using testing::eval_ok;

void install_seed(ModVm& vm, uint64_t seed) {
  auto cell = vm.seed_cell()->lock();
  ASSERT_TRUE(cell.ok());
  **cell = seed;
}

TEST(StarApi, AnswersNilUntilTheSeedIsKnown) {
  ModVm vm = testing::new_vm();
  testing::load(vm, "m", "");
  EXPECT_EQ(eval_ok(vm, "m", "return game.stars()"), "nil");
  EXPECT_EQ(eval_ok(vm, "m", "return game.world_position()"), "nil");
}

TEST(StarApi, ListsTheCatalogueInOrder) {
  ModVm vm = testing::new_vm();
  testing::load(vm, "m", "");
  install_seed(vm, 99);
  EXPECT_EQ(eval_ok(vm, "m", R"(
    local stars = game.stars()
    if #stars ~= 2048 then return 'count ' .. #stars end
    for i, s in ipairs(stars) do
      if s.id ~= 15 + i or math.type(s.x) ~= 'integer' or s.magnitude < 0 or s.magnitude >= 1 then return 'star ' .. i end
    end
    local again = game.stars()
    if again == stars or again[1] == stars[1] or again[7].x ~= stars[7].x then return 'not fresh' end
    return 'ok')"),
            "ok");
  const std::vector<Star> expected = generate_star_field(99);
  EXPECT_EQ(eval_ok(vm, "m", "local s = game.stars()[2048] return s.x .. ' ' .. s.y .. ' ' .. s.z"),
            std::to_string(expected.back().position[0]) + " " + std::to_string(expected.back().position[1]) + " " +
                std::to_string(expected.back().position[2]));
}

TEST(StarApi, SameSkyInEveryVmOfTheWorld) {
  ModVm a = testing::new_vm();
  ModVm b = testing::new_vm();
  testing::load(a, "m", "");
  testing::load(b, "other", "");
  install_seed(a, 1234);
  install_seed(b, 1234);
  const char* dump = R"(
    local parts = {}
    for _, s in ipairs(game.stars()) do
      parts[#parts + 1] = string.format('%d %d %d %d %a %a', s.id, s.x, s.y, s.z, s.magnitude, s.warmth)
    end
    local p = game.world_position()
    parts[#parts + 1] = p.x .. ' ' .. p.y .. ' ' .. p.z
    return table.concat(parts, ';'))";
  const std::string sky = eval_ok(a, "m", dump);
  EXPECT_EQ(sky, eval_ok(b, "other", dump));
  EXPECT_EQ(sky, eval_ok(a, "m", dump));
  // Another seed rebuilds the cached catalogue.
  install_seed(a, 1235);
  EXPECT_NE(eval_ok(a, "m", dump), sky);
}

TEST(StarCatalogueCache, SharesOneCataloguePerSeed) {
  SeedCell seed("seed");
  Guarded<StarCache> cache("cache");
  EXPECT_FALSE(star_catalogue(seed, cache).has_value());
  **seed.lock() = 5;
  auto first = star_catalogue(seed, cache);
  auto second = star_catalogue(seed, cache);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->second.get(), second->second.get());
  **seed.lock() = 6;
  auto third = star_catalogue(seed, cache);
  ASSERT_TRUE(third);
  EXPECT_NE(third->second.get(), first->second.get());
  // A catalogue handed out outlives the refill.
  EXPECT_EQ(first->second->stars().size(), 2048u);
}

}  // namespace
}  // namespace varnok::script
