// The hooks of the places where the world is made or served rather than
// ticked (the `ModVm` members are defined in gen_hooks.cpp):
//
// * `chunk_fog` asks every chunk fogger, in load order, for the fog of one
//   chunk; the last mod that answers a fog wins. A fogger that fails or
//   answers something that is not a fog is disabled in that VM, and the chunk
//   keeps the fog answered before it.
// * `read_maps` copies out every map the mods built in the world pre-pass, so
//   the start-up can store them with the world.
// * `install_saved_maps` puts stored maps back into a VM before it generates
//   anything, so `game.map` hands a mod the map it built in the world's first
//   run instead of a fresh one.
//
// Every generation worker owns its VM, so each has its own disabled mods and
// its own installed maps.
#pragma once

#include "core/detgen/lua_map.h"
#include "core/wire/session_records.h"

namespace varnok::script {

// The fog of a chunk: its daylight colour, how many blocks a player sees into
// it (1..65535), and the heights it lies under and over.
using ChunkFog = wire::ChunkFog;

// A map as the world keeps it: the building mod, its name there, the map.
using SavedMap = detgen::MapRecord;

}  // namespace varnok::script
