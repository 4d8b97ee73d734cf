/*
 * Holds the engine's table of default actions and answers which action an input triggers and which
 * input an action has. The table becomes the start of a KeyBindings list, to which add_mod_action
 * appends. Lookups scan that list from the front, so its order decides who wins a shared key. The
 * player's choices are kept apart by action id and consulted first, so the defaults in the list
 * stay unchanged. The table's labels also decide which actions count as debug ones.
 */
#include "client/app/actions.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>

namespace varnok::client {

// Null when no entry has the id. The pointer goes into `actions`, so appending an action may leave
// it dangling.
const ActionEntry* KeyBindings::find(std::string_view id) const {
  for (const ActionEntry& a : actions) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

// The player's entry is taken without looking at the list, so even an id with no action can have a
// binding here. An id found in neither place gives nullopt.
std::optional<Binding> KeyBindings::effective(std::string_view id) const {
  if (auto it = user.bound.find(std::string(id)); it != user.bound.end()) return it->second;
  const ActionEntry* entry = find(id);
  return entry ? entry->default_binding : std::nullopt;
}

std::optional<std::string> KeyBindings::action_for(const Binding& input, bool debug) const {
  for (const ActionEntry& a : actions) {
    // Skipping rather than returning lets a later action on the same key answer. A mod's entry is
    // never skipped.
    if (!debug && !a.mod_id && is_debug_action(a.id)) continue;
    const std::optional<Binding> b = effective(a.id);
    if (b && *b == input) return a.id;
  }
  return std::nullopt;
}

std::optional<Binding> parse_key_name(std::string_view name) {
  const std::optional<KeyId> key = key_from_name(name);
  if (!key) return std::nullopt;
  return Binding::of_key(*key);
}

namespace {
// For a key, the high half of `bits` is the KeyId's number and the low half is 0xFFFF: KeyW is
// number 0x29, hence 0x0029FFFF.
struct DefaultRow {
  const char* id;
  const char* label;
  // Binding::bits form; kUnboundBits for none.
  uint32_t bits;
};

// Row order is list order. A label is more than display text: one that starts with "Debug:" makes
// its action a debug action, so rewording it changes when the key works.
constexpr DefaultRow kDefaults[] = {
    {"engine:move_forward", "Walk forward", 0x0029FFFF},
    {"engine:move_back", "Walk back", 0x0025FFFF},
    {"engine:move_left", "Strafe left", 0x0013FFFF},
    {"engine:move_right", "Strafe right", 0x0016FFFF},
    {"engine:jump", "Jump", 0x003EFFFF},
    {"engine:sneak", "Sneak", 0x003CFFFF},
    {"engine:sneak_alt", "Sneak (alternate)", Binding::kUnboundBits},
    {"engine:sprint", "Sprint", 0x0037FFFF},
    {"engine:fly", "Fly (operators only)", 0x0020FFFF},
    {"engine:dig", "Break what you are looking at", 0x00000000},
    {"engine:place", "Place what you are carrying", 0x00000001},
    {"engine:settings", "Controls and settings", 0x009FFFFF},
    {"engine:chat", "Say something", 0x0026FFFF},
    {"engine:debug_overlay", "Show the debug overlay", Binding::kUnboundBits},
    {"engine:menu", "Release the cursor", 0x0072FFFF},
    {"engine:next_tool", "Cycle tool", 0x0024FFFF},
    {"engine:offhand", "Swap what you are holding with the off-hand", 0x0018FFFF},
    {"engine:hotbar_1", "Hotbar slot 1", 0x0006FFFF},
    {"engine:hotbar_2", "Hotbar slot 2", 0x0007FFFF},
    {"engine:hotbar_3", "Hotbar slot 3", 0x0008FFFF},
    {"engine:hotbar_4", "Hotbar slot 4", 0x0009FFFF},
    {"engine:hotbar_5", "Hotbar slot 5", 0x000AFFFF},
    {"engine:hotbar_6", "Hotbar slot 6", 0x000BFFFF},
    {"engine:hotbar_7", "Hotbar slot 7", 0x000CFFFF},
    {"engine:hotbar_8", "Hotbar slot 8", 0x000DFFFF},
    {"engine:hotbar_9", "Hotbar slot 9", 0x000EFFFF},
    {"engine:lighting_mode", "Cycle lighting mode", 0x00A3FFFF},
    {"engine:lighting_mode_alt", "Cycle lighting mode (laptop)", 0x001EFFFF},
    {"engine:shadow_quality", "Cycle shadow resolution", 0x001DFFFF},
    {"engine:third_person", "Third person", 0x00A4FFFF},
    {"engine:third_person_alt", "Third person (laptop)", 0x0028FFFF},
    {"engine:chunk_borders", "Show chunk borders", 0x00A2FFFF},
    {"engine:time_back", "Wind the sky back", 0x0002FFFF},
    {"engine:time_back_alt", "Wind the sky back (laptop)", 0x004DFFFF},
    {"engine:time_forward", "Wind the sky on", 0x0003FFFF},
    {"engine:time_forward_alt", "Wind the sky on (laptop)", 0x004EFFFF},
    {"engine:time_resync", "Return the sky to the server's hour", 0x0001FFFF},
    {"engine:time_resync_alt", "Return the sky to the server's hour (laptop)", 0x004BFFFF},
    {"engine:teleport_far", "Debug: teleport to the far edge", 0x00A6FFFF},
    {"engine:teleport_far_alt", "Debug: teleport to the far edge (laptop)", Binding::kUnboundBits},
    {"engine:teleport_home", "Debug: teleport home", 0x00A5FFFF},
    {"engine:teleport_home_alt", "Debug: teleport home (laptop)", Binding::kUnboundBits},
    {"engine:material_row", "Debug: lay out one of every block", 0x00A7FFFF},
};

// The colon is part of the prefix, so a mod id such as "engineer" is not caught by it.
constexpr std::string_view kEnginePrefix = "engine:";
}  // namespace

bool is_debug_action(std::string_view id) {
  for (const DefaultRow& row : kDefaults) {
    if (row.id == id) return std::string_view(row.label).starts_with("Debug:");
  }
  return false;
}

// The absent mod id is what marks these entries as the engine's for action_for, add_mod_action and
// the grouping.
std::vector<ActionEntry> default_bindings() {
  std::vector<ActionEntry> out;
  out.reserve(std::size(kDefaults));
  for (const DefaultRow& row : kDefaults) {
    out.push_back(ActionEntry{row.id, row.label, std::nullopt, Binding::from_bits(row.bits)});
  }
  return out;
}

// The prefix is tested before duplicates, so a mod claiming an existing engine id is told it is
// reserved. An entry without a mod id skips the first test but still may not repeat an id.
std::optional<std::string> KeyBindings::add_mod_action(ActionEntry action) {
  if (action.mod_id && action.id.starts_with(kEnginePrefix)) {
    return "action `" + action.id + "` is reserved: `engine:` belongs to the engine";
  }
  if (find(action.id) != nullptr) return "action `" + action.id + "` is already registered";
  actions.push_back(std::move(action));
  return std::nullopt;
}

// Compares defaults only; the player's own bindings play no part.
std::vector<std::pair<std::string, std::string>> KeyBindings::find_conflicts() const {
  std::vector<std::pair<std::string, std::string>> out;
  // First holder of each default input, by the input's 32-bit form.
  std::map<uint32_t, const std::string*> first;
  for (const ActionEntry& a : actions) {
    if (!a.default_binding) continue;
    // try_emplace leaves the first holder in place, so with A, B and C on one input the pairs are
    // (A, B) and (A, C), never (B, C).
    auto [it, inserted] = first.try_emplace(a.default_binding->bits(), &a.id);
    if (!inserted) out.emplace_back(*it->second, a.id);
  }
  return out;
}

// The groups hold references into `actions`, so that list must outlive them and must not grow
// while they are in use.
std::vector<ActionGroup> group_actions_by_source(const std::vector<ActionEntry>& actions) {
  std::vector<ActionGroup> groups;
  for (const ActionEntry& a : actions) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](const ActionGroup& g) { return g.source == a.mod_id; });
    // insert returns an iterator to the new group, which stays usable even if the vector had to
    // reallocate.
    if (it == groups.end()) it = groups.insert(groups.end(), ActionGroup{a.mod_id, {}});
    it->entries.push_back(std::cref(a));
  }
  return groups;
}

std::optional<size_t> parse_hotbar_action(std::string_view id) {
  constexpr std::string_view kPrefix = "engine:hotbar_";
  if (!id.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = id.substr(kPrefix.size());
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so the value cannot wrap. After 1844674407370955161 a digit 5
    // just reaches UINT64_MAX and passes; a digit 6 lowers the limit to 1844674407370955160 and is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // Zero has no slot, and subtracting 1 from it would wrap to a huge index. No upper limit is
  // applied, so the caller must compare the slot with the size of its hotbar.
  if (value == 0) return std::nullopt;
  return static_cast<size_t>(value - 1);
}

}  // namespace varnok::client
