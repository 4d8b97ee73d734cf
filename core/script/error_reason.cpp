#include "core/script/error_reason.h"

#include <string_view>

#include "core/escape.h"
#include "core/log.h"
#include "core/script/registry.h"
#include "core/text.h"

namespace varnok::script {

void log_clock_stop(std::string_view hook, const std::string& mod_id) {
  log::warn(kLogTarget,
            "stopped a " + std::string(hook) +
                " call at its deadline in work no mod is charged for (a collection cycle, or a busy machine); "
                "the mod is not disabled",
            {{"mod_id", mod_id}});
}

void log_disabling(std::string_view target, DisabledMods& disabled, std::string_view message,
                   std::initializer_list<log::Field> fields) {
  std::vector<log::Field> all(fields);
  log::Level level = log::Level::Error;
  if (std::shared_ptr<DisableNotice> notice = disabled.notice()) {
    all.emplace_back("vms", notice->vms());
    // Another VM of the world failed the same mod first and said so.
    for (const log::Field& field : all)
      if (field.name == "mod_id" && !notice->first(field.value)) level = log::Level::Debug;
  }
  log::emit_fields(level, target, message, all);
}

std::string logged_reason(const ScriptError& error) {
  std::string_view text = error.detail;
  // The error's words, without the traceback its detail carries below them.
  if (size_t traceback = text.rfind("\nstack traceback:"); traceback != std::string_view::npos) {
    text = text.substr(0, traceback);
  }
  if (error.kind == ScriptError::Kind::BudgetExceeded) text = kBudgetExceededText;
  if (error.kind == ScriptError::Kind::OutOfMemory) text = kOutOfMemoryText;
  if (error.kind == ScriptError::Kind::RegistrationClosed) text = error.what;
  // Cut before escaping, so that the escapes stay whole.
  const bool cut = text.size() > kLoggedReasonBytes;
  std::string out = escape_controls(truncate_utf8(text, kLoggedReasonBytes));
  if (cut) out += "…";
  return out;
}

std::string failure_text(const ScriptError& error) {
  std::string text = error.message();
  const bool has_words = error.kind == ScriptError::Kind::Runtime || error.kind == ScriptError::Kind::Load;
  if (has_words && !error.detail.empty()) text += ": " + logged_reason(error);
  // An overrun's detail is the line the budget ran out on.
  if (error.kind == ScriptError::Kind::BudgetExceeded && !error.detail.empty())
    text += " at " + escape_controls(truncate_utf8(error.detail, kLoggedReasonBytes));
  return text;
}

}  // namespace varnok::script
