// The look the interface toolkit is given: colour slots, text styles and their font families.
// Dear ImGui keeps one flat colour table; our styles name slots by what they colour (window
// fill, the states of widgets) and `to_imgui_colours` spreads each slot over the ImGui colours
// it stands for:
//
//   slot                      ImGuiCol_*
//   window_fill               WindowBg
//   panel_fill                ChildBg, PopupBg, MenuBarBg
//   extreme_bg                FrameBg, ScrollbarBg, TableRowBgAlt
//   noninteractive.fill       TitleBg, TableHeaderBg
//   noninteractive.weak_fill  TitleBgCollapsed, TableRowBg
//   noninteractive.stroke     Separator, TableBorderStrong, TableBorderLight (WindowBorderSize = width)
//   inactive.fill             Button, Header, SliderGrab, Tab, TabUnfocused
//   inactive.weak_fill        ScrollbarGrab, ResizeGrip
//   inactive.stroke           Border (FrameBorderSize = its width)
//   hovered.fill              ButtonHovered, HeaderHovered, FrameBgHovered, TabHovered
//   hovered.weak_fill         ScrollbarGrabHovered, ResizeGripHovered, SeparatorHovered
//   hovered.stroke            NavWindowingHighlight, PlotLinesHovered, PlotHistogramHovered
//   active.fill               ButtonActive, HeaderActive, FrameBgActive, SliderGrabActive, TabActive,
//                             TabUnfocusedActive
//   active.weak_fill          ScrollbarGrabActive, ResizeGripActive, SeparatorActive, TitleBgActive
//   selection                 TextSelectedBg, CheckMark, NavHighlight, PlotLines, PlotHistogram,
//                             DragDropTarget
//   override_text or text     Text
//   weak_text                 TextDisabled
//   (none: fully transparent) BorderShadow, ModalWindowDimBg, NavWindowingDimBg
//
// Every colour is 32-bit RGBA with premultiplied alpha, the same form the renderer blends.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

struct ImGuiStyle;

namespace varnok::client::ui {

// Premultiplied RGBA bytes packed as ImGui packs them (red in the lowest byte).
using Colour = uint32_t;

constexpr Colour rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return uint32_t{r} | uint32_t{g} << 8 | uint32_t{b} << 16 | uint32_t{a} << 24;
}
constexpr uint8_t red(Colour c) { return c & 0xff; }
constexpr uint8_t green(Colour c) { return (c >> 8) & 0xff; }
constexpr uint8_t blue(Colour c) { return (c >> 16) & 0xff; }
constexpr uint8_t alpha(Colour c) { return c >> 24; }

// Straight alpha to premultiplied: alpha 255 keeps the channels, alpha 0 gives all zero bytes,
// anything else rounds channel * alpha / 255 to the nearest integer (read from a 65,536-byte
// table indexed by alpha * 256 + channel, built on first use).
Colour premultiply(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
uint8_t premultiply_channel(uint8_t channel, uint8_t alpha);

// A text style's font: a family of the installed definitions and a size in points.
struct FontId {
  std::string family;
  float size = 12.5f;
  friend bool operator==(const FontId&, const FontId&) = default;
};

inline constexpr const char* kProportionalFamily = "proportional";
inline constexpr const char* kMonospaceFamily = "monospace";

// The text styles every screen uses; named styles are any other key of `Style::text_styles`.
inline constexpr const char* kSmallText = "small";
inline constexpr const char* kBodyText = "body";
inline constexpr const char* kHeadingText = "heading";
inline constexpr const char* kMonospaceText = "monospace";
inline constexpr const char* kButtonText = "button";

struct WidgetVisuals {
  Colour fill = 0;
  Colour weak_fill = 0;
  Colour stroke = 0;
  float stroke_width = 0.0f;
  friend bool operator==(const WidgetVisuals&, const WidgetVisuals&) = default;
};

struct Style {
  std::map<std::string, FontId> text_styles;
  Colour window_fill = 0;
  Colour panel_fill = 0;
  Colour extreme_bg = 0;
  WidgetVisuals noninteractive, inactive, hovered, active;
  Colour selection = 0;
  Colour text = 0;
  Colour weak_text = 0;
  // When set, every text takes this colour.
  std::optional<Colour> override_text;
  float window_rounding = 4.0f;
  float frame_rounding = 2.0f;

  static Style dark();
  static Style light();
  friend bool operator==(const Style&, const Style&) = default;
};

// Fills `out.Colors` and the stroke widths from the style's slots (see the table above).
void to_imgui_colours(const Style& style, ImGuiStyle& out);

}  // namespace varnok::client::ui
