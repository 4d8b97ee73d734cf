/*
 * Turns the HUD commands a script left for the frame into ImGui draw calls and adds the crosshair
 * over them. paint_hud_draw_list drives it: it sizes the canvas from the viewport, passes the
 * commands to paint_hud_commands, which visits them with CommandPainter, and then draws the
 * crosshair. Positions are resolved in canvas units by HudCanvas::anchored first, then scaled by s
 * and shifted by the screen's origin. Nothing is kept between frames; textures, icons and font
 * come by pointer in the context and have to outlive the call.
 */
#include "client/ingame/hud_paint.h"

#include <cmath>

#include "client/app/app.h"
#include "client/ui/widgets.h"
#include "core/script/hud_vm.h"

namespace varnok::client::ingame {

namespace {

constexpr float kCanvasHeight = 1080.0f;
constexpr ImU32 kMissingPicture = IM_COL32(200, 0, 200, 255);
constexpr ImU32 kBlack = IM_COL32(0, 0, 0, 255);
constexpr ImU32 kIconOutline = IM_COL32(0, 0, 0, 120);
constexpr ImU32 kCrosshairBorder = IM_COL32(0, 0, 0, 160);
constexpr ImU32 kCrosshairLine = IM_COL32(255, 255, 255, 255);

struct Placed {
  ImVec2 min;
  ImVec2 max;
};

// The size grows right and down whatever the anchor, so a right-anchored box with x smaller than w
// runs off the screen. At s = 2, a 30 x 40 box at top-left (10, 20) covers (20, 40) to (80, 120).
Placed place(const HudPaintContext& c, script::HudAnchor anchor, int16_t x, int16_t y, float w, float h) {
  const ImVec2 p = c.canvas.anchored(anchor, x, y);
  const float s = c.canvas.s;
  return {{c.origin.x + p.x * s, c.origin.y + p.y * s}, {c.origin.x + (p.x + w) * s, c.origin.y + (p.y + h) * s}};
}

// A line `width` wide lying inside the rectangle's edge.
void inner_outline(ImDrawList& painter, Placed r, ImU32 colour, float width, float rounding) {
  // A stroke is centred on its path, so without this inset half of the line would fall outside the
  // rectangle.
  const float half = width * 0.5f;
  painter.AddRect({r.min.x + half, r.min.y + half}, {r.max.x - half, r.max.y - half}, colour, rounding, 0, width);
}

struct CommandPainter {
  ImDrawList& painter;
  const HudPaintContext& c;

  void operator()(const script::HudText& text) const {
    // Without a font the text is dropped silently, while the other commands still paint.
    if (text.text.empty() || c.font == nullptr) return;
    const ImVec2 p = c.canvas.anchored(text.anchor, text.x, text.y);
    painter.AddText(c.font, static_cast<float>(text.size) * c.canvas.s,
                    {c.origin.x + p.x * c.canvas.s, c.origin.y + p.y * c.canvas.s}, hud_colour(text.colour),
                    text.text.data(), text.text.data() + text.text.size());
  }
  void operator()(const script::HudRect& rect) const {
    const Placed r = place(c, rect.anchor, rect.x, rect.y, rect.w, rect.h);
    painter.AddRectFilled(r.min, r.max, hud_colour(rect.colour));
  }
  void operator()(const script::HudImage& image) const {
    const Placed r = place(c, image.anchor, image.x, image.y, image.w, image.h);
    if (c.pictures) {
      auto found = c.pictures->find(image.hash);
      if (found != c.pictures->end()) {
        painter.AddImage(ui::to_imgui(found->second.texture), r.min, r.max, {0, 0}, {1, 1}, IM_COL32_WHITE);
        return;
      }
    }
    // The picture has not arrived yet.
    painter.AddRectFilled(r.min, r.max, kMissingPicture);
    inner_outline(painter, r, kBlack, c.canvas.s, 0.0f);
  }
  void operator()(const script::HudBar& bar) const {
    const Placed r = place(c, bar.anchor, bar.x, bar.y, bar.w, bar.h);
    painter.AddRectFilled(r.min, r.max, hud_colour(bar.background));
    // The fill counts thousandths of the width and is not clamped here: 500 of a 200 unit bar
    // covers 100 units, 1500 covers 300 and passes the background's end.
    const float filled = static_cast<float>(bar.w) * c.canvas.s * static_cast<float>(bar.fill) / 1000.0f;
    painter.AddRectFilled(r.min, {r.min.x + filled, r.max.y}, hud_colour(bar.colour));
  }
  void operator()(const script::HudIcon& icon) const {
    const Placed r = place(c, icon.anchor, icon.x, icon.y, icon.size, icon.size);
    if (c.icons) icons::paint_icon(*c.icons, painter, r.min, r.max, icon.material, icon.shape, icon.cells);
    inner_outline(painter, r, kIconOutline, c.canvas.s, 2.0f);
  }
};

}  // namespace

HudCanvas HudCanvas::of(float screen_width, float screen_height) {
  HudCanvas canvas;
  canvas.s = screen_height / kCanvasHeight;
  // A window of zero height gives s = 0; the test keeps the division from producing an infinite
  // width.
  canvas.width = canvas.s > 0.0f ? screen_width / canvas.s : 0.0f;
  return canvas;
}

ImVec2 HudCanvas::anchored(script::HudAnchor anchor, int16_t x, int16_t y) const {
  // The anchor's number is read as row * 3 + column, so the enum's order is part of this
  // arithmetic. In the last column and row the offset counts inward from the edge: on a 1350 unit
  // canvas, x = 8 becomes 1342.
  const auto a = static_cast<uint8_t>(anchor);
  const auto fx = static_cast<float>(x);
  const auto fy = static_cast<float>(y);
  float cx = fx;
  if (a % 3 == 1) cx = fx + width / 2.0f;
  if (a % 3 == 2) cx = width - fx;
  float cy = fy;
  if (a / 3 == 1) cy = fy + kCanvasHeight / 2.0f;
  if (a / 3 == 2) cy = kCanvasHeight - fy;
  return {cx, cy};
}

ui::Colour hud_colour(uint32_t rgba) {
  const auto r = static_cast<uint8_t>(rgba & 0xff);
  const auto g = static_cast<uint8_t>(rgba >> 8 & 0xff);
  const auto b = static_cast<uint8_t>(rgba >> 16 & 0xff);
  const auto a = static_cast<uint8_t>(rgba >> 24);
  return ui::premultiply(r, g, b, a);
}

void paint_hud_commands(ImDrawList& painter, const HudPaintContext& context,
                        std::span<const script::HudCommand> commands) {
  const CommandPainter paint{painter, context};
  for (const script::HudCommand& command : commands) std::visit(paint, command);
}

void paint_crosshair(ImDrawList& painter, ImVec2 centre, float s) {
  const float near = 3.0f * s;
  const float far = 10.0f * s;
  const ImVec2 arms[4][2] = {
      {{centre.x - far, centre.y}, {centre.x - near, centre.y}},
      {{centre.x + near, centre.y}, {centre.x + far, centre.y}},
      {{centre.x, centre.y - far}, {centre.x, centre.y - near}},
      {{centre.x, centre.y + near}, {centre.x, centre.y + far}},
  };
  // All borders go down before the white lines, so no border can cover a line.
  for (const auto& arm : arms) painter.AddLine(arm[0], arm[1], kCrosshairBorder, 3.0f * s);
  for (const auto& arm : arms) painter.AddLine(arm[0], arm[1], kCrosshairLine, s);
}

void paint_hud_draw_list(ui::UiContext& ui, App& app, const icons::IconContext& icons, bool aiming) {
  const ImGuiViewport* screen = ImGui::GetMainViewport();
  // The context holds just a pointer to this map, so it has to live until the commands are
  // painted.
  const std::map<ContentHash, ui::PictureTexture> pictures = app.hud_picture_textures(ui);
  ImDrawList& painter = *ImGui::GetForegroundDrawList();
  painter.PushClipRect(screen->Pos, {screen->Pos.x + screen->Size.x, screen->Pos.y + screen->Size.y});
  const HudCanvas canvas = HudCanvas::of(screen->Size.x, screen->Size.y);
  bool crosshair_hidden = false;
  if (app.hud != nullptr) {
    const script::HudFrame& frame = app.hud->frame();
    const HudPaintContext context{canvas, screen->Pos, &pictures, &icons, ui.font_for(ui::kProportionalFamily)};
    paint_hud_commands(painter, context, frame.commands());
    // One entry in the hidden list is enough; its content is not compared. Without a HUD runtime
    // the crosshair stays.
    crosshair_hidden = !frame.hidden().empty();
  }
  if (aiming && !crosshair_hidden) {
    paint_crosshair(painter, {screen->Pos.x + screen->Size.x * 0.5f, screen->Pos.y + screen->Size.y * 0.5f},
                    canvas.s);
  }
  painter.PopClipRect();
}

}  // namespace varnok::client::ingame
