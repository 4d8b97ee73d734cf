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

std::optional<std::string> KeyBindings::add_mod_action(ActionEntry action) {
  if (find(action.id) != nullptr) return "action `" + action.id + "` is already registered";
  if (action.mod_id && action.id.starts_with("engine:")) {
    return "action `" + action.id + "` is reserved: `engine:` belongs to the engine";
  }
  actions.push_back(std::move(action));
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> KeyBindings::find_conflicts() const {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (size_t i = 0; i < actions.size(); ++i) {
    if (!actions[i].default_binding) continue;
    for (size_t j = 0; j < i; ++j) {
      if (actions[j].default_binding == actions[i].default_binding) {
        pairs.emplace_back(actions[i].id, actions[j].id);
        break;
      }
    }
  }
  return pairs;
}

std::optional<Binding> parse_key_name(std::string_view name) {
  const std::optional<KeyId> key = key_from_name(name);
  if (!key) return std::nullopt;
  return Binding::of_key(*key);
}

}  // namespace varnok::client
