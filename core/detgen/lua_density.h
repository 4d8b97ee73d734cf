// Density programs, heightmaps and the density-driven fills as scripts reach
// them: `game.density`, `game.noise_heightmap`, `game.flat_heightmap`, the
// `Density` and `Heightmap` methods, and the buffer's fill methods.
#pragma once

#include <memory>

#include "core/detgen/density.h"
#include "core/detgen/fill_density.h"
#include "core/script/lua.h"

namespace varnok::detgen {

// The userdata of a compiled program ("Varnok.Density"); every handle shares it.
struct DensityHandle {
  static constexpr const char* kLuaName = "Varnok.Density";
  std::shared_ptr<const Density> density;
  static void fill_metatable(lua_State* L);
};

// The fractal settings of a noise options table at `table`: octaves,
// frequency, lacunarity, gain, each keeping its default when absent or not
// readable as its type. Never raises on the values.
FractalParams noise_options_from_table(lua_State* L, int table);

// Compiles the density table at `table` into a program; raises the compile
// error's text on failure.
std::shared_ptr<const Density> compile_density(lua_State* L, int table);

// What evaluating `density` at `samples` points costs, in instructions: a
// noise operation costs by its octaves, every other one an eighth of an
// instruction a sample. Saturates rather than wraps.
uint64_t density_work(const Density& density, uint64_t samples);
// Charges `instructions` to the armed budget before the work is done; raises
// the budget error, doing nothing, when it does not fit.
void charge_work(lua_State* L, uint64_t instructions);
// The samples a chunk fill evaluates at each detail, at most.
uint64_t fill_samples(FillDetail detail);

// The `detail` option of the options table at `arg` (none or nil: block).
FillDetail fill_density_detail(lua_State* L, int arg);

void push_density_function(lua_State* L);
void push_noise_heightmap_function(lua_State* L);
void push_flat_heightmap_function(lua_State* L);

// ChunkBuffer methods (self at 1).
int buffer_fill_below_heightmap(lua_State* L);
int buffer_fill_density(lua_State* L);
int buffer_fill_palette(lua_State* L);

}  // namespace varnok::detgen
