/*
 * Checks the view model in two stages. The plain tests call build_held_mesh and block_cells and
 * compare the boxes with numbers worked out by hand, without a GPU. The ViewmodelPass tests use
 * the fixture's headless renderer, draw into a 64 by 64 target and read the pixels back. One
 * drives its own Viewmodel through create, write_instances and draw, while the other sets the
 * renderer's pieces and lets render_frame show them under changing light.
 */
#include "client/render/viewmodel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "client/gpu/testing/headless.h"
#include "client/render/renderer.h"
#include "client/render/testing/test_renderer.h"

namespace varnok::client::render {
namespace {

namespace gt = gpu::testing;

// The tolerance covers rounding in the sine and cosine behind each placement. The message names
// the component that is off.
void expect_near(const std::array<float, 4>& actual, const std::array<float, 4>& expected, float tolerance = 1e-4f) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

TEST(Viewmodel, ArmsFollowTheHandAndTheSwing) {
  // A default hand holds nothing, which gives the right hand its bare arm and the left hand no
  // boxes.
  HandView empty;
  auto right = Viewmodel::build_held_mesh(Hand::Right, empty);
  ASSERT_EQ(right.size(), 1u);
  expect_near(right[0].placement, {0.36f, -0.33f, -0.55f, 0.45f});
  expect_near(right[0].size, {0.055f, 0.13f, 0.055f, 0});
  EXPECT_EQ(right[0].uv, (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_TRUE(Viewmodel::build_held_mesh(Hand::Left, empty).empty());

  HandView swinging;
  // Halfway through the swing the sine is 1, so every term has its full effect: y is -0.33 - 0.06,
  // z is -0.55 + 0.12 and the roll is 0.45 + 0.9.
  swinging.swing = 0.5f;
  expect_near(Viewmodel::build_held_mesh(Hand::Right, swinging)[0].placement, {0.36f, -0.39f, -0.43f, 1.35f});
}

TEST(Viewmodel, HeldBlocksSitAtTheGrip) {
  HandView block;
  block.holds = 1;
  block.item_rect = {0.5f, 0.25f, 0.75f, 0.5f};
  // With all 27 cells set the block is one cube, not 27 boxes, hence two pieces with the arm.
  block.cell_mask = 0x7FFFFFF;
  auto left = Viewmodel::build_held_mesh(Hand::Left, block);
  ASSERT_EQ(left.size(), 2u);
  expect_near(left[0].placement, {-0.36f, -0.33f, -0.55f, -0.45f});
  // The height is -0.33 + 0.114 * cos(0.45) = -0.2273, and the block rolls by 0.4 of the arm's
  // -0.45.
  expect_near(left[1].placement, {-0.3104f, -0.2273f, -0.55f, -0.18f});
  expect_near(left[1].size, {0.085f, 0.085f, 0.085f, 0});
  EXPECT_EQ(left[1].uv, block.item_rect);
  auto right = Viewmodel::build_held_mesh(Hand::Right, block);
  expect_near(right[1].placement, {0.4096f, -0.2273f, -0.55f, 0.18f});

  HandView partial = block;
  // Bits 0, 13 and 26 are two opposite corners and the centre. Their boxes follow the arm in bit
  // order, at indices 1 to 3.
  partial.cell_mask = 1u | 1u << 13 | 1u << 26;
  auto cells = Viewmodel::build_held_mesh(Hand::Right, partial);
  ASSERT_EQ(cells.size(), 4u);
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_FLOAT_EQ(cells[i].size[0], 0.028333334f);
    EXPECT_EQ(cells[i].uv, block.item_rect) << "a partial block shows its whole tile per cell";
  }

  HandView mixed = partial;
  mixed.per_cell = 1;
  mixed.cell_rects[13] = {0.1f, 0.2f, 0.3f, 0.4f};
  auto own = Viewmodel::build_held_mesh(Hand::Right, mixed);
  ASSERT_EQ(own.size(), 4u);
  // own[2] is the second set bit, cell 13. Cell 0 in own[1] was given no rectangle, so its zeros
  // come through and item_rect does not stand in for them.
  EXPECT_EQ(own[2].uv, mixed.cell_rects[13]);
  EXPECT_EQ(own[1].uv, (std::array<float, 4>{0, 0, 0, 0}));

  // The last of these boxes is cell 4, the middle of the far layer: x and y are 0 and z is one
  // cell step back.
  const auto five = Viewmodel::block_cells(0b11111);
  ASSERT_EQ(five.size(), 5u);
  EXPECT_FLOAT_EQ(five[4].offset[0], 0.0f);
  EXPECT_FLOAT_EQ(five[4].offset[1], 0.0f);
  EXPECT_FLOAT_EQ(five[4].offset[2], -0.056666668f);
}

TEST(Viewmodel, FlatItemsBecomePixelColumnsOrOneSlab) {
  HandView item;
  item.holds = 1;
  item.flat = 1;
  item.item_rect = {0, 0, 1, 1};
  item.has_opaque_mask = 1;
  int opaque = 0;
  for (int row = 0; row < 16 && opaque < 40; ++row) {
    // Every second column is set, eight to a row, so 40 pixels fill rows 0 to 4. With the arm that
    // makes 41 pieces.
    for (int bit = 0; bit < 16 && opaque < 40; bit += 2, ++opaque) item.opaque_mask[row] |= uint16_t(1u << bit);
  }
  auto pixels = Viewmodel::build_held_mesh(Hand::Right, item);
  ASSERT_EQ(pixels.size(), 41u);
  expect_near(pixels[1].size, {0.0053125f, 0.0053125f, 0.010625f, 0});
  // The top-left pixel sits at (-0.0796875, 0.0796875) from the grip before rolling.
  const float theta = 0.45f, phi = 0.4f * theta;
  const float gx = 0.36f + 0.114f * std::sin(theta), gy = -0.33f + 0.114f * std::cos(theta);
  // This is 15/16 of the half width 0.085, the centre of the outermost of sixteen pixels.
  const float x = -0.0796875f, y = 0.0796875f;
  EXPECT_NEAR(pixels[1].placement[0], gx + x * std::cos(phi) - y * std::sin(phi), 1e-4);
  EXPECT_NEAR(pixels[1].placement[1], gy + x * std::sin(phi) + y * std::cos(phi), 1e-4);

  // A mask that is present but empty and a mask that is absent both have to end as the single
  // slab.
  item.opaque_mask = {};
  auto slab = Viewmodel::build_held_mesh(Hand::Right, item);
  ASSERT_EQ(slab.size(), 2u);
  expect_near(slab[1].size, {0.085f, 0.085f, 0.010625f, 0});
  item.has_opaque_mask = 0;
  EXPECT_EQ(Viewmodel::build_held_mesh(Hand::Right, item).size(), 2u);
}

class ViewmodelPass : public testing::RendererFixture {};

TEST_F(ViewmodelPass, PiecesGrowTheBufferAndDrawOverTheFrame) {
  constexpr uint32_t kSide = 64;
  texture::Image wood{std::vector<uint8_t>(16 * 16 * 4), 16, 16};
  for (uint32_t i = 0; i < 16 * 16; ++i) {
    // The stripes are four pixels wide: columns 0 to 3 take the dark colour, 4 to 7 the light one.
    const bool stripe = (i % 16) / 4 % 2;
    wood.pixels[i * 4] = stripe ? 160 : 120, wood.pixels[i * 4 + 1] = stripe ? 110 : 80;
    wood.pixels[i * 4 + 2] = 50, wood.pixels[i * 4 + 3] = 255;
  }
  const texture::Atlas atlas = texture::build_atlas({std::nullopt, wood}, 2);
  r().replace_atlas(atlas);
  const float side = static_cast<float>(atlas.tiles_per_row * texture::kTileSize);
  // The wood is the second entry, so its tile starts at kTileSize. The rectangle begins 8 texels
  // into the tile and spans 16, the width of the image.
  const std::array<float, 4> tile{(texture::kTileSize + 8) / side, 8 / side, (texture::kTileSize + 24) / side, 24 / side};

  Viewmodel vm = Viewmodel::create(r().gpu, r().atlas.view, r().atlas_sampler, r().target_format);
  const gpu::Buffer first = vm.instances;
  // One piece more than the initial 514 is the smallest count that forces a new buffer. Keeping
  // the old handle in first shows that it was replaced.
  std::vector<Piece> many(515);
  vm.write_instances(r().gpu, identity_matrix(), {1, 1, 1}, many);
  EXPECT_EQ(vm.capacity, 1024u);
  EXPECT_EQ(vm.instances->size, 1024u * 64);
  EXPECT_NE(vm.instances, first);

  const gpu::Device& device = r().gpu.device;
  const auto [target, view] = testing::test_target(r(), kSide);
  Camera camera = testing::test_camera();
  // The world is drawn first, because the hands' pass loads the target instead of clearing it.
  r().render_frame(view, camera, kSide, kSide);

  HandView right;
  right.holds = 1;
  right.item_rect = tile;
  right.cell_mask = 0x7FFFFFF;
  right.swing = 0.2f;
  HandView left = right;
  // Cells 0 to 2 and 9 to 11 are the bottom rows of the far and middle layers, six boxes in all.
  left.cell_mask = 0b111 | 0b111 << 9;
  left.swing = 0;
  std::vector<Piece> pieces = Viewmodel::build_held_mesh(Hand::Right, right);
  for (const Piece& p : Viewmodel::build_held_mesh(Hand::Left, left)) pieces.push_back(p);
  vm.rebind_atlas(r().gpu, r().atlas.view, r().atlas_sampler);
  // Two right pieces and seven left ones replace the earlier 515. The count falls to 9 while the
  // larger buffer stays.
  vm.write_instances(r().gpu, projection_matrix(camera, 1.0f), {1, 1, 1}, pieces);

  gpu::CommandEncoder encoder = device.create_command_encoder("hands");
  {
    // The enclosing braces destroy the pass before the encoder is finished.
    gpu::RenderPass pass = encoder.begin_render_pass(
        {.label = "viewmodel",
         .color_attachments = {{.view = view, .load = gpu::LoadOp::Load, .store = gpu::StoreOp::Store}}});
    vm.draw(pass);
  }
  r().gpu.queue.submit(encoder.finish());
  const gt::Image image = gt::read_rgba8(device, target);
  EXPECT_TRUE(gt::matches_reference(image, "client/render/testdata/viewmodel.png", 3, 0.99));
  EXPECT_TRUE(gt::no_gl_errors(device));
}

// A held block at night through the renderer's own frame: under the open sky it takes the
// moonlight the player's figure stands in, beside a lamp the lamp's colour, and only a figure
// in full daylight leaves it at full brightness.
TEST_F(ViewmodelPass, HeldBlockIsLitLikeThePlayerAtNight) {
  constexpr uint32_t kSide = 64;
  texture::Image stone{std::vector<uint8_t>(16 * 16 * 4), 16, 16};
  for (uint32_t i = 0; i < 16 * 16; ++i) {
    // The grey runs from 150 to 210 in steps of 15; pixel 1 has 7 % 5 = 2 and so 180. Equal
    // channels mean the block adds no hue of its own to the sums below.
    const uint8_t grey = static_cast<uint8_t>(150 + (i * 7 % 5) * 15);
    stone.pixels[i * 4] = grey, stone.pixels[i * 4 + 1] = grey, stone.pixels[i * 4 + 2] = grey;
    stone.pixels[i * 4 + 3] = 255;
  }
  const texture::Atlas atlas = texture::build_atlas({std::nullopt, stone}, 2);
  r().replace_atlas(atlas);
  const float side = static_cast<float>(atlas.tiles_per_row * texture::kTileSize);
  HandView hand;
  hand.holds = 1;
  hand.item_rect = {(texture::kTileSize + 8) / side, 8 / side, (texture::kTileSize + 24) / side, 24 / side};
  hand.cell_mask = 0x7FFFFFF;
  r().viewmodel_pieces = Viewmodel::build_held_mesh(Hand::Right, hand);
  // A moonlit night in Classic.
  r().lighting_mode = 1;
  r().sun_colour = {0.55f, 0.6f, 0.8f};
  r().sun_intensity = 0.12f;
  r().light_floor = 0.02f;
  r().sky_colour = {0.02f, 0.03f, 0.06f};
  r().sun_direction = {0.0f, 0.97f, 0.24f};

  const auto [target, view] = testing::test_target(r(), kSide);
  const Camera camera = testing::test_camera();
  // The hands' light is not an argument of render_frame. It is carried by the one figure here,
  // which own_figure_last marks as the player's own.
  auto frame = [&](std::array<float, 4> light) {
    Figure own;
    own.light = light;
    r().figures.builtin_figures = {own};
    r().figures.own_figure_last = true;
    r().render_frame(view, camera, kSide, kSide);
    return gt::read_rgba8(r().gpu.device, target);
  };
  // The summed colour of the hand's pixels: those that differ from the same frame without it.
  const std::vector<Piece> pieces = r().viewmodel_pieces;
  // Both frames use the same light, so the world cancels out and the pixels that differ belong to
  // the hand. The saved pieces are put back before the second frame, ready for the next call.
  auto hand_colour = [&](std::array<float, 4> light) {
    r().viewmodel_pieces = {};
    const gt::Image bare = frame(light);
    r().viewmodel_pieces = pieces;
    const gt::Image image = frame(light);
    std::array<int, 3> sum{};
    for (uint32_t y = 0; y < image.height; ++y) {
      for (uint32_t x = 0; x < image.width; ++x) {
        const auto p = image.pixel(x, y);
        if (p == bare.pixel(x, y)) continue;
        for (int c = 0; c < 3; ++c) sum[c] += p[c];
      }
    }
    return sum;
  };
  auto brightness = [](std::array<int, 3> s) { return s[0] + s[1] + s[2]; };

  EXPECT_TRUE(gt::matches_reference(frame({1, 0, 0, 0}), "client/render/testdata/viewmodel_night.png", 3, 0.99));
  const auto open_sky = hand_colour({1, 0, 0, 0});
  // The lamp light has no sky part, just a colour in the last three components.
  const auto lamp = hand_colour({0, 0.9f, 0.55f, 0.2f});
  EXPECT_GT(brightness(lamp), brightness(open_sky));
  // Red must exceed one and a half times blue, written without division to stay in whole numbers.
  EXPECT_GT(2 * lamp[0], 3 * lamp[2]) << "the lamp's warm colour";
  r().sun_colour = {1, 1, 1};
  r().sun_intensity = 1;
  // open_sky was summed under the night sun, before the two lines above changed it. The same
  // figure light in full sun must be over three times as bright.
  EXPECT_LT(brightness(open_sky) * 3, brightness(hand_colour({1, 0, 0, 0})));
  EXPECT_TRUE(gt::no_gl_errors(r().gpu.device));
}

}  // namespace
}  // namespace varnok::client::render
