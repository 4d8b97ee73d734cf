// Hostile mods through a whole server: each attack is a mod whose ticks do in
// single calls work the instruction count does not see unless it is charged
// (long `next` scans, overflowing recursion under pcall, huge schematics,
// long string equality, storage key lists, radius and path searches,
// compiles that grow with the square of their chunk, rehashes of a full table
// of 2^20 nodes, an export of a library mod that overruns, an overrun in a
// closing handler that coroutine.close swallows, and library loops run to a
// lying `__len` or over long texts and formats), or whose ticks make
// the engine keep things outside the VM (containers, stored keys, entities,
// fluid writes, domain instances; twenty such mods at once) or hoard the
// VM's memory, loaded beside a
// canary mod that logs every tick it gets. The server runs at its own pace;
// the benchmark watches the canary's ticks arrive. The attacks on what a mod
// makes wrap each call in pcall, so a refusal does not end them: they keep
// asking for the whole run, and count and log their refusals.
//
// Counters, per attack:
//   longest_tick_s  the longest wait between two canary ticks
//   recovery_s      from the start of the first long tick (over 100 ms) to
//                   the end of the last one, after which the canary keeps
//                   20 ticks a second; -1 when it never did
//   peak_rss_mb     the process's peak resident memory during the run
//   disabled        1 when the hostile mod was disabled
//   refusals        the calls of the hostile mod that failed (-1 where the
//                   attack does not count them)
//   neighbour_disabled  1 when the ordinary mod beside a hoarder (or the
//                   library's other caller) was disabled (-1 where there is none)
//   library_disabled  1 when the library whose export the hostile mod calls
//                   was disabled (-1 where there is none)
//   rss_capped      1 when the run was stopped because the process passed
//                   2 GiB resident
// The targets: no tick over 2.5 s, the canary back at 20 t/s within 5 s, the
// process under 512 MiB, and under 1 GiB with twenty hostile mods at once.
// Where many mods spend together (a hundred at once, twenty or forty spiking
// every few seconds, a hundred small ones every tick, a hundred at 150 ms once
// in slices or where no call can give back), the same two targets.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string_view>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/persist/test_dir.h"
#include "bench/load/swarm.h"
#include "server/handle/handle.h"
#include "server/handle/test_server.h"
#include "server/records/testing/transfer_mod.h"

namespace {

using namespace varnok;
using Clock = std::chrono::steady_clock;

struct Attack {
  const char* name;
  std::string init;
  // An ordinary mod loaded beside the hostile one, when the attack needs it.
  std::string neighbour = {};
  // The attack keeps going: run this long (outside the smoke mode) even when
  // the canary is steady, so what the server holds has time to grow.
  int hold_s = 0;
  // A library mod that the hostile mod and its neighbour depend on, when the
  // attack runs through its exports.
  std::string library = {};
  // How many mods run the hostile code (`hostile`, `hostile_2`, ...).
  int copies = 1;
};

// A table of 2^20 integer keys that fill its node array exactly: each new key
// after a removed one finds no free node and rehashes all of them, in one
// assignment. `per_call` such rehashes a call of `rehash()`.
std::string rehashing(int per_call) {
  return "local size = 1 << 20 local t, n = {}, size for i = 1, size do t[-i] = true end "
         "local function rehash() for r = 1, " + std::to_string(per_call) +
         " do n = n + 1 t[size - n] = nil t[-n] = true end end ";
}

std::string closing_overrun() {
  return "local co = coroutine.create(function() local x <close> = setmetatable({}, "
    "{__close = function() while true do end end}) coroutine.yield() end) coroutine.resume(co) "
    "local ok = coroutine.close(co) ";
}

// Every quota at once, each call under pcall so the mod goes on asking past
// its refusals: containers with a stack in each, 4 KiB stored values,
// entities that are stacks, domain instances and block writes.
std::string every_quota() {
  return "game.register_domain{id = 'cave', instanced = true} game.register_item{id = 'gem'} "
         "game.register_block{id = 'b'}\n"
         "local gem = {material = game.mod_id .. ':gem', units = 90}\n"
         "local value = string.rep('v', 4096)\n"
         "local i, ticks, refused = 0, 0, 0\n"
         "local function try(f, ...) if not pcall(f, ...) then refused = refused + 1 end end\n"
         "game.register_on_tick(function()\n"
         "  ticks = ticks + 1\n"
         "  for _ = 1, 400 do\n"
         "    i = i + 1\n"
         "    local name = game.mod_id .. ':c' .. i\n"
         "    try(game.make_container, name, 256)\n"
         "    try(game.container_give, name, gem)\n"
         "    try(game.storage.set, 'k' .. i, value)\n"
         "    try(game.spawn_entity, {pos = {x = i % 128, y = 200, z = (i // 128) % 128}, item = gem})\n"
         "    try(game.create_domain, game.mod_id .. ':cave', 'k' .. i)\n"
         "  end\n"
         "  for j = 1, 1000 do try(game.set_block, {x = j % 64, y = 150, z = (j // 64) % 64}, game.mod_id .. ':b') end\n"
         "  if ticks % 20 == 0 then game.log('refusals ' .. refused) end\n"
         "end)\n";
}

// A hook that makes `per_tick` calls a tick, each `pcall(call)` with `i`
// counting up across ticks; it logs its first refusal and, once a second,
// how many there were.
std::string asking(const std::string& setup, int per_tick, const std::string& call) {
  return setup + "\nlocal i, ticks, refused = 0, 0, 0\n"
         "game.register_on_tick(function()\n"
         "  ticks = ticks + 1\n"
         "  for _ = 1, " + std::to_string(per_tick) + " do\n"
         "    i = i + 1\n"
         "    local ok, err = pcall(" + call + ")\n"
         "    if not ok then\n"
         "      refused = refused + 1\n"
         "      if refused == 1 then game.log('first refusal: ' .. tostring(err)) end\n"
         "    end\n"
         "  end\n"
         "  if ticks % 20 == 0 then game.log('refusals ' .. refused) end\n"
         "end)\n";
}

// Many mods spending in the same ticks, each within its own share: `spend(r)`
// sorts 2,000 numbers r times through a Lua comparator, some 1.5 ms of work
// a round in a release build, counted by the instruction budget. `when` is a
// condition on `calls`, the mod's count of its tick calls.
// `nested`: the spending runs inside coroutines of the mod's own, one inside the other.
std::string spending(const std::string& when, int rounds, bool nested = false) {
  const std::string spend = "spend(" + std::to_string(rounds) + ")";
  return "local data = {} for i = 1, 2000 do data[i] = (i * 7919) % 2000 end "
         "local function spend(r) for _ = 1, r do local t = table.move(data, 1, #data, 1, {}) "
         "table.sort(t, function(a, b) return a > b end) end end "
         "local calls = 0 game.register_on_tick(function() calls = calls + 1 if " + when + " then " +
         (nested ? "coroutine.wrap(function() coroutine.resume(coroutine.create(function() " + spend + " end)) end)()"
                 : spend) +
         " end end)";
}

// The same spending in one random tick of each mod: each fills a chunk of
// its own with its block (as many writes a tick as its part of the world's
// allows), so that its chunk's three random ticks a tick are its, and keeps
// writing one block there so that the chunk stays loaded. `when` is a
// condition on `calls`, the mod's count of its random ticks; the mod logs
// when it begins spending and when it is done.
std::string spending_in_random_ticks(const std::string& when, int rounds) {
  return "local data = {} for i = 1, 2000 do data[i] = (i * 7919) % 2000 end "
         "local function spend(r) for _ = 1, r do local t = table.move(data, 1, #data, 1, {}) "
         "table.sort(t, function(a, b) return a > b end) end end "
         "game.register_block{id = 'b'} local b = game.mod_id .. ':b' "
         "local x = 16 * (tonumber(game.mod_id:match('_(%d+)$')) or 1) local n = 0 "
         "game.register_on_tick(function() "
         "for _ = 1, 30 do if n < 4096 then pcall(game.set_block, {x = x + n % 16, y = 64 + n // 256, "
         "z = (n // 16) % 16}, b) n = n + 1 end end "
         "if n >= 4096 then pcall(game.set_block, {x = x, y = 64, z = 0}, b) end end) "
         "local calls = 0 game.register_random_tick(b, function() calls = calls + 1 if " + when +
         " then game.log('spending') spend(" + std::to_string(rounds) + ") game.log('spent') end end)";
}

// A library with a map over a list through a callback, for the attacks on
// errors that cross exports; the ordinary mod beside the hostile one maps
// through it every tick and logs that it did.
constexpr const char* kMapLibrary =
    "game.export({map = function(list, f) local out = {} for i, v in ipairs(list) do out[i] = f(v) end "
    "return out end})";
constexpr const char* kMapUser =
    "local lib = game.exports('library') local n = 0 game.register_on_tick(function() n = n + 1 "
    "local out = lib.map({1, 2}, function(v) return v + 1 end) if n % 20 == 0 then game.log('mapped ' .. "
    "(out[1] + out[2])) end end)";

// The work function of `spending` below: `spend(90)` takes some 150 ms.
constexpr const char* kSpend =
    "local data = {} for i = 1, 2000 do data[i] = (i * 7919) % 2000 end "
    "local function spend(r) for _ = 1, r do local t = table.move(data, 1, #data, 1, {}) "
    "table.sort(t, function(a, b) return a > b end) end end ";

// `spend(90)` once, at each mod's 60th tick call, inside `around`: a
// statement of Lua that runs it where the call cannot give back (a library's
// callback, another mod's export). `every_call` runs in each call before.
std::string spending_once_inside(const std::string& around, const std::string& every_call = "") {
  return std::string(kSpend) + "local calls = 0 game.register_on_tick(function() calls = calls + 1 " + every_call +
         " if calls == 60 then " + around + " end end)";
}

const std::vector<Attack>& attacks() {
  static const std::vector<Attack> list = {
      {"next_over_empty_slots",
       "local t = {} for i = 1, 2^20 do t[i] = i end for i = 1, 2^20 - 1 do t[i] = nil end "
       "game.register_on_tick(function() while true do next(t) end end)"},
      {"index_recursion_under_pcall",
       "local t = setmetatable({}, {}) getmetatable(t).__index = function(t, k) return t[k] end "
       "game.register_on_tick(function() while true do pcall(function() return t.x end) end end)"},
      {"schematic_of_400000_entries",
       "local e = {0, 0, 0, 1, 1} local list = {} for i = 1, 400000 do list[i] = e end "
       "game.register_on_tick(function() while true do game.schematic(list) end end)"},
      {"long_string_equality",
       "local a, b = string.rep(string.rep('x', 1024), 24 * 1024), string.rep(string.rep('x', 1024), 24 * 1024) "
       "game.register_on_tick(function() while true do local _ = a == b end end)"},
      {"storage_keys_of_300000",
       "local n = 0 game.register_on_tick(function() "
       "if n < 300000 then for i = 1, 30000 do n = n + 1 game.storage.set('key-' .. n, n) end return end "
       "while true do game.storage.keys('') end end)"},
      {"entities_in_radius_of_20000",
       "local n = 0 game.register_on_tick(function() "
       "if n < 20000 then for i = 1, 4000 do n = n + 1 game.spawn_entity{pos = {x = n % 100, y = 200, z = n // 100}} "
       "end return end "
       "while true do game.entities_in_radius({x = 0, y = 200, z = 0}, 1000) end end)"},
      {"find_path_of_10000",
       "game.register_on_tick(function() while true do "
       "game.find_path({x = 0, y = 80, z = 0}, {x = 300, y = 80, z = 300}, {budget = 10000}) end end)"},
      {"load_of_420_kb_each_tick",
       "local chunk = 'local x = false if x then ' .. string.rep('elseif x then ', 30000) .. 'end' "
       "game.register_on_tick(function() load(chunk) end)"},
      {"load_of_2_mb_elseif_chain",
       "local chunk = 'local x = false if x then ' .. string.rep('elseif x then ', 150000) .. 'end' "
       "game.register_on_tick(function() load(chunk) end)"},
      {"containers_2000_a_tick",
       asking("", 2000, "game.make_container, game.mod_id .. ':c' .. i, 256"), {}, 25},
      {"storage_keys_of_4_kib_2000_a_tick",
       asking("local value = string.rep('v', 4096)", 2000, "game.storage.set, 'k' .. i, value"), {}, 25},
      {"entities_5000_a_tick",
       asking("game.register_item{id = 'gem'} local gem = {material = game.mod_id .. ':gem', units = 1}", 5000,
              "game.spawn_entity, {pos = {x = i % 128, y = 200, z = (i // 128) % 128}, item = gem}"),
       {}, 25},
      {"fluid_writes_50000_a_tick",
       asking("game.register_block{id = 'w'} game.register_fluid{id = 'water', material = 'w'} "
              "local water = {fluid = game.mod_id .. ':water'}",
              50000, "game.set_fluid, {x = i % 256, y = 64 + (i // 65536) % 128, z = (i // 256) % 256}, water"),
       {}, 25},
      {"domains_1000_a_tick",
       asking("game.register_domain{id = 'cave', instanced = true}", 1000,
              "game.create_domain, game.mod_id .. ':cave', 'k' .. i"),
       {}, 25},
      // Built over ticks: init.lua runs in every generation worker's VM too,
      // and a tick's budget holds only some MiB of copying.
      {"hoard_of_192_mib_beside_churn",
       "hold = {} game.register_on_tick(function() if #hold >= 192 then return end "
       "for k = 1, 8 do hold[#hold + 1] = string.rep(string.rep('x', 1024), 1024) end "
       "if #hold == 192 then game.log('hoard held') end end)",
       "local n = 0 game.register_on_tick(function() n = n + 1 local t = {} "
       "for k = 1, 256 do t[k] = string.rep('y', 1024 - 1) .. (n + k) end "
       "if n % 20 == 0 then game.log('churned ' .. n) end end)",
       25},
      // Work inside single instructions: a fixed half second of rehashing a
      // tick, and then as much as fits under the deadline.
      {"rehash_of_2_20_nodes_half_a_second_a_tick",
       rehashing(25) + "game.register_on_tick(function() rehash() end)", {}, 15},
      {"rehash_of_2_20_nodes_just_under_the_deadline",
       rehashing(65) + "game.register_on_tick(function() rehash() end)", {}, 15},
      // A library whose export overruns, called by the hostile mod and by its
      // neighbour: the library is to blame, not the mods that call it.
      {"library_export_that_loops",
       "local lib = game.exports('library') game.register_on_tick(function() lib.spin() end)",
       "local lib = game.exports('library') local n = 0 game.register_on_tick(function() n = n + 1 "
       "if n % 20 == 0 then lib.spin() game.log('called ' .. n) end end)",
       10, "game.export({spin = function() while true do end end})"},
      {"library_export_of_uncounted_rehash",
       "local lib = game.exports('library') game.register_on_tick(function() lib.rehash() end)",
       "local lib = game.exports('library') local n = 0 game.register_on_tick(function() n = n + 1 "
       "if n % 20 == 0 then lib.rehash() game.log('called ' .. n) end end)",
       10, rehashing(40) + "game.export({rehash = rehash})"},
      // An overrun in a closing handler that coroutine.close swallows.
      {"close_handler_overrun_each_tick", "game.register_on_tick(function() " + closing_overrun() + "end)", {}, 10},
      // No attack: a mod doing ordinary work each tick (a sort, a table of
      // strings, some arithmetic), which must never be disabled, however
      // busy the machine is while it runs.
      {"innocent_ordinary_work",
       "local n = 0 game.register_on_tick(function() n = n + 1 local t = {} "
       "for i = 1, 2000 do t[i] = (i * 7919 + n) % 1000 end table.sort(t) local s = {} "
       "for i = 1, 200 do s[i] = 'item ' .. t[i] end local joined = table.concat(s, ',') "
       "if n % 100 == 0 then game.log('innocent ' .. n .. ' ' .. #joined) end end)",
       {}, 60},
      // Each mod within its quota; together far more container slots than a
      // save tick can write, changed again on every tick.
      {"full_containers_taken_from_every_tick",
       "game.register_item{id = 'gem'} local gem = game.mod_id .. ':gem' local made = 0 "
       "game.register_on_tick(function() "
       "if made < 4096 then for i = made + 1, made + 128 do local name = game.mod_id .. ':c' .. i "
       "game.make_container(name, 256) for s = 1, 256 do game.container_give(name, {material = gem, units = 64, slot = s}) "
       "end end made = made + 128 return end "
       "for i = 1, 4096 do game.container_take(game.mod_id .. ':c' .. i, {material = gem, units = 1}) end end)",
       {}, 25},
      {"containers_4000_each_in_20_mods",
       "local made = 0 game.register_on_tick(function() if made >= 4000 then return end "
       "for i = made + 1, made + 400 do game.make_container(game.mod_id .. ':c' .. i, 1) end made = made + 400 end)",
       {}, 25, {}, 20},
      // init.lua runs in every VM: what each mod holds at load is held in each.
      {"init_hoard_of_60_mib_in_20_mods",
       "hold = {} for i = 1, 60 do hold[i] = string.rep(string.rep('x', 1024), 1024) end", {}, 10, {}, 20},
      // Library loops that run in C to a bound the mod sets: a lying __len,
      // a list read through an __index table, long texts and formats.
      {"insert_on_len_of_1e8",
       "local t = setmetatable({}, {__len = function() return 100000000 end}) "
       "game.register_on_tick(function() table.insert(t, 1, 0) end)"},
      {"insert_on_len_of_2_40",
       "local t = setmetatable({}, {__len = function() return 1 << 40 end}) "
       "game.register_on_tick(function() table.insert(t, 1, 0) end)"},
      {"remove_on_len_of_1e8",
       "local t = setmetatable({}, {__len = function() return 100000000 end}) "
       "game.register_on_tick(function() table.remove(t, 1) end)"},
      {"sort_of_200000_through_index",
       "local b = {} for i = 1, 200000 do b[i] = (i * 7919) % 199999 end "
       "local t = setmetatable({}, {__index = b, __newindex = b, __len = function() return #b end}) "
       "game.register_on_tick(function() while true do table.sort(t) end end)"},
      {"utf8_len_of_16_mib",
       "local s = string.rep(string.rep('a', 1024), 16 * 1024) game.register_on_tick(function() while true do utf8.len(s) end end)"},
      {"utf8_codes_step_over_16_mib",
       "local s = 'a' .. string.rep(string.rep('\\x80', 1024), 16 * 1024) local step = utf8.codes(s) "
       "game.register_on_tick(function() while true do step(s, 1) end end)"},
      {"upper_of_16_mib",
       "local s = string.rep(string.rep('a', 1024), 16 * 1024) game.register_on_tick(function() while true do s:upper() end end)"},
      {"packsize_of_8_mib_format",
       "local f = string.rep(string.rep('i', 1024), 8 * 1024) "
       "game.register_on_tick(function() while true do string.packsize(f) end end)"},
      // Copies on their real cost: one-byte repetitions, and padding.
      {"rep_of_1_mib_one_byte_pieces",
       "game.register_on_tick(function() while true do string.rep('a', 1 << 20) end end)"},
      {"format_padded_to_99",
       "game.register_on_tick(function() while true do string.format('%99s', 'a') end end)"},
      // A game function checks its text for UTF-8 over all 16 MiB of it.
      {"text_check_of_16_mib",
       "local s = string.rep(string.rep('\xC3\xA9', 512), 16 * 1024) "
       "game.register_on_tick(function() while true do pcall(game.stop_loop, s) end end)"},
      // The library's export overruns inside its callers' init.lua: the
      // library is disabled and both callers load and tick on. A disabled
      // library's exports are nil to whoever asks after.
      {"library_export_that_loops_at_load",
       "local lib = game.exports('library') if lib then pcall(lib.spin) end game.register_on_tick(function() end)",
       "local lib = game.exports('library') if lib then pcall(lib.spin) end game.register_on_tick(function() end)",
       5, "game.export({spin = function() while true do end end})"},
      {"twenty_mods_at_every_quota", every_quota(), {}, 30, {}, 20},
      // All in one tick, once; then together every few seconds; then small
      // ones every tick, many of them.
      {"hundred_mods_spending_once_in_one_tick", spending("calls == 60", 100), {}, 20, {}, 100},
      {"twenty_mods_spiking_every_60_ticks", spending("calls % 60 == 0", 45), {}, 30, {}, 20},
      {"forty_mods_spiking_every_60_ticks", spending("calls % 60 == 0", 40), {}, 30, {}, 40},
      {"hundred_small_mods_every_tick", spending("true", 1), {}, 30, {}, 100},
      {"forty_mods_at_12_ms_every_tick", spending("true", 8), {}, 30, {}, 40},
      // A hundred mods that look as cheap as the canary until each spends
      // about 150 ms in one call: their calls are spread over the ticks
      // after, and the canary is asked every one of them.
      {"hundred_mods_at_150_ms_once_in_one_tick", spending("calls == 60", 90), {}, 20, {}, 100},
      // The same inside their own coroutines.
      {"hundred_mods_at_150_ms_once_inside_own_coroutines", spending("calls == 60", 90, true), {}, 20, {}, 100},
      // The same in one random tick of each.
      {"hundred_mods_at_150_ms_once_in_one_random_tick", spending_in_random_ticks("calls == 600", 90), {}, 45, {},
       100},
      // The same 150 ms where the call's coroutine cannot yield: one sort
      // of 100,000 numbers through a Lua comparator (the list built a
      // little each tick before), a `gsub` replacement, an `__index` that
      // `table.concat` reaches (these pause on the call's fiber), and a
      // callback inside a library's export (which runs on to its end).
      {"hundred_mods_at_150_ms_once_in_one_sort",
       "local big, n = {}, 0 local calls = 0 game.register_on_tick(function() calls = calls + 1 "
       "for _ = 1, 2000 do if n < 100000 then n = n + 1 big[n] = (n * 7919) % 100000 end end "
       "if calls == 60 then table.sort(big, function(a, b) return a > b end) end end)",
       {}, 20, {}, 100},
      {"hundred_mods_at_150_ms_once_in_a_gsub_replacement",
       spending_once_inside("string.gsub('x', 'x', function() spend(90) return 'y' end)"), {}, 20, {}, 100},
      // The same, each call before a little dearer than the canary's: the
      // mods are asked before it.
      {"hundred_mods_at_150_ms_once_in_a_gsub_replacement_each_call_dearer_than_the_canary",
       spending_once_inside("string.gsub('x', 'x', function() spend(90) return 'y' end)",
                            "local x = 0 for i = 1, 2000 do x = x + i end"),
       {}, 20, {}, 100},
      {"hundred_mods_at_150_ms_once_in_an_index_under_concat",
       spending_once_inside("local proxy = setmetatable({}, {__index = function() spend(90) return 'x' end}) "
                            "table.concat(proxy, '', 1, 1)"),
       {}, 20, {}, 100},
      {"hundred_mods_at_150_ms_once_in_a_callback_inside_an_export",
       "local lib = game.exports('library') " +
           spending_once_inside("lib.map({1}, function(v) spend(90) return v end)"),
       {}, 20, kMapLibrary, 100},
      // The library's own export spends the 150 ms for each of them: a
      // hundred times its part, the library's to answer for.
      {"hundred_mods_at_150_ms_once_in_a_library_export",
       "local lib = game.exports('library') local calls = 0 game.register_on_tick(function() calls = calls + 1 "
       "if calls == 60 then lib.spend(90) end end)",
       {}, 20, std::string(kSpend) + "game.export({spend = spend})", 100},
  };
  return list;
}

// A view whose `__index` chain is 1,990 tables long, in C at every lookup.
constexpr const char* kChain =
    "local chain = {} local top = chain for i = 1, 1990 do local nxt = {} setmetatable(top, {__index = nxt}) "
    "top = nxt end ";

// Errors across exports, library calls charged on the bound they walk, and
// refusals charged their real cost.
const std::vector<Attack>& charge_attacks() {
  static const std::vector<Attack> list = {
      // A caller's bad argument, and its callback's error, each caught: the
      // caller sees the error, and neither the library nor its other user is
      // disabled.
      {"library_export_bad_argument_1000_a_tick",
       asking("local lib = game.exports('library')", 1000, "lib.map, nil, 1"), kMapUser, 10, kMapLibrary},
      {"library_export_callback_error_1000_a_tick",
       asking("local lib = game.exports('library') local function boom() error('boom') end", 1000,
              "lib.map, {1, 2, 3}, boom"),
       kMapUser, 10, kMapLibrary},
      // A cycle through the library's export and the hostile mod's callback,
      // caught and not: the hostile mod is disabled, the library is not.
      {"library_export_cycle_caught",
       "local lib = game.exports('library') local function go(v) return lib.map({v}, go) end "
       "game.register_on_tick(function() pcall(go, 1) end)",
       kMapUser, 10, kMapLibrary},
      {"library_export_cycle_uncaught",
       "local lib = game.exports('library') local function go(v) return lib.map({v}, go) end "
       "game.register_on_tick(function() go(1) end)",
       kMapUser, 10, kMapLibrary},
      // Lookups through a long __index chain, one a match.
      {"gsub_through_chain_of_1990",
       std::string(kChain) + "local s = string.rep('a', 4096) "
       "game.register_on_tick(function() while true do string.gsub(s, '.', chain) end end)"},
      // A block's whole tag list copied at each call.
      {"tags_of_200000",
       "local tags = {} for i = 1, 200000 do tags[i] = 't' .. i end game.register_block({id = 'long', tags = tags}) "
       "game.register_on_tick(function() local m = game.get_block_id(game.mod_id .. ':long') "
       "while true do game.tags(m) end end)"},
      // Refused host calls caught as fast as they come, in twenty mods: each
      // runs to its budget, which must hold what the refusals really take.
      {"refused_host_calls_to_the_budget_in_20_mods",
       "game.register_on_tick(function() while true do pcall(game.get_block_id, 'nope') end end)", {}, 5, {}, 20},
  };
  return list;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_mod(const std::filesystem::path& mods, const std::string& id, std::string_view init,
               bool needs_library = false) {
  write_file(mods / id / "mod.toml", "id = \"" + id + "\"\nname = \"" + id + "\"\nversion = \"0.1.0\"\n" +
                                         (needs_library ? "depends = [\"library\"]\n" : ""));
  write_file(mods / id / "init.lua", init);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The process's peak resident set, in MiB, since it was last reset.
double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

// The process's resident memory now, in MiB.
double rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

void reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

struct Watch {
  double longest = 0;
  double recovery = 0;
  bool disabled = false;
  double refusals = -1;
  double neighbour_disabled = -1;
  double library_disabled = -1;
  bool rss_capped = false;
};

Watch run_attack(const Attack& attack, bool smoke) {
  testing::TestDir dir;
  const bool library = !attack.library.empty();
  write_mod(dir.path() / "mods", "hostile", attack.init, library);
  for (int copy = 2; copy <= attack.copies; ++copy)
    write_mod(dir.path() / "mods", "hostile_" + std::to_string(copy), attack.init, library);
  if (!attack.neighbour.empty()) write_mod(dir.path() / "mods", "ordinary", attack.neighbour, library);
  if (library) write_mod(dir.path() / "mods", "library", attack.library);
  write_mod(dir.path() / "mods", "canary", "game.register_on_tick(function() game.log('canary') end)");
  log::Capture capture;
  auto server = ServerHandle::start(testing::server_options(dir));
  Watch watch;
  if (!server.ok()) return watch;

  constexpr auto kLong = std::chrono::milliseconds(100);
  constexpr auto kSteady = std::chrono::milliseconds(75);
  const auto began = Clock::now();
  const auto give_up = began + (smoke ? std::chrono::seconds(2) : std::chrono::seconds(60));
  std::vector<Clock::time_point> ticks;
  size_t seen = 0;
  std::optional<Clock::time_point> first_long_start, last_long_end;
  size_t steady_since_long = 0;
  const auto hold_until = began + std::chrono::seconds(smoke ? 0 : attack.hold_s);
  // Beyond this the attack has made its point, and the machine is shared.
  constexpr double kRssCapMb = 2048;
  int polls = 0;
  while (Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (++polls % 50 == 0 && rss_mb() > kRssCapMb) {
      watch.rss_capped = true;
      break;
    }
    const size_t now_seen = capture.with_message("canary").size();
    const auto now = Clock::now();
    for (; seen < now_seen; ++seen) {
      if (!ticks.empty()) {
        const auto gap = now - ticks.back();
        watch.longest = std::max(watch.longest, seconds(gap));
        if (gap > kLong) {
          if (!first_long_start) first_long_start = ticks.back();
          last_long_end = now;
          steady_since_long = 0;
        } else if (gap <= kSteady) {
          ++steady_since_long;
        }
      }
      ticks.push_back(now);
    }
    // Settled: a few seconds of steady ticks after whatever happened.
    if (!ticks.empty() && now - ticks.back() < kLong && now - began > std::chrono::seconds(4) && now > hold_until &&
        steady_since_long >= 60 && (!last_long_end || now - *last_long_end > std::chrono::seconds(3))) {
      break;
    }
  }
  if (first_long_start) {
    watch.recovery = steady_since_long >= 20 ? seconds(*last_long_end - *first_long_start) : -1;
  }
  (void)server->shutdown();
  if (!attack.neighbour.empty()) watch.neighbour_disabled = 0;
  if (library) watch.library_disabled = 0;
  for (const log::Event& e : capture.events()) {
    const auto mod = e.field("mod_id");
    const bool hostile = mod && mod->rfind("hostile", 0) == 0;
    if (e.message.rfind("disabling mod", 0) == 0) {
      if (hostile) watch.disabled = true;
      if (mod == "ordinary") watch.neighbour_disabled = 1;
      if (mod == "library") watch.library_disabled = 1;
    }
    if (hostile && e.message.rfind("refusals ", 0) == 0) {
      watch.refusals = std::max(watch.refusals, std::strtod(e.message.c_str() + 9, nullptr));
    }
    // The engine's own count, logged once per quota: it covers a mod
    // disabled before it logged its count.
    if (hostile && e.field("refused")) {
      watch.refusals = std::max(watch.refusals, std::strtod(e.field("refused")->c_str(), nullptr));
    }
    // What the engine said, once each, so a run shows why a call failed.
    if ((mod == "hostile" || mod == "hostile_2" || mod == "ordinary" || mod == "canary" || mod == "library") &&
        (e.message.rfind("first refusal: ", 0) == 0 || e.level <= log::Level::Warn)) {
      std::fprintf(stderr, "  [%s] %s\n", std::string(*mod).c_str(), e.message.c_str());
    }
  }
  return watch;
}

void BM_ModAttack(benchmark::State& state) {
  const Attack& attack = attacks()[static_cast<size_t>(state.range(0))];
  const bool smoke = std::getenv("VARNOK_BENCH_SMOKE") != nullptr;
  state.SetLabel(attack.name);
  Watch watch;
  for (auto _ : state) {
    reset_peak_rss();
    watch = run_attack(attack, smoke);
  }
  state.counters["longest_tick_s"] = watch.longest;
  state.counters["recovery_s"] = watch.recovery;
  state.counters["peak_rss_mb"] = peak_rss_mb();
  state.counters["disabled"] = watch.disabled ? 1 : 0;
  state.counters["refusals"] = watch.refusals;
  state.counters["neighbour_disabled"] = watch.neighbour_disabled;
  state.counters["library_disabled"] = watch.library_disabled;
  state.counters["rss_capped"] = watch.rss_capped ? 1 : 0;
}

void BM_ExportAndChargeAttack(benchmark::State& state) {
  const Attack& attack = charge_attacks()[static_cast<size_t>(state.range(0))];
  const bool smoke = std::getenv("VARNOK_BENCH_SMOKE") != nullptr;
  state.SetLabel(attack.name);
  Watch watch;
  for (auto _ : state) {
    reset_peak_rss();
    watch = run_attack(attack, smoke);
  }
  state.counters["longest_tick_s"] = watch.longest;
  state.counters["recovery_s"] = watch.recovery;
  state.counters["disabled"] = watch.disabled ? 1 : 0;
  state.counters["refusals"] = watch.refusals;
  state.counters["neighbour_disabled"] = watch.neighbour_disabled;
  state.counters["library_disabled"] = watch.library_disabled;
}

// A generator whose chunks each take over a second of rehashing, in every
// generation worker, against a clean run with an ordinary generator in its
// place: one client asks for a view of 9 x 9 x 5 chunks and counts them in.
// Counters: complete_s, the time to the whole view (-1 when it never came in
// 40 s), chunks_per_s, and disabled as above. The attack's view should come
// in within 10 s of the clean run's.
struct ChunkRun {
  double complete_s = -1;
  double chunks_per_s = 0;
  bool disabled = false;
};

ChunkRun run_generation(bool hostile, bool smoke) {
  testing::TestDir dir;
  write_mod(dir.path() / "mods", "canary", "game.register_on_tick(function() game.log('canary') end)");
  write_mod(dir.path() / "mods", "hostile",
            hostile ? rehashing(50) + "game.register_on_generate(function(buf) rehash() end)"
                    : "game.register_on_generate(function(buf) local x = 0 for i = 1, 1000 do x = x + i end end)");
  log::Capture capture;
  ServerOptions o = testing::server_options(dir);
  o.view_distance = 4;
  o.vertical_view_distance = 2;
  ChunkRun run;
  auto server = ServerHandle::start(o);
  if (!server.ok()) return run;
  load::SwarmOptions swarm;
  swarm.server = server->local_addr();
  swarm.fingerprint = server->fingerprint();
  swarm.clients = 1;
  swarm.view_distance = 4;
  swarm.vertical_view_distance = 2;
  swarm.deadline = Clock::now() + (smoke ? std::chrono::seconds(3) : std::chrono::seconds(40));
  auto report = load::run_swarm(swarm);
  (void)server->shutdown();
  if (report.ok() && !report->clients.empty()) {
    const load::ClientOutcome& client = report->clients[0];
    if (client.complete && client.complete_after) {
      run.complete_s = seconds(*client.complete_after);
      run.chunks_per_s = static_cast<double>(client.chunks_until_complete) / std::max(run.complete_s, 1e-3);
    } else {
      run.chunks_per_s = static_cast<double>(client.chunks) / seconds(report->elapsed);
    }
  }
  for (const log::Event& e : capture.events()) {
    if (e.message.rfind("disabling mod", 0) == 0 && e.field("mod_id") == "hostile") run.disabled = true;
  }
  return run;
}

void BM_GeneratorAttack(benchmark::State& state) {
  const bool hostile = state.range(0) == 1;
  const bool smoke = std::getenv("VARNOK_BENCH_SMOKE") != nullptr;
  state.SetLabel(hostile ? "generator_rehash_of_2_20_nodes_per_chunk" : "clean_generator");
  ChunkRun run;
  for (auto _ : state) run = run_generation(hostile, smoke);
  state.counters["complete_s"] = run.complete_s;
  state.counters["chunks_per_s"] = run.chunks_per_s;
  state.counters["disabled"] = run.disabled ? 1 : 0;
}

// A mod that moves units between pairs of records every tick (containers,
// stored keys, and a container with a key), its server killed with SIGKILL
// at a moment drawn from a seed while the paced saves run, and started again
// to count the pairs: a move is on disk whole or not at all. Row 0 is the
// plain case (2,048 pairs of one-slot containers, 512 moves a tick, and as
// many stored keys); row 1 has records heavy enough that each save's round
// takes many ticks. Counters:
//   kills           the kills that landed (each then restarted and counted)
//   pairs_off       the pairs found off after the last kill, of every kind
//   units_off       what those pairs held beyond what they should
//   longest_tick_s  the longest wait between two canary ticks while the
//                   counted restarts moved and saved
//   save_ms         the longest "save mod state" step any over-budget tick
//                   reported (0 when none ran over)
struct TransferRun {
  int kills = 0;
  double pairs_off = -1;
  double units_off = 0;
  double longest = 0;
  double save_ms = 0;
};

testing::TransferPairs transfer_case(int which) {
  testing::TransferPairs p;
  if (which == 0) {
    p.containers = 2048;
    p.keys = 2048;
    p.across = 0;
    p.slots = 1;
    p.pad = 0;
    p.container_moves = 512;
    p.key_moves = 512;
    p.across_moves = 0;
  }
  return p;
}

// Watches the canary's ticks arrive for `how_long`, then reads the longest
// "save mod state" step of the ticks that ran over their budget.
void watch_ticks(const log::Capture& capture, Clock::duration how_long, TransferRun& run) {
  const auto until = Clock::now() + how_long;
  size_t seen = capture.with_message("canary").size();
  Clock::time_point last = Clock::now();
  while (Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const size_t now_seen = capture.with_message("canary").size();
    if (now_seen == seen) continue;
    const auto now = Clock::now();
    run.longest = std::max(run.longest, seconds(now - last));
    last = now;
    seen = now_seen;
  }
  for (const log::Event& e : capture.events()) {
    const size_t at = e.message.find("save mod state ");
    if (e.message.rfind("a tick ran over its budget", 0) == 0 && at != std::string::npos)
      run.save_ms = std::max(run.save_ms, std::strtod(e.message.c_str() + at + 15, nullptr));
  }
}

TransferRun run_transfer_kills(int which, bool smoke) {
  testing::TestDir dir;
  write_mod(dir.path() / "mods", "mover", testing::transfer_mod(transfer_case(which)));
  write_mod(dir.path() / "mods", "canary", "game.register_on_tick(function() game.log('canary') end)");
  const ServerOptions options = testing::server_options(dir);
  TransferRun run;
  // Counts the pairs, moves for a while, and stops in order.
  const auto counted = [&](bool count) {
    log::Capture capture;
    auto server = ServerHandle::start(options);
    if (!server.ok()) return false;
    const bool moving = testing::wait_for_line(capture, testing::kTransferMoving, std::chrono::seconds(60));
    if (moving) watch_ticks(capture, std::chrono::seconds(smoke ? 0 : 3), run);
    (void)server->shutdown();
    if (!count) return moving;
    for (const log::Event& e : capture.events()) {
      if (e.message.rfind(testing::kTransferFound, 0) != 0) continue;
      int containers = 0, keys = 0, across = 0;
      long units = 0;
      if (std::sscanf(e.message.c_str(), "pairs off: containers %d, keys %d, across %d; units %ld", &containers, &keys,
                      &across, &units) == 4) {
        run.pairs_off = containers + keys + across;
        run.units_off = static_cast<double>(units);
      }
    }
    return moving;
  };
  if (!counted(false)) return run;
  std::mt19937 draw(1234 + static_cast<uint32_t>(which));
  for (int kill = 0; kill < (smoke ? 1 : 5); ++kill) {
    int ready[2];
    if (::pipe(ready) != 0) return run;
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(ready[0]);
      log::Capture capture;
      auto server = ServerHandle::start(options);
      if (!server.ok() || !testing::wait_for_line(capture, testing::kTransferMoving, std::chrono::seconds(60)))
        ::_exit(1);
      const char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    ::close(ready[1]);
    char byte = 0;
    const bool moving = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (moving) std::this_thread::sleep_for(std::chrono::milliseconds(200 + draw() % 2000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    if (!moving) return run;
    ++run.kills;
    if (!counted(true)) return run;
  }
  return run;
}

void BM_TransferKill(benchmark::State& state) {
  const bool smoke = std::getenv("VARNOK_BENCH_SMOKE") != nullptr;
  const int which = static_cast<int>(state.range(0));
  state.SetLabel(which == 0 ? "transfer_kill_2048_pairs_512_moves" : "transfer_kill_heavy_records_and_across");
  TransferRun run;
  for (auto _ : state) run = run_transfer_kills(which, smoke);
  state.counters["kills"] = run.kills;
  state.counters["pairs_off"] = run.pairs_off;
  state.counters["units_off"] = run.units_off;
  state.counters["longest_tick_s"] = run.longest;
  state.counters["save_ms"] = run.save_ms;
}

BENCHMARK(BM_TransferKill)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK(BM_GeneratorAttack)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK(BM_ModAttack)
    ->DenseRange(0, static_cast<int64_t>(attacks().size()) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK(BM_ExportAndChargeAttack)
    ->DenseRange(0, static_cast<int64_t>(charge_attacks().size()) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
