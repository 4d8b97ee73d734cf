/*
 * Writes manifest settings and player answers into named registry tables of the mod VM, and reads
 * back the two inventory-wide counts stored there. Each Lua access runs inside lua::protect, so a
 * Lua error comes back as a failed result. Settings and answers go only into tables that already
 * exist: with no table under the key, the call changes nothing. The counts are checked at every
 * read, so a value of the wrong kind or range reads as none, or as 1 for the grain.
 */
#include "core/script/vm_settings.h"

#include "core/identity/uuid.h"
#include "core/log.h"
#include "core/script/api/settings.h"
#include "core/script/api/views.h"
#include "core/script/mod_vm.h"
#include "core/script/readers/fields.h"
#include "core/script/registry.h"

namespace varnok::script {

namespace {

void push_text(lua_State* L, std::string_view text) { lua_pushlstring(L, text.data(), text.size()); }

// The named registry value `key` as a whole number within min..max; none for
// nil, anything else, or a number out of that range.
std::optional<uint32_t> registry_count(lua_State* L, const char* key, uint32_t min, uint32_t max) {
  std::optional<uint64_t> value;
  auto ran = lua::protect(L, [&](lua_State* L) {
    lua::get_named(L, key);
    value = readers::unsigned_at(L, -1, max);
  });
  // `max` was handed to the reader; the lower bound is checked here, so with `min` 1 a stored 0
  // gives none.
  if (!ran.ok() || !value || *value < min) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

}  // namespace

uint32_t filed_default(const modload::ManifestSetting& setting) {
  if (setting.options.empty()) return setting.default_ != 0 ? 1 : 0;
  // Zero is tested first because 0 - 1 would wrap around in uint32_t. A default of 2 among
  // {"near", "far"} is filed as 1.
  return setting.default_ == 0 ? 0 : setting.default_ - 1;
}

void ModVm::install_manifest_settings(std::string_view mod_id, std::span<const modload::ManifestSetting> settings) {
  bool filed_anywhere = false;
  auto looked = lua::protect(lua(), [&](lua_State* L) {
    filed_anywhere = readers::push_registry_table_or_none(L, kSettingsKey) != 0;
  });
  if (!looked.ok() || !filed_anywhere) return;

  for (const modload::ManifestSetting& setting : settings) {
    // One protected call per setting: a failure costs that setting alone and the loop goes on.
    auto filed = lua::protect(lua(), [&](lua_State* L) {
      const int list = readers::push_registry_table_or_none(L, kSettingsKey);
      if (list == 0) return;
      // The whole entry is built before it is appended, so a failure files nothing.
      lua_createtable(L, 0, 7);
      const int entry = lua_gettop(L);
      // The id is qualified by the mod, as in "m:view"; answers are stored under this same form.
      push_text(L, std::string(mod_id) + ":" + setting.id);
      lua_setfield(L, entry, "id");
      push_text(L, mod_id);
      lua_setfield(L, entry, "mod_id");
      push_text(L, setting.name);
      lua_setfield(L, entry, "name");
      push_text(L, setting.description);
      lua_setfield(L, entry, "description");
      lua_pushinteger(L, filed_default(setting));
      lua_setfield(L, entry, "default");
      lua_pushboolean(L, true);
      lua_setfield(L, entry, "manifest");
      lua_createtable(L, static_cast<int>(setting.options.size()), 0);
      for (size_t i = 0; i < setting.options.size(); ++i) {
        push_text(L, setting.options[i]);
        // Lua lists start at 1 while the filed default starts at 0, so default 1 means options[2].
        lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
      }
      lua_setfield(L, entry, "options");
      lua::append(L, list);
    });
    if (!filed.ok()) {
      log::error(kLogTarget, "could not record a manifest setting: " + filed.error().message,
                 {{"mod_id", std::string(mod_id)}, {"id", setting.id}});
    }
  }
}

void ModVm::set_setting_answer(const PlayerUuid& player, std::string_view setting_id, uint32_t value) {
  const std::string key = player.to_hex();
  // An answer that cannot be stored is lost; the player keeps the default.
  (void)lua::protect(lua(), [&](lua_State* L) {
    const int answers = readers::push_registry_table_or_none(L, kAnswersKey);
    if (answers == 0) return;
    push_text(L, key);
    // Whichever branch is taken, the player's own table ends on top of the stack, as the store
    // below expects.
    if (lua_rawget(L, answers) != LUA_TTABLE) {
      lua_pop(L, 1);
      lua_newtable(L);
      push_text(L, key);
      // The copy is consumed by lua_rawset; the original stays on the stack to receive the answer.
      lua_pushvalue(L, -2);
      lua_rawset(L, answers);
    }
    push_text(L, setting_id);
    // The number is stored as given, with no check against the setting's options.
    lua_pushinteger(L, value);
    lua_rawset(L, -3);
  });
}

void ModVm::forget_setting_answers(const PlayerUuid& player) {
  const std::string key = player.to_hex();
  (void)lua::protect(lua(), [&](lua_State* L) {
    const int answers = readers::push_registry_table_or_none(L, kAnswersKey);
    if (answers == 0) return;
    push_text(L, key);
    // Assigning nil removes the key, and does nothing for a player who has no table.
    lua_pushnil(L);
    lua_rawset(L, answers);
  });
}

// None when nothing usable is stored, which leaves the choice to the caller, unlike slot_grain
// with its fallback.
std::optional<uint32_t> ModVm::main_slots() { return registry_count(lua(), kMainSlotsKey, 1, kMaxViewSlots); }

uint32_t ModVm::slot_grain() {
  // A grain of 0 would divide stacks by nothing: anything out of range is the default.
  return registry_count(lua(), kSlotGrainKey, 1, kMaxSlotGrain).value_or(1);
}

}  // namespace varnok::script
