/*
 * Turns the names and materials a mod passes in into checked ids and 16-bit material numbers.
 * Registration goes through `check_namespaced_id`, which charges for the text and then lets
 * `namespaced_id` test the characters, the `engine` namespace and the ownership, in that order.
 * Lookups by `material_arg` read the block registry table held in the Lua state. Refusals start as
 * a `Result` or are raised directly as Lua errors.
 */
#include "core/script/ids.h"

#include "core/escape.h"
#include "core/modload/ids.h"
#include "core/script/registry.h"
#include "core/text.h"
#include "core/script/api/text_args.h"

namespace varnok::script {

std::string qualified_id(std::string_view mod_id, std::string_view id) {
  if (id.find(':') != std::string_view::npos) return std::string(id);
  std::string out(mod_id);
  out += ':';
  out += id;
  return out;
}

namespace {

// Ids are names that logs, files and every client's screen show: UTF-8 text
// without control characters (C0, DEL and C1). Anything else is refused
// before the namespace is looked at.
bool is_printable_text(std::string_view id) {
  if (!is_valid_utf8(id)) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    auto c = static_cast<unsigned char>(id[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // C1 controls, U+0080 to U+009F, are encoded as 0xC2 followed by 0x80 to 0x9F, so U+0085 (C2
    // 85) is refused while U+00A0 (C2 A0) passes.
    if (c == 0xC2 && i + 1 < id.size() && static_cast<unsigned char>(id[i + 1]) < 0xA0) return false;
  }
  return true;
}

}  // namespace

Result<std::string> namespaced_id(std::string_view mod_id, std::string_view id) {
  if (!is_printable_text(id)) {
    // The refused id may hold raw control bytes, so it is escaped before it enters the message.
    return Error("mod `" + std::string(mod_id) + "` may not register `" + escape_controls(id) +
                 "`: an id is printable UTF-8 text, without control characters");
  }
  size_t colon = id.find(':');
  std::string_view space = colon == std::string_view::npos ? mod_id : id.substr(0, colon);
  // The engine numbers its own names before any mod's: a mod's block there
  // would be given another number than the world has for it.
  if (space == modload::manifest::kEngineNamespace) {
    return Error("mod `" + std::string(mod_id) + "` may not register `" + qualified_id(mod_id, id) +
                 "`: the namespace `engine` is the engine's own");
  }
  if (colon == std::string_view::npos) return qualified_id(mod_id, id);
  if (space == mod_id) return std::string(id);
  return Error("mod `" + std::string(mod_id) + "` may not register into namespace `" + std::string(space) +
               "`: a mod owns only its own id as a namespace");
}

std::string check_namespaced_id(lua_State* L, std::string_view mod_id, std::string_view id) {
  // Charged before the scan, so a long id is paid for even when it is then refused.
  charge_text_check(L, id.size());
  auto namespaced = namespaced_id(mod_id, id);
  if (!namespaced.ok()) lua::raise(L, namespaced.error().message());
  return std::move(namespaced).value();
}

std::string hex_of_32_bytes(const std::array<uint8_t, 32>& bytes) {
  return hex_lower(bytes);
}

uint16_t material_arg(lua_State* L, int idx) {
  // Made absolute because the pushes below would shift what a negative index refers to.
  idx = lua_absindex(L, idx);
  int type = lua_type(L, idx);
  // A float such as 3.0 fails this test and ends at the final refusal; the string "3" is looked up
  // as a block id.
  if (type == LUA_TNUMBER && lua_isinteger(L, idx)) {
    lua_Integer n = lua_tointeger(L, idx);
    if (n < 0 || n > 65535) lua::raise(L, "material id " + std::to_string(n) + " is out of range");
    return static_cast<uint16_t>(n);
  }
  if (type == LUA_TSTRING) {
    size_t length = 0;
    const char* text = lua_tolstring(L, idx, &length);
    std::string_view id(text, length);
    if (!is_valid_text(L, id)) lua::raise(L, "expected text, got a string that is not valid UTF-8");
    if (lua::get_named(L, kBlocksKey) != LUA_TTABLE) lua::raise(L, "the block registry is not a table");
    lua_pushvalue(L, idx);
    // The raw read runs no metamethods, and its result replaces the key, leaving the table and the
    // value for the final pop of two.
    lua_rawget(L, -2);
    if (lua_isnil(L, -1)) lua::raise(L, "no block registered with id `" + std::string(id) + "`");
    auto material = lua::to_i64(L, -1);
    if (!material.ok() || *material < 0 || *material > 65535) {
      lua::raise(L, "block `" + std::string(id) + "` has no material id in the block registry");
    }
    lua_pop(L, 2);
    return static_cast<uint16_t>(*material);
  }
  lua::raise(L, "material must be a block id or a numeric material, got " + std::string(lua::type_name(L, idx)));
}

}  // namespace varnok::script
