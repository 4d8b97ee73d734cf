#include "bench/load/swarm.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <utility>
#include <variant>

#include "core/block.h"
#include "core/cells.h"
#include "core/crypto.h"
#include "core/net/cert_fingerprint.h"
#include "core/net/client_login.h"
#include "core/net/frame.h"
#include "core/panic.h"
#include "core/transport/byte_stream.h"
#include "core/transport/quic.h"

namespace varnok::load {

namespace {

using M = wire::ClientMessage;
using S = wire::ServerMessage;

// The chunks a client should hold: the view cylinder around its chunk, as far
// as the server granted it. Ready only once the grant that answers the
// client's own request has arrived, so that the join's grant cannot pass for it.
class ViewTracker {
 public:
  void set_centre(ChunkPos centre) {
    if (centre_ == centre) return;
    centre_ = centre;
    rebuild();
  }
  void grant(uint8_t horizontal, uint8_t vertical, bool answers_request) {
    horizontal_ = horizontal;
    vertical_ = vertical;
    ready_ = ready_ || answers_request;
    rebuild();
  }
  void arrived(ChunkPos p) {
    if (held_.insert(p).second && view_.contains(p)) --missing_;
  }
  void unloaded(ChunkPos p) {
    if (held_.erase(p) != 0 && view_.contains(p)) ++missing_;
  }

  bool complete() const { return ready_ && centre_ && missing_ == 0; }
  uint8_t horizontal() const { return horizontal_; }
  uint8_t vertical() const { return vertical_; }
  std::size_t view_size() const { return view_.size(); }
  std::size_t view_held() const { return view_.size() - missing_; }

 private:
  void rebuild() {
    view_.clear();
    missing_ = 0;
    if (!centre_) return;
    for (ChunkPos p : neighbourhood(*centre_, horizontal_, vertical_)) {
      view_.insert(p);
      if (!held_.contains(p)) ++missing_;
    }
  }

  std::optional<ChunkPos> centre_;
  uint8_t horizontal_ = 0;
  uint8_t vertical_ = 0;
  bool ready_ = false;
  std::set<ChunkPos> held_;
  std::set<ChunkPos> view_;
  std::size_t missing_ = 0;
};

// What the client threads and the swarm's owner share: each client's
// connection and, once it is logged in, its stream, whose writes go through
// here so that the owner's goodbye never interleaves with a client's own.
// Half the server's default cap on connections waiting to join.
constexpr uint32_t kLoginsAtOnce = 32;

class Board {
 public:
  explicit Board(uint32_t clients) : lines_(clients) {}

  // False when the swarm is already stopping: the caller closes the connection itself.
  bool enrol(uint32_t index, transport::Connection connection) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    lines_[index].connection = std::move(connection);
    return true;
  }
  void attach(uint32_t index, transport::Stream stream) {
    std::lock_guard lock(mutex_);
    lines_[index].stream = std::move(stream);
  }
  Status send(uint32_t index, const wire::ClientMessage& message) {
    std::lock_guard lock(mutex_);
    if (stopping_) return Error("the run is over");
    transport::StreamWriter up(lines_[index].stream);
    return net::send_client_message(up, message);
  }
  void settle() {
    std::lock_guard lock(mutex_);
    ++settled_;
    changed_.notify_all();
  }
  // Waits for one of the login places.
  void enter_login() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return logging_in_ < kLoginsAtOnce; });
    ++logging_in_;
  }
  void leave_login() {
    std::lock_guard lock(mutex_);
    --logging_in_;
    changed_.notify_all();
  }
  bool stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
  }
  void begin_hold() { hold_from_.store(Clock::now().time_since_epoch().count(), std::memory_order_release); }
  // Since when the clients are held idle, or nothing before that.
  std::optional<Clock::time_point> hold_from() const {
    const Clock::rep from = hold_from_.load(std::memory_order_acquire);
    if (from == 0) return std::nullopt;
    return Clock::time_point(Clock::duration(from));
  }
  // True when every client settled before the deadline.
  bool wait_settled(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return settled_ == lines_.size(); });
  }
  // Players in the world say goodbye, so the server sees them leave rather
  // than lose their connection; then every connection is closed, which ends a
  // client thread blocked in a read.
  void stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (Line& line : lines_) {
      if (!line.stream) continue;
      transport::StreamWriter up(line.stream);
      if (!net::send_client_message(up, M::Disconnect{}).ok()) line.stream = {};
    }
    const Clock::time_point patience = Clock::now() + std::chrono::seconds(1);
    for (Line& line : lines_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(patience - Clock::now());
      if (line.stream && left.count() > 0) line.stream.wait_acknowledged(left);
    }
    for (Line& line : lines_)
      if (line.connection) line.connection.close(0, "load run over");
  }

 private:
  struct Line {
    transport::Connection connection;
    transport::Stream stream;
  };

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Line> lines_;
  uint32_t settled_ = 0;
  uint32_t logging_in_ = 0;
  bool stopping_ = false;
  std::atomic<Clock::rep> hold_from_{0};
};

// A login place, given back once the client has asked to join (or failed).
class LoginTurn {
 public:
  explicit LoginTurn(Board& board) : board_(&board) { board.enter_login(); }
  LoginTurn(const LoginTurn&) = delete;
  LoginTurn& operator=(const LoginTurn&) = delete;
  ~LoginTurn() { release(); }
  void release() {
    if (board_ != nullptr) std::exchange(board_, nullptr)->leave_login();
  }

 private:
  Board* board_;
};

Result<ed25519::SigningKey> fresh_key() {
  ed25519::Seed seed{};
  VARNOK_TRY(fill_secure_random(seed));
  return ed25519::SigningKey::from_seed(seed);
}

// The network threads the swarm's connections share. One thread per client
// would make every burst the server sends wake hundreds of threads, and on
// loopback the server's send pays for each wake: a cost no real network
// would bill it for.
constexpr uint32_t kNetworkThreads = 4;

struct Client {
  const SwarmOptions& options;
  uint32_t index;
  std::shared_ptr<transport::ClientThread> network;
  Clock::time_point started;
  Board& board;
  ClientOutcome& outcome;
  bool settled = false;

  void settle() {
    if (settled) return;
    settled = true;
    board.settle();
  }
  void fail(std::string why) {
    if (!board.stopping()) outcome.failure = std::move(why);
    settle();
  }

  Clock::time_point connecting{};

  void run() {
    // At most this many clients log in at once: a server caps the
    // connections waiting to join, and a swarm is a crowd, not an attack.
    LoginTurn turn(board);
    auto key = fresh_key();
    if (!key.ok()) return fail("no key: " + key.error().to_string());

    transport::ClientConfig config;
    config.shared_thread = network;
    // Each client sends from a loopback address of its own, as players on
    // their own machines would: the server caps logins waiting per address.
    // The server counts them by network: a /24 each.
    config.local = *net::SocketAddr::parse("127.1." + std::to_string(index % 256) + "." +
                                           std::to_string(index / 256 + 1) + ":0");
    const std::array<uint8_t, 32> pinned = options.fingerprint;
    config.verify_certificate = [pinned](std::span<const uint8_t> leaf) { return cert::fingerprint(leaf) == pinned; };
    connecting = Clock::now();
    auto connected = transport::Client::connect(options.server.ip_string(), options.server.port(), std::move(config));
    if (!connected.ok()) return fail("could not connect: " + connected.error().message());
    transport::Client& client = connected.value();
    if (!board.enrol(index, client.connection())) return settle();

    auto stream = client.connection().open_stream();
    if (!stream.ok()) return fail("could not open the stream: " + stream.error().message());
    transport::StreamReader down(client.connection(), stream.value(), "load run over");
    transport::StreamWriter up(stream.value());

    const std::string name = "load-" + std::to_string(index + 1);
    auto burst = net::log_in(down, up, key.value(), name, options.fingerprint);
    if (!burst.ok()) return fail("login failed: " + burst.error().to_string());
    if (const auto* refused = std::get_if<S::Rejected>(&burst.value().back().value))
      return fail("login refused: " + refused->reason.message());
    board.attach(index, stream.value());
    if (auto sent = board.send(index, M::JoinWorld{}); !sent.ok())
      return fail("could not ask to join: " + sent.error().to_string());
    turn.release();

    stream_view(down);
  }

  // Bitwise, as the server wrote them: any change at all is a body not at rest.
  static bool same_body(const S::PlayerState& a, const S::PlayerState& b) {
    return a.chunk == b.chunk && std::memcmp(a.offset.data(), b.offset.data(), sizeof a.offset) == 0 &&
           std::memcmp(a.velocity.data(), b.velocity.data(), sizeof a.velocity) == 0;
  }

  void stream_view(net::ByteReader& down) {
    ViewTracker view;
    bool asked = false;
    std::optional<S::PlayerState> last_state;
    for (;;) {
      auto item = frame::read_message<S>(down, wire::decode_server_message);
      if (!item.ok()) return fail("the stream ended: " + item.error().to_error().to_string());
      S& m = item.value();
      if (const auto* joined = std::get_if<S::Joined>(&m.value)) {
        outcome.joined = true;
        outcome.joined_after = Clock::now() - started;
        outcome.join_took = Clock::now() - connecting;
        view.set_centre(chunk_of(joined->spawn));
      } else if (const auto* granted = std::get_if<S::GrantedViewDistance>(&m.value)) {
        // The first grant is the join's; the client answers it with its own wish.
        view.grant(granted->horizontal, granted->vertical, asked);
        if (!asked) {
          asked = true;
          auto sent = board.send(index, M::ViewDistance{options.view_distance, options.vertical_view_distance});
          if (!sent.ok()) return fail("could not ask for the view: " + sent.error().to_string());
        }
      } else if (const auto* state = std::get_if<S::PlayerState>(&m.value)) {
        view.set_centre(state->chunk);
        if (const auto held = board.hold_from(); held && last_state && !same_body(*last_state, *state)) {
          ++outcome.held_moves;
          outcome.last_held_move = Clock::now() - *held;
        }
        last_state = *state;
      } else if (const auto* poses = std::get_if<S::EntityState>(&m.value)) {
        if (board.hold_from()) outcome.held_poses += poses->states.size();
      } else if (const auto* chunk = std::get_if<S::ChunkData>(&m.value)) {
        ++outcome.chunks;
        if (board.hold_from()) ++outcome.held_chunks;
        view.arrived(chunk->chunk);
      } else if (const auto* gone = std::get_if<S::ChunkUnload>(&m.value)) {
        ++outcome.unloads;
        view.unloaded(gone->chunk);
      } else if (std::holds_alternative<S::ChunkSummary>(m.value)) {
        ++outcome.summaries;
        if (board.hold_from()) ++outcome.held_summaries;
      } else if (const auto* refused = std::get_if<S::Rejected>(&m.value)) {
        return fail("sent away: " + refused->reason.message());
      }
      outcome.granted_horizontal = view.horizontal();
      outcome.granted_vertical = view.vertical();
      outcome.view_size = view.view_size();
      outcome.view_held = view.view_held();
      if (!outcome.complete) outcome.chunks_until_complete = outcome.chunks;
      // The client stays and keeps reading once done: leaving would hand its
      // share of the server's chunk budget to the others and flatter them.
      if (!outcome.complete && view.complete()) {
        outcome.complete = true;
        outcome.complete_after = Clock::now() - started;
        settle();
      }
    }
  }
};

// A client that floods: it logs in and joins like the others, then sends one
// kind of request after another, a second each, as fast as its stream takes
// them, reading what the server sends on a thread of its own.
struct Flooder {
  const SwarmOptions& options;
  std::shared_ptr<transport::ClientThread> network;
  std::atomic<bool>& stop;
  std::atomic<uint64_t> sent{0};
  std::atomic<bool> stayed{false};

  static std::vector<M> kinds() {
    const M::Place place{BlockPos{7, 24, 7}, 2, 0, {}, std::nullopt, {}};
    const auto pressed = wire::DialogInput{wire::DialogInput::Pressed{"b", 0}};
    return {M::Use{std::nullopt},
            place,
            M::Punch{1},
            M::Action{"load_terrain:wave", true},
            M::DialogEvent{"load_terrain:f", pressed},
            M::DialogEvent{"load_terrain:never", pressed},
            M::SetSetting{"load_terrain:speed", 1},
            M::Chat{"flood"}};
  }

  void run() {
    auto key = fresh_key();
    if (!key.ok()) return;
    transport::ClientConfig config;
    config.shared_thread = network;
    config.local = *net::SocketAddr::parse("127.2.0.1:0");
    const std::array<uint8_t, 32> pinned = options.fingerprint;
    config.verify_certificate = [pinned](std::span<const uint8_t> leaf) { return cert::fingerprint(leaf) == pinned; };
    auto connected = transport::Client::connect(options.server.ip_string(), options.server.port(), std::move(config));
    if (!connected.ok()) return;
    transport::Client& client = connected.value();
    auto stream = client.connection().open_stream();
    if (!stream.ok()) return;
    transport::StreamReader down(client.connection(), stream.value(), "load run over");
    transport::StreamWriter up(stream.value());
    auto burst = net::log_in(down, up, key.value(), "flooder", options.fingerprint);
    if (!burst.ok() || std::holds_alternative<S::Rejected>(burst.value().back().value)) return;
    if (!net::send_client_message(up, M::JoinWorld{}).ok()) return;
    std::atomic<bool> rejected{false};
    std::thread reader([&] {
      for (;;) {
        auto item = frame::read_message<S>(down, wire::decode_server_message);
        if (!item.ok()) return;
        if (std::holds_alternative<S::Rejected>(item.value().value)) rejected = true;
      }
    });
    const std::vector<M> all = kinds();
    for (size_t k = 0; !stop.load(); k = (k + 1) % all.size()) {
      const Clock::time_point until = Clock::now() + std::chrono::seconds(1);
      while (!stop.load() && Clock::now() < until) {
        for (int i = 0; i < 64; ++i) {
          if (!net::send_client_message(up, all[k]).ok()) goto done;
          ++sent;
        }
      }
    }
  done:
    stayed = !rejected.load() && !client.connection().wait_closed_for(std::chrono::milliseconds(0));
    client.connection().close(0, "load run over");
    reader.join();
  }
};

}  // namespace

Result<SwarmReport> run_swarm(const SwarmOptions& options) {
  if (!options.server.is_loopback())
    return Error("the load swarm only connects to a loopback address, not " + options.server.to_string());
  if (options.clients == 0 || options.clients > kMostClients)
    return Error("the load swarm runs 1 to " + std::to_string(kMostClients) + " clients, not " +
                 std::to_string(options.clients));

  std::atomic<bool> flood_over{false};
  std::optional<Flooder> flooder;
  std::optional<OwnedThread> flood_thread;
  if (options.flood) {
    flooder.emplace(options, transport::ClientThread::start("load-flood"), flood_over);
    flood_thread.emplace(OwnedThread::spawn("load-flood", [&flooder] { flooder->run(); }));
    // It is in the world and flooding before the crowd comes.
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::optional<GateCrowd> gate_crowd;
  if (options.gate_crowd > 0) gate_crowd.emplace(options.server, options.fingerprint, options.gate_crowd, options.gate_hold,
                                              options.gate_networks);
  SwarmReport report;
  report.clients.resize(options.clients);
  Board board(options.clients);
  const Clock::time_point started = Clock::now();
  std::vector<std::shared_ptr<transport::ClientThread>> network;
  for (uint32_t i = 0; i < std::min(options.clients, kNetworkThreads); ++i)
    network.push_back(transport::ClientThread::start("load-quic"));
  std::vector<OwnedThread> threads;
  threads.reserve(options.clients);
  for (uint32_t i = 0; i < options.clients; ++i) {
    threads.push_back(OwnedThread::spawn("load-client", [&options, &board, &report, &network, i, started] {
      Client client{options, i, network[i % network.size()], started, board, report.clients[i]};
      client.run();
      client.settle();
    }));
  }

  report.timed_out = !board.wait_settled(options.deadline);
  report.elapsed = Clock::now() - started;
  if (options.on_over) options.on_over();
  const bool all_settled_complete =
      !report.timed_out && std::ranges::all_of(report.clients, [](const ClientOutcome& c) { return c.complete; });
  if (options.hold.count() > 0 && all_settled_complete) {
    board.begin_hold();
    std::this_thread::sleep_for(options.hold);
    if (options.on_held) options.on_held();
  }
  flood_over = true;
  if (flood_thread) {
    (void)flood_thread->join();
    report.flooded = flooder->sent.load();
    report.flooder_stayed = flooder->stayed.load();
  }
  if (gate_crowd) {
    report.gate_reopened = gate_crowd->reopened();
    gate_crowd.reset();
  }
  board.stop();
  for (OwnedThread& t : threads) {
    if (auto panicked = t.join()) return Error("a load client panicked: " + *panicked);
  }
  report.all_complete = std::ranges::all_of(report.clients, [](const ClientOutcome& c) { return c.complete; });
  if (report.all_complete) {
    Clock::duration last{};
    for (const ClientOutcome& c : report.clients) last = std::max(last, *c.complete_after);
    report.elapsed = last;
  }
  return report;
}

}  // namespace varnok::load
