#include "core/script/api/plans.h"

#include <bit>
#include <set>

#include "core/script/api/places.h"
#include "core/script/mod_vm.h"
#include "core/script/ports/plan_port.h"

namespace varnok::script {

PlanSummary summarise_plan(const Plan& plan) {
  PlanSummary out{plan.size_x, plan.size_y, plan.size_z, 0, {}};
  std::set<uint32_t> filled;
  for (const PlanCell& cell : plan.cells) {
    filled.insert(cell.index);
    if (cell.name < plan.names.size()) out.materials[plan.names[cell.name]] += std::popcount(cell.mask);
  }
  out.blocks = filled.size();
  return out;
}

void install_plan_api(lua_State* L, ModVm& vm, const std::string& mod_id, int game) {
  game = lua_absindex(L, game);
  lua_createtable(L, 0, 5);
  const int plans = lua_gettop(L);
  // The functions keep the slot itself: the VM they were made in is moved
  // (from the loader to the simulation thread) long before they run.
  HostSlotHandle<PlanPort> slot = vm.slots().plan;

  lua::push_function(L, [slot, mod_id](lua_State* L) {
    const std::string name(lua::check_string(L, 1));
    lua::check_table(L, 2);
    lua::check_table(L, 3);
    const std::string domain = domain_field(L, 2, "plans.capture");
    const BlockPlace from = block_place_arg(L, 2, "plans.capture");
    const BlockPlace to = block_place_arg(L, 3, "plans.capture");
    std::shared_ptr<PlanPort> port = plan_store(L, *slot);
    auto refuse = [&](std::string_view reason) {
      lua_pushnil(L);
      lua_pushlstring(L, reason.data(), reason.size());
      return 2;
    };
    if (!port) return refuse("no world");
    auto captured = port->capture_box(domain, from.pos, to.pos);
    if (!captured.ok()) return refuse(captured.error().reason());
    if (!*captured) return refuse("no world");
    const PlanSummary summary = summarise_plan(**captured);
    if (!port->save_plan(mod_id, name, **captured)) return refuse("not saved");
    push_plan_summary_table(L, summary);
    return 1;
  });
  lua_setfield(L, plans, "capture");

  lua::push_function(L, [slot, mod_id](lua_State* L) {
    const std::string name(lua::check_string(L, 1));
    lua::check_table(L, 2);
    const BlockPlace at = block_place_arg(L, 2, "plans.stamp");
    std::shared_ptr<PlanPort> port = plan_store(L, *slot);
    std::shared_ptr<const Plan> plan = port ? port->load_plan(mod_id, name) : nullptr;
    lua_pushboolean(L, plan && port->stamp_plan(at.domain, at.pos, *plan));
    return 1;
  });
  lua_setfield(L, plans, "stamp");

  lua::push_function(L, [slot, mod_id](lua_State* L) {
    const std::string name(lua::check_string(L, 1));
    std::shared_ptr<PlanPort> port = plan_store(L, *slot);
    std::shared_ptr<const Plan> plan = port ? port->load_plan(mod_id, name) : nullptr;
    if (plan) {
      push_plan_summary_table(L, summarise_plan(*plan));
    } else {
      lua_pushnil(L);
    }
    return 1;
  });
  lua_setfield(L, plans, "info");

  lua::push_function(L, [slot, mod_id](lua_State* L) {
    lua_newtable(L);
    std::shared_ptr<PlanPort> port = plan_store(L, *slot);
    if (!port) return 1;
    const std::vector<std::string> names = port->plan_names(mod_id);
    for (size_t i = 0; i < names.size(); ++i) {
      lua_pushlstring(L, names[i].data(), names[i].size());
      lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
    return 1;
  });
  lua_setfield(L, plans, "list");

  lua::push_function(L, [slot, mod_id](lua_State* L) {
    const std::string name(lua::check_string(L, 1));
    std::shared_ptr<PlanPort> port = plan_store(L, *slot);
    lua_pushboolean(L, port && port->forget_plan(mod_id, name));
    return 1;
  });
  lua_setfield(L, plans, "forget");

  lua_setfield(L, game, "plans");
}

}  // namespace varnok::script
