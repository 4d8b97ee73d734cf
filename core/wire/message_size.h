// How long a message's body is, counted without writing it: the encoders
// size their buffer with it once instead of growing it as they write.
#pragma once

#include <cstddef>

#include "core/wire/client_message.h"
#include "core/wire/server_message.h"

namespace varnok::wire {

size_t encoded_server_message_size(const ServerMessage& message);
size_t encoded_client_message_size(const ClientMessage& message);

}  // namespace varnok::wire
