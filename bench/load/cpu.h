// CPU time and memory of the server side of a load run: the load tool's own
// process, the swarm running in a child process of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace varnok::load {

// The CPU time of the whole process so far, every thread it ever ran included.
std::chrono::nanoseconds process_cpu();
// The CPU time so far of the live threads, summed by name.
std::map<std::string, std::chrono::nanoseconds> server_threads_cpu();
// The live threads.
std::size_t server_threads();
// The process's resident memory in bytes.
std::size_t resident_bytes();
// The most resident memory the process has had so far, in bytes.
std::size_t peak_resident_bytes();
// The bytes the process's allocator holds for live allocations, in every
// arena: what resident memory is less what the allocator keeps free.
std::size_t heap_in_use();

}  // namespace varnok::load
