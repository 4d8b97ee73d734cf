// The front screen drawn headless through the "hud" pass and compared with its reference
// picture: the panel, the tab bar, world rows with their painted symbols and the forms.
#include <gtest/gtest.h>

#include "client/front/screen.h"
#include "client/gpu/testing/headless.h"
#include "client/ui/fonts.h"
#include "client/ui/hud_pass.h"

namespace varnok::client::front {
namespace {

using gpu::testing::headless_device;
using gpu::testing::Image;
using gpu::testing::read_rgba8;

TEST(FrontRender, PlayTabMatchesReference) {
  constexpr uint32_t kWidth = 400, kHeight = 300;
  const gpu::Device* device = headless_device();
  if (!device) GTEST_SKIP();
  device->take_errors();
  ui::UiContext ui;
  ui::UiRenderer renderer(*device);
  gpu::Texture target = device->create_texture({.label = "frame",
                                                .size = {kWidth, kHeight, 1},
                                                .format = gpu::TextureFormat::Rgba8Unorm,
                                                .usage = gpu::TextureUsage::RENDER_ATTACHMENT |
                                                         gpu::TextureUsage::COPY_SRC});
  gpu::TextureView view = device->create_view(target);

  std::vector<Entry> worlds = {Entry{"Home", WorldList::Local{"worlds/home"}, {}, {}, 2},
                               Entry{"Pub", WorldList::Remote{"pub.example:4433"}, {}, {}, 1}};
  FrontScreen screen(std::move(worlds), ModList{}, std::nullopt,
                     update::UpdateStatus::new_shared_with(std::nullopt, update::UpdateSettings{}));
  config::Config config;
  // The third frame draws what a settled screen draws.
  for (int frame = 0; frame < 3; ++frame) {
    ui.begin_frame({kWidth, kHeight});
    EXPECT_TRUE(screen.show(ui, config, ui::builtin_font()).is_none());
    ui::FullOutput output = ui.end_frame();
    auto encoder = device->create_command_encoder("clear");
    encoder.begin_render_pass({.label = "world", .color_attachments = {{.view = view, .clear_value = {0.1, 0.2, 0.3, 1}}}})
        .end();
    device->queue().submit(encoder.finish());
    ui::HudGraphics graphics{*device, renderer, ui, 1.0f, kWidth, kHeight};
    ui::draw_hud_pass(graphics, std::move(output.shapes), std::move(output.textures), view);
  }
  Image image = read_rgba8(*device, target);
  // Outside the panel the world shows.
  EXPECT_EQ(image.pixel(2, 150), (std::array<uint8_t, 4>{26, 51, 76, 255}));
  EXPECT_TRUE(gpu::testing::matches_reference(image, "client/front/testdata/play_tab.png", 2, 0.99));
  EXPECT_TRUE(gpu::testing::no_gl_errors(*device));
}

}  // namespace
}  // namespace varnok::client::front
