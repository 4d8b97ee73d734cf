// The body of the in-game "Controls and audio" sheet: the key capture prompt and the keys that
// several actions use, the world's mod settings, the volumes, the server's sounds, the display
// options, the key binding list and "Reset all". Volumes, display options and mod settings
// change the session at once; everything about bindings is only reported through the context's
// output slots and applied by the pause menu after the frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/app/actions.h"
#include "client/config/volumes.h"
#include "client/ui/context.h"
#include "client/ui/pictures.h"
#include "core/wire/content_tables.h"

namespace varnok::client {
class App;
}  // namespace varnok::client

namespace varnok::client::ingame {

// One action of the key binding list.
struct BindingRow {
  std::string id;
  std::string label;
  std::string binding_text;
  // The player has a binding of their own for it.
  bool customised = false;
  // Its effective binding is shared with another action.
  bool conflicting = false;
};

// The actions of one mod ("engine" for the engine's own), in list order.
struct BindingGroup {
  std::string name;
  std::vector<BindingRow> rows;
};

// What a binding shows: "—" for none, else its display text ("Left mouse", "KeyW", ...).
std::string binding_text(const std::optional<Binding>& binding);
// The rows of every action, grouped by source mod in order of first appearance.
std::vector<BindingGroup> binding_groups(const KeyBindings& keys, const std::vector<LiveConflict>& conflicts);
// "B and A" for each pair of actions that share a default key (the later one named first).
std::vector<std::string> shared_default_lines(const KeyBindings& keys);

// One sound of the server, as the sound list shows it.
struct SoundListEntry {
  std::string id;
  std::string mod;
  bool present = false;
};
// The sounds the server announced, in its order; present when the sound facade holds it.
std::vector<SoundListEntry> sound_list(const App& app);
// Groups by mod id in order of first appearance, entries in list order.
std::vector<std::pair<std::string, std::vector<SoundListEntry>>> group_sounds_by_mod(
    const std::vector<SoundListEntry>& entries);
// "sounds (N)" with N entries, or the line for a server without sounds.
std::string sound_list_title(size_t entries);

// The volumes the sliders edit: a copy with every bus of the four present (0.8 when absent).
Volumes volume_working_copy(const Volumes& volumes);

// One mod's settings, as the mods section shows them.
struct ModSettingGroup {
  std::string mod;
  std::string title;    // the mod's title, or its id
  std::string summary;  // "mod · N option(s)"
  std::vector<const wire::ModSettingEntry*> settings;
};
std::vector<ModSettingGroup> group_mod_settings(const std::vector<wire::ModSettingEntry>& settings,
                                                const std::map<std::string, std::string>& titles);

// What the pause menu hands the panel for one frame; it resets the outputs before the call.
struct SettingsPanelContext {
  std::optional<std::string> pending_rebind;
  const std::vector<LiveConflict>* live_conflicts = nullptr;
  App* app = nullptr;
  bool* settings_dirty = nullptr;
  const std::vector<BindingGroup>* binding_groups = nullptr;
  std::optional<std::string>* begin_rebind = nullptr;
  std::optional<std::string>* clear_binding = nullptr;
  std::optional<ui::PictureTexture> button_picture;
  bool* reset_all = nullptr;
};

struct SettingsScreen {
  static void ui(const ui::UiContext& ui, SettingsPanelContext& context);
};

}  // namespace varnok::client::ingame
