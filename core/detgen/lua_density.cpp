/*
 * Turns Lua tables into density programs and runs them for scripts, as point queries, bounds over
 * a chunk and fills of the chunk buffer. A nested table is walked recursively into a flat list of
 * operations, children before their parent, which is then validated as a whole and shared
 * read-only behind a handle. Map nodes capture a snapshot of their map, so a program doesn't
 * change when the map is edited later. Evaluations of a program are charged to the script's budget
 * before they start, at a cost worked out from its operations and the number of samples.
 */
#include "core/detgen/lua_density.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/detgen/heightmap.h"
#include "core/detgen/lua_args.h"
#include "core/detgen/lua_buffer.h"
#include "core/detgen/lua_map.h"
#include "core/script/api/args.h"
#include "core/script/budget.h"

namespace varnok::detgen {

namespace {

// Bounds the recursion of compile_node and ends the walk of a table that contains itself. The root
// is at depth 0, so 64 wrappers around a leaf still compile.
constexpr int kMaxDepth = 64;

// The field `key` of the table at `t` as an f32, or `fallback` when it is
// absent or not a number.
float opt_f32_field(lua_State* L, int t, const char* key, float fallback) {
  lua_getfield(L, t, key);
  int is_num = 0;
  // Strings that read as numbers, such as "0.5", convert too; a boolean gives the fallback.
  const lua_Number v = lua_tonumberx(L, -1, &is_num);
  lua_pop(L, 1);
  return is_num ? nearest_f32(v) : fallback;
}

uint32_t opt_u32_field(lua_State* L, int t, const char* key, uint32_t fallback) {
  lua_getfield(L, t, key);
  auto r = lua::to_u32(L, -1);
  lua_pop(L, 1);
  // A negative value does not fit, so octaves = -1 gives the fallback rather than a huge count.
  return r.ok() ? *r : fallback;
}

[[noreturn]] void raise_gen(lua_State* L, const GenError& e) { lua::raise(L, e.message()); }

std::shared_ptr<const MapSnapshot> density_snapshot(lua_State* L, const MapHandle& handle) {
  std::string failure;
  std::shared_ptr<const MapSnapshot> out;
  {
    // The map lock is taken before the cache lock and held through the copy, so the samples and
    // the version stored with them belong together.
    auto map = handle.lock();
    if (!map.ok()) {
      failure = "this map was poisoned by an earlier error";
    } else {
      auto cache = handle.lock_snapshot_cache();
      if (!cache.ok()) {
        failure = "this map's snapshot was poisoned";
      } else if ((*cache)->snapshot && (*cache)->version == (*map)->version) {
        // While the version matches, every program built from this map shares one copy of its
        // samples.
        out = (*cache)->snapshot;
      } else {
        // The range starts inverted, so a map whose samples are all NaN leaves both ends infinite
        // and is refused below.
        float low = INFINITY, high = -INFINITY;
        for (float s : (*map)->samples) {
          if (std::isnan(s)) continue;
          low = s < low ? s : low;
          high = s > high ? s : high;
        }
        if (!std::isfinite(low) || !std::isfinite(high)) {
          failure = "a `map` node's map holds no finite values to read";
        } else {
          out = std::make_shared<const MapSnapshot>(**map);
          (*cache)->snapshot = out;
          (*cache)->version = (*map)->version;
          (*cache)->low = low;
          (*cache)->high = high;
        }
      }
    }
  }
  // Raised only once both locks are released.
  if (!failure.empty()) lua::raise(L, failure);
  return out;
}

// Reads the options shared by the noise, noise2 and contour nodes; the caller changes the kind
// afterwards. Only a malformed `stretch` raises here, since the other options keep their defaults
// when unreadable.
DensityOp noise_node(lua_State* L, int t) {
  DensityOp op;
  op.kind = DensityKind::Noise;
  op.params = noise_options_from_table(L, t);
  std::string stream = "default";
  lua_getfield(L, t, "stream");
  if (auto s = lua::to_string(L, -1); s.ok()) stream = *s;
  lua_pop(L, 1);
  lua_getfield(L, t, "stretch");
  if (!lua_isnil(L, -1)) {
    if (!lua_istable(L, -1)) lua::raise(L, "a noise node's `stretch` is a table: { x = 1, y = 4, z = 1 }");
    float* axes[3] = {&op.stretch_x, &op.stretch_y, &op.stretch_z};
    const char* names[3] = {"x", "y", "z"};
    // An axis left out keeps its default, so { y = 4 } stretches y alone. A zero passes here and
    // is refused when the whole program is compiled.
    for (int a = 0; a < 3; ++a) {
      lua_getfield(L, -1, names[a]);
      if (!lua_isnil(L, -1)) {
        // Tests the type itself because lua_tonumber would also convert a numeric string.
        if (lua_type(L, -1) != LUA_TNUMBER)
          lua::raise(L, std::string("a noise node's `stretch.") + names[a] + "` is a number");
        *axes[a] = nearest_f32(lua_tonumber(L, -1));
      }
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
  op.amplitude = opt_f32_field(L, t, "amplitude", 1.0f);
  op.stream_hash = stream_hash(stream);
  return op;
}

void compile_node(lua_State* L, int t, int depth, std::vector<DensityOp>& ops);

void compile_child(lua_State* L, int t, const std::string& name, const char* field, int depth,
                   std::vector<DensityOp>& ops) {
  lua_getfield(L, t, field);
  if (!lua_istable(L, -1)) lua::raise(L, "a `" + name + "` node needs a `" + field + "` field");
  // The child has just been pushed, so the stack top is its absolute index and stays correct while
  // the recursion pushes more values.
  compile_node(L, lua_gettop(L), depth + 1, ops);
  lua_pop(L, 1);
}

void append(lua_State* L, std::vector<DensityOp>& ops, DensityOp op) {
  // The check follows the push, so with a limit of 4096 the error reports 4097.
  ops.push_back(std::move(op));
  // Stop as soon as the program is too long: shared subtables could
  // otherwise expand to two to the power of the depth.
  if (ops.size() > GenError::kMaxOperations) raise_gen(L, GenError::too_many_operations(ops.size()));
}

// Emits the node in postfix order, operands first. A `sub` of the constant 69.5 and `y` becomes
// const, y, sub, which makes three operations. The stack is left as it was found on a normal
// return.
void compile_node(lua_State* L, int t, int depth, std::vector<DensityOp>& ops) {
  if (depth > kMaxDepth) lua::raise(L, "a density table may not nest more than " + std::to_string(kMaxDepth) + " deep");
  // Each nesting level leaves its child table on the Lua stack, so slots are reserved again at
  // every level.
  lua_checkstack(L, 8);
  lua_getfield(L, t, "op");
  auto name_r = lua::to_string(L, -1);
  lua_pop(L, 1);
  if (!name_r.ok()) lua::raise(L, "every node in a density table needs an `op` field");
  const std::string name = *name_r;
  static const std::pair<const char*, DensityKind> kBinary[] = {
      {"add", DensityKind::Add}, {"sub", DensityKind::Sub}, {"mul", DensityKind::Mul},
      {"div", DensityKind::Div}, {"min", DensityKind::Min}, {"max", DensityKind::Max},
  };
  // The letter's distance from 'x' gives axis 0, 1 or 2.
  if (name == "x" || name == "y" || name == "z") return append(L, ops, DensityOp::coord(uint8_t(name[0] - 'x')));
  if (name == "const") {
    lua_getfield(L, t, "value");
    // Numeric strings are refused. NaN and infinity have the number type and pass here; the
    // compile of the finished list refuses them.
    if (lua_type(L, -1) != LUA_TNUMBER) lua::raise(L, lua::wrong_type(L, -1, "number").message);
    const float v = nearest_f32(lua_tonumber(L, -1));
    lua_pop(L, 1);
    return append(L, ops, DensityOp::constant(v));
  }
  if (name == "abs") {
    compile_child(L, t, name, "a", depth, ops);
    return append(L, ops, DensityOp::unary(DensityKind::Abs));
  }
  if (name == "clamp") {
    compile_child(L, t, name, "a", depth, ops);
    // Missing ends default to -1 and 1, and the check below sees the defaults as well: `low = 2`
    // alone raises because 2 is above 1.
    const float low = opt_f32_field(L, t, "low", -1.0f), high = opt_f32_field(L, t, "high", 1.0f);
    // Refused here, so that no evaluation or bound ever meets an empty range.
    if (std::isfinite(low) && std::isfinite(high) && low > high)
      lua::raise(L, "a clamp's `low` may not be above its `high`");
    return append(L, ops, DensityOp::clamp(low, high));
  }
  for (auto [n, kind] : kBinary) {
    if (name == n) {
      // `a` must be emitted before `b`, since sub and div depend on the order of their operands.
      compile_child(L, t, name, "a", depth, ops);
      compile_child(L, t, name, "b", depth, ops);
      return append(L, ops, DensityOp::binary(kind));
    }
  }
  if (name == "noise") return append(L, ops, noise_node(L, t));
  if (name == "noise2" || name == "contour") {
    DensityOp op = noise_node(L, t);
    // Compares values rather than presence, so a stretch of 1 on every axis is accepted.
    if (op.stretch_x != 1.0f || op.stretch_y != 1.0f || op.stretch_z != 1.0f)
      lua::raise(L, "a `" + name + "` node takes no `stretch`; stretch is a `noise` option");
    if (name == "noise2") {
      op.kind = DensityKind::Noise2;
    } else {
      op.kind = DensityKind::Contour;
      // Overwrites the amplitude read by noise_node, so that option has no effect on a contour.
      op.amplitude = 1.0f;
      lua_getfield(L, t, "signed");
      // Follows Lua truth: an absent field is false, and any value except nil and false is true,
      // even 0.
      op.is_signed = lua_toboolean(L, -1) != 0;
      lua_pop(L, 1);
    }
    return append(L, ops, std::move(op));
  }
  if (name == "map") {
    lua_getfield(L, t, "map");
    // Separates a missing or plain value from a userdata of another type, which is caught two
    // lines below with its own message.
    if (lua_type(L, -1) != LUA_TUSERDATA) lua::raise(L, "a `map` node needs a `map` field holding a map");
    const LuaMap* m = lua::to_object<LuaMap>(L, -1);
    if (m == nullptr) lua::raise(L, "a `map` node's `map` field is not a map");
    DensityOp op;
    op.kind = DensityKind::Map;
    op.map = density_snapshot(L, m->handle);
    lua_pop(L, 1);
    return append(L, ops, std::move(op));
  }
  lua::raise(L, "`" + name +
                    "` is not a density operation. The list is: const, x, y, z, noise, abs, clamp, add, sub, mul, div, "
                    "min, max — and it is short on purpose, because every one of them has to be in the deterministic "
                    "float subset.");
}

const Density& self_density(lua_State* L) { return *lua::check_object<DensityHandle>(L, 1).density; }

int density_len(lua_State* L) {
  lua_pushinteger(L, static_cast<lua_Integer>(self_density(L).ops().size()));
  return 1;
}

// A seed read the way script::whole_number_arg reads it, without raising.
bool try_seed(lua_State* L, int idx, uint64_t& out) {
  // Integers keep their 64 bits, so -1 becomes 18446744073709551615.
  if (lua_isinteger(L, idx)) {
    out = static_cast<uint64_t>(lua_tointeger(L, idx));
    return true;
  }
  if (lua_type(L, idx) != LUA_TNUMBER) return false;
  const lua_Number v = lua_tonumber(L, idx);
  // Written with negations so that NaN fails too. The upper limit is 2^64, the first value that
  // would not fit the cast. 42.0 is read as 42, while 1.5 is refused.
  if (!(v >= 0.0) || !(v < 18446744073709551616.0) || std::floor(v) != v) return false;
  out = static_cast<uint64_t>(v);
  return true;
}

// Bounds the density over the chunk named by the table at argument 2, so a generator can skip the
// chunk or fill it whole without sampling. If neither flag is set, the bound leaves the chunk
// undecided.
int density_bounds(lua_State* L) {
  const Density& d = self_density(L);
  lua::check_table(L, 2);
  const int32_t x = check_i32_field(L, 2, "x", 2), y = check_i32_field(L, 2, "y", 2), z = check_i32_field(L, 2, "z", 2);
  lua_getfield(L, 2, "seed");
  uint64_t seed = 0;
  if (!try_seed(L, -1, seed))
    lua::raise(L,
               "density:bounds wants the `pos` your generator was handed — it carries the world seed, and a bound "
               "over a box cannot be computed without it");
  lua_pop(L, 1);
  // Converts a chunk coordinate to its first block, so 3 becomes 48. The shift is done unsigned,
  // so an extreme coordinate wraps instead of overflowing a signed integer.
  auto times16 = [](int32_t c) { return static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(c) << 4)); };
  charge_work(L, density_work(d, 1));
  const auto [low, high] = d.bounds(seed, {16, 16, 16, times16(x), times16(y), times16(z), 1.0f});
  lua_createtable(L, 0, 4);
  lua_pushnumber(L, low);
  lua_setfield(L, -2, "low");
  lua_pushnumber(L, high);
  lua_setfield(L, -2, "high");
  // Solid means strictly above zero and a density of exactly zero counts as empty, hence > here
  // and <= for all_empty.
  lua_pushboolean(L, low > 0.0f);
  lua_setfield(L, -2, "all_solid");
  lua_pushboolean(L, high <= 0.0f);
  lua_setfield(L, -2, "all_empty");
  return 1;
}

int density_at(lua_State* L) {
  const Density& d = self_density(L);
  const float x = check_f32(L, 2), y = check_f32(L, 3), z = check_f32(L, 4);
  const uint64_t seed = script::whole_number_arg(L, 5, "a seed");
  float out = 0.0f;
  DensityScratch scratch;
  charge_work(L, density_work(d, 1));
  // Runs the grid evaluator on a single sample, so the result equals what a larger grid yields at
  // the same point.
  if (auto r = d.evaluate_grid(seed, {1, 1, 1, x, y, z, 1.0f}, {&out, 1}, scratch); !r.ok()) raise_gen(L, r.error());
  lua_pushnumber(L, out);
  return 1;
}

int game_density(lua_State* L) {
  lua::check_table(L, 1);
  auto d = compile_density(L, 1);
  lua::push_object<DensityHandle>(L, DensityHandle{std::move(d)});
  return 1;
}

int game_noise_heightmap(lua_State* L) {
  lua::check_table(L, 1);
  lua::check_table(L, 2);
  // x, y and z must all be readable, although y has no influence on the heights.
  const int32_t cx = check_i32_field(L, 1, "x", 1);
  (void)check_i32_field(L, 1, "y", 1);
  const int32_t cz = check_i32_field(L, 1, "z", 1);
  const uint64_t seed = seed_arg(L, 1, "seed");
  const FractalParams params = noise_options_from_table(L, 2);
  const float amplitude = opt_f32_field(L, 2, "amplitude", 6.0f);
  int32_t base = 0;
  lua_getfield(L, 2, "base");
  // A base that is not a whole number or does not fit 32 bits becomes 0 without an error.
  if (auto b = lua::to_i64(L, -1); b.ok() && *b >= INT32_MIN && *b <= INT32_MAX) base = static_cast<int32_t>(*b);
  lua_pop(L, 1);
  // One 2D noise per column, octave by octave.
  charge_work(L, 16 * 16 * std::clamp<uint64_t>(params.octaves, 1, 16));
  auto h = Heightmap::noise(cx, cz, seed, params, amplitude, base);
  if (!h.ok()) raise_gen(L, h.error());
  lua::push_object<Heightmap>(L, std::move(h).value());
  return 1;
}

int game_flat_heightmap(lua_State* L) {
  lua::push_object<Heightmap>(L, Heightmap::flat(check_i32(L, 1)));
  return 1;
}

ChunkBuffer& self_buffer(lua_State* L) { return *lua::check_object<BufferHandle>(L, 1).buffer; }

}  // namespace

// An operation's cost is added up for one sample and then multiplied. Three plain operations over
// the 4096 samples of a block fill cost 4096 * 3 / 8 + 1 = 1537 instructions; one noise of 4
// octaves counts 64 eighths, or 8 instructions a sample.
uint64_t density_work(const Density& density, uint64_t samples) {
  constexpr uint64_t kMost = UINT64_MAX;
  // In eighths of an instruction a sample.
  uint64_t eighths = 0;
  for (const DensityOp& op : density.ops()) {
    // The noise counts at most 16 octaves, however many are asked for.
    const uint64_t octaves = std::clamp<uint64_t>(op.params.octaves, 1, 16);
    switch (op.kind) {
      case DensityKind::Noise: eighths += 16 * octaves; break;
      case DensityKind::Noise2:
      case DensityKind::Contour: eighths += 8 * octaves; break;
      case DensityKind::Map: eighths += 2; break;
      default: eighths += 1; break;
    }
  }
  // Dividing the limit detects overflow before the multiplication happens, and the zero test
  // guards the division.
  if (samples != 0 && eighths > kMost / samples) return kMost;
  // Multiplying before dividing keeps the eighths of cheap programs, and the added 1 means that no
  // evaluation is free.
  return samples * eighths / 8 + 1;
}

void charge_work(lua_State* L, uint64_t instructions) { script::charge_budget(L, instructions); }

// Gives 4096 for block, 5832 for smooth and 5832 + 110592 = 116424 for sampled. The sampled figure
// assumes that the surface crosses every block, so the charge is an upper limit.
uint64_t fill_samples(FillDetail detail) {
  switch (detail) {
    case FillDetail::Block: return 16 * 16 * 16;
    case FillDetail::Smooth: return 18 * 18 * 18;
    // Three by three by three in a block wherever the fill crosses it.
    case FillDetail::Sampled: return 18 * 18 * 18 + 27 * 16 * 16 * 16;
  }
  return 27 * 16 * 16 * 16;
}

FractalParams noise_options_from_table(lua_State* L, int t) {
  // Made absolute because the reads below push and pop values while the index is still in use.
  t = lua_absindex(L, t);
  FractalParams p;
  p.octaves = opt_u32_field(L, t, "octaves", 4);
  p.frequency = opt_f32_field(L, t, "frequency", 0.02f);
  p.lacunarity = opt_f32_field(L, t, "lacunarity", 2.0f);
  p.gain = opt_f32_field(L, t, "gain", 0.5f);
  return p;
}

std::shared_ptr<const Density> compile_density(lua_State* L, int table) {
  std::vector<DensityOp> ops;
  // The walk reports errors of table shape, depth and length. Checks on the values, such as a
  // non-finite constant, come from Density::compile afterwards.
  compile_node(L, lua_absindex(L, table), 0, ops);
  auto d = Density::compile(std::move(ops));
  if (!d.ok()) raise_gen(L, d.error());
  return std::make_shared<const Density>(std::move(d).value());
}

FillDetail fill_density_detail(lua_State* L, int arg) {
  if (!lua::opt_table(L, arg)) return FillDetail::Block;
  lua_getfield(L, arg, "detail");
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    return FillDetail::Block;
  }
  auto s = lua::to_string(L, -1);
  if (!s.ok()) lua::raise(L, s.error().message);
  lua_pop(L, 1);
  // The match is exact, so 'Smooth' raises. Block detail is chosen by leaving the option out.
  if (*s == "smooth") return FillDetail::Smooth;
  if (*s == "sampled") return FillDetail::Sampled;
  lua::raise(L, "fill_density: `detail` is 'sampled' or 'smooth', not `" + *s + "`");
}

// Expects the metatable on top of the stack and stores the methods under its `__index`.
void DensityHandle::fill_metatable(lua_State* L) {
  lua_createtable(L, 0, 3);
  lua::push_function(L, density_len);
  lua_setfield(L, -2, "len");
  lua::push_function(L, density_bounds);
  lua_setfield(L, -2, "bounds");
  lua::push_function(L, density_at);
  lua_setfield(L, -2, "at");
  lua_setfield(L, -2, "__index");
}

void push_density_function(lua_State* L) { lua::push_function(L, game_density); }
void push_noise_heightmap_function(lua_State* L) { lua::push_function(L, game_noise_heightmap); }
void push_flat_heightmap_function(lua_State* L) { lua::push_function(L, game_flat_heightmap); }

int buffer_fill_below_heightmap(lua_State* L) {
  ChunkBuffer& b = self_buffer(L);
  const Heightmap& h = lua::check_object<Heightmap>(L, 2);
  const MaterialId material = check_u16(L, 3);
  if (auto r = fill_below_heightmap(b, h, material); !r.ok()) lua::raise(L, r.error().message());
  return 0;
}

int buffer_fill_density(lua_State* L) {
  ChunkBuffer& b = self_buffer(L);
  const Density& d = *lua::check_object<DensityHandle>(L, 2).density;
  const MaterialId material = check_u16(L, 3);
  const FillDetail detail = fill_density_detail(L, 4);
  // The detail must be read first because it sets the price: three plain operations cost 1537
  // instructions for block and 2188 for smooth.
  charge_work(L, density_work(d, fill_samples(detail)));
  // The seed comes from the buffer, so a fill takes no seed argument, unlike `at` and `bounds`.
  auto r = detail == FillDetail::Block ? fill_density_blocks(b, d, b.seed(), material)
                                       : fill_density_cells(b, d, b.seed(), material, detail);
  if (!r.ok()) raise_gen(L, r.error());
  return 0;
}

int buffer_fill_palette(lua_State* L) {
  ChunkBuffer& b = self_buffer(L);
  const Density& d = *lua::check_object<DensityHandle>(L, 2).density;
  lua::check_table(L, 3);
  std::vector<PaletteBand> bands;
  // Bands are read from index 1 up to the first nil, so entries after a hole are ignored.
  for (lua_Integer i = 1;; ++i) {
    lua_geti(L, 3, i);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      break;
    }
    if (!lua_istable(L, -1)) lua::raise_argument_error(L, 3, lua::wrong_type(L, -1, "table"));
    lua_getfield(L, -1, "above");
    int is_num = 0;
    const lua_Number above = lua_tonumberx(L, -1, &is_num);
    // The band is now at -2, below the `above` value. Each pass leaves three values on the stack,
    // and the pop of 3 at its end removes them.
    lua_getfield(L, -2, "material");
    auto material = lua::to_u32(L, -1);
    // The material is range-checked while still 32 bits wide, because the cast to MaterialId would
    // otherwise cut it silently.
    if (!is_num || !material.ok() || *material > 0xFFFF)
      lua::raise(L, "fill_palette: every band is `{ above = <number>, material = <id> }`");
    bands.push_back({nearest_f32(above), static_cast<MaterialId>(*material)});
    lua_pop(L, 3);
  }
  // Rules on the whole list, such as at least one band and no shared thresholds, are checked
  // before the detail is read and the budget is charged.
  auto checked = check_palette(std::move(bands));
  if (!checked.ok()) lua::raise(L, "fill_palette: " + checked.error().message());
  const FillDetail detail = fill_density_detail(L, 4);
  charge_work(L, density_work(d, fill_samples(detail)));
  auto r = detail == FillDetail::Block ? fill_palette_blocks(b, d, b.seed(), *checked)
                                       : fill_palette_cells(b, d, b.seed(), *checked, detail);
  if (!r.ok()) raise_gen(L, r.error());
  return 0;
}

}  // namespace varnok::detgen
