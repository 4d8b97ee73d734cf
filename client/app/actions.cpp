#include "client/app/actions.h"

namespace varnok::client {

const ActionEntry* KeyBindings::find(std::string_view id) const {
  for (const ActionEntry& a : actions) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

std::optional<Binding> KeyBindings::effective(std::string_view id) const {
  if (auto it = user.bound.find(std::string(id)); it != user.bound.end()) return it->second;
  const ActionEntry* entry = find(id);
  return entry ? entry->default_binding : std::nullopt;
}

std::optional<std::string> KeyBindings::action_for(const Binding& input) const {
  for (const ActionEntry& a : actions) {
    const std::optional<Binding> b = effective(a.id);
    if (b && *b == input) return a.id;
  }
  return std::nullopt;
}

}  // namespace varnok::client
