#include "core/script/api/dialog_spec.h"

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/script/api/args.h"
#include "core/script/api/text_args.h"
#include "core/script/api/widget_tables.h"
#include "core/script/crossing.h"
#include "core/script/library_costs.h"
#include "core/script/sandbox.h"
#include "core/ui/limits.h"
#include "core/ui/tree.h"

namespace varnok::script {

namespace {

constexpr std::string_view kWidget = "dialog widget";
constexpr std::string_view kStyle = "dialog style";

constexpr std::array<std::string_view, 31> kWidgetKeys = {
    "type",   "name",  "tooltip", "style",   "grow",        "size",    "cross_size", "children",
    "direction", "gap", "padding", "align",  "permille",    "text",    "hash",       "initial",
    "placeholder", "checked", "min", "max",  "value",       "options", "selected",   "view",
    "index",  "columns", "first",  "count",  "shape",       "material", "cells"};

constexpr std::array<std::string_view, 6> kStyleKeys = {"background", "border", "nine_slice",
                                                        "text_colour", "font", "text_size"};

// The deepest level a widget may stand at, the root being 0.
constexpr int kMaxWidgetDepth = 31;

// A widget read once, shared by every place its table stands in.
struct ReadWidget {
  ui::Widget widget;  // its children are in `children`
  std::vector<std::shared_ptr<ReadWidget>> children;
  uint32_t size = 1;    // widgets in the subtree, each place counted
  int height = 1;       // levels of the subtree
  bool checked = false; // its texts and lists were held to the dialog limits
};

// Reads a widget tree, counting widgets as it goes. A table that stands in
// several places is read once: its later places count its widgets again and
// take copies of what was read, so a few shared tables cannot make the host
// build billions of widgets, nor copy an oversized list thousands of times.
class WidgetReader {
 public:
  WidgetReader(lua_State* L, const ui::UiLimits& limits) : L_(L), limits_(limits) {}

  std::shared_ptr<ReadWidget> read(int table, int depth) {
    if (depth > kMaxWidgetDepth) nests_too_deep();
    const void* identity = lua_topointer(L_, table);
    if (auto found = read_.find(identity); found != read_.end()) return again(found->second, depth);
    count(1);

    luaL_checkstack(L_, 8, "dialog tree");
    if (auto unknown = first_unknown_field(L_, table, kWidgetKeys)) {
      lua::raise(L_, "dialog widget: unknown field `" + *unknown + "`");
    }
    auto node = std::make_shared<ReadWidget>();
    ui::Widget& w = node->widget;
    lua_getfield(L_, table, "type");
    auto type = lua::to_string(L_, -1);
    if (!type.ok()) raise_field_error(L_, kWidget, "type", type.error());
    lua_pop(L_, 1);
    w.kind = ui::Widget::parse_kind(L_, *type, table);
    w.name = opt_text_field(L_, table, "name", kWidget).value_or("");
    w.tooltip = opt_text_field(L_, table, "tooltip", kWidget);
    if (w.tooltip && w.tooltip->empty()) w.tooltip.reset();
    w.style = ui::WidgetStyle::from_table(L_, table);
    w.grow = opt_u16_field(L_, table, "grow", kWidget).value_or(0);
    w.size = opt_u16_field(L_, table, "size", kWidget);
    w.cross_size = opt_u16_field(L_, table, "cross_size", kWidget);

    if (int children = push_opt_table_field(L_, table, "children", kWidget)) {
      for (lua_Integer i = 1;; ++i) {
        int type_of = lua_geti(L_, children, i);
        if (type_of == LUA_TNIL) break;
        if (type_of != LUA_TTABLE) raise_field_error(L_, kWidget, "children", lua::wrong_type(L_, -1, "table"));
        std::shared_ptr<ReadWidget> child = read(lua_gettop(L_), depth + 1);
        lua_pop(L_, 1);
        node->size += child->size;
        node->height = std::max(node->height, child->height + 1);
        node->children.push_back(std::move(child));
      }
      lua_pop(L_, 2);  // the nil that ended the list, and the list
    }
    read_.emplace(identity, node);
    return node;
  }

  // The tree as plain values; a shared widget is copied into each place.
  ui::Widget assemble(std::shared_ptr<ReadWidget> root) {
    read_.clear();  // from here on a widget held once is not shared
    return take(std::move(root));
  }

 private:
  [[noreturn]] void nests_too_deep() {
    lua::raise(L_, "dialog nests deeper than " + std::to_string(kMaxWidgetDepth + 1) + " widgets");
  }

  void count(uint32_t widgets) {
    if (uint64_t{count_} + widgets > limits_.max_nodes) {
      // The read stops as the first widget over the limit is met.
      ui::UiLimitError error{ui::UiLimitError::Kind::TooManyNodes, {}, uint64_t{limits_.max_nodes} + 1,
                             limits_.max_nodes, {}};
      lua::raise(L_, error.message());
    }
    count_ += widgets;
  }

  std::shared_ptr<ReadWidget> again(const std::shared_ptr<ReadWidget>& node, int depth) {
    if (depth + node->height - 1 > kMaxWidgetDepth) nests_too_deep();
    count(node->size);
    // Copies are about to be made: a text or list over its limit fails now,
    // as the tree's check would, rather than after thousands of copies.
    check(*node);
    return node;
  }

  void check(ReadWidget& node) {
    if (node.checked) return;
    const ui::Widget& w = node.widget;
    auto checked = ui::limits::check_widget(w.kind, w.name, w.tooltip, w.style, limits_);
    if (!checked.ok()) lua::raise(L_, checked.error().message());
    node.checked = true;
    for (auto& child : node.children) check(*child);
  }

  ui::Widget take(std::shared_ptr<ReadWidget> node) {
    bool alone = node.use_count() == 1;
    ui::Widget w = alone ? std::move(node->widget) : node->widget;
    w.children.reserve(node->children.size());
    for (auto& child : node->children) w.children.push_back(take(alone ? std::move(child) : child));
    return w;
  }

  lua_State* L_;
  const ui::UiLimits& limits_;
  uint32_t count_ = 0;
  std::unordered_map<const void*, std::shared_ptr<ReadWidget>> read_;
};

bool walk_table(lua_State* L, int table, int budget, std::set<const void*>& visited) {
  if (budget <= 0) return false;
  if (!visited.insert(lua_topointer(L, table)).second) return false;
  luaL_checkstack(L, 8, "dialog tree");
  if (unwrap_crossed(L, table)) {
    lua_pop(L, 1);
    return true;
  }
  charge_table_walk(L, table);
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    if (lua_type(L, -1) == LUA_TTABLE && walk_table(L, lua_gettop(L), budget - 1, visited)) {
      lua_pop(L, 2);
      return true;
    }
    lua_pop(L, 1);
  }
  return false;
}

// `copies` is the index of a Lua table mapping each copied table to its copy;
// being a Lua table, it keeps the copies alive and reachable while the walk
// runs.
void walk_value(lua_State* L, int idx, int budget, int copies) {
  idx = lua_absindex(L, idx);
  if (lua_type(L, idx) != LUA_TTABLE) {
    lua_pushvalue(L, idx);
    return;
  }
  luaL_checkstack(L, 8, "dialog tree");
  int table = idx;
  if (unwrap_crossed(L, idx)) {
    if (lua_type(L, -1) == LUA_TTABLE) {
      table = lua_gettop(L);
    } else {
      lua_pop(L, 1);
    }
  }
  auto finish = [&] {  // leaves only the answer above the caller's values
    if (table != idx) lua_remove(L, table);
  };
  if (budget <= 0) {
    lua_pushvalue(L, table);
    return finish();
  }
  lua_pushvalue(L, table);
  if (lua_rawget(L, copies) != LUA_TNIL) return finish();
  lua_pop(L, 1);

  lua_newtable(L);
  int copy = lua_gettop(L);
  lua_pushvalue(L, table);
  lua_pushvalue(L, copy);
  lua_rawset(L, copies);
  charge_table_walk(L, table);
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    walk_value(L, -1, budget - 1, copies);  // key, value, walked value
    lua_remove(L, -2);
    lua_pushvalue(L, -2);
    lua_insert(L, -2);  // key, key, walked value
    lua_rawset(L, copy);
  }
  if (lua_getmetatable(L, table)) {
    // A __gc added after the mod set it must not become a finalizer here.
    if (holds_finalizer(L, -1)) {
      lua_pop(L, 1);
    } else {
      lua_setmetatable(L, copy);
    }
  }
  finish();
}

}  // namespace

bool walk_dialog_table(lua_State* L, int table, int budget) {
  std::set<const void*> visited;
  return walk_table(L, lua_absindex(L, table), budget, visited);
}

void walk_dialog_value(lua_State* L, int idx, int budget) {
  idx = lua_absindex(L, idx);
  lua_newtable(L);
  int copies = lua_gettop(L);
  walk_value(L, idx, budget, copies);
  lua_remove(L, copies);
}

}  // namespace varnok::script

namespace varnok::ui {

WidgetStyle WidgetStyle::from_table(lua_State* L, int widget_table) {
  using namespace script;
  WidgetStyle style;
  int table = push_opt_table_field(L, lua_absindex(L, widget_table), "style", kWidget);
  if (table == 0) return style;
  if (auto unknown = first_unknown_field(L, table, kStyleKeys)) {
    lua::raise(L, "dialog style: unknown field `" + *unknown + "`");
  }
  style.background = colour_list(L, table, "background", kStyle);
  style.border = colour_list(L, table, "border", kStyle);
  if (field_given(L, table, "nine_slice")) style.nine_slice = content_hash_arg(L, table, "nine_slice", kStyle);
  style.text_colour = colour_list(L, table, "text_colour", kStyle);
  style.text_size = opt_u16_field(L, table, "text_size", kStyle);
  style.font = opt_text_field(L, table, "font", kStyle);
  lua_pop(L, 1);
  return style;
}

Widget Widget::from_table(lua_State* L, int table, int depth) {
  if (lua_type(L, table) != LUA_TTABLE) lua::raise(L, "dialog widget: " + lua::wrong_type(L, table, "table").message);
  script::WidgetReader reader(L, kDialogLimits);
  return reader.assemble(reader.read(lua_absindex(L, table), depth));
}

UiTree UiTree::from_table(lua_State* L, int table) { return tree::build(Widget::from_table(L, table, 0)); }

}  // namespace varnok::ui
