// The client program's start: the log (standard error and client.log in the default data
// directory, the previous run's log kept as client.1.log), the launcher handover, the start-up
// sequence, and a failed start-up reported with its causes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.h"

namespace varnok::client::program {

// How long client.log may grow before it is kept as client.1.log and begun again: a server
// that makes the client log without end fills no more of the disk than twice this.
inline constexpr uint64_t kLogFileCap = uint64_t{16} << 20;

// The whole program: returns the process's exit status (0, or 1 when start-up failed).
int client_main();

// Sets up the process-wide log once, before anything else logs.
void set_up_logging();

// Keeps a non-empty client.log of `dir` as client.1.log (replacing it); an empty one is left,
// so client.1.log keeps the last log that had lines. Failures are ignored.
void keep_previous_log(const std::filesystem::path& dir);

// Opens `dir`/client.log empty for writing; -1 when it cannot be opened.
int open_log_file(const std::filesystem::path& dir);

// "varnok client: <error>\n" and one "  caused by: <cause>\n" per cause.
std::string failure_report(const Error& error);

}  // namespace varnok::client::program
