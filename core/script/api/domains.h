// Domain registration: `game.register_domain(spec)` checks a mod's spec table
// and files a domain entry in "varnok.domains" under the qualified domain id,
// a new table:
//
//   kind         string   "voxel" or "sparse"
//   scale        number   finite and positive; carried, never interpreted
//   instanced    boolean  true: a template that instances are made from at run time
//   position_x, position_y, position_z
//                numbers  whole block coordinates in the universe, present only
//                         when the spec gave a position (none: where the overworld is)
//
// A domain with a generator also files the function as the named registry value
// "varnok.domain_generate.{qualified id}" and the registering mod's id in
// "varnok.domain_generators"[qualified id]; the generator is called like a
// `register_on_generate` callback. The entry maps onto `DomainSpec`
// (core/domain.h).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/script/lua.h"

namespace varnok::script {

inline constexpr const char* kDomainsKey = "varnok.domains";
inline constexpr const char* kDomainGeneratorsKey = "varnok.domain_generators";

// "varnok.domain_generate.{id}": where a domain's generator function is kept.
std::string domain_generator_key(std::string_view qualified_id);

// Stores game.register_domain for `mod_id` into the `game` table at `game`.
void install_register_domain(lua_State* L, const std::string& mod_id, int game);

}  // namespace varnok::script
