#include "core/script/runners/chunk_gen.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "core/cells.h"
#include "core/detgen/buffer.h"
#include "core/detgen/lua_buffer.h"
#include "core/escape.h"
#include "core/log.h"
#include "core/script/api/content_registry.h"
#include "core/script/api/domains.h"
#include "core/script/budget.h"
#include "core/script/clock_stops.h"
#include "core/script/mod_ledger.h"
#include "core/script/error_reason.h"
#include "core/script/mod_vm.h"
#include "core/script/readers/fields.h"
#include "core/script/registration_window.h"
#include "core/script/registry.h"
#include "core/script/runners/event_fields.h"
#include "core/script/runners/mod_call.h"
#include "core/script/world_facts.h"

namespace varnok::script {

namespace {

constexpr const char* kGeneratorsKey = "varnok.generators";
constexpr const char* kTintersKey = "varnok.chunk_tinters";
constexpr std::string_view kOverworld = "overworld";
constexpr std::string_view kTintRunner = "chunk_tint";

// The fluids a buffer's fluid fills may name, as the world numbered them.
// Entries that are not a fluid id with a number 1..15 are left out; an
// unreadable table knows no fluids.
ChunkBuffer::Fluids fluid_ids(ModVm& vm) {
  ChunkBuffer::Fluids fluids;
  auto read = lua::protect(vm.lua(), [&](lua_State* L) {
    const int table = readers::push_registry_table_or_none(L, kFluidIdsKey);
    if (table == 0) return;
    readers::for_each_pair(L, table, [&](int key, int value) {
      if (lua_type(L, key) != LUA_TSTRING) return;
      auto number = readers::unsigned_at(L, value, FluidWord::kMaxFluid);
      if (!number || *number == 0) return;
      fluids.emplace(*readers::text_at(L, key), static_cast<uint8_t>(*number));
    });
  });
  if (!read.ok()) fluids.clear();
  return fluids;
}

// What the buffer needs of the block rules: the registered shapes that are
// not a whole block, and the passable materials, ascending. Both empty when
// the registries cannot be read.
struct BlockShapes {
  ChunkBuffer::Shapes shapes;
  std::vector<MaterialId> passable;
};

BlockShapes read_block_shapes(ModVm& vm) {
  BlockShapes out;
  const auto ids = block_id_map(vm);
  auto read = lua::protect(vm.lua(), [&](lua_State* L) {
    const int rules = readers::push_registry_table_or_none(L, kBlockRulesKey);
    if (rules == 0) return;
    for (const auto& [id, material] : ids) {
      lua_pushlstring(L, id.data(), id.size());
      if (lua_rawget(L, rules) == LUA_TTABLE) {
        const int rule = lua_gettop(L);
        auto shape = readers::unsigned_field(L, rule, "shape", UINT32_MAX);
        if (shape && *shape != kOccupancyFull) out.shapes[material] = static_cast<uint32_t>(*shape);
        if (readers::boolean_field(L, rule, "passable").value_or(false)) out.passable.push_back(material);
      }
      lua_pop(L, 1);
    }
  });
  if (!read.ok()) return BlockShapes{};
  std::sort(out.passable.begin(), out.passable.end());
  out.passable.erase(std::unique(out.passable.begin(), out.passable.end()), out.passable.end());
  return out;
}

// The block shapes of a VM whose registration window has closed, kept in its
// registry: the rules can no longer change, and reading them for every chunk
// would cost more than generating a simple chunk once a mod set registers a
// thousand blocks.
struct ShapesCache {
  static constexpr const char* kLuaName = "varnok.generation_shapes";
  BlockShapes blocks;
};
constexpr const char* kShapesCacheKey = "varnok.generation_shapes";

BlockShapes block_shapes(ModVm& vm) {
  std::optional<BlockShapes> cached;
  bool frozen = false;
  auto looked_up = lua::protect(vm.lua(), [&](lua_State* L) {
    lua::get_named(L, kShapesCacheKey);
    if (const ShapesCache* cache = lua::to_object<ShapesCache>(L, -1)) cached = cache->blocks;
    frozen = registration_closed(L);
  });
  if (cached) return std::move(*cached);
  BlockShapes read = read_block_shapes(vm);
  if (looked_up.ok() && frozen) {
    // Without the cache every chunk reads the rules afresh: slower, not wrong.
    (void)lua::protect(vm.lua(), [&](lua_State* L) {
      lua::push_object<ShapesCache>(L, ShapesCache{read});
      lua::set_named(L, kShapesCacheKey);
    });
  }
  return read;
}

// One generator to run: the mod answering for it and where its function is filed.
struct Generator {
  std::string mod_id;
  std::string key;
};

// The generators of a domain: every mod's in "overworld", else the one of the
// domain's template (the id up to its first "/"), if it has one.
std::vector<Generator> generators_of(lua_State* L, std::string_view domain) {
  std::vector<Generator> generators;
  if (domain == kOverworld) {
    if (lua::get_named(L, kGeneratorsKey) != LUA_TTABLE) {
      lua::raise(L, "`" + std::string(kGeneratorsKey) + "`: " + lua::wrong_type(L, -1, "table").message);
    }
    for (lua_Integer i = 1; lua_rawgeti(L, -1, i) != LUA_TNIL; ++i) {
      if (lua_type(L, -1) == LUA_TSTRING) {
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        std::string mod_id(text, length);
        generators.push_back(Generator{mod_id, "varnok.on_generate." + mod_id});
      }
      lua_pop(L, 1);
    }
    return generators;
  }
  const std::string_view template_id = domain.substr(0, domain.find('/'));
  if (lua::get_named(L, kDomainGeneratorsKey) != LUA_TTABLE) {
    lua::raise(L, "`" + std::string(kDomainGeneratorsKey) + "`: " + lua::wrong_type(L, -1, "table").message);
  }
  lua_pushlstring(L, template_id.data(), template_id.size());
  if (lua_rawget(L, -2) == LUA_TSTRING) {
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    generators.push_back(Generator{std::string(text, length), domain_generator_key(template_id)});
  }
  return generators;
}

// A channel of a tint answer as a float: a number, or text that reads as one.
std::optional<float> tint_channel(lua_State* L, int idx) {
  int is_number = 0;
  lua_Number value = lua_tonumberx(L, idx, &is_number);
  if (!is_number) return std::nullopt;
  return static_cast<float>(value);
}

uint8_t quantise(float v) {
  const float q = v * 128.0f + 0.5f;
  if (std::isnan(q)) return 128;
  return static_cast<uint8_t>(std::clamp(q, 0.0f, 255.0f));
}

// What one tinter's asking came to.
struct Tinted {
  enum class Outcome { Skipped, NoOpinion, Tint, NotATint, Failed } outcome = Outcome::Skipped;
  ChunkTint tint{};
  std::string fault;     // NotATint
  lua::Failure failure;  // Failed
  LookCall call;         // Failed
};

}  // namespace

std::vector<std::string> registry_string_list(lua_State* L, int table) {
  table = lua_absindex(L, table);
  std::vector<std::string> entries;
  for (lua_Integer i = 1; lua_rawgeti(L, table, i) != LUA_TNIL; ++i) {
    if (auto text = readers::text_at(L, -1)) entries.push_back(std::move(*text));
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return entries;
}

void push_position_table(lua_State* L, std::string_view domain, uint64_t seed, ChunkPos pos) {
  lua_createtable(L, 0, 5);
  set_integer(L, "x", pos.x);
  set_integer(L, "y", pos.y);
  set_integer(L, "z", pos.z);
  set_integer(L, "seed", static_cast<lua_Integer>(seed));
  set_text(L, "domain", domain);
}

void disable_look_hook(ModVm& vm, std::string_view runner, const std::string& mod_id, std::string_view error,
                       std::string_view reason, bool unreadable_answer) {
  vm.disabled_mods()->disable(mod_id, std::string(error) + (reason.empty() ? "" : ": " + std::string(reason)));
  const std::string what = unreadable_answer ? " answer that is not one" : " failure";
  log_disabling(kLogTarget, *vm.disabled_mods(), "disabling mod after a " + std::string(runner) + what + "; the place keeps its looks",
             {{"mod_id", mod_id}, {"error", error}, {"reason", reason}});
}

bool look_overran(lua_State* L, const EntryBudget& budget) { return !budget.nested() && budget_exhausted(L); }

LookCall look_call(lua_State* L, const EntryBudget& budget) {
  if (budget.nested()) return LookCall{};
  return LookCall{stopped_by_clock_alone(L), overrun_blamed_elsewhere(L)};
}

void disable_failed_look_hook(ModVm& vm, std::string_view runner, const std::string& mod_id,
                              const lua::Failure& failure, LookCall call,
                              const std::optional<std::string>& over_share) {
  std::optional<std::string> repeated = over_share;
  if (!repeated) {
    // Another mod's export overran and is blamed for it: the chunk keeps the
    // looks answered before.
    if (call.blamed_elsewhere) return;
    if (call.clock_stop) {
      repeated = vm.ledger()->stop(runner, mod_id);
      if (!repeated) return;
    }
  }
  ScriptError error = script_error_from_lua(failure, mod_id, runner);
  disable_look_hook(vm, runner, mod_id, error.message(), logged_disable_reason(error, repeated), false);
}

Result<GeneratedChunk, ScriptError> ModVm::generate_chunk(std::string_view domain, uint64_t seed, ChunkPos pos,
                                                          MaterialId fill) {
  // A generation worker's VM never ticks: its window is a chunk. The
  // simulation's keeps its tick's, so chunks made in a tick share it.
  if (!ticking_) {
    begin_log_window();
    release_disabled_mods();
  }
  BlockShapes blocks = block_shapes(*this);
  auto buffer = std::make_shared<ChunkBuffer>(pos, seed, fill, std::move(blocks.shapes), std::move(blocks.passable),
                                              fluid_ids(*this));

  std::vector<Generator> generators;
  lua::Ref handle;
  auto prepared = lua::protect(lua(), [&](lua_State* L) {
    generators = generators_of(L, domain);
    lua::push_object<detgen::BufferHandle>(L, detgen::BufferHandle{buffer});
    handle = lua::Ref::pop(L);
  });
  if (!prepared.ok()) return ScriptError::vm(prepared.error());

  for (const Generator& generator : generators) {
    if (disabled_->contains(generator.mod_id)) continue;
    auto called = call_filed(*this, generator.mod_id, generator.key, budget_, [&](lua_State* L) {
      handle.push(L);
      push_position_table(L, domain, seed, pos);
      return 2;
    }, EntryKind::Chunk);
    if (!called.ok()) return std::move(called).error();
    if (called->not_callable) return ScriptError::vm("lua54", "`" + generator.key + "`: " + *called->not_callable);
    if (called->raised && called->blamed_elsewhere && !called->over_share) {
      // Another mod's export overran and is blamed; the chunk is not made.
      return script_error_from_lua(*called->raised, generator.mod_id, "on_generate");
    }
    if (called->raised || called->over_share) {
      std::optional<std::string> repeated = called->over_share;
      if (called->raised && called->clock_stop && !repeated) {
        repeated = ledger_->stop("on_generate", generator.mod_id);
        // The chunk is not made, but the mod is not to blame for it.
        if (!repeated) return script_error_from_lua(*called->raised, generator.mod_id, "on_generate");
      }
      ScriptError error = called->raised ? script_error_from_lua(*called->raised, generator.mod_id, "on_generate")
                                         : ScriptError::budget_exceeded(generator.mod_id, "on_generate");
      disabled_->disable(generator.mod_id, disable_reason(error, repeated));
      log_disabling(kLogTarget, *disabled_, "disabling mod after generation failure",
                 {{"mod_id", generator.mod_id}, {"error", error.message()}, {"reason", logged_disable_reason(error, repeated)}});
      return error;
    }
  }

  GeneratedChunk generated{buffer->into_chunk(), std::nullopt};
  if (!buffer->fluid().is_dry()) generated.fluid = buffer->fluid();
  return generated;
}

Result<ChunkTint, ScriptError> ModVm::chunk_tint(std::string_view domain, uint64_t seed, ChunkPos pos) {
  std::vector<std::string> tinters;
  auto listed = lua::protect(lua(), [&](lua_State* L) {
    if (lua::get_named(L, kTintersKey) == LUA_TTABLE) tinters = registry_string_list(L, -1);
  });
  if (!listed.ok()) tinters.clear();

  ChunkTint answer = kNeutralTint;
  for (const std::string& mod_id : tinters) {
    if (disabled_->contains(mod_id)) continue;
    const std::string key = "varnok.chunk_tint." + mod_id;
    Tinted tinted;
    std::optional<ScriptError> unarmed;
    // Outside the protected steps: a Lua error there unwinds without running
    // destructors.
    LedgerEntry spent(ledger_.get(), mod_id, EntryKind::ChunkTint);
    auto ran = lua::protect(lua(), [&](lua_State* L) {
      if (lua::get_named(L, key.c_str()) != LUA_TFUNCTION) return;
      const auto charging = charge_to(mod_id);
      push_position_table(L, domain, seed, pos);
      auto budget = EntryBudget::arm(L, budget_);
      if (!budget.ok()) {
        unarmed = std::move(budget).error();
        return;
      }
      const int base = lua_gettop(L) - 2;
      auto called = lua::pcall(L, 1, LUA_MULTRET);
      if (!called.ok() || look_overran(L, *budget)) {
        tinted.outcome = Tinted::Outcome::Failed;
        tinted.failure = called.ok() ? swallowed_overrun() : std::move(called).error();
        tinted.call = look_call(L, *budget);
        return;
      }
      const int results = lua_gettop(L) - base;
      if (results == 0 || lua_isnil(L, base + 1)) {
        tinted.outcome = Tinted::Outcome::NoOpinion;
        return;
      }
      for (int c = 0; c < 3; ++c) {
        const int idx = base + 1 + c;
        std::optional<float> channel = c < results ? tint_channel(L, idx) : std::nullopt;
        if (!channel) {
          std::string received = c < results ? lua::wrong_type(L, idx, "number").message : "expected number, got nil";
          tinted.outcome = Tinted::Outcome::NotATint;
          tinted.fault = "a tint is three numbers, r, g, b: " + received;
          return;
        }
        tinted.tint[static_cast<size_t>(c)] = quantise(*channel);
      }
      tinted.outcome = Tinted::Outcome::Tint;
    });
    const std::optional<std::string> over_share = spent.finish();
    // The engine's own steps failed (the position table, no memory to look
    // the tinter up): the caller decides the chunk's looks.
    if (!ran.ok()) return ScriptError::vm(ran.error());
    if (unarmed) return std::move(*unarmed);
    // A mod past its share of the CPU time is disabled whatever it answered.
    if (over_share && tinted.outcome != Tinted::Outcome::Failed) {
      tinted.outcome = Tinted::Outcome::Failed;
      tinted.failure = swallowed_overrun();
    }

    switch (tinted.outcome) {
      case Tinted::Outcome::Skipped:
      case Tinted::Outcome::NoOpinion: break;
      case Tinted::Outcome::Tint: answer = tinted.tint; break;
      case Tinted::Outcome::NotATint:
        disable_look_hook(*this, kTintRunner, mod_id, tinted.fault, escape_controls(tinted.fault), true);
        break;
      case Tinted::Outcome::Failed:
        disable_failed_look_hook(*this, kTintRunner, mod_id, tinted.failure, tinted.call, over_share);
        break;
    }
  }
  return answer;
}

}  // namespace varnok::script
