// The HUD frame store: the draw commands that HUD scripts append while a
// frame is drawn, across all scripts of the frame, and the engine elements
// they hid. The client's painter reads it after the frame; it is emptied at
// the start of every frame, so a HUD is only what the current frame drew.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/script/lua.h"
#include "core/ui/widget.h"

namespace varnok::script {

// Where a command's x and y are measured from; the screen's grid of nine read
// row by row.
enum class HudAnchor : uint8_t {
  TopLeft = 0,
  Top = 1,
  TopRight = 2,
  Left = 3,
  Centre = 4,
  Right = 5,
  BottomLeft = 6,
  Bottom = 7,
  BottomRight = 8,
};

// An engine HUD element a script may hide for a frame.
enum class HudBuiltin : uint8_t { Crosshair = 0 };

// Colours are red, green, blue, alpha with red in the lowest byte.
struct HudText {
  HudAnchor anchor = HudAnchor::TopLeft;
  int16_t x = 0, y = 0;
  uint16_t size = 24;
  uint32_t colour = 0xFFFFFFFFu;
  std::string text;
};
struct HudRect {
  HudAnchor anchor = HudAnchor::TopLeft;
  int16_t x = 0, y = 0;
  uint16_t w = 0, h = 0;
  uint32_t colour = 0xA0000000u;
};
struct HudImage {
  HudAnchor anchor = HudAnchor::TopLeft;
  int16_t x = 0, y = 0;
  uint16_t w = 0, h = 0;
  ContentHash hash{};
};
struct HudBar {
  HudAnchor anchor = HudAnchor::TopLeft;
  int16_t x = 0, y = 0;
  uint16_t w = 0, h = 0;
  uint16_t fill = 0;  // thousandths, 0..1000
  uint32_t colour = 0xFFFFFFFFu;
  uint32_t background = 0xA0000000u;
};
struct HudIcon {
  HudAnchor anchor = HudAnchor::TopLeft;
  int16_t x = 0, y = 0;
  uint16_t size = 48;
  uint16_t material = 0;
  uint32_t shape = 0;            // 27-bit occupancy; 0 for the whole block
  std::vector<uint16_t> cells;   // empty, or one material per cell (27)
};

// The kind index is the command's kind number: text 0, rect 1, image 2, bar 3, icon 4.
using HudCommand = std::variant<HudText, HudRect, HudImage, HudBar, HudIcon>;

struct HudPushError {
  enum class Kind : uint8_t { TooManyCommands, TextTooLong };
  Kind kind = Kind::TooManyCommands;
  uint64_t len = 0;  // TextTooLong: the text's bytes
  uint64_t limit = 0;

  std::string message() const;
  Error to_error() const { return Error(message()); }
  friend bool operator==(const HudPushError&, const HudPushError&) = default;
};

class HudFrame {
 public:
  static constexpr uint64_t kMaxCommands = 512;
  static constexpr uint64_t kMaxTextBytes = 512;

  HudFrame() = default;
  HudFrame(uint64_t max_commands, uint64_t max_text_bytes)
      : max_commands_(max_commands), max_text_bytes_(max_text_bytes) {}

  // Appends the command, or refuses it (the count is checked first); a
  // refused command is dropped.
  Result<void, HudPushError> push(HudCommand command);
  // Whether the element was newly hidden.
  bool hide(HudBuiltin element);
  void clear();

  // How much the frame holds, to undo what one script added.
  struct Mark {
    size_t commands = 0;
    size_t hidden = 0;
  };
  Mark mark() const { return {commands_.size(), hidden_.size()}; }
  // Drops the commands after the mark's count and keeps only the elements
  // hidden before it, in the order they were hidden.
  void truncate(Mark mark);

  const std::vector<HudCommand>& commands() const { return commands_; }
  // In the order they were first hidden this frame.
  const std::vector<HudBuiltin>& hidden() const { return hidden_; }
  bool is_hidden(HudBuiltin element) const;

 private:
  std::vector<HudCommand> commands_;
  std::vector<HudBuiltin> hidden_;
  uint64_t max_commands_ = kMaxCommands;
  uint64_t max_text_bytes_ = kMaxTextBytes;
};

namespace hud_vm {

// Makes `frame` the frame store of the Lua state (null removes it). The state
// does not own it; it must outlive every later draw call. Raises on a refused
// allocation.
void set_frame(lua_State* L, HudFrame* frame);
// The state's frame store, or null.
HudFrame* frame_of(lua_State* L);

// Hands a draw command to the state's frame store. Raises "the HUD frame is
// not available; this is an engine fault, not a script one" when there is
// none, or the push error's text; the command is dropped either way.
void push_command(lua_State* L, HudCommand command);

}  // namespace hud_vm
}  // namespace varnok::script
