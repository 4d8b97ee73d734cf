/*
 * Tests the particle readers and the installed functions separately. ParticleReaders exposes the
 * C++ readers to Lua as probe functions that store their result in the fixture, so each field can
 * be checked after a script runs. ParticleApi calls the real game functions with a port that keeps
 * what it receives, checking the clamped records, the returned counts and that refused calls send
 * nothing.
 */
#include "core/script/api/particles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/script/api/api_test_support.h"
#include "core/script/api/probe_test_support.h"
#include "core/script/ports/particle_port.h"
#include "core/script/testing/recording_ports.h"

namespace varnok::script {
namespace {

const std::string kPlayer(64, 'a');

// The probes write to `burst` and `shown`, which last for the whole test. After a second run in
// the same test the earlier result is gone, so checks must follow their own run.
class ParticleReaders : public testing::ModFixture {
 protected:
  ParticleReaders() : ModFixture("m") {
    testing::set_probe(vm_, mod_, "appearance", [this](lua_State* L) {
      lua::check_table(L, 1);
      burst = ParticleSpec::from_table(L, 1, "emit_particles");
      return 0;
    });
    testing::set_probe(vm_, mod_, "emit", [this](lua_State* L) {
      lua::check_table(L, 1);
      burst = read_emit_particles(L, 1);
      return 0;
    });
    testing::set_probe(vm_, mod_, "badge", [this](lua_State* L) {
      lua::check_table(L, 2);
      shown = read_badge(L, 1, 2);
      return 0;
    });
  }
  ParticleSpec burst;
  BadgeSpec shown;
};

TEST_F(ParticleReaders, AnEmptyTableLooksPlain) {
  // A size other than the default is planted first, so the comparison also proves that the probe
  // replaced the whole record.
  burst.size = 5.0f;
  run("appearance{}");
  EXPECT_EQ(burst, ParticleSpec{});
}

TEST_F(ParticleReaders, ReadsTheAppearanceUnbounded) {
  // Size 10 is kept here although an emitted burst is limited to 4. The red channel of 2 saturates
  // at 255, alpha 0.5 becomes 127, the string '3' converts to a number, and axes left out are 0.
  run("appearance{colour = {r = 2, a = 0.5}, size = 10, lifetime = '3', velocity = {y = 14}, area = {x = 1, z = 2},"
      "gravity = -1, collide = 0}");
  EXPECT_EQ(burst.colour, (std::array<uint8_t, 4>{255, 255, 255, 127}));
  EXPECT_EQ(burst.size, 10.0f);
  EXPECT_EQ(burst.lifetime, 3.0f);
  EXPECT_EQ(burst.velocity, (std::array<float, 3>{0, 14, 0}));
  EXPECT_EQ(burst.area, (std::array<float, 3>{1, 0, 2}));
  EXPECT_EQ(burst.gravity, -1.0f);
  EXPECT_TRUE(burst.collide);
  // A negative channel becomes 0, while NaN becomes 255, the same as a channel left out. Uppercase
  // hex is accepted in the hash, and index 31 is the last of its 32 bytes.
  run("appearance{collide = false, colour = {r = 0.5, g = 0, b = -1, a = 0/0}, texture = '" + std::string(64, 'F') +
      "'}");
  EXPECT_FALSE(burst.collide);
  EXPECT_EQ(burst.colour, (std::array<uint8_t, 4>{127, 0, 0, 255}));
  ASSERT_TRUE(burst.texture.has_value());
  EXPECT_EQ((*burst.texture)[31], 0xFF);
}

TEST_F(ParticleReaders, AppearanceRefusals) {
  EXPECT_EQ(error_of("appearance{colour = 'red'}"), "emit_particles: `colour` is a table { r, g, b, a }");
  EXPECT_EQ(error_of("appearance{velocity = 5}"), "emit_particles: `velocity` is a table { x, y, z }");
  // One digit short of the required 64.
  EXPECT_EQ(error_of("appearance{texture = '" + std::string(63, 'a') + "'}"),
            "`texture` must be a content hash: 64 hex characters, as game.content_hash answers");
  EXPECT_THAT(error_of("appearance{size = 'big'}"), ::testing::HasSubstr("expected number, got string"));
}

TEST_F(ParticleReaders, BurstDefaultsAndBounds) {
  run("emit{pos = {x = 1, y = 2, z = 3}}");
  EXPECT_EQ(burst.count, 8);
  EXPECT_EQ(burst.radius, 32.0f);
  EXPECT_EQ(burst.domain, "overworld");
  EXPECT_EQ(burst.position, (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(burst.player, std::nullopt);
  // Values past a limit go to the limit: count 256, radius 128, size 4. NaN has no nearest limit,
  // so x becomes 0 and lifetime becomes 1.
  run("emit{pos = {x = 0/0, y = 2, z = 3, domain = ''}, count = 1000, radius = 500, size = 10, lifetime = 0/0}");
  EXPECT_EQ(burst.count, 256);
  EXPECT_EQ(burst.radius, 128.0f);
  EXPECT_EQ(burst.domain, "overworld");
  EXPECT_EQ(burst.position[0], 0.0);
  EXPECT_EQ(burst.size, 4.0f);
  EXPECT_EQ(burst.lifetime, 1.0f);
  // A negative count ends at 0; it neither wraps to a large unsigned number nor falls back to 8.
  run("emit{pos = {x = 0, y = 0, z = 0, domain = 'caves'}, count = -3, player = '" + kPlayer + "'}");
  EXPECT_EQ(burst.count, 0);
  EXPECT_EQ(burst.domain, "caves");
  ASSERT_TRUE(burst.player.has_value());
  EXPECT_EQ(burst.player->to_hex(), kPlayer);
}

TEST_F(ParticleReaders, BurstRefusals) {
  EXPECT_EQ(error_of("emit{}"), "emit_particles needs a `pos` table");
  EXPECT_EQ(error_of("emit{pos = 5}"), "emit_particles needs a `pos` table");
  // The message must name the missing axis with its path, not just `pos`.
  EXPECT_THAT(error_of("emit{pos = {x = 1, y = 2}}"), ::testing::HasSubstr("pos.z"));
  EXPECT_EQ(error_of("emit{pos = {x = 1, y = 2, z = 3}, player = 'bob'}"),
            "emit_particles: `player` is a player's UUID in hex, not `bob`");
  EXPECT_EQ(error_of("emit{pos = {x = 1, y = 2, z = 3}, velocity = 5}"),
            "emit_particles: `velocity` is a table { x, y, z }");
}

TEST_F(ParticleReaders, BadgeDefaultsAndBounds) {
  const std::string picture = "picture = '" + std::string(64, '0') + "'";
  run("badge(7, {" + picture + "})");
  EXPECT_EQ(shown.entity, 7u);
  EXPECT_EQ(shown.count, 1);
  EXPECT_EQ(shown.seconds, 2.0f);
  EXPECT_EQ(shown.size, 0.4f);
  EXPECT_EQ(shown.radius, 32.0f);
  EXPECT_EQ(shown.colour, (std::array<uint8_t, 4>{255, 255, 255, 255}));
  // Each value is outside its range and lands on the nearer bound: count 16, seconds 30, size 0,
  // alpha 0. Green and blue are not given and stay 255.
  run("badge(7, {" + picture + ", count = 40, seconds = 100, size = -1, colour = {r = 0.5, a = -1}})");
  EXPECT_EQ(shown.count, 16);
  EXPECT_EQ(shown.seconds, 30.0f);
  EXPECT_EQ(shown.size, 0.0f);
  EXPECT_EQ(shown.colour, (std::array<uint8_t, 4>{127, 255, 255, 0}));
  // The id -1 passes as a whole number and wraps to the largest unsigned 64-bit value. Count 0 is
  // kept instead of becoming the default 1, while the NaN values take their defaults of 2 seconds
  // and 255.
  run("badge(-1, {" + picture + ", count = 0, seconds = 0/0, colour = {g = 0/0}})");
  EXPECT_EQ(shown.entity, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(shown.count, 0);
  EXPECT_EQ(shown.seconds, 2.0f);
  EXPECT_EQ(shown.colour[1], 255);
  EXPECT_EQ(error_of("badge(1, {" + picture + ", colour = 1})"), "show_over: `colour` is a table { r, g, b, a }");
  // An empty spec fails on `picture`, the one field of a badge that has no default.
  EXPECT_EQ(error_of("badge(1, {})"),
            "`picture` must be a content hash: 64 hex characters, as game.content_hash answers");
  EXPECT_EQ(error_of("badge(1.5, {" + picture + "})"), "an entity id must be a whole number, not 1.5");
  EXPECT_EQ(error_of("badge(1, {" + picture + ", player = 'x'})"),
            "show_over: `player` is a player's UUID in hex, not `x`");
}


// Keeps every burst and badge the functions hand over.
class KeepingParticlePort final : public ParticlePort {
 public:
  std::vector<ParticleSpec> bursts;
  std::vector<BadgeSpec> badges;
  uint32_t emit_particles(const ParticleSpec& burst) override {
    bursts.push_back(burst);
    // The two methods answer 3 and 2, so a returned count also shows which of them was called.
    return 3;
  }
  uint32_t show_over(const BadgeSpec& badge) override {
    badges.push_back(badge);
    return 2;
  }
};

class ParticleApi : public testing::ModFixture {
 protected:
  ParticleApi() : ModFixture("m") {}
  // The pointer is shared with the VM's slot, which lets a test inspect the records after the
  // script has run.
  std::shared_ptr<KeepingParticlePort> port = std::make_shared<KeepingParticlePort>();
};

TEST_F(ParticleApi, HandsTheClampedBurstToThePort) {
  vm_.set_particle_port(port);
  EXPECT_EQ(run("return game.emit_particles{pos = {x = 1, y = 2, z = 3}, count = 1000, radius = 500}"), "3");
  ASSERT_EQ(port->bursts.size(), 1u);
  EXPECT_EQ(port->bursts[0].count, 256);
  EXPECT_EQ(port->bursts[0].radius, 128.0f);
  EXPECT_EQ(port->bursts[0].domain, "overworld");
  // Repeating `ab` 32 times gives the 64 hex characters a content hash needs.
  EXPECT_EQ(run("return game.show_over(7, {picture = string.rep('ab', 32), count = 40})"), "2");
  ASSERT_EQ(port->badges.size(), 1u);
  EXPECT_EQ(port->badges[0].entity, 7u);
  EXPECT_EQ(port->badges[0].count, 16);
}

TEST_F(ParticleApi, RefusalsNeverReachThePort) {
  vm_.set_particle_port(port);
  // The argument type is checked before any field is read, so this gives the general table error
  // and not the one about `pos`.
  EXPECT_THAT(error_of("return game.emit_particles(5)"), ::testing::HasSubstr("expected table, got integer"));
  EXPECT_EQ(error_of("return game.emit_particles{}"), "emit_particles needs a `pos` table");
  EXPECT_THAT(error_of("return game.show_over(1, 'x')"), ::testing::HasSubstr("expected table, got string"));
  EXPECT_TRUE(port->bursts.empty());
  EXPECT_TRUE(port->badges.empty());
}

TEST_F(ParticleApi, TellsNobodyWithoutAPortOrWithAPoisonedSlot) {
  // Both counts are joined into one string, so a single comparison covers the two functions.
  const char* both =
      "return game.emit_particles{pos = {x = 0, y = 0, z = 0}} .. ' ' .. "
      "game.show_over(1, {picture = string.rep('ab', 32)})";
  EXPECT_EQ(run(both), "0 0");
  vm_.set_particle_port(port);
  testing::poison(*vm_.slots().particle);
  EXPECT_EQ(run(both), "0 0");
  // The port was in the slot during the second run, so an empty list shows that poisoning kept the
  // call from reaching it.
  EXPECT_TRUE(port->bursts.empty());
}

}  // namespace
}  // namespace varnok::script
