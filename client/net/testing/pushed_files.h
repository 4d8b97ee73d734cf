// A content cache in a scratch directory and the game's event channel, for
// tests of what the client makes of files a server pushes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "client/cache/content_cache.h"
#include "client/net/assets.h"
#include "core/content_hash.h"
#include "core/persist/test_dir.h"

namespace varnok::client::net::testing {

struct PushedFilesTest : ::testing::Test {
  using Bytes = std::vector<uint8_t>;

  PushedFilesTest() : cache(cache::ContentCache::open(dir.path() / "content").value()) {
    auto [tx, rx] = mpsc::channel<NetEvent>(kUnbounded);
    sender.emplace(std::move(tx));
    receiver.emplace(std::move(rx));
  }

  // Puts the bytes in the cache under their hash.
  wire::Bytes32 store(const Bytes& bytes) {
    const ContentHash hash = ContentHash::of(bytes);
    EXPECT_TRUE(cache.put(hash, bytes).ok());
    return hash.bytes;
  }

  // The events sent so far.
  std::vector<NetEvent> drain() {
    std::vector<NetEvent> out;
    while (auto event = receiver->try_recv()) out.push_back(std::move(event).value());
    return out;
  }

  // Waits for the next event a decode on another thread sends.
  NetEvent next() {
    auto event = receiver->recv_for(std::chrono::seconds(20));
    if (!event.ok()) ADD_FAILURE() << "no event from the decodes";
    return event.ok() ? std::move(event).value() : NetEvent{NetEvent::Notice{"<none>"}};
  }

  static std::string notice_of(const NetEvent& event) {
    const auto* notice = std::get_if<NetEvent::Notice>(&event.value);
    return notice ? notice->text : "<not a notice>";
  }

  varnok::testing::TestDir dir;
  cache::ContentCache cache;
  std::optional<EventSender> sender;
  std::optional<mpsc::Receiver<NetEvent>> receiver;
};

}  // namespace varnok::client::net::testing
