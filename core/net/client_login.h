// The client's half of the login over any pair of byte halves: Hello, then
// the signed answer to the server's challenge, bound to the certificate the
// client saw.
#pragma once

#include <string_view>
#include <vector>

#include "core/crypto.h"
#include "core/error.h"
#include "core/net/stream.h"
#include "core/wire/client_message.h"
#include "core/wire/server_message.h"

namespace varnok::net {

// Writes one message as a frame.
Status send_client_message(ByteWriter& up, const wire::ClientMessage& message);

// Logs in as `key`. Messages before the challenge are passed over. Gives the
// messages that answer the signature, ending with the join burst's model
// table or with a rejection; fails when the stream ends or breaks first.
Result<std::vector<wire::ServerMessage>> log_in(ByteReader& down, ByteWriter& up, const ed25519::SigningKey& key,
                                                std::string_view name, const wire::Bytes32& fingerprint);

}  // namespace varnok::net
