/*
 * Runs the client's login as a fixed exchange: send Hello, read until the challenge, send the
 * signature, then collect messages up to the one that ends the burst. Every read goes through
 * `next`, and any read or write failure ends the login with an error.
 */
#include "core/net/client_login.h"

#include <string>
#include <utility>
#include <variant>

#include "core/identity/keyset.h"
#include "core/net/frame.h"
#include "core/wire/protocol.h"

namespace varnok::net {

namespace {

using M = wire::ClientMessage;
using S = wire::ServerMessage;

// `waiting_for` names the step in the error, so a dropped stream tells how far the login got.
Result<S> next(ByteReader& down, std::string_view waiting_for) {
  auto item = frame::read_message<S>(down, wire::decode_server_message);
  if (!item.ok())
    return item.error().to_error().context("the stream ended while waiting for " + std::string(waiting_for));
  return std::move(item).value();
}

}  // namespace

Status send_client_message(ByteWriter& up, const wire::ClientMessage& message) {
  // Encoding comes first, so a message that cannot be encoded puts nothing on the stream.
  auto body = wire::encode_client_message(message);
  if (!body.ok()) return body.error().to_error();
  auto sent = frame::write_frame(up, body.value());
  if (!sent.ok()) return sent.error().to_error();
  return {};
}

Result<std::vector<wire::ServerMessage>> log_in(ByteReader& down, ByteWriter& up, const ed25519::SigningKey& key,
                                                std::string_view name, const wire::Bytes32& fingerprint) {
  VARNOK_TRY(send_client_message(up, M::Hello{wire::PROTOCOL_VERSION, key.public_key(), std::string(name)}));
  wire::Bytes32 challenge{};
  for (;;) {
    auto m = next(down, "the challenge");
    if (!m.ok()) return std::move(m).error();
    if (const auto* asked = std::get_if<S::AuthChallenge>(&m.value().value)) {
      challenge = asked->challenge;
      break;
    }
  }
  // The signature covers the challenge, the certificate fingerprint and the same protocol version
  // that Hello announced.
  const auto signature = key.sign(identity::auth_challenge_message(challenge, fingerprint, wire::PROTOCOL_VERSION));
  VARNOK_TRY(send_client_message(up, M::AuthResponse{wire::Signature{signature}}));
  std::vector<S> burst;
  for (;;) {
    auto m = next(down, "the join burst");
    if (!m.ok()) return std::move(m).error();
    // Has to be worked out before the message is moved into `burst`.
    const bool last = std::holds_alternative<S::ModelTable>(m.value().value) ||
                      std::holds_alternative<S::Rejected>(m.value().value);
    burst.push_back(std::move(m).value());
    // A rejection also returns as success, so callers must look at the last message to learn the
    // outcome.
    if (last) return burst;
  }
}

}  // namespace varnok::net
