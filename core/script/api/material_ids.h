// The material ids that blocks and items take, one each in registration order,
// from the counter "varnok.next_material". 0 is air and 1 the engine's unknown
// material, so content starts at 2; ids are 16-bit, so 65535 is the last. The
// counter holds 65536 once that one is given out, and every later registration
// is refused: an id never wraps onto air.
#pragma once

#include <string_view>

#include "core/cells.h"
#include "core/script/lua.h"

namespace varnok::script {

inline constexpr MaterialId kFirstContentMaterial = 2;

// Hands out the counter's id and advances it. Raises "{context}: every material
// id from 2 to 65535 is taken; blocks and items together are at most 65534"
// once they are all given out, and a plain error for a counter that holds no
// integer in 2..65536 (an engine fault: no mod can reach it). Call it only
// once everything that could refuse the registration has been checked.
MaterialId take_material_id(lua_State* L, std::string_view context);

}  // namespace varnok::script
