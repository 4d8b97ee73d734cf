// The session's action list as the server's mods extend it, and the steps by
// which the player rebinds an action from the settings panel.
#include "client/app/app.h"
#include "core/log.h"

namespace varnok::client {

namespace {
constexpr const char* kTarget = "client::app";
}  // namespace

void App::on_action_table(const std::vector<wire::ActionEntry>& table) {
  std::erase_if(keys.actions, [](const ActionEntry& a) { return a.mod_id.has_value(); });
  for (const wire::ActionEntry& action : table) {
    std::optional<Binding> key = parse_key_name(action.default_key);
    if (!action.default_key.empty() && !key) {
      log::warn(kTarget, "a mod asked for a default key this client does not know",
                {{"action", action.id}, {"key", action.default_key}});
    }
    if (auto refused = keys.add_mod_action(ActionEntry{action.id, action.description, action.mod, key})) {
      log::warn(kTarget, "a server's action was refused", {{"reason", refused->text()}});
    }
  }
  for (const auto& [first, second] : keys.find_conflicts()) {
    log::warn(kTarget, "`" + first + "` and `" + second +
                           "` are both on the same key by default; only one of them will work until it is rebound");
  }
}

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

}  // namespace varnok::client
