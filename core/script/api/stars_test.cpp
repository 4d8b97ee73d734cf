/*
 * Checks the star functions as Lua sees them against generate_star_field, world_position and
 * star_in_view called directly, so the expected values are computed instead of written down. The
 * first tests need just a VM or a bare cache with a seed. The player tests add recording ports for
 * the world, the domains and the clock, and change the ports' answers between script runs, so the
 * order of steps within a test matters.
 */
#include "core/script/api/stars.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/script/api/api_test_support.h"
#include "core/script/testing/recording_ports.h"

namespace varnok::script {
namespace {

using testing::eval_ok;

// ASSERT_TRUE leaves this helper, not the calling test. The lock ends with the function, which the
// later script run needs because it locks the same cell.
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
  // The script names the first mismatch it meets, or answers 'ok'. Ids start at 16, so star 1 has
  // id 16 and star 2048 has id 2063. Two calls must give different tables with equal contents.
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
  // Lua's index 2048 is the last C++ element, so a shifted or shortened list would show here.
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
  // The %a format writes floats exactly in hexadecimal, so two dumps are equal only when the
  // numbers are, with no rounding to hide a difference.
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
  // With no seed nothing is built, and the call after the seed is set must still succeed.
  EXPECT_FALSE(star_catalogue(seed, cache).has_value());
  **seed.lock() = 5;
  auto first = star_catalogue(seed, cache);
  auto second = star_catalogue(seed, cache);
  ASSERT_TRUE(first && second);
  // Addresses are compared, not contents: the second call must return the same object, not an
  // equal copy.
  EXPECT_EQ(first->second.get(), second->second.get());
  **seed.lock() = 6;
  auto third = star_catalogue(seed, cache);
  ASSERT_TRUE(third);
  // `first` still holds its catalogue, so the new one cannot have been given the same address.
  EXPECT_NE(third->second.get(), first->second.get());
  // A catalogue handed out outlives the refill.
  EXPECT_EQ(first->second->stars().size(), 2048u);
}


class PlayerSky : public testing::ModFixture {
 protected:
  PlayerSky() : ModFixture("m") {}
  // 64 hex digits, the form the API accepts as a player UUID.
  const std::string player = std::string(64, 'c');
  std::string call(const char* function) { return std::string("game.") + function + "('" + player + "')"; }
  testing::RecordingPorts ports;
};

TEST_F(PlayerSky, LookDirectionIsThePlayersView) {
  ports.world_read->view = PlayerView{"caves", {0.0f, 0.0f, 1.0f}};  // yaw 0, pitch 0
  ports.install(vm_);
  EXPECT_EQ(run("local v = " + call("look_direction") + " return v.x .. ' ' .. v.y .. ' ' .. v.z .. ' ' .. v.domain"),
            "0.0 0.0 1.0 caves");
  // Counted before the next script run, which would add a call of its own.
  ASSERT_EQ(ports.calls().size(), 1u);
  EXPECT_EQ(ports.calls()[0].rfind("player_view ", 0), 0u);
  ports.world_read->view.reset();
  EXPECT_EQ(run("return " + call("look_direction")), "nil");
  // Malformed text is an error, unlike a well-formed UUID with no view, which gives nil.
  EXPECT_EQ(error_of("return game.look_direction('me')"),
            "look_direction takes a player UUID in hex, as a hook event reports one");
}

TEST_F(PlayerSky, NeutralWithoutAWorldAndLoudWhenTheLeaseIsPoisoned) {
  // With the seed known, the nil from star_in_view can only come from the missing world.
  install_seed(vm_, 7);
  EXPECT_EQ(run("return " + call("look_direction")), "nil");
  EXPECT_EQ(run("return " + call("star_in_view")), "nil");
  testing::poison(*vm_.slots().world_read);
  EXPECT_EQ(error_of("return " + call("star_in_view")), "the world lease is poisoned; the simulation thread panicked");
}

TEST_F(PlayerSky, StarInViewLooksFromTheDomainAtTheTimeOfDay) {
  const uint64_t seed = 42;
  const std::vector<Star> stars = generate_star_field(seed);
  ports.sound_clock->day = 0.3;
  ports.install(vm_);
  // The seed is not known yet.
  ports.world_read->view = PlayerView{"overworld", {0.0f, 1.0f, 0.0f}};
  // The player has a view here, so the nil comes from the missing seed.
  EXPECT_EQ(run("return " + call("star_in_view")), "nil");
  install_seed(vm_, seed);
  // A domain without a position of its own sees from the overworld's place.
  const auto from_world = star_in_view(stars, world_position(seed), {0.0f, 1.0f, 0.0f}, 0.3f);
  ASSERT_TRUE(from_world);
  // std::to_string prints six decimals, the same as '%.6f' on the Lua side, so the alignments
  // compare as text.
  EXPECT_EQ(run("local s = " + call("star_in_view") + " return s.id .. ' ' .. string.format('%.6f', s.alignment)"),
            std::to_string(from_world->id) + " " + std::to_string(from_world->alignment));
  // A domain with one sees from there.
  const std::array<int64_t, 3> far{1'000'000'000'000, -5, 3};
  // 1e12 is exact as a double and converts to the same blocks as `far`.
  ports.domain->record_answer = DomainSpec{DomainPosition{1e12, -5, 3}};
  const auto from_far = star_in_view(stars, far, {0.0f, 1.0f, 0.0f}, 0.3f);
  ASSERT_TRUE(from_far);
  EXPECT_EQ(run("return " + call("star_in_view") + ".id"), std::to_string(from_far->id));
  // A position no domain can have is not converted; the overworld's stands in.
  ports.domain->record_answer = DomainSpec{DomainPosition{std::nan(""), 0, 0}};
  // One NaN coordinate refuses the whole position; the two zeros beside it are not used.
  EXPECT_EQ(run("return " + call("star_in_view") + ".id"), std::to_string(from_world->id));
}

}  // namespace
}  // namespace varnok::script
