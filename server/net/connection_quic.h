// Runs the connection task over established QUIC connections on the network
// runtime's workers. No connection has a thread of its own: a task sleeps
// until its connection (bytes in, bytes acknowledged, the stream opened, the
// end), its kick or broadcast channel, or its step timer wakes it, and then
// takes what is ready on whichever worker is free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/transport/quic.h"
#include "server/net/connection.h"

namespace asio {
class io_context;
}

namespace varnok {

// Why a connection is turned away before it may log in.
inline constexpr std::string_view kTooManyWaitingText = "too many connections waiting to log in";
// What is logged of a handshake the transport refused.
inline constexpr std::string_view kHandshakeRefusedText = "refused a handshake: too many under way";

// What every connection task of a server shares. `host` and `gate` must
// outlive every task.
struct QuicServing {
  std::shared_ptr<SharedState> shared;
  SessionHost& host;
  LoginGate& gate;
  ConnectionOptions options{};
  // How many written bytes may wait unacknowledged before a task stops
  // taking work, so a client that reads slowly holds back only itself.
  std::uint64_t send_buffer = transport::TransportOptions{}.send_buffer;
};

// The connection tasks of one server.
class QuicConnectionTasks {
 public:
  // Tasks run on `runtime`, which must run until `wait_idle` has returned.
  QuicConnectionTasks(asio::io_context& runtime, QuicServing serving);
  QuicConnectionTasks(const QuicConnectionTasks&) = delete;
  QuicConnectionTasks& operator=(const QuicConnectionTasks&) = delete;
  // Waits for the tasks, as `wait_idle` does.
  ~QuicConnectionTasks();

  // Serves `connection` until it ends and logs how it ended; returns at once,
  // from any thread. A connection over the cap of the gate is closed at once,
  // before it costs a stream or a task.
  void start(transport::Connection connection);

  // Says that the transport refused a handshake from `remote` (too many under
  // way), bounded as the gate's own refusals are. From any thread.
  void handshake_refused(const transport::SocketAddress& remote);

  // Waits until every task started has ended. Tasks end when their
  // connections do, so a server closes its connections first.
  void wait_idle();
  std::size_t live() const;
  // Connection tasks of every server in this process whose memory is not
  // yet given back: it must go when the task ends, not when the last weak
  // reference that outlives the task (the clock's, the connection's waker)
  // lets go.
  static std::size_t tasks_in_memory();

  // What the tasks share with this object; outlives both.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace varnok
