// The stars as mods see them: `game.stars()` lists the world's star catalogue
// and `game.world_position()` answers where the overworld sits in the
// universe. Both follow from the world seed, so they answer nil until the host
// installs it. One catalogue is built per VM and seed, and shared.
// `game.look_direction(player)` answers { x, y, z, domain } of where a player
// looks, and `game.star_in_view(player)` { id, alignment } of the catalogue
// star nearest that look, seen from the player's domain at the time of day.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/panic.h"
#include "core/script/host_slots.h"
#include "core/script/lua.h"
#include "core/stars.h"

namespace varnok::script {

class ModVm;

class StarCatalogue {
 public:
  explicit StarCatalogue(std::vector<Star> stars) : stars_(std::move(stars)) {}
  const std::vector<Star>& stars() const { return stars_; }

 private:
  std::vector<Star> stars_;
};

// The world seed and its catalogue, built on first use and rebuilt only for
// another seed; none while there is no seed or either lock is poisoned.
std::optional<std::pair<uint64_t, std::shared_ptr<const StarCatalogue>>> star_catalogue(SeedCell& seed_cell,
                                                                                         Guarded<StarCache>& cache);

// Sets `stars`, `world_position`, `look_direction` and `star_in_view` in the
// `game` table at `game`. The last two answer nil while the player is not
// connected or no world is lent, and raise the world lease's poisoning.
void install_star_api(lua_State* L, ModVm& vm, int game);

}  // namespace varnok::script
