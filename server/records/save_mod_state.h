// Writing back what mods change through the script host: the world-owned
// containers, the mods' key/value storage and the sky clock's time of day.
// The tick runs them in its save step (the time, then containers and
// storage together), a slice at a time, and the simulation runs them once
// more, whole, when it stops. A failed write is logged, never returned: saving
// never stops the tick.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>

#include "core/inventory/inventory.h"
#include "core/panic.h"
#include "server/host/container_store.h"
#include "server/host/mod_storage_cache.h"
#include "server/state/counted_guarded.h"
#include "server/state/inventory_saves.h"
#include "server/world/server_world.h"

namespace varnok::handle {

inline constexpr std::string_view kTimeOfDayKey = "time_of_day";

// How much one save hands over: records (containers or keys) and their
// weight (container slots, or stored bytes). Mods can keep far more than one
// tick can encode and write, so a running save takes a slice, and the next
// save tick goes on where it stopped.
struct SaveSlice {
  size_t records = SIZE_MAX;
  uint64_t weight = UINT64_MAX;
};
inline constexpr SaveSlice kWholeSave{};
// A slice costs the tick its encoding (a few milliseconds at most) and the
// writer one transaction.
inline constexpr SaveSlice kContainerSlice{1024, 32768};
inline constexpr SaveSlice kStorageSlice{4096, 1u << 20};

struct SliceSaved {
  bool left = false;        // marks remain for a later save
  uint64_t last_write = 0;  // the id of the last write handed over, 0 for none
  bool began = false;       // this save began a round
  bool ended = false;       // this save handed over the last slice of its round
  bool idle = false;        // nothing was marked and no round was under way
};

// Where the containers players hold open keep their slots meanwhile: the
// holders' views in their inventories, and the players whose views changed
// since a save last looked (each save takes them, marking the containers
// they hold). The players whose inventories the rounds write, and those
// whose inventories are never written (their stored record could not be
// read). Any may be absent.
struct HeldViews {
  CountedGuarded<std::map<PlayerUuid, Inventory>>* inventories = nullptr;
  Guarded<std::set<PlayerUuid>>* changed = nullptr;
  Guarded<InventorySaves>* saves = nullptr;
  const std::set<PlayerUuid>* unsaved = nullptr;
};

// Saves the world's containers and the mods' stored keys as they stood at
// one tick, together: a move between two containers, two keys, or a
// container and a key (of one mod or two) is on disk whole or not at all.
// A round begins with what is marked at a save tick and hands the writer a
// slice of it a tick, each to the store's staging; the last slice moves all
// of it into the world's tables in one transaction. A failed write ends the
// round with its names marked again, so the next round writes them as they
// are then. Either part may be absent. A container a player holds open goes
// as its holder's view stood when the round began, and so do the changed
// inventories of the players present then, in the same transaction: a move
// between a player and a container is on disk whole or not at all.
SliceSaved save_mod_state(world::ServerWorld& world, Guarded<ContainerStore>* containers,
                          Guarded<ModStorageCache>* storage, SaveSlice container_slice, SaveSlice storage_slice,
                          HeldViews held = {});
// Everything marked, at once: a round under way is given up (its names
// marked again) and one round takes all of it in a single slice. The stop's
// save.
SliceSaved save_all_mod_state(world::ServerWorld& world, Guarded<ContainerStore>* containers,
                              Guarded<ModStorageCache>* storage, HeldViews held = {});

// The sky clock's time, in ticks, as 8 little-endian bytes.
void save_time_of_day(world::ServerWorld& world, uint64_t time);
// The time a start resumes from: only a value of exactly 8 bytes, taken
// modulo the day length; none with no day.
std::optional<uint64_t> stored_time_of_day(std::optional<std::span<const uint8_t>> value, uint64_t day_length);

}  // namespace varnok::handle
