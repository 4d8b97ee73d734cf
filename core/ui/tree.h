// Flattening a nested widget into the breadth-first node list of a `UiTree`.
#pragma once

#include "core/ui/widget.h"

namespace varnok::ui::tree {

// The root's node first, then level by level: every node's children are the
// consecutive nodes first_child..first_child + child_count - 1, in the order of
// the widget's `children`. A node without children has first_child equal to
// the list's length when its children would have been appended.
UiTree build(Widget root);

}  // namespace varnok::ui::tree
