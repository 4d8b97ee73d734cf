#include "core/script/hud_vm.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "core/log.h"
#include "core/script/budget.h"
#include "core/script/library_costs.h"
#include "core/script/sandbox.h"
#include "core/text.h"

namespace varnok::script {

namespace {

// The globals a HUD script may see, in the order they are copied. Lua 5.4 has
// neither bit library; a name whose global is nil is left out.
constexpr std::array<const char*, 21> kAllowedGlobals = {
    "assert",   "bit",      "bit32",  "error",        "getmetatable", "ipairs", "math",
    "next",     "pairs",    "pcall",  "rawequal",     "rawget",       "rawlen", "rawset",
    "select",   "setmetatable", "string", "table",   "tonumber",     "tostring", "type",
};

void open_libraries(lua_State* L) {
  lua::open_library(L, LUA_GNAME, luaopen_base);
  lua::open_library(L, LUA_LOADLIBNAME, luaopen_package);
  lua::open_library(L, LUA_COLIBNAME, luaopen_coroutine);
  lua::open_library(L, LUA_TABLIBNAME, luaopen_table);
  lua::open_library(L, LUA_IOLIBNAME, luaopen_io);
  lua::open_library(L, LUA_OSLIBNAME, luaopen_os);
  lua::open_library(L, LUA_STRLIBNAME, luaopen_string);
  lua::open_library(L, LUA_MATHLIBNAME, luaopen_math);
  lua::open_library(L, LUA_UTF8LIBNAME, luaopen_utf8);
}

// A callback may catch the budget error and return, and keeps its drawing.
// But one that goes on catching it would never return and would freeze the
// client, so once the count is past twice the budget a failed pcall hands
// the budget error on instead of answering false.
bool far_over_budget(lua_State* L) {
  const lua::BudgetCounter* budget = lua::State::of(L).budget.get();
  return budget != nullptr && budget->counter > 2 * budget->limit;
}

// Unwinding an error costs far more than the few instructions that raise it,
// so every error pcall catches is charged, as the mod sandbox charges them.
// Added without raising: an error caught within the budget may take the count
// past it, and the next firing ends the callback.
void charge_caught_error(lua_State* L) {
  lua::BudgetCounter* budget = lua::State::of(L).budget.get();
  // An error the engine raised (a refused hud call) is charged what it took, when more.
  if (budget != nullptr) budget->counter += std::max(kErrorCost, measured_raise_cost(L));
}

int finish_pcall(lua_State* L, int, lua_KContext) {
  if (lua_type(L, 1) == LUA_TBOOLEAN && !lua_toboolean(L, 1)) {
    charge_caught_error(L);
    if (far_over_budget(L)) raise_budget_exceeded(L);
  }
  return lua_gettop(L);
}

int hud_pcall(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_callk(L, lua_gettop(L) - 1, LUA_MULTRET, 0, &finish_pcall);
  return finish_pcall(L, LUA_OK, 0);
}

// Lua runs finalisers with hooks off, so a __gc that loops would hang the
// client beyond the budget's reach, at any collection or when the state
// closes; weak keys can make the end of every collection cycle quadratic
// (sandbox.h). Tables are the only values scripts can give a metatable.
int hud_setmetatable(lua_State* L) {
  if (lua_type(L, 2) == LUA_TTABLE) {
    if (holds_finalizer(L, 2)) {
      lua_pushliteral(L, "setmetatable: a HUD script may not give a table a __gc metamethod");
      return lua_error(L);
    }
    if (holds_weak_keys(L, 2)) {
      lua_pushliteral(L, "setmetatable: a HUD script may not make keys weak (a __mode holding 'k')");
      return lua_error(L);
    }
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

void wrap_global(lua_State* L, const char* name, lua_CFunction wrapper) {
  lua_getglobal(L, name);
  lua_pushcclosure(L, wrapper, 1);
  lua_setglobal(L, name);
}

// The first line of an error text, trimmed: what a notice shows of a fault.
std::string first_line(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  size_t start = text.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(kSpace);
  return std::string(text.substr(start, end - start + 1));
}

}  // namespace

Result<HudVm, ScriptError> HudVm::create(const HudConfig& config) {
  HudVm vm;
  vm.config_ = config;
  vm.frame_ = std::make_unique<HudFrame>(config.max_commands, config.max_text_bytes);
  vm.state_ = std::make_unique<lua::State>();
  vm.state_->set_memory_limit(static_cast<size_t>(config.memory_limit));
  HudFrame* frame = vm.frame_.get();
  // Under the limit from the start: a limit too small to hold the libraries
  // is one that cannot be installed.
  auto opened = lua::protect(vm.lua(), [frame](lua_State* L) {
    open_libraries(L);
    // One library call is one instruction to the count hook: a backtracking
    // find or a long rep would freeze the client inside a single call.
    charge_library_work(L);
    wrap_global(L, "pcall", &hud_pcall);
    wrap_global(L, "setmetatable", &hud_setmetatable);
    hud_vm::set_frame(L, frame);
  });
  if (!opened.ok()) return ScriptError::vm("hud", opened.error().display());
  return vm;
}

HudVm::~HudVm() = default;

Result<void, ScriptError> HudVm::load_script(std::string_view mod_id, std::string_view source) {
  std::string id(mod_id);
  if (scripts_.size() >= config_.max_scripts) {
    return ScriptError::load(id, "this server has already pushed " + std::to_string(config_.max_scripts) +
                                     " HUD scripts, which is all a client will run");
  }
  if (load_attempts_ >= config_.max_load_attempts) {
    return ScriptError::load(id, "this server has already offered " + std::to_string(config_.max_load_attempts) +
                                     " HUD scripts to load, which is all a client will try");
  }
  ++load_attempts_;
  lua_State* L = lua();
  lua::Ref env;
  auto logged = std::make_shared<HudLogCount>();
  logged->seconds = log_seconds_;
  auto built = lua::protect(L, [&](lua_State* L) {
    lua_createtable(L, 0, static_cast<int>(kAllowedGlobals.size()) + 2);
    int table = lua_gettop(L);
    for (const char* name : kAllowedGlobals) {
      if (lua_getglobal(L, name) == LUA_TNIL) {
        lua_pop(L, 1);
        continue;
      }
      lua_setfield(L, table, name);
    }
    lua_pushvalue(L, table);
    lua_setfield(L, table, "_G");
    hud_vm::push_hud_table(L, table, id, logged);
    lua_setfield(L, table, "hud");
    lua_pushvalue(L, table);
    env = lua::Ref::pop(L);
  });
  if (!built.ok()) return ScriptError::load(id, built.error().display());

  // The compile counts against the script's budget too: the server chooses
  // the source, and compiling one can take time that grows with its square.
  auto armed = set_budget_hook(L, config_.frame_budget);
  if (!armed.ok()) return ScriptError::load(id, armed.error().display());
  const std::string chunk_name = "@" + id + "/hud.lua";
  if (load_budgeted(L, source, chunk_name.c_str()) != LUA_OK) {
    std::string message = lua::error_text(L, -1);
    lua_pop(L, 1);
    remove_budget_hook(L);
    return ScriptError::load(id, message);
  }
  env.push(L);
  lua_setupvalue(L, -2, 1);  // the chunk's _ENV
  auto ran = lua::pcall(L, 0, 0);
  remove_budget_hook(L);
  if (!ran.ok()) return ScriptError::load(id, ran.error().display());

  scripts_.push_back(HudScript{std::move(id), std::move(env), {}, 0, std::move(logged)});
  return {};
}

std::vector<HudNotice> HudVm::draw_frame(const HudInput& input) {
  ++frame_counter_;
  frame_->clear();
  std::vector<HudNotice> notices;
  lua_State* L = lua();
  const size_t count = scripts_.size();
  const size_t first = count == 0 ? 0 : resume_at_ % count;
  resume_at_ = 0;
  const std::chrono::steady_clock::time_point start = clock_ ? clock_() : std::chrono::steady_clock::time_point{};
  bool ran = false;
  for (size_t k = 0; k < count; ++k) {
    const size_t at = (first + k) % count;
    HudScript& script = scripts_[at];
    if (script.status.kind == HudScriptStatus::Kind::Off) continue;
    if (script.status.kind == HudScriptStatus::Kind::SittingOut && frame_counter_ < script.status.until_frame) {
      continue;
    }
    // Scripts that each keep within their count may still add up to more
    // than a frame can give them: the rest wait, and are first next frame.
    const std::chrono::steady_clock::time_point began = clock_ ? clock_() : start;
    if (ran && began - start >= config_.frame_time) {
      resume_at_ = at;
      break;
    }
    ran = true;
    HudFrame::Mark mark = frame_->mark();
    std::optional<lua::Failure> failure;
    auto outer = lua::protect(L, [&](lua_State* L) {
      script.env.push(L);
      // Raw: a metatable on the script's globals must not run outside the budget.
      lua_pushstring(L, hud_vm::kOnDrawKey);
      if (lua_rawget(L, -2) != LUA_TFUNCTION) return;
      hud_vm::push_state_table(L, input, script.mod_id);
      script.logged->lines = 0;
      auto armed = set_budget_hook(L, config_.frame_budget);
      if (!armed.ok()) {
        failure = std::move(armed).error();
        return;
      }
      auto called = lua::pcall(L, 1, 0);
      remove_budget_hook(L);
      if (!called.ok()) failure = std::move(called).error();
    });
    if (!outer.ok()) failure = std::move(outer).error();
    // Time alone blames no script: a slow or busy machine makes every draw slow, and the count
    // already bounds what one draw may do. It only decides which scripts wait.
    if (failure) {
      fail(script, *failure, mark, notices);
    } else {
      script.status = {};
    }
  }
  return notices;
}

void HudVm::fail(HudScript& script, const lua::Failure& failure, HudFrame::Mark mark,
                 std::vector<HudNotice>& notices) {
  std::string text = failure.display();
  bool overrun = text.find(kBudgetExceededText) != std::string::npos;
  std::string description = overrun ? "went over its " + std::to_string(config_.frame_budget) +
                                          " instruction frame budget"
                                    : "failed: " + first_line(text);
  strike(script, description, mark, notices);
}

void HudVm::strike(HudScript& script, const std::string& description, HudFrame::Mark mark,
                   std::vector<HudNotice>& notices) {
  frame_->truncate(mark);
  ++script.strikes;
  std::string consequence;
  if (script.strikes >= config_.max_strikes) {
    script.status = {HudScriptStatus::Kind::Off, 0};
    consequence = "it is switched off for this session";
  } else {
    script.status = {HudScriptStatus::Kind::SittingOut, frame_counter_ + config_.sit_out_frames};
    consequence = "it will sit out " + std::to_string(config_.sit_out_frames) + " frames";
  }
  bool off = script.status.kind == HudScriptStatus::Kind::Off;
  notices.push_back(HudNotice{script.mod_id, script.mod_id + "'s HUD script " + description + "; " + consequence, off});
}

namespace hud_vm {

void push_hud_table(lua_State* L, int env, const std::string& mod_id, std::shared_ptr<HudLogCount> logged) {
  env = lua_absindex(L, env);
  lua_createtable(L, 0, 9);
  int hud = lua_gettop(L);
  lua_pushvalue(L, env);
  lua::push_function(
      L,
      [](lua_State* L) {
        lua::check_function(L, 1);
        lua_pushstring(L, kOnDrawKey);
        lua_pushvalue(L, 1);
        lua_rawset(L, lua::captured(1));
        return 0;
      },
      1);
  lua_setfield(L, hud, "on_draw");
  constexpr std::array<std::pair<const char*, int (*)(lua_State*)>, 6> kDrawing = {{
      {"text", &draw_text},
      {"rect", &draw_rect},
      {"image", &draw_image},
      {"bar", &draw_bar},
      {"icon", &draw_icon},
      {"hide_builtin", &hide_builtin},
  }};
  for (const auto& [name, fn] : kDrawing) {
    lua::push_function(L, fn);
    lua_setfield(L, hud, name);
  }
  lua::push_function(L, [](lua_State* L) {
    lua_pushinteger(L, 1080);
    return 1;
  });
  lua_setfield(L, hud, "screen");
  lua::push_function(L, [mod_id, logged = std::move(logged)](lua_State* L) {
    std::string_view text = lua::check_string(L, 1);
    charge_budget(L, text.size() / kBytesPerInstruction + 1);
    if (logged->lines >= kHudLogLinesPerFrame) return 0;
    ++logged->lines;
    const std::string_view line = truncate_utf8(text, kHudLogLineBytes);
    // A few lines a frame are still hundreds a second: the bound over time
    // holds as well, with one line a second when it cuts.
    switch (logged->seconds->charge(mod_id, line.size())) {
      case ModLogSeconds::Verdict::Drop:
        return 0;
      case ModLogSeconds::Verdict::Cut:
        log::warn(kHudLogTarget,
                  "HUD log output past its bound of " + std::to_string(kModLogLinesPerSecond) + " lines or " +
                      std::to_string(kModLogBytesPerSecond) + " bytes a second; its further lines this second are "
                      "dropped",
                  {{"mod_id", mod_id}});
        return 0;
      case ModLogSeconds::Verdict::Write:
        break;
    }
    log::info(kHudLogTarget, line, {{"mod_id", mod_id}});
    return 0;
  });
  lua_setfield(L, hud, "log");
}

}  // namespace hud_vm
}  // namespace varnok::script
