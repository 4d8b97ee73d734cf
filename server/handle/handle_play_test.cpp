// A whole server in the test process, reached the way players and operators
// reach it: a game client over QUIC on loopback, and the console over TCP.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/crypto.h"
#include "core/log.h"
#include "core/modload/test_mods.h"
#include "core/net/client_login.h"
#include "core/persist/sqlite.h"
#include "core/persist/test_dir.h"
#include "core/transport/quic.h"
#include "core/net/cert_fingerprint.h"
#include "core/net/frame.h"
#include "core/transport/byte_stream.h"
#include "server/handle/handle.h"
#include "server/rcon/test_client.h"

namespace varnok {
namespace {

using modload::testing::minimal_manifest;
using modload::testing::write_file;
using modload::testing::write_mod;
using S = wire::ServerMessage;
using M = wire::ClientMessage;

// Stone below y = 8 in every chunk, and a leave hook that leaves a mark in
// the mod's storage, which only the final save writes.
constexpr std::string_view kTerrain = R"(local stone = game.register_block{id = 'stone'}
game.register_on_generate(function(buf)
  for y = 0, 7 do
    for z = 0, 15 do
      for x = 0, 15 do buf:set_block(x, y, z, stone) end
    end
  end
end)
game.register_on_player_leave(function(ev) game.storage.set('left', ev.name) end)
)";

class ServerPlayTest : public ::testing::Test {
 protected:
  ServerOptions options() const {
    ServerOptions o;
    o.seed = 3;
    o.world_path = dir / "world";
    o.bind_addr = *net::SocketAddr::parse("127.0.0.1:0");
    o.mods_path = dir / "mods";
    return o;
  }
  int64_t rows(const std::string& sql) {
    auto conn = sqlite::Connection::open(dir / "world" / "world.sqlite").value();
    auto st = conn.prepare(sql).value();
    EXPECT_TRUE(st.step().value());
    return st.column_int(0).value();
  }

  // A game client connected from `local` with the server's certificate pinned.
  static std::unique_ptr<transport::Client> connect(const ServerHandle& server, std::string_view local = "127.0.0.1") {
    transport::ClientConfig config;
    const std::array<uint8_t, 32> pinned = server.fingerprint();
    config.verify_certificate = [pinned](std::span<const uint8_t> leaf) { return cert::fingerprint(leaf) == pinned; };
    config.local = *net::SocketAddr::parse(std::string(local) + ":0");
    auto client = transport::Client::connect("127.0.0.1", server.local_addr().port(), std::move(config));
    if (!client.ok()) return nullptr;
    return std::make_unique<transport::Client>(std::move(client).value());
  }

  testing::TestDir dir;
};

// A player in the world over QUIC: logged in with the key of `seed` and joined.
class Player {
 public:
  Player(std::unique_ptr<transport::Client> client, const ServerHandle& server, uint8_t seed, const std::string& name)
      : client_(std::move(client)),
        stream_(client_->connection().open_stream().value()),
        down_(client_->connection(), stream_, "test over"),
        up_(stream_) {
    ed25519::Seed key{};
    key[0] = seed;
    auto burst = net::log_in(down_, up_, ed25519::SigningKey::from_seed(key), name, server.fingerprint());
    EXPECT_TRUE(burst.ok()) << burst.error().to_string();
    if (burst.ok()) {
      EXPECT_FALSE(std::holds_alternative<S::Rejected>(burst->back().value));
    }
    EXPECT_TRUE(net::send_client_message(up_, M::JoinWorld{}).ok());
    EXPECT_TRUE(net::send_client_message(up_, M::ViewDistance{1, 1}).ok());
    // A server that never sends what the test waits for ends the wait instead
    // of hanging it.
    watchdog_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      if (!done_cv_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; }))
        client_->connection().close(0, "test gave up waiting");
    });
  }
  ~Player() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    watchdog_.join();
    client_->connection().close(0, "test over");
  }

  // The next message; none once the stream has ended.
  std::optional<S> next() {
    auto message = frame::read_message<S>(down_, wire::decode_server_message);
    if (!message.ok()) return std::nullopt;
    return std::move(message).value();
  }
  // Reads up to and including the first message of type T.
  template <typename T>
  std::optional<S> until() {
    while (auto message = next()) {
      if (std::holds_alternative<T>(message->value)) return message;
    }
    return std::nullopt;
  }

 private:
  std::unique_ptr<transport::Client> client_;
  transport::Stream stream_;
  transport::StreamReader down_;
  transport::StreamWriter up_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread watchdog_;
};

TEST_F(ServerPlayTest, APlayerJoinsGetsTerrainAndIsSavedWhenTheServerStops) {
  write_mod(dir / "mods", "terrain", minimal_manifest("terrain"));
  write_file(dir / "mods" / "terrain" / "init.lua", kTerrain);
  auto server = ServerHandle::start(options());
  ASSERT_TRUE(server.ok()) << server.error().to_error();

  {
    transport::ClientConfig config;
    const std::array<uint8_t, 32> pinned = server->fingerprint();
    config.verify_certificate = [pinned](std::span<const uint8_t> leaf) { return cert::fingerprint(leaf) == pinned; };
    auto client = transport::Client::connect("127.0.0.1", server->local_addr().port(), std::move(config));
    ASSERT_TRUE(client.ok()) << client.error().message();
    auto stream = client->connection().open_stream();
    ASSERT_TRUE(stream.ok());
    transport::StreamReader down(client->connection(), stream.value(), "test over");
    transport::StreamWriter up(stream.value());

    ed25519::Seed seed{};
    seed[0] = 7;
    auto burst = net::log_in(down, up, ed25519::SigningKey::from_seed(seed), "ada", server->fingerprint());
    ASSERT_TRUE(burst.ok()) << burst.error().to_string();
    ASSERT_FALSE(std::holds_alternative<S::Rejected>(burst->back().value));
    ASSERT_TRUE(net::send_client_message(up, M::JoinWorld{}).ok());
    ASSERT_TRUE(net::send_client_message(up, M::ViewDistance{1, 1}).ok());

    bool joined = false;
    int stone_chunks = 0;
    while (stone_chunks == 0) {
      auto message = frame::read_message<S>(down, wire::decode_server_message);
      ASSERT_TRUE(message.ok()) << message.error().to_error().to_string();
      if (std::holds_alternative<S::Joined>(message->value)) joined = true;
      ASSERT_FALSE(std::holds_alternative<S::Rejected>(message->value));
      if (const auto* chunk = std::get_if<S::ChunkData>(&message->value); chunk && chunk->chunk.y == 0) ++stone_chunks;
    }
    EXPECT_TRUE(joined);
    EXPECT_EQ(server->shared()->connected_players().size(), 1u);
    // Gone without a goodbye: the stop must still say goodbye for the player.
    client->connection().close(0, "test over");
  }

  EXPECT_TRUE(server->shutdown());
  EXPECT_EQ(rows("SELECT count(*) FROM players"), 1);
  EXPECT_GT(rows("SELECT count(*) FROM chunks"), 0);
  EXPECT_EQ(rows("SELECT count(*) FROM mod_storage WHERE mod_id = 'terrain' AND key = 'left'"), 1);
}

TEST_F(ServerPlayTest, TheConsoleStopsTheServerAndItsAllowlistSurvivesTheRestart) {
  ServerOptions o = options();
  o.mods_path.reset();
  const uint16_t port = testing::free_tcp_port();
  o.rcon = RconOptions{*net::SocketAddr::parse("127.0.0.1:" + std::to_string(port)), "s3cret"};
  const std::string uuid(64, 'a');
  {
    auto server = ServerHandle::start(o);
    ASSERT_TRUE(server.ok()) << server.error().to_error();
    std::unique_ptr<testing::RconClient> console;
    for (int i = 0; i < 200; ++i) {
      console = std::make_unique<testing::RconClient>(port);
      if (console->connected()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(console->connected());
    EXPECT_EQ(console->reply(), "varnok rcon. first line must be: auth <token>\n.\n");
    EXPECT_EQ(console->ask("auth s3cret").rfind("ok", 0), 0u);
    EXPECT_EQ(console->ask("allowlist on").rfind("ok", 0), 0u);
    EXPECT_EQ(console->ask("allowlist add " + uuid).rfind("ok", 0), 0u);
    EXPECT_EQ(console->ask("stop"), "ok: stopping\n.\n");
    EXPECT_TRUE(server->control()->stop.load());
    EXPECT_TRUE(server->shutdown());
  }
  auto server = ServerHandle::start(o);
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  Allowlist allowlist = **server->shared()->allowlist.lock();
  EXPECT_TRUE(allowlist.on);
  EXPECT_EQ(allowlist.players, (std::set<PlayerUuid>{*PlayerUuid::parse(uuid)}));
  EXPECT_TRUE(server->shutdown());
}

// A mod's gift changes the main inventory: the client hears what it carries
// (`Inventory`) and then the slots of the views.
TEST_F(ServerPlayTest, AChangedMainInventoryIsSentToTheClient) {
  write_mod(dir / "mods", "gifts", minimal_manifest("gifts"));
  write_file(dir / "mods" / "gifts" / "init.lua", R"(local stone = game.register_block{id = 'stone'}
local arrived = {}
game.register_on_player_join(function(ev) arrived[#arrived + 1] = ev.player end)
game.register_on_tick(function()
  for _, player in ipairs(arrived) do game.give(player, {material = stone, count = 2}) end
  arrived = {}
end)
)");
  auto server = ServerHandle::start(options());
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  {
    auto client = connect(*server);
    ASSERT_TRUE(client);
    Player ada(std::move(client), *server, 7, "ada");
    ASSERT_TRUE(ada.until<S::Joined>());
    auto inventory = ada.until<S::Inventory>();
    ASSERT_TRUE(inventory) << "no Inventory message";
    const auto& stacks = std::get<S::Inventory>(inventory->value).stacks;
    ASSERT_EQ(stacks.size(), 1u);
    EXPECT_EQ(stacks[0].units, 54u);
    auto after = ada.next();
    ASSERT_TRUE(after);
    EXPECT_TRUE(std::holds_alternative<S::ViewSlots>(after->value)) << after->name();
  }
  EXPECT_TRUE(server->shutdown());
}

// Connections that finish the handshake and then say nothing hold places in
// the login queue; one address cannot hold them all.
TEST_F(ServerPlayTest, IdleHandshakesFromOneAddressLeaveRoomForAnother) {
  ServerOptions o = options();
  o.mods_path.reset();
  auto server = ServerHandle::start(o);
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  std::vector<std::unique_ptr<transport::Client>> idle;
  for (int i = 0; i < 64; ++i) {
    if (auto client = connect(*server, "127.0.0.1")) idle.push_back(std::move(client));
  }
  EXPECT_GT(idle.size(), 0u);
  {
    auto client = connect(*server, "127.0.0.2");
    ASSERT_TRUE(client) << "the second address could not even connect";
    Player bea(std::move(client), *server, 9, "bea");
    ASSERT_TRUE(bea.until<S::Joined>());
    EXPECT_EQ(server->shared()->connected_players().size(), 1u);
  }
  idle.clear();
  EXPECT_TRUE(server->shutdown());
}

}  // namespace
}  // namespace varnok
