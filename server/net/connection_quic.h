// Runs the connection task over an established QUIC connection: the handler
// the QUIC server calls on a thread of its own for every connection.
#pragma once

#include <memory>
#include <string_view>

#include "core/transport/quic.h"
#include "server/net/connection.h"

namespace varnok {

// Why a connection is turned away before it may log in.
inline constexpr std::string_view kTooManyWaitingText = "too many connections waiting to log in";

// Serves `connection` until it ends and logs how it ended. A connection over
// the cap of `gate` is closed at once, before it costs a stream or a reader.
// `host` and `gate` must outlive the call.
void serve_quic_connection(transport::Connection connection, std::shared_ptr<SharedState> shared, SessionHost& host,
                           LoginGate& gate, ConnectionOptions options = {});

}  // namespace varnok
