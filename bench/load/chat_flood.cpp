/*
 * Measures how long a chat line takes to come back from the server, first in quiet and then beside
 * a flood. Each bystander has a reader thread that compares incoming chat with the line it last
 * said, under that bystander's mutex, and adds the delay to the samples of the running half. The
 * flooders join only after the quiet half, each with one thread reading and one sending. Closing
 * the connections at the end is what ends the blocked reads, so that the threads can be joined.
 */
#include "bench/load/chat_flood.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "core/crypto.h"
#include "core/net/cert_fingerprint.h"
#include "core/net/client_login.h"
#include "core/net/frame.h"
#include "core/transport/byte_stream.h"
#include "core/transport/quic.h"

namespace varnok::load {

namespace {

using Clock = std::chrono::steady_clock;
using M = wire::ClientMessage;
using S = wire::ServerMessage;

// Kept behind a pointer so that its address holds for the threads using it. `client` is declared
// first and so destroyed last, after the stream and its reader and writer.
struct Player {
  std::optional<transport::Client> client;
  transport::Stream stream;
  std::optional<transport::StreamReader> down;
  std::optional<transport::StreamWriter> up;
};

// Returns once JoinWorld is sent, without waiting for the answer; what the server sends next is
// left to the reader threads.
Result<std::unique_ptr<Player>> join(const ChatFloodOptions& options, const std::string& local, const std::string& name,
                                     std::shared_ptr<transport::ClientThread> network) {
  ed25519::Seed seed{};
  VARNOK_TRY(fill_secure_random(seed));
  const ed25519::SigningKey key = ed25519::SigningKey::from_seed(seed);
  transport::ClientConfig config;
  config.shared_thread = std::move(network);
  config.local = *net::SocketAddr::parse(local);
  const std::array<uint8_t, 32> pinned = options.fingerprint;
  // The fingerprint is captured by value, so the check does not depend on `options` staying alive.
  config.verify_certificate = [pinned](std::span<const uint8_t> leaf) { return cert::fingerprint(leaf) == pinned; };
  auto connected = transport::Client::connect(options.server.ip_string(), options.server.port(), std::move(config));
  if (!connected.ok()) return Error("could not connect: " + connected.error().message());
  auto p = std::make_unique<Player>();
  p->client.emplace(std::move(connected).value());
  auto stream = p->client->connection().open_stream();
  if (!stream.ok()) return Error("could not open the stream: " + stream.error().message());
  p->stream = stream.value();
  p->down.emplace(p->client->connection(), p->stream, "load run over");
  p->up.emplace(p->stream);
  auto burst = net::log_in(*p->down, *p->up, key, name, options.fingerprint);
  if (!burst.ok()) return Error("login failed: " + burst.error().to_string());
  // A refusal can arrive in a burst that is itself ok, as its last message, so it is tested for
  // separately.
  if (const auto* refused = std::get_if<S::Rejected>(&burst.value().back().value))
    return Error("login refused: " + refused->reason.message());
  if (!net::send_client_message(*p->up, M::JoinWorld{}).ok()) return Error("could not ask to join");
  return p;
}

// One bystander: says "rt <who> <n>" and waits for it to come back.
struct Bystander {
  std::unique_ptr<Player> player;
  std::string who;
  std::mutex mutex;
  // The line now out, empty when there is none. The mutex guards it together with `said_at` and
  // `into`.
  std::optional<std::string> awaited;
  std::optional<Clock::time_point> said_at;
  std::vector<Clock::duration>* into = nullptr;
  std::thread reader;

  void start() {
    reader = std::thread([this] {
      for (;;) {
        auto item = frame::read_message<S>(*player->down, wire::decode_server_message);
        if (!item.ok()) return;
        const auto* chat = std::get_if<S::Chat>(&item.value().value);
        if (chat == nullptr) continue;
        std::lock_guard lock(mutex);
        // The whole text must match: once "rt b2 8" is awaited, a late "rt b2 7" is passed over
        // and gives no sample.
        if (awaited && chat->text == *awaited) {
          if (into) into->push_back(Clock::now() - *said_at);
          awaited.reset();
        }
      }
    });
  }
  // Says the next line unless the last is still out; false when it was.
  bool say(uint64_t n, std::vector<Clock::duration>& samples) {
    std::lock_guard lock(mutex);
    const bool was_out = awaited.has_value();
    // Set before the send and under the lock, so that even an immediate echo finds its text, start
    // time and sample list in place.
    awaited = "rt " + who + " " + std::to_string(n);
    said_at = Clock::now();
    into = &samples;
    (void)net::send_client_message(*player->up, M::Chat{*awaited});
    return !was_out;
  }
};

}  // namespace

Result<ChatFloodReport> run_chat_flood(const ChatFloodOptions& options, const std::function<void()>& between,
                                       const std::function<void()>& over) {
  if (!options.server.is_loopback()) return Error("the chat flood only connects to a loopback address");
  ChatFloodReport report;
  auto network = transport::ClientThread::start("load-chat");
  auto flood_network = transport::ClientThread::start("load-flood");
  std::vector<std::unique_ptr<Bystander>> bystanders;
  for (uint32_t i = 0; i < options.bystanders; ++i) {
    auto b = std::make_unique<Bystander>();
    b->who = std::to_string(i);
    b->who.insert(0, 1, 'b');
    b->player = VARNOK_TRY(join(options, "127.4.0." + std::to_string(i + 1) + ":0", "bystander-" + std::to_string(i), network));
    bystanders.push_back(std::move(b));
  }
  for (auto& b : bystanders) b->start();
  // Settle into the world before measuring.
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // Runs on through both halves, so a late line of the quiet half cannot match one of the flooded
  // half.
  uint64_t n = 0;
  const auto measure = [&](std::vector<Clock::duration>& samples) {
    const Clock::time_point end = Clock::now() + options.measure;
    // With the default 5 seconds and 250 ms pauses this makes at most 20 rounds, so four
    // bystanders say up to 80 lines.
    while (Clock::now() < end) {
      for (auto& b : bystanders) {
        // A line still out when the next is due counts as lost even if it comes back later, so
        // long delays show up here and not in the samples.
        if (!b->say(n, samples)) ++report.lost;
      }
      ++n;
      // About five ticks between lines: a quick typist, not a flood.
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // The last line has no successor to wait for, so it gets this extra time before it counts as
    // lost.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (auto& b : bystanders) {
      std::lock_guard lock(b->mutex);
      if (b->awaited) ++report.lost;
      // Cleared so that the next half does not count the same line again and a late echo adds no
      // sample.
      b->awaited.reset();
    }
  };
  measure(report.quiet);

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> sent{0};
  std::vector<std::unique_ptr<Player>> flooders;
  for (uint32_t i = 0; i < options.flooders; ++i) {
    // At most 200 addresses share a third octet: flooder 205 binds 127.5.1.6.
    flooders.push_back(VARNOK_TRY(join(options, "127.5." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1) + ":0",
                                       "flooder-" + std::to_string(i), flood_network)));
  }
  std::vector<std::thread> threads;
  for (uint32_t i = 0; i < options.flooders; ++i) {
    Player& p = *flooders[i];
    threads.emplace_back([&p, &stop] {
      // Reads and discards until the connection is closed; setting `stop` alone would not wake a
      // blocked read.
      while (frame::read_message<S>(*p.down, wire::decode_server_message).ok()) {
      }
      (void)stop;
    });
    const bool chats = i % 2 == 1;
    threads.emplace_back([&p, &stop, &sent, chats] {
      // The counter may wrap: 65535 % 4 is 3 and the next value is 0, so the slots keep cycling
      // from 0 to 3.
      for (uint16_t k = 0; !stop.load(); ++k) {
        const M message = chats ? M{M::Chat{"flood"}} : M{M::SelectSlot{static_cast<uint16_t>(k % 4)}};
        if (!net::send_client_message(*p.up, message).ok()) return;
        sent.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  if (between) between();
  measure(report.flooded);
  if (over) over();
  stop = true;
  // Counts from the flooders' first message, so it includes the second before measuring began.
  report.flood_sent = sent.load();
  for (auto& p : flooders) p->client->connection().close(0, "load run over");
  for (auto& b : bystanders) b->player->client->connection().close(0, "load run over");
  for (std::thread& t : threads) t.join();
  for (auto& b : bystanders) b->reader.join();
  return report;
}

}  // namespace varnok::load
