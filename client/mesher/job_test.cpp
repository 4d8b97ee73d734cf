/*
 * Runs the chunk mesher on small hand-built worlds and checks the quads, fluid vertices, sprite
 * runs and model blocks it returns. A test places blocks, cells, water or light in a MeshWorld,
 * then has the mesh helper gather a grid and run a job to the end without a deadline; the budget
 * test drives MeshJob directly to control its clock. Blocks are three cells wide, so block 5
 * covers cells 15 to 17, and many expected layers and areas follow from that. Faces are often
 * counted in cells, which holds however the mesher merges them into quads.
 */
#include "client/mesher/job.h"

#include <gtest/gtest.h>

#include "client/mesher/testing/mesh_world.h"

namespace varnok::client::mesher {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Gathers a new grid on each call, so a test may change the world and mesh it again. A job that
// does not finish fails the expectations but still yields an empty mesh, so the caller goes on to
// its own checks.
ChunkMeshData mesh(MeshWorld& w) {
  MeshJob job(w.gather(), w.pos);
  auto done = job.run(w.world, std::nullopt);
  EXPECT_TRUE(done.has_value());
  EXPECT_EQ(job.steps_done(), kMeshSteps);
  return done ? std::move(done->data) : ChunkMeshData{};
}

std::vector<Quad> with_direction(const std::vector<Quad>& quads, uint8_t axis, uint8_t positive) {
  std::vector<Quad> out;
  for (const Quad& q : quads) {
    if (q.axis == axis && q.positive == positive) out.push_back(q);
  }
  return out;
}

// Face cells covered by quads of one direction in one layer.
int covered(const std::vector<Quad>& quads, uint8_t axis, uint8_t positive, uint8_t layer) {
  int n = 0;
  // Summing du * dv makes the count independent of merging: one 3x3 quad and nine unit quads both
  // give 9.
  for (const Quad& q : with_direction(quads, axis, positive)) n += q.layer == layer ? q.du * q.dv : 0;
  return n;
}

TEST(MeshJob, OneStoneCellGivesSixUnitFacesInDirectionOrder) {
  MeshWorld w;
  w.cell(10, 20, 30, kStone);
  const ChunkMeshData data = mesh(w);
  // The loop below indexes six quads, so a wrong count has to stop the test here.
  ASSERT_EQ(data.opaque.size(), 6u);
  const std::array<uint8_t, 3> at{10, 20, 30};
  for (uint8_t d = 0; d < 6; ++d) {
    const Quad& q = data.opaque[d];
    // Direction d packs the axis and the sign: d = 3 is axis 1, positive 1, the +y face. The quads
    // must come out in this order.
    EXPECT_EQ(q.axis, d / 2);
    EXPECT_EQ(q.positive, d % 2);
    EXPECT_EQ(q.du, 1);
    EXPECT_EQ(q.dv, 1);
    EXPECT_EQ(q.material, kStone);
    // The layer is the coordinate of the cell that owns the face, not of the face's plane, so the
    // two faces on one axis share it.
    EXPECT_EQ(q.layer, at[q.axis]);
    EXPECT_EQ(q.corner_occlusion, (std::array<uint8_t, 4>{3, 3, 3, 3}));
  }
  EXPECT_TRUE(data.transparent.empty());
  EXPECT_TRUE(data.cutout.empty());
  EXPECT_TRUE(data.fluid.empty());
}

TEST(MeshJob, FullStoneChunkShowsOnlyFacesTowardMissingNeighbours) {
  MeshWorld w;
  // With stone held on all six sides every boundary face is covered, and the interior faces hide
  // each other, so nothing is left to draw.
  w.hold({0, 0, 0}, kStone);
  for (ChunkPos step : kFaceSteps) w.hold(step, kStone);
  EXPECT_TRUE(mesh(w).opaque.empty());

  MeshWorld alone;
  alone.hold({0, 0, 0}, kStone);
  const ChunkMeshData data = mesh(alone);
  ASSERT_EQ(data.opaque.size(), 6u);
  for (const Quad& q : data.opaque) {
    EXPECT_EQ(q.du, 48);
    EXPECT_EQ(q.dv, 48);
    // The positive side belongs to the last cell layer, 47, and the negative side to layer 0.
    EXPECT_EQ(q.layer, q.positive ? 47 : 0);
    EXPECT_EQ(q.corner_occlusion, (std::array<uint8_t, 4>{3, 3, 3, 3})) << "boundary faces are never occluded";
  }
}

TEST(MeshJob, TransparentCellsHideFacesOnlyAmongThemselves) {
  MeshWorld w;
  // Along x the glass covers cells 15 to 17 and 18 to 20, and the stone 21 to 23. Both sides of
  // each contact are checked, since a face is hidden or kept from its own cell's point of view.
  w.block(5, 5, 5, kGlass);
  w.block(6, 5, 5, kGlass);
  w.block(7, 5, 5, kStone);
  const ChunkMeshData data = mesh(w);
  EXPECT_EQ(covered(data.transparent, 0, 1, 17), 0) << "glass to glass";
  EXPECT_EQ(covered(data.transparent, 0, 0, 18), 0);
  // Glass does not hide stone nor stone glass, so the whole 3x3 contact is drawn from both sides.
  EXPECT_EQ(covered(data.transparent, 0, 1, 20), 9) << "glass toward stone";
  EXPECT_EQ(covered(data.opaque, 0, 0, 21), 9) << "stone toward glass";
  EXPECT_EQ(covered(data.transparent, 0, 0, 15), 9);
  EXPECT_EQ(covered(data.transparent, 0, 1, 15), 0) << "inside one glass block";
}

TEST(MeshJob, CutoutKeepsFacesBetweenBlocksButNotInsideOne) {
  MeshWorld w;
  w.block(5, 5, 5, kLeaves);
  w.block(6, 5, 5, kLeaves);
  const ChunkMeshData data = mesh(w);
  EXPECT_EQ(covered(data.cutout, 0, 1, 15), 0);
  EXPECT_EQ(covered(data.cutout, 0, 1, 16), 0);
  // Cells (17, 16, 16) and (18, 16, 16) have leaves on all six sides and so leave the cutout list,
  // taking one of the nine contact faces from each side: 9 - 1 = 8.
  EXPECT_EQ(covered(data.cutout, 0, 1, 17), 8) << "all but the enclosed middle cell";
  EXPECT_EQ(covered(data.cutout, 0, 0, 18), 8);
  EXPECT_EQ(covered(data.cutout, 0, 1, 20), 9);
  EXPECT_EQ(covered(data.cutout, 1, 1, 17), 18) << "the top of both blocks";
  // The enclosed middles are opaque, hidden from each other but not from their open neighbours.
  EXPECT_EQ(covered(data.opaque, 0, 1, 17), 0);
  // Cell (16, 16, 16) is enclosed too, but its -x neighbour (15, 16, 16) touches air and stays
  // cutout, so this one opaque face shows through it.
  EXPECT_EQ(covered(data.opaque, 0, 0, 16), 1);
}

TEST(MeshJob, UniformFloorMergesAndADarkerCornerSplitsIt) {
  MeshWorld w;
  w.light({0, 0, 0}, 0xF000);
  // Three by three blocks give a top of 9 by 9 cells, which can be a single quad only while light
  // and occlusion are equal over all of it.
  fill_blocks(w, {5, 5, 5}, {7, 5, 7}, kStone);
  std::vector<Quad> tops = with_direction(mesh(w).opaque, 1, 1);
  ASSERT_EQ(tops.size(), 1u);
  EXPECT_EQ(tops[0].du, 9);
  EXPECT_EQ(tops[0].dv, 9);
  EXPECT_EQ(tops[0].corner_light, (std::array<Light, 4>{0xF000, 0xF000, 0xF000, 0xF000}));

  // This block lies in front of the floor's top at one corner. Its darker light must split the
  // quad there, yet the pieces still have to add up to the same 81 cells.
  w.light_block(7, 6, 7, 0xA000);
  tops = with_direction(mesh(w).opaque, 1, 1);
  EXPECT_GT(tops.size(), 1u);
  int cells = 0;
  for (const Quad& q : tops) cells += q.du * q.dv;
  EXPECT_EQ(cells, 81);
}

TEST(MeshJob, CornerLightBlendsAcrossABlockBoundary) {
  MeshWorld w;
  w.light({0, 0, 0}, 0xF000);
  // Block row y = 6 is the one the top of the stone faces, so its light is what the corners blend.
  for (int32_t z = 0; z < 16; ++z)
    for (int32_t x = 5; x < 16; ++x) w.light_block(x, 6, z, 0xE000);
  w.block(5, 5, 5, kStone);
  const std::vector<Quad> tops = with_direction(mesh(w).opaque, 1, 1);
  ASSERT_FALSE(tops.empty());
  const Quad& q = tops[0];
  EXPECT_EQ(q.u, 15);
  EXPECT_EQ(q.v, 15);
  // Corners 0 and 3 lie on x = 15, between blocks 4 (sun 15) and 5 (sun 14).
  EXPECT_EQ(q.corner_light[0], 0xE000);
  // Halfway between sun 15 and 14 is 14.5: the packed light keeps the whole level 14, and the fine
  // byte keeps the rest as two quarter levels in its sun bits, 2 << 6.
  EXPECT_EQ(q.corner_fine[0], 2 << 6);
  EXPECT_EQ(q.corner_fine[3], 2 << 6);
}

TEST(MeshJob, OcclusionComesFromSolidCellsInFrontButNotFluidOrModels) {
  MeshWorld w;
  w.sets.model = {kTorch};
  // The floor's top cells are at y = 17, so whatever can darken them sits at y = 18. The floor
  // reaches past the middle block, which keeps its edges away from the tested cell.
  fill_blocks(w, {4, 5, 4}, {6, 5, 6}, kStone);
  w.cell(14, 18, 15, kStone);  // beside the middle top cell's -x side, in front of the face
  w.cell(15, 18, 14, kStone);  // and its -z side
  w.cell(16, 18, 15, kTorch);  // +x side: a model does not darken
  w.water(4, 6, 5, 27);        // fills (14, 18, 16), the diagonal of corner 3: fluid does not either
  const std::vector<Quad> tops = with_direction(mesh(w).opaque, 1, 1);
  const Quad* middle = nullptr;
  for (const Quad& q : tops) {
    // The tested cell's corners differ from its neighbours', so it must remain a quad of its own,
    // found by position and unit size.
    if (q.u == 15 && q.v == 15 && q.du == 1 && q.dv == 1) middle = &q;
  }
  ASSERT_NE(middle, nullptr);
  // Corner 0 (-x, -z) is boxed in on both sides; corner 1 (+x, -z) sees only -z;
  // corner 3 (-x, +z) only -x; corner 2 (+x, +z) only the torch.
  EXPECT_EQ(middle->corner_occlusion, (std::array<uint8_t, 4>{0, 2, 3, 2}));
}

TEST(MeshJob, LoneWaterBlockSinksToItsCornerHeights) {
  MeshWorld w;
  // Air is held on every side, so the neighbours are known to be empty rather than absent.
  for (ChunkPos step : kFaceSteps) w.hold(step);
  fill_blocks(w, {0, 0, 0}, {15, 4, 15}, kStone);
  w.water(5, 5, 5, 27);
  const ChunkMeshData data = mesh(w);
  ASSERT_FALSE(data.fluid.empty());
  int tops = 0;
  // Fluid comes as four vertices per quad. Only upward faces on the lattice plane y = 18, the top
  // of block 5, are of interest.
  for (size_t v = 0; v < data.fluid.size(); v += 4) {
    const DecodedVertex first = decode_vertex(data.fluid[v]);
    if (first.axis != 1 || first.positive != 1 || first.pos[1] != 18) continue;
    bool lone = true;
    for (size_t k = 0; k < 4; ++k) {
      const DecodedVertex d = decode_vertex(data.fluid[v + k]);
      // All four corners must lie within the block's own footprint, 15 to 18 on x and z.
      lone = lone && d.pos[0] >= 15 && d.pos[0] <= 18 && d.pos[2] >= 15 && d.pos[2] <= 18;
    }
    if (!lone) continue;
    ++tops;
    for (size_t k = 0; k < 4; ++k) {
      const DecodedVertex d = decode_vertex(data.fluid[v + k]);
      // A block is 48 fine units high, so a corner standing at 12 is lowered by 48 - 12 = 36.
      EXPECT_EQ(d.drop, 36) << "corner height 12";
      EXPECT_EQ(d.material, kWater);
      EXPECT_FALSE(d.sway);
    }
  }
  EXPECT_EQ(tops, 1) << "the block's top merges into one quad";
  // Water's material is also in the transparent set, so without an exception it would be meshed a
  // second time here.
  EXPECT_TRUE(data.transparent.empty()) << "water faces are fluid faces only";
}

TEST(MeshJob, FluidCoveredByFluidKeepsItsVertices) {
  MeshWorld w;
  for (ChunkPos step : kFaceSteps) w.hold(step);
  fill_blocks(w, {0, 0, 0}, {15, 4, 15}, kStone);
  // The two blocks meet on plane 18, stand on the floor at 15 and end at 21. Only that upper end
  // may be lowered.
  w.water(5, 5, 5, 27);
  w.water(5, 6, 5, 27);
  const ChunkMeshData data = mesh(w);
  int lowered_tops = 0;
  for (const FluidVertex& v : data.fluid) {
    const DecodedVertex d = decode_vertex(v);
    if (d.pos[1] == 18 || d.pos[1] == 15) {
      EXPECT_EQ(d.drop, 0) << "y " << int{d.pos[1]} << ": between the two blocks (covered) or on the floor";
    }
    if (d.pos[1] == 21 && d.drop > 0) ++lowered_tops;
  }
  // Also fails if no fluid vertices came out at all, a case the loop above would pass over in
  // silence.
  EXPECT_GT(lowered_tops, 0) << "the column's top still sinks to its surface";
}

TEST(MeshJob, BudgetSuspendsAfterOneStepAndResumesToTheSameMesh) {
  MeshWorld w = busy_world();
  MeshJob whole(w.gather(), w.pos);
  const auto unbudgeted = whole.run(w.world, std::nullopt);
  ASSERT_TRUE(unbudgeted.has_value());
  // Two empty meshes would compare equal, so the reference must hold something of several kinds
  // first.
  EXPECT_FALSE(unbudgeted->data.opaque.empty());
  EXPECT_FALSE(unbudgeted->data.fluid.empty());
  EXPECT_FALSE(unbudgeted->data.sprites.empty());

  // The frame's clock stands 3 ms past the start: the budget is spent.
  const MeshClock::time_point start{std::chrono::hours(1)};
  MeshClock::time_point now = start + 3ms;
  // Captures now by reference, so later assignments to it move the time the jobs see.
  const std::function<MeshClock::time_point()> clock = [&now] { return now; };
  MeshJob job(w.gather(), w.pos);
  std::optional<FinishedMesh> done;
  uint32_t calls = 0;
  while (!done) {
    done = job.run(w.world, MeshDeadline{start, clock});
    ++calls;
    if (!done) {
      // A call must make progress even with no time left, or a mesh could starve. The assertion
      // also ends the loop if a job stops advancing.
      ASSERT_EQ(job.steps_done(), calls) << "one step per call once the budget is spent";
    }
  }
  EXPECT_EQ(calls, kMeshSteps);
  EXPECT_EQ(done->pos, w.pos);
  EXPECT_EQ(done->data, unbudgeted->data);
  EXPECT_TRUE(job.finished());

  MeshJob fresh(w.gather(), w.pos);
  // The elapsed time is negative here and must count as nothing spent, not wrap to a huge value.
  now = start - 1h;
  EXPECT_TRUE(fresh.run(w.world, MeshDeadline{start, clock}).has_value()) << "a clock gone backwards leaves time";
  now = start + 1999us;
  MeshJob within(w.gather(), w.pos);
  EXPECT_TRUE(within.run(w.world, MeshDeadline{start, clock}).has_value()) << "just under 2 ms leaves time";
}

TEST(MeshJob, SpritesTakeTheLightOfTheirLowestBlock) {
  MeshWorld w = busy_world();
  // The grass run covers cells y = 15 to 24, blocks 5 to 8. Cell 40 is in block 40 / 3 = 13, so
  // this lights only the lowest of them; the blocks above keep 0xC000 and would show up if
  // sampled.
  w.light_block(13, 5, 13, 0x7A5F);
  const ChunkMeshData data = mesh(w);
  ASSERT_EQ(data.sprites.size(), 1u);
  EXPECT_EQ(data.sprites[0], (SpriteRun{kGrass, 0x7A5F, 40, 15, 40, 10, 0}));
  // The torch's cell (41, 15, 40) is reported by its block: 41 / 3 = 13, 15 / 3 = 5, 40 / 3 = 13.
  EXPECT_EQ(data.model_blocks, (std::vector<ModelBlock>{{kTorch, 13, 5, 13}}));
  EXPECT_EQ(data.flicker_blocks, data.model_blocks);
}

}  // namespace
}  // namespace varnok::client::mesher
