// A compact dialog drawn headless through the "hud" pass and compared with its reference
// picture: a label, a button, a slider, a checkbox and a three-slot grid with one stack.
#include <gtest/gtest.h>

#include "client/dialog/testing/dialog_harness.h"
#include "client/gpu/testing/headless.h"
#include "client/ui/testing/ui_frame.h"

namespace varnok::client::dialog {
namespace {

using gpu::testing::headless_device;
using gpu::testing::Image;
using testing::widget;

TEST(DialogRender, CompactDialogMatchesReference) {
  constexpr uint32_t kWidth = 256, kHeight = 192;
  const gpu::Device* device = headless_device();
  if (!device) GTEST_SKIP();
  device->take_errors();
  cui::UiContext ui;
  cui::testing::UiFrameTarget frame(*device, kWidth, kHeight);

  wui::Widget root = widget(wui::Container{wui::Direction::Column, 4, 0, wui::Align::Start}, {},
                            {widget(wui::Label{"Trade"}), widget(wui::Button{"Buy"}, "buy"),
                             widget(wui::Slider{0, 10, 7}, "amount"), widget(wui::Checkbox{"Gift", true}, "gift"),
                             widget(wui::ItemGrid{"shop", 3, 0, 3})});
  OpenDialogs dialogs;
  dialogs["m:shop"] = net::NetEvent::Dialog{"m:shop", wui::tree::build(std::move(root)).nodes, true};
  std::map<std::string, std::vector<std::optional<wire::WireStack>>> slots;
  // A stack over a block and one under it, with the pointer on the second: the slots and the
  // tooltip write quantities the one way the HUD and the mod guide do.
  slots["shop"] = {std::nullopt, wire::WireStack{3, 29, 0, {}, {}}, wire::WireStack{3, 18, 0, {}, {}}};
  const std::map<MaterialId, std::string> names{{3, "Grass"}};
  std::map<std::string, wire::WireStack> carried;
  // A stand-in icon: a plain orange square.
  SlotIcons icons;
  icons.paint = [](ImDrawList& list, ImVec2 min, ImVec2 max, MaterialId, uint32_t, std::span<const MaterialId>) {
    list.AddRectFilled(min, max, IM_COL32(200, 120, 40, 255));
  };
  icons.names = &names;
  std::map<std::string, DialogState> states;
  cui::ModFonts fonts;

  // The fourth frame draws what a settled window draws, its tooltip come up.
  for (int round = 0; round < 4; ++round) {
    ui.io().MousePos = ImVec2(146, 148);
    ui.begin_frame({kWidth, kHeight});
    EventList events = DialogWindow::show(states, ui, dialogs, Views{&slots, &carried}, icons, {}, fonts, kWidth,
                                          kHeight, 0, cui::ThemeLook{});
    EXPECT_TRUE(events.empty());
    cui::FullOutput output = ui.end_frame();
    frame.clear({0.1, 0.2, 0.3, 1});
    frame.draw(ui, std::move(output));
  }
  Image image = frame.read();
  // Outside the window the world shows.
  EXPECT_EQ(image.pixel(2, 2), (std::array<uint8_t, 4>{26, 51, 76, 255}));
  EXPECT_TRUE(gpu::testing::matches_reference(image, "client/dialog/testdata/compact_dialog.png", 3, 0.99));
  EXPECT_TRUE(gpu::testing::no_gl_errors(*device));
}

}  // namespace
}  // namespace varnok::client::dialog
