// The HUD scripts' drawing on screen, and the crosshair. Scripts draw on a canvas 1080 units tall
// on every window, so a HUD keeps its proportions at any size; commands are anchored to one of
// nine points of the canvas and painted in list order over the whole screen.
#pragma once

#include <cstdint>
#include <map>
#include <span>

#include <imgui.h>

#include "client/app/icons.h"
#include "client/ui/context.h"
#include "client/ui/pictures.h"
#include "client/ui/style.h"
#include "core/script/hud_frame.h"

namespace varnok::client {
class App;
}  // namespace varnok::client

namespace varnok::client::ingame {

// The canvas on a screen: s points per canvas unit and the canvas's width in units.
struct HudCanvas {
  float s = 0;
  float width = 0;

  static HudCanvas of(float screen_width, float screen_height);
  // The canvas point of a command's anchored position: its top-left corner.
  ImVec2 anchored(script::HudAnchor anchor, int16_t x, int16_t y) const;
};

// A script's colour (straight alpha, red in the lowest byte) as the interface draws it.
ui::Colour hud_colour(uint32_t rgba);

// What painting a draw list needs besides the commands.
struct HudPaintContext {
  HudCanvas canvas;
  // The screen's top-left corner, in points.
  ImVec2 origin;
  // Textures of the pictures the commands name; a missing one is painted as a magenta box.
  const std::map<ContentHash, ui::PictureTexture>* pictures = nullptr;
  const icons::IconContext* icons = nullptr;
  ImFont* font = nullptr;
};

// Paints the commands in list order.
void paint_hud_commands(ImDrawList& painter, const HudPaintContext& context,
                        std::span<const script::HudCommand> commands);
// Four arms around the centre, 3 to 10 canvas units out, a dark border under a white line.
void paint_crosshair(ImDrawList& painter, ImVec2 centre, float s);

// The HUD of the frame: the scripts' last draw list (when the session has a HUD runtime) and,
// when `aiming`, the crosshair unless a script hid it this frame, on the interface's foreground
// layer.
void paint_hud_draw_list(ui::UiContext& ui, App& app, const icons::IconContext& icons, bool aiming = true);

}  // namespace varnok::client::ingame
