// Reading a dialog's widget tree from a mod's tables.
//
// The readers themselves are `Widget::from_table`, `WidgetStyle::from_table`
// and `UiTree::from_table` (declared with the types in core/ui/widget.h,
// defined in dialog_spec.cpp). They walk tables with raw iteration, which
// sees nothing inside another mod's read-only export view, so a dialog
// function first asks `walk_dialog_table` whether the tree holds any view and,
// only when it does, reads the plain copy `walk_dialog_value` makes.
//
//   if (walk_dialog_table(L, tree, kDialogWalkBudget)) {
//     walk_dialog_value(L, tree, kDialogWalkBudget);  // pushes the copy
//     tree = lua_gettop(L);
//   }
//   ui::UiTree ui_tree = ui::UiTree::from_table(L, tree);
#pragma once

#include "core/script/lua.h"

namespace varnok::script {

// The table levels each walk descends.
inline constexpr int kDialogWalkBudget = 72;

// Whether a read-only view (a crossed proxy) is reachable from the table at
// `table` within `budget` levels. Every table is visited once, so shared and
// cyclic tables are safe. Raises on a malformed crossing record.
bool walk_dialog_table(lua_State* L, int table, int budget);

// Pushes the value to read in place of the one at `idx`: a non-table as it
// is; a table (a view replaced by the table it stands for) as a copy whose
// values are walked in turn, sharing one copy per table so that shared tables
// stay shared and cycles stay cycles. Keys are not copied, and the copy keeps
// its original's metatable. Below `budget` levels a table is answered as it
// is. The mods' own tables are not changed.
void walk_dialog_value(lua_State* L, int idx, int budget);

}  // namespace varnok::script
