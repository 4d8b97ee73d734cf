/*
 * Sets up a Lua state for a world's mods, runs each mod's init.lua in its own sandbox, and lets go
 * of what disabled mods left behind. `create` makes the registry tables first, since `load_mod`
 * and the release code look values up in them by name. A load opens the mod's memory account,
 * builds its environment, then compiles and runs the script under an instruction budget; the
 * environment is kept only on success. Release works from the shared set of disabled mods and
 * remembers which ones it has handled, so each is let go of once. Lua calls that can raise run
 * inside `lua::protect`, which turns the error into a result.
 */
#include "core/script/mod_vm.h"

#include <array>

#include "core/log.h"
#include "core/script/budget.h"
#include "core/script/game_api.h"
#include "core/script/mod_files.h"
#include "core/script/registry.h"
#include "core/script/runners/mod_call.h"
#include "core/script/sandbox.h"
#include "core/text.h"

namespace varnok::script {

namespace {

// The size has to match the number of names: with fewer names the rest of the array would be null
// pointers, which `create` would hand on as keys.
constexpr std::array<const char*, 48> kRegistryTables = {
    // content and assets
    "varnok.blocks", "varnok.block_textures", "varnok.block_rules", "varnok.items", "varnok.views",
    "varnok.tools", "varnok.actions", "varnok.sounds", "varnok.fonts", "varnok.pictures", "varnok.hud_scripts",
    "varnok.bindings", "varnok.mod_dirs", "varnok.settings", "varnok.answers", "varnok.domains",
    "varnok.domain_generators", "varnok.fluids", "varnok.skies", "varnok.clouds", "varnok.models", "varnok.maps",
    // hook lists
    "varnok.diggers", "varnok.dig_starters", "varnok.placers", "varnok.users", "varnok.users_anywhere",
    "varnok.users_scoped", "varnok.entity_users", "varnok.punchers", "varnok.flowers", "varnok.joiners",
    "varnok.movers", "varnok.dismounters", "varnok.leavers", "varnok.domain_exiters", "varnok.domain_enterers",
    "varnok.actors", "varnok.dialogists", "varnok.chatters", "varnok.random_ticks", "varnok.random_tick_owners",
    "varnok.chunk_tinters", "varnok.chunk_foggers", "varnok.tickers", "varnok.entity_steppers",
    "varnok.generators", "varnok.world_init",
};

// Raises Lua errors, so it is called under `lua::protect`. The package library's table is edited
// right after it is opened, before any mod code runs.
void open_libraries(lua_State* L) {
  lua::open_library(L, LUA_GNAME, luaopen_base);
  lua::open_library(L, LUA_COLIBNAME, luaopen_coroutine);
  lua::open_library(L, LUA_TABLIBNAME, luaopen_table);
  lua::open_library(L, LUA_IOLIBNAME, luaopen_io);
  lua::open_library(L, LUA_OSLIBNAME, luaopen_os);
  lua::open_library(L, LUA_STRLIBNAME, luaopen_string);
  lua::open_library(L, LUA_UTF8LIBNAME, luaopen_utf8);
  lua::open_library(L, LUA_MATHLIBNAME, luaopen_math);
  lua::open_library(L, LUA_LOADLIBNAME, luaopen_package);
  // No native modules: no C searchers, no loadlib, an empty C path.
  lua_getglobal(L, LUA_LOADLIBNAME);
  lua_pushnil(L);
  lua_setfield(L, -2, "loadlib");
  lua_pushliteral(L, "");
  lua_setfield(L, -2, "cpath");
  if (lua_getfield(L, -1, "searchers") == LUA_TTABLE) {
    // Lua 5.4 lists the preload and Lua-file searchers first and the two C searchers after them.
    // With four entries this clears 4, then 3; going from the end keeps the list free of holes.
    for (lua_Integer i = static_cast<lua_Integer>(lua_rawlen(L, -1)); i > 2; --i) {
      lua_pushnil(L);
      lua_rawseti(L, -2, i);
    }
  }
  // `lua_getfield` pushed a value whether or not it was a table, so two values are always left:
  // that one and the package table.
  lua_pop(L, 2);
}

}  // namespace

std::span<const char* const> registry_tables() { return kRegistryTables; }

Result<ModVm, ScriptError> ModVm::create(size_t memory_limit, uint32_t budget) {
  ModVm vm;
  vm.state_ = std::make_unique<lua::State>();
  vm.budget_ = budget;
  lua_State* L = vm.lua();

  auto opened = lua::protect(L, [](lua_State* L) {
    open_libraries(L);
    prepare_sandbox(L);
  });
  if (!opened.ok()) return ScriptError::vm(opened.error());

  // Set after the libraries and the sandbox are in place, so the limit first bears on the registry
  // tables below.
  vm.state_->set_memory_limit(memory_limit);

  vm.disabled_ = std::make_shared<DisabledMods>();
  vm.slots_ = HostSlots::make_empty();
  vm.seed_ = std::make_shared<SeedCell>("the world seed cell");
  vm.stars_ = std::make_shared<Guarded<StarCache>>("the star catalogue cache");

  auto tables = lua::protect(L, [](lua_State* L) {
    for (const char* key : registry_tables()) {
      lua_newtable(L);
      lua::set_named(L, key);
    }
    lua_pushinteger(L, 2);  // 0 is air, 1 is the engine's own
    lua::set_named(L, kNextMaterialKey);
    lua_pushboolean(L, false);
    lua::set_named(L, kFrozenKey);
  });
  if (!tables.ok()) return ScriptError::vm(tables.error());
  return vm;
}

// Changes the quotas noted so far, through their pointers; a mod without one of the two kinds is
// skipped. A quota noted later keeps its own refusal until this is called again.
void ModVm::set_write_limits(uint64_t blocks, uint64_t fluids) {
  for (const WriteQuotas& quotas : write_quotas_) {
    if (quotas.blocks) quotas.blocks->refusal = block_write_refusal(quotas.mod_id, blocks);
    if (quotas.fluids) quotas.fluids->refusal = fluid_write_refusal(quotas.mod_id, fluids);
  }
}

// Every log is given the VM's one `log_window_`, so a single step of its number begins a new
// window for all of them.
std::shared_ptr<ModLog> ModVm::mod_log(const std::string& mod_id) {
  auto found = mod_logs_.find(mod_id);
  if (found == mod_logs_.end()) found = mod_logs_.emplace(mod_id, std::make_shared<ModLog>(log_window_)).first;
  return found->second;
}

Result<void, ScriptError> ModVm::load_mod(std::string_view mod_id_view, std::string_view source,
                                          const std::filesystem::path& dir) {
  lua_State* L = lua();
  const std::string mod_id(mod_id_view);
  begin_log_window();

  // Has to come before `charge_to`, which would find no account and charge the engine's. A mod
  // loaded again keeps the account it has.
  if (!accounts_.contains(mod_id)) accounts_.emplace(mod_id, state_->open_account());
  const lua::State::Charging charging = charge_to(mod_id);
  lua::Ref environment;
  auto built = lua::protect(L, [&](lua_State* L) {
    if (lua::get_named(L, kModDirsKey) == LUA_TTABLE) {
      std::string dir_text = utf8_lossy(dir.native());
      lua_pushlstring(L, dir_text.data(), dir_text.size());
      lua_setfield(L, -2, mod_id.c_str());
    }
    lua_pop(L, 1);

    // Leaves the environment on top of the stack. The `game` table is built above it and popped by
    // `lua_setfield`, so the environment is on top again for `Ref::pop`.
    push_environment(L, mod_id, dir, mod_log(mod_id));
    int env = lua_gettop(L);
    lua_newtable(L);
    install_game_api(L, *this, mod_id, -1);
    lua_setfield(L, env, "game");
    environment = lua::Ref::pop(L);
  });
  if (!built.ok()) return ScriptError::vm(built.error());

  // Held in an optional that outlives the inner block, so that it covers the run below and can be
  // ended by hand before the failure is reported.
  std::optional<EntryBudget> budget;
  {
    auto armed = EntryBudget::arm(L, budget_, load_time_limit(budget_));
    if (!armed.ok()) return std::move(armed).error();
    budget.emplace(std::move(armed).value());
    // A library's export that overruns inside this init.lua is the library's
    // failure: the load goes on, and the call raises an error it may catch.
    if (!budget->nested()) go_on_after_blame(L);
  }
  std::optional<lua::Failure> failure;
  auto ran = lua::protect(L, [&](lua_State* L) {
    // The leading "@" tells Lua the name is a file's: messages then read like
    // "mymod/init.lua:12:".
    const std::string chunk_name = "@" + mod_id + "/init.lua";
    if (load_budgeted(L, source, chunk_name.c_str()) != LUA_OK) lua_error(L);
    environment.push(L);
    // A compiled main chunk has `_ENV` as its first upvalue. Replacing it makes the script's
    // globals the sandbox's instead of the state's.
    lua_setupvalue(L, -2, 1);  // the chunk's _ENV
    // The inner call keeps the script's own failure; the outer `protect` catches what is raised
    // around it, such as a syntax error passed on by `lua_error`.
    auto called = lua::pcall(L, 0, 0);
    if (!called.ok()) failure = std::move(called).error();
  });
  if (!ran.ok()) failure = std::move(ran).error();
  // An overrun ends the load even where something swallowed its error.
  if (!failure && budget_exhausted(L)) failure = swallowed_overrun();
  budget.reset();  // the hook goes before anything else runs
  if (failure) return init_script_error(mod_id, *failure);

  // A failed load returns before this, so `environments_` lists only mods whose script ran to its
  // end.
  environments_.insert_or_assign(mod_id, std::move(environment));
  return {};
}

// The fallback also serves the empty id, which `release_disabled_mods_now` passes to charge the
// engine.
lua::State::Charging ModVm::charge_to(std::string_view mod_id) {
  auto found = accounts_.find(mod_id);
  return lua::State::Charging(*state_, found != accounts_.end() ? found->second : lua::State::kEngineAccount);
}

namespace {

// The named registry values that belong to one of `mods`: the callbacks filed
// under "varnok.<hook>.<mod>" and their kin all end in a dot and the mod's id,
// with a name of their own between. The VM's own tables ("varnok.tickers")
// have none, whatever a mod is called.
std::vector<std::string> keys_of_mods(lua_State* L, const std::vector<std::string>& mods) {
  std::vector<std::string> keys;
  lua_pushnil(L);
  while (lua_next(L, LUA_REGISTRYINDEX) != 0) {
    lua_pop(L, 1);
    // Other keys are skipped before `lua_tolstring`, which would turn a number key into a string
    // in place and confuse `lua_next`.
    if (lua_type(L, -1) != LUA_TSTRING) continue;
    size_t length = 0;
    const char* bytes = lua_tolstring(L, -1, &length);
    const std::string_view key(bytes, length);
    if (!key.starts_with("varnok.")) continue;
    for (const std::string& mod : mods) {
      constexpr size_t kPrefix = std::string_view("varnok.").size();
      // For mod "torch", "varnok.on_tick.torch" has 20 characters, more than 7 + 5 + 1, and a dot
      // at index 14, so it matches. For a mod called "tickers", "varnok.tickers" has 14, not more
      // than 7 + 7 + 1, so the VM's own table is kept.
      if (key.size() > kPrefix + mod.size() + 1 && key.ends_with(mod) && key[key.size() - mod.size() - 1] == '.') {
        keys.emplace_back(key);
        break;
      }
    }
  }
  return keys;
}

// Clears each entry of the registry table `values` whose entry in the registry
// table `owners` names one of `mods` (by the same key); `prefix`, when given,
// clears the named value made of it and the key instead.
void clear_owned(lua_State* L, const char* owners, const char* values, const char* prefix,
                 const std::vector<std::string>& mods) {
  // Tables are left on the stack on every path; the caller clears it with `lua_settop` between
  // calls.
  if (lua::get_named(L, owners) != LUA_TTABLE) return;
  const int owner_table = lua_gettop(L);
  std::vector<std::string> named;
  std::vector<lua_Integer> numbered;
  lua_pushnil(L);
  while (lua_next(L, owner_table) != 0) {
    size_t length = 0;
    const char* bytes = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &length) : nullptr;
    // The bytes stay valid after the pop because the owner table still holds the string. The key
    // has to be on top for the next `lua_next`.
    lua_pop(L, 1);
    if (bytes == nullptr) continue;
    const std::string_view owner(bytes, length);
    bool released = false;
    for (const std::string& mod : mods) released = released || owner == mod;
    if (!released) continue;
    // Integer keys serve the table form and string keys the prefix form; keys of other types are
    // passed over.
    if (lua_type(L, -1) == LUA_TNUMBER && lua_isinteger(L, -1)) {
      numbered.push_back(lua_tointeger(L, -1));
    } else if (lua_type(L, -1) == LUA_TSTRING) {
      size_t key_length = 0;
      const char* key = lua_tolstring(L, -1, &key_length);
      named.emplace_back(key, key_length);
    }
  }
  // With the prefix "varnok.domain_generate." and the key "caves", the value cleared is
  // "varnok.domain_generate.caves". `values` is not read in this form and may be null.
  if (prefix != nullptr) {
    for (const std::string& key : named) {
      lua_pushnil(L);
      lua::set_named(L, (prefix + key).c_str());
    }
  } else if (lua::get_named(L, values) == LUA_TTABLE) {
    for (lua_Integer key : numbered) {
      lua_pushnil(L);
      lua_rawseti(L, -2, key);
    }
  }
}

}  // namespace

void ModVm::release_disabled_mods_now() {
  release_disabled_mods();
  // The collection is charged to the engine's account, not to a mod's.
  auto charged = charge_to("");
  (void)lua::protect(lua(), [](lua_State* L) { lua_gc(L, LUA_GCCOLLECT); });
}

void ModVm::release_disabled_mods() {
  std::vector<std::string> mods;
  for (std::string& id : disabled_->snapshot()) {
    if (!released_.contains(id)) mods.push_back(std::move(id));
  }
  if (mods.empty()) return;
  for (const std::string& mod : mods) {
    // Marked before the registry is cleared, so a clearing that fails below is logged and not
    // tried again on the next call.
    released_.insert(mod);
    environments_.erase(mod);
    // A disabled mod's paused calls are dropped: nothing of them runs again.
    spare_threads_.erase(mod);
    const auto of_mod = [&](const auto& paused) { return paused.first == mod; };
    std::erase_if(paused_ticks_, of_mod);
    std::erase_if(paused_random_ticks_, of_mod);
    paused_steps_.erase(mod);
    // The entry stays in `accounts_`, so `memory_held_by` can still ask for what the mod holds.
    if (auto account = accounts_.find(mod); account != accounts_.end()) state_->close_account(account->second);
  }
  auto cleared = lua::protect(lua(), [&](lua_State* L) {
    for (const std::string& key : keys_of_mods(L, mods)) {
      lua_pushnil(L);
      lua::set_named(L, key.c_str());
    }
    lua_settop(L, 0);
    clear_owned(L, "varnok.random_tick_owners", "varnok.random_ticks", nullptr, mods);
    lua_settop(L, 0);
    clear_owned(L, "varnok.domain_generators", nullptr, "varnok.domain_generate.", mods);
    lua_settop(L, 0);
    // This table is not among those `create` makes, so it may not exist yet.
    if (lua::get_named(L, "varnok.exports") == LUA_TTABLE) {
      for (const std::string& mod : mods) {
        lua_pushlstring(L, mod.data(), mod.size());
        lua_pushnil(L);
        lua_rawset(L, -3);
      }
    }
    lua_settop(L, 0);
  });
  if (!cleared.ok()) {
    log::warn(kLogTarget, "could not let go of a disabled mod's values",
              {{"mod_id", mods.front()}, {"error", cleared.error().message}});
  }
}

size_t ModVm::memory_held_by(std::string_view mod_id) const {
  auto found = accounts_.find(mod_id);
  return found != accounts_.end() ? state_->account_used(found->second) : 0;
}

Result<std::string, HostError> read_init_script(const std::filesystem::path& dir) {
  std::filesystem::path init = dir / "init.lua";
  // Gives the three ways to fail one kind and path, with only the cause differing.
  auto unreadable = [&](Error cause) {
    HostError e;
    e.kind = HostError::Kind::FileUnreadable;
    e.path = init.string();
    e.cause = std::move(cause);
    return e;
  };
  auto path = resolve_inside(dir, "init.lua");
  if (!path) return unreadable(Error("the file is missing or lies outside the mod's directory"));
  // Reads the path `resolve_inside` answered, not the plain `init`, which serves the error text.
  auto source = read_regular_file(*path);
  if (!source.ok()) return unreadable(std::move(source).error());
  if (!is_valid_utf8(*source)) return unreadable(Error("the file is not UTF-8 text"));
  return std::move(source).value();
}

// A file that cannot be read fails before `load_mod`, so the VM is left untouched: no account,
// directory entry or environment is made.
Result<void, HostError> ModVm::load_mod_from_dir(std::string_view mod_id, const std::filesystem::path& dir) {
  auto source = read_init_script(dir);
  if (!source.ok()) return std::move(source).error();
  auto loaded = load_mod(mod_id, *source, dir);
  if (!loaded.ok()) return HostError::from(std::move(loaded).error());
  return {};
}

}  // namespace varnok::script
