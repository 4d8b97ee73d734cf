/*
 * Builds the Lua closures behind route finding and steering, plus the height rule that steering
 * uses. Both closures read and convert their Lua arguments first and only then enter a host slot
 * through call_port, so table reads happen outside the slots. The search takes one path port call,
 * pays for its work beforehand and turns each failure except a poisoned slot into nil and a
 * reason. Steering nests a path call inside an entity call, because the step depends on the body's
 * current position and its result is written back to that same body.
 */
#include "core/script/api/pathing.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/log.h"
#include "core/script/api/args.h"
#include "core/script/api/places.h"
#include "core/script/budget.h"
#include "core/script/host_calls.h"
#include "core/script/ports/entity_port.h"
#include "core/script/ports/path_port.h"
#include "core/script/registry.h"

namespace varnok::script {

namespace {

// What one expansion of a path search costs, in instructions: it looks at
// the columns of four neighbours through the held world.
constexpr uint64_t kInstructionsPerExpansion = 16;

// An option that does not convert keeps its default: a search is a request,
// and a fumbled limit should not cost the mob its path.
PathOptions path_options(lua_State* L, int table) {
  PathOptions options;
  if (table == 0) return options;
  // Reads one key and leaves the stack as it was. The range check comes before the cast, so budget
  // = -1 keeps the default instead of wrapping to a huge count. A missing key arrives as nil,
  // fails to convert and keeps the default in the same way, while max_drop = 2.7 is truncated to
  // 2.
  auto take = [&](const char* key, int64_t min, int64_t max, auto& out) {
    lua_getfield(L, table, key);
    auto value = to_whole(L, -1, min, max);
    lua_pop(L, 1);
    if (value.ok()) out = static_cast<std::remove_reference_t<decltype(out)>>(*value);
  };
  take("budget", 0, UINT32_MAX, options.budget);
  take("height", INT32_MIN, INT32_MAX, options.height);
  take("step_up", INT32_MIN, INT32_MAX, options.step_up);
  take("max_drop", INT32_MIN, INT32_MAX, options.max_drop);
  return options;
}

// Never refuses on account of the gait: a missing argument, a value that is not a string and an
// unknown name such as 'run' all mean Walk.
Gait gait_arg(lua_State* L, int idx) {
  if (lua_type(L, idx) != LUA_TSTRING) return Gait::Walk;
  const std::string_view name = lua::check_string(L, idx);
  if (name == "sneak") return Gait::Sneak;
  if (name == "sprint") return Gait::Sprint;
  return Gait::Walk;
}

}  // namespace

uint32_t steering_clearance(const std::optional<Collider>& collider) {
  if (!collider) return 1;
  // Cells are thirds of a block: a height of 5.4 gives 1.8 and so 2 blocks, 6 gives exactly 2, and
  // 6.1 already needs 3.
  const double blocks = std::ceil(static_cast<double>(collider->height) / 3.0);
  if (!(blocks >= 1)) return 1;  // NaN, zero and negative heights
  // Converting a double beyond the range of uint32_t is undefined in C++, so very large and
  // infinite heights saturate before the cast.
  if (blocks >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(blocks);
}

void push_find_path_function(lua_State* L, const std::string& mod_id, const HostSlotHandle<PathPort>& path) {
  // The captures are copies because the closure outlives this call.
  lua::push_function(L, [mod_id, path](lua_State* L) {
    constexpr std::string_view kContext = "find_path";
    lua::check_table(L, 1);
    lua::check_table(L, 2);
    const bool has_options = !lua_isnoneornil(L, 3);
    if (has_options) lua::check_table(L, 3);
    const std::string domain = domain_field(L, 1, kContext);
    const Point from = point_xyz(L, 1, kContext);
    const Point to = point_xyz(L, 2, kContext);
    const PathOptions options = path_options(L, has_options ? 3 : 0);
    // Paid ahead for every expansion the search may make.
    const uint32_t expansions = options.budget == 0 ? path::kDefaultBudget : std::min(options.budget, path::kMaxBudget);
    // Widened to 64 bits before multiplying, so a large expansion count cannot overflow. A budget
    // of 50 costs 50 * 16 = 800, however early the search ends.
    charge_budget(L, uint64_t{expansions} * kInstructionsPerExpansion);
    auto answer = call_port(*path, [&](PathPort& port) { return port.find_path(domain, from, to, options); });
    if (answer.poisoned()) lua::raise(L, kWorldLeasePoisoned);
    // An answer without a value is folded into NoWorld, so the code below has a single failure
    // path.
    Result<std::vector<BlockPos>, PathError> route =
        answer.value ? std::move(*answer.value) : Result<std::vector<BlockPos>, PathError>(PathError{PathError::Kind::NoWorld});
    if (!route.ok()) {
      if (route.error().kind == PathError::Kind::NoWorld) {
        log::debug(kLogTarget, "game.find_path was asked while there was no world to search", {{"mod_id", mod_id}});
      }
      // The view is used while route is still alive, and lua_pushlstring makes Lua's own copy.
      const std::string_view reason = route.error().reason();
      lua_pushnil(L);
      lua_pushlstring(L, reason.data(), reason.size());
      return 2;
    }
    const std::vector<BlockPos>& blocks = route.value();
    lua_createtable(L, static_cast<int>(blocks.size()), 0);
    for (size_t i = 0; i < blocks.size(); ++i) {
      lua_createtable(L, 0, 3);
      // Only x and z move to the centre of the block; y stays at the floor. Block (1, 2, 3)
      // becomes (1.5, 2.0, 3.5), and x = -1 becomes -0.5.
      lua_pushnumber(L, blocks[i].x + 0.5);
      lua_setfield(L, -2, "x");
      lua_pushnumber(L, static_cast<double>(blocks[i].y));
      lua_setfield(L, -2, "y");
      lua_pushnumber(L, blocks[i].z + 0.5);
      lua_setfield(L, -2, "z");
      // Lua sequences start at 1, hence i + 1. An empty route is still a table, which a script can
      // tell from the nil of a failure.
      lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
    return 1;
  });
}

void push_steer_entity_function(lua_State* L, const HostSlotHandle<EntityPort>& entity,
                                const HostSlotHandle<PathPort>& path) {
  lua::push_function(L, [entity, path](lua_State* L) {
    constexpr std::string_view kContext = "steer_entity";
    const EntityId id = whole_number_arg(L, 1, "an entity id");
    lua::check_table(L, 2);
    const std::string domain = domain_field(L, 2, kContext);
    const Point target = point_xyz(L, 2, kContext);
    const Gait gait = gait_arg(L, 3);
    // The entity slot first, the path slot inside it, both held until the
    // drive is written.
    auto answer = call_port(*entity, [&](EntityPort& bodies) -> std::optional<bool> {
      // The snapshot is taken inside the callback that later writes the drive, so the step is
      // computed from the body it is applied to. An id with no body ends here, before the path
      // port is asked.
      std::optional<EntitySnapshot> body = bodies.entity(id);
      if (!body) return std::nullopt;
      // Chunks are 16 blocks wide and offsets count cells, three to a block. Chunk x 1 with offset
      // 3 is 1 * 16 + 3 / 3 = 17.
      const Point feet{body->chunk.x * 16.0 + body->offset[0] / 3.0, body->chunk.y * 16.0 + body->offset[1] / 3.0,
                       body->chunk.z * 16.0 + body->offset[2] / 3.0};
      const uint32_t clearance = steering_clearance(body->collider);
      auto step = call_port(*path, [&](PathPort& paths) { return paths.steer(domain, feet, target, clearance); });
      // Two layers can be empty: the outer one when the path call gave no value, the inner one
      // when steer had no step to offer. Either way the old drive stays untouched.
      if (!step.value || !*step.value) return std::nullopt;
      const SteerStep& s = **step.value;
      EntityPatch drive_only;
      drive_only.drive = EntityDrive{s.walk, gait, s.jump};
      // Written on arrival too, so the body takes over the final step's drive rather than keeping
      // the previous one.
      bodies.set_entity(id, drive_only);
      return !s.arrived;
    });
    // The outer optional says whether the entity call gave a value, the inner one whether a step
    // was taken. The boolean inside must not be confused with either, since false means arrived.
    if (answer.value && *answer.value) {
      lua_pushboolean(L, **answer.value);
    } else {
      lua_pushnil(L);
    }
    return 1;
  });
}

}  // namespace varnok::script
