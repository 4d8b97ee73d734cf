// The front screen drawn headless through the "hud" pass and compared with its reference
// picture: the panel, the tab bar, world rows with their painted symbols and the forms.
#include <gtest/gtest.h>

#include "client/front/screen.h"
#include "client/gpu/testing/headless.h"
#include "client/ui/fonts.h"
#include "client/ui/testing/ui_frame.h"

namespace varnok::client::front {
namespace {

using gpu::testing::headless_device;
using gpu::testing::Image;

TEST(FrontRender, PlayTabMatchesReference) {
  constexpr uint32_t kWidth = 400, kHeight = 300;
  const gpu::Device* device = headless_device();
  if (!device) GTEST_SKIP();
  device->take_errors();
  ui::UiContext ui;
  client::ui::testing::UiFrameTarget frame(*device, kWidth, kHeight);

  std::vector<Entry> worlds = {Entry{"Home", WorldList::Local{"worlds/home"}, {}, {}, 2},
                               Entry{"Pub", WorldList::Remote{"pub.example:4433"}, {}, {}, 1}};
  FrontScreen screen(std::move(worlds), ModList{}, std::nullopt,
                     update::UpdateStatus::new_shared_with(std::nullopt, update::UpdateSettings{}));
  config::Config config;
  // The third frame draws what a settled screen draws.
  for (int round = 0; round < 3; ++round) {
    ui.begin_frame({kWidth, kHeight});
    EXPECT_TRUE(screen.show(ui, config, ui::builtin_font()).is_none());
    ui::FullOutput output = ui.end_frame();
    frame.clear({0.1, 0.2, 0.3, 1});
    frame.draw(ui, std::move(output));
  }
  Image image = frame.read();
  // Outside the panel the world shows.
  EXPECT_EQ(image.pixel(2, 150), (std::array<uint8_t, 4>{26, 51, 76, 255}));
  EXPECT_TRUE(gpu::testing::matches_reference(image, "client/front/testdata/play_tab.png", 2, 0.99));
  EXPECT_TRUE(gpu::testing::no_gl_errors(*device));
}

// A folder whose mod.toml cannot be read, above the mod that loaded: the fault and the way
// out in full, wrapped inside the panel.
TEST(FrontRender, ModsTabShowsABrokenManifestAboveTheMods) {
  constexpr uint32_t kWidth = 640, kHeight = 400;
  const gpu::Device* device = headless_device();
  if (!device) GTEST_SKIP();
  device->take_errors();
  ui::UiContext ui;
  client::ui::testing::UiFrameTarget frame(*device, kWidth, kHeight);

  // Made by hand, not scanned: the tab scans a list's folder again as it opens.
  ModList mods;
  ModList::Entry meadow;
  meadow.id = "meadow";
  meadow.manifest.id = "meadow";
  meadow.manifest.name = "Meadow";
  meadow.manifest.description = "A small world to play.";
  mods.mods.push_back(meadow);
  mods.broken.push_back({"game/broken/mod.toml",
                         "could not parse `game/broken/mod.toml`: line 2, column 11: cannot read the key-value pair: "
                         "expected a value, saw the end of the line"});
  FrontScreen screen({}, std::move(mods), std::nullopt,
                     update::UpdateStatus::new_shared_with(std::nullopt, update::UpdateSettings{}));
  screen.tab = FrontTab::Mods;
  config::Config config;
  for (int round = 0; round < 3; ++round) {
    ui.begin_frame({kWidth, kHeight});
    EXPECT_TRUE(screen.show(ui, config, ui::builtin_font()).is_none());
    ui::FullOutput output = ui.end_frame();
    frame.clear({0.1, 0.2, 0.3, 1});
    frame.draw(ui, std::move(output));
  }
  Image image = frame.read();
  EXPECT_TRUE(gpu::testing::matches_reference(image, "client/front/testdata/mods_tab_broken.png", 2, 0.99));
  EXPECT_TRUE(gpu::testing::no_gl_errors(*device));
}

}  // namespace
}  // namespace varnok::client::front
