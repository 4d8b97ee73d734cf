// The state of one connection task, shared by the units that implement it
// (the handshake and join, the in-world step). Nothing outside the task uses it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/net/frame.h"
#include "core/sync.h"
#include "core/wire/client_message.h"
#include "server/net/chunk_view.h"
#include "server/net/connection.h"
#include "server/net/content_slices.h"
#include "server/net/session.h"
#include "server/net/warning_tally.h"
#include "server/state/reply_slot.h"

namespace varnok {

// A chunk or summary request queued with the shared state and not yet answered.
struct PendingChunk {
  ChunkPos pos;
  bool summary = false;
  uint8_t level = 0;
  // The view's domain visit when asked; an answer from an earlier visit is stale.
  uint64_t visit = 0;
  ReplyReceiver<ChunkReply> reply;
};

// The task is driven from outside: a driver hands it the decoded messages and
// calls `turn` whenever one of its sources may have something, until it has
// finished. `run` is the driver that waits on a thread of its own; the QUIC
// server drives tasks from its network runtime instead.
class ConnectionTask {
 public:
  using Outcome = Result<void, ConnectionError>;
  using Clock = std::chrono::steady_clock;
  using MessageItem = frame::ReaderItem<wire::ClientMessage>;
  // What the message source has: an item (put into the argument), nothing
  // yet, or nothing ever again.
  enum class Poll { Item, Empty, Closed };
  using NextMessage = std::function<Poll(std::optional<MessageItem>&)>;

  ConnectionTask(ConnectionLink& link, std::shared_ptr<SharedState> shared, SessionHost& host, LoginGate::Pass pass,
                 ConnectionOptions options);
  ConnectionTask(const ConnectionTask&) = delete;
  ConnectionTask& operator=(const ConnectionTask&) = delete;
  ~ConnectionTask();

  // Reads `receive` with a frame reader of its own and serves until the end,
  // waiting on the calling thread.
  Outcome run(std::shared_ptr<net::ByteReader> receive);

  // Handles one item of the first source, counted from a random one, that
  // has something: the step timer when due, a message, a kick, a broadcast.
  // None when none had anything. Sends a peer that has not logged in by its
  // deadline away first.
  std::optional<Outcome> turn(const NextMessage& next);
  bool finished() const { return finished_; }
  // Whether the player has joined the world.
  bool in_world() const { return view_.has_value(); }
  // The gate had no login place for the connection's Hello, nor room in
  // its queue (and has sent it away), or the Hello waits in the queue: the
  // gate sends such a connection away only when its wait there is over.
  bool greeting_refused() const { return greeting_refused_ || held_hello_.has_value(); }
  // Who the peer said it is: the display name ("<unnamed>" before the
  // hello) and, once the login is proven, the player.
  std::string display_name() const;
  const std::optional<PlayerUuid>& player() const { return session_.player(); }
  // When the timer or the login deadline next needs a turn without any
  // source having woken the driver; none when neither does.
  std::optional<Clock::time_point> next_due() const;
  // `wake` is called whenever the kick or broadcast channel gets an item or
  // closes (with the channel's lock held: it must be quick), and when the
  // login gate's queue gives the connection its place.
  void wake_on_channels(const std::function<void()>& wake);

  // Once a queue refused the player's share, the requests after it are
  // refused here without its lock until the tick has taken the queue; what
  // was refused here is handed to the queue then, for the player's notice.
  struct ShareGate {
    bool shut = false;
    uint64_t takes = 0;
    size_t held = 0;
  };

 private:
  using Messages = mpsc::Receiver<frame::ReaderItem<wire::ClientMessage>>;

  Outcome loop(Messages& messages);
  // Marks the task finished with `outcome`.
  Outcome end(Outcome outcome);
  Result<void, ConnectionError> write(const wire::ServerMessage& message);
  // A message encoded already.
  Result<void, ConnectionError> write_encoded(std::span<const uint8_t> body);
  Outcome write_all(const std::vector<wire::ServerMessage>& out);

  // Handshake and join (connection.cpp).
  Outcome on_message_item(frame::ReaderItem<wire::ClientMessage> item);
  Outcome on_client_message(const wire::ClientMessage& message);
  // While the Hello waits in the gate's queue: says the Hello once the
  // place has come, and keeps what the peer sends meanwhile for after it
  // (only its end is seen at once). None while nothing changed.
  std::optional<Outcome> wait_for_login_place(const NextMessage& next);
  // Keeps a message that came while the Hello waits, or ends the
  // connection on a failed read.
  Outcome hold_item(MessageItem item);
  void join();
  // Logs "player left" for a connection that joined.
  void log_leave() const;
  void log_player(std::string_view message) const;
  std::vector<wire::ServerMessage> join_messages();
  uint64_t registry_version();

  // In the world (connection_step.cpp). An arm answers none when its source
  // had nothing ready.
  std::optional<Outcome> on_kick_arm();
  std::optional<Outcome> on_broadcast_arm();
  // Items from `first` on were lost: the chunks they touched are asked for again.
  void resync(uint64_t first, uint64_t missed);
  Outcome on_step();
  // The player's domain, sky and centre.
  Outcome follow_player(const std::string& domain, ChunkPos chunk);
  Outcome deliver_answers();
  // Keeps up to `budget` chunk requests in flight.
  void request_chunks(size_t budget);
  // The player's state and dig progress from `entry`, then the outboxes.
  Outcome send_outboxes(const PlayerUuid& player, std::optional<SharedState::PlayerStep>& entry);
  // A distance equal to the granted one is confirmed at the next step, once.
  // A distance that differs from the granted one is applied at once only if
  // none was within the last `kStepsBetweenReshapes` steps; else it waits for
  // the step that ends that pause, the last asked for replacing any that
  // waited.
  Outcome apply_view_distance(const wire::ClientMessage::ViewDistance& asked);
  Outcome grant_view_distance(std::array<uint8_t, 2> distance);
  void apply_request(TickRequest request);
  // Counts one warning the peer caused (`amount`: what it cost, where that
  // is counted), logging it when it is due; `say_warnings` logs those whose
  // interval has passed, or, with `all`, every one counted.
  void warn_counted(std::string_view message, uint64_t amount = 0);
  template <typename T, typename Push>
  bool push_within_share(PlayerQueue<T>& queue, ShareGate& gate, const PlayerUuid& player, Push&& push);
  // Hands what the gates refused to their queues once these were taken, so a
  // flood that stops is counted whole.
  void open_gates(const PlayerUuid& player);
  void say_warnings(bool all);
  // Says, within the bound across connections, that this connection was
  // refused because its identity is already in the world.
  void warn_already_here(const PlayerUuid& uuid) const;
  void warn_content_held();
  void log_warning(const WarningTally::Line& line) const;
  Clock::time_point warning_now() const;

  ConnectionLink& link_;
  std::shared_ptr<SharedState> shared_;
  SessionHost& host_;
  LoginGate::Pass pass_;
  bool greeting_refused_ = false;
  // The Hello waiting in the gate's queue for a login place, and the
  // messages that came after it meanwhile, at most `kHeldWhileQueued`:
  // past those the peer is read no further until the place comes.
  std::optional<wire::ClientMessage> held_hello_;
  std::deque<MessageItem> held_items_;
  static constexpr std::size_t kHeldWhileQueued = 8;
  // How often a Hello in the queue looks whether its place came.
  static constexpr std::chrono::milliseconds kQueueLook{50};
  // The queue let the Hello go: the gate closes the connection.
  bool queue_refused_ = false;
  std::function<void()> wake_;
  ConnectionOptions options_;
  JoinBurst burst_;
  // Whether the kick or broadcast channel may hold something the task has not
  // seen. With a waker on the channels, a sender sets these before it wakes
  // the task, so a turn passes an unchanged channel by without its lock, which
  // every connection's task shares. Declared before the channels they outlive.
  std::atomic<bool> kick_news_{true};
  std::atomic<bool> broadcast_news_{true};
  bool channel_wakes_ = false;
  BroadcastSubscriber broadcast_;
  broadcast::Receiver<KickNotice> kicks_;
  std::minstd_rand rng_;

  Session session_;
  std::optional<ChunkView> view_;
  content::ContentQueue content_;
  // Whether this connection's content was held to its network's budget yet.
  bool content_held_ = false;
  std::vector<PendingChunk> pending_chunks_;
  // Counted up whenever one of the requests is answered or dropped, and the
  // count when the requests were last polled.
  const std::shared_ptr<std::atomic<uint64_t>> settlements_ = std::make_shared<std::atomic<uint64_t>>(0);
  uint64_t settlements_seen_ = 0;
  std::array<uint8_t, 2> granted_{};
  // Reshaping the view walks every position of its areas (milliseconds at
  // the default distances), so a peer changing its mind with every message
  // would cost its thread that walk each time: the view is reshaped at most
  // once in so many steps, about as often as a running player's crosses a
  // chunk's edge.
  static constexpr uint32_t kStepsBetweenReshapes = 20;
  uint32_t steps_since_reshape_ = kStepsBetweenReshapes;
  // A key change checks a signature with the identity registry's lock held,
  // and every login and the tick's identity phase wait for that lock: a
  // player's key changes are taken one in so many steps, those between
  // refused without the registry and counted.
  static constexpr uint32_t kStepsBetweenKeyChanges = 20;
  uint32_t steps_since_key_change_ = kStepsBetweenKeyChanges;
  std::optional<std::array<uint8_t, 2>> distance_waiting_;
  bool confirm_due_ = false;
  uint64_t domain_registry_version_ = 0;
  std::shared_ptr<SharedDomainRegistry> registry_;
  WarningTally warnings_;
  struct Gates {
    ShareGate chats, placements, uses, punches, actions, dialog_events, setting_changes;
  };
  Gates gates_;
  bool finished_ = false;
  // The player took a place in the world: the connection's end is logged as a leave.
  bool joined_ = false;
  Clock::time_point accepted_;
  Clock::time_point next_step_;  // the first tick fires at once
};

}  // namespace varnok
