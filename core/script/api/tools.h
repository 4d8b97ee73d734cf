// Tool registration: `game.register_tool(spec)` checks a mod's spec table into
// a `ToolSpec` and files it in "varnok.tools" under its qualified id:
//
//   brush     "block" (the whole block holding the aimed cell) or "subnode" (that cell only)
//   speed     the speed multiplier, held at single precision
//   speeds    key -> speed (single precision), empty when the spec gave none; a
//             key starting with '#' names a tag, one holding ':' is kept as written,
//             any other is qualified with the calling mod's id
//   default   whether a player digs with this tool when holding nothing
//   name      the display name, only when the spec gave one
//
// Nothing here checks that a block or tag named in `speeds` exists: blocks of
// mods that load later must still get their speed, so that is settled once the
// window has closed (core/script/api/tool_speeds.h).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/script/lua.h"

namespace varnok::script {

enum class Brush : uint8_t { Block, Subnode };

struct ToolSpec {
  // The keys a spec table may hold.
  static constexpr std::array<std::string_view, 6> kFields = {"id",      "name",   "brush",
                                                              "default", "speeds", "speed_multiplier"};

  std::string id;  // qualified
  std::optional<std::string> name;
  Brush brush = Brush::Block;
  float speed_multiplier = 1.0f;
  // Keys as filed, in the spec table's traversal order.
  std::vector<std::pair<std::string, float>> speeds;
  bool is_default = false;

  // Checks the spec table at `table` for `mod_id`, the window and the id's
  // freedom included, raising the first refusal. Files nothing.
  static ToolSpec read(lua_State* L, std::string_view mod_id, int table);

  // register_tool's work: `read`, then the record filed in "varnok.tools".
  static void from_table(lua_State* L, std::string_view mod_id, int table);
};

// Stores game.register_tool for `mod_id` into the `game` table at `game`.
void install_register_tool(lua_State* L, const std::string& mod_id, int game);

}  // namespace varnok::script
