// Filling a chunk with the mods' generators, and asking the mods for a
// chunk's tint (the `ModVm` members are defined in chunk_gen.cpp):
//
// * `generate_chunk` hands one fresh generation buffer to the generators: in
//   "overworld" every mod's `register_on_generate` callback in load order, in
//   any other domain only the generator of the domain's template (the id up to
//   its first "/"). Each generator sees what the ones before it wrote. A
//   generator that fails is disabled in this VM and the chunk comes back as
//   that failure: a half-written chunk is never handed out as terrain, so the
//   caller can tell a failed chunk from an empty one and try it again later.
// * `chunk_tint` asks every tinter for one chunk's colour multipliers; the
//   last mod that answers wins. A tinter that fails or answers something that
//   is not a tint is disabled, and the chunk keeps the answer given before it.
//
// Generators, tinters and foggers all receive the same position table
// {x, y, z, seed, domain}, with the seed's 64 bits as a Lua integer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chunk.h"
#include "core/fluid.h"
#include "core/pos.h"
#include "core/script/budget.h"
#include "core/script/lua.h"
#include "core/wire/records.h"

namespace varnok::script {

class ModVm;

// What the generators made of one chunk: its terrain, and its fluid when a
// fill wrote any.
struct GeneratedChunk {
  Chunk chunk;
  std::optional<FluidLayer> fluid;
};

// Colour multipliers in 128ths: 128 leaves a material's colour as it is.
using ChunkTint = wire::Rgb8;
inline constexpr ChunkTint kNeutralTint{128, 128, 128};

// The entries of the sequence at `table` from 1 up to the first nil that are
// text (or numbers, in their Lua form); other entries are skipped.
std::vector<std::string> registry_string_list(lua_State* L, int table);

// Pushes the position table {x, y, z, seed, domain} handed to generators,
// tinters and foggers. Raises when Lua cannot allocate.
void push_position_table(lua_State* L, std::string_view domain, uint64_t seed, ChunkPos pos);

// Disables a tinter or fogger of `runner` ("chunk_tint", "chunk_fog") that
// failed, or whose answer was not one, and logs it with `mod_id`, `error` and
// `reason` (the error's own words, escaped: `logged_reason` of a failure).
// The place keeps the looks answered before.
void disable_look_hook(ModVm& vm, std::string_view runner, const std::string& mod_id, std::string_view error,
                       std::string_view reason, bool unreadable_answer);

// How a tinter's or fogger's failed call ended, read while its budget is
// still armed: stopped by the deadline alone (budget.h), or by an overrun of
// another mod's export, which is blamed for it (exports.h). A nested call's
// overrun is its running entry's and neither.
struct LookCall {
  bool clock_stop = false;
  bool blamed_elsewhere = false;
};

// Whether the budget ran out although the call returned: some code on the way
// out caught the overrun and went on. It ends the call all the same.
bool look_overran(lua_State* L, const EntryBudget& budget);
LookCall look_call(lua_State* L, const EntryBudget& budget);

// Disables the mod of a tinter or fogger that failed, as the other runners
// do: a mod past its CPU share (`over_share`, mod_ledger.h) always; an overrun
// another mod is blamed for, never; a stop by the deadline alone once the
// world's ledger says its stops are a pattern.
void disable_failed_look_hook(ModVm& vm, std::string_view runner, const std::string& mod_id,
                              const lua::Failure& failure, LookCall call,
                              const std::optional<std::string>& over_share);

}  // namespace varnok::script
