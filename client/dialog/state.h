// What a server-opened dialog keeps between frames and what its drawing reads: the widget
// values the player set (`DialogState`), the inventory views its slots show, the icon painters
// and names its slots use, and the events the player's actions queue for the server.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "client/ui/fonts.h"
#include "client/ui/pictures.h"
#include "core/cells.h"
#include "core/content_hash.h"
#include "core/ui/widget.h"
#include "core/wire/client_message.h"
#include "core/wire/records.h"

namespace varnok::client::dialog {

// The widget tree types shared with the server.
namespace wui = varnok::ui;
namespace cui = varnok::client::ui;

// The event of one widget; its tag is its number in the server's dialog event message.
using WidgetEvent = wire::DialogInput;

// One event and the form of the dialog it belongs to, exactly as the server sent the form.
struct FormEvent {
  std::string form;
  WidgetEvent event;
  friend bool operator==(const FormEvent&, const FormEvent&) = default;
};
using EventList = std::vector<FormEvent>;

// Click codes of slot clicks and drops.
inline constexpr uint8_t kClickLeft = 0;
inline constexpr uint8_t kClickRight = 1;
inline constexpr uint8_t kClickShiftLeft = 2;
inline constexpr uint8_t kClickShiftRight = 3;
// Click codes of buttons.
inline constexpr uint8_t kPressLeft = 0;
inline constexpr uint8_t kPressRight = 1;
inline constexpr uint8_t kPressDouble = 2;

// The most bytes a text input holds: the server refuses a longer submitted text as a protocol
// error and ends the connection.
inline constexpr size_t kMaxInputBytes = 512;

// The shape and cells a server sent an editor last.
struct SentShape {
  uint32_t shape = 0;
  std::vector<MaterialId> cells;
  friend bool operator==(const SentShape&, const SentShape&) = default;
};

// One open dialog's widget values. Each value is created from the tree the first time its
// widget is drawn and from then on changes only by the player, so an updated tree never
// overwrites what the player sees while the widget keeps its name.
struct DialogState {
  // Vertical offsets of scroll nodes by node index, in points.
  std::map<uint64_t, float> scroll_offsets;
  // By widget name, one map per kind.
  std::map<std::string, std::string> texts;
  std::map<std::string, int32_t> sliders;
  std::map<std::string, uint16_t> dropdowns;
  std::map<std::string, bool> checkboxes;
  // Shape editors: the working mask, the working cells (editors of several materials only),
  // what the server sent last and the view's quarter turns (absent means 0).
  std::map<std::string, uint32_t> shapes;
  std::map<std::string, std::vector<MaterialId>> cells;
  std::map<std::string, SentShape> sent;
  std::map<std::string, uint8_t> rotations;
};

// The player's inventory views as the server last sent them, and the stacks carried on the
// pointer, both by view name.
struct Views {
  const std::map<std::string, std::vector<std::optional<wire::WireStack>>>* slots = nullptr;
  const std::map<std::string, wire::WireStack>* carried = nullptr;
};

// Paints icons into a rectangle of a draw list; the session binds these to the icon painters.
struct SlotIcons {
  // Any item or block (material, occupancy mask or 0, cells: empty or 27).
  std::function<void(ImDrawList&, ImVec2, ImVec2, MaterialId, uint32_t, std::span<const MaterialId>)> paint;
  // A block of one material cut down to a mask.
  std::function<void(ImDrawList&, ImVec2, ImVec2, MaterialId, uint32_t)> paint_partial;
  // A block of 27 cell materials.
  std::function<void(ImDrawList&, ImVec2, ImVec2, std::span<const MaterialId>)> paint_cells;
  // Display names and the lines mods set to show under them.
  const std::map<MaterialId, std::string>* names = nullptr;
  const std::map<MaterialId, std::string>* hover_lines = nullptr;
};

// A dialog's pictures that have arrived, by content hash.
using DialogPictures = std::map<ContentHash, ui::PictureTexture>;

// Everything the drawing of one dialog reads and writes besides the tree itself.
struct DialogFrame {
  ui::UiContext& ui;
  const std::string& form;
  DialogState& state;
  Views views;
  const SlotIcons& icons;
  const DialogPictures& pictures;
  const ui::ModFonts& fonts;
  EventList& events;
};

// Copies the form and appends the pair to the list.
void push_widget_event(std::string_view form, EventList& list, WidgetEvent event);

}  // namespace varnok::client::dialog
