-- SPDX-FileCopyrightText: {{COPYRIGHT}}
-- SPDX-License-Identifier: {{LICENSE}}
--
-- {{MOD_NAME}}: one example of each kind of thing a mod registers. The engine
-- runs this file once, when the world starts; everything is registered here,
-- and then the registration window closes for good. The functions passed to
-- the register_on_* calls run later, on the server's simulation thread, each
-- under an instruction budget.
--
-- stubs/game.lua documents every function of `game`; AGENTS.md explains the
-- rules behind them.

-- 1. A block. register_block gives back the block's material id for this
-- session: compare materials with it, never with a number you wrote down,
-- because ids are handed out afresh at every start. The string id
-- "beacon" becomes "{{MOD_ID}}:beacon" to everyone else. Textures are paths
-- inside this mod; light_emit makes the block a light source (0..15 a
-- channel).
local beacon = game.register_block{
  id = "beacon",
  name = "Beacon",
  description = "A block this mod brought. Dig it, place it, use it.",
  textures = { all = "textures/block.png" },
  light_emit = { r = 6, g = 14, b = 15 },
}

-- 2. A tool. A tool is a way of shaping the world with the held hand; the
-- brush says what it shapes, and `default` hands it to every player who
-- joins.
game.register_tool{
  id = "hand",
  brush = "block",
  speed_multiplier = 1.0,
  default = true,
}

-- 3. A sound. Clients download the file with the mod's other assets; the
-- server only ever names the sound. A little pitch variance keeps a sound
-- heard often from grating.
game.register_sound{
  id = "ping",
  file = "sounds/ping.wav",
  gain = 0.8,
  pitch_variance = 0.1,
}

-- 4. An action. A mod names what it wants to react to; the engine owns the
-- keys and lets each player rebind the action. default_key is only a
-- suggestion.
game.register_action{
  id = "wave",
  default_key = "KeyJ",
  description = "Wave: open this mod's dialog",
}

-- 5. Reacting to the action: actions arrive qualified with the mod's id, and
-- both presses and releases arrive, so look at `pressed`. A dialog is a
-- widget tree the client lays out and draws; the server hears back only
-- which widget was used.
game.register_on_action(function(event)
  if event.id ~= game.mod_id .. ":wave" or not event.pressed then
    return
  end
  game.show_dialog{
    player = event.player,
    form = "wave",
    tree = {
      type = "container",
      direction = "column",
      gap = 8,
      padding = 12,
      children = {
        { type = "label", text = "Hello from " .. game.mod_id },
        { type = "button", name = "mark", text = "A beacon to place, and one at my feet" },
        { type = "button", name = "done", text = "Close" },
      },
    },
  }
end)

-- 6. The dialog's answers. Only the mod that showed a form hears its events.
-- An entity is anything in the world that is not a block: here a dropped
-- beacon one block above the player, with a small collider so it rests on
-- the ground.
-- "closed" is the player asking to close the window (Escape, or its Close
-- button): the server closes the window whatever a mod does with it.
game.register_on_dialog_event(function(event)
  if event.form ~= game.mod_id .. ":wave" or (event.kind ~= "pressed" and event.kind ~= "closed") then
    return
  end
  if event.kind == "pressed" and event.name == "mark" then
    local body_id = game.player_entity(event.player)
    local body = body_id and game.entity(body_id)
    if body then
      local pos = body.pos
      game.spawn_entity{
        pos = { x = pos.x, y = pos.y + 1, z = pos.z },
        -- A whole block is 27 units: quantities are integers, never fractions.
        item = { material = beacon, units = 27 },
        collider = { width = 0.5, height = 0.5 },
      }
      game.play_sound{ sound = "ping", pos = { x = pos.x, y = pos.y, z = pos.z } }
    end
    -- And one into the player's inventory, to place: a mod hands out what its players hold.
    game.give(event.player, { material = beacon, units = 27 })
  end
  game.close_dialog{ player = event.player, form = "wave" }
end)

-- 7. Using a block. The event names the cell that was used, in cells: three
-- to a block along each axis. Returning a value says the use was handled
-- ("" adds nothing to say); returning nothing lets other mods have a go.
game.register_on_use(function(event)
  if event.material ~= beacon then
    return
  end
  game.chat_to(event.player, "the beacon hums")
  game.play_sound{
    sound = "ping",
    pos = { x = event.x / 3, y = event.y / 3, z = event.z / 3 },
  }
  return ""
end)

-- 8. Players arriving. Every mod hears every join.
game.register_on_player_join(function(event)
  game.chat_to(event.player, "{{MOD_NAME}} is loaded: press the wave key for a beacon to place.")
end)

-- Terrain is left to whichever world mod this one is loaded beside.
