// The world's maps at start-up: the maps stored with the world go back into
// the simulation's mod VM, the mods' world pre-pass runs once in the world's
// life, and the maps it shaped are stored with the record that it ran.
#pragma once

#include <vector>

#include "core/detgen/map.h"
#include "core/script/runners/world_pre_pass.h"

namespace varnok {
class WorldStore;
namespace script {
class ModVm;
}
}  // namespace varnok

namespace varnok::startup {

// Installs the stored maps in `vm` (unreadable maps: an error and none), then
// runs the pre-pass unless the world records that it ran, stores every map
// the VM holds (a map that cannot be stored is an error naming it; the next
// is still stored) and records the run in the same transaction. The run is
// recorded only when the pre-pass ran and every map was stored, so a world
// whose pre-pass failed tries again at the next start. A null VM (no mods)
// skips the whole step and neither reads nor writes the record. Nothing here
// fails the start.
script::PrePass run_world_pre_pass(WorldStore& store, script::ModVm* vm);

// The stored maps read again for the generation workers; on failure an
// error and none, and the workers build empty maps.
std::vector<detgen::MapRecord> load_maps_for_workers(WorldStore& store);

}  // namespace varnok::startup
