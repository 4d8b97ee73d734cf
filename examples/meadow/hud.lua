-- The meadow's hotbar: nine slots along the bottom of the screen, the
-- selected one framed in white, each with its block's icon and how many
-- blocks it holds, and the selected stack's name above the row.
--
-- This file runs on the player's machine, in the HUD's own small sandbox, once
-- a frame. It only draws what the `state` table says; the server tells it
-- nothing else. At most 43 draw commands a frame, of the 512 all HUDs share.

-- Sizes in the canvas's virtual pixels (1080 high at every window size).
local SLOT = 64
local GAP = 6
local BELOW = 18   -- from the bottom of the screen to the bottom of the slots
local TEXT = 22

-- With a bottom anchor, y counts up from the bottom of the screen to the top
-- edge of what is drawn, and x from the middle of the screen to its left edge.
local function rect(x, top, w, h, colour)
  hud.rect{anchor = "bottom", x = x, y = top, w = w, h = h, colour = colour}
end

local function shadowed(x, top, text, size)
  hud.text{anchor = "bottom", x = x + 2, y = top - 2, text = text, size = size, colour = {0, 0, 0, 200}}
  hud.text{anchor = "bottom", x = x, y = top, text = text, size = size}
end

-- "32", or "5/27" for less than a block: 27 units make a block.
local function short_count(stack)
  if stack.count then return tostring(stack.count) end
  if stack.blocks == 0 then return stack.nodes .. "/27" end
  return tostring(stack.blocks)
end

-- A stack's `name` is its block's qualified id, "meadow:water_block": shown
-- as "Water block".
local function display_name(id)
  local name = id:match(":(.+)$") or id
  name = name:gsub("_", " ")
  return name:sub(1, 1):upper() .. name:sub(2)
end

local function long_count(stack)
  if stack.count then return stack.count .. " pieces" end
  if stack.blocks == 0 then return stack.nodes .. "/27 of a block" end
  local text = stack.blocks == 1 and "1 block" or stack.blocks .. " blocks"
  if stack.nodes > 0 then text = text .. " and " .. stack.nodes .. "/27" end
  return text
end

hud.on_draw(function(state)
  local slots = state.slots
  local row = slots * SLOT + (slots - 1) * GAP
  local left = -(row // 2)
  local top = BELOW + SLOT

  rect(left - 8, top + 8, row + 16, SLOT + 16, {0, 0, 0, 110})
  for i = 1, slots do
    local x = left + (i - 1) * (SLOT + GAP)
    rect(x, top, SLOT, SLOT, {40, 40, 40, 215})
    if i == state.selected then
      -- A frame around the slot, not a square under it: through the slot's see-through fill a
      -- white square would read as a grey item in an empty slot.
      local white = {255, 255, 255, 235}
      rect(x - 4, top + 4, SLOT + 8, 4, white)
      rect(x - 4, top - SLOT, SLOT + 8, 4, white)
      rect(x - 4, top, 4, SLOT, white)
      rect(x + SLOT, top, 4, SLOT, white)
    end
    local stack = state.carried[i]
    if stack then
      hud.icon{anchor = "bottom", x = x + 8, y = top - 6, size = SLOT - 16, material = stack.material,
               shape = stack.shape, cells = stack.cells}
      local count = short_count(stack)
      -- The font's digits are about half as wide as they are tall.
      shadowed(x + SLOT - 6 - #count * (TEXT // 2), BELOW + TEXT + 4, count, TEXT)
    end
  end

  local held = state.carried[state.selected]
  if held then
    local line = display_name(held.name) .. " · " .. long_count(held)
    shadowed(-(#line * 6), top + 16 + 26, line, 24)
  end
end)
