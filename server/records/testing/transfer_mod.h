// A mod that moves units between pairs of records every tick, for tests that
// stop a server at any moment (kill -9 included) and count what a restart
// finds: containers `a/<i>` and `b/<i>`, stored keys `ka/<i>` and `kb/<i>`,
// and container `x/<i>` with stored key `kx/<i>`. Each pair holds `each`
// units between its two records; a move takes one unit out of one record
// and puts it into the other in the same tick.
//
// Its first tick either sets every pair up in that one tick and logs "set
// up", or finds them and logs what it found, as
// "pairs off: containers C, keys K, across X; units U" (the pairs whose sum
// is not `each`, and what all of them hold beyond what they should). Then it
// logs "moving" and moves units of each kind every tick, a pair after the
// other.
#pragma once

#include <cstdint>
#include <string>

namespace varnok::testing {

// The records weigh enough (full-size containers, stored values padded to
// some kilobytes) that a save's round takes several ticks, and more changes
// in a tick than one slice takes, while the mod's calls stay well within its
// share of a tick.
struct TransferPairs {
  int containers = 512;  // pairs of containers
  int keys = 512;        // pairs of stored keys
  int across = 512;      // pairs of a container and a stored key
  int each = 20;
  int slots = 256;   // of each container
  int pad = 8000;    // bytes after the number in each stored value
  // Moves of each kind a tick.
  int container_moves = 64;
  int key_moves = 64;
  int across_moves = 64;
};

inline constexpr const char* kTransferSetUp = "set up";
inline constexpr const char* kTransferFound = "pairs off: ";
inline constexpr const char* kTransferMoving = "moving";
inline constexpr const char* kTransferWhole = "pairs off: containers 0, keys 0, across 0; units 0";

inline std::string transfer_mod(const TransferPairs& p) {
  return "local PAIRS, KEY_PAIRS, CROSS, EACH = " + std::to_string(p.containers) + ", " + std::to_string(p.keys) +
         ", " + std::to_string(p.across) + ", " + std::to_string(p.each) + "\nlocal SLOTS, PAD = " + std::to_string(p.slots) + ", string.rep('.', " + std::to_string(p.pad) +
         ")\nlocal MOVES = {" +
         std::to_string(p.container_moves) + ", " + std::to_string(p.key_moves) + ", " + std::to_string(p.across_moves) +
         "}\n" + R"(
game.register_block{id = 'ore'}
local ore = game.mod_id .. ':ore'
local store = game.storage
local function held(name)
  local total = 0
  for _, stack in ipairs(game.container(name) or {}) do total = total + stack.units end
  return total
end
local function stored(name)
  local v = store.get(name)
  return v and tonumber(v:match('^%d+')) or 0
end
local function keep(name, units) store.set(name, string.format('%d', units) .. PAD) end
local function fill(name, units)
  game.make_container(name, SLOTS)
  if units > 0 then game.container_give(name, {material = ore, units = units, slot = 1}) end
end
-- One unit from one record of the pair to the other, whichever way it can.
local function move_held(from, to)
  if game.container_take(from, {material = ore, units = 1}) == 1 then
    game.container_give(to, {material = ore, units = 1, slot = 1})
    return true
  end
  return false
end
local function move_stored(from, to)
  local v = stored(from)
  if v <= 0 then return false end
  keep(from, v - 1)
  keep(to, stored(to) + 1)
  return true
end
local function held_to_stored(from, to)
  if game.container_take(from, {material = ore, units = 1}) ~= 1 then return false end
  keep(to, stored(to) + 1)
  return true
end
local function stored_to_held(from, to)
  local v = stored(from)
  if v <= 0 then return false end
  keep(from, v - 1)
  game.container_give(to, {material = ore, units = 1, slot = 1})
  return true
end
local started, said = false, false
local at = {0, 0, 0}
local function next_of(kind, count)
  at[kind] = at[kind] % count + 1
  return at[kind]
end
game.register_on_tick(function()
  if not started then
    started = true
    if #game.containers('a/') > 0 or #game.containers('x/') > 0 then
      local off, net = {0, 0, 0}, 0
      local function check(kind, sum)
        if sum ~= EACH then off[kind] = off[kind] + 1 net = net + sum - EACH end
      end
      for i = 1, PAIRS do check(1, held('a/' .. i) + held('b/' .. i)) end
      for i = 1, KEY_PAIRS do check(2, stored('ka/' .. i) + stored('kb/' .. i)) end
      for i = 1, CROSS do check(3, held('x/' .. i) + stored('kx/' .. i)) end
      game.log(string.format('pairs off: containers %d, keys %d, across %d; units %d', off[1], off[2], off[3], net))
    else
      for i = 1, PAIRS do fill('a/' .. i, EACH) fill('b/' .. i, 0) end
      for i = 1, KEY_PAIRS do keep('ka/' .. i, EACH) keep('kb/' .. i, 0) end
      for i = 1, CROSS do fill('x/' .. i, EACH) keep('kx/' .. i, 0) end
      game.log('set up')
    end
    return
  end
  if not said then said = true game.log('moving') end
  for _ = 1, PAIRS > 0 and MOVES[1] or 0 do
    local i = next_of(1, PAIRS)
    local _ = move_held('a/' .. i, 'b/' .. i) or move_held('b/' .. i, 'a/' .. i)
  end
  for _ = 1, KEY_PAIRS > 0 and MOVES[2] or 0 do
    local i = next_of(2, KEY_PAIRS)
    local _ = move_stored('ka/' .. i, 'kb/' .. i) or move_stored('kb/' .. i, 'ka/' .. i)
  end
  for _ = 1, CROSS > 0 and MOVES[3] or 0 do
    local i = next_of(3, CROSS)
    local _ = held_to_stored('x/' .. i, 'kx/' .. i) or stored_to_held('kx/' .. i, 'x/' .. i)
  end
end)
)";
}

}  // namespace varnok::testing
