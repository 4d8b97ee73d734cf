#include "bench/load/apart.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/wire/compact.h"

namespace varnok::load {

namespace {

// What the child tells the parent, one byte each; the parent answers the two
// measuring points with kGoOn once it has measured.
constexpr uint8_t kOver = 'o';
constexpr uint8_t kHeld = 'h';
constexpr uint8_t kReport = 'r';
constexpr uint8_t kGoOn = 'g';
// A report of 256 clients is a few kilobytes; anything far past that is not one.
constexpr uint32_t kMostFrame = 1u << 20;

bool write_fd(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return true;
}

bool read_fd(int fd, std::span<uint8_t> out) {
  while (!out.empty()) {
    const ssize_t n = ::read(fd, out.data(), out.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out = out.subspan(static_cast<size_t>(n));
  }
  return true;
}

bool write_byte(int fd, uint8_t b) { return write_fd(fd, std::span(&b, 1)); }

std::optional<uint8_t> read_byte(int fd) {
  uint8_t b = 0;
  if (!read_fd(fd, std::span(&b, 1))) return std::nullopt;
  return b;
}

bool write_frame(int fd, std::span<const uint8_t> body) {
  const auto size = static_cast<uint32_t>(body.size());
  uint8_t head[4];
  std::memcpy(head, &size, sizeof head);
  return write_fd(fd, head) && write_fd(fd, body);
}

std::optional<std::vector<uint8_t>> read_frame(int fd) {
  uint8_t head[4];
  if (!read_fd(fd, head)) return std::nullopt;
  uint32_t size = 0;
  std::memcpy(&size, head, sizeof head);
  if (size > kMostFrame) return std::nullopt;
  std::vector<uint8_t> body(size);
  if (!read_fd(fd, body)) return std::nullopt;
  return body;
}

// Both processes read the same monotonic clock, so its points carry over.
void write_duration(wire::Writer& w, Clock::duration d) { w.write_i64(d.count()); }
Result<Clock::duration, wire::WireError> read_duration(wire::Reader& r) {
  return Clock::duration(VARNOK_TRY(r.read_i64()));
}

std::vector<uint8_t> encode_options(const SwarmOptions& o) {
  wire::Writer w;
  w.write_string(o.server.to_string());
  w.write_raw(o.fingerprint);
  w.write_u32(o.clients);
  write_duration(w, o.deadline.time_since_epoch());
  w.write_u8(o.view_distance);
  w.write_u8(o.vertical_view_distance);
  w.write_i64(o.hold.count());
  w.write_bool(o.flood);
  w.write_u32(o.gate_crowd);
  w.write_u8(static_cast<uint8_t>(o.gate_hold));
  w.write_u32(o.gate_networks);
  return w.take();
}

Result<SwarmOptions, Error> decode_options(std::span<const uint8_t> body) {
  wire::Reader r(body);
  SwarmOptions o;
  const std::string server = VARNOK_TRY(r.read_string());
  const auto addr = net::SocketAddr::parse(server);
  if (!addr) return Error("the swarm was given no address it can read: " + server);
  o.server = *addr;
  VARNOK_TRY(r.read_raw(o.fingerprint));
  o.clients = VARNOK_TRY(r.read_u32());
  o.deadline = Clock::time_point(VARNOK_TRY(read_duration(r)));
  o.view_distance = VARNOK_TRY(r.read_u8());
  o.vertical_view_distance = VARNOK_TRY(r.read_u8());
  o.hold = std::chrono::seconds(VARNOK_TRY(r.read_i64()));
  o.flood = VARNOK_TRY(r.read_bool());
  o.gate_crowd = VARNOK_TRY(r.read_u32());
  o.gate_hold = VARNOK_TRY(r.read_u8()) == 0 ? GateHold::IdleHandshake : GateHold::LoginWithoutJoin;
  o.gate_networks = VARNOK_TRY(r.read_u32());
  VARNOK_TRY(r.finish());
  return o;
}

void write_optional_duration(wire::Writer& w, const std::optional<Clock::duration>& d) {
  w.write_presence(d.has_value());
  if (d) write_duration(w, *d);
}

Result<std::optional<Clock::duration>, wire::WireError> read_optional_duration(wire::Reader& r) {
  if (!VARNOK_TRY(r.read_presence())) return std::optional<Clock::duration>();
  return std::optional<Clock::duration>(VARNOK_TRY(read_duration(r)));
}

std::vector<uint8_t> encode_report(const Result<SwarmReport>& result) {
  wire::Writer w;
  w.write_bool(result.ok());
  if (!result.ok()) {
    w.write_string(result.error().to_string());
    return w.take();
  }
  const SwarmReport& report = result.value();
  w.write_list_len(report.clients.size());
  for (const ClientOutcome& c : report.clients) {
    w.write_presence(c.failure.has_value());
    if (c.failure) w.write_string(*c.failure);
    w.write_bool(c.joined);
    w.write_bool(c.complete);
    write_optional_duration(w, c.joined_after);
    write_optional_duration(w, c.complete_after);
    write_optional_duration(w, c.join_took);
    w.write_u64(c.chunks_until_complete);
    w.write_u64(c.chunks);
    w.write_u64(c.summaries);
    w.write_u64(c.unloads);
    w.write_u8(c.granted_horizontal);
    w.write_u8(c.granted_vertical);
    w.write_u64(c.view_size);
    w.write_u64(c.view_held);
    w.write_u64(c.held_moves);
    write_optional_duration(w, c.last_held_move);
    w.write_u64(c.held_poses);
    w.write_u64(c.held_chunks);
    w.write_u64(c.held_summaries);
  }
  write_duration(w, report.elapsed);
  w.write_bool(report.all_complete);
  w.write_bool(report.timed_out);
  w.write_u64(report.flooded);
  w.write_bool(report.flooder_stayed);
  w.write_u64(report.gate_reopened);
  return w.take();
}

Result<SwarmReport, Error> decode_report(std::span<const uint8_t> body) {
  wire::Reader r(body);
  if (!VARNOK_TRY(r.read_bool())) return Error(VARNOK_TRY(r.read_string()));
  SwarmReport report;
  const uint64_t count = VARNOK_TRY(r.read_list_len());
  if (count > kMostClients) return Error("the swarm reported " + std::to_string(count) + " clients");
  report.clients.resize(count);
  for (ClientOutcome& c : report.clients) {
    if (VARNOK_TRY(r.read_presence())) c.failure = VARNOK_TRY(r.read_string());
    c.joined = VARNOK_TRY(r.read_bool());
    c.complete = VARNOK_TRY(r.read_bool());
    c.joined_after = VARNOK_TRY(read_optional_duration(r));
    c.complete_after = VARNOK_TRY(read_optional_duration(r));
    c.join_took = VARNOK_TRY(read_optional_duration(r));
    c.chunks_until_complete = VARNOK_TRY(r.read_u64());
    c.chunks = VARNOK_TRY(r.read_u64());
    c.summaries = VARNOK_TRY(r.read_u64());
    c.unloads = VARNOK_TRY(r.read_u64());
    c.granted_horizontal = VARNOK_TRY(r.read_u8());
    c.granted_vertical = VARNOK_TRY(r.read_u8());
    c.view_size = VARNOK_TRY(r.read_u64());
    c.view_held = VARNOK_TRY(r.read_u64());
    c.held_moves = VARNOK_TRY(r.read_u64());
    c.last_held_move = VARNOK_TRY(read_optional_duration(r));
    c.held_poses = VARNOK_TRY(r.read_u64());
    c.held_chunks = VARNOK_TRY(r.read_u64());
    c.held_summaries = VARNOK_TRY(r.read_u64());
  }
  report.elapsed = VARNOK_TRY(read_duration(r));
  report.all_complete = VARNOK_TRY(r.read_bool());
  report.timed_out = VARNOK_TRY(r.read_bool());
  report.flooded = VARNOK_TRY(r.read_u64());
  report.flooder_stayed = VARNOK_TRY(r.read_bool());
  report.gate_reopened = VARNOK_TRY(r.read_u64());
  VARNOK_TRY(r.finish());
  return report;
}

// The child: one run of the swarm, then out without running anything the
// parent set up (no destructors, no exit handlers).
[[noreturn]] void child_main(int in, int out) {
  const auto body = read_frame(in);
  if (!body) ::_exit(1);  // the parent never started a server
  auto options = decode_options(*body);
  if (!options.ok()) ::_exit(2);
  // The parent measures while every client is still connected.
  const auto pause = [in, out](uint8_t point) {
    if (!write_byte(out, point) || read_byte(in) != kGoOn) ::_exit(3);
  };
  options.value().on_over = [&] { pause(kOver); };
  options.value().on_held = [&] { pause(kHeld); };
  const Result<SwarmReport> report = run_swarm(options.value());
  const bool sent = write_byte(out, kReport) && write_frame(out, encode_report(report));
  ::_exit(sent ? 0 : 4);
}

}  // namespace

Result<SwarmProcess> SwarmProcess::fork() {
  int down[2];
  int up[2];
  if (::pipe(down) != 0) return Error(std::string("could not make a pipe: ") + std::strerror(errno));
  if (::pipe(up) != 0) {
    ::close(down[0]);
    ::close(down[1]);
    return Error(std::string("could not make a pipe: ") + std::strerror(errno));
  }
  const pid_t child = ::fork();
  if (child < 0) {
    for (int fd : {down[0], down[1], up[0], up[1]}) ::close(fd);
    return Error(std::string("could not fork the swarm: ") + std::strerror(errno));
  }
  if (child == 0) {
    ::close(down[1]);
    ::close(up[0]);
    child_main(down[0], up[1]);
  }
  ::close(down[0]);
  ::close(up[1]);
  return SwarmProcess(child, down[1], up[0]);
}

SwarmProcess::SwarmProcess(SwarmProcess&& other) noexcept
    : child_(std::exchange(other.child_, -1)),
      to_child_(std::exchange(other.to_child_, -1)),
      from_child_(std::exchange(other.from_child_, -1)) {}

SwarmProcess::~SwarmProcess() { reap(); }

int SwarmProcess::reap() {
  if (to_child_ >= 0) ::close(std::exchange(to_child_, -1));
  if (from_child_ >= 0) ::close(std::exchange(from_child_, -1));
  if (child_ < 0) return -1;
  int status = 0;
  while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
  child_ = -1;
  return status;
}

Result<SwarmReport> SwarmProcess::run(const SwarmOptions& options, const std::function<void()>& on_over,
                                      const std::function<void()>& on_held) {
  if (child_ < 0) return Error("the swarm's process is gone");
  if (!write_frame(to_child_, encode_options(options))) return Error("could not start the swarm's process");
  for (;;) {
    const auto point = read_byte(from_child_);
    if (!point) return Error("the swarm's process ended without a report (status " + std::to_string(reap()) + ")");
    if (*point == kReport) break;
    if (*point == kOver && on_over) on_over();
    if (*point == kHeld && on_held) on_held();
    if (!write_byte(to_child_, kGoOn)) return Error("the swarm's process stopped listening");
  }
  const auto body = read_frame(from_child_);
  reap();
  if (!body) return Error("the swarm's report was cut short");
  return decode_report(*body);
}

}  // namespace varnok::load
