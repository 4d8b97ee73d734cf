#include "client/app/particles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace varnok::client {
namespace {

constexpr MaterialId kStone = 1;
constexpr MaterialId kGrass = 4;

class ParticleStep : public ::testing::Test {
 protected:
  void SetUp() override {
    Chunk c = Chunk::uniform({0, 0, 0}, 0);
    c.set_block({1, 0, 0}, BlockState::uniform(kStone));
    c.set_block({2, 0, 0}, BlockState::uniform(kGrass));
    world.emplace(ChunkPos{0, 0, 0}, std::move(c));
  }
  static Particle moving(std::array<double, 3> from, std::array<float, 3> velocity, bool collides = true) {
    Particle p;
    p.position = from;
    p.velocity = velocity;
    p.lifetime = 10;
    p.collides = collides;
    return p;
  }
  std::map<ChunkPos, Chunk> world;
  const std::vector<MaterialId> passable{3, kGrass, 9};
};

TEST_F(ParticleStep, AgesFallsAndMoves) {
  Particle p = moving({0.5, 0.5, 0.5}, {1, 0, -2});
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
    Particle p = moving(c.to, {0, 0, 0}, c.collides);
    EXPECT_EQ(Particles::step_particle(0.01f, world, passable, p), c.lives) << c.to[0] << " " << c.collides;
  }
}

TEST_F(ParticleStep, NonFinitePositionsLiveOn) {
  Particle p = moving({std::nan(""), 0.5, 0.5}, {0, 0, 0});
  // NaN reads as cell 0, which is air here.
  EXPECT_TRUE(Particles::step_particle(0.01f, world, passable, p));
  p = moving({1e300, 0.5, 0.5}, {0, 0, 0});
  EXPECT_TRUE(Particles::step_particle(0.01f, world, passable, p));
}

}  // namespace
}  // namespace varnok::client
