/*
 * Builds the errors that describe a failure of mod code, of the VM or of loading a mod set, and
 * renders them as a short display line or a debug form. Each ScriptError factory sets the fields
 * its kind uses and leaves the others empty, and both renderers switch on the kind to pick fields
 * to print. A Lua failure enters through script_error_from_lua, which chooses the kind by the
 * failure's text, and HostError::from can wrap the result. HostError::to_error then chains a
 * cause, if there is one, below the display text, with one exception.
 */
#include "core/script/script_error.h"

#include <cstdio>

#include "core/text.h"

namespace varnok::script {

ScriptError ScriptError::vm(const lua::Failure& failure) { return vm("lua54", failure.display()); }

ScriptError ScriptError::vm(std::string backend, std::string detail) {
  ScriptError e;
  e.kind = Kind::Vm;
  e.backend = std::move(backend);
  e.detail = std::move(detail);
  return e;
}

ScriptError ScriptError::load(std::string mod_id, std::string detail) {
  ScriptError e;
  e.kind = Kind::Load;
  e.mod_id = std::move(mod_id);
  e.detail = std::move(detail);
  return e;
}

ScriptError ScriptError::runtime(std::string mod_id, std::string context, std::string detail) {
  ScriptError e;
  e.kind = Kind::Runtime;
  e.mod_id = std::move(mod_id);
  e.context = std::move(context);
  e.detail = std::move(detail);
  return e;
}

// `detail` stays empty here; script_error_from_lua adds the line afterwards when the traceback
// yields one.
ScriptError ScriptError::budget_exceeded(std::string mod_id, std::string context) {
  ScriptError e;
  e.kind = Kind::BudgetExceeded;
  e.mod_id = std::move(mod_id);
  e.context = std::move(context);
  return e;
}

ScriptError ScriptError::out_of_memory(std::string mod_id, std::string context) {
  ScriptError e;
  e.kind = Kind::OutOfMemory;
  e.mod_id = std::move(mod_id);
  e.context = std::move(context);
  return e;
}

ScriptError ScriptError::registration_closed(std::string mod_id, std::string what) {
  ScriptError e;
  e.kind = Kind::RegistrationClosed;
  e.mod_id = std::move(mod_id);
  e.what = std::move(what);
  return e;
}

std::string ScriptError::message() const {
  switch (kind) {
    case Kind::Vm: return "could not initialise the " + backend + " script VM";
    case Kind::Load: return "mod `" + mod_id + "` failed to load";
    case Kind::Runtime: return "mod `" + mod_id + "` errored in " + context;
    case Kind::BudgetExceeded: return "mod `" + mod_id + "` exceeded its instruction budget in " + context;
    case Kind::OutOfMemory: return "mod `" + mod_id + "` exceeded the script memory limit in " + context;
    case Kind::RegistrationClosed:
      return "mod `" + mod_id + "` tried to register `" + what + "` after registration closed";
  }
  return {};
}

// The detail of a BudgetExceeded is not printed, though operator== compares it, so two overruns
// with the same debug text can still be unequal.
std::string ScriptError::debug() const {
  // Quoting escapes quotes, newlines and tabs, which keeps a multi-line Lua error on one line.
  auto field = [](std::string_view name, std::string_view value) {
    return std::string(name) + ": " + debug_quoted(value);
  };
  switch (kind) {
    case Kind::Vm: return "Vm { " + field("backend", backend) + ", " + field("detail", detail) + " }";
    case Kind::Load: return "Load { " + field("mod_id", mod_id) + ", " + field("detail", detail) + " }";
    case Kind::Runtime:
      return "Runtime { " + field("mod_id", mod_id) + ", " + field("context", context) + ", " +
             field("detail", detail) + " }";
    case Kind::BudgetExceeded:
      return "BudgetExceeded { " + field("mod_id", mod_id) + ", " + field("context", context) + " }";
    case Kind::OutOfMemory:
      return "OutOfMemory { " + field("mod_id", mod_id) + ", " + field("context", context) + " }";
    case Kind::RegistrationClosed:
      return "RegistrationClosed { " + field("mod_id", mod_id) + ", " + field("what", what) + " }";
  }
  return {};
}

namespace {

// Where the code ran when its budget ran out: the innermost frame of the
// traceback that names a line ("m/init.lua:3"), or empty.
std::string innermost_line(std::string_view traceback) {
  // Starting after the first newline skips the traceback's heading. `at` moves to the next newline
  // before any `continue`, so a skipped frame still advances the loop, and the last line is
  // examined though no newline follows it.
  for (size_t at = traceback.find('\n'); at != std::string_view::npos;) {
    const size_t begin = at + 1;
    at = traceback.find('\n', begin);
    std::string_view frame = traceback.substr(begin, at == std::string_view::npos ? std::string_view::npos : at - begin);
    while (!frame.empty() && (frame.front() == '\t' || frame.front() == ' ')) frame.remove_prefix(1);
    // "m/init.lua:3: in function 'f'" is cut to "m/init.lua:3" and returned. "[C]: in ?" is cut to
    // "[C]", which has no colon, so the search goes on to the next frame out.
    const size_t in = frame.find(": in ");
    if (in == std::string_view::npos) continue;
    frame = frame.substr(0, in);
    const size_t colon = frame.rfind(':');
    // The size test matters because an empty tail would pass the digits test below.
    if (colon == std::string_view::npos || colon + 1 == frame.size()) continue;
    if (frame.substr(colon + 1).find_first_not_of("0123456789") != std::string_view::npos) continue;
    return std::string(frame);
  }
  return {};
}

}  // namespace

ScriptError script_error_from_lua(const lua::Failure& failure, std::string_view mod_id, std::string_view context) {
  std::string text = failure.display();
  // The budget text is looked for first, so a failure that holds both texts counts as an overrun.
  if (text.find(kBudgetExceededText) != std::string::npos) {
    ScriptError e = ScriptError::budget_exceeded(std::string(mod_id), std::string(context));
    e.detail = innermost_line(failure.traceback);
    return e;
  }
  // The text is searched as well as the kind, because a memory failure can arrive as a runtime
  // error with a position in front, such as "x:1: not enough memory".
  if (failure.kind == lua::Failure::Kind::Memory || text.find(kOutOfMemoryText) != std::string::npos) {
    return ScriptError::out_of_memory(std::string(mod_id), std::string(context));
  }
  return ScriptError::runtime(std::string(mod_id), std::string(context), std::move(text));
}

// Takes its arguments in the opposite order to script_error_from_lua.
ScriptError init_script_error(std::string_view mod_id, const lua::Failure& failure) {
  return script_error_from_lua(failure, mod_id, "init.lua");
}

// Searches the message alone, while script_error_from_lua searches the whole display text. The
// nesting bound counts here but has no kind of its own there, where it ends up as Runtime.
bool is_entry_limit(const lua::Failure& failure) {
  return failure.kind == lua::Failure::Kind::Memory ||
         failure.message.find(kBudgetExceededText) != std::string::npos ||
         failure.message.find(kNestedExportsText) != std::string::npos ||
         failure.message.find(kOutOfMemoryText) != std::string::npos;
}

// `path` and `cause` stay unset, so to_error gives the script's display text with nothing chained
// below.
HostError HostError::from(ScriptError error) {
  HostError e;
  e.kind = Kind::Script;
  e.script = std::move(error);
  return e;
}

std::string HostError::message() const {
  switch (kind) {
    case Kind::ModsDirUnreadable: return "could not read mods from `" + path + "`";
    case Kind::DepsUnresolved: return "could not resolve mod dependencies";
    case Kind::FileUnreadable: return "could not read `" + path + "`";
    // A Script error whose `script` was never set gives an empty text instead of reading an empty
    // optional.
    case Kind::Script: return script ? script->message() : std::string();
  }
  return {};
}

Error HostError::to_error() const {
  // The scan's own error names the mods directory, or the mod's file, again:
  // this link would only repeat it.
  if (kind == Kind::ModsDirUnreadable && cause) return *cause;
  if (cause) return Error(message(), *cause);
  return Error(message());
}

}  // namespace varnok::script
