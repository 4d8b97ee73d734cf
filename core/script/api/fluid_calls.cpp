#include "core/script/api/fluid_calls.h"

#include <algorithm>

#include "core/fluid.h"
#include "core/script/api/places.h"
#include "core/script/host_calls.h"
#include "core/script/ids.h"
#include "core/script/ports/fluid_port.h"
#include "core/script/world_facts.h"


namespace varnok::script {

namespace {

constexpr uint32_t kFullVolume = 27;
// Where the VM records each fluid's number once the server has numbered them.

// `volume` of a set_fluid spec: 27 when absent or not a whole number from 0 up.
uint64_t volume_field(lua_State* L, int spec) {
  lua_getfield(L, spec, "volume");
  auto volume = to_whole(L, -1, 0, INT64_MAX);
  lua_pop(L, 1);
  return volume.ok() ? static_cast<uint64_t>(*volume) : kFullVolume;
}

}  // namespace

void make_fluid_functions(lua_State* L, const HostSlotHandle<FluidPort>& slot, const WriteQuotas& quotas) {
  lua::push_function(L, [slot](lua_State* L) {
    const BlockPlace place = block_place_arg(L, 1, "get_fluid");
    auto answer = call_port(*slot, [&](FluidPort& port) { return port.fluid_at(place.domain, place.pos); });
    if (answer.poisoned()) lua::raise(L, kFluidStorePoisoned);
    const FluidWord word = answer.value.value_or(FluidWord{});
    const uint16_t volume = word.bits & 31;
    const uint16_t fluid = word.bits >> 5;
    lua_createtable(L, 0, 3);
    lua_pushinteger(L, volume);
    lua_setfield(L, -2, "volume");
    lua_pushboolean(L, volume == 0 || fluid == 0);
    lua_setfield(L, -2, "empty");
    if (volume != 0 && fluid != 0) {
      lua_pushinteger(L, fluid);
      lua_setfield(L, -2, "fluid");
    }
    return 1;
  });

  lua::push_function(L, [slot, quotas](lua_State* L) {
    const BlockPlace place = block_place_arg(L, 1, "set_fluid");
    lua::check_table(L, 2);
    // The slot is looked at before the spec: with no world nothing is read
    // and nothing refused, and a poisoned store is reported first.
    PortClone<FluidPort> peek = clone_port(*slot);
    if (peek.state == SlotState::Poisoned) lua::raise(L, kFluidStorePoisoned);
    if (peek.state == SlotState::Empty) {
      lua_pushboolean(L, false);
      return 1;
    }
    peek.port.reset();
    take_window_quota(L, *quotas.log, quotas.mod_id, *quotas.fluids);
    // The spec is read with no lock held: reading a mod's table may run its
    // metamethods, which may call back into this slot.
    const uint64_t volume = volume_field(L, 2);
    std::optional<std::string> fluid;
    if (volume != 0) {
      lua_getfield(L, 2, "fluid");
      auto text = lua::to_string(L, -1);
      lua_pop(L, 1);
      if (!text.ok()) {
        lua::raise(L,
                   "set_fluid: missing required field `fluid`. Name the registered fluid to place, or pass `volume = 0` "
                   "to clear.");
      }
      fluid = std::move(text).value();
    }
    struct Outcome {
      bool known = true;
      bool written = false;
      std::optional<QuotaRefusal> refused;
    };
    // One lock across the lookup and the write, so no other fluid call of
    // this VM falls between them.
    auto answer = call_port(*slot, [&](FluidPort& port) {
      FluidWord word;
      if (fluid) {
        std::optional<uint8_t> id = port.fluid_id(*fluid);
        if (!id) return Outcome{false, false, std::nullopt};
        if (*id != 0) word = FluidWord::of(*id, static_cast<uint16_t>(std::min<uint64_t>(volume, kFullVolume)));
      }
      auto written = port.set_fluid_for(quotas.mod_id, place.domain, place.pos, word);
      if (!written.ok()) return Outcome{true, false, std::move(written).error()};
      return Outcome{true, *written, std::nullopt};
    });
    if (answer.poisoned()) lua::raise(L, kFluidStorePoisoned);
    const Outcome outcome = answer.value.value_or(Outcome{});
    if (!outcome.known) lua::raise(L, "set_fluid: no fluid registered as `" + *fluid + "`");
    if (outcome.refused) raise_refusal(L, *quotas.log, quotas.mod_id, *outcome.refused);
    lua_pushboolean(L, outcome.written);
    return 1;
  });
}

void make_fluid_id_function(lua_State* L, const std::string& mod_id) {
  lua::push_function(L, [mod_id](lua_State* L) {
    const std::string name = qualified_id(mod_id, lua::check_string(L, 1));
    if (lua::get_named(L, kFluidIdsKey) != LUA_TTABLE) {
      lua_pushnil(L);
      return 1;
    }
    lua_pushlstring(L, name.data(), name.size());
    lua_rawget(L, -2);
    auto id = lua::to_i64(L, -1);
    if (id.ok() && *id >= 0 && *id <= UINT8_MAX) {
      lua_pushinteger(L, *id);
    } else {
      lua_pushnil(L);
    }
    return 1;
  });
}

}  // namespace varnok::script
