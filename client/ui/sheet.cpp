/*
 * Works out where a sheet goes on the screen and draws it as a fixed ImGui window. Size and origin
 * come from the same calculation, so passing the same three numbers to both gives a matching pair
 * for the window code. That code paints the picture first, then the header row, then the caller's
 * body, so later parts land on top. Nothing is kept here between frames; a header click leaves
 * through the caller's pointer.
 */
#include "client/ui/sheet.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "client/ui/widgets.h"

namespace varnok::client::ui {

namespace {

// Single precision 4/3.
constexpr float kAspect = 1.3333334f;
// The frame's margin when a sheet picture covers it.
constexpr float kPictureMargin = 18.0f;

struct Sheet {
  float available = 0;  // the height above the band
  float width = 0, height = 0;
};

Sheet sheet_geometry(float width, float height, float reserve) {
  const float half = 0.5f * height;
  const float band = std::min(std::max(reserve, 0.0f), half);
  Sheet s;
  s.available = height - band;
  // fmin and fmax keep the operand that is a number.
  float h0 = std::fmin(0.75f * height, s.available);
  // The floors come after the caps and win over them: on a 100 x 100 screen 75 becomes 120, and
  // the sheet overhangs.
  h0 = std::max(h0, 120.0f);
  // On 1000 x 1080, h0 = 810 asks for a width of 1080 but the cap allows 900, so the height below
  // follows down to 675.
  float w = std::fmin(h0 * kAspect, 0.9f * width);
  w = std::max(w, 160.0f);
  float h = std::min(w / kAspect, h0);
  h = std::max(h, 120.0f);
  s.width = w;
  s.height = h;
  return s;
}

}  // namespace

ImVec2 pause_panel_size(float width, float height, float reserve) {
  const Sheet s = sheet_geometry(width, height, reserve);
  return {s.width, s.height};
}

ImVec2 pause_panel_origin(float width, float height, float reserve) {
  const Sheet s = sheet_geometry(width, height, reserve);
  return {(width - s.width) * 0.5f, std::max((s.available - s.height) * 0.5f, 0.0f)};
}

void sheet_header(const UiContext& ui, const SheetHeader& header, const ThemeLook& look) {
  if (header.button_text) {
    const std::string text = "\u2190 " + std::string(*header.button_text);
    // The pointer may be null; the button is drawn all the same.
    if (nine_slice_button(ui, look.button, text).clicked && header.clicked) *header.clicked = true;
    if (header.title) {
      ImGui::SameLine();
      ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
      ImGui::SameLine();
    }
  }
  if (header.title) {
    ImGui::AlignTextToFramePadding();
    label(ui, *header.title, kHeadingText, look.heading);
  }
}

void sheet_panel(const UiContext& ui, const char* window_title, ImVec2 origin, ImVec2 size, const ThemeLook& look,
                 const SheetHeader& header, bool no_scroll, const std::function<void()>& body) {
  ImGui::SetNextWindowPos(origin, ImGuiCond_Always);
  ImGui::SetNextWindowSize(size, ImGuiCond_Always);
  ImGui::SetNextWindowSizeConstraints(size, size);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings;
  const bool pictured = look.sheet.has_value();
  // Begin reads the padding, so it is pushed before and popped straight after, which keeps the
  // body's own child windows and popups from inheriting it.
  if (pictured) ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPictureMargin, kPictureMargin));
  const bool open = ImGui::Begin(window_title, nullptr, flags);
  if (pictured) ImGui::PopStyleVar();
  if (open) {
    if (pictured) {
      // The corner third of the picture is drawn 18 points tall, over the frame's margin too.
      const ImVec2 min = ImGui::GetWindowContentRegionMin();
      const ImVec2 max = ImGui::GetWindowContentRegionMax();
      const ImVec2 pos = ImGui::GetWindowPos();
      // A picture 96 high has corners of 32, giving 18 / 32 = 0.5625. The floor of 1 avoids a
      // division by zero.
      const float scale = kPictureMargin / std::max(static_cast<float>(look.sheet->height) / 3.0f, 1.0f);
      paint_nine_slice(Painter::whole_window(), look.sheet->texture,
                       {pos.x + min.x - kPictureMargin, pos.y + min.y - kPictureMargin},
                       {pos.x + max.x + kPictureMargin, pos.y + max.y + kPictureMargin}, scale, look.sheet->width,
                       look.sheet->height);
    }
    ImGui::BeginGroup();
    sheet_header(ui, header, look);
    ImGui::EndGroup();
    ImGui::Separator();
    if (no_scroll) {
      body();
    } else {
      if (ImGui::BeginChild("sheet-body", ImVec2(0, 0), false)) body();
      // ImGui wants EndChild and End even when their Begin calls return false, so both stand
      // outside the conditions.
      ImGui::EndChild();
    }
  }
  ImGui::End();
}

}  // namespace varnok::client::ui
