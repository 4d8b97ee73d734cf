// Helpers shared by the script runtime's tests: a temporary mod directory, a
// VM with a small budget, and running Lua in a mod's sandbox.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

#include "core/script/budget.h"
#include "core/script/mod_ledger.h"
#include "core/script/mod_vm.h"

namespace varnok::script::testing {

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("varnok-script-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

  // Writes a file below the directory, making its parent directories.
  std::filesystem::path write(const std::string& relative, std::string_view contents) const {
    std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << contents;
    return file;
  }

 private:
  std::filesystem::path path_;
};

// The budget's clock while it lives: it stands still until the test moves it,
// so that no entry's deadline passes unless the test makes it pass, and only
// the count can end an entry. The thread CPU time the mods' ledger reads
// stands still too, on each thread, until the test spends some there: only
// what a test makes an entry spend is charged to its mod.
class TestBudgetClock {
 public:
  TestBudgetClock() {
    now_.store(std::chrono::steady_clock::now());
    set_budget_clock(&read);
    set_cpu_clock(&read_cpu);
  }
  ~TestBudgetClock() {
    set_budget_clock(nullptr);
    set_cpu_clock(nullptr);
  }
  TestBudgetClock(const TestBudgetClock&) = delete;
  TestBudgetClock& operator=(const TestBudgetClock&) = delete;

  static void advance(std::chrono::nanoseconds by) { now_.store(now_.load() + by); }
  // The calling thread ran for `by`.
  static void spend_cpu(std::chrono::nanoseconds by) { cpu_ += by; }

 private:
  static std::chrono::steady_clock::time_point read() { return now_.load(); }
  static std::chrono::nanoseconds read_cpu() { return cpu_; }
  static inline std::atomic<std::chrono::steady_clock::time_point> now_;
  static inline thread_local std::chrono::nanoseconds cpu_{0};
};

// The mods' log clock while it lives: it stands still until the test moves it.
class TestLogClock {
 public:
  TestLogClock() {
    now_.store(std::chrono::steady_clock::now());
    set_mod_log_clock(&read);
  }
  ~TestLogClock() { set_mod_log_clock(nullptr); }
  TestLogClock(const TestLogClock&) = delete;
  TestLogClock& operator=(const TestLogClock&) = delete;

  static void advance(std::chrono::nanoseconds by) { now_.store(now_.load() + by); }

 private:
  static std::chrono::steady_clock::time_point read() { return now_.load(); }
  static inline std::atomic<std::chrono::steady_clock::time_point> now_;
};

// A VM with the server's memory limit and a budget small enough for quick runaway tests.
inline ModVm new_vm(uint32_t budget = 1'000'000, size_t memory_limit = ModVm::kServerMemoryLimit) {
  auto vm = ModVm::create(memory_limit, budget);
  if (!vm.ok()) ADD_FAILURE() << vm.error().debug();
  return std::move(vm).value();
}

// Loads a mod from source, failing the test when it does not load.
inline void load(ModVm& vm, const std::string& mod_id, std::string_view source,
                 const std::filesystem::path& dir = "/nonexistent") {
  auto loaded = vm.load_mod(mod_id, source, dir / mod_id);
  if (!loaded.ok()) ADD_FAILURE() << "mod " << mod_id << ": " << loaded.error().debug();
}

// Runs `code` in the loaded mod's sandbox under the VM's budget and answers its
// first result as text ("nil", "true", numbers and strings as Lua writes them).
inline Result<std::string, lua::Failure> eval(ModVm& vm, const std::string& mod_id, std::string_view code) {
  std::string result;
  std::optional<lua::Failure> failure;
  auto env = vm.environments().find(mod_id);
  if (env == vm.environments().end()) return lua::Failure{lua::Failure::Kind::Runtime, "no such mod", {}};
  // Charged to the mod, as every entry into its code is.
  const auto charging = vm.charge_to(mod_id);
  auto budget = EntryBudget::arm(vm.lua(), vm.budget());
  if (!budget.ok()) return lua::Failure{lua::Failure::Kind::Runtime, budget.error().debug(), {}};
  auto ran = lua::protect(vm.lua(), [&](lua_State* L) {
    auto loaded = lua::load_text(L, code, "=test");
    if (!loaded.ok()) {
      failure = loaded.error();
      return;
    }
    env->second.push(L);
    lua_setupvalue(L, -2, 1);
    auto called = lua::pcall(L, 0, 1);
    if (!called.ok()) {
      failure = called.error();
      return;
    }
    if (lua_type(L, -1) == LUA_TBOOLEAN) {
      result = lua_toboolean(L, -1) ? "true" : "false";
    } else if (lua_isnil(L, -1)) {
      result = "nil";
    } else {
      result = lua::error_text(L, -1);
    }
  });
  if (!ran.ok()) return std::move(ran).error();
  if (failure) return std::move(*failure);
  return result;
}

// A Lua `show(value)` for mod sources that report the events they receive:
// fields sorted by name, uuids as their first six digits and length, lists as
// their entries, tables inside.
constexpr std::string_view kDescribe = R"(
local function show(v)
  if type(v) == 'string' and #v == 64 and v:match('^[0-9a-f]+$') then return v:sub(1, 6) .. '/64' end
  if type(v) ~= 'table' then return tostring(v) end
  if #v > 0 then return '[' .. table.concat(v, ',') .. ']' end
  local keys = {}
  for k in pairs(v) do keys[#keys + 1] = k end
  table.sort(keys)
  local out = {}
  for _, k in ipairs(keys) do out[#out + 1] = k .. '=' .. show(v[k]) end
  return '{' .. table.concat(out, ' ') .. '}'
end
)";

// `eval` that must succeed.
inline std::string eval_ok(ModVm& vm, const std::string& mod_id, std::string_view code) {
  auto result = eval(vm, mod_id, code);
  if (!result.ok()) {
    ADD_FAILURE() << code << "\n  failed: " << result.error().display();
    return "<failed>";
  }
  return std::move(result).value();
}

}  // namespace varnok::script::testing
