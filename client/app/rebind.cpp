// The session's action list as the server's mods extend it, and the steps by
// which the player rebinds an action from the settings panel.
#include "client/app/app.h"

namespace varnok::client {

bool App::finish_rebind(const Binding& binding) {
  std::optional<std::string> id = std::exchange(rebind_action, std::nullopt);
  if (!id) return false;
  keys.user.bound.insert_or_assign(std::move(*id), binding);
  bindings_dirty = true;
  return true;
}

void App::set_paused(bool value) {
  paused = value;
  if (!value) {
    settings_open = false;
    rebind_action.reset();
  }
}

void App::toggle_settings() {
  settings_open = !settings_open;
  if (!settings_open) rebind_action.reset();
}

void App::reset_all_bindings() {
  keys.user.bound.clear();
  bindings_dirty = true;
}

void App::clear_user_binding(const std::string& id) { keys.user.bound.erase(id); }

std::vector<LiveConflict> App::binding_conflicts() const {
  std::map<uint32_t, LiveConflict> by_input;
  for (const ActionEntry& action : keys.actions) {
    const std::optional<Binding> binding = keys.effective(action.id);
    if (!binding) continue;
    LiveConflict& entry = by_input[binding->bits()];
    entry.binding = *binding;
    entry.ids.push_back(action.id);
  }
  std::vector<LiveConflict> out;
  for (auto& [bits, conflict] : by_input) {
    if (conflict.ids.size() > 1) out.push_back(std::move(conflict));
  }
  return out;
}

}  // namespace varnok::client
