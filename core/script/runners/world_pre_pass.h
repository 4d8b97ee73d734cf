// The world pre-pass as a world's start runs it: once in the world's life,
// on the simulation VM, before any chunk is generated. The world store keeps
// whether it ran (meta "world_pre_pass_done", the single byte 1).
//
// The record is written only when the pre-pass ran and every map it shaped
// was stored: a pre-pass that could not run, or maps that were lost, would
// otherwise be marked done and the world would be generated from maps it
// never kept. Left unset, the next start tries again. A mod's own failure
// still counts as a run: that mod is disabled and the others' work stands.
#pragma once

#include <functional>
#include <vector>

#include "core/detgen/lua_map.h"

namespace varnok {
class WorldStore;
}

namespace varnok::script {

class ModVm;

inline constexpr const char* kWorldPrePassDoneKey = "world_pre_pass_done";

// Stores the maps the pre-pass shaped; answers whether every one was stored
// (and logs each one it could not store).
using StoreMaps = std::function<bool(const std::vector<detgen::MapRecord>&)>;

// Whether the world's pre-pass happened, now or on an earlier start.
enum class PrePass { AlreadyRan, Ran, NotRecorded };

// Runs the pre-pass unless the store records that it ran, logging each mod
// it disabled; then stores the VM's maps through `store_maps` and records the
// run when both went through.
PrePass run_world_pre_pass(ModVm& vm, WorldStore& store, const StoreMaps& store_maps);

}  // namespace varnok::script
