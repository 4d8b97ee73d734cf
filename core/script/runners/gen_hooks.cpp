#include "core/script/runners/gen_hooks.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/escape.h"
#include "core/log.h"
#include "core/pos.h"
#include "core/script/budget.h"
#include "core/script/error_reason.h"
#include "core/script/mod_vm.h"
#include "core/script/registry.h"
#include "core/script/runners/chunk_gen.h"
#include "core/script/runners/mod_call.h"
#include "core/text.h"

namespace varnok::script {

namespace {

constexpr const char* kFoggersKey = "varnok.chunk_foggers";
constexpr std::string_view kFogRunner = "chunk_fog";

// The fields of a fog answer, pushed in the order they are read.
constexpr int kFogFields = 6;
constexpr const char* kFogFieldNames[kFogFields] = {"visibility", "r", "g", "b", "top", "bottom"};

// Reading the fields may run the answer's own metamethods, so it is a call of
// its own, protected and still under the fogger's budget.
int push_fog_fields(lua_State* L) {
  for (const char* name : kFogFieldNames) lua_getfield(L, 1, name);
  return kFogFields;
}

std::string not_a_number(std::string_view field) { return "a fog's `" + std::string(field) + "` is a number"; }

// A colour channel of 0..1 as a byte; missing is full, NaN too.
Result<uint8_t, std::string> channel(lua_State* L, int idx, std::string_view field) {
  if (lua_isnil(L, idx)) return uint8_t{255};
  if (lua_type(L, idx) != LUA_TNUMBER) return not_a_number(field);
  double value = lua_tonumber(L, idx);
  if (std::isnan(value)) return uint8_t{255};
  return saturating_cast<uint8_t>(std::clamp(value, 0.0, 1.0) * 255.0);
}

// A height rounded down to a whole block; missing and NaN are none.
Result<std::optional<int32_t>, std::string> height(lua_State* L, int idx, std::string_view field) {
  if (lua_isnil(L, idx)) return std::optional<int32_t>{};
  if (lua_type(L, idx) != LUA_TNUMBER) return not_a_number(field);
  double value = lua_tonumber(L, idx);
  if (std::isnan(value)) return std::optional<int32_t>{};
  return std::optional<int32_t>(saturating_cast<int32_t>(std::floor(value)));
}

// The fog read from the six fields starting at `first`; the first fault ends
// the reading.
Result<ChunkFog, std::string> fog_of_fields(lua_State* L, int first) {
  ChunkFog fog;
  int visibility = first;
  if (lua_type(L, visibility) != LUA_TNUMBER && !lua_isnil(L, visibility)) return not_a_number("visibility");
  double seen = lua_isnil(L, visibility) ? std::nan("") : lua_tonumber(L, visibility);
  if (std::isnan(seen)) return std::string("a fog needs a `visibility`: how many blocks a player sees into it");
  fog.visibility = saturating_cast<uint16_t>(std::clamp(seen, 1.0, 65535.0));
  for (int c = 0; c < 3; ++c) {
    auto value = channel(L, first + 1 + c, kFogFieldNames[1 + c]);
    if (!value.ok()) return std::move(value).error();
    fog.colour[static_cast<size_t>(c)] = *value;
  }
  auto top = height(L, first + 4, "top");
  if (!top.ok()) return std::move(top).error();
  fog.top = *top;
  auto bottom = height(L, first + 5, "bottom");
  if (!bottom.ok()) return std::move(bottom).error();
  fog.bottom = *bottom;
  return fog;
}

// What one fogger's asking came to.
struct Asked {
  enum class Outcome { NoOpinion, Fog, NotAFog, Failed, NotCallable } outcome = Outcome::NoOpinion;
  ChunkFog fog;
  std::string fault;     // NotAFog, NotCallable
  lua::Failure failure;  // Failed
  LookCall call;         // Failed
};

}  // namespace

Result<std::optional<ChunkFog>, ScriptError> ModVm::chunk_fog(std::string_view domain, uint64_t seed, ChunkPos pos) {
  std::vector<std::string> foggers;
  auto listed = lua::protect(lua(), [&](lua_State* L) {
    if (lua::get_named(L, kFoggersKey) == LUA_TTABLE) foggers = registry_string_list(L, -1);
  });
  if (!listed.ok()) return std::optional<ChunkFog>{};

  std::optional<ChunkFog> answer;
  for (const std::string& mod_id : foggers) {
    if (disabled_->contains(mod_id)) continue;
    const std::string key = "varnok.chunk_fog." + mod_id;
    Asked asked;
    std::optional<ScriptError> unarmed;
    // Outside the protected steps: a Lua error there unwinds without running
    // destructors.
    LedgerEntry spent(ledger_.get(), mod_id, EntryKind::ChunkFog);
    auto ran = lua::protect(lua(), [&](lua_State* L) {
      if (lua::get_named(L, key.c_str()) != LUA_TFUNCTION) {
        asked.outcome = Asked::Outcome::NotCallable;
        asked.fault = "`" + key + "`: " + lua::wrong_type(L, -1, "function").message;
        return;
      }
      const auto charging = charge_to(mod_id);
      push_position_table(L, domain, seed, pos);
      auto budget = EntryBudget::arm(L, budget_);
      if (!budget.ok()) {
        unarmed = std::move(budget).error();
        return;
      }
      auto called = lua::pcall(L, 1, 1);
      if (!called.ok() || look_overran(L, *budget)) {
        asked.outcome = Asked::Outcome::Failed;
        asked.failure = called.ok() ? swallowed_overrun() : std::move(called).error();
        asked.call = look_call(L, *budget);
        return;
      }
      if (lua_isnil(L, -1)) return;
      if (lua_type(L, -1) != LUA_TTABLE) {
        asked.outcome = Asked::Outcome::NotAFog;
        asked.fault = "a fog is a table with a `visibility`, or nil for none";
        return;
      }
      int answered = lua_gettop(L);
      lua_pushcfunction(L, &push_fog_fields);
      lua_pushvalue(L, answered);
      auto read = lua::pcall(L, 1, kFogFields);
      if (!read.ok() || look_overran(L, *budget)) {
        asked.outcome = Asked::Outcome::Failed;
        asked.failure = read.ok() ? swallowed_overrun() : std::move(read).error();
        asked.call = look_call(L, *budget);
        return;
      }
      auto fog = fog_of_fields(L, answered + 1);
      if (!fog.ok()) {
        asked.outcome = Asked::Outcome::NotAFog;
        asked.fault = std::move(fog).error();
        return;
      }
      asked.outcome = Asked::Outcome::Fog;
      asked.fog = *fog;
      // The budget ends here, after the answer was read.
    });
    const std::optional<std::string> over_share = spent.finish();
    // The engine's own steps failed (the position table, no memory to look
    // the callback up): the run stops and the caller decides the chunk's looks.
    if (!ran.ok()) return ScriptError::vm(ran.error());
    if (unarmed) return std::move(*unarmed);
    // A mod past its share of the CPU time is disabled whatever it answered.
    if (over_share && asked.outcome != Asked::Outcome::Failed) {
      asked.outcome = Asked::Outcome::Failed;
      asked.failure = swallowed_overrun();
    }

    switch (asked.outcome) {
      case Asked::Outcome::NoOpinion: break;
      case Asked::Outcome::Fog: answer = asked.fog; break;
      case Asked::Outcome::NotAFog:
        disable_look_hook(*this, kFogRunner, mod_id, asked.fault, escape_controls(asked.fault), true);
        break;
      case Asked::Outcome::Failed:
        disable_failed_look_hook(*this, kFogRunner, mod_id, asked.failure, asked.call, over_share);
        break;
      case Asked::Outcome::NotCallable: {
        // A fogger whose callback is gone is that mod's loss alone; stopping
        // here would leave every later fogger unheard for every chunk.
        ScriptError error = ScriptError::runtime(mod_id, std::string(kFogRunner), asked.fault);
        disable_look_hook(*this, kFogRunner, mod_id, error.message(), logged_reason(error), false);
        break;
      }
    }
  }
  return answer;
}

std::vector<SavedMap> ModVm::read_maps() { return detgen::read_maps(lua()); }

void ModVm::install_saved_maps(std::vector<SavedMap> maps) { detgen::install_maps(lua(), std::move(maps)); }

}  // namespace varnok::script
