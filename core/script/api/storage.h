// `game.storage`: each mod's own persistent keys, kept with the world.
//
//   game.storage.get(key)          the text, number (always a float) or flag; nil when absent
//   game.storage.set(key, value)   a text, number, flag, or nil to clear; no results
//   game.storage.keys(prefix?)     the mod's keys starting with the prefix, in byte order
//
// The mod's id is bound into the functions, so a mod can only ever name its
// own keys. The port is cloned out of its slot and called after the lock is
// released; a poisoned slot raises "the mod storage is poisoned; the
// simulation panicked". With no port (loading, generation workers) nothing is
// stored, nothing is checked, and reads find nothing.
#pragma once

#include <string>

#include "core/script/host_slots.h"
#include "core/script/lua.h"
#include "core/script/quota_log.h"

namespace varnok::script {

// Stores the `storage` table into the `game` table at `game`.
// A write past the mod's storage quota raises the refusal, counted in `quotas`.
void install_storage_api(lua_State* L, const HostSlotHandle<StoragePort>& slot, const std::string& mod_id,
                         const std::shared_ptr<QuotaLog>& quotas, int game);

}  // namespace varnok::script
