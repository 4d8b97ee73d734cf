// Inventory views and the slot grain, fixed during the registration window:
//
//   game.register_view{id, slots}  files "varnok.views"[qualified id] = slots (integer 1..256)
//   game.set_main_slots(slots)     "varnok.main_slots" = slots (1..256), its owner in "varnok.main_slots_by"
//   game.set_slot_grain(units)     "varnok.slot_grain" = units (1..27), its owner in "varnok.slot_grain_by"
//
// Every slot of every view goes to a client whenever any of them changes,
// hence the cap of 256. The main view size and the grain are one per server:
// a second mod may name the same value (and becomes the recorded owner), never
// another one.
#pragma once

#include <string>

#include "core/script/lua.h"

namespace varnok::script {

inline constexpr const char* kViewsKey = "varnok.views";
inline constexpr const char* kMainSlotsKey = "varnok.main_slots";
inline constexpr const char* kMainSlotsByKey = "varnok.main_slots_by";
inline constexpr const char* kSlotGrainKey = "varnok.slot_grain";
inline constexpr const char* kSlotGrainByKey = "varnok.slot_grain_by";

inline constexpr uint32_t kMaxViewSlots = 256;
inline constexpr uint32_t kMaxSlotGrain = 27;

// Stores set_main_slots, set_slot_grain and register_view, in that order, for
// `mod_id` into the `game` table at `game`.
void install_view_api(lua_State* L, const std::string& mod_id, int game);

}  // namespace varnok::script
