// The task that serves one client connection from its first frame to its end:
// it feeds decoded messages to the protocol session, writes the replies, puts
// the player's view of the world in place at the join and then, every step,
// streams chunks and sends what the shared state holds for the player.
//
// `run_connection` drives the task on the calling thread and blocks it, with a
// frame reader on a thread the task owns and joins before it returns; the
// QUIC server drives the same task from its network runtime without threads
// of its own (connection_quic.h). The transport is only seen through a byte
// stream and a close routine, so the same task runs over a QUIC stream and
// over an in-memory pipe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/identity/uuid.h"
#include "core/net/socket_addr.h"
#include "core/net/frame.h"
#include "core/net/stream.h"
#include "core/wire/server_message.h"
#include "server/net/content_budget.h"
#include "server/net/session_host.h"
#include "server/state/shared_state.h"

namespace varnok {

inline constexpr std::string_view kEndpointTarget = "varnok_server::transport::endpoint";
// The reason a connection that took too long to log in is sent away with.
inline constexpr std::string_view kLoginTimeoutText = "did not log in in time";
// Warnings a peer can cause at will, logged a counted line an interval.
inline constexpr std::string_view kPlacementRefusedText = "placement queue is full; dropping a placement";
inline constexpr std::string_view kUseRefusedText = "use queue is full; dropping a use";
inline constexpr std::string_view kBroadcastBehindText = "client fell behind the broadcast stream";
inline constexpr std::string_view kKeyChangeRefusedText = "key changes come too often; dropping a key change";
inline constexpr std::string_view kAlreadyHereText = "refused a second connection of a player already in the world";
inline constexpr std::string_view kContentHeldText = "held content back to its network's share";

// The transport half the task writes to and closes.
class ConnectionLink {
 public:
  virtual ~ConnectionLink() = default;
  virtual net::ByteWriter& writer() = 0;
  // Finishes the sending half, waits at most 2 seconds for the peer to take
  // what was sent, then closes the connection with code 0, "disconnected".
  // Never fails: a peer that went away only costs the wait.
  virtual void finish_and_close() = 0;
  // Called once the player is in the world: from then on the transport keeps
  // a quiet connection alive. Before that, a silent peer is left to the idle
  // timeout and the login deadline. A link without keep-alives ignores it.
  virtual void start_keep_alive() {}
  // The peer's address for the log; empty where the transport has none.
  virtual std::string remote() const { return {}; }
};

// The network a peer's address belongs to, as the login gate counts it
// (`net::network_of`: a /24, or an IPv6 site's /48).
std::string gate_network_of(const net::SocketAddr& address);

// What bounds a login gate beyond its places (see `LoginGate`).
struct LoginGateLimits {
  // Places for connections that have not said their Hello; 0: as many as
  // the login places.
  std::size_t greeting = 0;
  // Connections sent away from greeting places for newcomers a second, in
  // all, and how many may go at once after a quiet spell; 0: half the
  // greeting places a second, at most half of them at once. So a
  // connection let in has two seconds to say its Hello before the places
  // older than it are all gone.
  double greeting_evictions_per_second = 0;
  std::size_t greeting_eviction_burst = 0;
  // How long a connection that said its Hello is kept while its login
  // goes on.
  std::chrono::milliseconds login_time{5000};
  // How long a proven login is kept before it joins, while others wait for
  // a login place: a client asks to join as soon as it has what the login
  // sent it.
  std::chrono::milliseconds join_time{2000};
  // How long a greeted connection waits in the queue for a login place.
  std::chrono::milliseconds queue_time{10000};
};

// Caps the connections that are not yet in the world, so peers that never log
// in cannot hold memory without bound; a smaller cap per network keeps one
// network from taking every place. A connection first holds a greeting
// place, until it says its Hello; then a login place, until it joins (or
// ends). A crowd that only opens connections and stays silent thus fills
// the greeting places, never the login places a player needs once it has
// said hello, and there are several times as many greeting places as login
// places, so a crowd holding one connection each rarely fills them.
//
// Once the greeting places are full, a newcomer from a network that holds
// none of them (or fewer than the largest holder, by two) still gets in: a
// silent connection is sent away for it, the largest holder's first and the
// oldest first. A newcomer is thus the last to go. Those evictions come
// from a budget a second, however many networks ask: a crowd over any
// number of networks sends away at most so many a second, so a player let
// in stays long enough to say hello.
//
// A connection that said its Hello while the login places are full waits
// for one in a queue, in the order the greetings came, keeping its greeting
// place meanwhile (so the queue is as bounded as those places, per network
// and in all); a silent newcomer sends it away only once the queue holds
// every greeting place, the newest first. It leaves the queue after the
// queue time. Nobody takes a login place past the queue: a place
// that frees, or the place of a login that overstayed, goes to the queue's
// first. A login overstays once it has been under way for the time a login
// takes without proving itself, or has been proven for the time a join
// takes without joining; it is then sent away for the first who waits, so
// the places turn over however long the crowd that holds them would like to
// stay, and however many networks it comes from.
//
// A greeting from a network that has left a login place without joining in
// the last while (the longest hold-off, once its hold-off is over) queues
// behind every greeting from a network with no such record, in the order
// they came among themselves. A crowd that logs in and leaves marks each
// network it goes round; a player's network bears no mark, so the player
// waits for the places only behind those that, as far as the gate knows,
// come to join. A crowd that never comes twice from one network is seldom
// spread thin over address blocks: once several networks of one wider
// block (an IPv4 /16, an IPv6 /32) bear the mark, the block's other
// networks queue behind too. Coming again does not wipe a mark: a reconnect never gets
// ahead of where its network stands, and joining once does not clear it.
//
// A network whose connection left a login place without joining (sent away
// or not), or was sent away for a newcomer, holds off for a while: its
// greetings join no queue and take a login place only while half of them
// are free and nobody waits, and it sends nobody away. Each time it leaves
// a login place without joining again while it is remembered, its hold-off
// doubles. Without that, a crowd that logs in and leaves would go round its
// networks faster than the players could come through. The hold-off
// remembers several thousand networks, those on hold before those only
// remembered. A pass is held from accept until the join (or the end of the
// connection, whichever comes first).
class LoginGate {
 public:
  static constexpr std::size_t kDefaultPerSource = 8;
  // How long a network that lost a place (or took one and left) first holds
  // off. Long beside a join, so a player let in by sending one connection
  // away joins long before the crowd can come round to it.
  static constexpr std::chrono::milliseconds kDefaultCooldown{10000};
  // The longest hold-off, as a multiple of the first.
  static constexpr unsigned kMostHoldOffDoublings = 5;
  using Clock = std::chrono::steady_clock;

  using Limits = LoginGateLimits;

  // Told that the gate took its connection's place back (for a newcomer, or
  // its wait in the queue ended); the connection must then be closed.
  // Called once, on the thread of whichever call of the gate decided it,
  // with no lock held: it must be quick.
  using Evict = std::function<void()>;
  // What became of a greeting.
  enum class Greeting {
    // The connection holds a login place.
    Admitted,
    // It waits in the queue for one.
    Queued,
    // It has no place: see `Pass::greeted`.
    Refused,
  };

  class Pass {
   public:
    Pass() = default;
    Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)), id_(other.id_) {}
    Pass& operator=(Pass&& other) noexcept {
      if (this != &other) {
        release();
        gate_ = std::exchange(other.gate_, nullptr);
        id_ = other.id_;
      }
      return *this;
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass() { release(); }

    // Gives the place back; nothing when the gate took it back already. A
    // pass given back without `joined` counts as a peer that left.
    void release();
    // Gives the place back for a player that joined the world.
    void joined();
    // The connection said its Hello: it trades its greeting place for a
    // login place, or waits in the queue for one; `wake` is called (once,
    // as an evict is) when the queue gives it its place. Refused when no
    // login place can be had nor waited for: the pass is then no longer
    // held and its evict is called, when it has one. Refused too, the pass
    // still held, when its place was taken back already.
    Greeting greeted(Evict wake = {});
    // Where a greeted pass stands now: Refused once the queue let it go
    // (its evict is called) or its place was taken back.
    Greeting admission();
    // The login is proven: from now on the connection is kept for the time
    // a join takes.
    void logged_in();
    bool held() const { return gate_ != nullptr; }

   private:
    friend class LoginGate;
    Pass(LoginGate* gate, std::uint64_t id) : gate_(gate), id_(id) {}
    void give_back(bool joined);
    LoginGate* gate_ = nullptr;
    std::uint64_t id_ = 0;
  };

  // `clock` (none: the steady clock) is what the hold-off, the login, join
  // and queue times and the eviction budget are measured on. `capacity` is
  // the login places. The gate stands in for the pass's calls to it: a pass
  // must not be used from two threads at once.
  explicit LoginGate(std::size_t capacity, std::size_t per_source = kDefaultPerSource,
                     std::function<Clock::time_point()> clock = {},
                     std::chrono::milliseconds cooldown = kDefaultCooldown, Limits limits = {});
  LoginGate(const LoginGate&) = delete;
  LoginGate& operator=(const LoginGate&) = delete;

  // A greeting place; none when `per_source` connections from `source`
  // (the peer's network, `gate_network_of`; empty: not counted by network)
  // hold greeting places already, or when all are held and none can be
  // taken back for it (see the class). Only a pass given an `evict` can be
  // taken back. The gate must outlive every pass.
  std::optional<Pass> try_enter(std::string_view source = {}, Evict evict = {});
  // Connections holding a place of either kind (those in the queue hold
  // their greeting places).
  std::size_t waiting() const;
  // Connections holding a login place.
  std::size_t logging_in() const;
  // Greeted connections waiting for a login place.
  std::size_t queued() const;

 private:
  struct Entry {
    std::string source;
    Evict evict;
    bool evicted_someone = false;
    // A greeting place's: in the queue, until then.
    std::optional<Clock::time_point> queued_until;
    Evict wake;
    // A login place's: kept until then for the login (or, once proven, the
    // join) to be done; none: not protected.
    std::optional<Clock::time_point> kept_until;
  };
  // What is left of a budget of evictions, as of when.
  struct Budget {
    double rate = 1;
    double burst = 1;
    double left = 1;
    std::optional<Clock::time_point> at;
    // Takes one eviction; false when none is left.
    bool take(Clock::time_point now);
  };
  // One kind of place.
  struct Places {
    std::size_t capacity = 0;
    Budget evictions;
    // By the order they came in: the oldest first.
    std::map<std::uint64_t, Entry> entries;
    std::map<std::string, std::size_t, std::less<>> by_source;
  };
  // A network the gate remembers for leaving without joining.
  struct HoldOff {
    Clock::time_point until;
    // Forgotten then, unless it leaves without joining again.
    Clock::time_point remembered_until;
    unsigned strikes = 0;
    // Until then its greetings queue behind those of networks with no such
    // record.
    Clock::time_point behind_until;
  };
  // Who the gate must call once its lock is let go.
  struct Calls {
    std::vector<Evict> evicts;
    std::vector<Evict> wakes;
    void run();
  };

  Clock::time_point now() const { return clock_ ? clock_() : Clock::now(); }
  // With `mutex_` held.
  // Makes room in the greeting places for one more from `source`, sending
  // one away when it must (its evict in `evicted`); false when there is none
  // to be had.
  bool make_room(std::string_view source, Evict& evicted, bool& took);
  void add(Places& places, std::uint64_t id, Entry entry);
  // Ends the waits in the queue that are over, then hands the queue's first
  // the login places that are free or overstayed.
  void serve(Clock::time_point now, Calls& calls);
  void admit(std::uint64_t id, Entry entry, Clock::time_point now);
  void unqueue(std::uint64_t id, const std::string& source);
  // `left` says the network left a login place without joining: its
  // hold-off grows with each time it does.
  void cool_down(const std::string& source, Clock::time_point now, bool left);
  bool cooling(std::string_view source, Clock::time_point now) const;
  bool left_unjoined(std::string_view source, Clock::time_point now) const;
  bool nobody_waits() const { return queue_.empty() && queue_behind_.empty(); }
  void forget(Places& places, std::map<std::uint64_t, Entry>::iterator entry);
  // Forgets the entry and hands it over.
  Entry take(Places& places, std::map<std::uint64_t, Entry>::iterator entry);
  std::size_t count(const std::map<std::string, std::size_t, std::less<>>& counts, std::string_view source) const;

  std::size_t per_source_;
  std::function<Clock::time_point()> clock_;
  std::chrono::milliseconds cooldown_;
  Limits limits_;
  mutable std::mutex mutex_;
  Places greeting_;
  Places login_;
  // The greeted, in the order they greeted: those from networks without a
  // record of leaving without joining, then those with one.
  std::deque<std::uint64_t> queue_;
  std::deque<std::uint64_t> queue_behind_;
  std::map<std::string, std::size_t, std::less<>> queued_by_source_;
  // Networks of a wider block that bear the mark, counted from the first
  // until the last mark set among them ends.
  struct BlockMarks {
    std::size_t networks = 0;
    Clock::time_point until;
  };
  std::map<std::string, BlockMarks, std::less<>> block_marks_;
  // Networks holding off, or remembered for having done so; past
  // `most_cooling_` those only remembered go first, then the soonest to end.
  std::map<std::string, HoldOff, std::less<>> cooling_;
  std::size_t most_cooling_;
  std::uint64_t next_id_ = 0;
};

struct ConnectionOptions {
  // From accept until the player has joined the world.
  std::chrono::milliseconds login_deadline{30000};
  std::chrono::milliseconds step_period{50};
  // A connection whose bytes wait while the peer's flow control lets none
  // through, with the peer's reader taking nothing, for this long is dropped
  // as one that fell behind, and its place freed.
  std::chrono::milliseconds stall_limit{30000};
  // A warning the peer can cause at will (its requests refused, falling
  // behind the broadcast stream) is logged at most once this often for the
  // connection, with how many times it happened since.
  std::chrono::milliseconds warning_interval{10000};
  // The clock the stall limit and the warning interval are measured on;
  // none: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> clock{};
  // The clock a connection's read share is renewed on (each share lasts a
  // tick of it); none: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> read_clock{};
  // Counts a warning whose occurrences come each on a connection of its own
  // (a refusal ends the connection), keyed across connections; whether a
  // line is due and how many it stands for. None: every one is said.
  std::function<std::optional<uint64_t>(std::string_view key)> across_connections{};
  // The network the peer came from (`gate_network_of`), and the budget the
  // content sent to it is charged to, across every connection of the
  // network; none: each connection is held to its own limit only. Measured
  // on `clock`.
  std::string network{};
  std::shared_ptr<content::NetworkBudget> content_budget{};
};

// Serves one connection until it ends. Success covers every clean ending: a
// disconnect, a rejection the session decided, a kick, the peer finishing its
// stream, a closed broadcast channel. `host` must be the shared state's
// session host; the session takes the player's place in the world from it.
Result<void, ConnectionError> run_connection(std::shared_ptr<net::ByteReader> receive, ConnectionLink& link,
                                             std::shared_ptr<SharedState> shared, SessionHost& host,
                                             LoginGate::Pass pass, ConnectionOptions options = {});

// When a step planned for `due` comes: on a phase of `period` common to
// every connection, or up to 5 ms (a tenth of a short period) nearer to it.
// The steps of all connections thus drift onto the same moments within a
// few periods, and one wake of the network runtime, of the network thread
// and of every client's acknowledgement then serves them all.
std::chrono::steady_clock::time_point on_common_step_phase(std::chrono::steady_clock::time_point due,
                                                           std::chrono::milliseconds period);

// The chunk a block change lands in.
ChunkPos chunk_of_target(const wire::BlockChange& change);

// Bursts in messages of at most 64, in order.
std::vector<wire::ServerMessage> particle_burst_messages(std::vector<wire::ParticleBurst> bursts);

// What a failed read of a client's frame is answered with.
wire::RejectReason protocol_rejection(const ConnectionError& error);

}  // namespace varnok
