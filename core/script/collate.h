// What collate.cpp defines besides the C library functions it stands in for.
#pragma once

namespace varnok::script {

// Tells strchr where Lua's library keeps its code, from an address inside it;
// the first call counts. Every new Lua state calls it.
void note_lua_code(const void* address);

// The mode the engine's own weak-keyed tables are given, in place of "k": the
// collector honours weak keys only in it (collate.cpp).
const char* engine_weak_keys_mode();

// Nothing; calling it keeps collate.cpp in every program that arms a budget.
void keep_charged_strcoll();

}  // namespace varnok::script
