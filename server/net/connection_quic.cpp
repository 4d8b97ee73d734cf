#include "server/net/connection_quic.h"

#include <algorithm>
#include <array>
#include <asio/io_context.hpp>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/net/frame.h"
#include "core/wire/client_message.h"
#include "server/net/connection_task.h"
#include "server/net/task_clock.h"
#include "server/net/warning_tally.h"
#include "server/state/broadcast.h"

namespace varnok {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kDisconnected = "disconnected";
// What a line that counts for every network past those on record says of them.
constexpr std::string_view kPastTheRecord = "past those on record";
// How long a closing task waits for the peer to take its last bytes.
constexpr auto kAckWait = std::chrono::seconds(2);
// Items a task handles before it lets the other tasks on its worker have a go.
constexpr int kTurnsPerWake = 64;
constexpr std::size_t kReadChunk = 16 * 1024;
// What one connection may read and decode in a step period. A player sends
// a few messages a step; a peer sending past this is read no faster, and what
// it sent meanwhile waits in its stream, whose flow-control window is
// extended only as far as was read, so the peer is held back by its own
// window rather than taking the workers from everyone else's messages.
constexpr std::size_t kReadShareMessages = 256;
constexpr std::size_t kReadShareBytes = 64 * 1024;
// A tick: the share is sized to what a player sends in one.
constexpr auto kReadSharePeriod = std::chrono::milliseconds(50);

// Writes never wait: the task checks the backlog before it takes more work.
// What one wake writes is staged on the stream and sent at once at the end,
// so the frames of a step leave in as few packets as they fit in.
class QueueWriter final : public net::ByteWriter {
 public:
  explicit QueueWriter(transport::Stream stream) : stream_(std::move(stream)) {}
  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override {
    if (failed_) return *failed_;
    if (auto staged = stream_.stage(bytes); !staged.ok()) {
      failed_ = staged.error().to_error();
      return *failed_;
    }
    staged_ += bytes.size();
    written_ += bytes.size();
    // A long turn does not hold everything back until its end.
    if (staged_ >= kSendEvery) VARNOK_TRY(flush());
    return bytes.size();
  }
  // Sends what was staged; a refusal fails every later write.
  Status flush() {
    if (failed_) return *failed_;
    if (staged_ == 0) return {};
    staged_ = 0;
    stream_.send_staged();
    return {};
  }
  // Every byte ever written.
  std::uint64_t written() const { return written_; }

 private:
  static constexpr std::size_t kSendEvery = 64 * 1024;
  transport::Stream stream_;
  std::size_t staged_ = 0;
  std::uint64_t written_ = 0;
  std::optional<Error> failed_;
};

// Closing finishes the stream at once; the task then waits, without holding a
// worker, for the peer to take the bytes, and closes the connection after.
class EventLink final : public ConnectionLink {
 public:
  EventLink(transport::Connection connection, transport::Stream stream)
      : connection_(std::move(connection)), stream_(stream), writer_(std::move(stream)) {}

  net::ByteWriter& writer() override { return writer_; }
  void finish_and_close() override {
    (void)writer_.flush();
    (void)stream_.finish();
    closing = true;
  }
  void flush() { (void)writer_.flush(); }
  void start_keep_alive() override { connection_.start_keep_alive(); }
  std::string remote() const override { return connection_.remote().to_string(); }
  const QueueWriter& queue() const { return writer_; }

  bool closing = false;

 private:
  transport::Connection connection_;
  transport::Stream stream_;
  QueueWriter writer_;
};

}  // namespace

struct QuicConnectionTasks::Shared {
  Shared(asio::io_context& io, QuicServing s)
      : clock(TaskClock::create(io)), serving(std::move(s)), gate_warnings(serving.options.warning_interval) {
    if (!serving.options.across_connections) {
      serving.options.across_connections = [this](std::string_view key) -> std::optional<uint64_t> {
        const Clock::time_point now = serving.options.clock ? serving.options.clock() : Clock::now();
        std::lock_guard lock(mutex);
        if (auto line = gate_warnings.add(key, now)) return line->count;
        return std::nullopt;
      };
    }
  }

  // A peer can open connections as fast as it likes: what the gate says of
  // them is said once an interval per network (as the gate counts them),
  // with how many it stands for; past the networks on record, once an
  // interval for all the others together.
  void warn_for_address(std::string_view message, const transport::SocketAddress& remote) {
    const Clock::time_point now = serving.options.clock ? serving.options.clock() : Clock::now();
    std::optional<WarningTally::Line> line;
    {
      std::lock_guard lock(mutex);
      line = gate_warnings.add(std::string(message) + '\n' + gate_network_of(remote), now);
    }
    if (!line) return;
    if (line->key.size() == message.size()) {
      log::warn(kEndpointTarget, message,
                {{"remote", remote.to_string()}, {"networks", kPastTheRecord}, {"count", line->count}});
    } else {
      log::warn(kEndpointTarget, message, {{"remote", remote.to_string()}, {"count", line->count}});
    }
  }

  // The steps of every connection fall due on it; a broadcast or kick wakes
  // its connections through it, so the thread that sends on a channel (the
  // tick's) pays for one post however many connections listen.
  const std::shared_ptr<TaskClock> clock;
  QuicServing serving;
  mutable std::mutex mutex;
  std::condition_variable idle;
  std::size_t live = 0;
  WarningTally gate_warnings;
};

namespace {

// Counted from a task's construction until its memory is given back.
std::atomic<std::size_t> tasks_in_memory_{0};

// One connection from accept to end.
class QuicTask final : public RuntimeTask {
  using Shared = QuicConnectionTasks::Shared;

 public:
  QuicTask(std::shared_ptr<Shared> shared, transport::Connection connection)
      : RuntimeTask(shared->clock),
        shared_(std::move(shared)),
        connection_(std::move(connection)),
        remote_(connection_.remote().to_string()),
        accepted_(Clock::now()) {
    tasks_in_memory_.fetch_add(1, std::memory_order_relaxed);
  }

  // The tally drops only as the memory itself goes back. A task made in
  // one allocation with its reference count would keep its memory for as
  // long as any weak reference to it lives, and never come here at all.
  static void operator delete(void* task) {
    ::operator delete(task);
    tasks_in_memory_.fetch_sub(1, std::memory_order_relaxed);
  }

  // Asks the gate for a place; false, with the connection closed, when the
  // gate has none.
  bool enter(LoginGate& gate) {
    auto pass = gate.try_enter(gate_network_of(connection_.remote()), [weak = weak_from_this()] {
      if (auto task = weak.lock()) static_cast<QuicTask&>(*task).evict();
    });
    if (!pass) {
      shared_->warn_for_address("refused a connection: too many waiting to log in", connection_.remote());
      connection_.close(0, kTooManyWaitingText);
      return false;
    }
    pass_ = std::move(*pass);
    return true;
  }

  void begin() {
    self_ = shared_from_this();
    connection_.set_waker([weak = weak_from_this(), self = this] {
      if (auto task = weak.lock()) {
        self->input_news_.store(true, std::memory_order_release);
        task->wake();
      }
    });
  }

 private:
  enum class Phase { Opening, Running, Lingering, Done };

  void pump() override {
    if (phase_ == Phase::Done) return;
    if (auto panicked = catch_panic([&] { step(); })) {
      log::error(kEndpointTarget, "a connection task panicked", {{"remote", remote_}, {"error", *panicked}});
      phase_ = Phase::Done;
    }
    if (phase_ == Phase::Done) finish();
  }

  // From any thread: the gate gave this connection's place to a newcomer.
  void evict() {
    evicted_.store(true, std::memory_order_release);
    wake();
  }

  void step() {
    // A player who joined before the gate's word came has a place of its own.
    if (evicted_.load(std::memory_order_acquire) && (phase_ == Phase::Opening || phase_ == Phase::Running) &&
        !(task_ && task_->in_world())) {
      shared_->warn_for_address(task_ && task_->greeting_refused()
                                    ? "refused a connection: too many waiting to log in"
                                    : "closed a connection waiting to log in to make room for a newcomer",
                                connection_.remote());
      connection_.close(0, kTooManyWaitingText);
      phase_ = Phase::Done;
      return;
    }
    if (phase_ == Phase::Opening && !open()) return;
    if (phase_ == Phase::Running) run();
    if (phase_ == Phase::Lingering) {
      if (!stream_->acknowledged() && Clock::now() < linger_until_) return arm(linger_until_);
      connection_.close(0, kDisconnected);
      phase_ = Phase::Done;
    }
  }

  // Takes the stream once the peer has opened it; false while it has not.
  bool open() {
    const ConnectionOptions& options = shared_->serving.options;
    auto opened = connection_.try_accept_stream();
    if (!opened.ok()) {
      log::debug(kEndpointTarget, "connection ended before opening its stream",
                 {{"remote", remote_}, {"error", opened.error().message()}});
      phase_ = Phase::Done;
      return false;
    }
    // The login deadline runs from accept, so a peer that never opens its
    // stream is sent away as surely as one that never answers the challenge.
    const Clock::time_point deadline = accepted_ + options.login_deadline;
    if (!*opened) {
      if (Clock::now() < deadline) {
        arm(deadline);
        return false;
      }
      log::info(kEndpointTarget, "connection did not log in in time", {{"remote", remote_}});
      connection_.close(0, kLoginTimeoutText);
      phase_ = Phase::Done;
      return false;
    }
    stream_ = std::move(**opened);
    // Acknowledgements matter only to a task held back by its backlog or
    // lingering over its last bytes; an idle one is not woken by them.
    acknowledgements_wake(false);
    ConnectionOptions left = options;
    left.network = gate_network_of(connection_.remote());
    left.login_deadline = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                                   std::chrono::milliseconds(0));
    link_.emplace(connection_, *stream_);
    task_.emplace(*link_, shared_->serving.shared, shared_->serving.host, std::move(pass_), left);
    // The channel's sender wakes with the channel's lock held: a flag and a
    // list entry per connection, not a post.
    task_->wake_on_channels([weak = weak_from_this()] {
      if (auto task = weak.lock()) task->wake_in_batch();
    });
    phase_ = Phase::Running;
    return true;
  }

  void run() {
    // Whatever this wake wrote leaves together, however the loop ends.
    struct Flush {
      EventLink& link;
      ~Flush() { link.flush(); }
    } flush{*link_};
    const ConnectionTask::NextMessage next = [this](std::optional<ConnectionTask::MessageItem>& item) {
      return next_message(item);
    };
    // A peer whose flow control lets none of what waits through, its reader
    // taking nothing, for the stall limit has stopped reading and loses its
    // place, however little waits.
    if (stalled_out()) {
      log::warn(kEndpointTarget, "dropped a client that stopped reading its stream",
                {{"remote", remote_},
                 {"player", task_->display_name()},
                 {"uuid", task_->player() ? task_->player()->short_form() : ""}});
      connection_.close(0, kBroadcastLagText);
      phase_ = Phase::Done;
      return;
    }
    for (int turns = 0;; ++turns) {
      // A peer that does not take what it was sent holds back only this task:
      // its acknowledgements wake it again, and the stall clock when due.
      if (held_back()) return arm_stall({});
      if (turns == kTurnsPerWake) return yield();
      auto handled = task_->turn(next);
      if (task_->finished()) {
        if (!handled->ok()) {
          report_failure(handled->error());
        } else {
          log::debug(kEndpointTarget, "connection closed", {{"remote", remote_}});
        }
        if (link_->closing) {
          acknowledgements_wake(true);
          phase_ = Phase::Lingering;
          linger_until_ = Clock::now() + kAckWait;
        } else {
          phase_ = Phase::Done;
        }
        return;
      }
      if (!handled) break;
    }
    std::optional<Clock::time_point> due = task_->next_due();
    // A connection that used its read share is read again when the next begins.
    if (share_used_up_ && (!due || share_wake_ < *due)) due = share_wake_;
    arm_stall(due);
  }

  // Whether the read share of this step period has room for another
  // message, or with `bytes`, for that many more bytes; starts a new period
  // once the last is over.
  std::size_t share_left_bytes() {
    renew_share();
    const std::size_t left = kReadShareBytes - std::min(kReadShareBytes, share_bytes_);
    share_used_up_ = left == 0;
    return left;
  }
  bool share_has_message() {
    renew_share();
    share_used_up_ = share_messages_ >= kReadShareMessages;
    return !share_used_up_;
  }
  void renew_share() {
    const auto& clock = shared_->serving.options.read_clock;
    const Clock::time_point now = clock ? clock() : Clock::now();
    if (now < share_ends_) return;
    share_ends_ = now + kReadSharePeriod;
    // The wake for the next share is armed on the steady clock.
    share_wake_ = Clock::now() + kReadSharePeriod;
    share_messages_ = 0;
    share_bytes_ = 0;
    share_used_up_ = false;
  }

  // A connection either side closed with code 0 (the server stopping, a player's client
  // leaving) ends its stream under the task: an ordinary end, not a fault.
  void report_failure(const ConnectionError& error) {
    const std::optional<transport::CloseInfo> closed = connection_.close_info();
    if (closed && closed->kind == transport::CloseInfo::Kind::Application && closed->code == 0) {
      log::info(kEndpointTarget, "connection closed: " + closed->to_string(), {{"remote", remote_}});
      return;
    }
    log::warn(kEndpointTarget, "connection failed: " + error.message(), {{"remote", remote_}});
  }

  // True while the peer has not taken enough of what was sent; the
  // acknowledgements that free the backlog then wake the task.
  bool held_back() {
    const QueueWriter& writer = link_->queue();
    // The peer's acknowledgements only ever shrink the backlog, so the last
    // count plus what was written since bounds it without asking the stream.
    if (backlog_counted_ + (writer.written() - written_when_counted_) < shared_->serving.send_buffer) {
      moving();
      return false;
    }
    const auto backlogged = [&] {
      backlog_counted_ = stream_->unacknowledged();
      written_when_counted_ = writer.written();
      return backlog_counted_ >= shared_->serving.send_buffer && !stream_->acknowledged();
    };
    if (!backlogged()) {
      moving();
      return false;
    }
    acknowledgements_wake(true);
    // An acknowledgement that came before the switch woke nobody.
    if (backlogged()) return true;
    moving();
    return false;
  }
  void moving() { acknowledgements_wake(false); }
  Clock::time_point stall_now() const {
    const auto& clock = shared_->serving.options.clock;
    return clock ? clock() : Clock::now();
  }
  // True once the stream has been blocked by the peer's flow control, with
  // the peer taking nothing, for the stall limit.
  bool stalled_out() {
    const transport::Stream::Flow flow = stream_->flow();
    if (!flow.blocked) {
      stalled_since_.reset();
      return false;
    }
    const Clock::time_point now = stall_now();
    if (!stalled_since_ || flow.limit != limit_when_stalled_) {
      if (!stalled_since_) log::debug(kEndpointTarget, "the client's flow control holds the stream", {{"remote", remote_}});
      stalled_since_ = now;
      limit_when_stalled_ = flow.limit;
    }
    return now - *stalled_since_ >= shared_->serving.options.stall_limit;
  }
  // Arms the clock for `due`, or sooner for the stall limit while the
  // stream is blocked.
  void arm_stall(std::optional<Clock::time_point> due) {
    if (stalled_since_) {
      const auto left = *stalled_since_ + shared_->serving.options.stall_limit - stall_now();
      const Clock::time_point limit = Clock::now() + std::max(left, Clock::duration::zero());
      if (!due || limit < *due) due = limit;
    }
    if (due) arm(*due);
  }
  void acknowledgements_wake(bool on) {
    if (ack_wakes_ == on) return;
    ack_wakes_ = on;
    stream_->wake_on_acknowledgements(on);
  }

  // The message arm's source: frames cut from what the stream has.
  ConnectionTask::Poll next_message(std::optional<ConnectionTask::MessageItem>& item) {
    if (reading_ended_) return ConnectionTask::Poll::Closed;
    for (;;) {
      if (!frames_.wants_bytes() && !share_has_message()) return ConnectionTask::Poll::Empty;
      if (auto body = frames_.next()) {
        ++share_messages_;
        if (!body->ok()) {
          reading_ended_ = true;
          item.emplace(std::move(*body).error());
          return ConnectionTask::Poll::Item;
        }
        auto message = wire::decode_client_message(body->value());
        if (!message.ok()) {
          reading_ended_ = true;
          item.emplace(ConnectionError::from_wire(std::move(message).error()));
        } else {
          item.emplace(std::move(message).value());
        }
        return ConnectionTask::Poll::Item;
      }
      // What is left unread stays in the stream until the next share.
      const std::size_t room = share_left_bytes();
      if (room == 0) return ConnectionTask::Poll::Empty;
      // Nothing came in since the stream was last found empty.
      if (!input_news_.exchange(false, std::memory_order_acq_rel)) return ConnectionTask::Poll::Empty;
      // On the worker's stack: a connection keeps no read buffer between wakes.
      std::array<std::uint8_t, kReadChunk> read_buffer;
      auto n = stream_->try_read(std::span(read_buffer).first(std::min(room, kReadChunk)));
      if (!n.ok()) {
        reading_ended_ = true;
        item.emplace(ConnectionError::stream(n.error().to_error()));
        return ConnectionTask::Poll::Item;
      }
      if (!*n) return ConnectionTask::Poll::Empty;
      // More may have come than one read takes.
      input_news_.store(true, std::memory_order_release);
      if (**n == 0) {
        frames_.end();
      } else {
        share_bytes_ += **n;
        frames_.feed(std::span(read_buffer).first(**n));
      }
    }
  }

  void finish() {
    disarm();
    // Ends the connection unless it has ended, as the end of its task must.
    connection_.close(0, {});
    task_.reset();
    link_.reset();
    pass_.release();
    {
      std::lock_guard lock(shared_->mutex);
      --shared_->live;
      shared_->idle.notify_all();
    }
    // The caller holds a reference of its own until it returns.
    self_.reset();
  }

  std::shared_ptr<Shared> shared_;
  // The task owns itself from `begin` until it has finished.
  std::shared_ptr<RuntimeTask> self_;

  transport::Connection connection_;
  const std::string remote_;
  LoginGate::Pass pass_;
  const Clock::time_point accepted_;
  Phase phase_ = Phase::Opening;
  Clock::time_point linger_until_{};

  std::optional<transport::Stream> stream_;
  std::optional<EventLink> link_;
  std::optional<ConnectionTask> task_;
  frame::FrameAssembler frames_;
  // Set by the connection's waker before it wakes the task: the stream may
  // have something the task has not read. Reads stop while it is clear.
  std::atomic<bool> input_news_{true};
  bool reading_ended_ = false;
  // This step period's read share: when it ends, and what was taken of it.
  Clock::time_point share_ends_{};
  Clock::time_point share_wake_{};
  std::size_t share_messages_ = 0;
  std::size_t share_bytes_ = 0;
  bool share_used_up_ = false;
  std::atomic<bool> evicted_{false};
  // Since when, on the stall clock, the stream has been blocked by the peer's
  // flow control, and the limit that flow control set then.
  std::optional<Clock::time_point> stalled_since_;
  std::uint64_t limit_when_stalled_ = 0;
  bool ack_wakes_ = true;  // the stream's setting until the task changes it
  // The backlog when last counted, and the bytes written by then.
  std::uint64_t backlog_counted_ = 0;
  std::uint64_t written_when_counted_ = 0;
};

}  // namespace

QuicConnectionTasks::QuicConnectionTasks(asio::io_context& runtime, QuicServing serving)
    : shared_(std::make_shared<Shared>(runtime, std::move(serving))) {
  if (!shared_->serving.options.content_budget)
    shared_->serving.options.content_budget = std::make_shared<content::NetworkBudget>();
}

QuicConnectionTasks::~QuicConnectionTasks() {
  wait_idle();
  shared_->clock->stop();
}

void QuicConnectionTasks::start(transport::Connection connection) {
  // Not one allocation with its count: the clock holds a task's weak
  // reference until the time it was armed for, up to the stall limit after
  // it ended, and a task's few kilobytes must not stay that long with it.
  std::shared_ptr<QuicTask> task(new QuicTask(shared_, std::move(connection)));
  if (!task->enter(shared_->serving.gate)) return;
  {
    std::lock_guard lock(shared_->mutex);
    ++shared_->live;
  }
  task->begin();
}

void QuicConnectionTasks::handshake_refused(const transport::SocketAddress& remote) {
  shared_->warn_for_address(kHandshakeRefusedText, remote);
}

void QuicConnectionTasks::wait_idle() {
  std::unique_lock lock(shared_->mutex);
  shared_->idle.wait(lock, [&] { return shared_->live == 0; });
}

std::size_t QuicConnectionTasks::tasks_in_memory() { return tasks_in_memory_.load(std::memory_order_relaxed); }

std::size_t QuicConnectionTasks::live() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->live;
}

}  // namespace varnok
