// Test helpers for a whole server in the test process: its options, and waiting for what it logs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <thread>

#include "core/log.h"
#include "core/net/socket_addr.h"
#include "core/persist/test_dir.h"
#include "server/handle/options.h"

namespace varnok::testing {

// A server on a free loopback port, its world in "world" and its mods in "mods" under `dir`.
inline ServerOptions server_options(const TestDir& dir, uint64_t seed = 5) {
  ServerOptions o;
  o.seed = seed;
  o.world_path = dir.path() / "world";
  o.bind_addr = *net::SocketAddr::parse("127.0.0.1:0");
  o.mods_path = dir.path() / "mods";
  return o;
}

// Whether a line saying `message` came. The wait ends when it comes; its bound only keeps a
// stuck simulation from hanging the test.
inline bool wait_for_line(const log::Capture& capture, std::string_view message,
                          std::chrono::seconds bound = std::chrono::seconds(300)) {
  constexpr auto kPoll = std::chrono::milliseconds(50);
  for (std::chrono::milliseconds waited{0}; waited < bound && capture.with_message(message).empty(); waited += kPoll) {
    std::this_thread::sleep_for(kPoll);
  }
  return !capture.with_message(message).empty();
}

}  // namespace varnok::testing
