// The public handles of a connection and its stream: every call works on the
// shared record under its mutex and leaves the network thread's work to it.
#include <algorithm>
#include <cstring>

#include "core/panic.h"
#include "core/transport/quic_conn_state.h"

namespace varnok::transport {

namespace detail {

namespace {
Conn& live(const std::shared_ptr<Conn>& conn, const char* what) {
  if (!conn) panic(std::string("an empty ") + what + " was used");
  return *conn;
}
}  // namespace

}  // namespace detail

using detail::Conn;

namespace detail {
namespace {

bool readable(const Conn& c) { return c.read_pos < c.received.size() || c.peer_finished || c.reset_code || c.closed; }

// With `c.m` held and the stream readable: takes what has arrived, or the end.
Result<std::size_t, TransportError> take_received(Conn& c, std::span<std::uint8_t> buffer) {
  if (c.read_pos < c.received.size()) {
    std::size_t n = std::min(buffer.size(), c.received.size() - c.read_pos);
    std::memcpy(buffer.data(), c.received.data() + c.read_pos, n);
    c.read_pos += n;
    if (c.read_pos == c.received.size()) {
      c.received.clear();
      c.read_pos = 0;
    } else if (c.read_pos >= detail::kWritePiece && c.read_pos * 2 >= c.received.size()) {
      c.received.erase(c.received.begin(), c.received.begin() + static_cast<std::ptrdiff_t>(c.read_pos));
      c.read_pos = 0;
    }
    // The peer may send as much again once we have taken these bytes.
    c.credit += n;
    if (!c.credit_posted) {
      c.credit_posted = true;
      c.post_return_credit();
    }
    return n;
  }
  if (c.peer_finished) return std::size_t{0};
  if (c.reset_code) return TransportError{TransportError::Kind::StreamReset, {}, *c.reset_code};
  return c.closed_error();
}

// With `c.m` held: an error when no more bytes may be written.
std::optional<TransportError> write_refused(const Conn& c) {
  if (c.stopped_code) return TransportError{TransportError::Kind::StreamStopped, {}, *c.stopped_code};
  if (c.closed) return c.closed_error();
  if (c.finish_requested) return TransportError{TransportError::Kind::StreamFinished};
  return std::nullopt;
}

bool all_acknowledged(const Conn& c) {
  return c.closed || c.stopped_code || (c.acked >= c.queued && (!c.finish_requested || c.finish_sent));
}

}  // namespace
}  // namespace detail

Result<std::size_t, TransportError> Stream::read_some(std::span<std::uint8_t> buffer) {
  Conn& c = detail::live(conn_, "stream");
  std::unique_lock lock(c.m);
  if (buffer.empty()) return std::size_t{0};
  c.cv.wait(lock, [&] { return detail::readable(c); });
  return detail::take_received(c, buffer);
}

Result<std::optional<std::size_t>, TransportError> Stream::try_read(std::span<std::uint8_t> buffer) {
  Conn& c = detail::live(conn_, "stream");
  std::lock_guard lock(c.m);
  if (buffer.empty()) return std::optional<std::size_t>(0);
  if (!detail::readable(c)) return std::optional<std::size_t>();
  auto taken = detail::take_received(c, buffer);
  if (!taken.ok()) return std::move(taken).error();
  return std::optional<std::size_t>(taken.value());
}

namespace detail {
namespace {
// With `c.m` held.
Result<void, TransportError> queue_all(Conn& c, std::span<const std::uint8_t> bytes) {
  if (auto refused = detail::write_refused(c)) return *refused;
  for (std::size_t done = 0; done < bytes.size();) {
    std::size_t n = std::min(bytes.size() - done, detail::kWritePiece);
    c.queue_bytes(bytes.subspan(done, n));
    done += n;
  }
  return {};
}
}  // namespace
}  // namespace detail

Result<void, TransportError> Stream::queue(std::span<const std::uint8_t> bytes) {
  Conn& c = detail::live(conn_, "stream");
  std::lock_guard lock(c.m);
  VARNOK_TRY(detail::queue_all(c, bytes));
  if (c.sent < c.queued) c.request_flush();
  return {};
}

Result<void, TransportError> Stream::stage(std::span<const std::uint8_t> bytes) {
  Conn& c = detail::live(conn_, "stream");
  std::lock_guard lock(c.m);
  return detail::queue_all(c, bytes);
}

void Stream::send_staged() {
  Conn& c = detail::live(conn_, "stream");
  std::lock_guard lock(c.m);
  if (c.sent < c.queued && !c.closed && !c.stopped_code) c.request_flush();
}

bool Stream::acknowledged() const {
  Conn& c = detail::live(conn_, "stream");
  std::lock_guard lock(c.m);
  return detail::all_acknowledged(c);
}

std::uint64_t Stream::unacknowledged() const {
  Conn& c = detail::live(conn_, "stream");
  std::lock_guard lock(c.m);
  return c.queued - c.acked;
}

Stream::Flow Stream::flow() const {
  Conn& c = detail::live(conn_, "stream");
  std::lock_guard lock(c.m);
  return Flow{c.flow_blocked, c.flow_limit};
}

void Stream::wake_on_acknowledgements(bool on) {
  Conn& c = detail::live(conn_, "stream");
  std::lock_guard lock(c.m);
  c.wake_on_acknowledgements = on;
}

Result<void, TransportError> Stream::write_all(std::span<const std::uint8_t> bytes) {
  Conn& c = detail::live(conn_, "stream");
  std::unique_lock lock(c.m);
  std::size_t done = 0;
  do {
    c.cv.wait(lock, [&] { return c.closed || c.stopped_code || c.queued - c.acked < c.send_buffer; });
    if (auto refused = detail::write_refused(c)) return *refused;
    if (done == bytes.size()) break;
    std::uint64_t room = c.send_buffer - (c.queued - c.acked);
    std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>({bytes.size() - done, detail::kWritePiece, room}));
    c.queue_bytes(bytes.subspan(done, n));
    done += n;
    c.request_flush();
  } while (done < bytes.size());
  return {};
}

Result<void, TransportError> Stream::finish() {
  Conn& c = detail::live(conn_, "stream");
  std::lock_guard lock(c.m);
  if (c.finish_requested) return {};
  if (c.stopped_code) return TransportError{TransportError::Kind::StreamStopped, {}, *c.stopped_code};
  if (c.closed) return c.closed_error();
  c.finish_requested = true;
  c.request_flush();
  return {};
}

bool Stream::wait_acknowledged(std::chrono::milliseconds timeout) {
  Conn& c = detail::live(conn_, "stream");
  std::unique_lock lock(c.m);
  return c.cv.wait_for(lock, timeout, [&] { return detail::all_acknowledged(c); });
}

std::size_t connection_records() { return detail::Conn::records.load(std::memory_order_relaxed); }

const SocketAddress& Connection::remote() const { return detail::live(conn_, "connection").remote; }

Result<Stream, TransportError> Connection::accept_stream(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  Conn& c = detail::live(conn_, "connection");
  std::unique_lock lock(c.m);
  if (c.stream_taken) return TransportError{TransportError::Kind::StreamTaken};
  const auto ready = [&] { return c.stream_id >= 0 || c.closed; };
  if (deadline) {
    if (!c.cv.wait_until(lock, *deadline, ready)) return TransportError{TransportError::Kind::StreamNotOpened};
  } else {
    c.cv.wait(lock, ready);
  }
  if (c.stream_id < 0) return c.closed_error();
  c.stream_taken = true;
  return Stream(conn_);
}

Result<std::optional<Stream>, TransportError> Connection::try_accept_stream() {
  Conn& c = detail::live(conn_, "connection");
  std::lock_guard lock(c.m);
  if (c.stream_taken) return TransportError{TransportError::Kind::StreamTaken};
  if (c.stream_id >= 0) {
    c.stream_taken = true;
    return std::optional<Stream>(Stream(conn_));
  }
  if (c.closed) return c.closed_error();
  return std::optional<Stream>();
}

void Connection::set_waker(std::function<void()> waker) {
  Conn& c = detail::live(conn_, "connection");
  auto shared = std::make_shared<const std::function<void()>>(std::move(waker));
  {
    std::lock_guard lock(c.m);
    c.waker = shared;
  }
  (*shared)();
}

Result<Stream, TransportError> Connection::open_stream() {
  Conn& c = detail::live(conn_, "connection");
  std::unique_lock lock(c.m);
  if (c.stream_taken) return TransportError{TransportError::Kind::StreamTaken};
  if (c.closed) return c.closed_error();
  c.stream_taken = true;
  c.post_open_stream();
  c.cv.wait(lock, [&] { return c.stream_id >= 0 || c.open_failure || c.closed; });
  if (c.stream_id >= 0) return Stream(conn_);
  if (c.closed) return c.closed_error();
  return TransportError{TransportError::Kind::StreamRefused};
}

void Connection::start_keep_alive() {
  detail::live(conn_, "connection").post_keep_alive();
}

void Connection::close(std::uint64_t code, std::string_view reason) {
  Conn& c = detail::live(conn_, "connection");
  {
    std::lock_guard lock(c.m);
    if (c.closed) return;
  }
  c.post_close(code, std::string(reason));
}

std::optional<CloseInfo> Connection::close_info() const {
  Conn& c = detail::live(conn_, "connection");
  std::lock_guard lock(c.m);
  return c.closed;
}

CloseInfo Connection::wait_closed() const {
  Conn& c = detail::live(conn_, "connection");
  std::unique_lock lock(c.m);
  c.cv.wait(lock, [&] { return c.closed.has_value(); });
  return *c.closed;
}

std::optional<CloseInfo> Connection::wait_closed_for(std::chrono::milliseconds timeout) const {
  Conn& c = detail::live(conn_, "connection");
  std::unique_lock lock(c.m);
  c.cv.wait_for(lock, timeout, [&] { return c.closed.has_value(); });
  return c.closed;
}

}  // namespace varnok::transport
