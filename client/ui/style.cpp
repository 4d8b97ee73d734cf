/*
 * Holds the built-in dark and light looks, the conversion to premultiplied colours, and the step
 * that writes a Style into ImGui's own style. A Style starts from one of the two factories, may
 * have slots replaced by a theme, and is then spread over ImGui's colour table. Colours stay
 * premultiplied all the way, so ImGui's own fading has to be switched off at the end. The only
 * shared state is a rounding table that does not change once built.
 */
#include "client/ui/style.h"

#include <imgui.h>

#include <array>
#include <cstddef>

namespace varnok::client::ui {

namespace {

// The function-local static makes the first call build the table exactly once, even with several
// threads. It is never freed, so it stays usable while other statics are being destroyed at exit.
const std::array<uint8_t, 65536>& premultiply_table() {
  static const auto* table = [] {
    auto* t = new std::array<uint8_t, 65536>;
    for (unsigned a = 0; a < 256; ++a) {
      for (unsigned c = 0; c < 256; ++c) {
        // c * a is never 127.5 more than a multiple of 255, so adding half rounds to nearest.
        (*t)[a * 256 + c] = static_cast<uint8_t>((c * a + 127) / 255);
      }
    }
    return t;
  }();
  return *table;
}

// Only the number format changes here: the channels are already multiplied by alpha and must not
// be multiplied again.
ImVec4 to_vec4(Colour c) {
  return ImVec4(red(c) / 255.0f, green(c) / 255.0f, blue(c) / 255.0f, alpha(c) / 255.0f);
}

// Both looks share these sizes. Themes later swap the family under these keys and leave the size
// alone.
std::map<std::string, FontId> default_text_styles() {
  return {
      {kSmallText, {kProportionalFamily, 10.625f}},   {kBodyText, {kProportionalFamily, 12.5f}},
      {kHeadingText, {kProportionalFamily, 18.0f}},   {kMonospaceText, {kMonospaceFamily, 12.0f}},
      {kButtonText, {kProportionalFamily, 12.5f}},
  };
}

WidgetVisuals visuals(Colour fill, Colour weak_fill, Colour stroke, float width) {
  return {fill, weak_fill, stroke, width};
}

}  // namespace

// The row is the alpha and the column the channel, so the largest index is 255 * 256 + 255 =
// 65535, the table's last entry. Channel 10 at alpha 200 gives (2000 + 127) / 255 = 8.
uint8_t premultiply_channel(uint8_t channel, uint8_t alpha) {
  return premultiply_table()[size_t{alpha} * 256 + channel];
}

// The two early returns give what the table would give, without building it for opaque colours. In
// between, (200, 100, 10) at alpha 128 becomes (100, 50, 5) with alpha still 128.
Colour premultiply(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  if (a == 255) return rgba(r, g, b, 255);
  if (a == 0) return 0;
  return rgba(premultiply_channel(r, a), premultiply_channel(g, a), premultiply_channel(b, a), a);
}

Style Style::dark() {
  Style s;
  s.text_styles = default_text_styles();
  s.window_fill = rgba(27, 27, 27, 255);
  s.panel_fill = rgba(27, 27, 27, 255);
  s.extreme_bg = rgba(10, 10, 10, 255);
  s.noninteractive = visuals(rgba(27, 27, 27, 255), rgba(27, 27, 27, 255), rgba(60, 60, 60, 255), 1.0f);
  // This stroke becomes ImGuiCol_Border, so borders stay invisible until a theme's accent gives it
  // a colour and a width of 1.
  s.inactive = visuals(rgba(60, 60, 60, 255), rgba(45, 45, 45, 255), rgba(0, 0, 0, 0), 0.0f);
  s.hovered = visuals(rgba(70, 70, 70, 255), rgba(70, 70, 70, 255), rgba(150, 150, 150, 255), 1.0f);
  s.active = visuals(rgba(55, 55, 55, 255), rgba(55, 55, 55, 255), rgba(255, 255, 255, 255), 1.0f);
  s.selection = rgba(0, 92, 128, 255);
  s.text = rgba(200, 200, 200, 255);
  s.weak_text = rgba(140, 140, 140, 255);
  return s;
}

// Sets the same slots as dark(). In both, override_text stays unset and the roundings keep their
// defaults.
Style Style::light() {
  Style s;
  s.text_styles = default_text_styles();
  s.window_fill = rgba(248, 248, 248, 255);
  s.panel_fill = rgba(248, 248, 248, 255);
  s.extreme_bg = rgba(255, 255, 255, 255);
  s.noninteractive = visuals(rgba(248, 248, 248, 255), rgba(248, 248, 248, 255), rgba(190, 190, 190, 255), 1.0f);
  s.inactive = visuals(rgba(230, 230, 230, 255), rgba(230, 230, 230, 255), rgba(0, 0, 0, 0), 0.0f);
  s.hovered = visuals(rgba(220, 220, 220, 255), rgba(220, 220, 220, 255), rgba(105, 105, 105, 255), 1.0f);
  s.active = visuals(rgba(165, 165, 165, 255), rgba(165, 165, 165, 255), rgba(0, 0, 0, 255), 1.0f);
  s.selection = rgba(144, 209, 255, 255);
  s.text = rgba(60, 60, 60, 255);
  s.weak_text = rgba(130, 130, 130, 255);
  return s;
}

// Colours that no call below names keep what `out` already held. Text styles are not applied here,
// as ImGuiStyle's colour table has no place for them.
void to_imgui_colours(const Style& style, ImGuiStyle& out) {
  auto set = [&out](std::initializer_list<ImGuiCol> slots, Colour c) {
    for (ImGuiCol slot : slots) out.Colors[slot] = to_vec4(c);
  };
  set({ImGuiCol_WindowBg}, style.window_fill);
  set({ImGuiCol_ChildBg, ImGuiCol_PopupBg, ImGuiCol_MenuBarBg}, style.panel_fill);
  set({ImGuiCol_FrameBg, ImGuiCol_ScrollbarBg, ImGuiCol_TableRowBgAlt}, style.extreme_bg);
  set({ImGuiCol_TitleBg, ImGuiCol_TableHeaderBg}, style.noninteractive.fill);
  set({ImGuiCol_TitleBgCollapsed, ImGuiCol_TableRowBg}, style.noninteractive.weak_fill);
  set({ImGuiCol_Separator, ImGuiCol_TableBorderStrong, ImGuiCol_TableBorderLight}, style.noninteractive.stroke);
  set({ImGuiCol_Button, ImGuiCol_Header, ImGuiCol_SliderGrab, ImGuiCol_Tab, ImGuiCol_TabUnfocused},
      style.inactive.fill);
  set({ImGuiCol_ScrollbarGrab, ImGuiCol_ResizeGrip}, style.inactive.weak_fill);
  set({ImGuiCol_Border}, style.inactive.stroke);
  set({ImGuiCol_ButtonHovered, ImGuiCol_HeaderHovered, ImGuiCol_FrameBgHovered, ImGuiCol_TabHovered},
      style.hovered.fill);
  set({ImGuiCol_ScrollbarGrabHovered, ImGuiCol_ResizeGripHovered, ImGuiCol_SeparatorHovered},
      style.hovered.weak_fill);
  set({ImGuiCol_ButtonActive, ImGuiCol_HeaderActive, ImGuiCol_FrameBgActive, ImGuiCol_SliderGrabActive,
       ImGuiCol_TabActive, ImGuiCol_TabUnfocusedActive},
      style.active.fill);
  set({ImGuiCol_ScrollbarGrabActive, ImGuiCol_ResizeGripActive, ImGuiCol_SeparatorActive, ImGuiCol_TitleBgActive},
      style.active.weak_fill);
  set({ImGuiCol_TextSelectedBg, ImGuiCol_CheckMark, ImGuiCol_NavHighlight, ImGuiCol_PlotHistogram,
       ImGuiCol_PlotLines, ImGuiCol_DragDropTarget},
      style.selection);
  set({ImGuiCol_Text}, style.override_text.value_or(style.text));
  set({ImGuiCol_TextDisabled}, style.weak_text);
  set({ImGuiCol_BorderShadow, ImGuiCol_ModalWindowDimBg, ImGuiCol_NavWindowingDimBg}, 0);
  set({ImGuiCol_NavWindowingHighlight, ImGuiCol_PlotLinesHovered, ImGuiCol_PlotHistogramHovered},
      style.hovered.stroke);
  // ImGui fades by lowering alpha alone, which would break premultiplied colours.
  out.Alpha = 1.0f;
  // Fading (200, 200, 200, 255) to 0.6 would leave channels of 200 over an alpha of 153, which
  // blends too bright. At 1.0, BeginDisabled blocks input without dimming the widgets.
  out.DisabledAlpha = 1.0f;
  // ImGui has one frame border size for all widget states, so the inactive width stands for the
  // hovered and active ones too.
  out.FrameBorderSize = style.inactive.stroke_width;
  out.WindowBorderSize = style.noninteractive.stroke_width;
  out.WindowRounding = style.window_rounding;
  out.FrameRounding = style.frame_rounding;
  out.GrabRounding = style.frame_rounding;
}

}  // namespace varnok::client::ui
