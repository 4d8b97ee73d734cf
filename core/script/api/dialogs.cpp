/*
 * Builds the Lua functions through which a mod shows, updates and closes dialogs and sets hover
 * lines. Each one turns its arguments into plain C++ values with the readers above it, which raise
 * on the first bad value, and only then calls the dialog port through its slot. The order of the
 * readers therefore decides which of several errors a mod sees. The answer is a boolean, false
 * also when the port gives none.
 */
#include "core/script/api/dialogs.h"

#include <map>
#include <string_view>
#include <vector>

#include "core/script/api/args.h"
#include "core/script/api/dialog_spec.h"
#include "core/script/api/text_args.h"
#include "core/script/host_calls.h"
#include "core/script/ids.h"
#include "core/script/library_costs.h"
#include "core/script/ports/dialog_port.h"
#include "core/text.h"
#include "core/ui/limits.h"

namespace varnok::script {

namespace {

Result<std::string, lua::ConversionError> text_value(lua_State* L, int idx) { return to_text(L, idx); }

// A text field that must be there.
std::string required_text(lua_State* L, int table, const char* key, std::string_view context) {
  lua_getfield(L, table, key);
  auto text = text_value(L, -1);
  if (!text.ok()) raise_field_error(L, context, key, text.error());
  lua_pop(L, 1);
  return std::move(text).value();
}

// A text argument.
std::string text_arg(lua_State* L, int arg) {
  auto text = text_value(L, arg);
  if (!text.ok()) lua::raise_argument_error(L, arg, text.error());
  return std::move(text).value();
}

// The `player` and the namespaced `form` of a dialog spec.
struct DialogTarget {
  std::string player;
  std::string form;
};

// `player` is read first, so a spec lacking both fields is refused for `player`. A bare form is
// put under the mod's own id, `shop` becoming `m:shop` for mod `m`; another mod's namespace
// raises.
DialogTarget read_target(lua_State* L, int spec, std::string_view mod_id, std::string_view function) {
  DialogTarget out;
  out.player = required_text(L, spec, "player", function);
  out.form = check_namespaced_id(L, mod_id, required_text(L, spec, "form", function));
  return out;
}

// The `tree` of a dialog spec, read, flattened and held to the dialog limits.
// A tree holding another mod's read-only views is read from a plain copy.
ui::UiTree read_tree(lua_State* L, int spec, std::string_view function) {
  // Saved before anything is pushed: the field is followed by a second value only when a copy is
  // made, and the `lua_settop` below drops both cases alike.
  const int top = lua_gettop(L);
  if (lua_getfield(L, spec, "tree") != LUA_TTABLE)
    raise_field_error(L, function, "tree", lua::wrong_type(L, -1, "table"));
  // An absolute index, since the copy is pushed above this table. Whichever of the two is read
  // must stay on the stack until `from_table` is done, which also keeps a copy from being
  // collected.
  int tree = lua_gettop(L);
  if (walk_dialog_table(L, tree, kDialogWalkBudget)) {
    walk_dialog_value(L, tree, kDialogWalkBudget);
    tree = lua_gettop(L);
  }
  ui::UiTree out = ui::UiTree::from_table(L, tree);
  auto checked = ui::limits::check_tree(out, ui::kDialogLimits);
  if (!checked.ok()) lua::raise(L, checked.error().message());
  lua_settop(L, top);
  return out;
}

bool read_compact(lua_State* L, int spec, std::string_view function) {
  lua_getfield(L, spec, "compact");
  bool compact = false;
  // An absent flag means false; anything else has to be a boolean, so `'yes'` raises rather than
  // counting as true.
  if (!lua_isnil(L, -1)) {
    auto flag = lua::to_bool(L, -1);
    if (!flag.ok()) raise_field_error(L, function, "compact", flag.error());
    compact = *flag;
  }
  lua_pop(L, 1);
  return compact;
}

// set_hover's lines, by material. Checked one entry at a time in the table's
// order: the line's text, its material, its length.
std::vector<HoverLine> read_hover_lines(lua_State* L, int arg) {
  std::vector<HoverLine> out;
  if (!lua::opt_table(L, arg)) return out;
  // The loop pushes keys and values, so a relative index would stop pointing at the table.
  arg = lua_absindex(L, arg);
  // Ordered by material, so the result does not follow the order in which `lua_next` visits. A
  // numeric id and a block id can name one material; they share an entry, and the one visited
  // later wins.
  std::map<MaterialId, std::string> lines;
  charge_table_walk(L, arg);
  lua_pushnil(L);
  while (lua_next(L, arg) != 0) {
    auto text = text_value(L, -1);
    if (!text.ok()) lua::raise(L, "set_hover: a line is text: " + text.error().message);
    // The key at -2 must stay unchanged, as `lua_next` uses it to find the following entry; the
    // pop below drops only the value.
    const MaterialId material = material_arg(L, -2);
    if (text->size() > kMaxHoverLineBytes) {
      lua::raise(L, "set_hover: the line for material " + std::to_string(material) + " is " +
                        std::to_string(text->size()) + " bytes, over the cap of " + std::to_string(kMaxHoverLineBytes));
    }
    // Past the cap the call fails once the table is counted; only the count
    // matters from there, so the texts are not kept.
    std::string& kept = lines[material];
    // The line above has already added the entry, so `size()` includes it: the 256th material
    // keeps its text, the 257th gets an empty one.
    kept = lines.size() <= kMaxHoverLines ? std::move(text).value() : std::string();
    lua_pop(L, 1);
  }
  if (lines.size() > kMaxHoverLines) {
    lua::raise(
        L, "set_hover: " + std::to_string(lines.size()) + " lines, over the cap of " + std::to_string(kMaxHoverLines));
  }
  out.reserve(lines.size());
  for (auto& [material, line] : lines) out.push_back(HoverLine{material, std::move(line)});
  return out;
}

}  // namespace

void make_dialog_function(lua_State* L, HostSlotHandle<DialogPort> slot, const std::string& mod_id, bool update) {
  // Captures the slot rather than the port, so each call uses what the slot holds at that time.
  lua::push_function(L, [slot = std::move(slot), mod_id, update](lua_State* L) {
    const std::string_view function = update ? "update_dialog" : "show_dialog";
    lua::check_table(L, 1);
    const DialogTarget target = read_target(L, 1, mod_id, function);
    const ui::UiTree tree = read_tree(L, 1, function);
    const bool compact = read_compact(L, 1, function);
    const bool shown = call_port(*slot, [&](DialogPort& port) {
                         return port.show_dialog(target.player, target.form, tree, compact, update);
                       }).value.value_or(false);
    lua_pushboolean(L, shown);
    return 1;
  });
}

void install_dialog_api(lua_State* L, const HostSlotHandle<DialogPort>& slot, const std::string& mod_id, int game) {
  // Made absolute because each function is pushed before `lua_setfield` runs, which would shift a
  // negative index.
  game = lua_absindex(L, game);
  make_dialog_function(L, slot, mod_id, false);
  lua_setfield(L, game, "show_dialog");
  make_dialog_function(L, slot, mod_id, true);
  lua_setfield(L, game, "update_dialog");
  lua::push_function(L, [slot, mod_id](lua_State* L) {
    lua::check_table(L, 1);
    const DialogTarget target = read_target(L, 1, mod_id, "close_dialog");
    const bool closed = call_port(*slot, [&](DialogPort& port) {
                          return port.close_dialog(target.player, target.form);
                        }).value.value_or(false);
    lua_pushboolean(L, closed);
    return 1;
  });
  lua_setfield(L, game, "close_dialog");
  lua::push_function(L, [slot](lua_State* L) {
    const std::string player = text_arg(L, 1);
    const std::vector<HoverLine> lines = read_hover_lines(L, 2);
    const bool sent =
        call_port(*slot, [&](DialogPort& port) { return port.set_hover(player, lines); }).value.value_or(false);
    lua_pushboolean(L, sent);
    return 1;
  });
  lua_setfield(L, game, "set_hover");
}

}  // namespace varnok::script
