#include "server/net/connection_quic.h"

#include <string>
#include <utility>

#include "core/log.h"

namespace varnok {

namespace {

constexpr std::string_view kDisconnected = "disconnected";
constexpr auto kAckWait = std::chrono::seconds(2);

// The receiving half of the connection's stream. Closing it closes the whole
// connection: the task's reader is only stopped once the task is done with it.
class QuicReader final : public net::ByteReader {
 public:
  QuicReader(transport::Connection connection, transport::Stream stream)
      : connection_(std::move(connection)), stream_(std::move(stream)) {}

  Result<std::size_t> read_some(std::span<uint8_t> out) override {
    auto n = stream_.read_some(out);
    if (!n.ok()) return n.error().to_error();
    return n.value();
  }
  void close() override { connection_.close(0, kDisconnected); }

 private:
  transport::Connection connection_;
  transport::Stream stream_;
};

class QuicLink final : public ConnectionLink, public net::ByteWriter {
 public:
  QuicLink(transport::Connection connection, transport::Stream stream)
      : connection_(std::move(connection)), stream_(std::move(stream)) {}

  net::ByteWriter& writer() override { return *this; }

  Result<std::size_t> write_some(std::span<const uint8_t> bytes) override {
    auto written = stream_.write_all(bytes);
    if (!written.ok()) return written.error().to_error();
    return bytes.size();
  }

  void finish_and_close() override {
    (void)stream_.finish();
    (void)stream_.wait_acknowledged(kAckWait);
    connection_.close(0, kDisconnected);
  }

 private:
  transport::Connection connection_;
  transport::Stream stream_;
};

}  // namespace

void serve_quic_connection(transport::Connection connection, std::shared_ptr<SharedState> shared, SessionHost& host,
                           LoginGate& gate, ConnectionOptions options) {
  const std::string remote = connection.remote().to_string();
  auto pass = gate.try_enter();
  if (!pass) {
    log::warn(kEndpointTarget, "refused a connection: too many waiting to log in", {{"remote", remote}});
    connection.close(0, kTooManyWaitingText);
    return;
  }
  auto stream = connection.accept_stream();
  if (!stream.ok()) {
    log::debug(kEndpointTarget, "connection ended before opening its stream",
               {{"remote", remote}, {"error", stream.error().message()}});
    return;
  }
  auto reader = std::make_shared<QuicReader>(connection, stream.value());
  QuicLink link(connection, stream.value());
  auto outcome = run_connection(std::move(reader), link, std::move(shared), host, std::move(*pass), options);
  if (outcome.ok()) {
    log::debug(kEndpointTarget, "connection closed", {{"remote", remote}});
  } else {
    log::info(kEndpointTarget, "connection failed",
              {{"remote", remote}, {"error", outcome.error().to_error().to_string()}});
  }
}

}  // namespace varnok
