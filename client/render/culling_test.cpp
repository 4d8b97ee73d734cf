/*
 * Checks the frustum arithmetic on its own, then the chunk walk against a live test renderer. The
 * fixture puts meshes straight into the renderer's map and calls `walk_chunks`, whose draw lists
 * and instances feed the buffer, border and draw calls under test. A `ChunkDraw` carries an index
 * into `instances`, so several tests depend on list order and record order agreeing. Offsets are
 * relative to the camera, which sits at (8, 8, 8) in the fixture.
 */
#include "client/render/culling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "client/render/renderer.h"
#include "client/render/testing/test_renderer.h"

namespace varnok::client::render {
namespace {

TEST(Frustum, BoxesInsideTouchingAndOutside) {
  Camera camera;  // looking along +z
  // A quarter turn in radians; with a square view the side planes lie at 45 degrees, so at depth z
  // the visible half-width is z.
  camera.fov = 1.5707964f;
  Frustum f = Frustum::from_matrix(frame_view(camera, 100, 100).view_projection);
  EXPECT_TRUE(f.intersects_box({-1, -1, 5}, {1, 1, 6}));
  EXPECT_FALSE(f.intersects_box({-1, -1, -6}, {1, 1, -5}));  // behind
  // The nearest x is 20 while the frustum is only 6 wide at the box's far side, z = 6.
  EXPECT_FALSE(f.intersects_box({20, -1, 5}, {21, 1, 6}));   // beyond the right edge (45 degrees)
  // The corner at x = 5.5, z = 6 is just inside (5.5 < 6), which is enough to keep the whole box.
  EXPECT_TRUE(f.intersects_box({5.5f, -1, 5}, {21, 1, 6}));  // straddling it
  EXPECT_FALSE(f.intersects_box({-1, -1, 1020}, {1, 1, 1030}));  // past the far plane
  EXPECT_TRUE(f.intersects_box({-1, -1, -1}, {1, 1, 1}));    // around the eye
}

TEST(Frustum, InstanceCapacityIsThePowerOfTwoAtOrAbove) {
  EXPECT_EQ(instance_capacity_for(1), 1u);
  EXPECT_EQ(instance_capacity_for(64), 64u);
  EXPECT_EQ(instance_capacity_for(65), 128u);
  EXPECT_EQ(instance_capacity_for(128), 128u);
  EXPECT_EQ(instance_capacity_for(129), 256u);
}

class CullingTest : public testing::RendererFixture {
 protected:
  CullingTest() {
    camera_.local = {8, 8, 8};
    // The longest row held below ends at 513 * 16 = 8208 blocks, so the far plane must lie beyond
    // that or it would cut the counts.
    camera_.far = 100000.0f;
  }
  DrawLists walk() {
    DrawLists lists;
    r().walk_chunks(camera_, frame_view(camera_, 64, 64).view_projection, lists);
    return lists;
  }
  // A row of held chunks straight ahead of the camera, z from 0 to n - 1.
  void hold_row(int32_t n) {
    // The meshes carry no buffers, since culling needs only their keys. Rows start at z = 0, so a
    // longer later call extends the row already held.
    for (int32_t z = 0; z < n; ++z) r().chunk_meshes[{0, 0, z}] = ChunkMesh{.open_sky = 64};
  }

  Camera camera_;
};

TEST_F(CullingTest, NoMeshesNoInstancesAndNothingDrawn) {
  DrawLists lists = walk();
  EXPECT_TRUE(lists.instances.empty());
  EXPECT_TRUE(lists.visible.empty());
  EXPECT_TRUE(lists.casters.empty());
  gpu::CommandEncoder encoder = r().gpu.device.create_command_encoder("frame");
  {
    // The block destroys the pass before `finish` is called on the encoder.
    auto target = r().gpu.device.create_texture(
        {.label = "t", .size = {4, 4, 1}, .format = r().target_format, .usage = gpu::TextureUsage::RENDER_ATTACHMENT});
    auto pass = encoder.begin_render_pass({.label = "world", .color_attachments = {{.view = r().gpu.device.create_view(target)}}});
    // `draw_faces` binds its pipeline only at the first chunk it really draws, so an empty list
    // leaves the pass without commands.
    r().draw_chunks(pass, r().pipelines.cutout, lists.cutout_near, lists.instances);
  }
  // Only the pass itself was recorded.
  EXPECT_EQ(encoder.finish().pass_labels(), std::vector<std::string>{"world"});
}

TEST_F(CullingTest, DistanceListsInstancesAndCornerCache) {
  hold_row(12);
  // It spans z = -48 to -32 with the camera at z = 8. It must take no instance slot, which keeps
  // each instance index below equal to the chunk's z.
  r().chunk_meshes[{0, 0, -3}] = ChunkMesh{};  // behind the camera
  r().set_column_tint(0, 5, {64, 128, 255});
  DrawLists lists = walk();
  ASSERT_EQ(lists.visible.size(), 12u);
  EXPECT_TRUE(lists.casters.empty());  // no cascades without the post chain
  // Centres 8 + 16z blocks ahead: 112 (z = 7) is not nearer than 112, 176 (z = 11) is far.
  EXPECT_EQ(lists.sprites_near.size(), 7u);
  // The camera is itself at 8 on each axis, so a chunk's centre is 16z from it: z = 10 gives 160
  // and stays near, z = 11 gives 176 and fails the strict comparison.
  EXPECT_EQ(lists.cutout_near.size(), 11u);
  ASSERT_EQ(lists.cutout_far.size(), 1u);
  EXPECT_EQ(lists.cutout_far[0], (ChunkDraw{{0, 0, 11}, 11}));
  EXPECT_EQ(r().visible_chunks, 12u);

  const Instance& third = lists.instances[3];
  // Chunk z = 3 starts at 48, less the camera's 8 is 40; w is the `open_sky` value set by
  // `hold_row`.
  EXPECT_EQ(third.chunk_offset, (std::array<float, 4>{-8, -8, 40, 64}));
  EXPECT_EQ(third.chunk_world, (std::array<float, 4>{0, 0, 48, 0}));
  // Column (0, 5) touches corners (0, 5), (1, 5), (0, 6), (1, 6) of its own chunk.
  const Instance& fifth = lists.instances[5];
  // A corner averages four columns, and 128 stands for a factor of 1. Red is 64 / 128 = 0.5 beside
  // three untinted columns: (3 + 0.5) / 4 = 0.875.
  EXPECT_EQ(fifth.corners[0], (std::array<float, 4>{0.875f, 1.0f, (3 + 255.0f / 128) / 4, 0}));
  EXPECT_EQ(fifth.corners[3], fifth.corners[0]);
  EXPECT_EQ(r().corner_cache.size(), 12u);

  // The instance buffer keeps its size while the count fits.
  r().write_chunk_instances(lists.instances);
  EXPECT_EQ(r().chunk_instance_capacity, 64u);
  // Record 3 must lie at byte 288, as draws pass the list's index as their first instance.
  auto bytes = r().gpu.queue.read_buffer(r().chunk_instance_buffer, 3 * 96, 96);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(0, std::memcmp(bytes->data(), &third, 96));
}

// Each shadow cascade's pass gets only the chunks its own frustum holds: the nearest slice, a
// few blocks deep, draws none of the far terrain the widest one covers.
TEST_F(CullingTest, EachCascadeListsOnlyTheChunksItsFrustumHolds) {
  hold_row(12);
  r().lighting_mode = 2;
  r().shadow_quality = 2;
  const testing::TestTarget target = testing::test_target(r(), 8);
  // Encoding a frame first sets up the post chain and its cascades; a walk without them leaves the
  // caster lists empty.
  r().gpu.queue.submit(r().encode_frame(target.view, camera_, 8, 8));
  DrawLists lists = walk();
  ASSERT_EQ(lists.cascades.size(), 3u);
  ASSERT_EQ(lists.cascade_casters.size(), 3u);
  std::vector<ChunkDraw> joined;
  for (size_t c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    for (const ChunkDraw& d : lists.cascade_casters[c]) {
      const Instance& at = lists.instances[d.instance];
      const std::array<float, 3> low{at.chunk_offset[0], at.chunk_offset[1], at.chunk_offset[2]};
      EXPECT_TRUE(lists.cascades[c].intersects_box(low, {low[0] + 16, low[1] + 16, low[2] + 16}));
      // Cascades may overlap, so a chunk found in several is counted once.
      if (std::find(joined.begin(), joined.end(), d) == joined.end()) joined.push_back(d);
    }
  }
  EXPECT_LT(lists.cascade_casters[0].size(), lists.cascade_casters[2].size());
  // Equal sizes, with the membership check below, also rule out a cascade chunk that `casters`
  // lacks, provided `casters` repeats none.
  EXPECT_EQ(joined.size(), lists.casters.size()) << "every caster is in some cascade's list";
  for (const ChunkDraw& d : lists.casters) EXPECT_NE(std::find(joined.begin(), joined.end(), d), joined.end());
}

TEST_F(CullingTest, InstanceBufferGrowsByPowersOfTwoAndBordersStopAt512Boxes) {
  hold_row(65);
  DrawLists lists = walk();
  ASSERT_EQ(lists.instances.size(), 65u);
  // The handle is kept so that a replaced buffer can be told from a reused one.
  gpu::Buffer before = r().chunk_instance_buffer;
  r().write_chunk_instances(lists.instances);
  EXPECT_EQ(r().chunk_instance_capacity, 128u);
  EXPECT_EQ(r().chunk_instance_buffer->size, 128u * 96);
  EXPECT_EQ(r().chunk_instance_buffer->label, "chunk-instances");
  EXPECT_NE(r().chunk_instance_buffer, before);
  gpu::Buffer grown = r().chunk_instance_buffer;
  hold_row(128);
  // 128 instances fill the capacity exactly and must not cause another growth.
  r().write_chunk_instances(walk().instances);
  EXPECT_EQ(r().chunk_instance_buffer, grown);

  r().write_chunk_borders(lists.visible, lists.instances);
  EXPECT_EQ(r().chunk_border_count, 0u);  // switched off
  r().show_chunk_borders = true;
  // One chunk more than the border limit; it is still visible, but adds nothing to the border
  // count.
  hold_row(513);
  DrawLists many = walk();
  ASSERT_EQ(many.visible.size(), 513u);
  r().write_chunk_borders(many.visible, many.instances);
  EXPECT_EQ(r().chunk_border_count, 512u * 24);
  // The first box's corner in camera-relative cells.
  auto first = r().gpu.queue.read_buffer(r().chunk_border_buffer, 0, 12);
  ASSERT_TRUE(first.ok());
  std::array<float, 3> corner{};
  std::memcpy(corner.data(), first->data(), 12);
  // Chunk (0, 0, 0) starts 8 blocks below the camera on each axis, and -8 becomes -24 at three
  // cells to a block.
  EXPECT_EQ(corner, (std::array<float, 3>{-24, -24, -24}));
}

}  // namespace
}  // namespace varnok::client::render
