/*
 * Gives scripts three functions for domains, each a closure holding the port slot. A call reads
 * its Lua arguments into plain C++ values, runs one lambda on the domain port through `call_port`,
 * and pushes the outcome as a single Lua value. Raising happens outside that lambda: bad arguments
 * stop the call before it, and a quota refusal comes back as a value and is raised after it.
 */
#include "core/script/api/domain_instances.h"

#include <string>

#include "core/script/api/args.h"
#include "core/script/host_calls.h"
#include "core/script/ports/domain_port.h"
#include "core/sky.h"
#include "core/wire/message_size.h"

namespace varnok::script {

void install_domain_instance_api(lua_State* L, const HostSlotHandle<DomainPort>& slot, const std::string& mod_id,
                                 const std::shared_ptr<QuotaLog>& quotas, int game) {
  // Pushing a closure moves the top of the stack, so a relative `game` such as -1 would name the
  // closure by the time `lua_setfield` runs.
  game = lua_absindex(L, game);

  lua::push_function(L, [slot, mod_id, quotas](lua_State* L) {
    const std::string template_id(lua::check_string(L, 1));
    const std::string key(lua::check_string(L, 2));
    std::optional<DomainPosition> position;
    std::optional<DomainSkySpec> sky;
    if (lua::opt_table(L, 3)) {
      if (auto at = position_field(L, 3, "create_domain")) {
        position = DomainPosition{static_cast<double>((*at)[0]), static_cast<double>((*at)[1]),
                                  static_cast<double>((*at)[2])};
      }
      // The value stays on top of the stack for `from_table` to read, so the pop has to wait until
      // after both branches.
      const int type = lua_getfield(L, 3, "sky");
      if (type == LUA_TTABLE) {
        sky = DomainSkySpec::from_table(L, lua_gettop(L), "create_domain");
      } else if (type != LUA_TNIL) {
        lua::raise(L, "create_domain: `sky` must be a sky table");
      }
      lua_pop(L, 1);
    }
    // Refused before the instance is made, as `set_domain_sky` would refuse it after.
    if (sky) {
      const wire::ServerMessage widest = wire::widest_sky_message(*sky);
      if (const size_t size = wire::encoded_server_message_size(widest); size > wire::kMaxMessageBytes)
        lua::raise(L, wire::oversize_text(widest, size));
    }
    // One lock for the whole sequence, so the first sky reaches the server
    // together with the instance it belongs to.
    auto answer = call_port(*slot, [&](DomainPort& port) -> Result<std::optional<std::string>, QuotaRefusal> {
      // Asked before `create_instance_for`, since afterwards the name exists either way. Template
      // `m:ship` with key `alpha` is looked up as `m:ship/alpha`.
      const bool existed = port.domain_exists(template_id + "/" + key);
      auto made = port.create_instance_for(mod_id, template_id, key, position);
      if (!made.ok()) return made;
      std::optional<std::string> name = *made;
      // An instance made before keeps the sky it has.
      if (name && sky && !existed) port.set_domain_sky(*name, sky);
      return name;
    });
    // An empty `answer.value` means the lambda gave nothing; it turns into a successful result
    // without a name, which ends as nil rather than as a refusal.
    auto made = answer.value.value_or(std::optional<std::string>{});
    if (!made.ok()) raise_refusal(L, *quotas, mod_id, made.error());
    std::optional<std::string> name = *made;
    if (name) {
      lua_pushlstring(L, name->data(), name->size());
    } else {
      lua_pushnil(L);
    }
    return 1;
  });
  lua_setfield(L, game, "create_domain");

  lua::push_function(L, [slot](lua_State* L) {
    const std::string id(lua::check_string(L, 1));
    const bool queued =
        call_port(*slot, [&](DomainPort& port) { return port.destroy_domain(id); }).value.value_or(false);
    lua_pushboolean(L, queued);
    return 1;
  });
  lua_setfield(L, game, "destroy_domain");

  lua::push_function(L, [slot](lua_State* L) {
    const std::string id(lua::check_string(L, 1));
    std::optional<DomainSkySpec> sky;
    if (lua::opt_table(L, 2)) sky = DomainSkySpec::from_table(L, 2, "set_domain_sky");
    const bool set =
        call_port(*slot, [&](DomainPort& port) { return port.set_domain_sky(id, sky); }).value.value_or(false);
    lua_pushboolean(L, set);
    return 1;
  });
  lua_setfield(L, game, "set_domain_sky");
}

}  // namespace varnok::script
