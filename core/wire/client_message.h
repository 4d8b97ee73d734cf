// Everything a client can say to the server: 22 variants, each sent as one
// frame body in the compact encoding (the variant index, then the fields in
// declared order).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/pos.h"
#include "core/wire/compact.h"
#include "core/wire/error.h"
#include "core/wire/records.h"

namespace varnok::wire {

// The event inside a dialog event; the names follow the kind words the dialog
// hook receives.
// The kinds of a dialog event, also reached as DialogInput::Pressed and so on.
namespace dialog_inputs {

struct Pressed {
  std::string widget_name;
  uint8_t click = 0;
  friend bool operator==(const Pressed&, const Pressed&) = default;
};
struct Submitted {
  std::string widget_name;
  std::string dialog_text;
  friend bool operator==(const Submitted&, const Submitted&) = default;
};
struct Toggled {
  std::string widget_name;
  bool checked = false;
  friend bool operator==(const Toggled&, const Toggled&) = default;
};
struct Slid {
  std::string widget_name;
  int32_t value = 0;
  friend bool operator==(const Slid&, const Slid&) = default;
};
struct Chose {
  std::string widget_name;
  uint16_t index = 0;
  friend bool operator==(const Chose&, const Chose&) = default;
};
struct Clicked {
  std::string view;
  uint16_t slot = 0;
  uint8_t click = 0;
  friend bool operator==(const Clicked&, const Clicked&) = default;
};
struct Closed {
  friend bool operator==(const Closed&, const Closed&) = default;
};
struct Chiselled {
  std::string widget_name;
  uint32_t chiselled_shape = 0;
  std::vector<uint16_t> chiselled_cells;
  friend bool operator==(const Chiselled&, const Chiselled&) = default;
};
struct Dropped {
  uint8_t click = 0;
  friend bool operator==(const Dropped&, const Dropped&) = default;
};

}  // namespace dialog_inputs

struct DialogInput {
  using Pressed = dialog_inputs::Pressed;
  using Submitted = dialog_inputs::Submitted;
  using Toggled = dialog_inputs::Toggled;
  using Slid = dialog_inputs::Slid;
  using Chose = dialog_inputs::Chose;
  using Clicked = dialog_inputs::Clicked;
  using Closed = dialog_inputs::Closed;
  using Chiselled = dialog_inputs::Chiselled;
  using Dropped = dialog_inputs::Dropped;

  std::variant<Pressed, Submitted, Toggled, Slid, Chose, Clicked, Closed, Chiselled, Dropped> value;
  friend bool operator==(const DialogInput&, const DialogInput&) = default;
};

// The client messages, also reached as ClientMessage::Hello and so on.
namespace client_messages {

struct Hello {
  uint32_t protocol = 0;
  Bytes32 public_key{};
  std::string display_name;
  friend bool operator==(const Hello&, const Hello&) = default;
};
// The signature over the login message.
struct AuthResponse {
  Signature signature;
  friend bool operator==(const AuthResponse&, const AuthResponse&) = default;
};
struct ContentRequest {
  std::vector<Bytes32> content_request;
  friend bool operator==(const ContentRequest&, const ContentRequest&) = default;
};
struct JoinWorld {
  friend bool operator==(const JoinWorld&, const JoinWorld&) = default;
};
struct PlayerInput {
  uint64_t seq = 0;
  std::array<float, 3> walk{};
  std::array<float, 2> look{};
  uint32_t buttons = 0;
  friend bool operator==(const PlayerInput&, const PlayerInput&) = default;
};
// Retired: every phase refuses it, but it keeps its index.
struct BlockDelta {
  BlockChange change;
  friend bool operator==(const BlockDelta&, const BlockDelta&) = default;
};
struct Chat {
  std::string chat;
  friend bool operator==(const Chat&, const Chat&) = default;
};
struct AddKey {
  Bytes32 new_key{};
  // The new key's committed successor.
  std::optional<Bytes32> successor;
  Signature signature;
  Bytes32 signer_key{};
  friend bool operator==(const AddKey&, const AddKey&) = default;
};
struct RotateKey {
  Bytes32 new_key{};
  std::optional<Bytes32> next_commitment;
  Signature signature;
  friend bool operator==(const RotateKey&, const RotateKey&) = default;
};
struct Disconnect {
  friend bool operator==(const Disconnect&, const Disconnect&) = default;
};
struct StartDig {
  BlockPos pos;
  friend bool operator==(const StartDig&, const StartDig&) = default;
};
struct CancelDig {
  friend bool operator==(const CancelDig&, const CancelDig&) = default;
};
struct SelectTool {
  std::optional<std::string> tool;
  friend bool operator==(const SelectTool&, const SelectTool&) = default;
};
struct Place {
  BlockPos pos;
  uint16_t material = 0;
  // The placed stack's 27-bit cell mask.
  uint32_t shape = 0;
  // Carried unchanged; the placement rules give them meaning.
  std::array<uint8_t, 3> place_bytes{};
  std::optional<std::string> place_detail;
  std::vector<uint16_t> place_cells;
  friend bool operator==(const Place&, const Place&) = default;
};
// Chunks.
struct ViewDistance {
  uint8_t horizontal = 0;
  uint8_t vertical = 0;
  friend bool operator==(const ViewDistance&, const ViewDistance&) = default;
};
struct Punch {
  uint64_t entity = 0;
  friend bool operator==(const Punch&, const Punch&) = default;
};
struct Action {
  std::string action_id;
  bool pressed = false;
  friend bool operator==(const Action&, const Action&) = default;
};
struct DialogEvent {
  std::string dialog_form;
  DialogInput event;
  friend bool operator==(const DialogEvent&, const DialogEvent&) = default;
};
// A slot of the main inventory.
struct SwapOffhand {
  uint16_t slot = 0;
  friend bool operator==(const SwapOffhand&, const SwapOffhand&) = default;
};
struct SelectSlot {
  uint16_t slot = 0;
  friend bool operator==(const SelectSlot&, const SelectSlot&) = default;
};
struct SetSetting {
  std::string setting_id;
  uint32_t value = 0;
  friend bool operator==(const SetSetting&, const SetSetting&) = default;
};
struct Use {
  std::optional<BlockPos> pos;
  friend bool operator==(const Use&, const Use&) = default;
};

}  // namespace client_messages

struct ClientMessage {
  using Hello = client_messages::Hello;
  using AuthResponse = client_messages::AuthResponse;
  using ContentRequest = client_messages::ContentRequest;
  using JoinWorld = client_messages::JoinWorld;
  using PlayerInput = client_messages::PlayerInput;
  using BlockDelta = client_messages::BlockDelta;
  using Chat = client_messages::Chat;
  using AddKey = client_messages::AddKey;
  using RotateKey = client_messages::RotateKey;
  using Disconnect = client_messages::Disconnect;
  using StartDig = client_messages::StartDig;
  using CancelDig = client_messages::CancelDig;
  using SelectTool = client_messages::SelectTool;
  using Place = client_messages::Place;
  using ViewDistance = client_messages::ViewDistance;
  using Punch = client_messages::Punch;
  using Action = client_messages::Action;
  using DialogEvent = client_messages::DialogEvent;
  using SwapOffhand = client_messages::SwapOffhand;
  using SelectSlot = client_messages::SelectSlot;
  using SetSetting = client_messages::SetSetting;
  using Use = client_messages::Use;

  // The order is the wire order: an alternative's index is its tag.
  using Variant = std::variant<Hello, AuthResponse, ContentRequest, JoinWorld, PlayerInput, BlockDelta, Chat, AddKey,
                               RotateKey, Disconnect, StartDig, CancelDig, SelectTool, Place, ViewDistance, Punch,
                               Action, DialogEvent, SwapOffhand, SelectSlot, SetSetting, Use>;
  static constexpr size_t kVariantCount = std::variant_size_v<Variant>;

  Variant value;

  // Holds the first variant with its defaults.
  ClientMessage();
  template <typename T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, ClientMessage>)
  ClientMessage(T&& v) : value(std::forward<T>(v)) {}
  // Defined where the messages are encoded, so the variant's copy, move and
  // destruction are made once, not in every source that passes a message on.
  ClientMessage(const ClientMessage&);
  ClientMessage(ClientMessage&&) noexcept;
  ClientMessage& operator=(const ClientMessage&);
  ClientMessage& operator=(ClientMessage&&) noexcept;
  ~ClientMessage();

  // The wire tag.
  size_t index() const { return value.index(); }
  // The variant's name, as rejection texts show it ("Hello", "BlockDelta", ...).
  std::string_view name() const;

  friend bool operator==(const ClientMessage&, const ClientMessage&) = default;
};

// Appends the message's body (tag, then fields) to `w`.
void encode_client_message(Writer& w, const ClientMessage& message);
// The message's body in a fresh buffer, or TooLarge (nothing allocated) when
// it would pass kMaxMessageBytes: no peer reads a frame that long.
Result<std::vector<uint8_t>, WireError> encode_client_message(const ClientMessage& message);
// One frame body to one message. An empty body is `Empty`, one over
// kMaxMessageBytes `TooLarge`, bytes that are not a message `Malformed`, and
// bytes left after the message `TrailingBytes`.
Result<ClientMessage, WireError> decode_client_message(std::span<const uint8_t> body);

}  // namespace varnok::wire
