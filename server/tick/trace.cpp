/*
 * Opens the trace file, turns body rows into CSV text and appends them up to a fixed cap. The open
 * functions return null instead of failing, so a caller has to test the pointer before writing.
 */
#include "server/tick/trace.h"

#include <cmath>
#include <cstdlib>

#include "core/log.h"

namespace varnok::tick {

std::unique_ptr<ServerTrace> ServerTrace::open() {
  const char* path = std::getenv("VARNOK_TRACE_SERVER");
  if (path == nullptr) return nullptr;
  auto trace = open_path(path);
  if (trace) {
    log::info("varnok_server::trace", "tracing the server's player bodies per tick", {{"path", path}});
  }
  return trace;
}

std::unique_ptr<ServerTrace> ServerTrace::open_path(const std::string& path) {
  if (path.empty()) return nullptr;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return nullptr;
  // Full buffering keeps the short header in memory; rows get out at once only because write_row
  // flushes.
  std::setvbuf(file, nullptr, _IOFBF, 8192);
  // Buffered only: the header reaches the file with the first row or the close.
  std::fwrite(kHeader.data(), 1, kHeader.size(), file);
  // The constructor is private, so std::make_unique could not call it. From here the object owns
  // the file and closes it.
  return std::unique_ptr<ServerTrace>(new ServerTrace(file));
}

ServerTrace::ServerTrace(std::FILE* file) : file_(file) {}

ServerTrace::~ServerTrace() { std::fclose(file_); }

std::string ServerTrace::format_row(const TraceRow& r) {
  float dx = r.position[0] - r.previous_position[0];
  float dy = r.position[1] - r.previous_position[1];
  float dz = r.position[2] - r.previous_position[2];
  float moved = std::sqrt(dz * dz + (dy * dy + dx * dx));
  // Even with the widest floats and integers a row takes 494 characters, so it fits. Added columns
  // or decimals need a new count, because snprintf returns the full length even when it cuts the
  // text, and that length is used below.
  char buf[512];
  int n = std::snprintf(buf, sizeof buf,
                        "%llu,%d,%d,%d,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%d,%.4f,%.3f,%.3f,%d,%d,%llu",
                        static_cast<unsigned long long>(r.tick), r.origin[0], r.origin[1], r.origin[2],
                        double(r.position[0]), double(r.position[1]), double(r.position[2]), double(r.velocity[0]),
                        double(r.velocity[1]), double(r.velocity[2]), r.on_ground ? 1 : 0, double(moved),
                        double(r.walk[0]), double(r.walk[1]), r.jump ? 1 : 0, r.touched_absent ? 1 : 0,
                        static_cast<unsigned long long>(r.chunks_cached));
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

void ServerTrace::write_row(const TraceRow& row) {
  // fetch_add returns the count before this call, so calls 0 to 19,999 pass and later ones leave
  // before formatting or locking. It counts attempts, including rows whose write fails.
  if (rows_.fetch_add(1, std::memory_order_relaxed) >= kMaxRows) return;
  std::string line = format_row(row);
  line += '\n';
  // The lock keeps rows from different threads whole, and formatting stays outside it.
  std::lock_guard lock(mutex_);
  // A failed write loses this row only; the trace is a diagnostic.
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

}  // namespace varnok::tick
