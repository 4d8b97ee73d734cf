// The shape editor: a block shown as its 27 cells in an isometric preview that the player
// chisels (a primary click takes the cell under the pointer off, a secondary click puts one back
// against the face clicked) and turns a quarter at a time. The shape is kept and reported in the
// block's own orientation; only the picture turns.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <imgui.h>

#include "client/dialog/state.h"
#include "core/ui/widget.h"

namespace varnok::client::dialog {

// Faces of a preview cell (the icon painters' top, right and left), and none.
inline constexpr uint8_t kFaceTop = 0;
inline constexpr uint8_t kFacePlusX = 1;
inline constexpr uint8_t kFacePlusZ = 2;
inline constexpr uint8_t kFaceNone = 255;

struct PreviewPick {
  int32_t x = 0, y = 0, z = 0;
  uint8_t face = kFaceNone;
  friend bool operator==(const PreviewPick&, const PreviewPick&) = default;
};

// The cell and visible face of the block preview drawn in min..max that lies under the
// pointer, nearest first; face kFaceNone when no cell of the mask is there.
PreviewPick block_preview_pick(ImVec2 min, ImVec2 max, ImVec2 pointer, uint32_t mask);

// Cell index `cell` turned by `turns` quarter turns, (x, y, z) to (z, y, 2 - x) each.
uint32_t turn_cell(uint32_t cell, uint32_t turns);

// Draws the editor of `name` in its box, takes the player's edits and turns, and queues
// "chiselled" when the shape changed.
void shape_editor_ui(DialogFrame& frame, ImVec2 min, ImVec2 max, const std::string& name,
                     const wui::ShapeEditor& editor);

}  // namespace varnok::client::dialog
