#include "core/ui/tree.h"

#include <deque>
#include <limits>
#include <utility>

namespace varnok::ui::tree {

namespace {

UiNode node_of(Widget& widget) {
  return UiNode{std::move(widget.kind),  std::move(widget.name), std::move(widget.tooltip),
                std::move(widget.style), widget.grow,            widget.size,
                widget.cross_size,       0,                      0};
}

}  // namespace

UiTree build(Widget root) {
  UiTree tree;
  // Only the children lists wait in the queue: a node enters the list at the
  // moment its children enter the queue, so the front belongs to `position`.
  std::deque<std::vector<Widget>> queue;
  tree.nodes.push_back(node_of(root));
  queue.push_back(std::move(root.children));
  for (size_t position = 0; !queue.empty(); ++position) {
    std::vector<Widget> children = std::move(queue.front());
    queue.pop_front();
    UiNode& node = tree.nodes[position];
    constexpr size_t kMax = std::numeric_limits<uint32_t>::max();
    node.first_child = static_cast<uint32_t>(std::min(tree.nodes.size(), kMax));
    node.child_count = children.size() <= kMax ? static_cast<uint32_t>(children.size()) : 0;
    for (Widget& child : children) {
      tree.nodes.push_back(node_of(child));  // may move `node`; it is not used again
      queue.push_back(std::move(child.children));
    }
  }
  return tree;
}

}  // namespace varnok::ui::tree
