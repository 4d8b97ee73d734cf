// A flooding client beside a bystander, over real QUIC: each connection is
// read a share a tick of the read clock, so a flood slows only its sender.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/modload/test_mods.h"
#include "core/transport/byte_stream.h"
#include "server/cert.h"
#include "server/net/endpoint.h"
#include "server/net/testing/protocol_client.h"
#include "server/state/test_support.h"
#include "core/net/frame.h"
#include "core/wire/client_message.h"

namespace varnok {
namespace {

using namespace std::chrono_literals;
using modload::testing::TempDir;
using testing::ProtocolClient;
using testing::test_key;
using M = wire::ClientMessage;
using S = wire::ServerMessage;

const ServerCertificate& certificate() {
  static const ServerCertificate made = [] {
    TempDir dir;
    auto loaded = cert::load_or_create(dir.path());
    if (!loaded.ok()) panic("could not make a test certificate: " + loaded.error().message());
    return std::move(loaded).value();
  }();
  return made;
}

SharedTables world_tables(size_t players) {
  SharedTables tables;
  tables.cert_fingerprint = certificate().fingerprint;
  tables.inventory_views = {ViewSize{"player:main", 4}, ViewSize{"player:craft", 2}};
  tables.view_distance = 2;
  tables.vertical_view_distance = 1;
  tables.spawn = BlockPos{3, 20, -5};
  tables.player_limit = players;
  return tables;
}

struct QuicPlayer {
  explicit QuicPlayer(transport::Client connected) : client(std::move(connected)) {
    auto opened = client.connection().open_stream();
    EXPECT_TRUE(opened.ok());
    if (!opened.ok()) return;
    reader.emplace(client.connection(), opened.value(), "bye");
    writer.emplace(opened.value());
    protocol.emplace(*reader, *writer);
  }
  transport::Client client;
  std::optional<transport::StreamReader> reader;
  std::optional<transport::StreamWriter> writer;
  std::optional<ProtocolClient> protocol;
};

class ReadShare : public ::testing::Test {
 protected:
  static constexpr size_t kPlayers = 4;

  void SetUp() override {
    options.bind_addr = *transport::SocketAddress::parse("127.0.0.1:0");
    auto started = NetworkThread::start(options, certificate(), state);
    ASSERT_TRUE(started.ok()) << started.error().to_error().to_string();
    network.emplace(std::move(started).value());
  }

  std::unique_ptr<QuicPlayer> joined(uint8_t key, const std::string& name) {
    transport::ClientConfig config;
    config.alpn = std::string(transport::kAlpn);
    config.verify_certificate = [](std::span<const uint8_t> leaf) {
      return std::ranges::equal(leaf, certificate().chain.at(0));
    };
    auto connected = transport::Client::connect("127.0.0.1", network->local_addr().port(), std::move(config));
    if (!connected.ok()) return nullptr;
    auto p = std::make_unique<QuicPlayer>(std::move(connected).value());
    auto burst = p->protocol->login(test_key(key), name, certificate().fingerprint);
    if (burst.empty() || std::holds_alternative<S::Rejected>(burst.back().value)) return nullptr;
    p->protocol->send(M::JoinWorld{});
    auto m = p->protocol->read();
    if (!m || !std::holds_alternative<S::Joined>(m->value)) return nullptr;
    return p;
  }

  std::shared_ptr<SharedState> state = testing::make_state(world_tables(kPlayers));
  NetworkOptions options;
  std::optional<NetworkThread> network;
};

// A flooder is read one share a tick of the read clock, by count of messages
// or by bytes, whichever it reaches first; what it sent past that waits in
// its stream, held by its own flow control, while a bystander's messages are
// read at once. Each slot selection carries its number, so the slot the
// server holds says how many of the flood it read.
TEST_F(ReadShare, AFlooderIsReadAShareATickAndABystanderAtOnce) {
  struct Case {
    const char* name;
    // Bytes of padding before each numbered selection (a content request
    // for that many unknown contents, 32 bytes each); none: selections only.
    size_t padding_contents;
    size_t flood;
  };
  for (const Case& c : {Case{"small messages", 0, 5000}, Case{"large messages", 100, 600}}) {
    SCOPED_TRACE(c.name);
    network.reset();
    state = testing::make_state(world_tables(kPlayers));
    std::atomic<int64_t> read_ms{0};
    const auto base = std::chrono::steady_clock::now();
    options.connection.read_clock = [&read_ms, base] { return base + std::chrono::milliseconds(read_ms.load()); };
    SetUp();
    std::unique_ptr<QuicPlayer> flooder = joined(1, "Mallory");
    std::unique_ptr<QuicPlayer> bystander = joined(2, "Bea");
    ASSERT_TRUE(flooder && bystander);
    const auto uuid_of = [&](uint8_t key) {
      return *state->identity_registry.lock_ignoring_poison()->uuid_for_key(test_key(key).pub);
    };
    const PlayerUuid mallory = uuid_of(1), bea = uuid_of(2);
    const auto selected = [&](const PlayerUuid& player) -> int {
      auto slots = state->selected_slots.lock_ignoring_poison();
      auto it = slots->find(player);
      return it == slots->end() ? -1 : it->second;
    };
    std::thread drain([&] {
      while (flooder->protocol->read()) {
      }
    });
    // The logins' messages were read in the first share; the flood starts a fresh one.
    read_ms = 1000;
    const M padding{M::ContentRequest{std::vector<wire::Bytes32>(c.padding_contents)}};
    std::thread flood([&] {
      for (size_t n = 1; n <= c.flood; ++n) {
        if (c.padding_contents > 0 && !net::send_client_message(*flooder->writer, padding).ok()) return;
        if (!net::send_client_message(*flooder->writer, M{M::SelectSlot{static_cast<uint16_t>(n)}}).ok()) return;
      }
    });
    // What one share holds of this flood.
    size_t share = 256;
    if (c.padding_contents > 0) {
      wire::Writer w;
      wire::encode_client_message(w, padding);
      const size_t pair = 2 * frame::HEADER_BYTES + w.take().size() + 3;
      share = std::min<size_t>(128, 64 * 1024 / pair);
    }
    const auto settled_at = [&](int expected) {
      for (int i = 0; i < 500 && selected(mallory) < expected; ++i) std::this_thread::sleep_for(10ms);
      // The bystander's selection is read whatever the flooder sent.
      static uint16_t mark = 1000;
      ++mark;
      bystander->protocol->send(M::SelectSlot{mark});
      for (int i = 0; i < 500 && selected(bea) != mark; ++i) std::this_thread::sleep_for(10ms);
      EXPECT_EQ(selected(bea), mark) << "the bystander waited on the flood";
      return selected(mallory);
    };
    const int first = settled_at(static_cast<int>(share));
    EXPECT_GE(first, static_cast<int>(share) - 1);
    EXPECT_LE(first, static_cast<int>(share)) << "read past its share";
    // Without a tick of the read clock, nothing more is read.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(settled_at(first), first);
    read_ms += 50;
    const int second = settled_at(first + static_cast<int>(share));
    EXPECT_GE(second, first + static_cast<int>(share) - 1);
    EXPECT_LE(second, first + static_cast<int>(share) + 1) << "read past its next share";

    flooder->client.connection().close(0, "bye");
    flood.join();
    drain.join();
    bystander->client.connection().close(0, "bye");
    // The server goes before the clock it reads.
    network.reset();
  }
}

}  // namespace
}  // namespace varnok
