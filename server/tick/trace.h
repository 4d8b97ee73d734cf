// A CSV of every player body the tick steps, one row per body per tick, for
// chasing movement disagreements between client and server. Exists only while
// VARNOK_TRACE_SERVER names a file; a run writes at most 20,000 rows.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace varnok::tick {

struct TraceRow {
  uint64_t tick = 0;
  uint64_t chunks_cached = 0;
  std::array<float, 3> previous_position{};
  std::array<float, 3> position{};
  std::array<float, 3> velocity{};
  bool on_ground = false;
  std::array<int32_t, 3> origin{};
  std::array<float, 2> walk{};  // x, z
  bool jump = false;
  bool touched_absent = false;
};

class ServerTrace {
 public:
  static constexpr uint64_t kMaxRows = 20'000;
  static constexpr std::string_view kHeader =
      "tick,origin_x,origin_y,origin_z,x,y,z,vx,vy,vz,on_ground,moved,walk_x,walk_z,jump,touched_absent,chunks_cached\n";

  // Absent when the variable is unset or the file cannot be created; neither
  // case is logged, the simulation simply runs without a trace.
  static std::unique_ptr<ServerTrace> open();
  static std::unique_ptr<ServerTrace> open_path(const std::string& path);

  ~ServerTrace();
  ServerTrace(const ServerTrace&) = delete;
  ServerTrace& operator=(const ServerTrace&) = delete;

  void write_row(const TraceRow& row);

  // The row text without its line feed.
  static std::string format_row(const TraceRow& row);

 private:
  explicit ServerTrace(std::FILE* file);
  std::mutex mutex_;
  std::FILE* file_;
  std::atomic<uint64_t> rows_{0};
};

}  // namespace varnok::tick
