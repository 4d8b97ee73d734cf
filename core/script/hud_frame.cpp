/*
 * Gathers the draw commands and hidden elements of one frame and gives Lua code access to them
 * through a pointer in the state's registry. A command goes through push_command to
 * HudFrame::push, whose refusal becomes a Lua error. Taking a mark before a script runs lets
 * truncate remove just that script's additions.
 */
#include "core/script/hud_frame.h"

#include <algorithm>

namespace varnok::script {

std::string HudPushError::message() const {
  switch (kind) {
    case Kind::TooManyCommands:
      return "this frame already has " + std::to_string(limit) + " draw commands, which is all it may have";
    case Kind::TextTooLong:
      return "that text is " + std::to_string(len) + " bytes, over the " + std::to_string(limit) +
             " a HUD string may be";
  }
  return "the HUD frame refused a draw command";
}

Result<void, HudPushError> HudFrame::push(HudCommand command) {
  if (commands_.size() >= max_commands_) return Err{HudPushError{HudPushError::Kind::TooManyCommands, 0, max_commands_}};
  if (const auto* text = std::get_if<HudText>(&command); text != nullptr && text->text.size() > max_text_bytes_) {
    return Err{HudPushError{HudPushError::Kind::TextTooLong, text->text.size(), max_text_bytes_}};
  }
  commands_.push_back(std::move(command));
  return {};
}

bool HudFrame::hide(HudBuiltin element) {
  // A repeat adds no second entry, so truncating a later script's hides cannot reveal an element
  // hidden before the mark.
  if (is_hidden(element)) return false;
  hidden_.push_back(element);
  return true;
}

bool HudFrame::is_hidden(HudBuiltin element) const {
  return std::find(hidden_.begin(), hidden_.end(), element) != hidden_.end();
}

void HudFrame::clear() {
  commands_.clear();
  hidden_.clear();
}

void HudFrame::truncate(Mark mark) {
  // Shrinks only: with 2 commands held and a mark of 5, a bare resize would append three default
  // HudText entries.
  if (commands_.size() > mark.commands) commands_.resize(mark.commands);
  if (hidden_.size() > mark.hidden) hidden_.resize(mark.hidden);
}

namespace hud_vm {
namespace {

// The registry key of the frame store: the address of this object.
const char kFrameKey = 0;

}  // namespace

void set_frame(lua_State* L, HudFrame* frame) {
  if (frame == nullptr) {
    lua_pushnil(L);
  } else {
    lua_pushlightuserdata(L, frame);
  }
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kFrameKey);
}

HudFrame* frame_of(lua_State* L) {
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kFrameKey);
  // An unset key reads as nil, for which lua_touserdata gives null.
  auto* frame = static_cast<HudFrame*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return frame;
}

void push_command(lua_State* L, HudCommand command) {
  HudFrame* frame = frame_of(L);
  if (frame == nullptr) lua::raise(L, "the HUD frame is not available; this is an engine fault, not a script one");
  auto pushed = frame->push(std::move(command));
  if (!pushed.ok()) lua::raise(L, pushed.error().message());
}

}  // namespace hud_vm
}  // namespace varnok::script
