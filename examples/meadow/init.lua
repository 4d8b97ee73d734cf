-- Meadow: gentle hills around the spawn, ponds in the hollows, a hand that
-- digs, and a few blocks handed to every player who joins.

-- The blocks. Each texture is a 16 x 16 PNG inside this mod.
local stone = game.register_block{id = "stone", name = "Stone", textures = {all = "textures/stone.png"},
                                  hardness = 1.5}
local dirt = game.register_block{id = "dirt", name = "Dirt", textures = {all = "textures/dirt.png"}}
local grass = game.register_block{id = "grass", name = "Grass", textures = {all = "textures/grass.png"}}
game.register_block{id = "sand", name = "Sand", textures = {all = "textures/sand.png"}, hardness = 0.5}
game.register_block{id = "planks", name = "Planks", textures = {all = "textures/planks.png"}}

-- Water: a fluid drawn as its own block, which light and sight pass through.
game.register_block{id = "water_block", name = "Water", textures = {all = "textures/water.png"},
                    transparent = true, passable = true}
game.register_fluid{id = "water", material = "water_block", opacity = 0.6, color = {r = 48, g = 96, b = 200}}

-- The hand: with nothing held, the left button digs a whole block.
game.register_tool{id = "hand", name = "Hand", brush = "block", speed_multiplier = 2, default = true}

-- The terrain stays below height 0, so the spawn at the origin is always in
-- the open: hills of dirt under a layer of grass, stone three blocks down,
-- and water in every hollow below height -5.
local hills = {octaves = 3, frequency = 0.02, amplitude = 5, base = -5}
local rock = {octaves = 3, frequency = 0.02, amplitude = 5, base = -8}
game.register_on_generate(function(buf, pos)
  if pos.y > 0 then return end
  buf:fill_below_heightmap(game.noise_heightmap(pos, hills), dirt)
  buf:fill_below_heightmap(game.noise_heightmap(pos, rock), stone)
  buf:fill_cover(grass)
  buf:fill_fluid_below(-5, game.mod_id .. ":water")
end)

-- Something to build with.
game.register_on_player_join(function(e)
  for _, id in ipairs{"planks", "stone", "sand", "dirt"} do
    game.give(e.player, {material = game.mod_id .. ":" .. id, units = 27 * 32})
  end
  game.chat_to(e.player, "Welcome to the meadow: the left button digs, the right one places.")
end)
