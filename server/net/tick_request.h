// What an in-world client message asks of the simulation tick. The session
// turns accepted messages into these; the connection task hands them to the
// shared state's queues. Every variant carries the message's fields unchanged.
#pragma once

#include <optional>
#include <variant>

#include "core/pos.h"
#include "core/wire/client_message.h"

namespace varnok {

// The variants, also reached as TickRequest::Dig and so on.
namespace tick_requests {

using Chat = wire::ClientMessage::Chat;
// StartDig gives the block to dig; CancelDig gives none.
struct Dig {
  std::optional<BlockPos> pos;
  friend bool operator==(const Dig&, const Dig&) = default;
};
using SelectTool = wire::ClientMessage::SelectTool;
using Place = wire::ClientMessage::Place;
using Use = wire::ClientMessage::Use;
using Punch = wire::ClientMessage::Punch;
using Action = wire::ClientMessage::Action;
using DialogEvent = wire::ClientMessage::DialogEvent;
using SwapOffhand = wire::ClientMessage::SwapOffhand;
using SelectSlot = wire::ClientMessage::SelectSlot;
using SetSetting = wire::ClientMessage::SetSetting;
using Input = wire::ClientMessage::PlayerInput;

}  // namespace tick_requests

struct TickRequest {
  using Chat = tick_requests::Chat;
  using Dig = tick_requests::Dig;
  using SelectTool = tick_requests::SelectTool;
  using Place = tick_requests::Place;
  using Use = tick_requests::Use;
  using Punch = tick_requests::Punch;
  using Action = tick_requests::Action;
  using DialogEvent = tick_requests::DialogEvent;
  using SwapOffhand = tick_requests::SwapOffhand;
  using SelectSlot = tick_requests::SelectSlot;
  using SetSetting = tick_requests::SetSetting;
  using Input = tick_requests::Input;

  std::variant<Chat, Dig, SelectTool, Place, Use, Punch, Action, DialogEvent, SwapOffhand, SelectSlot, SetSetting,
               Input>
      value;

  friend bool operator==(const TickRequest&, const TickRequest&) = default;
};

}  // namespace varnok
