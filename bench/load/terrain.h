// The terrain mods a load run can generate its world with: each is the one
// mod of the run's temporary world, and each stands every arriving player on
// the ground of a block column of its own in the spawn chunk (at most 256
// players, one column each), so that players left alone stand still.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.h"

namespace varnok::load {

enum class Terrain {
  // The lower half of every chunk is stone and the rest air: never wholly
  // solid, so no chunk hides another and every chunk of a view is sent.
  Flat,
  // Rolling land: a 2D height field of about ±40 blocks with 3D detail of
  // about ±8 on top, grass over dirt over stone. Whole chunks of stone lie
  // under the surface and block sight; the sky above is empty.
  Noise,
};

std::optional<Terrain> terrain_named(std::string_view name);
std::string_view terrain_name(Terrain terrain);

// Writes the mod into `mods/<id>/` under `mods`. With `requests`, it also
// has an action, a setting and a dialog (shown at a player's first use), and
// hooks that hear every kind of request a flooding client sends.
Status write_terrain_mod(const std::filesystem::path& mods, Terrain terrain, bool requests = false);

}  // namespace varnok::load
