#include "server/net/connection_quic.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/log.h"
#include "core/transport/byte_stream.h"

namespace varnok {

namespace {

constexpr std::string_view kDisconnected = "disconnected";
constexpr auto kAckWait = std::chrono::seconds(2);

class QuicLink final : public ConnectionLink {
 public:
  QuicLink(transport::Connection connection, transport::Stream stream)
      : connection_(std::move(connection)), stream_(stream), writer_(std::move(stream)) {}

  net::ByteWriter& writer() override { return writer_; }

  void finish_and_close() override {
    (void)stream_.finish();
    (void)stream_.wait_acknowledged(kAckWait);
    connection_.close(0, kDisconnected);
  }

  void start_keep_alive() override { connection_.start_keep_alive(); }

 private:
  transport::Connection connection_;
  transport::Stream stream_;
  transport::StreamWriter writer_;
};

}  // namespace

void serve_quic_connection(transport::Connection connection, std::shared_ptr<SharedState> shared, SessionHost& host,
                           LoginGate& gate, ConnectionOptions options) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point accepted = Clock::now();
  const std::string remote = connection.remote().to_string();
  auto pass = gate.try_enter(connection.remote().ip_string());
  if (!pass) {
    log::warn(kEndpointTarget, "refused a connection: too many waiting to log in", {{"remote", remote}});
    connection.close(0, kTooManyWaitingText);
    return;
  }
  // The login deadline runs from accept, so a peer that never opens its
  // stream is sent away as surely as one that never answers the challenge.
  auto stream = connection.accept_stream(accepted + options.login_deadline);
  if (!stream.ok()) {
    if (stream.error().kind == transport::TransportError::Kind::StreamNotOpened) {
      log::info(kEndpointTarget, "connection did not log in in time", {{"remote", remote}});
      connection.close(0, kLoginTimeoutText);
    } else {
      log::debug(kEndpointTarget, "connection ended before opening its stream",
                 {{"remote", remote}, {"error", stream.error().message()}});
    }
    return;
  }
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - accepted);
  options.login_deadline = std::max(options.login_deadline - waited, std::chrono::milliseconds(0));
  auto reader = std::make_shared<transport::StreamReader>(connection, stream.value(), std::string(kDisconnected));
  QuicLink link(connection, stream.value());
  auto outcome = run_connection(std::move(reader), link, std::move(shared), host, std::move(*pass), options);
  if (outcome.ok()) {
    log::debug(kEndpointTarget, "connection closed", {{"remote", remote}});
  } else {
    log::warn(kEndpointTarget, "connection failed: " + outcome.error().message(), {{"remote", remote}});
  }
}

}  // namespace varnok
