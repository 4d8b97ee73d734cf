// Lua's pattern functions (string.find, match, gmatch, gsub), with Lua's
// patterns and answers, made here so that their work is charged to the
// instruction budget as it is done. A backtracking match can take time
// exponential in the pattern's length ('.-.-.-.-b' on a long subject), which no
// charge made before the call can foresee: every step of the matcher counts
// as one instruction, and every byte scanned or copied as the budget's byte
// rate, so a match that cannot fit what is left of the budget is stopped.
#pragma once

#include "core/script/lua.h"

namespace varnok::script {

// Sets find, match, gmatch and gsub into the string library table at `idx`.
void set_pattern_functions(lua_State* L, int idx);

}  // namespace varnok::script
