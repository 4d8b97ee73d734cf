// The RCON console: a line protocol over plain TCP, offered only on loopback
// because it has no transport encryption. One listener task and one task per
// session, all on the network runtime.
#pragma once

#include <functional>
#include <memory>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "server/rcon/commands.h"

namespace varnok::rcon {

// 127.0.0.0/8, or exactly ::1; IPv4 written in IPv6 form is not loopback.
bool is_loopback(const asio::ip::address& address);

// Starts the listener on `io`. It ends on the host's stop flag (polled every
// 100 ms) or on an error, which it logs as "RCON listener stopped: {}".
// `bound` hears the address actually bound, before the first accept.
void spawn_listener(asio::io_context& io, asio::ip::tcp::endpoint bind, std::shared_ptr<const RconContext> context,
                    std::function<void(const asio::ip::tcp::endpoint&)> bound = {});

}  // namespace varnok::rcon
