/*
 * Formats crash reports and appends them to a log file from two places: the panic hook, which
 * knows the message and the source location, and a terminate handler, which covers exceptions
 * nobody caught. Both build the text with crash_report and capture_backtrace and write it with
 * append_report. A terminate handler takes no arguments, so install_crash_log leaves its file and
 * its predecessor in two namespace-level pointers.
 */
#include "client/crash_log.h"

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>

#include "client/update/status.h"

namespace varnok::client {

namespace {

#if defined(__linux__)
constexpr const char* kOs = "linux";
#else
constexpr const char* kOs = "unknown";
#endif
#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#else
constexpr const char* kArch = "unknown";
#endif

// A clock set before 1970 gives 0 here; a plain cast would turn the negative count into a huge
// unsigned one.
uint64_t unix_seconds_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
}

std::string location_text(const std::source_location& where) {
  return std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" + std::to_string(where.column());
}

// Written by the terminate handler; the handler cannot carry state of its own.
std::filesystem::path* terminate_log = nullptr;
std::terminate_handler previous_terminate = nullptr;

// Runs inside std::terminate. The outer try keeps a failure while building the report, such as a
// failed allocation, from stopping the previous handler; the abort is reached when there is none
// or when it returns.
[[noreturn]] void report_then_terminate() {
  try {
    std::exception_ptr current = std::current_exception();
    std::string message = "(no message)";
    bool reported = false;
    if (current) {
      try {
        // Rethrowing is how the type behind the exception_ptr is learned. A thrown value that is
        // no std::exception keeps "(no message)".
        std::rethrow_exception(current);
      } catch (const Panic&) {
        reported = true;  // the panic hook wrote its report when the panic began
      } catch (const std::exception& e) {
        message = e.what();
      } catch (...) {
      }
    }
    if (!reported && terminate_log != nullptr) {
      append_report(*terminate_log,
                    crash_report(message, "(unknown):0:0", unix_seconds_now(), capture_backtrace()));
    }
  } catch (...) {
  }
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

}  // namespace

std::string crash_report(std::string_view message, std::string_view location, uint64_t unix_seconds,
                         std::string_view backtrace) {
  std::string report = "---- Varnok ";
  report += update::kThisVersion;
  report += " on ";
  report += kOs;
  report += " ";
  report += kArch;
  report += " at unix " + std::to_string(unix_seconds) + " ----\n";
  report += message;
  report += "\nat ";
  report += location;
  report += "\n";
  report += backtrace;
  report += "\n\n";
  return report;
}

std::string capture_backtrace() {
  void* frames[64];
  int count = ::backtrace(frames, 64);
  // backtrace_symbols returns one malloc'd block holding the pointers and their strings, so a
  // single free releases all of it. On failure it returns null, and each frame is then written as
  // "?".
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += "\n";
    text += "  " + std::to_string(i) + ": ";
    text += symbols ? symbols.get()[i] : "?";
  }
  return text;
}

void append_report(const std::filesystem::path& path, std::string_view report) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  size_t written = 0;
  // A write may take only part of the bytes, so the loop goes on from where it stopped and repeats
  // after a signal. Another error ends it with the report cut short.
  while (written < report.size()) {
    ssize_t n = ::write(fd, report.data() + written, report.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  ::close(fd);
}

void CrashLogHook::operator()(const PanicInfo& info) const {
  if (previous) previous(info);
  try {
    append_report(path, crash_report(info.message, location_text(info.location), unix_seconds_now(),
                                     capture_backtrace()));
  } catch (...) {
    // A report that cannot be made is left out; the panic goes on as it would without it.
  }
}

void install_crash_log(const std::filesystem::path& data_dir) {
  std::filesystem::path path = data_dir / "crash.log";
  // The hook gets its own copy of the path, because the original is moved from below.
  set_panic_hook(CrashLogHook{path, take_panic_hook()});
  // The path lives for the rest of the process, as the hook does.
  terminate_log = new std::filesystem::path(std::move(path));
  std::terminate_handler before = std::set_terminate(report_then_terminate);
  // A second install gets this same handler back. Keeping it as the previous one would make it
  // call itself without end.
  if (before != report_then_terminate) previous_terminate = before;
}

}  // namespace varnok::client
