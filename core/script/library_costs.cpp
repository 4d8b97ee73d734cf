#include "core/script/library_costs.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <new>
#include <string_view>

#include "core/script/budget.h"
#include "core/script/string_patterns.h"
#include "core/script/table_calls.h"

namespace varnok::script {

namespace {

constexpr uint64_t kMostInstructions = std::numeric_limits<uint64_t>::max();

uint64_t bytes_cost(uint64_t bytes) { return bytes / kBytesPerInstruction; }
uint64_t copied_cost(uint64_t bytes) { return bytes / kCopiedBytesPerInstruction; }

// a * b, or the most there is when it does not fit.
uint64_t times(uint64_t a, uint64_t b) { return (b != 0 && a > kMostInstructions / b) ? kMostInstructions : a * b; }
// a + b, or the most there is.
uint64_t plus(uint64_t a, uint64_t b) { return a > kMostInstructions - b ? kMostInstructions : a + b; }

size_t string_length(lua_State* L, int arg) {
  size_t length = 0;
  luaL_checklstring(L, arg, &length);
  return length;
}

// Positions as the string library reads them, one-based: a start before the
// string is its start, an end past it its end.
lua_Integer start_of(lua_Integer pos, size_t length) {
  if (pos > 0) return pos;
  if (pos == 0 || pos < -static_cast<lua_Integer>(length)) return 1;
  return static_cast<lua_Integer>(length) + pos + 1;
}

lua_Integer end_of(lua_Integer pos, size_t length) {
  if (pos > static_cast<lua_Integer>(length)) return static_cast<lua_Integer>(length);
  if (pos >= 0) return pos;
  if (pos < -static_cast<lua_Integer>(length)) return 0;
  return static_cast<lua_Integer>(length) + pos + 1;
}

uint64_t span(lua_Integer from, lua_Integer to) { return to >= from ? static_cast<uint64_t>(to - from) + 1 : 0; }

// What each function will do, read from its arguments before it runs. A bad
// argument is refused here with the function's own message.

uint64_t rep_cost(lua_State* L) {
  size_t length = string_length(L, 1);
  lua_Integer n = luaL_checkinteger(L, 2);
  size_t separator = 0;
  luaL_optlstring(L, 3, "", &separator);
  if (n <= 0) return 0;
  // A piece per repetition, even of nothing, one more per separator, and the
  // bytes they copy into the buffer. The string made of the buffer is the
  // allocator's to charge, and must fit too.
  uint64_t count = static_cast<uint64_t>(n);
  uint64_t pieces = plus(times(count, kPieceCost), separator > 0 ? count : 0);
  uint64_t bytes = times(count, uint64_t{length} + separator);
  check_budget_fits(L, plus(plus(pieces, bytes_cost(bytes)), copied_cost(bytes)));
  return plus(pieces, bytes_cost(bytes));
}

// What string.format will write, read from its format and arguments. Copied
// text costs as other copying does; a number written out in decimal costs an
// instruction a byte, for the digits of a large float are worked out one by
// one: `%99.99f` of -1e308 writes some 410 bytes, slowly. So does padding to
// a width (`%99s` takes some 1.7 instructions' time a byte written).
uint64_t format_cost(lua_State* L) {
  size_t length = 0;
  const char* format = luaL_checklstring(L, 1, &length);
  const std::string_view spec(format, length);
  uint64_t copied = length;
  uint64_t worked = 0;
  int arg = 1;
  for (size_t i = 0; i < spec.size(); ++i) {
    if (spec[i] != '%') continue;
    if (++i >= spec.size()) break;
    if (spec[i] == '%') continue;
    // Flags, then width and precision: Lua allows two digits for each.
    uint64_t width = 0;
    uint64_t precision = 6;
    while (i < spec.size() && std::string_view("-+ #0").find(spec[i]) != std::string_view::npos) ++i;
    while (i < spec.size() && spec[i] >= '0' && spec[i] <= '9') width = width * 10 + static_cast<uint64_t>(spec[i++] - '0');
    if (i < spec.size() && spec[i] == '.') {
      precision = 0;
      ++i;
      while (i < spec.size() && spec[i] >= '0' && spec[i] <= '9') {
        precision = std::min<uint64_t>(precision * 10 + static_cast<uint64_t>(spec[i++] - '0'), 1000);
      }
    }
    width = std::min<uint64_t>(width, 1000);
    if (i >= spec.size()) break;
    ++arg;
    const char conversion = spec[i];
    const bool is_string = lua_type(L, arg) == LUA_TSTRING;
    const uint64_t text = is_string ? lua_rawlen(L, arg) : 64;
    switch (conversion) {
      case 's':
        copied += text;
        worked += width > text ? width : 0;
        break;
      case 'q': copied += 4 * text + 2; break;
      case 'f':
      case 'F': {
        // The integer digits of the number, then the fraction.
        const double x = std::abs(lua_tonumber(L, arg));
        const double digits = std::isfinite(x) && x >= 1 ? std::floor(std::log10(x)) + 1 : 1;
        worked += std::max<uint64_t>(width, static_cast<uint64_t>(digits) + precision + 3);
        break;
      }
      case 'a':
      case 'A':
      case 'e':
      case 'E':
      case 'g':
      case 'G': worked += std::max<uint64_t>(width, precision + 8); break;
      default: copied += std::max<uint64_t>(width, 24); break;
    }
  }
  // The string made of what is written is the allocator's to charge.
  const uint64_t cost = static_cast<uint64_t>(arg) + worked + bytes_cost(copied);
  check_budget_fits(L, plus(cost, copied_cost(copied)));
  return cost;
}

// Rates measured against the time of one VM instruction: changing the case
// of a byte takes about a third of an instruction, reversing one a sixth.
uint64_t case_cost(lua_State* L) { return string_length(L, 1) / 2; }
uint64_t reverse_cost(lua_State* L) { return string_length(L, 1) / 4; }

// Decoding UTF-8 costs about half an instruction a byte (utf8.len of 16 MiB
// takes some 60 ms), so the decoders are charged one a byte of the range they
// decode; utf8.offset only steps over bytes, an eighth of that.
uint64_t utf8_len_cost(lua_State* L) {
  size_t length = string_length(L, 1);
  lua_Integer from = start_of(luaL_optinteger(L, 2, 1), length);
  lua_Integer to = end_of(luaL_optinteger(L, 3, -1), length);
  return span(from, to);
}

uint64_t codepoint_cost(lua_State* L) {
  size_t length = string_length(L, 1);
  lua_Integer from = start_of(luaL_optinteger(L, 2, 1), length);
  lua_Integer to = end_of(luaL_optinteger(L, 3, from), length);
  return span(from, to);
}

uint64_t offset_cost(lua_State* L) { return string_length(L, 1) / 8; }

// string.sub copies straight into the new string, which the allocator
// charges; what the copy will cost is only to fit first.
uint64_t sub_bytes(lua_State* L) {
  size_t length = string_length(L, 1);
  lua_Integer from = start_of(luaL_optinteger(L, 2, 1), length);
  lua_Integer to = end_of(luaL_optinteger(L, 3, -1), length);
  return span(from, to);
}

uint64_t byte_cost(lua_State* L) {
  size_t length = string_length(L, 1);
  lua_Integer from = start_of(luaL_optinteger(L, 2, 1), length);
  lua_Integer to = end_of(luaL_optinteger(L, 3, from), length);
  return span(from, to);
}

// The sizes a string.pack format names ("c268435456", "i8"), summed: bytes
// the call writes or reads whatever its other arguments are.
uint64_t format_sizes(lua_State* L) {
  size_t length = 0;
  const char* format = luaL_checklstring(L, 1, &length);
  uint64_t bytes = 0;
  uint64_t number = 0;
  for (char c : std::string_view(format, length)) {
    if (c >= '0' && c <= '9') {
      number = std::min<uint64_t>(number * 10 + static_cast<uint64_t>(c - '0'), kMostInstructions / 16);
    } else {
      bytes += number;
      number = 0;
    }
  }
  return bytes + number;
}

// The arguments' own bytes, copied into the packed string.
uint64_t argument_bytes_cost(lua_State* L) {
  uint64_t bytes = 0;
  const int top = lua_gettop(L);
  for (int i = 1; i <= top; ++i) {
    if (lua_type(L, i) == LUA_TSTRING) bytes += lua_rawlen(L, i);
  }
  return static_cast<uint64_t>(top) + bytes_cost(bytes);
}

// Reading a format costs about an instruction a byte, whatever it names.
uint64_t format_length(lua_State* L) { return string_length(L, 1); }

uint64_t pack_cost(lua_State* L) { return format_length(L) + bytes_cost(format_sizes(L)) + argument_bytes_cost(L); }

// Only what the format names: the data may be long and read a piece at a time.
uint64_t unpack_cost(lua_State* L) { return format_length(L) + bytes_cost(format_sizes(L)); }

uint64_t packsize_cost(lua_State* L) { return format_length(L); }

uint64_t move_cost(lua_State* L) {
  lua_Integer from = luaL_checkinteger(L, 2);
  lua_Integer to = luaL_checkinteger(L, 3);
  // Read from the first table, written into the fifth (the first when none).
  const int into = lua_isnoneornil(L, 5) ? 1 : 5;
  const uint64_t each = kMoveCost + lookup_chain_cost(L, 1, "__index") + lookup_chain_cost(L, into, "__newindex");
  return times(to >= from ? static_cast<uint64_t>(to) - static_cast<uint64_t>(from) + 1 : 0, each);
}

// One per value a call takes: select, table.pack, string.char and utf8.char
// walk every argument, and a caller can hand them up to a million at once.
uint64_t argument_cost(lua_State* L) { return static_cast<uint64_t>(lua_gettop(L)); }

// Converting text scans all of it, leading and trailing spaces included.
uint64_t tonumber_cost(lua_State* L) {
  return lua_type(L, 1) == LUA_TSTRING ? bytes_cost(lua_rawlen(L, 1)) : 0;
}

// The library's own function (upvalue 1), after its cost was charged. It
// runs in this call's frame, so its errors name the function and the line
// that called it, as they did before.
template <uint64_t (*Cost)(lua_State*)>
int charged(lua_State* L) {
  charge_budget(L, Cost(L));
  return lua_tocfunction(L, lua_upvalueindex(1))(L);
}

// string.sub: the copy it will make must fit the budget before it is made
// (the allocator charges it as it makes the string).
int charged_sub(lua_State* L) {
  check_budget_fits(L, copied_cost(sub_bytes(L)));
  return lua_tocfunction(L, lua_upvalueindex(1))(L);
}

// The step function utf8.codes answers (upvalue 1) skips the continuation
// bytes after the position it is given before it decodes, all of them in one
// call, and a mod may call it with any position. The run it will skip is
// charged a block at a time as it is measured, before the step is taken.
int charged_codes_step(lua_State* L) {
  size_t length = 0;
  const char* text = luaL_checklstring(L, 1, &length);
  const auto position = static_cast<lua_Unsigned>(lua_tointeger(L, 2));
  constexpr size_t kBlock = 4096;
  WorkMeter meter(L);
  for (size_t at = position; at < length && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;) {
    const size_t end = std::min(length, at + kBlock);
    meter.spend((end - at) / 2 + 1);
    while (at < end && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    if (at < end) break;
  }
  return lua_tocfunction(L, lua_upvalueindex(1))(L);
}

int charged_codes(lua_State* L) {
  const int results = lua_tocfunction(L, lua_upvalueindex(1))(L);
  if (results >= 1 && lua_tocfunction(L, -results) != nullptr) {
    lua_pushvalue(L, -results);
    lua_pushcclosure(L, &charged_codes_step, 1);
    lua_replace(L, -results - 1);
  }
  return results;
}

// table.concat, charging each piece as it is added; a range of more pieces
// than the budget has left is refused before any is read.
int table_concat(lua_State* L) {
  if (lua_type(L, 1) != LUA_TTABLE) {
    // As the library: anything indexable with a length will do.
    bool indexable = false;
    if (lua_getmetatable(L, 1)) {
      indexable = lua_getfield(L, -1, "__index") != LUA_TNIL && lua_getfield(L, -2, "__len") != LUA_TNIL;
      lua_settop(L, 1);
    }
    if (!indexable) luaL_checktype(L, 1, LUA_TTABLE);
  }
  size_t separator_length = 0;
  const char* separator = luaL_optlstring(L, 2, "", &separator_length);
  lua_Integer first = luaL_optinteger(L, 3, 1);
  lua_Integer last = lua_isnoneornil(L, 4) ? luaL_len(L, 1) : luaL_checkinteger(L, 4);
  const uint64_t chain = lookup_chain_cost(L, 1, "__index");
  WorkMeter meter(L);
  meter.reserve(times(span(first, last), 1 + chain));
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (lua_Integer i = first; first <= last; ++i) {  // ends at `last`, which may be the largest integer
    lua_geti(L, 1, i);
    if (!lua_isstring(L, -1)) {
      return luaL_error(L, "invalid value (%s) at index %I in table for 'concat'", luaL_typename(L, -1),
                        static_cast<LUAI_UACINT>(i));
    }
    meter.spend(kPieceCost + chain);
    meter.spend_bytes(lua_rawlen(L, -1) + (i < last ? separator_length : 0));
    luaL_addvalue(&b);
    if (i == last) break;
    luaL_addlstring(&b, separator, separator_length);
  }
  luaL_pushresult(&b);
  return 1;
}

// table.unpack, charging one instruction per value before any is pushed. As
// the library's: the range defaults to the whole sequence (its __len asked
// once), and more values than a stack holds are refused.
int table_unpack(lua_State* L) {
  lua_Integer first = luaL_optinteger(L, 2, 1);
  lua_Integer last = lua_isnoneornil(L, 3) ? luaL_len(L, 1) : luaL_checkinteger(L, 3);
  if (first > last) return 0;
  const lua_Unsigned count = static_cast<lua_Unsigned>(last) - static_cast<lua_Unsigned>(first) + 1;
  if (count == 0 || count >= static_cast<lua_Unsigned>(std::numeric_limits<int>::max())) {
    return luaL_error(L, "too many results to unpack");
  }
  if (!lua_checkstack(L, static_cast<int>(count))) return luaL_error(L, "too many results to unpack");
  charge_budget(L, times(count, 1 + lookup_chain_cost(L, 1, "__index")));
  for (lua_Integer i = first; i < last; ++i) lua_geti(L, 1, i);
  lua_geti(L, 1, last);  // apart, so that a range ending at the largest integer ends
  return static_cast<int>(count);
}

// ---- next and pairs ----------------------------------------------------
//
// One `next` scans the table's slots from the given key to the next one that
// holds a value: a table of a million slots with one value left makes every
// `next(t)` a million steps in one call. Lua says nothing of a table's slots
// through its API, so they are read from the head of the table itself, whose
// layout has been the same through Lua 5.4; it is checked against tables of
// known sizes before it is trusted (`table_head_known`).
//
// A traversal scans each slot once in all, so `next` is charged only when it
// does not go on from the key it answered last for that table (a traversal's
// start, or a key picked at will): then by the table's slots, since the scan
// may cross all of them. A few traversals are followed at a time, so that
// loops nested over several tables each go on.

// The leading fields of Lua 5.4's Table: the collector's link, type tag and
// mark, then the flags, the log2 of the hash part's size and the array size.
struct TableHead {
  void* next;
  uint8_t tt;
  uint8_t marked;
  uint8_t flags;
  uint8_t lsizenode;
  unsigned int alimit;
};

// Set in a table's flags when `alimit` is only a bound of its array part.
constexpr uint8_t kArraySizeIsHint = 1u << 7;
constexpr uint8_t kTableTag = LUA_TTABLE;  // the tag of a plain table: variant 0
constexpr uint64_t kSlotsPerInstruction = 16;

TableHead head_of(const void* table) {
  TableHead head{};
  std::memcpy(&head, table, sizeof head);
  return head;
}

uint64_t slots_of(const void* table) {
  const TableHead head = head_of(table);
  uint64_t array = head.alimit;
  if ((head.flags & kArraySizeIsHint) != 0) array = std::bit_ceil(array);
  return (uint64_t{1} << std::min<uint8_t>(head.lsizenode, 40)) + array;
}

bool check_table_head(lua_State* L) {
  struct Sample {
    int array;
    int hash;
    unsigned int alimit;
    uint8_t lsizenode;
  };
  bool known = true;
  for (const Sample& sample : {Sample{0, 1000, 0, 10}, Sample{37, 0, 37, 0}, Sample{5, 3, 5, 2}}) {
    lua_createtable(L, sample.array, sample.hash);
    const TableHead head = head_of(lua_topointer(L, -1));
    known = known && head.tt == kTableTag && head.alimit == sample.alimit && head.lsizenode == sample.lsizenode;
    lua_pop(L, 1);
  }
  return known;
}

}  // namespace

bool table_head_known(lua_State* L) {
  static const bool known = check_table_head(L);
  return known;
}

void charge_table_walk(lua_State* L, int idx, uint64_t per_slot) {
  idx = lua_absindex(L, idx);
  if (lua_type(L, idx) != LUA_TTABLE) return;
  if (table_head_known(L)) {
    charge_budget(L, times(slots_of(lua_topointer(L, idx)), per_slot));
    return;
  }
  WorkMeter meter(L);
  lua_pushnil(L);
  while (lua_next(L, idx) != 0) {
    meter.spend(per_slot);
    lua_pop(L, 1);
  }
}

void charge_list_walk(lua_State* L, uint64_t count, uint64_t per_item) { charge_budget(L, times(count, per_item)); }

uint64_t lookup_chain_cost(lua_State* L, int idx, const char* event) {
  // Lua gives up on a chain longer than this (its MAXTAGLOOP).
  constexpr uint64_t kMostHops = 2000;
  const int top = lua_gettop(L);
  luaL_checkstack(L, 3, "too many nested tables");
  lua_pushvalue(L, idx);
  uint64_t hops = 0;
  while (hops < kMostHops && lua_getmetatable(L, -1)) {
    lua_pushstring(L, event);
    if (lua_rawget(L, -2) != LUA_TTABLE) break;
    lua_replace(L, -3);
    lua_pop(L, 1);
    ++hops;
  }
  lua_settop(L, top);
  return hops * kChainHopCost;
}

namespace {

constexpr int kFollowedTraversals = 8;

// Upvalue 1 of `charged_next`: the tables of the traversals followed, and,
// in upvalue 2, the key each answered last (at the same index, from 1).
struct Traversals {
  const void* tables[kFollowedTraversals] = {};
  int oldest = 0;
};

int charged_next(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_settop(L, 2);
  auto* followed = static_cast<Traversals*>(lua_touserdata(L, lua_upvalueindex(1)));
  const void* table = lua_topointer(L, 1);
  int slot = -1;
  for (int i = 0; i < kFollowedTraversals; ++i) {
    if (followed->tables[i] == table) slot = i;
  }
  bool goes_on = false;
  if (slot >= 0 && !lua_isnil(L, 2)) {
    lua_rawgeti(L, lua_upvalueindex(2), slot + 1);
    goes_on = lua_rawequal(L, -1, 2) != 0;
    lua_pop(L, 1);
  }
  if (!goes_on) charge_budget(L, slots_of(table) / kSlotsPerInstruction);
  if (lua_next(L, 1) == 0) {
    if (slot >= 0) followed->tables[slot] = nullptr;
    lua_pushnil(L);
    return 1;
  }
  if (slot < 0) {
    slot = followed->oldest;
    followed->oldest = (followed->oldest + 1) % kFollowedTraversals;
    followed->tables[slot] = table;
  }
  lua_pushvalue(L, -2);
  lua_rawseti(L, lua_upvalueindex(2), slot + 1);
  return 2;
}

// pairs over a plain table answers the charged `next` (upvalue 2) in place
// of the library's own; a __pairs metamethod is the library's business
// (upvalue 1), in this frame.
int charged_pairs(lua_State* L) {
  luaL_checkany(L, 1);
  if (luaL_getmetafield(L, 1, "__pairs") != LUA_TNIL) {
    lua_pop(L, 1);
    return lua_tocfunction(L, lua_upvalueindex(1))(L);
  }
  lua_pushvalue(L, lua_upvalueindex(2));
  lua_pushvalue(L, 1);
  lua_pushnil(L);
  return 3;
}

void charge_traversals(lua_State* L) {
  if (!table_head_known(L)) return;
  lua_pushglobaltable(L);
  if (lua_getfield(L, -1, "next") != LUA_TFUNCTION || lua_getfield(L, -2, "pairs") != LUA_TFUNCTION) {
    lua_pop(L, 3);
    return;
  }
  const int pairs = lua_gettop(L);
  new (lua_newuserdatauv(L, sizeof(Traversals), 0)) Traversals{};
  lua_createtable(L, kFollowedTraversals, 0);
  lua_pushcclosure(L, &charged_next, 2);
  lua_pushvalue(L, -1);
  lua_setfield(L, -5, "next");
  lua_pushvalue(L, pairs);
  lua_insert(L, -2);
  lua_pushcclosure(L, &charged_pairs, 2);
  lua_setfield(L, -4, "pairs");
  lua_pop(L, 3);
}

struct Charged {
  const char* name;
  lua_CFunction function;
};

void charge_in_table(lua_State* L, std::initializer_list<Charged> functions) {
  for (const Charged& f : functions) {
    if (lua_getfield(L, -1, f.name) != LUA_TFUNCTION) {
      lua_pop(L, 1);
      continue;
    }
    lua_pushcclosure(L, f.function, 1);
    lua_setfield(L, -2, f.name);
  }
}

void charge_in(lua_State* L, const char* library, std::initializer_list<Charged> functions) {
  if (lua_getglobal(L, library) == LUA_TTABLE) charge_in_table(L, functions);
  lua_pop(L, 1);
}

}  // namespace

void charge_library_work(lua_State* L) {
  charge_traversals(L);
  lua_pushglobaltable(L);
  charge_in_table(L, {{"select", &charged<argument_cost>}, {"tonumber", &charged<tonumber_cost>}});
  lua_pop(L, 1);
  charge_in(L, LUA_STRLIBNAME,
            {{"rep", &charged<rep_cost>},
             {"char", &charged<argument_cost>},
             {"format", &charged<format_cost>},
             {"sub", &charged_sub},
             {"byte", &charged<byte_cost>},
             {"upper", &charged<case_cost>},
             {"lower", &charged<case_cost>},
             {"reverse", &charged<reverse_cost>},
             {"pack", &charged<pack_cost>},
             {"unpack", &charged<unpack_cost>},
             {"packsize", &charged<packsize_cost>}});
  if (lua_getglobal(L, LUA_STRLIBNAME) == LUA_TTABLE) set_pattern_functions(L, -1);
  lua_pop(L, 1);
  charge_in(L, LUA_TABLIBNAME,
            {{"move", &charged<move_cost>},
             {"pack", &charged<argument_cost>}});
  if (lua_getglobal(L, LUA_TABLIBNAME) == LUA_TTABLE) {
    for (const Charged& f : {Charged{"insert", &charged_table_insert}, Charged{"remove", &charged_table_remove},
                             Charged{"sort", &charged_table_sort}}) {
      lua_pushcfunction(L, f.function);
      lua_setfield(L, -2, f.name);
    }
    lua_pushcfunction(L, &table_concat);
    lua_setfield(L, -2, "concat");
    lua_pushcfunction(L, &table_unpack);
    lua_setfield(L, -2, "unpack");
  }
  lua_pop(L, 1);
  charge_in(L, LUA_UTF8LIBNAME,
            {{"len", &charged<utf8_len_cost>},
             {"offset", &charged<offset_cost>},
             {"codepoint", &charged<codepoint_cost>},
             {"char", &charged<argument_cost>},
             {"codes", &charged_codes}});
}

}  // namespace varnok::script
