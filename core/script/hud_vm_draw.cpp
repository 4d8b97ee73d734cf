// The drawing functions of a HUD script's `hud` table. Each reads one table
// of named fields in a fixed order (the first bad field ends the call and
// nothing is drawn), builds one command and hands it to the frame store.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/script/api/hud_draw.h"
#include "core/script/hud_vm.h"
#include "core/text.h"

namespace varnok::script::hud_vm {

namespace {

constexpr ui::Rgba kWhite = {255, 255, 255, 255};
constexpr ui::Rgba kBackdrop = {0, 0, 0, 160};

// Red in the lowest byte.
uint32_t packed(ui::Rgba c) {
  // Each channel is widened to 32 bits before its shift: a bare byte would become a signed int,
  // and 255 << 24 does not fit in one. Opaque red {255, 0, 0, 255} packs to 0xFF0000FF.
  return uint32_t{c[0]} | uint32_t{c[1]} << 8 | uint32_t{c[2]} << 16 | uint32_t{c[3]} << 24;
}

// The fallback fills in channel by channel, not just for a missing field: {255, 0, 0} over
// kBackdrop keeps the backdrop's alpha of 160.
uint32_t colour_or(lua_State* L, const char* key, ui::Rgba fallback) {
  return packed(colour_field(L, 1, key, fallback));
}

}  // namespace

int draw_text(lua_State* L) {
  lua::check_table(L, 1);
  HudText text;
  text.anchor = anchor_field(L, 1);
  text.x = i16_field(L, 1, "x");
  text.y = i16_field(L, 1, "y");
  text.text = text_field(L, 1, "text");
  text.size = u16_field_or(L, 1, "size", 24);
  text.colour = colour_or(L, "colour", kWhite);
  push_command(L, std::move(text));
  return 0;
}

int draw_rect(lua_State* L) {
  lua::check_table(L, 1);
  HudRect rect;
  rect.anchor = anchor_field(L, 1);
  rect.x = i16_field(L, 1, "x");
  rect.y = i16_field(L, 1, "y");
  rect.w = u16_field_or(L, 1, "w", 0);
  rect.h = u16_field_or(L, 1, "h", 0);
  rect.colour = colour_or(L, "colour", kBackdrop);
  push_command(L, rect);
  return 0;
}

int draw_image(lua_State* L) {
  lua::check_table(L, 1);
  HudImage image;
  std::string hash = text_field(L, 1, "hash");
  image.anchor = anchor_field(L, 1);
  image.x = i16_field(L, 1, "x");
  image.y = i16_field(L, 1, "y");
  image.w = u16_field_or(L, 1, "w", 0);
  image.h = u16_field_or(L, 1, "h", 0);
  // The hash is read first but parsed last, so a bad anchor is reported before a malformed hash. A
  // missing hash arrives here as an empty string and is refused for its length of 0.
  image.hash = parse_content_hash(L, hash);
  push_command(L, image);
  return 0;
}

int draw_bar(lua_State* L) {
  lua::check_table(L, 1);
  HudBar bar;
  double fill = number_field(L, 1, "fill").value_or(0.0);
  // Fill is a fraction kept in thousandths: 0.5 is stored as 500, and 1.7 becomes 1700 and is cut
  // to 1000. The clamp works on 64 bits, before the narrowing, since a fill of 70 would otherwise
  // wrap from 70000 to 4464 in a uint16_t.
  bar.fill = static_cast<uint16_t>(std::clamp<int64_t>(saturating_cast<int64_t>(fill * 1000.0), 0, 1000));
  bar.anchor = anchor_field(L, 1);
  bar.x = i16_field(L, 1, "x");
  bar.y = i16_field(L, 1, "y");
  bar.w = u16_field_or(L, 1, "w", 0);
  bar.h = u16_field_or(L, 1, "h", 0);
  bar.colour = colour_or(L, "colour", kWhite);
  bar.background = colour_or(L, "background", kBackdrop);
  push_command(L, bar);
  return 0;
}

int draw_icon(lua_State* L) {
  lua::check_table(L, 1);
  HudIcon icon;
  icon.material = static_cast<uint16_t>(clamped_field(L, 1, "material", 0, 65535).value_or(0));
  icon.shape = static_cast<uint32_t>(clamped_field(L, 1, "shape", 0, 0x7FFFFFF).value_or(0));
  // Stack index of the `cells` table, or 0 for none, which works as a marker because Lua's indices
  // start at 1. The table stays on the stack while the fields below are read.
  int cells = 0;
  if (lua_getfield(L, 1, "cells") == LUA_TNIL) {
    lua_pop(L, 1);
  } else if (lua_type(L, -1) != LUA_TTABLE) {
    lua::raise(L, "field `cells`: " + lua::wrong_type(L, -1, "table").message);
  } else {
    cells = lua_gettop(L);
  }
  icon.anchor = anchor_field(L, 1);
  icon.x = i16_field(L, 1, "x");
  icon.y = i16_field(L, 1, "y");
  icon.size = u16_field_or(L, 1, "size", 48);
  if (cells != 0) {
    // The raw length skips any __len metamethod. The check comes after the other fields, so a bad
    // anchor is reported before a wrong count.
    size_t length = lua_rawlen(L, cells);
    if (length != 27) {
      lua::raise(L, "hud.icon: `cells` has " + std::to_string(length) +
                        " entries; it is one per cell of a block, 27");
    }
    icon.cells.resize(27);
    for (lua_Integer i = 1; i <= 27; ++i) {
      lua_geti(L, cells, i);
      // Lua counts from 1 and the vector from 0. A hole or NaN is stored as 0, the empty cell.
      icon.cells[static_cast<size_t>(i - 1)] = static_cast<uint16_t>(clamped_top(L, "cells", 0, 65535).value_or(0));
      lua_pop(L, 1);
    }
  }
  push_command(L, std::move(icon));
  return 0;
}

int hide_builtin(lua_State* L) {
  std::string_view name = lua::check_string(L, 1);
  if (name != "crosshair") {
    lua::raise(L, std::string("`").append(name) +
                      "` is not an engine HUD element: the engine draws crosshair. Chat and the settings screen are "
                      "not on this list and cannot be hidden — moderation and rebinding have to work whatever a "
                      "server pushes.");
  }
  HudFrame* frame = frame_of(L);
  if (frame == nullptr) lua::raise(L, "the HUD frame is not available");
  frame->hide(HudBuiltin::Crosshair);
  return 0;
}

}  // namespace varnok::script::hud_vm
