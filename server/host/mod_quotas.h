// What each mod may keep in the engine outside its VM. Ordinary mods stay far
// below these; they bound what a runaway mod can make the server hold (and
// save). A request past one is refused with an error the mod sees.
#pragma once

#include <cstdint>

namespace varnok::host {

// Entities a mod spawned that are in memory at once.
inline constexpr uint64_t kModLiveEntities = 4096;
// Containers a mod made that still exist.
inline constexpr uint64_t kModContainers = 4096;
// Keys in a mod's storage, and the bytes of its keys and text values.
inline constexpr uint64_t kModStorageKeys = 65536;
inline constexpr uint64_t kModStorageBytes = 16 * 1024 * 1024;
// Domain instances a mod made that are still live.
inline constexpr uint64_t kModDomainInstances = 256;
// Chunks of fluid a mod wrote into chunks whose stored fluid is not in memory,
// held until the chunk comes in (8 KiB each).
inline constexpr uint64_t kModWaitingFluidChunks = 1024;

}  // namespace varnok::host
