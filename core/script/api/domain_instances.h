// Domain instances made at run time from a registered template (a ship, a
// pocket dimension), and the sky of any live domain:
//
//   game.create_domain(template, key, {position?, sky?})  the instance's name, or nil
//   game.destroy_domain(id)                               true when the removal was queued
//   game.set_domain_sky(id, spec?)                        true when the sky was set (nil clears it)
//
// Making an instance that exists answers its name and changes nothing: its
// position and sky stay the server's. Every argument is checked before the
// domain slot is locked; with no port or a poisoned slot the answer is nil or
// false.
#pragma once

#include "core/script/host_slots.h"
#include <memory>
#include <string>

#include "core/script/lua.h"
#include "core/script/quota_log.h"

namespace varnok::script {

// create_domain, destroy_domain, set_domain_sky. A new instance past the
// mod's quota raises the refusal, counted in `quotas`.
void install_domain_instance_api(lua_State* L, const HostSlotHandle<DomainPort>& slot, const std::string& mod_id,
                                 const std::shared_ptr<QuotaLog>& quotas, int game);

}  // namespace varnok::script
