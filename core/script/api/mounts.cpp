/*
 * Installs the Lua functions that move, push, mount and otherwise control a connected player. Each
 * closure turns its Lua arguments into plain C++ values, raising on bad ones, and then passes them
 * to the entity port through call_port. That order matters: the argument errors are raised before
 * the port is entered, so a refused call has no effect on the world. When no port answers, the
 * result becomes nil, false or a `not connected` refusal instead of an error. The helpers above
 * install_mount_api hold the option parsing and unit conversions.
 */
#include "core/script/api/mounts.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "core/script/api/args.h"
#include "core/script/api/places.h"
#include "core/script/host_calls.h"
#include "core/script/library_costs.h"
#include "core/script/ports/entity_port.h"
#include "core/text.h"

namespace varnok::script {

namespace {

// A seat may sit anywhere within one chunk's width of the mount's feet.
constexpr float kSeatReachCells = 48;

bool all_finite(const Point& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// The outer optional is empty when no port answered, the inner one when the port had no entity to
// report. Scripts see nil for both and cannot tell them apart.
void push_optional_id(lua_State* L, const std::optional<std::optional<EntityId>>& id) {
  if (id && *id) {
    lua_pushinteger(L, static_cast<lua_Integer>(**id));
  } else {
    lua_pushnil(L);
  }
}

// Rust-style float text for the seat message: "16.5", "0.0", "17.0".
std::string seat_axis_text(float blocks) {
  std::string text = format_f32(blocks);
  if (std::isfinite(blocks) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

MountOptions mount_options(lua_State* L, int table) {
  MountOptions options;
  // Index 0 is not a valid Lua stack slot, so it serves here as the mark for options that were not
  // given.
  if (table == 0) {
    options.sneak_dismounts = true;
    return options;
  }
  charge_table_walk(L, table);
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    // Popping the value leaves the key on top, where lua_next expects it for the next step. A key
    // that is not a string raises here, so `{ 5 }` is refused as an unknown option.
    lua_pop(L, 1);
    const std::string key = lua::error_text(L, -1);
    if (lua_type(L, -1) != LUA_TSTRING || (key != "seat" && key != "sneak_dismounts")) {
      lua::raise(L, "game.mount: unknown option `" + key + "`. The options are " +
                        field_list({"seat", "sneak_dismounts"}) + ".");
    }
  }
  if (const int seat = push_opt_table_field(L, table, "seat", "game.mount")) {
    std::array<float, 3> cells{};
    const char* axes[] = {"x", "y", "z"};
    // Scripts give blocks and the port takes cells, three to a block: x = 16 becomes 48. A missing
    // axis is 0, so an empty `seat` table means the mount's feet.
    for (int a = 0; a < 3; ++a) cells[a] = static_cast<float>(opt_number_field(L, seat, axes[a], "game.mount: seat").value_or(0) * 3);
    lua_pop(L, 1);
    for (float c : cells) {
      // The negated comparison also catches NaN, which `> kSeatReachCells` would let through. For
      // x = 16.5 the cell value is 49.5, over 48, and the message divides by 3 to show 16.5 again.
      if (!(std::fabs(c) <= kSeatReachCells)) {
        lua::raise(L, "game.mount: `seat` is { x, y, z } in blocks from the mount's feet, each a number no further than " +
                          format_f32(kSeatReachCells / 3) + " away, got [" + seat_axis_text(cells[0] / 3) + ", " +
                          seat_axis_text(cells[1] / 3) + ", " + seat_axis_text(cells[2] / 3) + "] blocks");
      }
    }
    options.seat = cells;
  }
  options.sneak_dismounts = flag_field(L, table, "sneak_dismounts").value_or(true);
  return options;
}

PlayerAbilities abilities_record(lua_State* L, int table) {
  constexpr std::string_view kFunction = "set_player_abilities";
  charge_table_walk(L, table);
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    lua_pop(L, 1);
    // Unlike mount_options, this walk skips keys that are not strings. The type is tested before
    // the text is read, because converting a numeric key to a string in place would confuse
    // lua_next.
    if (lua_type(L, -1) != LUA_TSTRING) continue;
    const std::string key = lua::error_text(L, -1);
    static constexpr std::string_view kFields[] = {"fly", "operator_fly", "speed", "sprint", "wind_sky", "gravity"};
    if (std::find(std::begin(kFields), std::end(kFields), key) == std::end(kFields)) {
      lua::raise(L, "set_player_abilities: unknown field `" + key + "`. The fields are " +
                        field_list({"fly", "operator_fly", "speed", "sprint", "wind_sky", "gravity"}) + ".");
    }
  }
  PlayerAbilities out;
  lua_getfield(L, table, "speed");
  auto speed = to_number(L, -1);
  lua_pop(L, 1);
  // A speed that does not convert to a number counts as 1, so speed = 'fast' is accepted. Gravity
  // is stricter below: a value other than nil must convert or the call raises.
  out.speed = speed.ok() ? static_cast<float>(*speed) : 1.0f;
  if (!(std::isfinite(out.speed) && out.speed >= 0)) {
    lua::raise(L, std::string(kFunction) + ": `speed` is a multiplier of 0 or more, got " + format_f32(out.speed) +
                      ". 1 is unchanged and 0 is rooted.");
  }
  lua_getfield(L, table, "gravity");
  if (!lua_isnil(L, -1)) {
    auto gravity = to_number(L, -1);
    if (!gravity.ok()) lua::raise(L, std::string(kFunction) + ": `gravity` must be a number: " + gravity.error().message);
    out.gravity = static_cast<float>(*gravity);
  }
  lua_pop(L, 1);
  // The check follows the narrowing to float, so a double too large for a float has become
  // infinity and is refused. It also comes before the cap: infinity raises, while a finite 10 is
  // lowered to 4.
  if (!(std::isfinite(out.gravity) && out.gravity >= 0)) {
    lua::raise(L, std::string(kFunction) + ": `gravity` is a multiplier of 0 or more, got " + format_f32(out.gravity) +
                      ". 1 is unchanged and 0 floats.");
  }
  out.gravity = std::min(out.gravity, 4.0f);
  // These follow Lua truthiness, so fly = 0 turns flying on. Only `fly` is off when left out.
  out.fly = flag_field(L, table, "fly").value_or(false);
  out.operator_fly = flag_field(L, table, "operator_fly").value_or(true);
  out.sprint = flag_field(L, table, "sprint").value_or(true);
  out.wind_sky = flag_field(L, table, "wind_sky").value_or(true);
  return out;
}

// A direction as yaw and pitch in turns, the way players' inputs carry their
// look (yaw 0 faces +z and turns towards -x); none for a zero or non-finite one.
std::optional<std::array<float, 2>> look_turns(const Point& d) {
  const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (!std::isfinite(length) || length <= 0) return std::nullopt;
  constexpr double kTurn = 6.283185307179586;
  // Towards +x, (1, 0, 0) gives atan2(-1, 0), a quarter turn below zero: -0.25, which the next
  // step wraps to 0.75.
  double yaw = std::atan2(-d[0], d[2]) / kTurn;
  // Into 0..1, with a look straight up or down (and its -0) at 0.
  if (!(yaw > 0)) yaw = yaw < 0 ? yaw + 1.0 : 0.0;
  // Rounding can push the ratio just past 1, where asin would give NaN, hence the clamp. Straight
  // up, (0, 4, 0) gives asin(1), a pitch of 0.25 turns.
  const double pitch = std::asin(std::clamp(d[1] / length, -1.0, 1.0)) / kTurn;
  return std::array<float, 2>{static_cast<float>(yaw), static_cast<float>(pitch)};
}

}  // namespace

void install_mount_api(lua_State* L, const HostSlotHandle<EntityPort>& slot, int game) {
  // Pushing a closure moves the stack top, so a relative index would name the wrong slot by the
  // time lua_setfield runs.
  game = lua_absindex(L, game);

  // The closure captures the slot handle, not a port, and call_port consults the slot on each
  // call. A port installed after registration is therefore picked up.
  lua::push_function(L, [slot](lua_State* L) {
    const PlayerUuid player = player_uuid_arg(L, 1, "player_entity");
    push_optional_id(L, call_port(*slot, [&](EntityPort& port) { return port.player_entity(player); }).value);
    return 1;
  });
  lua_setfield(L, game, "player_entity");

  lua::push_function(L, [slot](lua_State* L) {
    lua::check_string(L, 1);
    lua::check_table(L, 2);
    const PlayerUuid player = player_uuid_arg(L, 1, "move_player");
    const Point to = point_xyz(L, 2, "move_player");
    if (!all_finite(to)) lua::raise(L, "game.move_player was given a position that is not a number");
    std::optional<std::array<float, 2>> look;
    if (!lua_isnoneornil(L, 3)) {
      lua::check_table(L, 3);
      look = look_turns(point_xyz(L, 3, "move_player"));
      // An omitted look leaves the optional empty and is passed on. A look that was given but has
      // no direction must raise, or the two would be indistinguishable to the port.
      if (!look) {
        lua::raise(L, "game.move_player: the look is a direction { x, y, z }, as game.look_direction answers, "
                      "and cannot be zero or not a number");
      }
    }
    auto answer = call_port(*slot, [&](EntityPort& port) { return port.move_player(player, to, look); });
    lua_pushboolean(L, answer.value.value_or(false));
    return 1;
  });
  lua_setfield(L, game, "move_player");

  lua::push_function(L, [slot](lua_State* L) {
    lua::check_string(L, 1);
    // The full 64-bit range is accepted here so that 65536 or -1 reaches the check below, which
    // names the limit and the value.
    auto slot_number = to_whole(L, 2, INT64_MIN, INT64_MAX);
    if (!slot_number.ok()) lua::raise_argument_error(L, 2, slot_number.error());
    const PlayerUuid player = player_uuid_arg(L, 1, "select_slot");
    if (*slot_number < 0 || *slot_number > UINT16_MAX) {
      lua::raise(L, "game.select_slot: slot must be 0 or more and fit in a u16, got " + std::to_string(*slot_number));
    }
    const auto selected = static_cast<uint16_t>(*slot_number);
    auto answer = call_port(*slot, [&](EntityPort& port) { return port.select_slot(player, selected); });
    lua_pushboolean(L, answer.value.value_or(false));
    return 1;
  });
  lua_setfield(L, game, "select_slot");

  lua::push_function(L, [slot](lua_State* L) {
    lua::check_string(L, 1);
    // nil or no argument sends an empty optional, which resets the player. An empty table instead
    // sends a full record of default values.
    const bool clear = lua_isnoneornil(L, 2);
    if (!clear) lua::check_table(L, 2);
    const PlayerUuid player = player_uuid_arg(L, 1, "set_player_abilities");
    std::optional<PlayerAbilities> abilities;
    if (!clear) abilities = abilities_record(L, 2);
    auto answer = call_port(*slot, [&](EntityPort& port) { return port.set_player_abilities(player, abilities); });
    lua_pushboolean(L, answer.value.value_or(false));
    return 1;
  });
  lua_setfield(L, game, "set_player_abilities");

  lua::push_function(L, [slot](lua_State* L) {
    lua::check_string(L, 1);
    lua::check_table(L, 2);
    const PlayerUuid player = player_uuid_arg(L, 1, "push_player");
    const Point p = point_xyz(L, 2, "push_player");
    // Narrowing comes before the finite check: 1e39 is finite as a double but infinite as a float,
    // and must not reach the port.
    const std::array<float, 3> impulse{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
    for (float axis : impulse) {
      if (!std::isfinite(axis)) lua::raise(L, "game.push_player was given an impulse that is not a number");
    }
    auto answer = call_port(*slot, [&](EntityPort& port) { return port.push_player(player, impulse); });
    lua_pushboolean(L, answer.value.value_or(false));
    return 1;
  });
  lua_setfield(L, game, "push_player");

  lua::push_function(L, [slot](lua_State* L) {
    lua::check_string(L, 1);
    const bool has_options = !lua_isnoneornil(L, 3);
    if (has_options) lua::check_table(L, 3);
    const PlayerUuid player = player_uuid_arg(L, 1, "game.mount");
    const EntityId id = whole_number_arg(L, 2, "an entity id");
    const MountOptions options = mount_options(L, has_options ? 3 : 0);
    auto answer = call_port(*slot, [&](EntityPort& port) { return port.mount(player, id, options); });
    // An empty refusal means the player was mounted. An answer that is not ready becomes
    // NotConnected, so a missing port cannot be mistaken for success.
    const std::optional<MountRefusal> refusal =
        answer.ready() ? *answer.value : std::optional<MountRefusal>(MountRefusal::NotConnected);
    if (!refusal) {
      lua_pushboolean(L, true);
      return 1;
    }
    const std::string_view text = mount_refusal_text(*refusal);
    lua_pushnil(L);
    lua_pushlstring(L, text.data(), text.size());
    return 2;
  });
  lua_setfield(L, game, "mount");

  lua::push_function(L, [slot](lua_State* L) {
    const PlayerUuid player = player_uuid_arg(L, 1, "game.dismount");
    auto answer = call_port(*slot, [&](EntityPort& port) { return port.dismount(player); });
    lua_pushboolean(L, answer.value.value_or(false));
    return 1;
  });
  lua_setfield(L, game, "dismount");

  lua::push_function(L, [slot](lua_State* L) {
    const PlayerUuid player = player_uuid_arg(L, 1, "game.mounted");
    push_optional_id(L, call_port(*slot, [&](EntityPort& port) { return port.mounted(player); }).value);
    return 1;
  });
  lua_setfield(L, game, "mounted");
}

}  // namespace varnok::script
