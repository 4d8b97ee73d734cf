// The actions a key or mouse button can trigger: the engine's own and those the
// server lists for its mods, with the player's bindings laid over their
// defaults.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/config/bindings.h"

namespace varnok::client {

struct ActionEntry {
  // A mod id, a colon and a name for a mod's action.
  std::string id;
  std::string description;
  // Absent for the engine's own actions.
  std::optional<std::string> mod_id;
  // Absent when the action has no default key.
  std::optional<Binding> default_binding;
};

struct KeyBindings {
  // The engine's actions first, then the server's, in the order they came.
  std::vector<ActionEntry> actions;
  // The player's choices, by action id.
  Bindings user;

  // The player's binding for the action, else the default of its first entry.
  std::optional<Binding> effective(std::string_view id) const;
  // The first action, in list order, that the input triggers.
  std::optional<std::string> action_for(const Binding& input) const;
  const ActionEntry* find(std::string_view id) const;
};

}  // namespace varnok::client
