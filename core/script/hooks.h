// The hook registration functions of a mod's `game` table. A registration
// files the mod's callback as a named registry value under a per-mod key, and
// the mod's id in the hook's list (a sequence of mod ids in load order), which
// the dispatchers walk. Every one of them refuses once the window is closed.
//
// Each installer runs inside a protected call, with the mod's `game` table at
// `game`, and raises on a refused allocation.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/script/lua.h"

namespace varnok::script {

// One event hook: its name ("on_chat") and the registry key of its list.
struct EventHook {
  std::string_view name;
  const char* list_key;
};

// The sixteen event hooks in the order their functions enter `game`.
std::span<const EventHook> event_hooks();

// Pushes register_<hook>(callback, options?) for one mod. Only on_use takes
// options (`anywhere`, `materials`); a second registration under the same key
// is refused.
void push_event_registration(lua_State* L, const std::string& mod_id, const EventHook& hook);

// Stores the sixteen event registrations, with register_random_tick after
// register_on_domain_enter.
void install_event_hooks(lua_State* L, const std::string& mod_id, int game);

// register_random_tick(material, callback): one handler per material, filed
// in "varnok.random_ticks" with its owner in "varnok.random_tick_owners".
void push_random_tick_registration(lua_State* L, const std::string& mod_id);

// register_on_world_init and register_on_entity_step: a later call replaces
// the callback; the mod is listed once.
void install_world_init_hook(lua_State* L, const std::string& mod_id, int game);
void install_entity_step_hook(lua_State* L, const std::string& mod_id, int game);

// register_chunk_tint and register_chunk_fog: one per mod.
void install_chunk_look_hooks(lua_State* L, const std::string& mod_id, int game);

// register_on_generate and register_on_tick: a later call replaces the
// callback; the mod is listed once.
void push_generate_registration(lua_State* L, const std::string& mod_id);
void push_tick_registration(lua_State* L, const std::string& mod_id);

}  // namespace varnok::script
