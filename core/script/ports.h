// The seventeen host ports: the interfaces through which the `game` functions
// reach the server's world, players and stores. The core declares them; the
// server implements them, one object per port, and stores them into the
// simulation VM's slots once, before its first tick (ModVm::set_*_port).
// Generation workers' VMs never get ports.
//
// Operations never raise into the VM: a missing player, entity, domain or
// chunk, and a poisoned lock of the server's own, become absent, no or zero
// answers. An operation that panics while a `game` function holds its slot's
// lock poisons that slot (core/script/host_calls.h).
#pragma once

#include "core/script/ports/block_edit_port.h"
#include "core/script/ports/container_port.h"
#include "core/script/ports/dialog_port.h"
#include "core/script/ports/domain_port.h"
#include "core/script/ports/entity_port.h"
#include "core/script/ports/fluid_port.h"
#include "core/script/ports/inventory_port.h"
#include "core/script/ports/light_port.h"
#include "core/script/ports/particle_port.h"
#include "core/script/ports/path_port.h"
#include "core/script/ports/plan_port.h"
#include "core/script/ports/player_port.h"
#include "core/script/ports/sky_effect_port.h"
#include "core/script/ports/sound_clock_port.h"
#include "core/script/ports/storage_port.h"
#include "core/script/ports/tool_port.h"
#include "core/script/ports/world_read_port.h"
