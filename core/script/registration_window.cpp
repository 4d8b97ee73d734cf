/*
 * Closes the registration phase and answers questions about what was registered.
 * `close_registration` sets the frozen flag first, then compares the blocks named in the mods' use
 * lists with `block_id_map` and logs the unknown ones. `choose_sky_entry` picks one sky for a
 * domain. Lua is read inside `lua::protect`, with results gathered in C++ containers and judged
 * afterwards.
 */
#include "core/script/registration_window.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/script/mod_vm.h"
#include "core/script/registry.h"

namespace varnok::script {

namespace {

// The strings of the sequence at idx, from 1 to the first nil; other values
// are skipped.
std::vector<std::string> strings_of(lua_State* L, int idx) {
  // The loop pushes values, which would shift a relative index.
  idx = lua_absindex(L, idx);
  std::vector<std::string> out;
  for (lua_Integer i = 1;; ++i) {
    int type = lua_rawgeti(L, idx, i);
    if (type == LUA_TNIL) {
      lua_pop(L, 1);
      return out;
    }
    // Tests the type itself, so numbers are skipped here although Lua would convert them.
    if (type == LUA_TSTRING) {
      size_t length = 0;
      const char* text = lua_tolstring(L, -1, &length);
      out.emplace_back(text, length);
    }
    lua_pop(L, 1);
  }
}

}  // namespace

// Maps block ids to materials, leaving out keys that are not strings and values outside 0 to
// 65535. A missing registry or a failed read gives an empty map.
std::map<std::string, uint16_t, std::less<>> block_id_map(ModVm& vm) {
  std::map<std::string, uint16_t, std::less<>> ids;
  auto read = lua::protect(vm.lua(), [&](lua_State* L) {
    if (lua::get_named(L, kBlocksKey) != LUA_TTABLE) return;
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
      // Must precede `lua_tolstring`, which converts a numeric key in place and would confuse the
      // next `lua_next`.
      if (lua_type(L, -2) == LUA_TSTRING) {
        auto material = lua::to_i64(L, -1);
        if (material.ok() && *material >= 0 && *material <= 65535) {
          size_t length = 0;
          const char* id = lua_tolstring(L, -2, &length);
          ids.emplace(std::string(id, length), static_cast<uint16_t>(*material));
        }
      }
      lua_pop(L, 1);
    }
  });
  if (!read.ok()) ids.clear();
  return ids;
}

Result<void, ScriptError> ModVm::close_registration() {
  auto frozen = lua::protect(lua(), [](lua_State* L) {
    lua_pushboolean(L, true);
    lua::set_named(L, kFrozenKey);
  });
  // Failing to set the flag is the one error reported; the check of the use lists below just logs.
  if (!frozen.ok()) return ScriptError::vm(frozen.error());

  auto blocks = block_id_map(*this);
  std::vector<std::pair<std::string, std::string>> unknown;  // (mod, block)
  auto walked = lua::protect(lua(), [&](lua_State* L) {
    if (lua::get_named(L, kUsersScopedKey) != LUA_TTABLE) return;
    // `strings_of` copies the names out, so the loop body is free to push and pop on the Lua
    // stack.
    for (const std::string& mod_id : strings_of(L, -1)) {
      if (lua::get_named(L, use_materials_key(mod_id).c_str()) == LUA_TTABLE) {
        for (std::string& block : strings_of(L, -1)) {
          if (!blocks.contains(block)) unknown.emplace_back(mod_id, std::move(block));
        }
      }
      lua_pop(L, 1);
    }
  });
  // The window is closed either way; a list that cannot be read is not checked.
  (void)walked;
  // Names gathered before a walk failed are still logged.
  for (const auto& [mod_id, block] : unknown) {
    log::warn(kLogTarget, "`register_on_use` lists a block nobody registered; that entry is never asked",
              {{"mod_id", mod_id}, {"block", block}});
  }
  return {};
}

// Without a `domain`, the candidates are entries whose own domain does not read as text; with one,
// the texts must be equal. None when no entry matches or the read fails.
std::optional<SkyChoice> choose_sky_entry(ModVm& vm, std::optional<std::string_view> domain) {
  struct Candidate {
    bool reference;
    std::string mod_id;
    lua::Ref entry;
  };
  std::vector<Candidate> candidates;
  auto read = lua::protect(vm.lua(), [&](lua_State* L) {
    if (lua::get_named(L, kSkiesKey) != LUA_TTABLE) return;
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
      if (lua_type(L, -1) == LUA_TTABLE) {
        lua_getfield(L, -1, "domain");
        auto entry_domain = lua::to_string(L, -1);
        lua_pop(L, 1);
        bool matches = domain ? entry_domain.ok() && *entry_domain == *domain : !entry_domain.ok();
        lua_getfield(L, -1, "mod_id");
        auto mod_id = lua::to_string(L, -1);
        lua_pop(L, 1);
        if (matches && mod_id.ok()) {
          // Duplicates the entry for `Ref::pop` to take, so the original is still there for the
          // pop that ends the iteration.
          lua_pushvalue(L, -1);
          // Looked up before `mod_id` is moved into the candidate.
          bool reference = vm.reference_mods().contains(*mod_id);
          candidates.push_back(Candidate{reference, std::move(*mod_id), lua::Ref::pop(L)});
        }
      }
      lua_pop(L, 1);
    }
  });
  if (!read.ok() || candidates.empty()) return std::nullopt;
  // False sorts before true, so a mod outside the reference set wins, then the smallest id: with
  // reference mod `a` and others `c` and `b`, the choice is `b`. Lua's traversal order does not
  // decide between different mods.
  auto best = std::min_element(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.reference, a.mod_id) < std::tie(b.reference, b.mod_id);
  });
  return SkyChoice{std::move(best->mod_id), std::move(best->entry)};
}

}  // namespace varnok::script
