// Structured logging: every event has a level, a target named after the module
// that emits it ("varnok_server::handle"), a message and named fields printed as
// key=value after the message. The filter comes from VARNOK_LOG.
//
//   log::info("varnok_server::handle", "server listening", {{"addr", addr}, {"players", 3}});
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace varnok::log {

enum class Level : uint8_t { Error = 1, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);  // "ERROR", "WARN", ...

// A named value attached to an event, already rendered as text.
struct Field {
  Field(std::string_view name, std::string_view value);
  Field(std::string_view name, const char* value);
  Field(std::string_view name, const std::string& value);
  Field(std::string_view name, bool value);
  Field(std::string_view name, int value);
  Field(std::string_view name, long value);
  Field(std::string_view name, long long value);
  Field(std::string_view name, unsigned value);
  Field(std::string_view name, unsigned long value);
  Field(std::string_view name, unsigned long long value);
  Field(std::string_view name, double value);
  std::string name;
  std::string value;
};

struct Event {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;
  // The field's value, if the event carries one of that name.
  std::optional<std::string> field(std::string_view name) const;
};

// The level filter: a default level plus per-target-prefix levels.
// Directive syntax (comma-separated): "warn", "varnok_server=debug",
// "client::net=trace", "off". The longest matching target prefix wins.
class Filter {
 public:
  static Filter info();
  // Parses a whole filter; empty when any directive does not parse.
  static std::optional<Filter> parse(std::string_view text);
  // The filter from VARNOK_LOG: "info" when unset, not UTF-8 or unparsable.
  static Filter from_env();

  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: applies to every target
    std::optional<Level> level;  // empty: off
  };
  std::vector<Directive> directives_;
};

// Where emitted events go. Output is chosen by the program at start-up.
enum class Output { Stderr, Stdout };

struct Options {
  Output output = Output::Stderr;
  bool colour = false;
};

// Whether to colour what goes to `fd`: only a terminal, and never while
// NO_COLOR holds a non-empty value.
bool colour_wanted(int fd);

// Installs the process-wide filter and output. Before this is called, events
// go to standard error with the "info" filter.
void init(Filter filter, Options options);

bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

// An error as the run's report reads it: one event with `prefix` and the
// error's message (the fields go with it), then one "  caused by: " event per
// cause, outermost first. A message that runs over several lines stays one
// event: no event is ever a fragment of another's text.
void emit_error(Level level, std::string_view target, std::string_view prefix, const Error& error,
                std::initializer_list<Field> fields = {});
inline void error_chain(std::string_view target, std::string_view prefix, const Error& error,
                        std::initializer_list<Field> fields = {}) {
  emit_error(Level::Error, target, prefix, error, fields);
}
inline void warn_chain(std::string_view target, std::string_view prefix, const Error& error,
                       std::initializer_list<Field> fields = {}) {
  emit_error(Level::Warn, target, prefix, error, fields);
}
// The same with fields chosen at run time.
void emit_fields(Level level, std::string_view target, std::string_view message, const std::vector<Field>& fields);

// One event a line of `text`: an error with its causes ("…\n  caused by: …")
// or a diagram reads as it was written, not as one line of escapes. The
// fields go with the first line. Only for the engine's own texts: a line
// bound counts what others write as one event each.
void emit_lines(Level level, std::string_view target, std::string_view text,
                std::initializer_list<Field> fields = {});
inline void error_lines(std::string_view target, std::string_view text, std::initializer_list<Field> fields = {}) {
  emit_lines(Level::Error, target, text, fields);
}
inline void warn_lines(std::string_view target, std::string_view text, std::initializer_list<Field> fields = {}) {
  emit_lines(Level::Warn, target, text, fields);
}

inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  emit(Level::Error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  emit(Level::Warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  emit(Level::Info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  emit(Level::Debug, target, message, fields);
}
inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  emit(Level::Trace, target, message, fields);
}

// Records every event (whatever the filter says) while alive; for tests.
// Captures nest: each records what was emitted during its lifetime.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Event> events() const;
  // Events whose message equals `message`.
  std::vector<Event> with_message(std::string_view message) const;

 private:
  friend void emit_span(Level, std::string_view, std::string_view, std::span<const Field>);
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace varnok::log
