#include "client/mesher/horizon.h"

#include <gtest/gtest.h>

namespace varnok::client::mesher {
namespace {

constexpr MaterialId kStone = 1;
constexpr MaterialId kWater = 9;

HorizonTile tile(uint8_t level, std::vector<MaterialId> samples) {
  auto made = ChunkSummary::from_samples(level, std::move(samples));
  EXPECT_TRUE(made.ok());
  return std::move(made).value();
}

HorizonTile filled(uint8_t level, MaterialId m) {
  return tile(level, std::vector<MaterialId>(ChunkSummary::sample_count(level), m));
}

Quad side(uint8_t axis, bool positive, uint8_t layer, uint8_t u, uint8_t v, uint8_t du, uint8_t dv, MaterialId m,
          Light light) {
  Quad q;
  q.corner_light.fill(light);
  q.corner_occlusion.fill(3);
  q.material = m;
  q.axis = axis;
  q.layer = layer;
  q.u = u;
  q.v = v;
  q.du = du;
  q.dv = dv;
  q.positive = positive ? 1 : 0;
  return q;
}

// Level 4: two samples a side, 24 cells each, index x + 2y + 4z.
std::vector<MaterialId> level4(std::initializer_list<std::pair<std::array<int, 3>, MaterialId>> set) {
  std::vector<MaterialId> s(8, 0);
  for (const auto& [p, m] : set) s[p[0] + 2 * p[1] + 4 * p[2]] = m;
  return s;
}

TEST(GreedyRects, MergesRunsDownwardAndClearsThePlane) {
  // Rows top to bottom.
  std::vector<MaterialId> plane = {
      1, 1, 2, 0,  //
      1, 1, 2, 0,  //
      0, 1, 1, 1,  //
      3, 0, 0, 0,  //
  };
  std::vector<Quad> out;
  greedy_rects(plane, 4, 6, 2, true, 1, out);
  const std::vector<Quad> expected = {
      side(2, true, 11, 0, 0, 12, 12, 1, 0xA000),  // the 2 x 2 block of 1s
      side(2, true, 11, 12, 0, 6, 12, 2, 0xA000),  // the column of 2s
      side(2, true, 11, 6, 12, 18, 6, 1, 0xA000),  // the run of three 1s
      side(2, true, 11, 0, 18, 6, 6, 3, 0xA000),
  };
  EXPECT_EQ(out, expected);
  EXPECT_TRUE(std::all_of(plane.begin(), plane.end(), [](MaterialId m) { return m == 0; }));

  // A negative face sits at the slice's low side; tops and bottoms are lit apart.
  std::vector<MaterialId> one = {5};
  greedy_rects(one, 1, 48, 1, false, 0, out);
  one = {5};
  greedy_rects(one, 1, 48, 1, true, 0, out);
  EXPECT_EQ(out[4], side(1, false, 0, 0, 0, 48, 48, 5, 0x5000));
  EXPECT_EQ(out[5], side(1, true, 47, 0, 0, 48, 48, 5, 0xF000));
}

TEST(HorizonTile, LoneCoarseStoneGivesSixWholeFaces) {
  ClientWorld world;
  const ChunkMeshData mesh = mesh_horizon_tile(world, {3, 0, 3}, filled(5, kStone));
  const std::vector<Quad> expected = {
      side(0, false, 0, 0, 0, 48, 48, kStone, 0xA000), side(0, true, 47, 0, 0, 48, 48, kStone, 0xA000),
      side(1, false, 0, 0, 0, 48, 48, kStone, 0x5000), side(1, true, 47, 0, 0, 48, 48, kStone, 0xF000),
      side(2, false, 0, 0, 0, 48, 48, kStone, 0xA000), side(2, true, 47, 0, 0, 48, 48, kStone, 0xA000),
  };
  EXPECT_EQ(mesh.opaque, expected);
  EXPECT_TRUE(mesh.fluid.empty());
  EXPECT_TRUE(mesh.transparent.empty() && mesh.cutout.empty() && mesh.sprites.empty());
  EXPECT_EQ(mesh.open_sky, 64);

  // A fine tile full of stone shows only its boundary, one merged face a side.
  const ChunkMeshData fine = mesh_horizon_tile(world, {3, 0, 3}, filled(1, kStone));
  ASSERT_EQ(fine.opaque.size(), 6u);
  EXPECT_EQ(fine.opaque[1], side(0, true, 47, 0, 0, 48, 48, kStone, 0xA000));
}

TEST(HorizonTile, FluidFacesOnlyWhereFluidMeetsAirOrAnOpenTop) {
  ClientWorld world;
  world.fluid_material[2] = kWater;
  const ChunkPos pos{0, 0, 0};
  // Water on water in column (0, 0), stone beside the lower one, air elsewhere.
  const HorizonTile t = tile(4, level4({{{0, 0, 0}, kWater}, {{0, 1, 0}, kWater}, {{1, 0, 0}, kStone}}));

  auto fluid_faces = [](const ChunkMeshData& m) {
    std::vector<mesher::DecodedVertex> firsts;
    for (size_t i = 0; i < m.fluid.size(); i += 4) firsts.push_back(decode_vertex(m.fluid[i]));
    return firsts;
  };

  // No tile or fluid above: the upper water's top is drawn, plus the faces
  // into the air inside the tile (+x of the upper water, +z of both, merged);
  // none on the boundary's sides or bottom, none between the two waters.
  ChunkMeshData mesh = mesh_horizon_tile(world, pos, t);
  std::vector<DecodedVertex> faces = fluid_faces(mesh);
  ASSERT_EQ(faces.size(), 3u);
  std::vector<std::pair<uint8_t, uint8_t>> dirs;
  for (const auto& f : faces) dirs.push_back({f.axis, f.positive});
  EXPECT_EQ(dirs, (std::vector<std::pair<uint8_t, uint8_t>>{{0, 1}, {1, 1}, {2, 1}}));
  const DecodedVertex& top = faces[1];
  EXPECT_EQ(top.material, kWater);
  EXPECT_EQ(top.light, 0xF000);
  EXPECT_EQ(top.pos[1], 48);
  EXPECT_EQ(top.occlusion, 3);
  EXPECT_FALSE(top.sway);
  EXPECT_EQ(mesh.fluid[4].surface, 0u);
  // The stone shows its faces toward air and toward the water alike.
  EXPECT_EQ(mesh.opaque.size(), 6u);

  // A tile above whose bottom sample there is stone keeps the top; water there hides it.
  world.horizon.tiles.emplace(ChunkPos{0, 1, 0}, filled(5, kStone));
  EXPECT_EQ(fluid_faces(mesh_horizon_tile(world, pos, t)).size(), 3u);
  world.horizon.tiles.clear();
  world.horizon.tiles.emplace(ChunkPos{0, 1, 0}, tile(4, level4({{{0, 0, 0}, kWater}})));
  EXPECT_EQ(fluid_faces(mesh_horizon_tile(world, pos, t)).size(), 2u);

  // Without a tile above, a held chunk's fluid in the block over the sample hides it.
  world.horizon.tiles.clear();
  FluidLayer layer;
  layer.set(4, 0, 4, FluidWord::of(2, 27));
  world.fluid.emplace(ChunkPos{0, 1, 0}, std::move(layer));
  EXPECT_EQ(fluid_faces(mesh_horizon_tile(world, pos, t)).size(), 2u);
}

}  // namespace
}  // namespace varnok::client::mesher
