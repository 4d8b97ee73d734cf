#include "core/script/api/stars.h"

#include "core/script/mod_vm.h"

namespace varnok::script {

namespace {

std::optional<uint64_t> world_seed(SeedCell& cell) {
  auto seed = cell.lock();
  if (!seed.ok()) return std::nullopt;
  return **seed;
}

}  // namespace

std::optional<std::pair<uint64_t, std::shared_ptr<const StarCatalogue>>> star_catalogue(SeedCell& seed_cell,
                                                                                         Guarded<StarCache>& cache) {
  const std::optional<uint64_t> seed = world_seed(seed_cell);
  if (!seed) return std::nullopt;
  auto held = cache.lock();
  if (!held.ok()) return std::nullopt;
  StarCache& stars = **held;
  if (!stars.stars || stars.seed != *seed) {
    stars.stars = std::make_shared<const StarCatalogue>(generate_star_field(*seed));
    stars.seed = *seed;
  }
  return std::pair{*seed, stars.stars};
}

void install_star_api(lua_State* L, ModVm& vm, int game) {
  game = lua_absindex(L, game);
  lua::push_function(L, [seed_cell = vm.seed_cell(), cache = vm.star_cache()](lua_State* L) {
    auto catalogue = star_catalogue(*seed_cell, *cache);
    if (!catalogue) {
      lua_pushnil(L);
      return 1;
    }
    const std::vector<Star>& stars = catalogue->second->stars();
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
      lua_setfield(L, -2, "magnitude");
      lua_pushnumber(L, star.warmth);
      lua_setfield(L, -2, "warmth");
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
}

}  // namespace varnok::script
