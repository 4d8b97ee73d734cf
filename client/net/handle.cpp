#include "client/net/handle.h"

#include <utility>

namespace varnok::client::net {

void NetHandle::close() {
  if (closed_) return;
  (void)commands_.try_send(Command{Command::Disconnect{}});
  closed_ = true;
  // A session waiting for room to post would never see the leave: the game
  // takes nothing more, and every post from here on is refused at once.
  events_.close();
  if (!runtime_) return;
  // Tasks that ignore the leave, or wait on the network, cannot hold the
  // window thread longer than this.
  runtime_->shutdown(std::chrono::milliseconds(2000));
  runtime_.reset();
}

void NetHandle::send(Command command) {
  if (!closed_) (void)commands_.try_send(std::move(command));
}

Result<NetHandle, NetError> connect_blocking(const varnok::net::SocketAddr& address, IdentityKey key,
                                             std::string display_name, cache::ContentCache cache,
                                             const std::optional<std::filesystem::path>& known_hosts,
                                             ImpairSettings impair, SessionTask session) {
  auto runtime = Runtime::start();
  if (!runtime.ok()) return NetError::thread(std::move(runtime).error());
  auto total = std::make_shared<ContentTotal>();
  auto [event_sender, event_receiver] = event_channel();
  auto [command_sender, command_receiver] = mpsc::channel<Command>(kUnbounded);

  auto connected = connect(address, known_hosts);
  if (!connected.ok()) return std::move(connected).error();

  Runtime* on = runtime.value().get();
  // The session body must be copyable to be queued; what it starts with is not.
  auto start = std::make_shared<SessionStart>(SessionStart{
      std::move(connected).value(), SessionInputs{std::move(key), std::move(display_name), std::move(cache),
                                                  std::move(event_sender), std::move(command_receiver), impair, on, total}});
  on->spawn_blocking([start, session = std::move(session)] { session(std::move(*start)); });
  return NetHandle(std::move(runtime).value(), std::move(event_receiver), std::move(command_sender), std::move(total));
}

}  // namespace varnok::client::net
