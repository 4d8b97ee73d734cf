// A whole server in the test process, reached the way players and operators
// reach it: a game client over QUIC on loopback, and the console over TCP.
#include <gtest/gtest.h>

#include <chrono>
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

  testing::TestDir dir;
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

}  // namespace
}  // namespace varnok
