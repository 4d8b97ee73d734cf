// Bystanders chatting beside clients that flood: each bystander says a line
// every few ticks and times until the broadcast brings it back, first with
// nobody flooding, then while the flooders send slot selections and chat
// lines as fast as their connections take them. Loopback only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/error.h"
#include "core/net/socket_addr.h"

namespace varnok::load {

struct ChatFloodOptions {
  net::SocketAddr server;
  std::array<uint8_t, 32> fingerprint{};
  uint32_t flooders = 16;
  uint32_t bystanders = 4;
  // How long each half (quiet, then flooded) is measured.
  std::chrono::seconds measure{5};
};

struct ChatFloodReport {
  std::vector<std::chrono::steady_clock::duration> quiet, flooded;
  uint64_t flood_sent = 0;
  // Lines said that never came back within the half.
  uint64_t lost = 0;
};

// `between` is called when the quiet half ends and the flood begins, and
// `over` when the flooded half ends.
Result<ChatFloodReport> run_chat_flood(const ChatFloodOptions& options, const std::function<void()>& between,
                                       const std::function<void()>& over);

}  // namespace varnok::load
