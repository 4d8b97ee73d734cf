// Closing the registration window, and the readers the server uses on a
// closed VM: the block id map and the choice of a domain's sky.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/script/lua.h"

namespace varnok::script {

class ModVm;

// Block and item ids (qualified) to their materials, from "varnok.blocks";
// pairs that are not a string and a material 0..65535 are skipped. Empty when
// the table cannot be read.
std::map<std::string, uint16_t, std::less<>> block_id_map(ModVm& vm);

// The registered sky entry a domain uses (none: the world's default sky): of
// the entries of "varnok.skies" for that domain that name their mod, those of
// mods outside the reference set come first, then the lowest mod id. Reading
// the entry into a sky belongs to the sky reader.
struct SkyChoice {
  std::string mod_id;
  lua::Ref entry;
};
std::optional<SkyChoice> choose_sky_entry(ModVm& vm, std::optional<std::string_view> domain);

}  // namespace varnok::script
