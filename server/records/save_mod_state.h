// Writing back what mods change through the script host: the world-owned
// containers, the mods' key/value storage and the sky clock's time of day.
// The tick runs them in its save step (storage, then the time, then the
// containers) and the simulation runs them once more when it stops. A failed
// write is logged, never returned: saving never stops the tick.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/panic.h"
#include "server/host/container_store.h"
#include "server/host/mod_storage_cache.h"
#include "server/world/server_world.h"

namespace varnok::handle {

inline constexpr std::string_view kTimeOfDayKey = "time_of_day";

// Saves the changed containers, then forgets the removed ones. A name whose
// write failed stays marked, so the next save tries it again.
void save_containers(world::ServerWorld& world, Guarded<ContainerStore>& containers);

// Writes every mod's changed keys, one transaction a mod. A mod whose write
// failed has its keys marked again, so the next flush retries them.
void flush_mod_storage(world::ServerWorld& world, Guarded<ModStorageCache>& storage);

// The sky clock's time, in ticks, as 8 little-endian bytes.
void save_time_of_day(world::ServerWorld& world, uint64_t time);
// The time a start resumes from: only a value of exactly 8 bytes, taken
// modulo the day length; none with no day.
std::optional<uint64_t> stored_time_of_day(std::optional<std::span<const uint8_t>> value, uint64_t day_length);

}  // namespace varnok::handle
