// The "hud" pass drawn headless on llvmpipe: a themed window with a nine-slice sheet and a
// themed button over a black target, compared with its reference picture, and the pass's
// blending and texture lifetimes.
#include "client/ui/hud_pass.h"
#include "client/ui/testing/ui_frame.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "client/gpu/testing/headless.h"
#include "client/ui/fonts.h"
#include "client/ui/theme.h"
#include "client/ui/widgets.h"

namespace varnok::client::ui {
namespace {

using gpu::testing::headless_device;
using gpu::testing::Image;
using gpu::testing::read_rgba8;

constexpr uint32_t kWidth = 128, kHeight = 96;

// A w x h picture: a `border`-pixel frame in `edge`, the inside in `inside` (straight alpha).
RgbaImage framed_picture(uint32_t w, uint32_t h, uint32_t border, std::array<uint8_t, 4> edge,
                         std::array<uint8_t, 4> inside) {
  RgbaImage image{w, h, {}};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      bool on_edge = x < border || y < border || x >= w - border || y >= h - border;
      const auto& c = on_edge ? edge : inside;
      image.rgba.insert(image.rgba.end(), c.begin(), c.end());
    }
  }
  return image;
}

ContentHash hash_of(std::string_view name) { return ContentHash::of(name); }

class HudPass : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = headless_device();
    if (!device_) GTEST_SKIP();
    device_->take_errors();
    frame_.emplace(*device_, kWidth, kHeight);
  }
  void TearDown() override {
    if (device_) {
      EXPECT_TRUE(gpu::testing::no_gl_errors(*device_));
    }
  }

  void clear(gpu::Color colour) { frame_->clear(colour); }
  void draw(FullOutput output) { frame_->draw(ui_, std::move(output)); }

  const gpu::Device* device_ = nullptr;
  UiContext ui_;
  std::optional<testing::UiFrameTarget> frame_;
};

TEST_F(HudPass, ThemedWindowWithSheetAndButtonMatchesReference) {
  UiTheme theme;
  theme.mod_id = "look";
  theme.background = UiTheme::colour("#203040");
  theme.button = UiTheme::colour("#405060");
  theme.accent = UiTheme::colour("#e0a000");
  theme.text = UiTheme::colour("#ffffff");
  theme.sheet = hash_of("sheet");
  theme.button_picture = hash_of("button");
  PictureTextures pictures;
  pictures.register_picture(*theme.sheet, framed_picture(12, 12, 3, {200, 40, 40, 255}, {0, 0, 0, 0}));
  pictures.register_picture(*theme.button_picture, framed_picture(9, 9, 2, {40, 200, 40, 255}, {40, 200, 40, 96}));
  ModFonts fonts;

  // The second frame draws what a settled interface draws.
  for (int frame = 0; frame < 2; ++frame) {
    ThemeLook look = UiTheme::reapply(theme, ui_, fonts, pictures);
    ASSERT_TRUE(look.sheet && look.button);
    ui_.begin_frame({kWidth, kHeight});
    ImGui::SetNextWindowPos(ImVec2(4, 4));
    ImGui::SetNextWindowSize(ImVec2(120, 62));
    ImGui::Begin("themed", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize);
    ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    paint_nine_slice(Painter::whole_window(), look.sheet->texture, pos, ImVec2(pos.x + size.x, pos.y + size.y), 1.0f,
                     look.sheet->width, look.sheet->height);
    label(ui_, "Varnok", kHeadingText);
    nine_slice_button(ui_, look.button, "Play");
    ImGui::End();
    // A plain panel in a half-transparent grey.
    ImGui::SetNextWindowPos(ImVec2(0, 72));
    ImGui::SetNextWindowSize(ImVec2(128, 24));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, *UiTheme::colour("#80808080"));
    ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    clear({0, 0, 0, 1});
    draw(ui_.end_frame());
  }
  Image image = frame_->read();
  // Premultiplied end to end: (64, 64, 64, 128) over black stays 64, not darkened to 32.
  EXPECT_EQ(image.pixel(64, 90), (std::array<uint8_t, 4>{64, 64, 64, 255}));
  // The sheet's frame lies over the window's corner.
  EXPECT_EQ(image.pixel(5, 5), (std::array<uint8_t, 4>{200, 40, 40, 255}));
  // Outside every window the world (black) shows.
  EXPECT_EQ(image.pixel(126, 70), (std::array<uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_TRUE(gpu::testing::matches_reference(image, "client/ui/testdata/themed_window.png", 2, 0.99));
}

TEST_F(HudPass, EmptyFrameKeepsTheWorldAndFreesTexturesAfterSubmit) {
  clear({0.25, 0.5, 0.75, 1});
  ui_.begin_frame({kWidth, kHeight});
  FullOutput output = ui_.end_frame();
  ASSERT_TRUE(output.shapes.commands.empty());
  // A picture made and dropped in the same frame: created first, freed only after the submit.
  PictureTextures pictures;
  pictures.register_picture(hash_of("p"), framed_picture(2, 2, 1, {1, 2, 3, 255}, {1, 2, 3, 255}));
  auto id = pictures.texture_for(ui_, hash_of("p"));
  ASSERT_TRUE(id);
  pictures = PictureTextures();
  TexturesDelta delta = ui_.textures()->take_delta();
  ASSERT_EQ(delta.set.size(), 1u);
  ASSERT_EQ(delta.free, std::vector<TextureId>{*id});
  output.textures.set.insert(output.textures.set.end(), std::make_move_iterator(delta.set.begin()),
                             std::make_move_iterator(delta.set.end()));
  output.textures.free = delta.free;
  draw(std::move(output));
  EXPECT_EQ(frame_->renderer().texture_count(), 1u);  // the font atlas stays, the picture is gone
  Image image = frame_->read();
  EXPECT_EQ(image.pixel(0, 0), (std::array<uint8_t, 4>{64, 128, 191, 255}));
  EXPECT_EQ(image.pixel(127, 95), (std::array<uint8_t, 4>{64, 128, 191, 255}));
}

TEST_F(HudPass, PixelsPerPointScaleThePanel) {
  // Zoom 1.25 on a display at 150 %: 1.875 pixels per point, so a 32-point panel covers 60 pixels.
  ui_.zoom_factor = 1.25f;
  ui_.window_scale = 1.5f;
  clear({0, 0, 0, 1});
  ui_.begin_frame({kWidth, kHeight});
  ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(32, 32), rgba(255, 255, 255, 255));
  FullOutput output = ui_.end_frame();
  frame_->draw(ui_, std::move(output), 1.5f);
  Image image = frame_->read();
  EXPECT_EQ(image.pixel(59, 59)[0], 255);
  EXPECT_EQ(image.pixel(60, 30)[0], 0);
  EXPECT_EQ(image.pixel(30, 60)[0], 0);
}

// On an sRGB target the pass blends in linear light and the target encodes again: opaque
// interface colours land unchanged, not brightened by a second encoding.
TEST_F(HudPass, OpaqueColoursLandUnchangedOnAnSrgbTarget) {
  auto srgb = device_->create_texture({.label = "srgb-frame",
                                       .size = {kWidth, kHeight, 1},
                                       .format = gpu::TextureFormat::Rgba8UnormSrgb,
                                       .usage = gpu::TextureUsage::RENDER_ATTACHMENT | gpu::TextureUsage::COPY_SRC});
  auto view = device_->create_view(srgb);
  ui_.begin_frame({kWidth, kHeight});
  ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(64, 96), rgba(200, 40, 90, 255));
  FullOutput output = ui_.end_frame();
  auto encoder = device_->create_command_encoder("clear");
  encoder.begin_render_pass({.label = "world", .color_attachments = {{.view = view, .clear_value = {0, 0, 0, 1}}}})
      .end();
  device_->queue().submit(encoder.finish());
  HudGraphics graphics{*device_, frame_->renderer(), ui_, 1.0f, kWidth, kHeight};
  draw_hud_pass(graphics, std::move(output.shapes), std::move(output.textures), view);
  Image image = read_rgba8(*device_, srgb);
  auto p = image.pixel(10, 10);
  EXPECT_NEAR(p[0], 200, 1);
  EXPECT_NEAR(p[1], 40, 1);
  EXPECT_NEAR(p[2], 90, 1);
  EXPECT_EQ(image.pixel(100, 10), (std::array<uint8_t, 4>{0, 0, 0, 255}));
}

// A mod font's glyphs (rasterized by FreeType, not by the atlas builder) sit on the built-in
// font's baseline and keep their own shapes, here at two pixels per point.
TEST_F(HudPass, ModFontGlyphsShareTheBuiltInBaseline) {
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", std::ios::binary);
  std::vector<uint8_t> serif((std::istreambuf_iterator<char>(in)), {});
  ModFonts fonts;
  ASSERT_TRUE(fonts.add("m:serif", serif)) << "fonts-dejavu-core provides DejaVuSerif.ttf";
  ASSERT_TRUE(rebuild_font_definitions(fonts, ui_, builtin_font()).empty());
  ui_.zoom_factor = 2.0f;
  for (int frame = 0; frame < 2; ++frame) {
    clear({0, 0, 0, 1});
    ui_.begin_frame({kWidth, kHeight});
    ImDrawList* list = ImGui::GetForegroundDrawList();
    list->AddLine(ImVec2(0, 10), ImVec2(64, 10), rgba(255, 0, 0, 255));
    list->AddText(ui_.font_for(kProportionalFamily), 12.0f, ImVec2(1, 1), rgba(255, 255, 255, 255), "Agx1");
    list->AddText(ui_.font_for("mod-font-m:serif"), 12.0f, ImVec2(32, 1), rgba(255, 255, 255, 255), "Agx1");
    list->AddText(ui_.font_for("mod-font-m:serif"), 20.0f, ImVec2(1, 20), rgba(255, 255, 255, 255),
                  "Serif \xe2\x82\xac");
    draw(ui_.end_frame());
  }
  Image image = frame_->read();
  EXPECT_TRUE(gpu::testing::matches_reference(image, "client/ui/testdata/mod_font.png", 2, 0.99));
}

}  // namespace
}  // namespace varnok::client::ui
