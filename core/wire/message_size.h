// How long a message's body is, counted without writing it: the encoders
// size their buffer with it once instead of growing it as they write.
#pragma once

#include <cstddef>
#include <string>

#include "core/wire/client_message.h"
#include "core/wire/server_message.h"

namespace varnok::wire {

size_t encoded_server_message_size(const ServerMessage& message);
size_t encoded_client_message_size(const ClientMessage& message);

// What a message over the frame's limit is refused with: its kind, its size
// and the limit.
std::string oversize_text(const ServerMessage& message, size_t size);

// A domain's sky as the widest day length and place would send it: what a
// mod's sky is held to before any player is sent it.
ServerMessage widest_sky_message(const DomainSkySpec& sky);

}  // namespace varnok::wire
