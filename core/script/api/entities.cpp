/*
 * Binds entities to Lua: scripts spawn, read, change, remove, search for and transfer them by
 * numeric id. Arguments are first turned into plain records, an `Entity` for a spawn and an
 * `EntityPatch` for a change, so a bad field raises before the port has changed anything;
 * `push_entity_table` does the reverse for reads. The functions set by `install_entity_api` fetch
 * the port through `entity_store`, while the transfer function goes through `call_port`. Bodies of
 * connected players are guarded by `player_body`: scripts may not despawn them, set their `pos` or
 * transfer them.
 */
#include "core/script/api/entities.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "core/cells.h"
#include "core/ent/store.h"
#include "core/script/api/args.h"
#include "core/script/api/places.h"
#include "core/script/api/plan_entity_args.h"
#include "core/script/api/text_args.h"
#include "core/script/budget.h"
#include "core/script/host_calls.h"
#include "core/script/ports/entity_port.h"
#include "core/script/stack_table.h"
#include "core/table_sine.h"
#include "core/text.h"

namespace varnok::script {

namespace {

constexpr float kMaxSpeed = 16;
// A radius search measures its distance to every entity, then sorts and
// hands over those it found.
constexpr uint64_t kEntitiesSearchedPerInstruction = 8;
// Searching 80 entities and finding 10 costs 80 / 8 + 10 * 4 = 50 instructions. The division drops
// the remainder, so looking through fewer than 8 entities adds nothing for the search itself.
constexpr uint64_t kInstructionsPerEntityFound = 4;
constexpr const char* kEntityId = "an entity id";

std::string describe_point(const Point& p) {
  return std::string("(").append(format_f64(p[0])) + ", " + format_f64(p[1]) + ", " + format_f64(p[2]) + ")";
}

// The `pos` of a spawn or change table, which must be a position a body can
// hold.
Point body_position(lua_State* L, int pos_table, std::string_view function) {
  const Point pos = point_xyz(L, pos_table, function);
  if (!inside_world(pos)) {
    lua::raise(L, std::string(function)
                      .append(": `pos` must be a finite position inside the world, got ")
                      .append(describe_point(pos)));
  }
  return pos;
}

float speed_field(lua_State* L, int table, std::string_view function, float current) {
  std::optional<double> speed = opt_number_field(L, table, "speed", function);
  if (!speed) return current;
  // The negated form also catches NaN, for which both comparisons are false. Testing for below 0
  // or above `kMaxSpeed` would let it through.
  if (!(*speed >= 0 && *speed <= kMaxSpeed)) {
    lua::raise(L, std::string(function) + ": `speed` is a multiplier from 0 to " + format_f64(kMaxSpeed) + ", got " +
                      format_f64(*speed));
  }
  return static_cast<float>(*speed);
}

uint64_t entity_id_arg(lua_State* L, int idx) { return whole_number_arg(L, idx, kEntityId); }

// A connected player's body: its player owns it and moves it.
bool player_body(EntityPort& port, EntityId id) {
  // An unknown id counts as no player, so callers go on and the port gives the answer for it.
  std::optional<EntitySnapshot> entity = port.entity(id);
  return entity && entity->source == kPlayerSource;
}

Entity spawn_record(lua_State* L, int spec, const std::string& mod_id) {
  constexpr std::string_view kContext = "spawn_entity";
  const int pos_table = push_table_field(L, spec, "pos", kContext);
  const Point pos = body_position(L, pos_table, kContext);
  lua_pop(L, 1);
  Entity entity;
  const SplitPosition split = split_world_position(pos[0], pos[1], pos[2]);
  entity.chunk = split.chunk;
  entity.offset = split.offset;
  // Taken from the installing call and not from the spec, so a script can't set another source.
  entity.source = mod_id;
  entity.model = opt_string_field(L, spec, "model", kContext);
  lua_getfield(L, spec, "item");
  if (!lua_isnil(L, -1)) {
    if (!lua_istable(L, -1)) raise_field_error(L, kContext, "item", lua::wrong_type(L, -1, "table"));
    entity.item = optional_stack_arg(L, lua_gettop(L));
  }
  lua_pop(L, 1);
  if (std::optional<uint32_t> health = opt_u32_field(L, spec, "health", kContext)) {
    // One number fills both current and maximum health: `health = 20` spawns with 20 of 20.
    entity.health = EntityHealth{*health, *health};
  }
  entity.speed = speed_field(L, spec, kContext, entity.speed);
  if (std::optional<std::string> tag = opt_text_field(L, spec, "nametag", kContext)) entity.nametag = std::move(*tag);
  if (std::optional<std::string> hex = opt_string_field(L, spec, "nametag_player", kContext)) {
    auto player = PlayerUuid::parse(*hex);
    if (!player.ok()) lua::raise(L, "nametag_player takes a player UUID in hex, as `game.entity` reports one");
    // `nametag` holds either text or a player, so with both fields given the player replaces the
    // text set just above.
    entity.nametag = *player;
  }
  if (const int collider = push_opt_table_field(L, spec, "collider", kContext)) {
    entity.collider = Collider{static_cast<float>(number_field(L, collider, "width", kContext)),
                               static_cast<float>(number_field(L, collider, "height", kContext))};
    lua_pop(L, 1);
  }
  return entity;
}

// Starts from a default `EntityDrive` on each call, so a drive table describes the complete drive:
// a `jump` left out is false and not whatever was set before.
EntityDrive drive_field(lua_State* L, int drive) {
  constexpr std::string_view kContext = "set_entity: drive";
  EntityDrive out;
  if (const int walk = push_opt_table_field(L, drive, "walk", kContext)) {
    out.walk = {static_cast<float>(number_field(L, walk, "x", kContext)),
                static_cast<float>(number_field(L, walk, "z", kContext))};
    lua_pop(L, 1);
  }
  if (std::optional<std::string> gait = opt_string_field(L, drive, "gait", kContext)) {
    if (*gait == "walk") {
      out.gait = Gait::Walk;
    } else if (*gait == "sprint") {
      out.gait = Gait::Sprint;
    } else if (*gait == "sneak") {
      out.gait = Gait::Sneak;
    } else {
      lua::raise(L, "set_entity: unknown gait `" + *gait + "`; expected walk, sprint or sneak");
    }
  }
  out.jump = flag_field(L, drive, "jump").value_or(false);
  return out;
}

// Fills only the members the script named; the rest of the patch keeps its initial state. The
// table is read in full before `set_entity` hands the patch to the port, so one bad field means
// nothing changes.
EntityPatch change_record(lua_State* L, int spec) {
  constexpr std::string_view kContext = "set_entity";
  EntityPatch patch;
  if (const int pos = push_opt_table_field(L, spec, "pos", kContext)) {
    patch.pos = body_position(L, pos, kContext);
    lua_pop(L, 1);
  }
  if (const int velocity = push_opt_table_field(L, spec, "velocity", kContext)) {
    const Point v = point_xyz(L, velocity, kContext);
    patch.velocity = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
    lua_pop(L, 1);
  }
  if (auto yaw = opt_number_field(L, spec, "yaw", kContext)) patch.yaw = static_cast<float>(*yaw);
  if (auto pitch = opt_number_field(L, spec, "pitch", kContext)) patch.pitch = static_cast<float>(*pitch);
  patch.health = opt_u32_field(L, spec, "health", kContext);
  // Without the `field_given` test `speed_field` would return its fallback, and a change table
  // with no `speed` would reset it to 1.
  if (field_given(L, spec, "speed")) patch.speed = speed_field(L, spec, kContext, 1);
  // Nil leaves the colour alone, false sets white, and a table sets a tint or, with `tint_ticks`
  // of at least 1, asks for a flash instead. True and other types raise.
  const int tint_type = lua_getfield(L, spec, "tint");
  if (tint_type == LUA_TTABLE) {
    const Rgb colour = rgb_table_arg(L, lua_gettop(L));
    const uint32_t ticks = opt_u32_field(L, spec, "tint_ticks", kContext).value_or(0);
    if (ticks >= 1) {
      // Ticks are cut to what 16 bits hold, so 70000 becomes 65535 where a plain cast would wrap
      // to 4464.
      patch.flash = EntityPatch::FlashRequest{colour, static_cast<uint16_t>(std::min<uint32_t>(ticks, UINT16_MAX))};
    } else {
      patch.tint = colour;
    }
  } else if (tint_type == LUA_TBOOLEAN && !lua_toboolean(L, -1)) {
    patch.tint = kWhite;
  } else if (tint_type != LUA_TNIL) {
    lua::raise(L, "set_entity: `tint` is { r, g, b } in 0..=1, or false, not a " +
                      std::string(lua::type_name(L, -1)));
  }
  lua_pop(L, 1);
  // Read at 64 bits and checked before narrowing: 256 is refused, where a cast alone would turn it
  // into 0.
  if (auto anim = opt_i64_field(L, spec, "anim", kContext)) {
    if (*anim < 0 || *anim > UINT8_MAX) {
      raise_field_error(L, kContext, "anim", lua::ConversionError{"out of range: " + std::to_string(*anim)});
    }
    patch.anim = static_cast<uint8_t>(*anim);
  }
  if (const int drive = push_opt_table_field(L, spec, "drive", kContext)) {
    patch.drive = drive_field(L, drive);
    lua_pop(L, 1);
  }
  return patch;
}

void push_xyz(lua_State* L, double x, double y, double z) {
  lua_createtable(L, 0, 3);
  lua_pushnumber(L, x);
  lua_setfield(L, -2, "x");
  lua_pushnumber(L, y);
  lua_setfield(L, -2, "y");
  lua_pushnumber(L, z);
  lua_setfield(L, -2, "z");
}

// Puts element 0 in the lowest byte: {255, 128, 0} becomes 255 + 128 * 256 = 33023.
uint32_t packed(const Rgb& rgb) { return rgb[0] | (uint32_t{rgb[1]} << 8) | (uint32_t{rgb[2]} << 16); }

// Leaves one new table on the stack. The 16 is a size hint for Lua and not a limit. Optional parts
// such as model, item, owner and health are left out when empty, so a script reads them as nil.
void push_entity_table(lua_State* L, const Entity& e) {
  lua_createtable(L, 0, 16);
  const int t = lua_gettop(L);
  // The chunk becomes a double before it is multiplied, so a large coordinate can't overflow 32
  // bits.
  auto axis = [&](int i, int32_t chunk) { return double(chunk) * 16.0 + double(e.offset[i]) / 3.0; };
  push_xyz(L, axis(0, e.chunk.x), axis(1, e.chunk.y), axis(2, e.chunk.z));
  lua_setfield(L, t, "pos");
  lua_pushnumber(L, e.yaw);
  lua_setfield(L, t, "yaw");
  lua_pushnumber(L, e.pitch);
  lua_setfield(L, t, "pitch");
  // The pitch cosine shortens the x and z parts so `facing` has length 1 up to rounding. Yaw 0
  // with pitch 0 looks along +z, (0, 0, 1); a small positive pitch tilts it toward +y.
  const float c = table_cos(e.pitch);
  push_xyz(L, table_sin(e.yaw) * c, table_sin(e.pitch), c * table_cos(e.yaw));
  lua_setfield(L, t, "facing");
  push_xyz(L, e.velocity[0], e.velocity[1], e.velocity[2]);
  lua_setfield(L, t, "velocity");
  lua_pushboolean(L, e.on_ground);
  lua_setfield(L, t, "on_ground");
  lua_pushnumber(L, e.submerged);
  lua_setfield(L, t, "submerged");
  lua_pushnumber(L, e.fall);
  lua_setfield(L, t, "fell");
  lua_pushlstring(L, e.source.data(), e.source.size());
  lua_setfield(L, t, "source");
  if (e.model) {
    lua_pushlstring(L, e.model->data(), e.model->size());
    lua_setfield(L, t, "model");
  }
  if (e.item) {
    stack_to_table(L, *e.item);
    lua_setfield(L, t, "item");
  }
  lua_pushinteger(L, e.anim);
  lua_setfield(L, t, "anim");
  push_rgb_table(L, packed(e.tint));
  lua_setfield(L, t, "tint");
  if (e.owner) {
    const std::string hex = e.owner->to_hex();
    lua_pushlstring(L, hex.data(), hex.size());
    lua_setfield(L, t, "owner");
  }
  // At most one of the two keys is set, since the nametag is a variant. Which one is present tells
  // a script whether it holds a player id or plain text.
  if (const auto* player = std::get_if<PlayerUuid>(&e.nametag)) {
    const std::string hex = player->to_hex();
    lua_pushlstring(L, hex.data(), hex.size());
    lua_setfield(L, t, "nametag_player");
  } else if (const auto* text = std::get_if<std::string>(&e.nametag)) {
    lua_pushlstring(L, text->data(), text->size());
    lua_setfield(L, t, "nametag");
  }
  if (e.health) {
    lua_pushinteger(L, e.health->health);
    lua_setfield(L, t, "health");
    lua_pushinteger(L, e.health->max);
    lua_setfield(L, t, "max_health");
  }
}

// The port out of its slot: null with no world; a poisoned slot raises.
std::shared_ptr<EntityPort> entity_store(lua_State* L, HostSlot<EntityPort>& slot) {
  PortClone<EntityPort> clone = clone_port(slot);
  if (clone.state == SlotState::Poisoned) lua::raise(L, kEntityStorePoisoned);
  return std::move(clone.port);
}

}  // namespace

bool inside_world(const Point& pos) {
  for (double axis : pos) {
    // Finiteness comes first so that `split_world_position` isn't asked to place NaN or infinity
    // in a chunk.
    if (!std::isfinite(axis)) return false;
  }
  const ChunkPos chunk = split_world_position(pos[0], pos[1], pos[2]).chunk;
  for (int32_t c : {chunk.x, chunk.y, chunk.z}) {
    if (c < kWorldEdgeMin || c > kWorldEdgeMax) return false;
  }
  return true;
}

void install_entity_api(lua_State* L, const HostSlotHandle<EntityPort>& slot, const std::string& mod_id,
                        const std::shared_ptr<QuotaLog>& quotas, int game) {
  game = lua_absindex(L, game);

  lua::push_function(L, [slot, mod_id, quotas](lua_State* L) {
    lua::check_table(L, 1);
    // The port is fetched before the fields are read, so with no world even a spec with bad fields
    // answers nil and doesn't raise.
    std::shared_ptr<EntityPort> port = entity_store(L, *slot);
    if (!port) {
      lua_pushnil(L);
      return 1;
    }
    const Entity entity = spawn_record(L, 1, mod_id);
    auto spawned = port->spawn_entity(entity);
    if (!spawned.ok()) raise_refusal(L, *quotas, mod_id, spawned.error());
    const std::optional<EntityId> id = *spawned;
    if (id) {
      lua_pushinteger(L, static_cast<lua_Integer>(*id));
    } else {
      lua_pushnil(L);
    }
    return 1;
  });
  lua_setfield(L, game, "spawn_entity");

  lua::push_function(L, [slot](lua_State* L) {
    const EntityId id = entity_id_arg(L, 1);
    std::shared_ptr<EntityPort> port = entity_store(L, *slot);
    // The order matters: a null port ends the chain before `player_body` dereferences it, and a
    // player's body ends it before the removal.
    lua_pushboolean(L, port && !player_body(*port, id) && port->despawn_entity(id));
    return 1;
  });
  lua_setfield(L, game, "despawn_entity");

  lua::push_function(L, [slot](lua_State* L) {
    std::shared_ptr<EntityPort> port = entity_store(L, *slot);
    if (!port) {
      lua_pushnil(L);
      return 1;
    }
    const EntityId id = entity_id_arg(L, 1);
    std::optional<EntitySnapshot> entity = port->entity(id);
    if (entity) {
      push_entity_table(L, *entity);
    } else {
      lua_pushnil(L);
    }
    return 1;
  });
  lua_setfield(L, game, "entity");

  lua::push_function(L, [slot](lua_State* L) {
    lua::check_table(L, 2);
    std::shared_ptr<EntityPort> port = entity_store(L, *slot);
    if (!port) {
      lua_pushboolean(L, false);
      return 1;
    }
    const EntityPatch patch = change_record(L, 2);
    const EntityId id = entity_id_arg(L, 1);
    // A patch with `pos` for a player's body is dropped whole, so a `velocity` in the same table
    // isn't applied either. Without `pos` the patch goes to the port for players too.
    if (patch.pos && player_body(*port, id)) {
      lua_pushboolean(L, false);
      return 1;
    }
    lua_pushboolean(L, port->set_entity(id, patch));
    return 1;
  });
  lua_setfield(L, game, "set_entity");

  lua::push_function(L, [slot](lua_State* L) {
    lua::check_table(L, 1);
    auto radius_arg = to_number(L, 2);
    if (!radius_arg.ok()) lua::raise_argument_error(L, 2, radius_arg.error());
    const double radius = *radius_arg;
    std::optional<std::string> source;
    if (!lua_isnoneornil(L, 3)) source = std::string(lua::check_string(L, 3));
    std::shared_ptr<EntityPort> port = entity_store(L, *slot);
    if (!port) {
      lua_newtable(L);
      return 1;
    }
    const Point centre = point_xyz(L, 1, "entities_in_radius");
    const std::string domain = domain_field(L, 1, "entities_in_radius");
    // Every entity is looked at before any is found; each found one is sorted
    // and handed over.
    charge_budget(L, port->entities_searched() / kEntitiesSearchedPerInstruction);
    std::vector<EntityId> ids = port->entities_in_radius(domain, centre, radius, source);
    // The number found is known only now; charging here still comes before the result table is
    // built.
    charge_budget(L, ids.size() * kInstructionsPerEntityFound);
    lua_createtable(L, static_cast<int>(ids.size()), 0);
    for (size_t i = 0; i < ids.size(); ++i) {
      lua_pushinteger(L, static_cast<lua_Integer>(ids[i]));
      lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
    return 1;
  });
  lua_setfield(L, game, "entities_in_radius");
}

// Leaves the function on the stack and stores it nowhere; putting it into a table is up to the
// caller.
void push_transfer_entity_function(lua_State* L, const HostSlotHandle<EntityPort>& slot) {
  lua::push_function(L, [slot](lua_State* L) {
    const std::string domain(lua::check_string(L, 2));
    lua::check_table(L, 3);
    const EntityId id = entity_id_arg(L, 1);
    const Point to = point_xyz(L, 3, "transfer_entity");
    for (double axis : to) {
      // `inside_world` would refuse these as well; the separate test gives NaN and infinity a
      // message of their own.
      if (!std::isfinite(axis)) lua::raise(L, "game.transfer_entity was given a position that is not a number");
    }
    if (!inside_world(to)) lua::raise(L, "game.transfer_entity was given a position outside the world");
    if (domain.empty()) lua::raise(L, "game.transfer_entity was given no domain to move into");
    // The player check and the move run inside one `call_port`, so the same port answers both. An
    // answer without a value counts as false.
    auto answer = call_port(*slot, [&](EntityPort& port) {
      return !player_body(port, id) && port.transfer_entity(id, domain, to);
    });
    lua_pushboolean(L, answer.value.value_or(false));
    return 1;
  });
}

}  // namespace varnok::script
