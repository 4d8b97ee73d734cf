// A whole server in the test process, reached the way players and operators
// reach it: a game client over QUIC on loopback, and the console over TCP.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "core/cells.h"
#include "core/chunk.h"
#include "core/chunk_blob.h"
#include "core/crypto.h"
#include "core/log.h"
#include "core/modload/test_mods.h"
#include "core/net/client_login.h"
#include "core/persist/sqlite.h"
#include "core/persist/test_dir.h"
#include "core/script/test_support.h"
#include "core/transport/quic.h"
#include "core/net/cert_fingerprint.h"
#include "core/net/frame.h"
#include "core/transport/byte_stream.h"
#include "core/wire/message_size.h"
#include "server/handle/handle.h"
#include "server/handle/test_server.h"
#include "server/modtools/template.h"
#include "server/rcon/test_client.h"

namespace varnok {
namespace {

using modload::testing::minimal_manifest;
using modload::testing::write_file;
using modload::testing::write_mod;
using S = wire::ServerMessage;
using M = wire::ClientMessage;

// Stone below y = 8 in every chunk.
constexpr std::string_view kGround = R"(local stone = game.register_block{id = 'stone'}
game.register_on_generate(function(buf)
  for y = 0, 7 do
    for z = 0, 15 do
      for x = 0, 15 do buf:set_block(x, y, z, stone) end
    end
  end
end)
)";
// And a leave hook that leaves a mark in the mod's storage, which only the
// final save writes.
const std::string kTerrain =
    std::string(kGround) + "game.register_on_player_leave(function(ev) game.storage.set('left', ev.name) end)\n";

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
      burst_ = std::move(burst).value();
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

  void send(const M& message) { EXPECT_TRUE(net::send_client_message(up_, message).ok()); }
  // What the login brought.
  const std::vector<S>& burst() const { return burst_; }
  // Ends the connection: a read waiting on another thread then returns none.
  void close() { client_->connection().close(0, "test over"); }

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
  std::vector<S> burst_;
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

// The console's `save` is said to be on disk only once the containers and
// stored keys are as they were at the command: a mod keeps a round of its
// containers always under way, begun before its mark, and what is on disk
// when the line comes is what a kill then would leave.
TEST_F(ServerPlayTest, TheConsolesSaveIsOnDiskOnlyWithTheContainersAndKeysAsTheyWereAtTheCommand) {
  write_mod(dir / "mods", "churn", minimal_manifest("churn"));
  // Ten slices of full-size containers a round, and a tenth of them changed
  // every tick: each round is some ticks long and the next one as long.
  write_file(dir / "mods" / "churn" / "init.lua", R"(game.register_block{id = 'ore'}
local ore, count, at, ticks = game.mod_id .. ':ore', 1280, 0, 0
game.register_on_tick(function()
  ticks = ticks + 1
  if ticks == 1 then
    for i = 1, count do game.make_container('c/' .. i, 256) end
    return
  end
  for _ = 1, count // 10 do
    at = at % count + 1
    game.container_give('c/' .. at, {material = ore, units = 1})
  end
  if ticks == 30 then
    game.storage.set('mark', true)
    game.log('marked')
  end
end)
)");
  ServerOptions o = options();
  const uint16_t port = testing::free_tcp_port();
  o.rcon = RconOptions{*net::SocketAddr::parse("127.0.0.1:" + std::to_string(port)), "s3cret"};
  log::Capture capture;
  auto server = ServerHandle::start(o);
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  std::unique_ptr<testing::RconClient> console;
  for (int i = 0; i < 200; ++i) {
    console = std::make_unique<testing::RconClient>(port);
    if (console->connected()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(console->connected());
  console->reply();
  EXPECT_EQ(console->ask("auth s3cret").rfind("ok", 0), 0u);
  ASSERT_TRUE(testing::wait_for_line(capture, "marked"));
  const auto marked_on_disk = [&] {
    return rows("SELECT COUNT(*) FROM mod_storage WHERE mod_id = 'churn' AND key = 'mark'") == 1;
  };
  EXPECT_EQ(console->ask("save"), "ok: save requested\n.\n");
  ASSERT_TRUE(testing::wait_for_line(capture, "the requested save is on disk"));
  EXPECT_TRUE(marked_on_disk()) << "the line came before the mark was on disk";
  EXPECT_TRUE(server->shutdown());
}

// A mod moves a unit between a player's inventory and a chest every tick,
// beside enough changing containers that each save's round takes some
// ticks. What the disk holds at any moment, which is what a kill leaves, has
// the player's side of every move with the chest's: a copy of the committed
// world taken while the server runs and started as a world of its own finds
// the units whole when the player joins it.
TEST_F(ServerPlayTest, AWorldCopiedWhileAPlayerMovesUnitsIntoAChestHoldsEveryUnitOnce) {
  write_mod(dir / "mods", "shuttle", minimal_manifest("shuttle"));
  write_file(dir / "mods" / "shuttle" / "init.lua", R"(game.register_block{id = 'ore'}
local ore, EACH, count, at = game.mod_id .. ':ore', 20, 384, 0
local arrived, seen, toward = {}, {}, {}
local function held(name)
  local total = 0
  for _, stack in ipairs(game.container(name) or {}) do total = total + stack.units end
  return total
end
-- Counted by taking them all: the count ends the mod's part in the run.
local function carried(player) return game.take(player, {material = ore, units = 100 * EACH}) end
local ticks, since = 0, 0
game.register_on_player_join(function(ev)
  arrived[#arrived + 1] = ev.player
  since = ticks
end)
game.register_on_tick(function()
  ticks = ticks + 1
  -- A few ticks in: the stored inventory has come in by then.
  if ticks - since < 10 then return end
  for _, player in ipairs(arrived) do
    if #game.containers('chest') > 0 then
      game.log(string.format('found %d', carried(player) + held('chest')))
    else
      game.make_container('chest', 4)
      for i = 1, count do game.make_container('c/' .. i, 256) end
      game.give(player, {material = ore, units = EACH})
      game.log('set up')
    end
    seen[#seen + 1] = player
    toward[player] = true
  end
  arrived = {}
  for _, player in ipairs(seen) do
    if toward[player] then
      if game.take(player, {material = ore, units = 1}) == 1 then
        game.container_give('chest', {material = ore, units = 1})
      else
        toward[player] = false
      end
    elseif game.container_take('chest', {material = ore, units = 1}) == 1 then
      game.give(player, {material = ore, units = 1})
    else
      toward[player] = true
    end
  end
  if #game.containers('c/') > 0 then
    for _ = 1, 32 do
      at = at % count + 1
      game.container_give('c/' .. at, {material = ore, units = 1, slot = at % 256 + 1})
    end
  end
end)
)");
  const std::vector<std::filesystem::path> copies = {dir / "copy0", dir / "copy1", dir / "copy2"};
  {
    log::Capture capture;
    auto server = ServerHandle::start(options());
    ASSERT_TRUE(server.ok()) << server.error().to_error();
    auto client = connect(*server);
    ASSERT_TRUE(client);
    Player ada(std::move(client), *server, 7, "ada");
    ASSERT_TRUE(ada.until<S::Joined>());
    ASSERT_TRUE(testing::wait_for_line(capture, "set up", std::chrono::seconds(60))) << [&] {
      std::string said;
      for (const log::Event& e : capture.events())
        if (e.level >= log::Level::Warn) said += e.message + "\n";
      return said;
    }();
    // Once the chest is on disk, the world as committed at moments apart.
    // A loaded machine may take its time over the first round: the wait is long.
    for (int i = 0; i < 6000 && rows("SELECT COUNT(*) FROM containers WHERE name = 'chest'") == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(rows("SELECT COUNT(*) FROM containers WHERE name = 'chest'"), 1);
    for (const std::filesystem::path& copy : copies) {
      std::this_thread::sleep_for(std::chrono::milliseconds(370));
      std::filesystem::create_directories(copy / "world");
      auto conn = sqlite::Connection::open(dir / "world" / "world.sqlite").value();
      ASSERT_TRUE(conn.execute("VACUUM INTO '" + (copy / "world" / "world.sqlite").string() + "'").ok());
    }
    EXPECT_TRUE(server->shutdown());
  }
  for (const std::filesystem::path& copy : copies) {
    SCOPED_TRACE(copy.filename().string());
    log::Capture capture;
    ServerOptions o = options();
    o.world_path = copy / "world";
    auto server = ServerHandle::start(o);
    ASSERT_TRUE(server.ok()) << server.error().to_error();
    {
      auto client = connect(*server);
      ASSERT_TRUE(client);
      Player ada(std::move(client), *server, 7, "ada");
      ASSERT_TRUE(ada.until<S::Joined>());
      std::optional<std::string> found;
      for (int i = 0; i < 600 && !found; ++i) {
        for (const log::Event& e : capture.events())
          if (e.message.rfind("found ", 0) == 0) found = e.message;
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_EQ(found.value_or("(nothing found)"), "found 20");
      EXPECT_TRUE(capture.with_message("set up").empty());
    }
    EXPECT_TRUE(server->shutdown());
  }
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

// A player leaves and comes back while the world's summaries are being written: the join's
// own writes (the identity, the player's record) go beside the summaries' on another
// connection to the file, and neither may fail for the other.
TEST_F(ServerPlayTest, ALeaveAndRejoinWhileSummariesAreWrittenStoresThemAll) {
  write_mod(dir / "mods", "terrain", minimal_manifest("terrain"));
  write_file(dir / "mods" / "terrain" / "init.lua", std::string(kGround));
  auto server = ServerHandle::start(options());
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  log::Capture capture;
  for (int visit = 0; visit < 3; ++visit) {
    auto client = connect(*server);
    ASSERT_TRUE(client);
    Player ada(std::move(client), *server, 7, "ada");
    ASSERT_TRUE(ada.until<S::Joined>());
    ada.send(M::ViewDistance{8, 4});
    // Chunks and far tiles are served and their summaries handed to the writer meanwhile.
    for (int i = 0; i < 200; ++i) {
      if (!ada.next()) break;
    }
  }
  EXPECT_TRUE(server->shutdown());
  for (const log::Event& e : capture.events()) {
    if (e.level > log::Level::Warn) continue;
    EXPECT_EQ(e.message.find("database"), std::string::npos) << e.message;
    EXPECT_EQ(e.message.find("could not store"), std::string::npos) << e.message;
  }
  EXPECT_GT(rows("SELECT COUNT(*) FROM chunk_summaries"), 0) << "no summaries were written at all";
}

// Connections that finish the handshake and then say nothing hold places in
// the login queue; neither one address nor its network can hold them all.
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
    // Another /24: the gate counts networks, and 127.0.0.2 is 127.0.0.1's.
    auto client = connect(*server, "127.0.1.2");
    ASSERT_TRUE(client) << "the second address could not even connect";
    Player bea(std::move(client), *server, 9, "bea");
    ASSERT_TRUE(bea.until<S::Joined>());
    EXPECT_EQ(server->shared()->connected_players().size(), 1u);
  }
  idle.clear();
  EXPECT_TRUE(server->shutdown());
}

// One player writes 3,000 chat lines in a burst while three others look on;
// a mod sets a block for every line it hears. The chatter's lines go out a
// few a tick and the rest are refused with a notice to the chatter alone;
// every bystander stays in the world and ends with the terrain of the server,
// as a player joining afterwards receives it.
TEST_F(ServerPlayTest, AChatBurstLeavesEveryBystanderInTheWorldWithTheServersTerrain) {
  write_mod(dir / "mods", "terrain", minimal_manifest("terrain"));
  write_file(dir / "mods" / "terrain" / "init.lua", std::string(kGround) + R"(
local heard = 0
game.register_on_chat(function(ev)
  if ev.text == 'done' then return end
  heard = heard + 1
  game.set_block({x = heard % 16, y = 9 + heard // 256 % 4, z = heard // 16 % 16}, 'terrain:stone')
end)
)");
  auto server = ServerHandle::start(options());
  ASSERT_TRUE(server.ok()) << server.error().to_error();

  // The blocks of chunk (0, 0, 0), beside the spawn, as a client holds them.
  struct Terrain {
    std::optional<Chunk> chunk;
    std::map<BlockPos, uint16_t> changed;
    bool odd_change = false;
    std::optional<MaterialId> at(BlockPos p) const {
      if (auto it = changed.find(p); it != changed.end()) return it->second;
      if (!chunk) return std::nullopt;
      auto state = chunk->block_at(p);
      if (!state || state->kind != BlockKind::Uniform) return std::nullopt;
      return state->material;
    }
    void apply(const S& m) {
      if (const auto* data = std::get_if<S::ChunkData>(&m.value); data && data->chunk == ChunkPos{0, 0, 0}) {
        auto decoded = chunk::decode_blob(data->chunk, data->blob, MaterialTranslation::identity(), {});
        if (decoded.ok()) chunk = std::move(decoded).value();
        changed.clear();
      } else if (const auto* change = std::get_if<S::BlockChanged>(&m.value)) {
        const auto* block = std::get_if<wire::BlockChange::Block>(&change->change.value);
        if (!block) {
          odd_change = true;
        } else if (chunk_of(block->pos) == ChunkPos{0, 0, 0}) {
          changed[block->pos] = block->material;
        }
      }
    }
  };
  const auto same_terrain = [](const Terrain& a, const Terrain& b) {
    if (!a.chunk || !b.chunk) return false;
    for (int y = 8; y < 14; ++y) {
      for (int z = 0; z < 16; ++z) {
        for (int x = 0; x < 16; ++x) {
          if (a.at({x, y, z}) != b.at({x, y, z})) return false;
        }
      }
    }
    return true;
  };

  // A bystander reads on its own thread until the test is over.
  struct Bystander {
    std::unique_ptr<Player> player;
    std::mutex mutex;
    Terrain terrain;
    size_t lines = 0;  // the chatter's lines it received
    bool saw_done = false;
    std::thread reader;
    ~Bystander() {
      if (!reader.joinable()) return;
      player->close();
      reader.join();
    }
  };
  std::vector<std::unique_ptr<Bystander>> bystanders;
  for (uint8_t i = 0; i < 3; ++i) {
    auto client = connect(*server);
    ASSERT_TRUE(client);
    auto b = std::make_unique<Bystander>();
    b->player = std::make_unique<Player>(std::move(client), *server, 20 + i, "bystander" + std::to_string(i));
    ASSERT_TRUE(b->player->until<S::Joined>());
    bystanders.push_back(std::move(b));
  }
  auto client = connect(*server);
  ASSERT_TRUE(client);
  Player chatter(std::move(client), *server, 7, "chatter");
  auto joined = chatter.until<S::Joined>();
  ASSERT_TRUE(joined);
  const PlayerUuid speaker = std::get<S::Joined>(joined->value).player;
  for (auto& b : bystanders) {
    b->reader = std::thread([&b = *b, speaker] {
      while (auto m = b.player->next()) {
        std::lock_guard lock(b.mutex);
        b.terrain.apply(*m);
        if (const auto* chat = std::get_if<S::Chat>(&m->value); chat && chat->from == speaker) {
          if (chat->text == "done") b.saw_done = true;
          else ++b.lines;
        }
      }
    });
  }

  constexpr size_t kBurst = 3000;
  for (size_t i = 0; i < kBurst; ++i) chatter.send(M::Chat{"line " + std::to_string(i)});
  // The chatter hears its refusal, then its own lines as they go out; once a
  // second of steps brings none of them, everything that waited has gone.
  size_t refused = 0;
  size_t own = 0;
  for (int quiet_steps = 0; refused == 0 || quiet_steps < 20;) {
    auto m = chatter.next();
    ASSERT_TRUE(m) << "the chatter was sent away";
    if (std::holds_alternative<S::PlayerState>(m->value)) ++quiet_steps;
    const auto* chat = std::get_if<S::Chat>(&m->value);
    if (!chat) continue;
    if (!chat->from && chat->text.starts_with("you are sending messages too fast; ")) {
      refused += std::stoul(chat->text.substr(std::string_view("you are sending messages too fast; ").size()));
    } else if (chat->from == speaker) {
      ++own;
      quiet_steps = 0;
    }
  }
  EXPECT_EQ(own + refused, kBurst);
  EXPECT_LT(own, kBurst / 10) << "the burst went out whole";
  chatter.send(M::Chat{"done"});

  for (auto& b : bystanders) {
    bool done = false;
    for (int i = 0; i < 2000 && !done; ++i) {
      {
        std::lock_guard lock(b->mutex);
        done = b->saw_done;
      }
      if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(done) << "a bystander never heard the end";
    std::lock_guard lock(b->mutex);
    EXPECT_EQ(b->lines, own) << "every bystander hears what went out";
  }

  // What the server holds now, as a newcomer receives it.
  auto late_client = connect(*server);
  ASSERT_TRUE(late_client);
  Player referee(std::move(late_client), *server, 30, "referee");
  Terrain truth;
  while (!truth.chunk) {
    auto m = referee.next();
    ASSERT_TRUE(m);
    truth.apply(*m);
  }
  // One stone block above the ground for every line that went out.
  size_t placed = 0;
  for (int z = 0; z < 16; ++z) {
    for (int x = 0; x < 16; ++x) placed += truth.at({x, 9, z}) == truth.at({0, 0, 0});
  }
  EXPECT_EQ(placed, own);
  for (auto& b : bystanders) {
    bool agreed = false;
    for (int i = 0; i < 2000 && !agreed; ++i) {
      {
        std::lock_guard lock(b->mutex);
        agreed = same_terrain(b->terrain, truth);
        EXPECT_FALSE(b->terrain.odd_change);
      }
      if (!agreed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(agreed) << "a bystander's terrain differs from the server's";
  }
  EXPECT_EQ(server->shared()->connected_players().size(), 5u) << "everyone stayed";
  bystanders.clear();
  EXPECT_TRUE(server->shutdown());
}

// The example world with two players: the second one to arrive is put beside the first, not
// inside them, and each wears a colour, as the other sees it.
TEST_F(ServerPlayTest, MeadowPlayersArriveApartAndInColours) {
  ServerOptions o = options();
  o.mods_path = std::filesystem::path(VARNOK_SOURCE_DIR) / "examples";
  auto server = ServerHandle::start(o);
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  auto first_client = connect(*server);
  ASSERT_TRUE(first_client);
  Player ada(std::move(first_client), *server, 41, "ada");
  const auto joined = ada.until<S::Joined>();
  ASSERT_TRUE(joined);
  const BlockPos spawn = std::get<S::Joined>(joined->value).spawn;
  auto second_client = connect(*server);
  ASSERT_TRUE(second_client);
  Player bo(std::move(second_client), *server, 42, "bo");
  ASSERT_TRUE(bo.until<S::Joined>());

  // What the first player sees of the second one's body: where it stands and its tint.
  std::optional<uint64_t> body;
  double distance = 0;
  wire::Rgb8 tint{255, 255, 255};
  auto note = [&](const ChunkPos& chunk, const std::array<float, 3>& offset) {
    const double x = chunk.x * 16.0 + offset[0] / 3.0, z = chunk.z * 16.0 + offset[2] / 3.0;
    distance = std::hypot(x - (spawn.x + 0.5), z - (spawn.z + 0.5));
  };
  while (auto m = ada.next()) {
    if (const auto* spawned = std::get_if<S::EntitySpawn>(&m->value)) {
      for (const wire::EntitySnapshot& e : spawned->entities) {
        if (e.nametag != std::optional<std::string>("bo")) continue;
        body = e.id;
        tint = e.tint;
        note(e.chunk, e.offset);
      }
    } else if (const auto* states = std::get_if<S::EntityState>(&m->value); states && body) {
      for (const EntityStateEntry& e : states->states) {
        if (e.id != *body) continue;
        tint = {e.tint[0], e.tint[1], e.tint[2]};
        note(e.chunk, e.offset);
      }
    }
    if (body && distance >= 1.9 && tint != wire::Rgb8{255, 255, 255}) break;
  }
  ASSERT_TRUE(body) << "the second player's body never showed";
  EXPECT_GE(distance, 1.9) << "the second player stands inside the first";
  EXPECT_NE(tint, (wire::Rgb8{255, 255, 255})) << "the second player is the plain white figure " << int(tint[0]) << " " << int(tint[1]) << " " << int(tint[2]);
  EXPECT_TRUE(server->shutdown());
}

// One client floods the server with valid requests of one kind after
// another, hundreds a tick, while a bystander sends the same kind at a
// person's pace: every one of the bystander's requests reaches its hook, the
// flooder is told its requests are being refused, the hooks of one tick hear
// no more than each player's share, and the log holds a line or two for the
// flood, not one per request.
TEST_F(ServerPlayTest, AFloodOfRequestsOfEveryKindLeavesABystandersRequestsWhole) {
  write_mod(dir / "mods", "flood", minimal_manifest("flood"));
  write_file(dir / "mods" / "flood" / "init.lua", std::string(kGround) + R"(
game.register_action{id = 'wave', description = 'Wave'}
game.register_setting{id = 'speed', name = 'Speed', options = {'slow', 'fast'}, default = 0}
local players = {}
-- What the hooks heard of each kind since the last tick, and the most of
-- one kind between two ticks.
local heard, most = {}, 0
local function hear(player, what)
  heard[what] = (heard[what] or 0) + 1
  game.chat_to(player, what)
end
game.register_on_player_join(function(ev)
  players[#players + 1] = ev.player
  game.give(ev.player, {material = 'flood:stone', count = 2})
end)
local shown = {}
game.register_on_use(function(ev)
  if not shown[ev.player] then
    shown[ev.player] = game.show_dialog{player = ev.player, form = 'f', tree = {type = 'container',
      direction = 'column', children = {{type = 'button', name = 'b', text = 'B'}}}}
  end
  hear(ev.player, 'use')
  return ''
end, {anywhere = true})
game.register_on_action(function(ev) hear(ev.player, 'action') end)
game.register_on_dialog_event(function(ev) hear(ev.player, 'dialog') end)
game.register_on_place(function(ev) hear(ev.player, 'place') return '' end)
game.register_on_chat(function(ev)
  if ev.text == 'most?' then game.chat_to(ev.player, 'most ' .. most) end
end)
local fast = {}
game.register_on_tick(function()
  for _, n in pairs(heard) do
    if n > most then most = n end
  end
  heard = {}
  for _, p in ipairs(players) do
    local now = game.setting(p, 'flood:speed') == 'fast'
    if now and not fast[p] then game.chat_to(p, 'setting') end
    fast[p] = now
  end
end)
)");
  log::Capture capture;
  auto server = ServerHandle::start(options());
  ASSERT_TRUE(server.ok()) << server.error().to_error();

  auto flooder_client = connect(*server);
  ASSERT_TRUE(flooder_client);
  Player flooder(std::move(flooder_client), *server, 7, "flooder");
  ASSERT_TRUE(flooder.until<S::Joined>());
  auto bystander_client = connect(*server);
  ASSERT_TRUE(bystander_client);
  Player bystander(std::move(bystander_client), *server, 8, "bystander");
  ASSERT_TRUE(bystander.until<S::Joined>());
  uint16_t stone = 0;
  for (const S& m : bystander.burst()) {
    if (const auto* table = std::get_if<S::MaterialTable>(&m.value)) {
      for (const auto& entry : table->materials) {
        if (entry.id == "flood:stone") stone = entry.material;
      }
    }
  }
  ASSERT_NE(stone, 0);

  // The flooder's reader: the notices it is sent.
  std::atomic<size_t> notices{0};
  std::thread flooder_reader([&] {
    while (auto m = flooder.next()) {
      const auto* chat = std::get_if<S::Chat>(&m->value);
      if (chat && !chat->from && chat->text.starts_with("you are sending requests too fast; ")) ++notices;
    }
  });
  // Two blocks up from the spawn's column, above the ground, in reach.
  const M::Place place{BlockPos{7, 24, 7}, stone, 0, {}, std::nullopt, {}};
  struct Kind {
    const char* heard;  // what the mod tells the player for each request it hears
    M request;
    M flood;  // what the flooder sends
    size_t times;  // how many the bystander sends
  };
  const Kind kinds[] = {
      {"use", M::Use{std::nullopt}, M::Use{std::nullopt}, 8},
      {"action", M::Action{"flood:wave", true}, M::Action{"flood:wave", true}, 8},
      {"dialog", M::DialogEvent{"flood:f", wire::DialogInput{wire::DialogInput::Pressed{"b", 0}}},
       M::DialogEvent{"flood:f", wire::DialogInput{wire::DialogInput::Pressed{"b", 0}}}, 8},
      // Events for a dialog the flooder never opened cost it its share as well.
      {"dialog", M::DialogEvent{"flood:f", wire::DialogInput{wire::DialogInput::Pressed{"b", 0}}},
       M::DialogEvent{"never", wire::DialogInput{wire::DialogInput::Pressed{"b", 0}}}, 8},
      {"place", place, place, 4},
      {"setting", M::SetSetting{"flood:speed", 1}, M::SetSetting{"flood:speed", 0}, 1},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.heard);
    const size_t notices_before = notices.load();
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
      // Many times each player's share of a tick, yet within what a
      // connection is read a tick, so that each kind's flood reaches its
      // queue while it lasts rather than waiting behind the last kind's.
      while (flooding) {
        for (int i = 0; i < 128; ++i) flooder.send(kind.flood);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    // The flood is under way before the bystander's first request.
    while (notices.load() == notices_before) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    size_t answered = 0;
    for (size_t i = 0; i < kind.times; ++i) {
      bystander.send(kind.request);
      // A person's pace: the next only once the last one was answered.
      for (;;) {
        auto m = bystander.next();
        ASSERT_TRUE(m) << "the bystander was sent away";
        const auto* chat = std::get_if<S::Chat>(&m->value);
        if (!chat || chat->from) continue;
        ASSERT_FALSE(chat->text.starts_with("you are sending")) << "the bystander was refused";
        if (chat->text == kind.heard) {
          ++answered;
          break;
        }
      }
    }
    EXPECT_EQ(answered, kind.times);
    flooding = false;
    flood.join();
  }
  EXPECT_FALSE(flooder.burst().empty());
  EXPECT_EQ(server->shared()->connected_players().size(), 2u) << "both stayed";

  // However many were refused, the log has a line or two for them.
  for (std::string_view refused : {"placement queue is full; dropping a placement", "use queue is full; dropping a use"}) {
    const auto lines = capture.with_message(refused);
    EXPECT_GE(lines.size(), 1u) << refused;
    EXPECT_LE(lines.size(), 4u) << refused;
    for (const log::Event& e : lines) EXPECT_EQ(e.field("player"), "flooder");
  }
  // The most requests of one kind the hooks heard between two of the mod's
  // ticks: no more than each player's share of one tick.
  bystander.send(M::Chat{"most?"});
  std::optional<size_t> most;
  while (!most) {
    auto m = bystander.next();
    ASSERT_TRUE(m);
    const auto* chat = std::get_if<S::Chat>(&m->value);
    if (chat && !chat->from && chat->text.starts_with("most ")) most = std::stoul(chat->text.substr(5));
  }
  EXPECT_GT(*most, 0u);
  EXPECT_LE(*most, 2 * kRequestShare.per_tick) << "a tick heard more than two players' shares";
  bystander.close();
  flooder.close();
  flooder_reader.join();
  EXPECT_TRUE(server->shutdown());
}

// `game.plans` from a tick hook: the functions were made while the mods loaded, in a VM that
// has moved several times since, and must still reach the running world's plan store. Once
// the ground beside the spawn is resident, every function is called hundreds of times, and
// the answers are tallied.
TEST_F(ServerPlayTest, EveryPlansFunctionCalledHundredsOfTimesFromTheTickAnswersFromTheWorld) {
  write_mod(dir / "mods", "terrain", minimal_manifest("terrain"));
  write_file(dir / "mods" / "terrain" / "init.lua", std::string(kGround) + R"(
local at_load = 0
for i = 1, 2000 do at_load = at_load + #game.plans.list() end
game.log('listed at load: ' .. at_load)
local calls, answers, waited = 0, {}, {}
local function note(a) answers[a] = (answers[a] or 0) + 1 end
game.register_on_tick(function()
  if calls >= 400 then return end
  if calls == 0 then
    local p, why = game.plans.capture('probe', {x = 0, y = 6, z = 0}, {x = 1, y = 7, z = 1})
    if not p then waited[why] = true return end
    game.plans.forget('probe')
  end
  for i = 1, 4 do
    calls = calls + 1
    local name = 'p' .. (calls % 5)
    local p, why = game.plans.capture(name, {x = 0, y = 6, z = 0}, {x = 1, y = 8, z = 1})
    note('capture=' .. (p and (p.size.x .. p.size.y .. p.size.z .. '/' .. p.blocks) or why))
    -- True while fewer than eight stamps wait, false past them.
    note('stamp=' .. type(game.plans.stamp(name, {x = 4, y = 9, z = 4})))
    note('info=' .. (game.plans.info(name) and game.plans.info(name).blocks or 'none'))
    note('list=' .. #game.plans.list())
    note('forget=' .. tostring(game.plans.forget(name)))
    note('forget_again=' .. tostring(game.plans.forget(name)))
  end
  if calls >= 400 then
    local keys = {}
    for k, n in pairs(answers) do keys[#keys + 1] = k .. ':' .. n end
    for k in pairs(waited) do keys[#keys + 1] = 'waited=' .. k end
    table.sort(keys)
    game.log('plans done ' .. table.concat(keys, ' '))
  end
end)
)");
  log::Capture capture;
  auto server = ServerHandle::start(options());
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  auto done = [&] {
    for (const log::Event& e : capture.events())
      if (e.message.starts_with("plans done ")) return e.message;
    return std::string();
  };
  {
    Player ada(connect(*server), *server, 7, "ada");
    // The wait ends when the tally comes; its bound only keeps a stuck simulation from
    // hanging the test.
    for (int i = 0; i < 600 && done().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(server->shutdown());
  EXPECT_FALSE(capture.with_message("listed at load: 0").empty());
  // Each capture of the 2 x 3 x 2 box held its 8 stone blocks and was saved, stamped,
  // described, listed alone, and deleted once.
  std::string tally = done();
  const std::string waited = " waited=not loaded";
  if (tally.ends_with(waited)) tally.resize(tally.size() - waited.size());
  EXPECT_EQ(tally, "plans done capture=232/8:400 forget=true:400 forget_again=false:400 info=8:400 list=1:400 "
                   "stamp=boolean:400")
      << "a tally holding waited=no world means the functions lost the world";
}

// A generator that logs 40 lines of a kibibyte for every chunk, while a player joins and the
// chunks around it are made on the simulation thread and the generation workers: on a log
// clock that stands still, the mod writes no more than one second's share in all.
TEST_F(ServerPlayTest, AGeneratorsLogIsBoundedOverTimeAcrossTheGenerationWorkers) {
  script::testing::TestLogClock clock;
  write_mod(dir / "mods", "terrain", minimal_manifest("terrain"));
  write_file(dir / "mods" / "terrain" / "init.lua", kGround);
  write_mod(dir / "mods", "chatter", minimal_manifest("chatter"));
  write_file(dir / "mods" / "chatter" / "init.lua", R"(
local line = string.rep('g', 1024)
game.register_on_generate(function(buf)
  for i = 1, 40 do game.log(line) end
end)
)");
  log::Capture capture;
  auto server = ServerHandle::start(options());
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  {
    Player ada(connect(*server), *server, 7, "ada");
    int chunks = 0;
    while (chunks < 9) {
      auto message = ada.next();
      ASSERT_TRUE(message.has_value());
      if (std::holds_alternative<S::ChunkData>(message->value)) ++chunks;
    }
  }
  EXPECT_TRUE(server->shutdown());
  size_t lines = 0, bytes = 0, cut = 0;
  for (const log::Event& e : capture.events()) {
    if (e.field("mod_id") != "chatter") continue;
    if (e.message.starts_with("mod log output past its bound of 128 lines or 65536 bytes a second")) ++cut;
    else if (e.level == log::Level::Info) {
      ++lines;
      bytes += e.message.size();
    }
  }
  // Nine chunks alone would have written 144 lines, 16 a chunk.
  EXPECT_LE(bytes, script::kModLogBytesPerSecond);
  EXPECT_LE(lines, 64u);
  EXPECT_EQ(cut, 1u);
}


namespace template_play {

// Beacon ground: the freshly written mod's own block, so that the player
// stands on something its use hook answers.
constexpr std::string_view kBeaconGround = R"(game.register_on_generate(function(buf)
  local beacon = game.get_block_id('fresh:beacon')
  for y = 0, 7 do
    for z = 0, 15 do
      for x = 0, 15 do buf:set_block(x, y, z, beacon) end
    end
  end
end)
)";

std::string chat_text(const std::optional<S>& message) {
  if (!message) return "<the stream ended>";
  return std::get<S::Chat>(message->value).text;
}

}  // namespace template_play

// The template as `--create-mod` writes it, played: each hook it registers
// and each button of its dialog is driven the way a player drives them, and
// none may disable the mod.
TEST_F(ServerPlayTest, TheWrittenTemplatePlaysEachOfItsHooksAndButtonsWithoutFailing) {
  using template_play::chat_text;
  auto written = modtools::write_mod_template(modtools::CreateModOptions::from_cli("fresh", {}, {}, {}), dir / "mods");
  ASSERT_TRUE(written.ok()) << written.error().message();
  write_mod(dir / "mods", "ground", minimal_manifest("ground"));
  write_file(dir / "mods" / "ground" / "init.lua", std::string(template_play::kBeaconGround));
  auto server = ServerHandle::start(options());
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  {
    Player ada(connect(*server), *server, 7, "ada");
    EXPECT_EQ(chat_text(ada.until<S::Chat>()), "Fresh is loaded: press the wave key for a beacon to place.");

    auto open_dialog = [&] {
      ada.send(M::Action{"fresh:wave", true});
      ada.send(M::Action{"fresh:wave", false});
      auto shown = ada.until<S::ShowDialog>();
      ASSERT_TRUE(shown.has_value());
      EXPECT_EQ(std::get<S::ShowDialog>(shown->value).form, "fresh:wave");
    };
    auto closes = [&] {
      auto closed = ada.until<S::CloseDialog>();
      ASSERT_TRUE(closed.has_value());
      EXPECT_EQ(std::get<S::CloseDialog>(closed->value).form, "fresh:wave");
    };

    // "A beacon to place, and one at my feet": a whole beacon lies there, another is in
    // the player's inventory to place, it pings, and the dialog closes.
    open_dialog();
    ada.send(M::DialogEvent{"fresh:wave", wire::DialogInput{wire::DialogInput::Pressed{"mark"}}});
    std::optional<wire::WireStack> dropped;
    bool pinged = false;
    bool closed = false;
    bool given = false;
    // The dialog closes in the tick of the press; the beacon is sent with
    // the entities, later in a tick.
    while (!closed || !dropped || !pinged || !given) {
      auto message = ada.next();
      ASSERT_TRUE(message.has_value()) << "closed " << closed << ", dropped " << dropped.has_value() << ", pinged "
                                       << pinged << ", given " << given;
      if (const auto* held = std::get_if<S::Inventory>(&message->value)) {
        for (const auto& stack : held->stacks) given |= stack.units == 27;
      }
      if (const auto* spawn = std::get_if<S::EntitySpawn>(&message->value)) {
        for (const auto& entity : spawn->entities)
          if (entity.item) dropped = entity.item;
      }
      if (const auto* sound = std::get_if<S::PlaySound>(&message->value)) pinged |= sound->sound == "fresh:ping";
      if (const auto* close = std::get_if<S::CloseDialog>(&message->value)) closed = close->form == "fresh:wave";
      if (const auto* chat = std::get_if<S::Chat>(&message->value)) FAIL() << chat->text;
    }
    ASSERT_TRUE(dropped.has_value()) << "no beacon was dropped";
    EXPECT_EQ(dropped->units, 27u);
    EXPECT_TRUE(pinged);

    // Its Close button, and the player closing the window.
    open_dialog();
    ada.send(M::DialogEvent{"fresh:wave", wire::DialogInput{wire::DialogInput::Pressed{"done"}}});
    closes();
    open_dialog();
    ada.send(M::DialogEvent{"fresh:wave", wire::DialogInput{wire::DialogInput::Closed{}}});
    closes();

    // Using the beacon underfoot, once the player stands on it.
    std::optional<BlockPos> underfoot;
    while (!underfoot) {
      auto message = ada.until<S::PlayerState>();
      ASSERT_TRUE(message.has_value());
      const auto& state = std::get<S::PlayerState>(message->value);
      if (!state.on_ground) continue;
      // A use names a cell: the one just under the feet.
      auto cell = [](int32_t chunk, float offset) {
        return static_cast<int32_t>(std::floor(static_cast<float>(chunk * kChunkCells) + offset + 0.01f));
      };
      underfoot = BlockPos{cell(state.chunk.x, state.offset[0]), cell(state.chunk.y, state.offset[1]) - 1,
                           cell(state.chunk.z, state.offset[2])};
    }
    ada.send(M::Use{underfoot});
    EXPECT_EQ(chat_text(ada.until<S::Chat>()), "the beacon hums");
  }
  const auto disabled = server->disabled_mods()->entries();
  for (const auto& mod : disabled) ADD_FAILURE() << mod.id << ": " << mod.reason;
  EXPECT_TRUE(server->shutdown());
}


// Registrations that add up to a message no frame carries, sent to every
// player who joins, would turn them all away at the door: the world refuses
// to start instead, naming the message, its size and the limit.
TEST_F(ServerPlayTest, AWorldWhoseJoinMessagesNoFrameCarriesRefusesToStart) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"for i = 1, 3 do game.register_block{id = string.rep('b', 400000) .. i} end", "MaterialTable"},
      {"game.register_view{id = string.rep('v', 1048000), slots = 256}", "ViewSlots"},
  };
  for (const auto& [init, message] : cases) {
    ServerOptions o = options();
    o.world_path = dir / message / "world";
    o.mods_path = dir / message / "mods";
    write_mod(*o.mods_path, "long", minimal_manifest("long"));
    write_file(*o.mods_path / "long" / "init.lua", init);
    auto server = ServerHandle::start(o);
    ASSERT_FALSE(server.ok()) << message;
    const std::string text = server.error().to_error().to_string();
    EXPECT_NE(text.find(message + ": message is "), std::string::npos) << text;
    EXPECT_NE(text.find(" bytes, over the 1048576-byte limit"), std::string::npos) << text;
  }
}

// Every message a mod's call makes the server send, at the largest size the
// call accepts and one step past it. The mod learns each message's size from
// the refusals of two probes past the limit (the size grows by a fixed step
// with the call's parameter), then makes the largest call and the next: the
// first arrives whole, the second fails in the mod's `pcall` naming the size
// and the limit, and the player stays in the world throughout.
TEST_F(ServerPlayTest, EveryMessageAModMakesIsHeldToTheWireLimitAtItsCall) {
  // Many megabytes of calls in a tick must not be mistaken for a mod's overrun.
  script::testing::TestBudgetClock clock;
  write_mod(dir / "mods", "terrain", minimal_manifest("terrain"));
  write_file(dir / "mods" / "terrain" / "init.lua", std::string(kGround));
  write_mod(dir / "mods", "wide", minimal_manifest("wide"));
  write_file(dir / "mods" / "wide" / "init.lua", R"(local L = 1048576
local player, at
game.register_on_player_join(function(ev) player = ev.player end)
local function size_of(err)
  return tonumber(tostring(err):match('message is (%d+) bytes, over the 1048576%-byte limit'))
end
local function labels(n)
  local children, text = {}, string.rep('x', 1000)
  for i = 1, n do children[i] = {type = 'label', text = text} end
  return {type = 'container', direction = 'column', children = children}
end
local function here() return {x = at.x, y = at.y, z = at.z} end
local cases = {
  {'ShowDialog', 1100, function(n) return game.show_dialog{player = player, form = 'shop', tree = labels(n)} end},
  {'UpdateDialog', 1100, function(n) return game.update_dialog{player = player, form = 'shop', tree = labels(n)} end},
  {'ShowDialog', L, function(n)
    return game.show_dialog{player = player, form = string.rep('f', n), tree = labels(1)} end},
  {'CloseDialog', L, function(n)
    game.close_dialog{player = player, form = string.rep('f', n)} return true end},
  {'PlaySound', L, function(n)
    return game.play_sound{sound = string.rep('s', n), pos = here(), radius = 100, player = player} == 1 end},
  {'PlayLoop', L, function(n)
    return game.play_loop{id = string.rep('l', n), sound = 'hum', everywhere = true, player = player} == 1 end},
  {'StopLoop', L, function(n) return game.stop_loop{id = string.rep('l', n), player = player} == 1 end},
  {'EntitySpawn', L, function(n)
    return game.spawn_entity{pos = here(), nametag = string.rep('t', n)} ~= nil end},
  {'Sky', 14000, function(n)
    local frames = {}
    for i = 1, n do frames[i] = {time = (i - 1) / n, sky = {1, 1, 1}, sun = {1, 1, 1}, intensity = 1} end
    return game.set_domain_sky('overworld', {keyframes = frames}) end},
}
local function run(name, big, call)
  local ok1, e1 = pcall(call, big)
  local ok2, e2 = pcall(call, big + 1)
  local s1, s2 = size_of(e1), size_of(e2)
  if ok1 or ok2 or not s1 or not s2 then return 'the probes were not refused: ' .. tostring(e1) end
  local step = s2 - s1
  local n = big - (s1 - L + step - 1) // step
  local ok, answer = pcall(call, n)
  if not ok then return 'the largest call was refused: ' .. tostring(answer) end
  if not answer then return 'the largest call answered false' end
  local over, err = pcall(call, n + 1)
  if over then return 'one step past was accepted' end
  if not tostring(err):find(name .. ': message is ', 1, true) then return 'refused with: ' .. tostring(err) end
  if not game.chat_to(player, 'still here after ' .. name) then return 'the player is gone' end
  return nil, s1 - step * (big - n), size_of(err), n
end
local next_case, wait = 1, 0
game.register_on_tick(function()
  if not player then return end
  if not at then
    local body = game.player_entity(player)
    at = body and game.entity(body) and game.entity(body).pos
    return
  end
  wait = wait + 1
  if wait < 2 or next_case > #cases then return end
  wait = 0
  local name, big, call = table.unpack(cases[next_case])
  local failed, accepted, refused, n = run(name, big, call)
  if failed then game.log('case ' .. next_case .. ' failed: ' .. failed)
  else game.log(('case %d %s %d %d %d'):format(next_case, name, accepted, refused, n)) end
  next_case = next_case + 1
  if next_case > #cases then game.chat_to(player, 'cases done') end
end)
)");
  log::Capture capture;
  auto server = ServerHandle::start(options());
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  // What arrived: each message's kind and size, the entity spawns' tag lengths.
  std::vector<std::pair<std::string, size_t>> arrived;
  std::vector<size_t> tags;
  std::vector<size_t> skies;
  bool done = false;
  {
    auto client = connect(*server);
    ASSERT_TRUE(client);
    Player ada(std::move(client), *server, 7, "ada");
    while (auto message = ada.next()) {
      arrived.emplace_back(message->name(), wire::encoded_server_message_size(*message));
      if (const auto* spawn = std::get_if<S::EntitySpawn>(&message->value)) {
        for (const auto& e : spawn->entities) tags.push_back(e.nametag ? e.nametag->size() : 0);
      }
      if (const auto* sky = std::get_if<S::Sky>(&message->value)) skies.push_back(sky->keyframes.size());
      const auto* chat = std::get_if<S::Chat>(&message->value);
      if (chat && chat->text == "cases done") {
        done = true;
        break;
      }
    }
    EXPECT_TRUE(done) << "the player did not hear the cases out";
    ASSERT_EQ(server->shared()->connected_players().size(), 1u);
    for (const log::Event& e : capture.events()) {
      EXPECT_EQ(e.message.find("over the wire limit"), std::string::npos) << e.message;
    }

    // Should a mod's message reach the connection over the limit all the
    // same, that message is dropped and named in the log; the player stays.
    const PlayerUuid uuid = server->shared()->connected_players().front().first;
    {
      auto box = server->shared()->messages.lock();
      ASSERT_TRUE(box.ok());
      (**box)[uuid].messages.emplace_back(S::UpdateDialog{"wide:" + std::string(frame::FRAME_LIMIT, 'f'), {}, false});
      (**box)[uuid].sizes.push_back(0);
    }
    server->shared()->push_message(uuid, S{S::Chat{std::nullopt, "after the drop"}});
    bool after = false;
    while (auto message = ada.next()) {
      EXPECT_FALSE(std::holds_alternative<S::UpdateDialog>(message->value));
      const auto* chat = std::get_if<S::Chat>(&message->value);
      if (chat && chat->text == "after the drop") {
        after = true;
        break;
      }
    }
    EXPECT_TRUE(after) << "the player was dropped with the message";
    EXPECT_EQ(server->shared()->connected_players().size(), 1u);
    bool named = false;
    for (const log::Event& e : capture.with_message("a mod's message over the wire limit is dropped")) {
      const std::string error = e.field("error").value_or("");
      named = named || (e.field("mod") == "wide" && error.rfind("UpdateDialog: message is ", 0) == 0 &&
                        error.ends_with(" bytes, over the 1048576-byte limit"));
    }
    EXPECT_TRUE(named) << "the drop was not logged with the mod's name";
  }
  const auto disabled = server->disabled_mods()->entries();
  for (const auto& mod : disabled) ADD_FAILURE() << mod.id << ": " << mod.reason;
  EXPECT_TRUE(server->shutdown());
  for (const log::Event& e : capture.events()) {
    EXPECT_EQ(e.message.find("connection failed"), std::string::npos) << e.message;
  }

  const std::vector<std::string> kinds = {"ShowDialog", "UpdateDialog", "ShowDialog",  "CloseDialog", "PlaySound",
                                          "PlayLoop",   "StopLoop",     "EntitySpawn", "Sky"};
  for (size_t i = 0; i < kinds.size(); ++i) {
    const std::string prefix = "case " + std::to_string(i + 1) + " ";
    std::optional<std::string> line;
    for (const log::Event& e : capture.events()) {
      if (e.message.rfind(prefix, 0) == 0) line = e.message;
    }
    ASSERT_TRUE(line) << kinds[i] << " never ran";
    std::istringstream in(line->substr(prefix.size()));
    std::string kind;
    size_t accepted = 0, refused = 0, n = 0;
    in >> kind >> accepted >> refused >> n;
    ASSERT_TRUE(in) << *line;
    EXPECT_EQ(kind, kinds[i]);
    EXPECT_LE(accepted, frame::FRAME_LIMIT) << *line;
    EXPECT_GT(refused, frame::FRAME_LIMIT) << *line;
    // Built later with the engine's own fields, which the call's bound holds.
    if (kinds[i] == "EntitySpawn") {
      EXPECT_NE(std::find(tags.begin(), tags.end(), n), tags.end()) << "no spawn with the largest tag";
      continue;
    }
    if (kinds[i] == "Sky") {
      EXPECT_NE(std::find(skies.begin(), skies.end(), n), skies.end()) << "no sky with the most keyframes";
      continue;
    }
    // Exactly the message the call was accepted with, and the next call's never.
    EXPECT_NE(std::find(arrived.begin(), arrived.end(), std::pair(kinds[i], accepted)), arrived.end()) << *line;
    EXPECT_EQ(std::find(arrived.begin(), arrived.end(), std::pair(kinds[i], refused)), arrived.end()) << *line;
  }
  for (const auto& [kind, size] : arrived) EXPECT_LE(size, frame::FRAME_LIMIT) << kind;
}

// A player who stops reading leaves the mods' messages to pile up in the
// outbox: a mod showing a dialog of a megabyte a tick is refused at its call
// once the outbox holds its bound in bytes, naming the size and the bound,
// and the outbox never holds more.
TEST_F(ServerPlayTest, AModsMessagesForAPlayerWhoDoesNotReadStopAtTheOutboxsBytes) {
  script::testing::TestBudgetClock clock;
  write_mod(dir / "mods", "terrain", minimal_manifest("terrain"));
  write_file(dir / "mods" / "terrain" / "init.lua", std::string(kGround));
  write_mod(dir / "mods", "flood", minimal_manifest("flood"));
  write_file(dir / "mods" / "flood" / "init.lua", R"(local player, done
game.register_on_player_join(function(ev) player = ev.player end)
local children, text = {}, string.rep('x', 1000)
for i = 1, 1000 do children[i] = {type = 'label', text = text} end
local tree = {type = 'container', direction = 'column', children = children}
local shown = 0
game.register_on_tick(function()
  if not player or done then return end
  local ok, err = pcall(game.show_dialog, {player = player, form = 'flood', tree = tree})
  if ok then shown = shown + 1 return end
  done = true
  game.log('refused after ' .. shown .. ': ' .. tostring(err))
end)
)");
  log::Capture capture;
  auto server = ServerHandle::start(options());
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  {
    auto client = connect(*server);
    ASSERT_TRUE(client);
    Player ada(std::move(client), *server, 7, "ada");
    ASSERT_TRUE(ada.until<S::Joined>());
    // Not read from here on.
    std::optional<std::string> refused;
    size_t most = 0;
    const PlayerUuid uuid = server->shared()->connected_players().front().first;
    for (int i = 0; i < 1200 && !refused && most <= kOutboxByteBound; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      if (auto box = server->shared()->messages.lock(); box.ok()) {
        if (auto it = (*box)->find(uuid); it != (*box)->end()) most = std::max(most, it->second.bytes);
      }
      for (const log::Event& e : capture.events())
        if (e.message.rfind("refused after ", 0) == 0) refused = e.message;
    }
    EXPECT_LE(most, kOutboxByteBound);
    ASSERT_TRUE(refused) << "the mod was never refused";
    EXPECT_NE(refused->find(": ShowDialog: message is "), std::string::npos) << *refused;
    EXPECT_TRUE(refused->ends_with(" of its 4194304-byte bound")) << *refused;
    ada.close();
  }
  const auto disabled = server->disabled_mods()->entries();
  for (const auto& mod : disabled) ADD_FAILURE() << mod.id << ": " << mod.reason;
  EXPECT_TRUE(server->shutdown());
}

// A container's name is the view's name in every message that shows it: a
// container opened for a player whose slots no message could carry is
// refused at the call, as a dialog past the limit is, and nothing is
// dropped later on the way to the player.
TEST_F(ServerPlayTest, OpeningAContainerNoMessageCouldShowIsRefusedAtTheCall) {
  write_mod(dir / "mods", "terrain", minimal_manifest("terrain"));
  write_file(dir / "mods" / "terrain" / "init.lua", std::string(kGround));
  write_mod(dir / "mods", "wide", minimal_manifest("wide"));
  write_file(dir / "mods" / "wide" / "init.lua", R"(local player, done
local name = string.rep('c', 1048576)
game.register_on_player_join(function(ev) player = ev.player end)
game.register_on_tick(function()
  if not player or done or not game.player_entity(player) then return end
  game.make_container(name, 1)
  local ok, err = pcall(game.open_container, name, player)
  -- A plain false: the player's views are not there yet; the next tick asks again.
  if ok and err == false then return end
  done = true
  game.chat_to(player, 'opened ' .. tostring(ok) .. ' ' .. tostring(err):sub(1, 200))
end)
)");
  log::Capture capture;
  auto server = ServerHandle::start(options());
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  {
    Player ada(connect(*server), *server, 7, "ada");
    std::optional<std::string> opened;
    while (auto message = ada.next()) {
      const auto* chat = std::get_if<S::Chat>(&message->value);
      if (chat && chat->text.rfind("opened ", 0) == 0) {
        opened = chat->text;
        break;
      }
    }
    ASSERT_TRUE(opened) << "the mod never said";
    EXPECT_NE(opened->find("opened false"), std::string::npos) << *opened;
    EXPECT_NE(opened->find("ViewSlots: message is "), std::string::npos) << *opened;
    // A tick later: whatever the connection was to send for the open is out.
    server->shared()->push_message(server->shared()->connected_players().front().first,
                                   S{S::Chat{std::nullopt, "after"}});
    while (auto message = ada.next()) {
      const auto* chat = std::get_if<S::Chat>(&message->value);
      if (chat && chat->text == "after") break;
    }
    EXPECT_TRUE(capture.with_message("a mod's message over the wire limit is dropped").empty())
        << "the open was answered, and its view dropped on the way to the player";
  }
  EXPECT_TRUE(server->shutdown());
}

}  // namespace
}  // namespace varnok

namespace varnok {
namespace {

// Waits on the server's own state, which the loopback players change; a
// server that never gets there ends the wait as a failure.
template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 3000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

class PassingIdentitiesTest : public ServerPlayTest {
 protected:
  static constexpr std::size_t kRecent = 4;

  ServerOptions few_recent() const {
    ServerOptions o = options();
    o.mods_path.reset();
    o.max_players = kRecent;
    o.recent_identities = kRecent;
    return o;
  }

  // Logs `seed` in as `name`, joins, leaves, and gives the identity it was
  // and the name the server granted, once it is out of the world.
  struct Visit {
    PlayerUuid uuid;
    std::optional<std::string> name;
  };
  static Visit pass_by(const ServerHandle& server, uint8_t seed, const std::string& name) {
    Visit visit;
    {
      Player player(connect(server), server, seed, name);
      auto joined = player.until<S::Joined>();
      EXPECT_TRUE(joined) << "seed " << int(seed);
      if (joined) visit.uuid = std::get<S::Joined>(joined->value).player;
    }
    EXPECT_TRUE(eventually([&] { return server.shared()->connected_players().empty(); }));
    visit.name = server.shared()->identity_registry.lock_ignoring_poison()->name_of(visit.uuid);
    return visit;
  }

  static std::pair<std::size_t, std::size_t> held(const ServerHandle& server) {
    auto registry = server.shared()->identity_registry.lock_ignoring_poison();
    return {registry->cached_identities(), registry->cached_names()};
  }
  // Once every change is on the file, memory holds no more than the recent few.
  static bool settles(const ServerHandle& server) {
    return eventually([&] {
      auto [identities, names] = held(server);
      return identities <= kRecent && names <= kRecent;
    });
  }
};

// Passers-by leave memory as others come, across a restart too, and what
// left memory is still theirs: a returning identity keeps its name, and a
// newcomer cannot take it.
TEST_F(PassingIdentitiesTest, MemoryHoldsOnlyTheRecentAndTheFileTheRest) {
  constexpr uint8_t kPassers = 12;
  Visit ada;
  {
    auto server = ServerHandle::start(few_recent());
    ASSERT_TRUE(server.ok()) << server.error().to_error();
    ada = pass_by(*server, 1, "ada");
    EXPECT_EQ(ada.name, "ada");
    // Names appended, not `"p" + std::to_string(i)`: g++ 12 at -O3 warns of a bogus copy size.
    for (uint8_t i = 0; i < kPassers; ++i) {
      pass_by(*server, static_cast<uint8_t>(10 + i), std::string("p").append(std::to_string(i)));
    }
    EXPECT_TRUE(settles(*server)) << held(*server).first << " identities held";

    // Ada left memory long ago; her name is on the file and still hers.
    const Visit newcomer = pass_by(*server, 2, "ada");
    EXPECT_NE(newcomer.uuid, ada.uuid);
    EXPECT_EQ(newcomer.name, "ada 2");
    for (uint8_t i = 0; i < kPassers; ++i) {
      pass_by(*server, static_cast<uint8_t>(30 + i), std::string("q").append(std::to_string(i)));
    }
    const Visit back = pass_by(*server, 1, "ada");
    EXPECT_EQ(back.uuid, ada.uuid);
    EXPECT_EQ(back.name, "ada");
    EXPECT_TRUE(settles(*server));
    EXPECT_TRUE(server->shutdown());
  }
  EXPECT_EQ(rows("SELECT count(DISTINCT uuid) FROM player_keys"), 2 * kPassers + 2);

  // A restart over the many reads in only the recent few.
  auto server = ServerHandle::start(few_recent());
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  auto [identities, names] = held(*server);
  EXPECT_LE(identities, kRecent);
  EXPECT_LE(names, kRecent);
  const Visit third = pass_by(*server, 3, "ada");
  EXPECT_EQ(third.name, "ada 3");
  // Every name stored is checked, not only those of the identities read in.
  for (const char* taken : {"p0", "p5", "q11"}) EXPECT_EQ(pass_by(*server, 4, taken).name, std::string(taken) + " 2");
  const Visit back = pass_by(*server, 1, "ada");
  EXPECT_EQ(back.uuid, ada.uuid);
  EXPECT_EQ(back.name, "ada");
  EXPECT_TRUE(settles(*server));
  EXPECT_TRUE(server->shutdown());
}

// A login refused for a taken name files nothing, and keys that log in and
// never play take no name's numbered form with them: counted in the world's
// own file once the server has stopped.
TEST_F(PassingIdentitiesTest, RefusedAndUnplayedLoginsLeaveNothingBehind) {
  auto server = ServerHandle::start(few_recent());
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  // Logs in as `seed` asking for `name` and leaves without joining; the last
  // message the login brought.
  const auto log_in_only = [&](uint8_t seed, const std::string& name) -> std::optional<S> {
    auto client = connect(*server);
    auto stream = client->connection().open_stream().value();
    transport::StreamReader down(client->connection(), stream, "test over");
    transport::StreamWriter up(stream);
    ed25519::Seed key{};
    key[0] = seed;
    key[1] = 0xa5;
    auto burst = net::log_in(down, up, ed25519::SigningKey::from_seed(key), name, server->fingerprint());
    client->connection().close(0, "test over");
    if (!burst.ok() || burst->empty()) return std::nullopt;
    return burst->back();
  };
  const std::string no_room(31, 'z');  // no numbered form of it fits in 32 bytes
  EXPECT_EQ(pass_by(*server, 1, no_room).name, no_room);
  EXPECT_EQ(pass_by(*server, 2, "Alice").name, "Alice");
  for (uint8_t seed = 10; seed < 30; ++seed) {
    const std::optional<S> last = log_in_only(seed, no_room);
    ASSERT_TRUE(last && std::holds_alternative<S::Rejected>(last->value)) << int(seed);
    EXPECT_EQ(std::get<S::Rejected>(last->value).reason, wire::RejectReason{wire::RejectReason::NameClaimed{no_room}});
  }
  for (uint8_t seed = 30; seed < 40; ++seed) {
    const std::optional<S> last = log_in_only(seed, "Alice");
    ASSERT_TRUE(last && !std::holds_alternative<S::Rejected>(last->value)) << int(seed);
  }
  EXPECT_TRUE(eventually([&] { return server->shared()->identity_registry.lock_ignoring_poison()->unplayed() == 0; }));
  // The first number is still there for a newcomer who plays.
  EXPECT_EQ(pass_by(*server, 3, "Alice").name, "Alice 2");
  EXPECT_TRUE(server->shutdown());
  EXPECT_EQ(rows("SELECT count(DISTINCT uuid) FROM player_keys"), 3);
  EXPECT_EQ(rows("SELECT count(*) FROM player_keys"), 3);
  EXPECT_EQ(rows("SELECT count(*) FROM player_names"), 3);
}

// A player's share of the chat log is theirs for its whole interval: one who
// leaves and rejoins after every few lines is logged no more than one who
// stays, and what was left out is still counted.
TEST_F(PassingIdentitiesTest, ARejoiningChatterKeepsItsShareOfTheLog) {
  log::Capture capture;
  auto server = ServerHandle::start(few_recent());
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  constexpr int kVisits = 6;
  constexpr int kLinesEach = 10;
  std::optional<PlayerUuid> uuid;
  for (int visit = 0; visit < kVisits; ++visit) {
    Player player(connect(*server), *server, 7, "chatter");
    auto joined = player.until<S::Joined>();
    ASSERT_TRUE(joined);
    uuid = std::get<S::Joined>(joined->value).player;
    // A few at a time, each heard back, within the pace of requests.
    for (int burst = 0; burst < kLinesEach / 5; ++burst) {
      for (int i = 0; i < 5; ++i) player.send(M::Chat{"line " + std::to_string(visit) + "." + std::to_string(i)});
      for (int heard = 0; heard < 5;) {
        auto line = player.until<S::Chat>();
        ASSERT_TRUE(line);
        if (std::get<S::Chat>(line->value).from == uuid) ++heard;
      }
    }
    player.close();
    ASSERT_TRUE(eventually([&] { return server->shared()->connected_players().empty(); }));
    // Back only once the tick has seen the leave.
    const uint64_t ticks = server->shared()->sim->ticks.load();
    ASSERT_TRUE(eventually([&] { return server->shared()->sim->ticks.load() >= ticks + 2; }));
  }
  const auto logged = [&] {
    size_t n = 0;
    for (const log::Event& e : capture.with_message("chat")) n += e.field("uuid") == uuid->short_form() ? 1 : 0;
    return n;
  };
  const auto left_out = [&] {
    uint64_t n = 0;
    for (const log::Event& e : capture.with_message("chat lines left out of the log"))
      n += std::stoull(e.field("count").value_or("0"));
    return n;
  };
  // The last leave says what it left out once the tick has seen it.
  EXPECT_TRUE(eventually([&] { return logged() + left_out() == size_t{kVisits * kLinesEach}; }))
      << logged() << " logged, " << left_out() << " left out";
  EXPECT_EQ(logged(), 40u);
  EXPECT_TRUE(server->shutdown());
}

}  // namespace
}  // namespace varnok
