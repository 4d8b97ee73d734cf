#include "core/detgen/lua_stream.h"

#include <cmath>

#include "core/detgen/lua_args.h"

namespace varnok::detgen {

namespace {

int stream_below(lua_State* L) {
  StreamHandle& self = lua::check_object<StreamHandle>(L, 1);
  const uint64_t bound = check_u64(L, 2);
  const uint64_t r = self.stream.below(bound);
  if (r < (uint64_t{1} << 63)) {
    lua_pushinteger(L, static_cast<lua_Integer>(r));
    return 1;
  }
  // Past the integers Lua holds the result goes out as the nearest float,
  // which can round up onto the bound itself: the largest float below the
  // bound stands in for it then. Such a bound came from a float, so it is one.
  const double bound_f = static_cast<double>(bound);
  double out = static_cast<double>(r);
  if (out >= bound_f) out = std::nextafter(bound_f, 0.0);
  lua_pushnumber(L, out);
  return 1;
}

int stream_next_bool(lua_State* L) {
  StreamHandle& self = lua::check_object<StreamHandle>(L, 1);
  lua_pushboolean(L, self.stream.next_bool());
  return 1;
}

int rng_stream_function(lua_State* L) {
  lua::check_table(L, 1);
  const int32_t x = check_i32_field(L, 1, "x", 1);
  const int32_t y = check_i32_field(L, 1, "y", 1);
  const int32_t z = check_i32_field(L, 1, "z", 1);
  const uint64_t seed = seed_arg(L, 1, "seed");
  if (lua_type(L, 2) != LUA_TSTRING) lua::raise_argument_error(L, 2, lua::wrong_type(L, 2, "string"));
  size_t length = 0;
  const char* name = lua_tolstring(L, 2, &length);
  lua::push_object<StreamHandle>(L, StreamHandle{rng_stream(seed, x, y, z, std::string_view(name, length))});
  return 1;
}

}  // namespace

void StreamHandle::fill_metatable(lua_State* L) {
  lua_createtable(L, 0, 2);
  lua::push_function(L, stream_below);
  lua_setfield(L, -2, "below");
  lua::push_function(L, stream_next_bool);
  lua_setfield(L, -2, "next_bool");
  lua_setfield(L, -2, "__index");
}

void push_rng_stream_function(lua_State* L) { lua::push_function(L, rng_stream_function); }

}  // namespace varnok::detgen
