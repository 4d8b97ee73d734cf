// What screens build from: the response of a widget, text styles, painters, nine-slice frames,
// themed buttons and the chat box's frame.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/ui/context.h"
#include "client/ui/pictures.h"

namespace varnok::client::ui {

// What the player did with the last widget this frame.
struct Response {
  ImVec2 min, max;              // its rectangle, in points
  bool clicked = false;         // primary click, or activation by keyboard
  bool secondary_clicked = false;
  bool double_clicked = false;
  bool drag_stopped = false;    // a drag that started on it ended this frame
  bool hovered = false;
};

// The response of the item ImGui added last; `activated` is what the widget itself returned
// (ImGui reports keyboard activation only there).
Response last_item_response(bool activated);

// Lays out the following widgets in a text style of the current style (font family and size)
// until it goes out of scope.
class TextStyleScope {
 public:
  TextStyleScope(const UiContext& ui, const std::string& style_name);
  ~TextStyleScope();
  TextStyleScope(const TextStyleScope&) = delete;
  TextStyleScope& operator=(const TextStyleScope&) = delete;

 private:
  float previous_scale_ = 1.0f;
};

// Widgets inside take no input and draw their text in the weak text colour. ImGui's own fading
// of disabled widgets lowers alpha alone, which premultiplied colours cannot take, so the styles
// turn it off (DisabledAlpha = 1) and this scope is the way to disable.
class DisabledScope {
 public:
  DisabledScope(const UiContext& ui, bool disabled);
  ~DisabledScope();
  DisabledScope(const DisabledScope&) = delete;
  DisabledScope& operator=(const DisabledScope&) = delete;

 private:
  bool disabled_;
};

// The drag state of a slider that commits only when the drag ends.
struct SliderDrag {
  bool dragging = false;
  float pending = 0.0f;
};

// A text label in a text style, optionally in a colour of its own.
void label(const UiContext& ui, std::string_view text, const std::string& style_name = "body",
           std::optional<Colour> colour = std::nullopt);

// Adds shapes to one draw list, clipped to one rectangle; later shapes lie over earlier ones.
struct Painter {
  ImDrawList* list = nullptr;
  ImVec2 clip_min, clip_max;
  // The current window's list, clipped to where its contents may draw.
  static Painter current_window();
  // The current window's list, clipped to the whole window (frames drawn around the contents).
  static Painter whole_window();
};

struct NineSliceCell {
  ImVec2 min, max;
  ImVec2 uv_min, uv_max;
};

// The cells of a nine-slice frame, row by row from the top, each row left to right.
std::vector<NineSliceCell> nine_slice_cells(ImVec2 min, ImVec2 max, float scale, uint32_t width, uint32_t height);

// A picture cut into a 3 x 3 grid: the corners keep their proportions (scale points per picture
// pixel, at most half the rectangle), the edges and the centre stretch.
void paint_nine_slice(const Painter& painter, TextureId texture, ImVec2 min, ImVec2 max, float scale, uint32_t width,
                      uint32_t height);
// The whole picture stretched over the rectangle, in its own colours.
void paint_image(const Painter& painter, TextureId texture, ImVec2 min, ImVec2 max);

// An ordinary button, or with a picture one whose fill is transparent over the picture painted
// as a nine-slice frame at one point per pixel; the response is the button's either way.
Response nine_slice_button(const UiContext& ui, const std::optional<PictureTexture>& picture, std::string_view label);

struct ChatResponse {
  Response area;
  bool submitted = false;  // Enter sent the input line
  bool escaped = false;    // Escape was pressed
};

// The chat box: an area "chat" at the bottom-left corner (8 points in from the left, 8 up from
// the bottom, and `lift` points more) with a black frame at alpha 140 and a 6-point margin;
// `contents` draws the log and the input line and sets the two flags.
ChatResponse chat_overlay(UiContext& ui, const std::function<void(bool& submitted, bool& escaped)>& contents,
                          float lift = 0.0f);

}  // namespace varnok::client::ui
