/*
 * Builds `game.storage`, whose functions turn Lua values into StoredValue and back and pass them
 * to the storage port under the mod's id. A call reads its key or prefix first and then fetches
 * the port, so a port installed after loading is found. Without a port, reads come back empty and
 * writes do nothing. Writes may be refused by quota, and listing keys is charged to the script's
 * budget.
 */
#include "core/script/api/storage.h"

#include "core/script/budget.h"
#include "core/script/host_calls.h"
#include "core/script/ports/storage_port.h"
#include "core/text.h"
#include "core/script/api/text_args.h"

namespace varnok::script {

namespace {

// Each key found is read out of the store and made a Lua string.
constexpr uint64_t kInstructionsPerStoredKey = 8;

// The port, or null with no world; a poisoned slot raises.
std::shared_ptr<StoragePort> storage_port(lua_State* L, HostSlot<StoragePort>& slot) {
  // The shared pointer keeps the port alive for the whole call. Null is an ordinary result that
  // the callers must test for.
  PortClone<StoragePort> clone = clone_port(slot);
  if (clone.state == SlotState::Poisoned) lua::raise(L, kModStoragePoisoned);
  return std::move(clone.port);
}

// A key or prefix argument as owned text.
std::string text_arg(lua_State* L, int arg) { return std::string(lua::check_string(L, arg)); }

// The value at argument 2 as something storable; none for nil.
std::optional<StoredValue> stored_value_arg(lua_State* L) {
  // An omitted value acts like nil, so set('k') clears the key. Strings that look like numbers
  // stay strings, since the type decides and nothing is converted.
  switch (lua_type(L, 2)) {
    case LUA_TNIL:
    case LUA_TNONE: return std::nullopt;
    case LUA_TBOOLEAN: return StoredValue(lua_toboolean(L, 2) != 0);
    case LUA_TNUMBER:
      // Integers become doubles: 5 reads back as 5.0, and beyond 2^53 neighbours can merge, as
      // 9007199254740993 becomes 9007199254740992.
      if (lua_isinteger(L, 2)) return StoredValue(static_cast<double>(lua_tointeger(L, 2)));
      return StoredValue(static_cast<double>(lua_tonumber(L, 2)));
    case LUA_TSTRING: {
      size_t length = 0;
      const char* bytes = lua_tolstring(L, 2, &length);
      // The check is charged before it runs: 1000 bytes cost 500 instructions, and texts under 256
      // bytes cost nothing.
      if (!is_valid_text(L, std::string_view(bytes, length))) {
        lua::raise_argument_error(L, 2, lua::ConversionError{"expected text, got a string that is not valid UTF-8"});
      }
      return StoredValue(std::string(bytes, length));
    }
    default:
      lua::raise(L, "storage.set: a " + std::string(lua::type_name(L, 2)) +
                        " cannot be stored; use a string, a number or a boolean");
  }
}

// Emptiness is tested on the optional, so a stored false comes back as false, not nil. The last
// branch takes whatever is neither text nor number as a flag; a new StoredValue type needs a
// branch of its own.
void push_stored_value(lua_State* L, const std::optional<StoredValue>& value) {
  if (!value) {
    lua_pushnil(L);
  } else if (const auto* text = std::get_if<std::string>(&*value)) {
    lua_pushlstring(L, text->data(), text->size());
  } else if (const auto* number = std::get_if<double>(&*value)) {
    lua_pushnumber(L, *number);
  } else {
    lua_pushboolean(L, std::get<bool>(*value));
  }
}

}  // namespace

void install_storage_api(lua_State* L, const HostSlotHandle<StoragePort>& slot, const std::string& mod_id,
                         const std::shared_ptr<QuotaLog>& quotas, int game) {
  game = lua_absindex(L, game);
  lua_createtable(L, 0, 3);
  const int storage = lua_gettop(L);

  lua::push_function(L, [slot, mod_id](lua_State* L) {
    const std::string key = text_arg(L, 1);
    std::shared_ptr<StoragePort> port = storage_port(L, *slot);
    std::optional<StoredValue> value;
    if (port) value = port->get(mod_id, key);
    push_stored_value(L, value);
    return 1;
  });
  lua_setfield(L, storage, "get");

  lua::push_function(L, [slot, mod_id, quotas](lua_State* L) {
    const std::string key = text_arg(L, 1);
    std::shared_ptr<StoragePort> port = storage_port(L, *slot);
    // With no world the call ends here, before the value is even looked at.
    if (!port) return 0;
    const std::optional<StoredValue> value = stored_value_arg(L);
    // An empty value clears the key. A refusal is raised as a Lua error.
    if (std::optional<QuotaRefusal> refused = port->set(mod_id, key, value)) {
      raise_refusal(L, *quotas, mod_id, *refused);
    }
    return 0;
  });
  lua_setfield(L, storage, "set");

  lua::push_function(L, [slot, mod_id](lua_State* L) {
    // The empty prefix matches all of the mod's keys.
    const std::string prefix = lua_isnoneornil(L, 1) ? std::string() : text_arg(L, 1);
    std::shared_ptr<StoragePort> port = storage_port(L, *slot);
    // Refused before the search when nothing is left; charged by what it found.
    charge_budget(L, 1);
    std::vector<std::string> keys;
    if (port) keys = port->keys(mod_id, prefix);
    uint64_t bytes = 0;
    for (const std::string& key : keys) bytes += key.size();
    // Ten keys cost 80 plus their total bytes over kBytesPerInstruction. Charging here stops an
    // overrun before the Lua strings are made.
    charge_budget(L, keys.size() * kInstructionsPerStoredKey + bytes / kBytesPerInstruction);
    lua_createtable(L, static_cast<int>(keys.size()), 0);
    for (size_t i = 0; i < keys.size(); ++i) {
      lua_pushlstring(L, keys[i].data(), keys[i].size());
      lua_rawseti(L, -2, static_cast<lua_Integer>(i) + 1);
    }
    return 1;
  });
  lua_setfield(L, storage, "keys");

  lua_setfield(L, game, "storage");
}

}  // namespace varnok::script
