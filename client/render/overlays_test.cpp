/*
 * Checks box layout, record packing, buffer growth and the drawn picture of the overlays. The
 * ItemProps tests and the tile test compare returned records directly and use no renderer. The
 * OverlayBuffers tests go through one: the first reads raw bytes back at offsets that follow from
 * the record structs, the second draws over a rendered frame and compares the pixels with a stored
 * image. A change to a struct's layout or to the cell order has to be carried into the numbers
 * here.
 */
#include "client/render/overlays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "client/gpu/testing/headless.h"
#include "client/render/renderer.h"
#include "client/render/testing/test_renderer.h"

namespace varnok::client::render {
namespace {

namespace gt = gpu::testing;

// These values are exact in binary, and both sides of the rectangle are 0.25 long.
constexpr std::array<float, 4> kUv{0.25f, 0.5f, 0.5f, 0.75f};

Mat4 translation(float x, float y, float z) {
  Mat4 m = identity_matrix();
  m[12] = x, m[13] = y, m[14] = z;
  return m;
}

// Centre and half-size along x of a prop box.
std::array<float, 4> centre_and_half(const Prop& p) { return {p.matrix[12], p.matrix[13], p.matrix[14], p.matrix[0]}; }

TEST(ItemProps, BlocksGiveOneBoxWholeOrOnePerFilledCell) {
  const Mat4 base = translation(1, 2, 3);
  // Occupancy 0 counts as shapeless rather than empty, so it must give the same single box as a
  // full block.
  for (uint32_t occupancy : {0u, kFullOccupancy}) {
    auto props = item_props(base, 0.3f, occupancy, kUv, false, std::nullopt, std::nullopt);
    ASSERT_EQ(props.size(), 1u) << occupancy;
    EXPECT_EQ(centre_and_half(props[0]), (std::array<float, 4>{1, 2, 3, 0.3f}));
    EXPECT_EQ(props[0].uv, kUv);
    EXPECT_EQ(props[0].flags[0], 0);
  }
  // Cells 0 (corner), 13 (centre), 26 (far corner), 1 and 9.
  const uint32_t five = 1u | 1u << 13 | 1u << 26 | 1u << 1 | 1u << 9;
  // Half 0.3 over three cells gives a half-size of 0.1 and steps of 0.2 around the base at (1, 2,
  // 3).
  auto props = item_props(base, 0.3f, five, kUv, false, std::nullopt, std::nullopt);
  ASSERT_EQ(props.size(), 5u);
  // z outermost, then y, then x: cells 0, 1, 9, 13, 26.
  EXPECT_NEAR(props[0].matrix[12], 1 - 0.2f, 1e-6);
  EXPECT_NEAR(props[0].matrix[14], 3 - 0.2f, 1e-6);
  // Cell 1 is in the middle along x, so its offset there is 0; cell 9 below is likewise in the
  // middle along z.
  EXPECT_NEAR(props[1].matrix[12], 1.0f, 1e-6);
  EXPECT_NEAR(props[2].matrix[14], 3.0f, 1e-6);
  EXPECT_EQ(centre_and_half(props[3]), (std::array<float, 4>{1, 2, 3, 0.1f}));
  EXPECT_NEAR(props[4].matrix[13], 2 + 0.2f, 1e-6);
  for (const Prop& p : props) EXPECT_NEAR(p.matrix[0], 0.1f, 1e-7);
}

TEST(ItemProps, CellRectanglesWinAndItemsBecomePixelColumnsOrOneFlatBox) {
  std::array<std::array<float, 4>, 27> cells{};
  // Each rectangle's u0 holds its own cell number, so the result shows which entry was picked.
  for (size_t i = 0; i < 27; ++i) cells[i] = {static_cast<float>(i), 0, 0, 0};
  // item is true here, yet flags[0] is expected to be 0, because cell rectangles are handled
  // before the item case.
  auto per_cell = item_props(identity_matrix(), 1, 1u << 4 | 1u << 20, kUv, true, std::nullopt, cells);
  ASSERT_EQ(per_cell.size(), 2u);
  EXPECT_EQ(per_cell[0].uv[0], 4);
  EXPECT_EQ(per_cell[1].uv[0], 20);
  EXPECT_EQ(per_cell[1].flags[0], 0);

  texture::SlotMask mask{};
  int opaque = 0;
  // Taking every second bit gives 8 pixels a row, so 40 pixels fill five rows. The counter
  // advances together with bit, and both loops stop on it.
  for (int row = 0; row < 16 && opaque < 40; ++row) {
    for (int bit = 0; bit < 16 && opaque < 40; bit += 2, ++opaque) mask[row] |= uint16_t(1u << bit);
  }
  auto pixels = item_props(identity_matrix(), 0.5f, 0, kUv, true, mask, std::nullopt);
  ASSERT_EQ(pixels.size(), 40u);
  for (const Prop& p : pixels) {
    EXPECT_EQ(p.flags[0], 1);
    EXPECT_FLOAT_EQ(p.matrix[0], 0.5f / 16);
    EXPECT_FLOAT_EQ(p.matrix[10], 0.5f / 8);
    // Each column may show only its own part of the item's rectangle, never a neighbour's in the
    // atlas.
    EXPECT_GE(p.uv[0], kUv[0]);
    EXPECT_LE(p.uv[2], kUv[2]);
    EXPECT_GE(p.uv[1], kUv[1]);
    EXPECT_LE(p.uv[3], kUv[3]);
  }

  // A missing mask and a mask with no opaque pixel must both end in the flat box.
  for (const std::optional<texture::SlotMask>& m : {std::optional<texture::SlotMask>{}, std::optional(texture::SlotMask{})}) {
    auto flat = item_props(identity_matrix(), 0.5f, 0, kUv, true, m, std::nullopt);
    ASSERT_EQ(flat.size(), 1u);
    EXPECT_EQ(flat[0].matrix[0], 0.5f);
    EXPECT_EQ(flat[0].matrix[10], 0.5f / 8);
    EXPECT_EQ(flat[0].flags[0], 1);
  }
}

TEST(Overlays, BlobTilesAreReorderedIntoInstances) {
  // The eight values all differ, so any two swapped fields would show.
  const BlobTile tile{{0.25f, -0.5f}, {1, 2, 3}, 0.4f, 0.6f, 0.2f};
  const BlobInstance i = blob_instance(tile);
  EXPECT_EQ(i.centre, (std::array<float, 4>{1, 2, 3, 0.2f}));
  EXPECT_EQ(i.shape, (std::array<float, 4>{0.4f, 0.6f, 0.25f, -0.5f}));
}

class OverlayBuffers : public testing::RendererFixture {};

TEST_F(OverlayBuffers, PropsGrowInPowersOfTwoAndBlobsStopAtTheCapacity) {
  // 769 is one more than the capacity expected below, the smallest list that forces growth. The
  // last prop is marked to prove that the tail is written too.
  std::vector<Prop> props(769);
  props[768].uv = {9, 9, 9, 9};
  r().reserve_props(std::span(props).first(1));
  EXPECT_EQ(r().prop_capacity, 768u);
  EXPECT_EQ(r().prop_count, 1u);
  // Kept to show that an empty write leaves the same buffer in place.
  const gpu::Buffer first = r().prop_buffer;
  r().reserve_props({});
  EXPECT_EQ(r().prop_count, 0u);
  EXPECT_EQ(r().prop_buffer, first);
  r().reserve_props(props);
  EXPECT_EQ(r().prop_capacity, 1024u);
  EXPECT_EQ(r().prop_buffer->size, 1024u * 96);
  EXPECT_EQ(r().prop_count, 769u);
  // Prop 768 starts at 768 × 96, and its uv follows the 64 bytes of the matrix.
  auto bytes = r().gpu.queue.read_buffer(r().prop_buffer, 768 * 96 + 64, 4);
  ASSERT_TRUE(bytes);
  float u = 0;
  std::memcpy(&u, bytes->data(), 4);
  EXPECT_EQ(u, 9);

  std::vector<BlobTile> tiles(5000);
  // Index 4095 is the last tile that fits; the 904 after it are dropped.
  tiles[4095].opacity = 0.5f;
  r().write_blob_shadows(tiles);
  EXPECT_EQ(r().blob_shadow_count, 4096u);
  // Opacity is the second float of shape, so it lies 16 + 4 = 20 bytes into the 32-byte record.
  bytes = r().gpu.queue.read_buffer(r().blob_shadow_buffer, 4095 * 32 + 20, 4);
  ASSERT_TRUE(bytes);
  std::memcpy(&u, bytes->data(), 4);
  EXPECT_EQ(u, 0.5f);
  r().write_blob_shadows({});
  EXPECT_EQ(r().blob_shadow_count, 0u);

  EXPECT_EQ(grown_capacity(0), 1u);
  EXPECT_EQ(grown_capacity(1), 1u);
  EXPECT_EQ(grown_capacity(1025), 2048u);
}

// A stone box, a blob shadow on the ground beside it and the outline of a cell, over the sky
// of an empty world, seen in Classic.
TEST_F(OverlayBuffers, BoxShadowAndOutlineMatchTheirReference) {
  constexpr uint32_t kSide = 64;
  texture::Image stone{std::vector<uint8_t>(16 * 16 * 4), 16, 16};
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      uint8_t* s = &stone.pixels[(y * 16 + x) * 4];
      // Squares of 4 × 4 pixels alternate between 100 and 150, which makes a wrong or flipped
      // rectangle easier to see than a plain colour would.
      const uint8_t grey = static_cast<uint8_t>(((x / 4 + y / 4) % 2) ? 150 : 100);
      s[0] = grey, s[1] = static_cast<uint8_t>(grey - 20), s[2] = 60, s[3] = 255;
    }
  }
  const texture::Atlas atlas = texture::build_atlas({std::nullopt, stone}, 2);
  r().replace_atlas(atlas);
  const float side = static_cast<float>(atlas.tiles_per_row * texture::kTileSize);
  // The rectangle starts 8 pixels into the second tile of the first row and spans 16 pixels, the
  // size of the stone image.
  const std::array<float, 4> uv{(texture::kTileSize + 8) / side, 8 / side, (texture::kTileSize + 24) / side, 24 / side};

  gpu::Texture target = r().gpu.device.create_texture(
      {.label = "surface",
       .size = {kSide, kSide, 1},
       .format = r().target_format,
       .usage = gpu::TextureUsage::RENDER_ATTACHMENT | gpu::TextureUsage::COPY_SRC});
  gpu::TextureView view = r().gpu.device.create_view(target);
  Camera camera;
  camera.local = {8, 8, 8};
  camera.pitch = -0.35f;
  camera.fov = 70.0f * 3.14159265f / 180.0f;
  // The frame has to come first: the overlay pass below loads the colour and depth that it leaves
  // behind.
  r().render_frame(view, camera, kSide, kSide);

  // A block box one block across, turned a little, 4 blocks ahead and a block down.
  Mat4 base = translation(-0.6f, -1.5f, 4);
  // A turn of 0.5 radians about y changes only the x and z columns, so the translation set above
  // stays.
  const float c = std::cos(0.5f), s = std::sin(0.5f);
  base[0] = c, base[2] = -s, base[8] = s, base[10] = c;
  const std::vector<Prop> props = item_props(base, 0.5f, kFullOccupancy, uv, false, std::nullopt, std::nullopt);
  r().reserve_props(props);
  // One tile of a disc of radius 0.8 on the ground at y = -2 to the right.
  const BlobTile blob{{0, 0}, {0.9f, -1.99f, 4}, 0.8f, 0.9f, 1.0f};
  // At y = -1.99 the tile floats 0.01 above the ground plane. Its half-width equals the radius, so
  // this one tile covers the whole disc.
  r().write_blob_shadows(std::span(&blob, 1));
  const std::array<float, 3> cell{-1.5f, -6.0f, 9.0f};
  r().write_selection_boxes(std::span(&cell, 1));

  const gpu::Device& device = r().gpu.device;
  auto blobs = blob_pipeline(device, shader_module(device, "blob.wgsl"), r().world_bind_layout, r().target_format);
  auto boxes = prop_pipeline(device, shader_module(device, "prop.wgsl"), r().world_bind_layout, r().target_format);
  auto lines =
      selection_pipeline(device, shader_module(device, "selection.wgsl"), r().world_bind_layout, r().target_format);
  gpu::CommandEncoder encoder = device.create_command_encoder("overlays");
  {
    gpu::RenderPass pass = encoder.begin_render_pass(
        {.label = "world",
         .color_attachments = {{.view = view, .load = gpu::LoadOp::Load, .store = gpu::StoreOp::Store}},
         .depth_attachment = gpu::RenderPassDepthAttachment{.view = r().depth.view, .load = gpu::LoadOp::Load}});
    // The three pipeline layouts share the world layout as group 0, so one binding serves every
    // draw in the pass.
    pass.set_bind_group(0, r().world_bind_group);
    // Boxes go first because they alone write depth, which the shadow and the lines are then
    // tested against.
    pass.set_pipeline(boxes);
    pass.set_vertex_buffer(0, r().prop_buffer);
    // Six faces of two triangles need 36 vertices per box; a shadow tile needs 6. The line draw
    // passes its count as vertices, not instances.
    pass.draw(36, r().prop_count);
    pass.set_pipeline(blobs);
    pass.set_vertex_buffer(0, r().blob_shadow_buffer);
    pass.draw(6, r().blob_shadow_count);
    pass.set_pipeline(lines);
    pass.set_vertex_buffer(0, r().selection_buffer);
    pass.draw(r().selection_count);
  }
  // The inner scope has already ended the pass object's life, so the encoder is finished without
  // an open pass on it.
  r().gpu.queue.submit(encoder.finish());
  const gt::Image image = gt::read_rgba8(device, target);
  EXPECT_TRUE(gt::matches_reference(image, "client/render/testdata/overlays_classic.png", 3, 0.99));
  EXPECT_TRUE(gt::no_gl_errors(device));
}

}  // namespace
}  // namespace varnok::client::render
