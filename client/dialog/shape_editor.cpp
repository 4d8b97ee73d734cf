/*
 * Draws a 3 by 3 by 3 block that the player chisels and turns, and makes shape events out of the
 * clicks. Within one frame shape_editor_ui adopts newly sent values, paints the turned shape,
 * places the turn buttons and only then reads clicks on the box. The mask and cells in DialogState
 * stay in the block's own orientation, while painting and picking work in the view's, so a picked
 * cell must be turned back before it is stored. An edit changes DialogState at once and queues its
 * event without waiting for an answer.
 */
#include "client/dialog/shape_editor.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "client/app/icons.h"
#include "client/dialog/widgets.h"
#include "core/block.h"
#include "client/ui/style.h"

namespace varnok::client::dialog {

namespace {

// Cell (1, 1, 1), the middle of indexes 0 to 26. A turn maps it to itself, so it can be stored
// without being turned back.
constexpr uint32_t kCentreCell = 13;

// Inside or on the edge: the edges' cross products with the point never take both signs.
bool inside_quad(const icons::FaceQuad& q, ImVec2 p) {
  // The corners may run either way round, since only mixed signs exclude the point. For the square
  // (0,0), (1,0), (1,1), (0,1) and the point (2, 0.5), the first edge gives 0.5 and the second -1,
  // so the point is outside.
  bool positive = false, negative = false;
  for (size_t i = 0; i < 4; ++i) {
    const ImVec2 a = q[i], b = q[(i + 1) % 4];
    const float cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    if (cross > 0) positive = true;
    if (cross < 0) negative = true;
  }
  return !(positive && negative);
}

// Must turn in the same direction as turn_cell: the editor turns whole masks with this one and
// single picked cells with the other, and mixes both on one shape.
uint32_t turn_mask(uint32_t mask, uint32_t turns) { return block::rotate_mask(mask, turns); }

// Bit i is set when cell i holds a material other than 0. The bound on i ignores surplus entries
// and keeps the shift inside the mask.
uint32_t occupancy(const std::vector<MaterialId>& cells) {
  uint32_t mask = 0;
  for (size_t i = 0; i < cells.size() && i < kCellsPerBlock; ++i) {
    if (cells[i] != 0) mask |= 1u << i;
  }
  return mask;
}

// The neighbour across the face, in the view's orientation; none outside the block.
std::optional<uint32_t> neighbour(const PreviewPick& pick) {
  // The visible faces all point towards a growing coordinate, so only the upper bound needs a
  // check. From (1, 2, 0) the top face leads to y = 3 and gives none, while the +x face gives (2,
  // 2, 0).
  CellCoord c{pick.x, pick.y, pick.z};
  if (pick.face == kFaceTop) ++c.y;
  if (pick.face == kFacePlusX) ++c.x;
  if (pick.face == kFacePlusZ) ++c.z;
  if (c.x > 2 || c.y > 2 || c.z > 2) return std::nullopt;
  return cell_index(c);
}

// Both tables are indexed by the view's quarter turns. At 0 the +x face on the right is the side
// and the +z face on the left is the front; one turn brings the front to the right and hides the
// side, two hide both, and three bring the side to the left. A null entry paints no label.
const char* const kRightLabels[4] = {"side", "front", nullptr, nullptr};
const char* const kLeftLabels[4] = {"front", nullptr, nullptr, "side"};

// The two turn buttons; answers the new rotation, or none when neither was clicked.
std::optional<uint8_t> rotation_buttons(const DialogFrame& frame, ImVec2 min, ImVec2 max, uint8_t r) {
  std::optional<uint8_t> turned;
  ImFont* font = frame.ui.font_for(cui::kProportionalFamily);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float previous = window->FontWindowScale;
  ImGui::PushFont(font);
  // The glyphs are 13 points tall.
  const float global = ImGui::GetIO().FontGlobalScale > 0 ? ImGui::GetIO().FontGlobalScale : 1.0f;
  // Cancels the font's own size and the global scale: a font loaded at 26 with a global scale of
  // 0.5 gets the factor 13 / 13 = 1. The factor belongs to the window, so the previous one is put
  // back below, or later text in the window would keep it.
  if (font && font->FontSize > 0) ImGui::SetWindowFontScale(13.0f / (font->FontSize * global));
  ImGui::SetCursorScreenPos(ImVec2(min.x + 2.0f, min.y + 2.0f));
  // Adding 3 modulo 4 is one step back without going negative: 0 becomes 3.
  if (ImGui::Button("\xE2\x97\x84##turn-left", ImVec2(26.0f, 26.0f))) turned = static_cast<uint8_t>((r + 3) % 4);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Turn the block left");
  ImGui::SetCursorScreenPos(ImVec2(max.x - 28.0f, min.y + 2.0f));
  if (ImGui::Button("\xE2\x96\xBA##turn-right", ImVec2(26.0f, 26.0f))) turned = static_cast<uint8_t>((r + 1) % 4);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Turn the block right");
  ImGui::SetWindowFontScale(previous);
  ImGui::PopFont();
  return turned;
}

}  // namespace

// Four turns are the identity, hence the modulo. Starting at (0, 1, 0), successive turns give (0,
// 1, 2), (2, 1, 2), (2, 1, 0) and (0, 1, 0) again.
uint32_t turn_cell(uint32_t cell, uint32_t turns) {
  CellCoord c = cell_coord_at(cell);
  for (uint32_t i = 0; i < turns % 4; ++i) c = CellCoord{c.z, c.y, 2 - c.x};
  return cell_index(c);
}

PreviewPick block_preview_pick(ImVec2 min, ImVec2 max, ImVec2 pointer, uint32_t mask) {
  // The icon painters' projection and order, so the pick matches the picture.
  const icons::IsoFrame frame = icons::IsoFrame::of(min, max);
  const std::vector<uint8_t> cells = icons::cells_far_to_near(mask & kOccupancyFull);
  // Walking the painting order backwards meets the nearest cell first, so the first face that
  // holds the pointer is the one not covered by another.
  for (auto it = cells.rbegin(); it != cells.rend(); ++it) {
    const CellCoord c = cell_coord_at(*it);
    // Shifts cell coordinates 0 to 2 so that the block is centred on the origin: cell (1, 1, 1)
    // spans -0.5 to 0.5 on each axis.
    const std::array<float, 3> lo{c.x - 1.5f, c.y - 1.5f, c.z - 1.5f};
    const std::array<float, 3> hi{lo[0] + 1, lo[1] + 1, lo[2] + 1};
    for (uint8_t face : {icons::kTopFace, icons::kRightFace, icons::kLeftFace}) {
      if (inside_quad(icons::box_face(frame, face, lo, hi), pointer)) return PreviewPick{c.x, c.y, c.z, face};
    }
  }
  return PreviewPick{};
}

void shape_editor_ui(DialogFrame& frame, ImVec2 min, ImVec2 max, const std::string& name,
                     const wui::ShapeEditor& editor) {
  DialogState& state = frame.state;
  const uint32_t node_shape = editor.shape & kOccupancyFull;
  const bool node_cells = editor.cells.size() == kCellsPerBlock;
  // Adopt the server's values only when they differ from what it sent last.
  auto sent = state.sent.find(name);
  // Comparing with the last sent values, not the working ones, lets the player's edits survive
  // frames in which the same tree is drawn again.
  if (sent == state.sent.end() || sent->second.shape != node_shape || sent->second.cells != editor.cells) {
    state.sent.insert_or_assign(name, SentShape{node_shape, editor.cells});
    state.shapes.insert_or_assign(name, node_shape);
    if (node_cells) {
      state.cells.insert_or_assign(name, editor.cells);
    } else {
      state.cells.erase(name);
    }
  }
  auto working_cells = state.cells.find(name);
  // Working cells exist only if the adopted node had exactly 27 of them, which the indexing below
  // relies on. The occupied cells are then derived from them and not from the mask.
  const bool several = working_cells != state.cells.end();
  uint32_t& working_mask = state.shapes[name];
  const uint32_t current = several ? occupancy(working_cells->second) : working_mask;
  uint8_t r = 0;
  if (auto rotation = state.rotations.find(name); rotation != state.rotations.end()) r = rotation->second % 4;
  const uint32_t displayed = turn_mask(current, r);
  // The turns that undo r: with r = 1 this is 3, and view cell (2, 1, 0) goes back to the block's
  // (2, 1, 2).
  const uint32_t back = (4 - r) % 4;

  // The preview square.
  const float d = std::min(max.x - min.x, max.y - min.y);
  const ImVec2 centre((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
  const ImVec2 square_min(centre.x - d * 0.5f, centre.y - d * 0.5f);
  const ImVec2 square_max(centre.x + d * 0.5f, centre.y + d * 0.5f);
  ImDrawList& list = *ImGui::GetWindowDrawList();
  if (several) {
    std::vector<MaterialId> turned(kCellsPerBlock, 0);
    for (uint32_t i = 0; i < kCellsPerBlock; ++i) turned[turn_cell(i, r)] = working_cells->second[i];
    if (frame.icons.paint_cells) frame.icons.paint_cells(list, square_min, square_max, turned);
  } else if (frame.icons.paint_partial) {
    frame.icons.paint_partial(list, square_min, square_max, editor.material, displayed);
  }
  if (displayed != 0) {
    const float s = d / 6.0f;
    TextLook look{frame.ui.font_for(cui::kProportionalFamily), std::max(0.06f * d, 11.0f),
                  ImGui::GetColorU32(ImGuiCol_Text)};
    paint_text(list, look, ImVec2(centre.x, centre.y - 1.5f * s), ImVec2(0.5f, 0.5f), "top");
    if (kRightLabels[r]) {
      paint_text(list, look, ImVec2(centre.x + 1.5f * s, centre.y + 0.75f * s), ImVec2(0.5f, 0.5f), kRightLabels[r]);
    }
    if (kLeftLabels[r]) {
      paint_text(list, look, ImVec2(centre.x - 1.5f * s, centre.y + 0.75f * s), ImVec2(0.5f, 0.5f), kLeftLabels[r]);
    }
  }

  const std::optional<uint8_t> turned = rotation_buttons(frame, min, max, r);
  if (turned) state.rotations.insert_or_assign(name, *turned);
  // The buttons were placed first, so the box under them takes no click meant for them.
  const Interaction in = sense(ImGui::GetID("shape-editor"), min, max);
  // After a turn the shape computed above still has the old rotation, so no edit is taken in that
  // frame.
  if (turned || !in.pointer) return;
  const bool take_off = in.clicked;
  const bool put_back = !take_off && in.secondary_clicked;
  if (!take_off && !put_back) return;

  const PreviewPick pick = block_preview_pick(min, max, *in.pointer, displayed);
  const bool picked = pick.face != kFaceNone;
  if (!several) {
    uint32_t mask = working_mask;
    if (!picked) {
      // An empty block has no face to click against, so putting back starts it with the centre
      // cell. On a block that has cells, a click beside them changes nothing.
      if (put_back && current == 0) mask = 1u << kCentreCell;
    } else if (take_off) {
      mask = current & ~(1u << turn_cell(cell_index({pick.x, pick.y, pick.z}), back));
    } else if (auto n = neighbour(pick)) {
      // The new cell is added in the view's orientation and the whole mask is turned back. At the
      // block's border there is no neighbour and the mask stays as it was.
      mask = turn_mask(displayed | 1u << *n, back);
    }
    if (mask != working_mask) {
      working_mask = mask;
      push_widget_event(frame.form, frame.events, WidgetEvent{WidgetEvent::Chiselled{name, mask, {}}});
    }
    return;
  }
  // Edited as a copy, so that the comparison at the end can tell whether the click changed
  // anything.
  std::vector<MaterialId> cells = working_cells->second;
  if (!picked) {
    if (put_back && current == 0) {
      std::fill(cells.begin(), cells.end(), MaterialId{0});
      cells[kCentreCell] = editor.material;
    }
  } else if (take_off) {
    cells[turn_cell(cell_index({pick.x, pick.y, pick.z}), back)] = 0;
  } else if (auto n = neighbour(pick)) {
    const uint32_t mask = turn_mask(displayed | 1u << *n, back);
    // Cells that were already filled keep their material; only the newly set one takes the
    // editor's.
    for (uint32_t i = 0; i < kCellsPerBlock; ++i) {
      if (!(mask >> i & 1u)) {
        cells[i] = 0;
      } else if (cells[i] == 0) {
        cells[i] = editor.material;
      }
    }
  }
  if (cells != working_cells->second) {
    working_cells->second = cells;
    working_mask = occupancy(cells);
    push_widget_event(frame.form, frame.events, WidgetEvent{WidgetEvent::Chiselled{name, working_mask, cells}});
  }
}

}  // namespace varnok::client::dialog
