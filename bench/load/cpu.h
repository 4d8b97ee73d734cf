// CPU time of the server side of a load run. The server and the swarm share
// one process, so the server's share is the process's time less the time of
// the swarm's own threads, whose names all begin with "load-".
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace varnok::load {

// The CPU time of the whole process so far, every thread it ever ran included.
std::chrono::nanoseconds process_cpu();
// The CPU time so far of the live threads whose name begins with "load-".
std::chrono::nanoseconds swarm_threads_cpu();
// The CPU time so far of the live threads not of the swarm, summed by name.
std::map<std::string, std::chrono::nanoseconds> server_threads_cpu();
// The live threads whose name does not begin with "load-": the server's.
std::size_t server_threads();
// The process's resident memory in bytes (the swarm's share included).
std::size_t resident_bytes();

}  // namespace varnok::load
