/*
 * Formats and writes two optional text logs: comma-separated rows for redraws and one line per
 * reconciled server state. open_traces_from_env reads the environment and fills the caller's
 * optionals through the create functions, which both open their file through TraceFile. Formatting
 * lives in static functions apart from writing, so the text can be checked without a file. Text
 * waits in memory until the buffer fills, flush is called or the trace closes.
 */
#include "client/app/trace.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/log.h"

namespace varnok::client {

namespace {

constexpr const char* kTarget = "client::app";

}  // namespace

void TraceFile::Closer::operator()(std::FILE* f) const {
  // A failed flush at close is ignored: a trace never stops the game.
  std::fclose(f);
}

Result<TraceFile> TraceFile::create(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  // errno is read at once, before another library call can overwrite it.
  if (!f) return Error(std::strerror(errno));
  TraceFile file;
  // The handle gets its owner before the allocation below, so a throw there still closes the file.
  file.file_.reset(f);
  file.buffer_ = std::make_unique<char[]>(kBufferBytes);
  // setvbuf has to come before the first read or write on the stream. The buffer is on the heap,
  // so its address survives moves of the TraceFile, and file_ is declared after buffer_, so the
  // file closes before its buffer is freed.
  std::setvbuf(f, file.buffer_.get(), _IOFBF, kBufferBytes);
  return file;
}

void TraceFile::write(std::string_view text) {
  // A moved-from TraceFile holds no file, and writing to it does nothing.
  if (file_) std::fwrite(text.data(), 1, text.size(), file_.get());
}

void TraceFile::flush() {
  if (file_) std::fflush(file_.get());
}

Result<FrameTrace> FrameTrace::create(const std::string& path) {
  auto file = TraceFile::create(path);
  if (!file) return file.error();
  FrameTrace trace(std::move(*file));
  trace.file_.write(kHeader);
  trace.file_.write("\n");
  // Elapsed times count from here, once the file is open and the header is buffered.
  trace.opened_ = std::chrono::steady_clock::now();
  return trace;
}

// Builds the 38 columns in the order of kHeader from three pieces; the first two end in a comma,
// the last in a newline. A new column has to go in the same place in both.
std::string FrameTrace::format_row(uint64_t number, float elapsed_ms, const FrameTraceRow& r) {
  fmt::memory_buffer out;
  auto it = std::back_inserter(out);
  const auto& p = r.phases_ms;
  fmt::format_to(it, "{},{:.3f},{:.3f},{},{:.3f},{:.3f},{:.3f},{:.3f},{:.3f},{:.3f},{:.3f},{:.0f},", number, elapsed_ms,
                 r.dt_ms, r.presented ? 1 : 0, p[0], p[1], p[2], p[3], p[4], p[5], p[6], r.fps);
  const float share = r.vertical_share * 100.0f + 0.5f;
  // Rounds to a whole percent: 0.256 gives 26.1, so 26. A negative or NaN share gives 0, because
  // converting it to an unsigned type would be undefined.
  const uint64_t vertical_pct = share > 0 ? static_cast<uint64_t>(share) : 0;
  fmt::format_to(it, "{},{},{},{},{},{},{},{},{},{:.4f},{},{:.4f},{},{},{},", r.chunks_held, r.meshed, r.drawn, r.queued,
                 r.buffers_created, r.buffers_reused, r.tick, r.confirmed,
                 static_cast<int64_t>(r.tick) - static_cast<int64_t>(r.confirmed), r.worst_correction, vertical_pct,
                 r.worst_divergence, r.footing_changes, r.unloaded ? 1 : 0, r.terrain_conflicts);
  // Without a body the row is filled with zeros, which keeps the column count fixed.
  const FrameTraceRow::Body body = r.body.value_or(FrameTraceRow::Body{});
  fmt::format_to(it, "{:.4f},{:.4f},{:.4f},{:.4f},{:.4f},{:.4f},{},{:.4f},{:.4f},{:.3f},{:.3f}\n", body.position[0],
                 body.position[1], body.position[2], body.velocity[0], body.velocity[1], body.velocity[2],
                 body.on_ground ? 1 : 0, body.step_lag, r.camera_y, r.world_pass_main_ms, r.world_pass_replay_ms);
  return fmt::to_string(out);
}

void FrameTrace::write_row(const FrameTraceRow& row) {
  // Rows past the cap are dropped and the file stays open. The count rises before formatting, so
  // rows are numbered from 1.
  if (rows_ >= kMaxRows) return;
  ++rows_;
  const auto elapsed = std::chrono::steady_clock::now() - opened_;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  file_.write(format_row(rows_, static_cast<float>(seconds * 1000.0), row));
}

Result<PhysicsTrace> PhysicsTrace::create(const std::string& path) {
  auto file = TraceFile::create(path);
  if (!file) return file.error();
  return PhysicsTrace(std::move(*file));
}

std::string PhysicsTrace::format_line(const PhysicsTraceLine& l) {
  if (!l.matched) return fmt::format("tick {} client_tick {} unmatched — no memory of this tick\n", l.tick, l.client_tick);
  const auto& m = *l.matched;
  return fmt::format(
      "tick {} client_tick {} d {:+.4f} {:+.4f} {:+.4f} dist {:.4f} dv {:+.4f} {:+.4f} {:+.4f} footing_agreed {} "
      "server_ground {} there loaded {} ground {} inside {}\n",
      l.tick, l.client_tick, m.d[0], m.d[1], m.d[2], m.dist, m.dv[0], m.dv[1], m.dv[2], m.footing_agreed,
      m.server_ground, m.loaded, m.ground, m.inside);
}

void PhysicsTrace::write(const PhysicsTraceLine& line) { file_.write(format_line(line)); }

// The two traces are independent. An unset variable or a failed open leaves that optional as the
// caller passed it.
void open_traces_from_env(std::optional<FrameTrace>& frames, std::optional<PhysicsTrace>& physics) {
  if (const char* path = std::getenv("VARNOK_TRACE_FRAMES")) {
    auto trace = FrameTrace::create(path);
    if (trace) {
      // The old trace closes whole first: moving a trace over an open one would free its
      // buffer while its file still writes through it.
      frames.reset();
      frames.emplace(std::move(*trace));
      log::info(kTarget, "logging every frame", {{"path", path}});
    } else {
      log::warn(kTarget, "could not open the frame log", {{"path", path}, {"error", trace.error().message()}});
    }
  }
  if (const char* path = std::getenv("VARNOK_TRACE_PHYSICS")) {
    auto trace = PhysicsTrace::create(path);
    if (trace) {
      physics.reset();
      physics.emplace(std::move(*trace));
      log::info(kTarget, "tracing physics per tick", {{"path", path}});
    } else {
      log::warn(kTarget, "could not open the physics trace", {{"path", path}, {"error", trace.error().message()}});
    }
  }
}

}  // namespace varnok::client
