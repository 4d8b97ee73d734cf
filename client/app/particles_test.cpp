/*
 * Checks a particle's single step against a small world of one chunk, and the scatter of bursts
 * against bounds and a reference generator. The step tests place a particle, call step_particle
 * once and read both its verdict and the changed particle. The burst tests start from a fresh
 * Particles, whose fixed seed makes the results repeatable.
 */
#include "client/app/particles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace varnok::client {
namespace {

constexpr MaterialId kStone = 1;
constexpr MaterialId kGrass = 4;

// The one held chunk has stone in block x = 1 and grass in block x = 2, both at y = z = 0, and air
// elsewhere.
class ParticleStep : public ::testing::Test {
 protected:
  void SetUp() override {
    Chunk c = Chunk::uniform({0, 0, 0}, 0);
    c.set_block({1, 0, 0}, BlockState::uniform(kStone));
    c.set_block({2, 0, 0}, BlockState::uniform(kGrass));
    world.emplace(ChunkPos{0, 0, 0}, std::move(c));
  }
  // The lifetime of 10 outlasts the short steps taken here, and gravity stays 0 unless a test sets
  // it.
  static Particle moving(std::array<double, 3> from, std::array<float, 3> velocity, bool collides = true) {
    Particle p;
    p.position = from;
    p.velocity = velocity;
    p.lifetime = 10;
    p.collides = collides;
    return p;
  }
  std::pmr::map<ChunkPos, Chunk> world;
  // Ascending, as the binary search in step_particle requires.
  const std::vector<MaterialId> passable{3, kGrass, 9};
};

TEST_F(ParticleStep, AgesFallsAndMoves) {
  Particle p = moving({0.5, 0.5, 0.5}, {1, 0, -2});
  // In 0.1 s gravity takes the vertical speed from 0 to -1, and the particle falls with that new
  // speed from 0.5 to 0.4.
  p.gravity = 10;
  ASSERT_TRUE(Particles::step_particle(0.1f, world, passable, p));
  EXPECT_FLOAT_EQ(p.age, 0.1f);
  EXPECT_FLOAT_EQ(p.velocity[1], -1.0f);
  EXPECT_DOUBLE_EQ(p.position[0], 0.5 + static_cast<double>(1.0f * 0.1f));
  EXPECT_DOUBLE_EQ(p.position[1], 0.5 + static_cast<double>(-1.0f * 0.1f)) << "moves with the new velocity";
  EXPECT_DOUBLE_EQ(p.position[2], 0.5 + static_cast<double>(-2.0f * 0.1f));
}

TEST_F(ParticleStep, DiesAtTheEndOfItsLifeWithoutMoving) {
  Particle p = moving({0.5, 0.5, 0.5}, {1, 1, 1});
  p.lifetime = 0.25f;
  p.age = 0.2f;
  // 0.2 + 0.05 reaches the lifetime of 0.25 exactly, and reaching it already counts as the end.
  EXPECT_FALSE(Particles::step_particle(0.05f, world, passable, p));
  EXPECT_EQ(p.position, (std::array<double, 3>{0.5, 0.5, 0.5}));
}

TEST_F(ParticleStep, DiesOnlyInSolidCellsOfHeldChunks) {
  struct Case {
    std::array<double, 3> to;
    bool collides;
    bool lives;
  };
  const Case cases[] = {
      {{1.5, 0.5, 0.5}, true, false},   // stone
      {{1.5, 0.5, 0.5}, false, true},   // does not collide
      {{2.5, 0.5, 0.5}, true, true},    // grass is passable
      {{3.5, 0.5, 0.5}, true, true},    // air
      {{-0.5, 0.5, 0.5}, true, true},   // chunk not held
      {{1.0, 0.0, 0.0}, true, false},   // on the stone block's corner
      {{0.999, 0.5, 0.5}, true, true},  // just short of it
  };
  for (const Case& c : cases) {
    // With no velocity and no gravity the step leaves the particle in place, so the cell tested is
    // the one at c.to. For x = 1.0 that is cell 3, the first of the stone block; 0.999 gives 2.997
    // and so cell 2, still air.
    Particle p = moving(c.to, {0, 0, 0}, c.collides);
    EXPECT_EQ(Particles::step_particle(0.01f, world, passable, p), c.lives) << c.to[0] << " " << c.collides;
  }
}

TEST_F(ParticleStep, NonFinitePositionsLiveOn) {
  Particle p = moving({std::nan(""), 0.5, 0.5}, {0, 0, 0});
  // NaN reads as cell 0, which is air here.
  EXPECT_TRUE(Particles::step_particle(0.01f, world, passable, p));
  // Far past the int32 range the cell index saturates, and the chunk it falls in is not held.
  p = moving({1e300, 0.5, 0.5}, {0, 0, 0});
  EXPECT_TRUE(Particles::step_particle(0.01f, world, passable, p));
}

}  // namespace
}  // namespace varnok::client

namespace varnok::client {
namespace {

wire::ParticleBurst plain_burst(uint16_t count) {
  wire::ParticleBurst b;
  b.position = {10.5, 64.25, -3.0};
  b.count = count;
  b.colour = {255, 128, 0, 51};
  b.size = 0.2f;
  b.lifetime = 2.0f;
  b.velocity = {0, 1, 0};
  b.spread = 0.5f;
  b.area = {1, 0.5f, 2};
  b.gravity = 9.8f;
  return b;
}

TEST(ParticleBurst, StopsAtTheCapWithoutDrawingForWhatDoesNotFit) {
  Particles ps;
  ps.list.resize(8000);
  // 8000 particles leave room for 192, so 64 of the 256 are dropped.
  ps.emit_burst(plain_burst(256), {1, 1, 1}, 1);
  EXPECT_EQ(ps.list.size(), 8192u);

  const uint64_t state = ps.rng;
  // With a full list the loop runs zero times, so the generator does not advance.
  ps.emit_burst(plain_burst(256), {1, 1, 1}, 1);
  EXPECT_EQ(ps.list.size(), 8192u);
  EXPECT_EQ(ps.rng, state);
}

TEST(ParticleBurst, ScattersWithinTheAreaBallAndLifetimeBand) {
  Particles ps;
  const wire::ParticleBurst b = plain_burst(500);
  ps.emit_burst(b, {0.5f, 1, 0.25f}, 0.75f);
  ASSERT_EQ(ps.list.size(), 500u);
  for (const Particle& p : ps.list) {
    for (int a = 0; a < 3; ++a) EXPECT_LE(std::abs(p.position[a] - b.position[a]), b.area[a] + 1e-6);
    // The burst's own upward speed of 1 is taken off, leaving just the scatter, which must lie in
    // a ball of radius spread.
    const float dx = p.velocity[0], dy = p.velocity[1] - 1, dz = p.velocity[2];
    EXPECT_LE(dx * dx + dy * dy + dz * dz, b.spread * b.spread + 1e-6f);
    // The lifetime of 2 is multiplied by a factor between 0.75 and 1.25.
    EXPECT_GE(p.lifetime, 1.5f);
    EXPECT_LT(p.lifetime, 2.5f);
    // Light scales red, green and blue but not alpha: red is 0.5 * 255 / 255 = 0.5, blue is 0 and
    // alpha is 51 / 255 = 0.2.
    EXPECT_EQ(p.colour, (std::array<float, 4>{0.5f, 128 / 255.0f, 0, 0.2f}));
    EXPECT_EQ(p.light, 0.75f);
    EXPECT_EQ(p.age, 0);
  }

  // The generator is the only source of chance.
  Particles again;
  again.emit_burst(b, {0.5f, 1, 0.25f}, 0.75f);
  // Equal states also mean that both runs took the same number of draws, those for rejected points
  // included.
  EXPECT_EQ(again.rng, ps.rng);
  EXPECT_EQ(again.list.back().position, ps.list.back().position);
}

TEST(ParticleBurst, FirstDrawsFollowTheXorshiftStar) {
  // Reference draws of the generator from its session seed.
  uint64_t s = 0x9E3779B97F4A7C15ull;
  auto next = [&s] {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return static_cast<double>((s * 0x2545F4914F6CDD1Dull) >> 40) / 16777216.0;
  };
  wire::ParticleBurst b = plain_burst(1);
  Particles ps;
  ps.emit_burst(b, {1, 1, 1}, 1);
  // Initialisers in one declaration run left to right, so u1, u2 and u3 match the order in which
  // emit_burst draws the x, y and z offsets.
  const double u1 = next(), u2 = next(), u3 = next();
  EXPECT_DOUBLE_EQ(ps.list[0].position[0], 10.5 + (2 * u1 - 1) * 1.0);
  EXPECT_NEAR(ps.list[0].position[1], 64.25 + (2 * u2 - 1) * 0.5, 1e-6);
  EXPECT_NEAR(ps.list[0].position[2], -3.0 + (2 * u3 - 1) * 2.0, 1e-6);
}

TEST(ParticleBurst, SkyShareAndDegenerateSpecs) {
  struct Case {
    float sky;
    float stored;
  };
  // A sky that is not finite counts as full light, infinity as well as NaN; finite values are
  // clamped to 0..1.
  for (const Case c : {Case{std::nanf(""), 1}, Case{-0.5f, 0}, Case{2, 1}, Case{0.3f, 0.3f},
                       Case{std::numeric_limits<float>::infinity(), 1}}) {
    Particles ps;
    wire::ParticleBurst b = plain_burst(3);
    // The draws still happen with zero spread and area; they are just multiplied by 0.
    b.spread = 0;
    b.area = {0, 0, 0};
    ps.emit_burst(b, {1, 1, 1}, c.sky);
    for (const Particle& p : ps.list) {
      EXPECT_EQ(p.light, c.stored) << c.sky;
      EXPECT_EQ(p.velocity, b.velocity) << "no spread, no scatter";
      EXPECT_EQ(p.position, b.position) << "no area, no offset";
    }
  }
}

}  // namespace
}  // namespace varnok::client
