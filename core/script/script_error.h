// The failure of mod code or of the script VM itself. The display form (what
// logs and players see) names the mod and what was running, never the detail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/script/lua.h"

namespace varnok::script {

struct ScriptError {
  enum class Kind {
    Vm,                  // backend, detail: "could not initialise the {backend} script VM"
    Load,                // mod_id, detail: "mod `{mod_id}` failed to load"
    Runtime,             // mod_id, context, detail: "mod `{mod_id}` errored in {context}"
    BudgetExceeded,      // mod_id, context
    OutOfMemory,         // mod_id, context
    RegistrationClosed,  // mod_id, what
  };

  Kind kind = Kind::Vm;
  std::string backend;  // Vm: "lua54" for the mod VM, "hud" for the HUD state
  std::string mod_id;
  std::string context;  // "init.lua", a hook's name such as "on_dig_complete", "on_tick"
  std::string detail;   // the Lua error's display text (Vm, Load, Runtime); the line an overrun ran out on
                        // ("m/init.lua:3", BudgetExceeded, when known)
  std::string what;     // RegistrationClosed: what the mod tried to register

  // `Vm` with backend "lua54" and the binding failure's display text.
  static ScriptError vm(const lua::Failure& failure);
  static ScriptError vm(std::string backend, std::string detail);
  static ScriptError load(std::string mod_id, std::string detail);
  static ScriptError runtime(std::string mod_id, std::string context, std::string detail);
  static ScriptError budget_exceeded(std::string mod_id, std::string context);
  static ScriptError out_of_memory(std::string mod_id, std::string context);
  static ScriptError registration_closed(std::string mod_id, std::string what);

  // The display form.
  std::string message() const;
  // The variant and its fields: Runtime { mod_id: "m", context: "on_tick", detail: "boom" }.
  std::string debug() const;
  Error to_error() const { return Error(message()); }

  friend bool operator==(const ScriptError&, const ScriptError&) = default;
};

// The text a budget overrun raises, and by which its failure is known.
inline constexpr std::string_view kBudgetExceededText = "varnok: instruction budget exceeded";
// The text an entry whose calls through exports nested too deep (past
// kMostNestedExports, budget.h, or into a stack overflow) fails with.
inline constexpr std::string_view kNestedExportsText = "varnok: calls through exports nested too deep";
// Lua's text for a refused allocation.
inline constexpr std::string_view kOutOfMemoryText = "not enough memory";

// Classifies a failure of mod code: over budget when its text holds the budget
// text anywhere, out of memory when it is a memory error or its text holds
// "not enough memory", otherwise a runtime error carrying the text as detail.
ScriptError script_error_from_lua(const lua::Failure& failure, std::string_view mod_id, std::string_view context);

// The same with the context "init.lua".
ScriptError init_script_error(std::string_view mod_id, const lua::Failure& failure);

// Whether a failure is a budget overrun, a memory error or the nesting bound
// of exports: failures that belong to the whole entry into mod code, not to
// the function that met them.
bool is_entry_limit(const lua::Failure& failure);

// The failure of loading a whole mod set.
struct HostError {
  enum class Kind {
    ModsDirUnreadable,  // path, cause: "could not read mods from `{path}`"
    DepsUnresolved,     // cause: "could not resolve mod dependencies"
    FileUnreadable,     // path, cause: "could not read `{path}`"
    Script,             // script: the ScriptError's own text
  };
  Kind kind = Kind::Script;
  std::string path;
  std::optional<Error> cause;
  std::optional<ScriptError> script;

  static HostError from(ScriptError error);

  std::string message() const;
  // The message with the cause chain below it.
  Error to_error() const;
};

}  // namespace varnok::script
