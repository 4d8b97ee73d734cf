/*
 * Turns log events into single text lines and sends them to standard output or error and, if
 * asked, to a file. The emit functions all end in emit_span, which first hands the event to each
 * living Capture, then asks the filter, and only then formats and writes. The filter, options and
 * logger are one shared state behind a shared mutex: emitters take it shared and install takes it
 * exclusively to replace all three. Captures have a separate mutex and a counter that lets
 * emitters skip it. Logging works before init, with a default logger built on first use.
 */
#include "core/log.h"

#include "core/alloc_account.h"
#include "core/log_file.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <fcntl.h>
#include <unistd.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <span>

#include "core/escape.h"
#include "core/text.h"

namespace varnok::log {
namespace {

// Changes ASCII letters only, so the result does not depend on the locale and other bytes pass
// through as they are.
std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The result is a view into the caller's text and lives no longer than that text does.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Parses a level word; the outer optional is empty when the word is no level,
// the inner one is empty for "off".
std::optional<std::optional<Level>> parse_level(std::string_view word) {
  std::string w = to_lower(word);
  if (w == "error") return std::optional<Level>(Level::Error);
  if (w == "warn") return std::optional<Level>(Level::Warn);
  if (w == "info") return std::optional<Level>(Level::Info);
  if (w == "debug") return std::optional<Level>(Level::Debug);
  if (w == "trace") return std::optional<Level>(Level::Trace);
  // Built in place: a copied empty level reads as uninitialised to the optimiser.
  if (w == "off") return std::optional<std::optional<Level>>(std::in_place);
  return std::nullopt;
}

// Spaces, commas and '=' are not allowed, so a mistyped directive such as "net debug" fails to
// parse instead of becoming a target that matches nothing.
bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '-' || c == '.';
  });
}

// Guarded by sink_mutex as a whole, so an emitter cannot meet a new filter with an old logger.
struct Sink {
  Filter filter = Filter::info();
  Options options;
  std::shared_ptr<spdlog::logger> logger;
};

// A function-local static, so it exists from the first call, even one made while other statics are
// being set up.
std::shared_mutex& sink_mutex() {
  static std::shared_mutex m;
  return m;
}

Sink& sink() {
  static Sink s = [] {
    Sink s;
    // The sink must be the locking kind: emitters hold sink_mutex only shared, so several threads
    // can be writing at once.
    s.logger = std::make_shared<spdlog::logger>("varnok", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    s.logger->set_pattern("%v");
    // Lets everything through spdlog, because Filter has already decided.
    s.logger->set_level(spdlog::level::trace);
    return s;
  }();
  return s;
}

// A file written line by line with no buffer of our own, so a process that ends abruptly has
// lost nothing it logged. The line arrives formatted; the sink adds the line feed.
class FdSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Takes over the descriptor, which the destructor or a rotation closes; the caller must not
  // close it.
  explicit FdSink(int fd, std::optional<FileBound> bound = std::nullopt) : fd_(fd), bound_(std::move(bound)) {}
  ~FdSink() override {
    if (fd_ >= 0) ::close(fd_);
  }

 protected:
  // base_sink calls this with its own mutex held, which is what protects the descriptor, the count
  // and the line buffer.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    line_.assign(msg.payload.data(), msg.payload.size());
    line_ += '\n';
    // With a cap of 100 and 90 bytes written, a 20-byte line rotates first, while a 10-byte line
    // still fits. A line longer than the cap goes whole into an empty file, since rotating again
    // would not help.
    if (bound_ && written_ + line_.size() > bound_->cap_bytes && written_ > 0) rotate();
    // After a failed rotation the file stays off. The count is 0 then and no longer grows, so
    // rotate is not tried again on a closed descriptor.
    if (fd_ < 0) return;
    written_ += line_.size();
    size_t done = 0;
    // A write may take only part of the line; if 30 of 50 bytes go out, the next round starts at
    // byte 30.
    while (done < line_.size()) {
      ssize_t n = ::write(fd_, line_.data() + done, line_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // a full disk loses the line, never the program
      done += static_cast<size_t>(n);
    }
  }
  void flush_() override {}

 private:
  // The full file becomes the previous one and the log goes on in a new one.
  void rotate() {
    ::close(fd_);
    // Cleared at once, so that an early return below does not leave a closed number that the
    // destructor would close again, perhaps after another file has got it.
    fd_ = -1;
    written_ = 0;
    std::error_code ec;
    // The rename replaces an older previous file, so no more than these two are kept. The error
    // code form reports failure without throwing.
    std::filesystem::rename(bound_->path, bound_->previous, ec);
    // A file that could not be moved aside is not written on, or it would grow past the cap.
    if (ec) return;
    // If this fails the descriptor is -1, the same state as after a failed rename.
    fd_ = ::open(bound_->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }

  int fd_;
  std::optional<FileBound> bound_;
  uint64_t written_ = 0;
  std::string line_;
};

std::mutex& capture_mutex() {
  static std::mutex m;
  return m;
}
// Holds plain pointers that own nothing, read and changed only under capture_mutex.
std::vector<Capture*>& captures() {
  static std::vector<Capture*> c;
  return c;
}
// Follows the length of the list, so that emitters need not lock capture_mutex while no capture is
// alive.
std::atomic<int> capture_count{0};

std::string timestamp() {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto secs = time_point_cast<seconds>(now);
  // The part left after whole seconds, padded to six digits when printed, so 4567 microseconds
  // read as .004567.
  auto micros = duration_cast<microseconds>(now - secs).count();
  std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // Room for any int in each field, though a real time fills only 27 bytes.
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros));
  return buf;
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[35m";
  }
  return "";
}

std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::span<const Field> fields, bool colour) {
  std::string line = timestamp();
  line += ' ';
  std::string_view name = level_name(level);
  if (colour) line += level_colour(level);
  // Right-aligns the name in five columns: WARN gets one space, ERROR none. A name longer than
  // five letters would wrap the unsigned subtraction into a huge count.
  line.append(5 - name.size(), ' ');
  line += name;
  if (colour) line += "\x1b[0m";
  line += ' ';
  line += target;
  line += ": ";
  // One event is one line whoever wrote its text: a mod's or a peer's words
  // carried in a message or a field can neither start a forged record nor
  // drive the terminal.
  append_escaping_controls(line, message);
  for (const Field& f : fields) {
    line += ' ';
    line += f.name;
    line += '=';
    append_escaping_controls(line, f.value);
  }
  return line;
}

template <typename T>
std::string number_text(T value) {
  // Enough for any 64-bit integer or the shortest exact form of a double. to_chars ignores the
  // locale and writes no terminating null, so the length comes from its end pointer.
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?";
}

Field::Field(std::string_view n, std::string_view v) : name(n), value(v) {}
// Without this overload a string literal would pick the bool constructor, because pointer to bool
// is a built-in conversion and beats the one to string_view.
Field::Field(std::string_view n, const char* v) : name(n), value(v) {}
Field::Field(std::string_view n, const std::string& v) : name(n), value(v) {}
Field::Field(std::string_view n, bool v) : name(n), value(v ? "true" : "false") {}
Field::Field(std::string_view n, int v) : name(n), value(number_text(v)) {}
Field::Field(std::string_view n, long v) : name(n), value(number_text(v)) {}
Field::Field(std::string_view n, long long v) : name(n), value(number_text(v)) {}
Field::Field(std::string_view n, unsigned v) : name(n), value(number_text(v)) {}
Field::Field(std::string_view n, unsigned long v) : name(n), value(number_text(v)) {}
Field::Field(std::string_view n, unsigned long long v) : name(n), value(number_text(v)) {}
Field::Field(std::string_view n, double v) : name(n), value(number_text(v)) {}

// With several fields of the same name, the first one counts.
std::optional<std::string> Event::field(std::string_view name) const {
  for (const Field& f : fields) {
    if (f.name == name) return f.value;
  }
  return std::nullopt;
}

bool colour_wanted(int fd) {
  const char* no_colour = std::getenv("NO_COLOR");
  if (no_colour != nullptr && *no_colour != '\0') return false;
  return ::isatty(fd) == 1;
}

Filter Filter::info() {
  Filter f;
  f.directives_.push_back({"", Level::Info});
  return f;
}

// Splits at commas and skips empty parts, so "warn,,net=debug," gives two directives. One bad part
// rejects the whole text, and so does a text with no directive at all.
std::optional<Filter> Filter::parse(std::string_view text) {
  Filter f;
  bool any = false;
  while (true) {
    size_t comma = text.find(',');
    std::string_view part = trim(text.substr(0, comma));
    if (!part.empty()) {
      any = true;
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        // Level words are tried before targets, so a bare "debug" sets the default level and
        // cannot name a target.
        if (auto level = parse_level(part)) {
          f.directives_.push_back({"", *level});
        } else if (valid_target(part)) {
          // A bare target enables every level for it.
          f.directives_.push_back({std::string(part), Level::Trace});
        } else {
          return std::nullopt;
        }
      } else {
        std::string_view target = trim(part.substr(0, eq));
        auto level = parse_level(trim(part.substr(eq + 1)));
        // An empty outer optional is an unknown word, as in "net=loud" or "net=", and fails.
        // "net=off" passes with an empty inner level, which silences that target.
        if (!level || !valid_target(target)) return std::nullopt;
        f.directives_.push_back({std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  return f;
}

Filter Filter::from_env() {
  const char* raw = std::getenv("VARNOK_LOG");
  if (raw == nullptr || !is_valid_utf8(raw)) return info();
  return parse(raw).value_or(info());
}

bool Filter::enabled(Level level, std::string_view target) const {
  // The most specific directive wins: the longest matching target prefix, and
  // among equals the one written last.
  const Directive* best = nullptr;
  for (const Directive& d : directives_) {
    // Compares characters, not module names: "net" also matches "network". An empty directive
    // target matches everything.
    if (target.substr(0, d.target.size()) != d.target) continue;
    // Accepting equal length lets the later directive win, so "net=info,net=off" is off.
    if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
  }
  // A target that no directive matches is off, so "net=debug" on its own silences all the others.
  if (best == nullptr || !best->level) return false;
  // Levels count up from Error = 1 to Trace = 5: a limit of Info (3) passes Warn (2) and stops
  // Debug (4).
  return level <= *best->level;
}

namespace {

// The exclusive lock waits for lines being written. Replacing the logger releases the old one with
// its sinks, which closes an earlier log file. A negative file_fd means no file.
void install(Filter filter, Options options, int file_fd, std::optional<FileBound> bound = std::nullopt) {
  std::unique_lock lock(sink_mutex());
  Sink& s = sink();
  s.filter = std::move(filter);
  s.options = options;
  spdlog::sink_ptr out;
  if (options.output == Output::Stdout) {
    out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  } else {
    out = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  }
  std::vector<spdlog::sink_ptr> sinks{out};
  if (file_fd >= 0) {
    auto file = std::make_shared<FdSink>(file_fd, std::move(bound));
    file->set_pattern("%v");
    sinks.push_back(std::move(file));
  }
  s.logger = std::make_shared<spdlog::logger>("varnok", sinks.begin(), sinks.end());
  s.logger->set_pattern("%v");
  s.logger->set_level(spdlog::level::trace);
  // Flushes after each line, so output sent to a pipe or file does not sit in a buffer.
  s.logger->flush_on(spdlog::level::trace);
}

}  // namespace

void init(Filter filter, Options options) { install(std::move(filter), options, -1); }

// The log owns fd from here on. The lines also go to standard error, and without colour, since
// both outputs get the same text.
void init_with_file(Filter filter, int fd) {
  install(std::move(filter), Options{Output::Stderr, false}, fd);
}

void init_with_file(Filter filter, int fd, FileBound bound) {
  install(std::move(filter), Options{Output::Stderr, false}, fd, std::move(bound));
}

bool enabled(Level level, std::string_view target) {
  // A capture records what the filter would drop, so callers that ask first must still build their
  // events while one is alive.
  if (capture_count.load(std::memory_order_relaxed) > 0) return true;
  // The log is the process's: what it makes on first use is no session's.
  const alloc::Scope process(0u);
  std::shared_lock lock(sink_mutex());
  return sink().filter.enabled(level, target);
}

// Every event goes through here: to each capture, then to the sink.
void emit_span(Level level, std::string_view target, std::string_view message, std::span<const Field> fields) {
  // The log and its buffers are the process's, whichever account the thread is in.
  const alloc::Scope process(0u);
  if (capture_count.load(std::memory_order_relaxed) > 0) {
    std::lock_guard lock(capture_mutex());
    for (Capture* c : captures()) {
      // The order is capture_mutex first, then the capture's own; the reading methods take only
      // the latter, so the two cannot deadlock.
      std::lock_guard cl(c->mutex_);
      c->events_.push_back(
          Event{level, std::string(target), std::string(message), std::vector<Field>(fields.begin(), fields.end())});
    }
  }
  // Held until the line is written, so install cannot swap the logger in between.
  std::shared_lock lock(sink_mutex());
  Sink& s = sink();
  if (!s.filter.enabled(level, target)) return;
  std::string line = format_line(level, target, message, fields, s.options.colour);
  // The line goes in as an argument, not as the format, so braces in a message stay plain text.
  // The level given here is never printed; the line carries its own.
  s.logger->log(spdlog::level::info, "{}", line);
}

// The span points into the caller's temporary list, which lives until the call returns; captures
// copy the fields.
void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  emit_span(level, target, message, std::span<const Field>(fields.begin(), fields.size()));
}

void emit_fields(Level level, std::string_view target, std::string_view message, const std::vector<Field>& fields) {
  emit_span(level, target, message, fields);
}

void emit_error(Level level, std::string_view target, std::string_view prefix, const Error& error,
                std::initializer_list<Field> fields) {
  emit(level, target, std::string(prefix) + error.message(), fields);
  for (const Error* cause = error.cause(); cause != nullptr; cause = cause->cause())
    emit(level, target, "  caused by: " + cause->message());
}

// "a\nb\n" gives the events "a", with the fields, and "b". Only one final line feed is dropped,
// and an empty text still gives one empty event.
void emit_lines(Level level, std::string_view target, std::string_view text, std::initializer_list<Field> fields) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  size_t cut = text.find('\n');
  emit(level, target, text.substr(0, cut), fields);
  while (cut != std::string_view::npos) {
    text.remove_prefix(cut + 1);
    cut = text.find('\n');
    emit(level, target, text.substr(0, cut));
  }
}

Capture::Capture() {
  std::lock_guard lock(capture_mutex());
  captures().push_back(this);
  capture_count.fetch_add(1);
}

// Taking capture_mutex makes this wait for an emitter that is still adding to a capture; once the
// pointer is off the list, nobody reaches this object through it.
Capture::~Capture() {
  std::lock_guard lock(capture_mutex());
  auto& list = captures();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  capture_count.fetch_sub(1);
}

// Returns a copy, so the caller can look through it while other threads go on logging.
std::vector<Event> Capture::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<Event> Capture::with_message(std::string_view message) const {
  std::lock_guard lock(mutex_);
  std::vector<Event> out;
  for (const Event& e : events_) {
    if (e.message == message) out.push_back(e);
  }
  return out;
}

}  // namespace varnok::log
