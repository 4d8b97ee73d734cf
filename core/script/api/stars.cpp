/*
 * Adds the star functions to the `game` table, answering from the world seed and, for two of them,
 * from a player's view. The closures capture handles to cells and slots instead of their contents,
 * so a seed or port installed later is seen by the next call. A missing seed, player or world
 * becomes nil, while a poisoned world lease is raised. The star_in_view function joins the parts:
 * the view, the cached catalogue, the observer's place and the time of day go into one search.
 */
#include "core/script/api/stars.h"

#include <cmath>
#include <string>
#include <string_view>

#include "core/script/api/sky_args.h"
#include "core/script/host_calls.h"
#include "core/script/mod_vm.h"
#include "core/script/ports/domain_port.h"
#include "core/script/ports/sound_clock_port.h"
#include "core/script/ports/world_read_port.h"

namespace varnok::script {

namespace {

// None covers both a poisoned cell and a seed not yet installed. The seed is copied out, so the
// lock is released on return; a seed of 0 still counts as known.
std::optional<uint64_t> world_seed(SeedCell& cell) {
  auto seed = cell.lock();
  if (!seed.ok()) return std::nullopt;
  return **seed;
}

// The player named by argument 1 and where they are and look: none when the
// player is not connected or no world is lent. A poisoned lease is raised,
// since answering nil would hide that the simulation thread died.
std::optional<PlayerView> player_view_arg(lua_State* L, HostSlot<WorldReadPort>& slot, std::string_view function) {
  // Text that is not a UUID raises here, before the port is asked.
  const PlayerUuid player = player_uuid_arg(L, function, lua::check_string(L, 1));
  auto answer = call_port(slot, [&](WorldReadPort& port) { return port.player_view(player); });
  if (answer.poisoned()) lua::raise(L, std::string(kWorldLeasePoisoned));
  if (!answer.value) return std::nullopt;
  return std::move(*answer.value);
}

// A domain position as universe blocks; none when a coordinate is not finite
// or lies beyond any place a domain can be, so a careless record cannot reach
// an out-of-range conversion.
std::optional<std::array<int64_t, 3>> universe_blocks(const DomainPosition& position) {
  // Below the int64 limit of about 9.22e18, so the cast below stays in range: 1e12 converts, 1e19
  // answers none.
  constexpr double kFarthest = 4.0e18;
  std::array<int64_t, 3> out{};
  for (size_t a = 0; a < 3; ++a) {
    const double v = std::round(position[a]);
    // NaN needs the isfinite test, because comparing NaN with kFarthest is false and would let it
    // through.
    if (!std::isfinite(v) || std::fabs(v) > kFarthest) return std::nullopt;
    out[a] = static_cast<int64_t>(v);
  }
  return out;
}

// Where the player's domain sits: its own position when the domain port knows
// one, otherwise the overworld's.
std::array<int64_t, 3> observer_position(HostSlot<DomainPort>& slot, const std::string& domain, uint64_t seed) {
  auto record = call_port(slot, [&](DomainPort& port) { return port.domain_record(domain); });
  // The answer, the record or its position may each be missing; in those cases, or when
  // universe_blocks refuses the position, the seed's world position is used.
  if (record.value && *record.value && (*record.value)->position) {
    if (auto blocks = universe_blocks(*(*record.value)->position)) return *blocks;
  }
  return world_position(seed);
}

// With no time to be had the clock reads 0.0, so star_in_view still answers.
double clock_time(HostSlot<SoundClockPort>& slot) {
  auto time = call_port(slot, [](SoundClockPort& port) { return port.time_of_day(); });
  if (!time.value || !*time.value) return 0.0;
  return **time.value;
}

}  // namespace

// The seed's lock is released before the cache's is taken, so the two are not held together. The
// seed is returned with the catalogue so that a caller can derive positions from the same seed as
// the stars, even if the cell changes meanwhile.
std::optional<std::pair<uint64_t, std::shared_ptr<const StarCatalogue>>> star_catalogue(SeedCell& seed_cell,
                                                                                         Guarded<StarCache>& cache) {
  const std::optional<uint64_t> seed = world_seed(seed_cell);
  if (!seed) return std::nullopt;
  auto held = cache.lock();
  if (!held.ok()) return std::nullopt;
  StarCache& stars = **held;
  // The pointer is tested as well as the seed, since an empty cache could hold a seed number that
  // happens to match.
  if (!stars.stars || stars.seed != *seed) {
    // A new object replaces the pointer; the old catalogue is not altered, so callers still
    // holding it keep a valid list. The cache stays locked while building, so a second caller
    // waits and then shares the result.
    stars.stars = std::make_shared<const StarCatalogue>(generate_star_field(*seed));
    stars.seed = *seed;
  }
  return std::pair{*seed, stars.stars};
}

void install_star_api(lua_State* L, ModVm& vm, int game) {
  // Made absolute because pushing a closure shifts relative indexes: -1 would then name the
  // closure instead of the `game` table.
  game = lua_absindex(L, game);
  lua::push_function(L, [seed_cell = vm.seed_cell(), cache = vm.star_cache()](lua_State* L) {
    auto catalogue = star_catalogue(*seed_cell, *cache);
    if (!catalogue) {
      lua_pushnil(L);
      return 1;
    }
    const std::vector<Star>& stars = catalogue->second->stars();
    // Lua gets new tables on each call, so a mod that edits its list changes neither the shared
    // catalogue nor a later answer.
    lua_createtable(L, static_cast<int>(stars.size()), 0);
    lua_Integer position = 1;
    for (const Star& star : stars) {
      lua_createtable(L, 0, 6);
      lua_pushinteger(L, star.id);
      lua_setfield(L, -2, "id");
      lua_pushinteger(L, star.position[0]);
      lua_setfield(L, -2, "x");
      lua_pushinteger(L, star.position[1]);
      lua_setfield(L, -2, "y");
      lua_pushinteger(L, star.position[2]);
      lua_setfield(L, -2, "z");
      lua_pushnumber(L, star.brightness);
      // The Lua field `magnitude` carries the star's brightness.
      lua_setfield(L, -2, "magnitude");
      lua_pushnumber(L, star.warmth);
      lua_setfield(L, -2, "warmth");
      // Pops the star's table, leaving the list on top for the next round.
      lua_rawseti(L, -2, position++);
    }
    return 1;
  });
  lua_setfield(L, game, "stars");
  lua::push_function(L, [seed_cell = vm.seed_cell()](lua_State* L) {
    const std::optional<uint64_t> seed = world_seed(*seed_cell);
    if (!seed) {
      lua_pushnil(L);
      return 1;
    }
    const std::array<int64_t, 3> p = world_position(*seed);
    lua_createtable(L, 0, 3);
    lua_pushinteger(L, p[0]);
    lua_setfield(L, -2, "x");
    lua_pushinteger(L, p[1]);
    lua_setfield(L, -2, "y");
    lua_pushinteger(L, p[2]);
    lua_setfield(L, -2, "z");
    return 1;
  });
  lua_setfield(L, game, "world_position");
  lua::push_function(L, [world = vm.slots().world_read](lua_State* L) {
    const std::optional<PlayerView> view = player_view_arg(L, *world, "look_direction");
    if (!view) {
      lua_pushnil(L);
      return 1;
    }
    lua_createtable(L, 0, 4);
    const char* axes[] = {"x", "y", "z"};
    for (size_t a = 0; a < 3; ++a) {
      lua_pushnumber(L, view->look[a]);
      lua_setfield(L, -2, axes[a]);
    }
    lua_pushlstring(L, view->domain.data(), view->domain.size());
    lua_setfield(L, -2, "domain");
    return 1;
  });
  lua_setfield(L, game, "look_direction");
  lua::push_function(L, [world = vm.slots().world_read, seed_cell = vm.seed_cell(), cache = vm.star_cache(),
                         domains = vm.slots().domain, clock = vm.slots().sound_clock](lua_State* L) {
    // The view comes first, so a bad UUID or a poisoned lease raises even while the seed is
    // unknown.
    const std::optional<PlayerView> view = player_view_arg(L, *world, "star_in_view");
    if (!view) {
      lua_pushnil(L);
      return 1;
    }
    auto catalogue = star_catalogue(*seed_cell, *cache);
    if (!catalogue) {
      lua_pushnil(L);
      return 1;
    }
    const std::array<int64_t, 3> observer = observer_position(*domains, view->domain, catalogue->first);
    const auto time = static_cast<float>(clock_time(*clock));
    const std::optional<StarSighting> sighting = star_in_view(catalogue->second->stars(), observer, view->look, time);
    if (!sighting) {
      lua_pushnil(L);
      return 1;
    }
    lua_createtable(L, 0, 2);
    lua_pushinteger(L, sighting->id);
    lua_setfield(L, -2, "id");
    lua_pushnumber(L, sighting->alignment);
    lua_setfield(L, -2, "alignment");
    return 1;
  });
  lua_setfield(L, game, "star_in_view");
}

}  // namespace varnok::script
