// Sheet geometry on a table of screens and reserves, and a sheet window drawn through ImGui.
#include "client/ui/sheet.h"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <cmath>

namespace varnok::client::ui {
namespace {

TEST(SheetGeometry, FollowsTheScreenAndTheReservedBand) {
  struct Case {
    float width, height, reserve;
    float w, h, x, y;
  };
  const Case cases[] = {
      {1920, 1080, 0, 1080, 810, 420, 135},
      {1000, 1080, 0, 900, 675, 50, 202.5f},  // the width cap binds, the height follows 4:3
      {1280, 720, 0, 720, 540, 280, 90},
      {1920, 1080, 130, 1080, 810, 420, 70},  // the sheet rises above the band
      {1920, 1080, 540, 720, 540, 600, 0},    // and shrinks once it has no room left
      {1920, 1080, 900, 720, 540, 600, 0},    // a band is at most half the screen
      {1920, 1080, -50, 1080, 810, 420, 135},
      {100, 100, 0, 160, 120, -30, 0},        // the smallest sheet, off both edges
      {0, 0, 0, 160, 120, -80, 0},
  };
  for (const Case& c : cases) {
    const ImVec2 size = pause_panel_size(c.width, c.height, c.reserve);
    const ImVec2 at = pause_panel_origin(c.width, c.height, c.reserve);
    const std::string where = std::to_string(c.width) + " x " + std::to_string(c.height) + " r " +
                              std::to_string(c.reserve);
    EXPECT_FLOAT_EQ(size.x, c.w) << where;
    EXPECT_FLOAT_EQ(size.y, c.h) << where;
    EXPECT_FLOAT_EQ(at.x, c.x) << where;
    EXPECT_FLOAT_EQ(at.y, c.y) << where;
  }
  // A width that is not a number leaves the 4:3 width of the height.
  const ImVec2 size = pause_panel_size(std::nanf(""), 1080, 0);
  EXPECT_FLOAT_EQ(size.x, 1080);
  EXPECT_FLOAT_EQ(size.y, 810);
}

TEST(SheetPanel, DrawsAFixedWindowWithItsHeaderButton) {
  UiContext ui;
  bool clicked = false;
  bool body_ran = false;
  ImVec2 window_pos, window_size;
  for (int frame = 0; frame < 2; ++frame) {
    ui.begin_frame({800, 600});
    sheet_panel(ui, "Paused", {100, 75}, {600, 450}, ThemeLook{}, SheetHeader{"Resume", &clicked, "Paused"}, false,
                [&] {
                  body_ran = true;
                  window_pos = ImGui::GetWindowPos();
                });
    ImGuiWindow* window = ImGui::FindWindowByName("Paused");
    ASSERT_NE(window, nullptr);
    window_size = window->Size;
    window_pos = window->Pos;
    ui.end_frame();
  }
  EXPECT_TRUE(body_ran);
  EXPECT_FALSE(clicked);
  EXPECT_FLOAT_EQ(window_pos.x, 100);
  EXPECT_FLOAT_EQ(window_pos.y, 75);
  EXPECT_FLOAT_EQ(window_size.x, 600);
  EXPECT_FLOAT_EQ(window_size.y, 450);
}

}  // namespace
}  // namespace varnok::client::ui
