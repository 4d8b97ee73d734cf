// What each mod may keep in the engine outside its VM. Ordinary mods stay far
// below these; they bound what a runaway mod can make the server hold (and
// save). A request past one is refused with an error the mod sees.
//
// Every quota is a mod's share of one world total: the total divided among
// the mods that loaded, never more than the per-mod figure. However many mods
// a world runs, what all of them keep together stays within the totals, so a
// crowd of mods each within its quota cannot exhaust the server.
#pragma once

#include <algorithm>
#include <cstdint>

namespace varnok::host {

// The most one mod may keep, whatever its share.
// Entities a mod spawned, loaded or stored in chunks not loaded.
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

// What all mods of a world keep together. Sized so that the whole of it, with
// the mod VM's memory, stays well inside a server's gigabyte: a full 256-slot
// container is about 16 KiB, an entity under 1 KiB, a waiting fluid chunk 8 KiB.
inline constexpr uint64_t kWorldModEntities = 16384;
inline constexpr uint64_t kWorldModContainers = 8192;
inline constexpr uint64_t kWorldModStorageKeys = 262144;
inline constexpr uint64_t kWorldModStorageBytes = 64 * 1024 * 1024;
inline constexpr uint64_t kWorldModDomainInstances = 1024;
inline constexpr uint64_t kWorldModWaitingFluidChunks = 4096;

// One mod's part of a world total among `mods`: never below one, so a world
// of very many mods still lets each make something.
constexpr uint64_t mod_share(uint64_t total, uint64_t per_mod, uint64_t mods) {
  return std::clamp<uint64_t>(total / std::max<uint64_t>(mods, 1), 1, per_mod);
}

// Each quota of one mod, for a world of `mods` mods.
struct ModQuotas {
  uint64_t entities = kModLiveEntities;
  uint64_t containers = kModContainers;
  uint64_t storage_keys = kModStorageKeys;
  uint64_t storage_bytes = kModStorageBytes;
  uint64_t domain_instances = kModDomainInstances;
  uint64_t waiting_fluid_chunks = kModWaitingFluidChunks;

  static constexpr ModQuotas among(uint64_t mods) {
    return ModQuotas{mod_share(kWorldModEntities, kModLiveEntities, mods),
                     mod_share(kWorldModContainers, kModContainers, mods),
                     mod_share(kWorldModStorageKeys, kModStorageKeys, mods),
                     mod_share(kWorldModStorageBytes, kModStorageBytes, mods),
                     mod_share(kWorldModDomainInstances, kModDomainInstances, mods),
                     mod_share(kWorldModWaitingFluidChunks, kModWaitingFluidChunks, mods)};
  }
};

}  // namespace varnok::host
