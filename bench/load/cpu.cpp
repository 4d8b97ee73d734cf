/*
 * Reads the calling process's CPU time, threads and memory from getrusage, Linux's /proc/self and
 * the allocator. Each call takes a fresh reading and keeps no state, and the CPU times are running
 * totals, so a caller measures an interval by subtracting two readings.
 */
#include "bench/load/cpu.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <system_error>

namespace varnok::load {
namespace {

std::chrono::nanoseconds of(const timeval& t) {
  return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
}

// A thread's time on a CPU in nanoseconds, the first field of its schedstat;
// 0 when the thread has ended meanwhile.
uint64_t thread_cpu_ns(const std::filesystem::path& task) {
  std::ifstream in(task / "schedstat");
  uint64_t ns = 0;
  in >> ns;
  return in ? ns : 0;
}

}  // namespace

std::chrono::nanoseconds process_cpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // User and system time together.
  return of(usage.ru_utime) + of(usage.ru_stime);
}

std::map<std::string, std::chrono::nanoseconds> server_threads_cpu() {
  std::map<std::string, std::chrono::nanoseconds> by_name;
  std::error_code ec;
  // With the error code, a directory that can't be opened gives an empty loop and so an empty map.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    // A thread that ended after the listing has no readable name and is skipped. Threads sharing a
    // name add up: 30 ms and 20 ms give one entry of 50 ms.
    if (comm) by_name[name] += std::chrono::nanoseconds(thread_cpu_ns(task.path()));
  }
  return by_name;
}

std::size_t server_threads() {
  std::size_t count = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (comm) ++count;
  }
  return count;
}

std::size_t resident_bytes() {
  // The second field of statm: resident pages.
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return statm ? resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

std::size_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  std::size_t kib = 0;
  // Takes the first word of each line as the key and skips the rest of the line unless it is the
  // one wanted.
  while (status >> key) {
    if (key == "VmHWM:") {
      status >> kib;
      // The kernel reports this in kB, so 2048 becomes 2097152 bytes.
      return kib * 1024;
    }
    status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  // Large blocks that the allocator maps directly are not part of the arenas' figure, so they are
  // added.
  return info.uordblks + info.hblkhd;
}

}  // namespace varnok::load
