#include "bench/load/terrain.h"

#include <fstream>
#include <string>
#include <system_error>

namespace varnok::load {
namespace {

constexpr std::string_view kManifest = R"(id = "load_terrain"
name = "load_terrain"
version = "0.1.0"
)";

constexpr std::string_view kFlatInit = R"(local stone = game.register_block{id = 'stone'}
game.register_on_generate(function(buf)
  for y = 0, 7 do
    for z = 0, 15 do
      for x = 0, 15 do buf:set_block(x, y, z, stone) end
    end
  end
end)
local function surface(x, z) return 8 end
)";

// The field is the height (a 2D noise of amplitude 40 around y = 0) less the
// block's y, plus a 3D noise of amplitude 8; where it is positive there is
// ground, its top block grass, the next three dirt and stone below.
constexpr std::string_view kNoiseInit = R"(local stone = game.register_block{id = 'stone'}
local dirt = game.register_block{id = 'dirt'}
local grass = game.register_block{id = 'grass'}
local ground = game.density{op = 'add',
  a = {op = 'sub', a = {op = 'noise2', stream = 'height', amplitude = 40, frequency = 0.006}, b = {op = 'y'}},
  b = {op = 'noise', stream = 'detail', amplitude = 8, frequency = 0.04}}
local bands = {{above = 0, material = grass}, {above = 1, material = dirt}, {above = 4, material = stone}}
game.register_on_generate(function(buf)
  buf:fill_palette(ground, bands)
end)
-- The block over the column's highest ground (the field is sampled at block
-- corners); the scan covers every height the field reaches.
local function surface(x, z)
  for y = 56, -56, -1 do
    if ground:at(x, y, z, game.world_seed) > 0 then return y + 1 end
  end
  return -56
end
)";

// Every arriving player is moved onto a block column of its own in the spawn
// chunk, standing on the ground there. Left where they join, the players
// would share one spot, and a crowd eased apart keeps moving long after the
// joins: idle means players standing still.
constexpr std::string_view kSpreadArrivals = R"(local arrivals = 0
game.register_on_player_join(function(e)
  local x, z = arrivals % 16, (arrivals // 16) % 16
  arrivals = arrivals + 1
  game.move_player(e.player, {x = x + 0.5, y = surface(x, z), z = z + 0.5})
end)
)";

constexpr std::string_view kRequestHooks = R"(game.register_action{id = 'wave', description = 'Wave'}
game.register_setting{id = 'speed', name = 'Speed', options = {'slow', 'fast'}, default = 0}
local shown = {}
game.register_on_use(function(ev)
  if not shown[ev.player] then
    shown[ev.player] = game.show_dialog{player = ev.player, form = 'f', tree = {type = 'container',
      direction = 'column', children = {{type = 'button', name = 'b', text = 'B'}}}}
  end
  return ''
end, {anywhere = true})
game.register_on_action(function() end)
game.register_on_dialog_event(function() end)
game.register_on_place(function() return '' end)
game.register_on_punch(function() end)
)";

Status write_file(const std::filesystem::path& path, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return Error("could not create " + path.parent_path().string() + ": " + ec.message());
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) return Error("could not write " + path.string());
  return {};
}

}  // namespace

std::optional<Terrain> terrain_named(std::string_view name) {
  if (name == "flat") return Terrain::Flat;
  if (name == "noise") return Terrain::Noise;
  return std::nullopt;
}

std::string_view terrain_name(Terrain terrain) { return terrain == Terrain::Flat ? "flat" : "noise"; }

Status write_terrain_mod(const std::filesystem::path& mods, Terrain terrain, bool requests) {
  VARNOK_TRY(write_file(mods / "load_terrain/mod.toml", kManifest));
  std::string init(terrain == Terrain::Flat ? kFlatInit : kNoiseInit);
  init += kSpreadArrivals;
  if (requests) init += kRequestHooks;
  return write_file(mods / "load_terrain/init.lua", init);
}

}  // namespace varnok::load
