// The whole-map passes of the `Map` handle: noise, fill, clamp, blur and
// combine. Every option is read before the map's lock is taken, and every
// error is raised only after it is released, so a refused call never poisons
// a map.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "core/detgen/lua_args.h"
#include "core/detgen/lua_density.h"
#include "core/detgen/lua_map.h"
#include "core/text.h"

namespace varnok::detgen {

namespace {

constexpr std::string_view kPoisoned = "this map was poisoned by an earlier error";

// Runs `work` under the map's lock; its answer (an error text, or nothing)
// is raised once the lock is released.
template <typename Work>
void with_map(lua_State* L, const MapHandle& handle, Work&& work) {
  std::optional<std::string> failure;
  bool locked = false;
  {
    auto guard = handle.lock();
    if (guard.ok()) {
      locked = true;
      failure = work(*guard.value());
    }
  }
  if (!locked) lua::raise(L, kPoisoned);
  if (failure) lua::raise(L, *failure);
}

const MapHandle& self(lua_State* L) { return lua::check_object<LuaMap>(L, 1).handle; }

// The map's samples, read under its lock: what a pass over it is charged by,
// before the pass takes the lock again to run.
uint64_t samples_of(lua_State* L, const MapHandle& handle) {
  uint64_t samples = 0;
  with_map(L, handle, [&](Map& m) -> std::optional<std::string> {
    samples = m.samples.size();
    return std::nullopt;
  });
  return samples;
}

// A pass that does `per_sample` simple operations on every sample: an eighth
// of an instruction each.
void charge_pass(lua_State* L, const MapHandle& handle, uint64_t per_sample) {
  const uint64_t samples = samples_of(L, handle);
  charge_work(L, per_sample > UINT64_MAX / 8 / std::max<uint64_t>(samples, 1) ? UINT64_MAX
                                                                              : samples * per_sample / 8 + 1);
}

int map_noise(lua_State* L) {
  const MapHandle& handle = self(L);
  lua::check_table(L, 2);
  const FractalParams params = noise_options_from_table(L, 2);
  lua_getfield(L, 2, "amplitude");
  int is_num = 0;
  const lua_Number amplitude = lua_tonumberx(L, -1, &is_num);
  lua_pop(L, 1);
  const float amp = is_num ? nearest_f32(amplitude) : 1.0f;
  const uint64_t seed = seed_arg(L, 2, "seed");
  charge_pass(L, handle, 8 * std::clamp<uint64_t>(params.octaves, 1, 16));
  with_map(L, handle, [&](Map& m) -> std::optional<std::string> {
    m.fill_noise(seed, params, amp);
    return std::nullopt;
  });
  return 0;
}

int map_fill(lua_State* L) {
  const MapHandle& handle = self(L);
  if (lua_type(L, 2) != LUA_TUSERDATA) lua::raise_argument_error(L, 2, lua::wrong_type(L, 2, "userdata"));
  const DensityHandle* density = lua::to_object<DensityHandle>(L, 2);
  if (density == nullptr) lua::raise(L, "map:fill wants a density, from game.density");
  float y = 0.0f;
  uint64_t seed = 0;
  if (lua::opt_table(L, 3)) {
    lua_getfield(L, 3, "y");
    if (!lua_isnil(L, -1)) {
      if (lua_type(L, -1) != LUA_TNUMBER) {
        lua::raise_argument_error(L, 3, lua::ConversionError{"field `y`: " + lua::wrong_type(L, -1, "number").message});
      }
      y = nearest_f32(lua_tonumber(L, -1));
    }
    lua_pop(L, 1);
    seed = seed_arg(L, 3, "seed");
  }
  const Density& d = *density->density;
  charge_work(L, density_work(d, samples_of(L, handle)));
  with_map(L, handle, [&](Map& m) -> std::optional<std::string> {
    ++m.version;
    const float step = static_cast<float>(m.scale);
    const SampleGrid plane{m.side, 1, m.side, static_cast<float>(m.origin_x), y, static_cast<float>(m.origin_z), step};
    DensityScratch scratch;
    // The evaluation writes the samples only once it is complete.
    if (auto r = d.evaluate_grid(seed, plane, m.samples, scratch); !r.ok()) return r.error().message();
    return std::nullopt;
  });
  return 0;
}

int map_clamp(lua_State* L) {
  const MapHandle& handle = self(L);
  const float low = check_f32(L, 2), high = check_f32(L, 3);
  charge_pass(L, handle, 1);
  with_map(L, handle, [&](Map& m) -> std::optional<std::string> {
    if (m.clamp(low, high)) return std::nullopt;
    return "min > max, or either was NaN. min = " + format_f32(low) + ", max = " + format_f32(high);
  });
  return 0;
}

int map_blur(lua_State* L) {
  const MapHandle& handle = self(L);
  const uint32_t radius = check_u32(L, 2);
  // Two sums of 2·radius + 1 samples for every sample; a radius the map
  // refuses costs nothing.
  if (radius != 0 && radius < Map::kMaxSide) charge_pass(L, handle, 2 * (2 * uint64_t{radius} + 1));
  with_map(L, handle, [&](Map& m) -> std::optional<std::string> {
    if (auto r = m.blur(radius); !r.ok()) return r.error().message();
    return std::nullopt;
  });
  return 0;
}

int map_combine(lua_State* L) {
  const MapHandle& handle = self(L);
  if (lua_type(L, 2) != LUA_TUSERDATA) lua::raise_argument_error(L, 2, lua::wrong_type(L, 2, "userdata"));
  const std::string how(lua::check_string(L, 3));
  Map::CombineMode mode{};
  if (how == "add") {
    mode = Map::CombineMode::Add;
  } else if (how == "mul") {
    mode = Map::CombineMode::Mul;
  } else if (how == "min") {
    mode = Map::CombineMode::Min;
  } else if (how == "max") {
    mode = Map::CombineMode::Max;
  } else {
    lua::raise(L, "`" + how + "` is not a way to combine two maps. The list is: add, mul, min, max.");
  }
  const MapHandle& other = lua::check_object<LuaMap>(L, 2).handle;
  // Compared before any lock: the same map behind another handle counts too.
  if (other.same_map(handle)) lua::raise(L, "a map cannot be combined with itself; use scale_by or offset");
  charge_pass(L, other, 2);
  // Never two locks at once: copy the other map, release it, then work here.
  std::optional<Map> copy;
  with_map(L, other, [&](Map& m) -> std::optional<std::string> {
    copy = m;
    return std::nullopt;
  });
  with_map(L, handle, [&](Map& m) -> std::optional<std::string> {
    if (auto r = m.combine(*copy, mode); !r.ok()) return r.error().message();
    return std::nullopt;
  });
  return 0;
}

void add(lua_State* L, const char* name, int (*method)(lua_State*)) {
  lua::push_function(L, method);
  lua_setfield(L, -2, name);
}

}  // namespace

void add_map_passes(lua_State* L) {
  add(L, "noise", map_noise);
  add(L, "fill", map_fill);
  add(L, "clamp", map_clamp);
  add(L, "blur", map_blur);
  add(L, "combine", map_combine);
}

}  // namespace varnok::detgen
