// The crash log: every panic of the client, and an exception that ends the program, appends a
// report to "crash.log" in the data directory, so a player can hand it over after the window
// has gone. The hook keeps the one installed before it and runs that first, so the usual
// message still reaches standard error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/panic.h"

namespace varnok::client {

struct CrashLogHook {
  std::filesystem::path path;
  PanicHook previous;

  void operator()(const PanicInfo& info) const;
};

// "---- Varnok 0.4.2 on linux x86_64 at unix T ----\nMESSAGE\nat LOCATION\nBACKTRACE\n\n".
std::string crash_report(std::string_view message, std::string_view location, uint64_t unix_seconds,
                         std::string_view backtrace);

// The calling thread's stack, one frame a line.
std::string capture_backtrace();

// Appends the report to the file, creating it; every failure is swallowed.
void append_report(const std::filesystem::path& path, std::string_view report);

// Installs the hook on panics, with `data_dir` / "crash.log" as its file and the hook installed
// until now as its previous one, and a terminate handler that reports an exception nobody caught
// (a panic's own report is already written by then) before the previous handler ends the program.
void install_crash_log(const std::filesystem::path& data_dir);

}  // namespace varnok::client
