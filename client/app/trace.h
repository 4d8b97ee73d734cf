// The frame and physics traces: optional text files for chasing stutter and movement prediction,
// switched on per session by VARNOK_TRACE_FRAMES and VARNOK_TRACE_PHYSICS.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"

namespace varnok::client {

// A file written through an 8192-byte buffer; write errors are dropped, the buffer is flushed
// when the file closes.
class TraceFile {
 public:
  static constexpr size_t kBufferBytes = 8192;
  static Result<TraceFile> create(const std::string& path);
  TraceFile(TraceFile&&) noexcept = default;
  TraceFile& operator=(TraceFile&&) noexcept = default;
  ~TraceFile() = default;
  void write(std::string_view text);
  void flush();

 private:
  struct Closer {
    void operator()(std::FILE* f) const;
  };
  TraceFile() = default;
  std::unique_ptr<char[]> buffer_;
  std::unique_ptr<std::FILE, Closer> file_;
};

// One redraw's values for the frame trace, in column order.
struct FrameTraceRow {
  float dt_ms = 0;
  bool presented = false;
  // net, remesh, advance, acquire, world, hud, present
  std::array<float, 7> phases_ms{};
  float fps = 0;
  uint64_t chunks_held = 0, meshed = 0, drawn = 0, queued = 0;
  uint64_t buffers_created = 0, buffers_reused = 0;
  uint64_t tick = 0, confirmed = 0;
  float worst_correction = 0;
  float vertical_share = 0;
  float worst_divergence = 0;
  uint32_t footing_changes = 0;
  bool unloaded = false;
  uint32_t terrain_conflicts = 0;
  // None without a body.
  struct Body {
    std::array<float, 3> position{};
    std::array<float, 3> velocity{};
    bool on_ground = false;
    float step_lag = 0;
  };
  std::optional<Body> body;
  double camera_y = 0;
  // The world pass: the main thread recording it and handing it over, and the render thread
  // replaying it, for the passes replayed since the last row (the render thread may be a frame
  // behind).
  float world_pass_main_ms = 0, world_pass_replay_ms = 0;
};

class FrameTrace {
 public:
  static constexpr uint64_t kMaxRows = 60000;
  static constexpr std::string_view kHeader =
      "frame,elapsed_ms,dt_ms,presented,net_ms,remesh_ms,advance_ms,acquire_ms,world_ms,hud_ms,present_ms,fps,"
      "chunks_held,meshed,drawn,queued,buffers_created,buffers_reused,tick,confirmed,lead,worst_correction,"
      "vertical_pct,worst_divergence,footing_changes,unloaded,terrain_conflicts,body_x,body_y,body_z,vel_x,vel_y,"
      "vel_z,on_ground,step_lag,camera_y,world_pass_main_ms,world_pass_replay_ms";

  // Creates (or truncates) the file; the header goes out with the first flush.
  static Result<FrameTrace> create(const std::string& path);
  // One row, until 60000 have been written.
  void write_row(const FrameTraceRow& row);
  uint64_t rows() const { return rows_; }
  void flush() { file_.flush(); }

  // The text of row `number` written `elapsed_ms` after opening.
  static std::string format_row(uint64_t number, float elapsed_ms, const FrameTraceRow& row);

 private:
  explicit FrameTrace(TraceFile file) : file_(std::move(file)) {}
  TraceFile file_;
  std::chrono::steady_clock::time_point opened_ = std::chrono::steady_clock::now();
  uint64_t rows_ = 0;
};

// What the reconciliation found for one server player state.
struct PhysicsTraceLine {
  uint64_t tick = 0, client_tick = 0;
  // None when the prediction keeps no record of the tick.
  struct Matched {
    std::array<float, 3> d{};
    float dist = 0;
    std::array<float, 3> dv{};
    bool footing_agreed = false, server_ground = false, loaded = false, ground = false, inside = false;
  };
  std::optional<Matched> matched;
};

class PhysicsTrace {
 public:
  static Result<PhysicsTrace> create(const std::string& path);
  void write(const PhysicsTraceLine& line);
  void flush() { file_.flush(); }
  static std::string format_line(const PhysicsTraceLine& line);

 private:
  explicit PhysicsTrace(TraceFile file) : file_(std::move(file)) {}
  TraceFile file_;
};

// Opens the traces the environment asks for, logging each outcome; a trace that cannot be
// opened stays off.
void open_traces_from_env(std::optional<FrameTrace>& frames, std::optional<PhysicsTrace>& physics);

}  // namespace varnok::client
