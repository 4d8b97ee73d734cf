// The readers of the registries the server's content tables and loops take
// whole: actions, domains, sound bindings, settings, HUD scripts and random
// ticks, with the entry readers they share.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/script/api/actions.h"
#include "core/script/api/domains.h"
#include "core/script/api/hud_scripts.h"
#include "core/script/api/settings.h"
#include "core/script/mod_vm.h"
#include "core/script/readers/fields.h"
#include "core/script/registry_readers.h"

namespace varnok::script {

using namespace readers;

namespace {

// Turns script-filed Lua registries into plain C++ records. The entry functions each check one Lua
// value at a stack index and answer a record or none, so a malformed entry drops out without
// stopping the walk. The `ModVm` readers run them through `read_sequence`, which keeps the filed
// order, or walk a map with `for_each_pair`, whose order is Lua's own and so is followed by a
// sort. The walks run inside `lua::protect`, and a failed one yields an empty list, not a partial
// one. `read_settings` also consults the VM's disabled mods, so its answer can change after
// loading.
constexpr const char* kBindingsKey = "varnok.bindings";
constexpr const char* kRandomTicksKey = "varnok.random_ticks";

// Toward zero, held at the ends of the range; NaN is 0.
int64_t saturating_i64(double value) {
  // NaN compares false with both bounds below, so without this test it would reach the cast, which
  // is undefined for a value that does not fit.
  if (std::isnan(value)) return 0;
  // 2^63 is the first double past the signed range; -2^63 is its least value.
  if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  // In range by now, so the cast just drops the fraction: -1.9 becomes -1, not -2.
  return static_cast<int64_t>(value);
}

}  // namespace

// `key` holds the id and `value` the fields. Id, kind and scale are required; a missing
// `instanced` is false. The pair `d = {scale = 1}` gives none because it has no kind.
std::optional<DomainEntry> domain_entry(lua_State* L, int key, int value) {
  if (lua_type(L, value) != LUA_TTABLE) return std::nullopt;
  std::optional<std::string> id = text_at(L, key);
  std::optional<std::string> kind = text_field(L, value, "kind");
  std::optional<double> scale = number_field(L, value, "scale");
  if (!id || !kind || !scale) return std::nullopt;
  DomainEntry domain;
  domain.id = std::move(*id);
  // Exact match: `Sparse` or another kind is still accepted and reads as not sparse.
  domain.sparse = *kind == "sparse";
  domain.scale = *scale;
  domain.instanced = truth_field(L, value, "instanced");
  auto x = number_field(L, value, "position_x");
  auto y = number_field(L, value, "position_y");
  auto z = number_field(L, value, "position_z");
  // x and y without z leave `position` unset instead of taking 0 for z.
  if (x && y && z) domain.position = {saturating_i64(*x), saturating_i64(*y), saturating_i64(*z)};
  return domain;
}

// Lua keys the texture by block id, the result by material: `ids` translates, and a block it lacks
// gives none.
std::optional<std::pair<MaterialId, BlockTextureEntry>> block_texture_entry(
    lua_State* L, int key, int value, const std::map<std::string, uint16_t, std::less<>>& ids) {
  if (lua_type(L, value) != LUA_TTABLE) return std::nullopt;
  std::optional<std::string> block = text_at(L, key);
  if (!block) return std::nullopt;
  auto found = ids.find(*block);
  if (found == ids.end()) return std::nullopt;
  std::optional<std::string> mod = text_field(L, value, "mod");
  std::optional<std::string> path = text_field(L, value, "path");
  if (!mod || !path) return std::nullopt;
  // `found` points into `ids`, not into `block`, so moving the name out leaves the material
  // readable.
  return std::pair{found->second, BlockTextureEntry{std::move(*block), std::move(*mod), std::move(*path)}};
}

// Id alone is required. The other texts fall back to empty whether missing or not convertible, so
// `description = {}` costs the description and not the action.
std::optional<ActionEntry> action_entry(lua_State* L, int entry) {
  if (lua_type(L, entry) != LUA_TTABLE) return std::nullopt;
  std::optional<std::string> id = text_field(L, entry, "id");
  if (!id) return std::nullopt;
  ActionEntry action;
  action.id = std::move(*id);
  action.description = text_field(L, entry, "description").value_or("");
  action.mod = text_field(L, entry, "mod_id").value_or("");
  action.default_key = text_field(L, entry, "default_key").value_or("");
  return action;
}

// No fallbacks here: a binding lacking its cue, sound or mod is dropped whole.
std::optional<SoundBinding> binding_entry(lua_State* L, int entry) {
  if (lua_type(L, entry) != LUA_TTABLE) return std::nullopt;
  std::optional<std::string> cue = text_field(L, entry, "cue");
  std::optional<std::string> sound = text_field(L, entry, "sound");
  std::optional<std::string> mod_id = text_field(L, entry, "mod_id");
  if (!cue || !sound || !mod_id) return std::nullopt;
  return SoundBinding{std::move(*cue), std::move(*sound), std::move(*mod_id)};
}

std::optional<HudScriptEntry> hud_script_entry(lua_State* L, int entry) {
  if (lua_type(L, entry) != LUA_TTABLE) return std::nullopt;
  std::optional<std::string> mod_id = text_field(L, entry, "mod_id");
  std::optional<std::string> file = text_field(L, entry, "file");
  if (!mod_id || !file) return std::nullopt;
  // `unsigned_field` refuses a reserve above 65535 and does not clamp it, so 70000 becomes 0 and
  // the cast never truncates.
  const auto reserve = static_cast<uint16_t>(unsigned_field(L, entry, "reserve", UINT16_MAX).value_or(0));
  return HudScriptEntry{std::move(*mod_id), std::move(*file), reserve};
}

std::optional<SettingEntry> setting_entry(lua_State* L, int entry, DisabledMods& disabled) {
  if (lua_type(L, entry) != LUA_TTABLE) return std::nullopt;
  // A missing flag is false, so a setting filed without `manifest` passes the disabled test below
  // whatever its mod.
  const bool manifest = truth_field(L, entry, "manifest");
  std::optional<std::string> mod_id = text_field(L, entry, "mod_id");
  // A mod that failed while loading offers none of its mod.toml settings;
  // what its script registered before failing stays.
  if (manifest && mod_id && disabled.contains(*mod_id)) return std::nullopt;
  std::optional<std::string> id = text_field(L, entry, "id");
  if (!id) return std::nullopt;
  SettingEntry setting;
  setting.id = std::move(*id);
  setting.mod = mod_id.value_or("");
  setting.name = text_field(L, entry, "name").value_or("");
  setting.description = text_field(L, entry, "description").value_or("");
  // One entry that is not text voids the whole list, so {'x', 7, {}} ends with no options and kind
  // 0.
  setting.options = text_list_field(L, entry, "options").value_or(std::vector<std::string>{});
  // Whatever declared it, a setting with options is a choice.
  setting.kind = setting.options.empty() ? 0 : wire::kSettingChoice;
  // A default that is negative, fractional or wider than 32 bits becomes 0, as -1 does.
  setting.default_value = static_cast<uint32_t>(unsigned_field(L, entry, "default", UINT32_MAX).value_or(0));
  return setting;
}

std::vector<ActionEntry> ModVm::read_actions() { return read_sequence<ActionEntry>(lua(), kActionsKey, action_entry); }

std::vector<SoundBinding> ModVm::read_sound_bindings() {
  return read_sequence<SoundBinding>(lua(), kBindingsKey, binding_entry);
}

std::vector<HudScriptEntry> ModVm::read_hud_scripts() {
  return read_sequence<HudScriptEntry>(lua(), kHudScriptsKey, hud_script_entry);
}

std::vector<SettingEntry> ModVm::read_settings() {
  // The lambda holds this reference just for the duration of the call; each manifest setting is
  // tested against the set as it stands now.
  DisabledMods& disabled = *disabled_mods();
  return read_sequence<SettingEntry>(lua(), kSettingsKey,
                                     [&](lua_State* L, int entry) { return setting_entry(L, entry, disabled); });
}

std::vector<DomainEntry> ModVm::read_domains() {
  std::vector<DomainEntry> domains;
  auto ran = lua::protect(lua(), [&](lua_State* L) {
    const int table = push_registry_table_or_none(L, kDomainsKey);
    if (table == 0) return;
    for_each_pair(L, table, [&](int key, int value) {
      if (std::optional<DomainEntry> domain = domain_entry(L, key, value)) domains.push_back(std::move(*domain));
    });
  });
  // `domains` lives outside the protected call and may be half filled when an error cuts the walk
  // short.
  if (!ran.ok()) domains.clear();
  // `lua_next` promises no order, so callers get a stable one from the ids.
  sort_by_id(domains);
  return domains;
}

std::vector<MaterialId> ModVm::read_random_ticks() {
  std::vector<MaterialId> materials;
  auto ran = lua::protect(lua(), [&](lua_State* L) {
    const int table = push_registry_table_or_none(L, kRandomTicksKey);
    if (table == 0) return;
    for_each_pair(L, table, [&](int key, int) {
      // The material is the key; the value is ignored. Keys that are not whole numbers from 0 to
      // 65535, such as -1, 70000 or 'x', are skipped.
      if (std::optional<uint64_t> material = unsigned_at(L, key, UINT16_MAX)) {
        materials.push_back(static_cast<MaterialId>(*material));
      }
    });
  });
  if (!ran.ok()) materials.clear();
  // `std::unique` removes just adjacent equals, so the sort must come first: 9, 7, 9 becomes 7, 9,
  // 9 and then 7, 9.
  std::sort(materials.begin(), materials.end());
  // 7 and "7" are two keys of one material.
  materials.erase(std::unique(materials.begin(), materials.end()), materials.end());
  return materials;
}

}  // namespace varnok::script
