/*
 * Lets mods declare inventory views and settle two server-wide numbers, storing all of it in the
 * Lua registry. Views go into a table by qualified id, where a second registration is refused. The
 * two numbers share one routine, `fix`, driven by a `Fixed` description that holds the keys, the
 * limit and the wording of the refusal. In both paths the checks come before the first write, so a
 * refused call leaves the stored values as they were.
 */
#include "core/script/api/views.h"

#include <optional>

#include "core/script/api/content_registry.h"
#include "core/script/ids.h"
#include "core/script/registry.h"

namespace varnok::script {

namespace {

// A whole number from 0 to `type_max` as the argument: the standard argument
// error otherwise.
uint64_t check_unsigned(lua_State* L, int arg, std::string_view wanted, uint64_t type_max) {
  // A numeral string is refused here, whereas `slots` in `register_view` accepts one.
  if (lua_type(L, arg) != LUA_TNUMBER) lua::raise_argument_error(L, arg, lua::wrong_type(L, arg, wanted));
  auto value = lua::to_i64(L, arg);
  if (!value.ok()) lua::raise_argument_error(L, arg, value.error());
  // The sign is tested first: cast to unsigned, -1 would turn into a huge value and the message
  // would lose its meaning.
  if (*value < 0 || static_cast<uint64_t>(*value) > type_max) {
    lua::raise_argument_error(
        L, arg, lua::ConversionError{"integer " + std::to_string(*value) + " is not " + std::string(wanted)});
  }
  return static_cast<uint64_t>(*value);
}

// One value per server with its owner: the main view's size, the slot grain.
struct Fixed {
  // The Lua name of the function, used to quote the call in messages, as in `set_main_slots(257)`.
  const char* function;  // "set_main_slots"
  const char* value_key;
  const char* owner_key;
  // The largest value allowed; the smallest is 1 for both.
  uint64_t max;
  const char* taken;  // "already fixed the main view at {} slots", split around the value
  const char* taken_after;
};

constexpr Fixed kMainSlots = {"set_main_slots",   kMainSlotsKey, kMainSlotsByKey, kMaxViewSlots,
                              "already fixed the main view at ", " slots"};
constexpr Fixed kSlotGrain = {"set_slot_grain", kSlotGrainKey, kSlotGrainByKey, kMaxSlotGrain,
                              "already set the grain to ", " units"};

void fix(lua_State* L, const Fixed& what, std::string_view mod_id, uint64_t value) {
  check_registration_open(L, mod_id);
  const std::string call = std::string(what.function) + "(" + std::to_string(value) + ")";
  if (value == 0 || value > what.max) lua::raise(L, call + ": outside 1..=" + std::to_string(what.max));

  lua::get_named(L, what.value_key);
  std::optional<int64_t> stored;
  // When nothing usable is stored yet, `stored` stays empty and the call is free to set the value.
  if (auto read = lua::to_i64(L, -1); read.ok() && *read >= 0) stored = *read;
  lua_pop(L, 1);
  // An equal value passes and is written again along with the caller's id. After `first` and
  // `second` both ask for 28, a call for 36 is refused with `second` named as the owner.
  if (stored && static_cast<uint64_t>(*stored) != value) {
    lua::get_named(L, what.owner_key);
    std::string owner = lua_type(L, -1) == LUA_TSTRING ? lua::to_string(L, -1).value() : std::string();
    lua_pop(L, 1);
    lua::raise(L, call + ": mod `" + owner + "` " + what.taken + std::to_string(*stored) + what.taken_after);
  }
  lua_pushinteger(L, static_cast<lua_Integer>(value));
  lua::set_named(L, what.value_key);
  lua_pushlstring(L, mod_id.data(), mod_id.size());
  lua::set_named(L, what.owner_key);
}

void register_view(lua_State* L, std::string_view mod_id, int spec) {
  check_registration_open(L, mod_id);
  lua_getfield(L, spec, "id");
  auto raw = lua::to_string(L, -1);
  lua_pop(L, 1);
  if (!raw.ok()) lua::raise(L, "register_view: missing required field `id`");
  const std::string id = check_namespaced_id(L, mod_id, *raw);

  // A numeral string counts; a fraction or a negative number is no slot count.
  lua_getfield(L, spec, "slots");
  int is_integer = 0;
  lua_Integer slots = lua_tointegerx(L, -1, &is_integer);
  lua_pop(L, 1);
  // A negative count is reported like a missing one, while 0 goes on to the range check and gets a
  // message with the view's id.
  if (!is_integer || slots < 0) lua::raise(L, "register_view: missing required field `slots`");
  if (slots == 0 || slots > static_cast<lua_Integer>(kMaxViewSlots)) {
    lua::raise(L, "register_view(\"" + id + "\"): " + std::to_string(slots) + " slots, which is outside 1..=" +
                      std::to_string(kMaxViewSlots) +
                      ". Every slot of every view is sent to a client on any change.");
  }

  int views = push_registry_table(L, kViewsKey);
  lua_pushlstring(L, id.data(), id.size());
  if (lua_rawget(L, views) != LUA_TNIL) lua::raise(L, "register_view(\"" + id + "\"): already registered");
  // Removes the nil from the lookup so that `views` is on top again.
  lua_pop(L, 1);
  lua_pushlstring(L, id.data(), id.size());
  lua_pushinteger(L, slots);
  lua_rawset(L, views);
  lua_pop(L, 1);
}

}  // namespace

void install_view_api(lua_State* L, const std::string& mod_id, int game) {
  game = lua_absindex(L, game);
  lua::push_function(L, [mod_id](lua_State* L) {
    lua::check_table(L, 1);
    register_view(L, mod_id, 1);
    return 0;
  });
  // The `register_view` function stays at this index while the two setters are pushed and stored
  // above it, which lets it be stored last.
  const int view = lua_gettop(L);
  lua::push_function(L, [mod_id](lua_State* L) {
    // The bound lets through every non-negative integer Lua can hold, so 257 reaches `fix` and is
    // refused there with the range in the message. The argument is converted before `fix` runs, so
    // one of the wrong type is reported ahead of a closed window.
    fix(L, kMainSlots, mod_id, check_unsigned(L, 1, "an unsigned integer", INT64_MAX));
    return 0;
  });
  lua_setfield(L, game, "set_main_slots");
  lua::push_function(L, [mod_id](lua_State* L) {
    // Anything above 32 bits is an argument error; a smaller value beyond the limit, such as 28,
    // is refused by `fix`.
    fix(L, kSlotGrain, mod_id, check_unsigned(L, 1, "an unsigned 32-bit integer", UINT32_MAX));
    return 0;
  });
  lua_setfield(L, game, "set_slot_grain");
  lua_pushvalue(L, view);
  lua_setfield(L, game, "register_view");
  // The stored copy came from `lua_pushvalue`, so the original still has to be popped.
  lua_pop(L, 1);
}

}  // namespace varnok::script
