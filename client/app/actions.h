// The actions a key or mouse button can trigger: the engine's own and those the
// server lists for its mods, with the player's bindings laid over their
// defaults.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// The engine's 43 actions in their fixed order, with their default inputs.
std::vector<ActionEntry> default_bindings();

// One group of the controls list: the actions of one mod (none for the
// engine's), in list order. The entries belong to the list grouped.
struct ActionGroup {
  std::optional<std::string> source;
  std::vector<std::reference_wrapper<const ActionEntry>> entries;
};
// Groups in the order their first action appears.
std::vector<ActionGroup> group_actions_by_source(const std::vector<ActionEntry>& actions);

struct KeyBindings {
  // The engine's actions first, then the server's, in the order they came.
  std::vector<ActionEntry> actions;
  // The player's choices, by action id.
  Bindings user;

  // The player's binding for the action, else the default of its first entry.
  std::optional<Binding> effective(std::string_view id) const;
  // The first action, in list order, that the input triggers. Without `debug`, the debug
  // actions are as if unbound: their keys pass on to the next action that has them.
  std::optional<std::string> action_for(const Binding& input, bool debug = true) const;
  const ActionEntry* find(std::string_view id) const;

  // Appends a mod's action; answers why it was refused instead: a mod claims
  // the engine's "engine:" prefix, or its id is taken.
  std::optional<std::string> add_mod_action(ActionEntry action);
  // Pairs of actions whose defaults are the same input: the first action on
  // that input, then the later one, in the order the later ones come.
  std::vector<std::pair<std::string, std::string>> find_conflicts() const;
};

// An input that several actions have as their effective binding: the ids in
// the order of the action list.
struct LiveConflict {
  Binding binding;
  std::vector<std::string> ids;
};

// An engine action for developers (teleports, writing blocks straight onto the world): it acts
// only while the debug setting is on.
bool is_debug_action(std::string_view id);

// A key binding action that selects a hotbar slot: "engine:hotbar_N" with N a
// decimal number from 1 (one "+" allowed) gives the zero-based slot N - 1.
std::optional<size_t> parse_hotbar_action(std::string_view id);

// A default key as a server names it: one of the client's physical key names.
std::optional<Binding> parse_key_name(std::string_view name);

}  // namespace varnok::client
