#include "client/net/events.h"

#include <utility>

#include "core/panic.h"

namespace varnok::client::net {

using C = wire::ClientMessage;

NetEvent::NetEvent(NetEvent&&) noexcept = default;
NetEvent& NetEvent::operator=(NetEvent&&) noexcept = default;
NetEvent::~NetEvent() = default;
Command::Command(const Command&) = default;
Command::Command(Command&&) noexcept = default;
Command& Command::operator=(const Command&) = default;
Command& Command::operator=(Command&&) noexcept = default;
Command::~Command() = default;

std::pair<mpsc::Sender<NetEvent>, mpsc::Receiver<NetEvent>> event_channel() {
  return mpsc::channel<NetEvent>(kEventCapacity);
}

wire::ClientMessage to_client_message(Command command) {
  return std::visit(
      [](auto&& value) -> wire::ClientMessage {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, Command::Dig>) {
          if (value.pos) return C::StartDig{*value.pos};
          return C::CancelDig{};
        } else if constexpr (std::is_same_v<T, Command::Disconnect>) {
          return C::Disconnect{};
        } else if constexpr (std::is_same_v<T, Command::Impair>) {
          panic("Command::Impair is applied, never sent");
        } else {
          return std::move(value);
        }
      },
      std::move(command.value));
}

}  // namespace varnok::client::net
