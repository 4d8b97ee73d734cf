// The content tables a joining client receives, read back out of the frozen
// mod VM once at start-up: actions, mod settings, sounds, fonts, pictures,
// models and the theme. Each step logs one info event with its size on
// "varnok_server::handle"; nothing here can fail the start. A file the content
// index does not hold leaves its entry in the table without a hash and logs
// one error naming the mod, the path and the entry.
//
// Every step takes the VM as a pointer: null means the server runs without a
// mod set, and then every table is empty while the events still fire with 0.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/content_hash.h"
#include "core/wire/content_tables.h"

namespace varnok {
class ContentIndex;
namespace script {
class ModVm;
}
namespace modload {
struct ResolvedMod;
}
}  // namespace varnok

namespace varnok::startup {

inline constexpr std::string_view kLogTarget = "varnok_server::handle";
// The most settings one settings screen (and one ModSettings message) holds.
inline constexpr size_t kMaxModSettings = 64;

// The hash of a file a mod declared. A file the index lacks gives none and
// one event `missing` (an error, or a warning when `warn`) with `mod_id`,
// `path` and, when `entry_field` is given, the entry's id under that name.
std::optional<wire::Bytes32> declared_file(const ContentIndex& index, std::string_view mod_id, std::string_view path,
                                           std::string_view missing, const char* entry_field = nullptr,
                                           std::string_view entry = {}, bool warn = false);

// Registration order. Logs "action table built" (`actions`).
std::vector<wire::ActionEntry> build_action_table(script::ModVm* vm);

// The first 64 settings in registration order; more warn once "more mod
// settings than a screen holds; the rest are dropped" (`declared`, `cap`).
// Logs "mod setting table built" (`settings`).
std::vector<wire::ModSettingEntry> build_setting_table(script::ModVm* vm);

// Each declared file resolved through the index. Log "sound table built"
// (`sounds`), "font table built" (`fonts`), "picture table built"
// (`pictures`).
std::vector<wire::SoundEntry> build_sound_table(script::ModVm* vm, const ContentIndex& index);
std::vector<wire::AssetEntry> build_font_table(script::ModVm* vm, const ContentIndex& index);
std::vector<wire::AssetEntry> build_picture_table(script::ModVm* vm, const ContentIndex& index);

// The model file, then its texture (a missing texture is a warning: the model
// is drawn matte white). Logs "model table built" (`models`).
std::vector<wire::ModelEntry> build_model_table(script::ModVm* vm, const ContentIndex& index);

// One error for every block whose rule names a model that no entry of
// `models` carries byte for byte, in ascending material order. Changes nothing.
void check_block_models(script::ModVm* vm, std::span<const wire::ModelEntry> models);

// A theme file of mod `mod_id`: the asset id "engine:theme_<part>" and its
// hash. No path: none, silently; a path the index lacks: none and an error.
std::optional<std::pair<std::string, ContentHash>> theme_asset(const ContentIndex& index, std::string_view mod_id,
                                                               const std::optional<std::string>& path,
                                                               std::string_view part);

// The theme of the last mod in load order that declares one and did not
// fail to load. Its fonts are appended to `fonts`, its sheet and button to
// `pictures`. Logs "theme chosen" (`theme`, empty without a theme).
std::optional<wire::ThemeEntry> choose_theme(std::span<const modload::ResolvedMod> load_order,
                                             const std::set<std::string, std::less<>>& failures,
                                             const ContentIndex& index, std::vector<wire::AssetEntry>& fonts,
                                             std::vector<wire::AssetEntry>& pictures);

// The seven tables above, built in their order (the model check included).
struct ContentTables {
  std::vector<wire::ActionEntry> actions;
  std::vector<wire::ModSettingEntry> settings;
  std::vector<wire::SoundEntry> sounds;
  std::vector<wire::AssetEntry> fonts;
  std::vector<wire::AssetEntry> pictures;
  std::vector<wire::ModelEntry> models;
  std::optional<wire::ThemeEntry> theme;
};
ContentTables build_content_tables(script::ModVm* vm, const ContentIndex& index,
                                   std::span<const modload::ResolvedMod> load_order,
                                   const std::set<std::string, std::less<>>& failures);

}  // namespace varnok::startup
