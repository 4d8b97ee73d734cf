#include "core/script/table_calls.h"

#include <bit>
#include <climits>
#include <cstring>
#include <ctime>
#include <limits>

#include "core/script/budget.h"
#include "core/script/library_costs.h"

namespace varnok::script {

namespace {

constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();

uint64_t times(uint64_t a, uint64_t b) { return (b != 0 && a > kMost / b) ? kMost : a * b; }

// As the library checks its argument: a table, or anything with the
// metamethods the call will use.
void check_table(lua_State* L) {
  if (lua_type(L, 1) == LUA_TTABLE) return;
  bool usable = false;
  if (lua_getmetatable(L, 1)) {
    usable = true;
    for (const char* field : {"__index", "__newindex", "__len"}) {
      lua_pushstring(L, field);
      usable = usable && lua_rawget(L, -2) != LUA_TNIL;
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
  if (!usable) luaL_checktype(L, 1, LUA_TTABLE);
}

// The length the loop runs to, read once.
lua_Integer length_of(lua_State* L) {
  check_table(L);
  return luaL_len(L, 1);
}

// What a step that reads one element and writes another costs on top of
// kMoveCost: the `__index` and `__newindex` chains it may pass through.
uint64_t chains_of(lua_State* L) {
  return lookup_chain_cost(L, 1, "__index") + lookup_chain_cost(L, 1, "__newindex");
}

// The steps from `from` up to `to`, none when `to` is not past it.
uint64_t steps(lua_Integer from, lua_Integer to) {
  return to > from ? static_cast<uint64_t>(to) - static_cast<uint64_t>(from) : 0;
}

}  // namespace

int charged_table_insert(lua_State* L) {
  lua_Integer end = length_of(L);
  end = static_cast<lua_Integer>(static_cast<lua_Unsigned>(end) + 1u);  // the first empty slot
  lua_Integer pos = end;
  switch (lua_gettop(L)) {
    case 2: break;
    case 3: {
      pos = luaL_checkinteger(L, 2);
      luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u < static_cast<lua_Unsigned>(end), 2,
                    "position out of bounds");
      charge_budget(L, times(steps(pos, end), kMoveCost + chains_of(L)));
      for (lua_Integer i = end; i > pos; --i) {
        lua_geti(L, 1, i - 1);
        lua_seti(L, 1, i);
      }
      break;
    }
    default: return luaL_error(L, "wrong number of arguments to 'insert'");
  }
  lua_seti(L, 1, pos);
  return 0;
}

int charged_table_remove(lua_State* L) {
  const lua_Integer size = length_of(L);
  lua_Integer pos = luaL_optinteger(L, 2, size);
  if (pos != size) {
    // Argument 1, as this Lua's own names it.
    luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u <= static_cast<lua_Unsigned>(size), 1,
                  "position out of bounds");
  }
  charge_budget(L, times(steps(pos, size), kMoveCost + chains_of(L)));
  lua_geti(L, 1, pos);
  for (; pos < size; ++pos) {
    lua_geti(L, 1, pos + 1);
    lua_seti(L, 1, pos);
  }
  lua_pushnil(L);
  lua_seti(L, 1, pos);
  return 1;
}

// ---- sort --------------------------------------------------------------
//
// The library's quicksort, step for step, so that a mod's sort orders ties
// as it always has: median of three, a pivot picked at random for long
// ranges once a partition came out lopsided.

namespace {

using Index = unsigned int;
constexpr Index kRandomAbove = 100u;

unsigned int random_pivot_seed() {
  const clock_t c = clock();
  const time_t t = time(nullptr);
  unsigned int buffer[(sizeof c + sizeof t) / sizeof(unsigned int)] = {};
  std::memcpy(buffer, &c, sizeof c);
  std::memcpy(reinterpret_cast<char*>(buffer) + sizeof c, &t, sizeof t);
  unsigned int seed = 0;
  for (unsigned int word : buffer) seed += word;
  return seed;
}

struct Sorter {
  lua_State* L;
  WorkMeter meter;
  // Each comparison's reads and writes through the table's chains.
  uint64_t per_compare = kCompareCost;

  void set2(Index i, Index j) {
    lua_seti(L, 1, i);
    lua_seti(L, 1, j);
  }

  bool less(int a, int b) {
    meter.spend(per_compare);
    if (lua_isnil(L, 2)) return lua_compare(L, a, b, LUA_OPLT) != 0;
    lua_pushvalue(L, 2);
    lua_pushvalue(L, a - 1);
    lua_pushvalue(L, b - 2);
    lua_call(L, 2, 1);
    const bool result = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return result;
  }

  Index partition(Index lo, Index up) {
    Index i = lo;
    Index j = up - 1;
    for (;;) {
      while (lua_geti(L, 1, ++i), less(-1, -2)) {
        if (i == up - 1) luaL_error(L, "invalid order function for sorting");
        lua_pop(L, 1);
      }
      while (lua_geti(L, 1, --j), less(-3, -1)) {
        if (j < i) luaL_error(L, "invalid order function for sorting");
        lua_pop(L, 1);
      }
      if (j < i) {
        lua_pop(L, 1);
        set2(up - 1, i);
        return i;
      }
      set2(i, j);
    }
  }

  static Index choose_pivot(Index lo, Index up, unsigned int seed) {
    const Index quarter = (up - lo) / 4;
    return seed % (quarter * 2) + (lo + quarter);
  }

  void sort(Index lo, Index up, unsigned int seed) {
    while (lo < up) {
      lua_geti(L, 1, lo);
      lua_geti(L, 1, up);
      if (less(-1, -2)) {
        set2(lo, up);
      } else {
        lua_pop(L, 2);
      }
      if (up - lo == 1) break;
      Index p = (up - lo < kRandomAbove || seed == 0) ? (lo + up) / 2 : choose_pivot(lo, up, seed);
      lua_geti(L, 1, p);
      lua_geti(L, 1, lo);
      if (less(-2, -1)) {
        set2(p, lo);
      } else {
        lua_pop(L, 1);
        lua_geti(L, 1, up);
        if (less(-1, -2)) {
          set2(p, up);
        } else {
          lua_pop(L, 2);
        }
      }
      if (up - lo == 2) break;
      lua_geti(L, 1, p);
      lua_pushvalue(L, -1);
      lua_geti(L, 1, up - 1);
      set2(p, up - 1);
      p = partition(lo, up);
      Index smaller = 0;
      if (p - lo < up - p) {
        sort(lo, p - 1, seed);
        smaller = p - lo;
        lo = p + 1;
      } else {
        sort(p + 1, up, seed);
        smaller = up - p;
        up = p - 1;
      }
      if ((up - lo) / 128 > smaller) seed = random_pivot_seed();
    }
  }
};

}  // namespace

int charged_table_sort(lua_State* L) {
  const lua_Integer n = length_of(L);
  if (n > 1) {
    luaL_argcheck(L, n < INT_MAX, 1, "array too big");
    if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_settop(L, 2);
    Sorter sorter{L, WorkMeter(L), kCompareCost + chains_of(L)};
    // About n log2 n comparisons, paid before the first; more are paid as
    // they come, and what is left over is given back.
    const auto count = static_cast<uint64_t>(n);
    sorter.meter.reserve(times(times(count, static_cast<uint64_t>(std::bit_width(count))), sorter.per_compare));
    sorter.sort(1, static_cast<Index>(n), 0);
  }
  return 0;
}

}  // namespace varnok::script
