-- Meadow: gentle hills with ponds and trees under a sky that turns from day
-- to a starry night; a hotbar on screen, an inventory on E, a lamp to build
-- with, sounds when digging and placing, and every player back where they
-- left. README.md beside this file walks through how each part is made.

local MOD = game.mod_id

-- The blocks. Each texture is a 16 x 16 PNG inside this mod.
local stone = game.register_block{id = "stone", name = "Stone", textures = {all = "textures/stone.png"},
                                  hardness = 1.5}
local dirt = game.register_block{id = "dirt", name = "Dirt", textures = {all = "textures/dirt.png"}}
local grass = game.register_block{id = "grass", name = "Grass", textures = {all = "textures/grass.png"}}
game.register_block{id = "sand", name = "Sand", textures = {all = "textures/sand.png"}, hardness = 0.5}
game.register_block{id = "planks", name = "Planks", textures = {all = "textures/planks.png"}}
local log = game.register_block{id = "log", name = "Log", textures = {all = "textures/log.png"}, hardness = 1.2}
-- Leaves are drawn with holes and dim the light that passes a little.
local leaves = game.register_block{id = "leaves", name = "Leaves", textures = {all = "textures/leaves.png"},
                                   hardness = 0.3, cutout = true, light_falloff = 2}
-- The lamp gives off a warm light, the only light there is at night.
game.register_block{id = "lamp", name = "Lamp", textures = {all = "textures/lamp.png"}, hardness = 0.5,
                    light_emit = {r = 15, g = 12, b = 7}}

-- Water: a fluid drawn as its own block, which light and sight pass through.
game.register_block{id = "water_block", name = "Water", textures = {all = "textures/water.png"},
                    transparent = true, passable = true}
game.register_fluid{id = "water", material = "water_block", opacity = 0.6, color = {r = 48, g = 96, b = 200}}

-- The hand: with nothing held, the left button digs a whole block.
game.register_tool{id = "hand", name = "Hand", brush = "block", speed_multiplier = 2, default = true}

-- The main inventory: the nine hotbar slots and a bag of 27 behind them.
local HOTBAR, BAG = 9, 27
game.set_main_slots(HOTBAR + BAG)

-- ---------------------------------------------------------------------------
-- The sky: a twenty-minute day. Between the keyframes the colours blend;
-- from 0.30 to 0.70 the day stands still at full light, and at night the
-- stars come out and a faint moonlight stays.
-- ---------------------------------------------------------------------------
local night = {sky = {0.02, 0.03, 0.08}, sun = {0.45, 0.5, 0.7}, intensity = 0.15, stars = 1}
local day = {sky = {0.52, 0.72, 0.95}, sun = {1.0, 0.97, 0.9}, intensity = 1.0, stars = 0}
local function at(time, look) return {time = time, sky = look.sky, sun = look.sun, intensity = look.intensity,
                                      stars = look.stars} end
game.register_sky{
  day_length_ticks = 20 * 60 * 20,
  start_time = 0.3,
  keyframes = {
    at(0.0, night), at(0.2, night),
    {time = 0.25, sky = {0.85, 0.55, 0.4}, sun = {1.0, 0.7, 0.45}, intensity = 0.55, stars = 0.3},
    at(0.3, day), at(0.7, day),
    {time = 0.75, sky = {0.9, 0.5, 0.35}, sun = {1.0, 0.6, 0.4}, intensity = 0.5, stars = 0.3},
    at(0.8, night), at(1.0, night),
  },
}

-- ---------------------------------------------------------------------------
-- The terrain stays below height 0, so the spawn at the origin is always in
-- the open: hills of dirt under a layer of grass, stone three blocks down,
-- water in every hollow below height -5 and trees on the dry grass.
-- ---------------------------------------------------------------------------

-- Positive in the ground: the hills' height (-10 to 0) less the height asked.
local ground = game.density{op = "sub",
  a = {op = "add", a = {op = "mul", a = {op = "noise2", octaves = 3, frequency = 0.02}, b = {op = "const", value = 5}},
       b = {op = "const", value = -5}},
  b = {op = "y"}}

-- Trees stand above the water line and keep 12 blocks (along the axes) clear
-- around the spawn.
local dry_and_away = game.density{op = "min",
  a = {op = "add", a = {op = "y"}, b = {op = "const", value = 5}},
  b = {op = "sub", a = {op = "add", a = {op = "abs", a = {op = "x"}}, b = {op = "abs", a = {op = "z"}}},
       b = {op = "const", value = 12}}}

-- A tree: a trunk of whole log blocks and a round crown of leaves cut at cell
-- resolution, so its edge is rounded rather than blocky. The root is the
-- ground block the tree grows from.
local function tree(height, crown)
  local shapes = {}
  for dy = 1, height do
    shapes[#shapes + 1] = {kind = "cells", at = {0, dy, 0}, mask = game.OCCUPANCY_FULL, material = log, priority = 1}
  end
  shapes[#shapes + 1] = {kind = "ellipsoid", material = leaves, centre = {0.5, height + 0.5, 0.5},
                         radii = {crown, crown * 0.85, crown}, rough = 0.3}
  return game.schematic_shapes(shapes)
end
local trees = {tree(4, 2.2), tree(5, 2.6), tree(4, 2.2)}

game.register_on_generate(function(buf, pos)
  if pos.y > 0 then return end
  -- The field's bounds over the chunk tell whether any ground reaches it.
  if not ground:bounds(pos).all_empty then
    buf:fill_palette(ground, {{above = 0, material = dirt}, {above = 3, material = stone}})
    buf:fill_cover(grass)
  end
  if pos.y < 0 then buf:fill_fluid_below(-5, MOD .. ":water") end
  -- Trees grow from the chunk holding the surface into the one above it.
  if pos.y >= -1 then
    buf:scatter{depth = ground, stand = dry_and_away, schematics = trees, cell = 12, chance = 0.45, salt = 11}
  end
end)

-- ---------------------------------------------------------------------------
-- Sounds: the mod's own small Ogg files, played where a block is dug or
-- placed. Events give cells (three to a block); sounds play at block centres.
-- ---------------------------------------------------------------------------
game.register_sound{id = "dig", file = "sounds/dig.ogg", gain = 0.8, pitch_variance = 0.15}
game.register_sound{id = "place", file = "sounds/place.ogg", gain = 0.8, pitch_variance = 0.1}

local function block_centre(e)
  return {x = (e.x // 3) + 0.5, y = (e.y // 3) + 0.5, z = (e.z // 3) + 0.5}
end
game.register_on_dig_complete(function(e)
  game.play_sound{sound = MOD .. ":dig", pos = block_centre(e), radius = 24}
end)
game.register_on_place(function(e)
  game.play_sound{sound = MOD .. ":place", pos = block_centre(e), radius = 24}
end)

-- ---------------------------------------------------------------------------
-- The hotbar on screen: a HUD script that every client downloads and runs
-- each frame. The reserve keeps the engine's sheets clear of it.
-- ---------------------------------------------------------------------------
game.register_hud_script{file = "hud.lua", reserve = 130}

-- ---------------------------------------------------------------------------
-- The inventory: E opens a dialog showing the bag and the hotbar. The engine
-- moves the stacks when slots are clicked and gives the dialog its Close
-- button; the mod builds it and closes it when asked to.
-- ---------------------------------------------------------------------------
game.register_action{id = "inventory", default_key = "KeyE", description = "Open or close the inventory"}

local FORM = "inventory"
local open = {}  -- player -> true while their inventory is open

local function inventory_dialog()
  local function grid(first, count)
    return {type = "item_grid", view = "player:main", columns = HOTBAR, first = first, count = count}
  end
  return {type = "container", direction = "column", gap = 10, padding = 18, children = {
    {type = "label", text = "Inventory", style = {text_size = 28}},
    grid(HOTBAR + 1, BAG),
    {type = "label", text = "Hotbar"},
    grid(1, HOTBAR),
    {type = "label", text = "Click a stack to take it and a slot to put it down."},
    {type = "label", text = "Shift-click sends a stack across; Escape closes."},
  }}
end

game.register_on_action(function(e)
  if e.id ~= MOD .. ":inventory" or not e.pressed then return end
  if open[e.player] then
    game.close_dialog{player = e.player, form = FORM}
    open[e.player] = nil
  elseif game.show_dialog{player = e.player, form = FORM, tree = inventory_dialog(), compact = true} then
    open[e.player] = true
  end
end)

-- "closed" is the player asking to close it (Escape, or the Close button):
-- the server closes the window whatever a mod does, so the mod only forgets it.
game.register_on_dialog_event(function(e)
  if e.form == MOD .. ":" .. FORM and e.kind == "closed" then
    game.close_dialog{player = e.player, form = FORM}
    open[e.player] = nil
  end
end)

-- ---------------------------------------------------------------------------
-- Coming back where you left. A player's body is gone by the time the leave
-- hook runs, so the mod notes where each player stands and looks twice a
-- second, writes that to its storage when they leave (the server's stop says
-- goodbye to everyone the same way), and moves them back when they join.
-- ---------------------------------------------------------------------------
local present = {}  -- player -> {x, y, z, look = {x, y, z}, slot} last seen

-- Which hotbar slot (from 1) the player holds. The API tells the stack in the hand, not the
-- slot, so the slot is the one holding that stack; of several alike (two empty slots, say) the
-- one nearest the slot noted last, which a step of the wheel keeps right.
local function same_stack(a, b)
  if a == nil or b == nil then return a == b end
  return a.material == b.material and a.units == b.units and a.shape == b.shape and a.detail == b.detail
end
local function selected_slot(player, last)
  local held = game.held(player)
  local best, best_distance
  for n = 1, HOTBAR do
    if same_stack(game.slot(player, "player:main", n), held) then
      local distance = math.abs(n - (last or 1))
      if not best or distance < best_distance then best, best_distance = n, distance end
    end
  end
  return best or last
end

local function whereabouts(player, last_slot)
  local body = game.player_entity(player)
  local entity = body and game.entity(body)
  local look = game.look_direction(player)
  if not entity or not look then return nil end
  return {x = entity.pos.x, y = entity.pos.y, z = entity.pos.z, look = {x = look.x, y = look.y, z = look.z},
          slot = selected_slot(player, last_slot)}
end

local function key(player, field) return "player:" .. player .. ":" .. field end

-- Each player wears a colour of their own, the same every time they come: the body is the
-- engine's plain figure, tinted.
local COLOURS = {{0.86, 0.42, 0.32}, {0.32, 0.56, 0.88}, {0.42, 0.74, 0.36}, {0.90, 0.76, 0.30},
                 {0.66, 0.44, 0.84}, {0.30, 0.76, 0.74}, {0.92, 0.56, 0.72}, {0.62, 0.50, 0.36}}
local function colour_of(player)
  local sum = 0
  for i = 1, #player do sum = (sum * 31 + player:byte(i)) % 65521 end
  local c = COLOURS[sum % #COLOURS + 1]
  return {r = c[1], g = c[2], b = c[3]}
end

-- A new player who would stand inside someone already there is put on the first free spot of
-- open ground in rings around the spawn: dry land, no tree, at least two blocks from anyone.
local SPOTS = {}
for ring = 1, 4 do
  for k = 0, 7 do
    local angle = k * math.pi / 4
    SPOTS[#SPOTS + 1] = {x = math.floor(3 * ring * math.cos(angle) + 0.5), z = math.floor(3 * ring * math.sin(angle) + 0.5)}
  end
end
local function crowded(player, x, z)
  for other in pairs(present) do
    local body = other ~= player and game.player_entity(other)
    local entity = body and game.entity(body)
    if entity and (entity.pos.x - x) ^ 2 + (entity.pos.z - z) ^ 2 < 4 then return true end
  end
  return false
end
-- Answers whether that is settled: the ground around may not be loaded yet, and then the next
-- tick asks again, for a few seconds.
local function spread_out(player, entity, tries)
  if not crowded(player, entity.pos.x, entity.pos.z) then return true end
  local cx, cz = math.floor(entity.pos.x), math.floor(entity.pos.z)
  local unknown = false
  for _, spot in ipairs(SPOTS) do
    local x, z = cx + spot.x, cz + spot.z
    if not crowded(player, x + 0.5, z + 0.5) then
      local top = game.surface_at{x = x, z = z, from = math.floor(entity.pos.y) + 4, depth = 24}
      if top and not top.fluid and top.material ~= leaves and top.material ~= log then
        game.move_player(player, {x = x + 0.5, y = top.y + 1, z = z + 0.5})
        return true
      end
      unknown = unknown or top == nil
    end
  end
  return not unknown or tries > 100
end

-- A player's body may come after the join hook: what needs it waits for it here.
local arriving = {}  -- player -> {new = true when they have never been here, tries}
local function welcome_body(player, arrival)
  local body = game.player_entity(player)
  local entity = body and game.entity(body)
  if not entity then return false end
  if not arrival.tinted then
    game.set_entity(body, {tint = colour_of(player)})
    arrival.tinted = true
  end
  arrival.tries = (arrival.tries or 0) + 1
  return not arrival.new or spread_out(player, entity, arrival.tries)
end

local function greet(player, arrival)
  game.chat_to(player, arrival.greeting)
end

local NOTE_EVERY = 10
local since_note = 0
game.register_on_tick(function(ticks)
  for player, arrival in pairs(arriving) do
    if welcome_body(player, arrival) then
      arriving[player] = nil
      greet(player, arrival)
    end
  end
  since_note = since_note + ticks
  if since_note < NOTE_EVERY then return end
  since_note = 0
  for player, seen in pairs(present) do
    present[player] = whereabouts(player, seen and seen.slot) or seen
  end
end)

game.register_on_player_join(function(e)
  local p = e.player
  local x, y, z = game.storage.get(key(p, "x")), game.storage.get(key(p, "y")), game.storage.get(key(p, "z"))
  if x and y and z then
    local look = {x = game.storage.get(key(p, "look_x")) or 0, y = game.storage.get(key(p, "look_y")) or 0,
                  z = game.storage.get(key(p, "look_z")) or 1}
    game.move_player(p, {x = x, y = y, z = z}, look)
  end
  -- Said once the body stands in the world, not while the client still loads it: a chat line
  -- stays five seconds, and the first join's line is the only help a newcomer gets.
  local arrival = {new = not (x and y and z)}
  arrival.greeting = arrival.new
    and "Welcome to the meadow: the left button digs, the right one places, E opens the inventory. Type /help for every key."
    or "Welcome back to the meadow."
  if welcome_body(p, arrival) then greet(p, arrival) else arriving[p] = arrival end
  local slot = game.storage.get(key(p, "slot"))
  if slot and slot >= 1 and slot <= HOTBAR then game.select_slot(p, math.floor(slot) - 1) end
  present[p] = {slot = slot}

  -- The starting blocks, given once: the storage remembers who had them.
  if not game.storage.get(key(p, "gift")) then
    for _, gift in ipairs{{"planks", 32}, {"stone", 32}, {"sand", 32}, {"dirt", 32}, {"log", 16}, {"lamp", 8}} do
      game.give(p, {material = MOD .. ":" .. gift[1], units = 27 * gift[2]})
    end
    game.storage.set(key(p, "gift"), true)
  end
end)

game.register_on_player_leave(function(e)
  local p = e.player
  local last = present[p]
  local seen = whereabouts(p, last and last.slot) or last
  present[p] = nil
  arriving[p] = nil
  open[p] = nil
  if not seen then return end
  if seen.slot then game.storage.set(key(p, "slot"), seen.slot) end
  if seen.x == nil then return end
  game.storage.set(key(p, "x"), seen.x)
  game.storage.set(key(p, "y"), seen.y)
  game.storage.set(key(p, "z"), seen.z)
  game.storage.set(key(p, "look_x"), seen.look.x)
  game.storage.set(key(p, "look_y"), seen.look.y)
  game.storage.set(key(p, "look_z"), seen.look.z)
end)
