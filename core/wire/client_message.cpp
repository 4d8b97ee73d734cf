/*
 * Lists the members of the client's messages and dialog events for the wire codec, and offers
 * encoding, size counting and decoding on top. A `fields` overload visits one record's members
 * through whatever `Io` it is given, so the order of its calls is the order in which that `Io`
 * meets them. The functions at the end hand the whole message to the shared `detail` templates.
 * Changing the order of calls in an overload changes the message format, so both ends must agree
 * on it.
 */
#include "core/wire/client_message.h"

#include <array>

#include "core/wire/codec_io.h"
#include "core/wire/message_size.h"

namespace varnok::wire {

template <typename Io>
void fields(Io& io, DialogInput::Pressed& e) {
  io(e.widget_name);
  io(e.click);
}
template <typename Io>
void fields(Io& io, DialogInput::Submitted& e) {
  io(e.widget_name);
  io(e.dialog_text);
}
template <typename Io>
void fields(Io& io, DialogInput::Toggled& e) {
  io(e.widget_name);
  io(e.checked);
}
template <typename Io>
void fields(Io& io, DialogInput::Slid& e) {
  io(e.widget_name);
  io(e.value);
}
template <typename Io>
void fields(Io& io, DialogInput::Chose& e) {
  io(e.widget_name);
  io(e.index);
}
// Unlike the other events tied to a widget, this one carries a view and a slot in place of a
// widget name, which is why the dialog limits hold views to the event text size too.
template <typename Io>
void fields(Io& io, DialogInput::Clicked& e) {
  io(e.view);
  io(e.slot);
  io(e.click);
}
// Nothing to visit, but the overload must exist so that code written for any event finds one.
template <typename Io>
void fields(Io&, DialogInput::Closed&) {}
template <typename Io>
void fields(Io& io, DialogInput::Chiselled& e) {
  io(e.widget_name);
  io(e.chiselled_shape);
  io(e.chiselled_cells);
}
template <typename Io>
void fields(Io& io, DialogInput::Dropped& e) {
  io(e.click);
}
// The choice among the events is left to `io`, which receives `value` whole.
template <typename Io>
void fields(Io& io, DialogInput& e) {
  io(e.value);
}

template <typename Io>
void fields(Io& io, ClientMessage::Hello& m) {
  io(m.protocol);
  io(m.public_key);
  io(m.display_name);
}
template <typename Io>
void fields(Io& io, ClientMessage::AuthResponse& m) {
  io(m.signature);
}
template <typename Io>
void fields(Io& io, ClientMessage::ContentRequest& m) {
  io(m.content_request);
}
template <typename Io>
void fields(Io&, ClientMessage::JoinWorld&) {}
template <typename Io>
void fields(Io& io, ClientMessage::PlayerInput& m) {
  io(m.seq);
  io(m.walk);
  io(m.look);
  io(m.buttons);
}
template <typename Io>
void fields(Io& io, ClientMessage::BlockDelta& m) {
  io(m.change);
}
template <typename Io>
void fields(Io& io, ClientMessage::Chat& m) {
  io(m.chat);
}
template <typename Io>
void fields(Io& io, ClientMessage::AddKey& m) {
  io(m.new_key);
  io(m.successor);
  io(m.signature);
  io(m.signer_key);
}
template <typename Io>
void fields(Io& io, ClientMessage::RotateKey& m) {
  io(m.new_key);
  io(m.next_commitment);
  io(m.signature);
}
template <typename Io>
void fields(Io&, ClientMessage::Disconnect&) {}
template <typename Io>
void fields(Io& io, ClientMessage::StartDig& m) {
  io(m.pos);
}
template <typename Io>
void fields(Io&, ClientMessage::CancelDig&) {}
template <typename Io>
void fields(Io& io, ClientMessage::SelectTool& m) {
  io(m.tool);
}
template <typename Io>
void fields(Io& io, ClientMessage::Place& m) {
  io(m.pos);
  io(m.material);
  io(m.shape);
  io(m.place_bytes);
  io(m.place_detail);
  io(m.place_cells);
}
template <typename Io>
void fields(Io& io, ClientMessage::ViewDistance& m) {
  io(m.horizontal);
  io(m.vertical);
}
template <typename Io>
void fields(Io& io, ClientMessage::Punch& m) {
  io(m.entity);
}
template <typename Io>
void fields(Io& io, ClientMessage::Action& m) {
  io(m.action_id);
  io(m.pressed);
}
template <typename Io>
void fields(Io& io, ClientMessage::DialogEvent& m) {
  io(m.dialog_form);
  io(m.event);
}
template <typename Io>
void fields(Io& io, ClientMessage::SwapOffhand& m) {
  io(m.slot);
}
template <typename Io>
void fields(Io& io, ClientMessage::SelectSlot& m) {
  io(m.slot);
}
template <typename Io>
void fields(Io& io, ClientMessage::SetSetting& m) {
  io(m.setting_id);
  io(m.value);
}
// A using declaration at namespace scope brings in the overloads declared before it, so a new
// `fields` overload belongs above the two namespaces that follow.
template <typename Io>
void fields(Io& io, ClientMessage::Use& m) {
  io(m.pos);
}

namespace dialog_inputs {
using wire::fields;
}
namespace client_messages {
using wire::fields;
}

namespace {

// Indexed by the position of the alternative in `value`, so the names must stand in the order of
// the variant: 0 is "Hello", 9 is "Disconnect". A surplus name does not compile, but a missing one
// leaves an empty name at the end, and a swapped pair goes unnoticed by the compiler.
constexpr std::array<std::string_view, ClientMessage::kVariantCount> kNames{
    "Hello",      "AuthResponse", "ContentRequest", "JoinWorld", "PlayerInput", "BlockDelta",   "Chat",  "AddKey",
    "RotateKey",  "Disconnect",   "StartDig",       "CancelDig", "SelectTool",  "Place",        "ViewDistance",
    "Punch",      "Action",       "DialogEvent",    "SwapOffhand", "SelectSlot", "SetSetting", "Use"};

}  // namespace

// Defaulted here and not in the class, so users of the header call these definitions and need not
// generate the member-by-member work themselves.
ClientMessage::ClientMessage() = default;
ClientMessage::ClientMessage(const ClientMessage&) = default;
// `noexcept` lets a growing std::vector move its messages; without it they would be copied.
ClientMessage::ClientMessage(ClientMessage&&) noexcept = default;
ClientMessage& ClientMessage::operator=(const ClientMessage&) = default;
ClientMessage& ClientMessage::operator=(ClientMessage&&) noexcept = default;
ClientMessage::~ClientMessage() = default;

// The lookup has no bounds check, so `value` must hold an alternative. The view points at a string
// literal and stays valid after the message is gone.
std::string_view ClientMessage::name() const { return kNames[value.index()]; }

// Writes into the caller's writer without testing the size or reporting an error; the overload
// that returns a Result does both.
void encode_client_message(Writer& w, const ClientMessage& message) { detail::encode_message(w, message); }

size_t encoded_client_message_size(const ClientMessage& message) { return detail::encoded_size(message); }

Result<std::vector<uint8_t>, WireError> encode_client_message(const ClientMessage& message) {
  // Counted before anything is written, so an oversized message costs no buffer.
  const size_t size = detail::encoded_size(message);
  // A message of exactly kMaxMessageBytes still passes. The error carries the counted size.
  if (size > kMaxMessageBytes) return WireError::too_large(size);
  Writer w;
  detail::encode_message(w, message);
  return w.take();
}

// The body alone does not say which message family it belongs to, so the template argument has to
// name it. Failure comes back as a WireError in the Result.
Result<ClientMessage, WireError> decode_client_message(std::span<const uint8_t> body) {
  return detail::decode_message<ClientMessage>(body);
}

}  // namespace varnok::wire
