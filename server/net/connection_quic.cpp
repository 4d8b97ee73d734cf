#include "server/net/connection_quic.h"

#include <algorithm>
#include <array>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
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

namespace varnok {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kDisconnected = "disconnected";
// How long a closing task waits for the peer to take its last bytes.
constexpr auto kAckWait = std::chrono::seconds(2);
// Items a task handles before it lets the other tasks on its worker have a go.
constexpr int kTurnsPerWake = 64;
constexpr std::size_t kReadChunk = 16 * 1024;
// Task timers end on a common grid of this step: the steps of many
// connections then fall due together and one wake of the workers (and of the
// network thread after them) serves a batch instead of a connection. A step
// comes at most this much late; its schedule stays its own.
constexpr auto kWakeGrain = std::chrono::milliseconds(5);

Clock::time_point on_wake_grid(Clock::time_point when) {
  const auto grain = std::chrono::duration_cast<Clock::duration>(kWakeGrain);
  const auto past = when.time_since_epoch() % grain;
  return past == Clock::duration::zero() ? when : when + (grain - past);
}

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

 private:
  static constexpr std::size_t kSendEvery = 64 * 1024;
  transport::Stream stream_;
  std::size_t staged_ = 0;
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

  bool closing = false;

 private:
  transport::Connection connection_;
  transport::Stream stream_;
  QueueWriter writer_;
};

}  // namespace

namespace {
class QuicTask;
}  // namespace

struct QuicConnectionTasks::Shared {
  Shared(asio::io_context& io, QuicServing s) : runtime(io), serving(std::move(s)) {}

  asio::io_context& runtime;
  QuicServing serving;
  mutable std::mutex mutex;
  std::condition_variable idle;
  std::size_t live = 0;

  // Tasks a broadcast or kick woke, waiting for a worker to schedule them:
  // the thread that sends on a channel (the tick's) pays for one post
  // however many connections listen, and a worker posts to their strands.
  std::mutex woken_mutex;
  std::vector<std::shared_ptr<QuicTask>> woken;
  bool woken_posted = false;
};

namespace {

// One connection from accept to end.
class QuicTask : public std::enable_shared_from_this<QuicTask> {
  using Shared = QuicConnectionTasks::Shared;

 public:
  QuicTask(std::shared_ptr<Shared> shared, transport::Connection connection, LoginGate::Pass pass)
      : shared_(std::move(shared)),
        strand_(asio::make_strand(shared_->runtime)),
        timer_(strand_),
        connection_(std::move(connection)),
        remote_(connection_.remote().to_string()),
        pass_(std::move(pass)),
        accepted_(Clock::now()) {}

  void begin() {
    self_ = shared_from_this();
    connection_.set_waker([weak = weak_from_this()] {
      if (auto task = weak.lock()) task->wake();
    });
  }

 private:
  enum class Phase { Opening, Running, Lingering, Done };

  // From any thread: one pump is posted until it has started.
  void wake() {
    if (scheduled_.exchange(true)) return;
    post_pump();
  }

  // From a channel's sender, with the channel's lock held: the pump is
  // posted later by a worker, so a send costs its thread a flag and a list
  // entry per connection instead of a post.
  void wake_from_channel() {
    if (scheduled_.exchange(true)) return;
    Shared& shared = *shared_;
    bool post = false;
    {
      std::lock_guard lock(shared.woken_mutex);
      shared.woken.push_back(shared_from_this());
      post = !std::exchange(shared.woken_posted, true);
    }
    if (post) asio::post(shared.runtime, [keep = shared_] { schedule_woken(*keep); });
  }

  void post_pump() {
    asio::post(strand_, [self = shared_from_this()] { self->pump(); });
  }

  static void schedule_woken(Shared& shared) {
    std::vector<std::shared_ptr<QuicTask>> woken;
    {
      std::lock_guard lock(shared.woken_mutex);
      woken.swap(shared.woken);
      shared.woken_posted = false;
    }
    for (const std::shared_ptr<QuicTask>& task : woken) task->post_pump();
  }

  void pump() {
    scheduled_.store(false);
    if (phase_ == Phase::Done) return;
    if (auto panicked = catch_panic([&] { step(); })) {
      log::error(kEndpointTarget, "a connection task panicked", {{"remote", remote_}, {"error", *panicked}});
      phase_ = Phase::Done;
    }
    if (phase_ == Phase::Done) finish();
  }

  void step() {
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
    left.login_deadline = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                                   std::chrono::milliseconds(0));
    link_.emplace(connection_, *stream_);
    task_.emplace(*link_, shared_->serving.shared, shared_->serving.host, std::move(pass_), left);
    task_->wake_on_channels([weak = weak_from_this()] {
      if (auto task = weak.lock()) task->wake_from_channel();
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
    for (int turns = 0;; ++turns) {
      // A peer that does not take what it was sent holds back only this task:
      // its acknowledgements wake it again.
      if (held_back()) return;
      if (turns == kTurnsPerWake) return wake();
      auto handled = task_->turn(next);
      if (task_->finished()) {
        if (!handled->ok()) {
          log::warn(kEndpointTarget, "connection failed: " + handled->error().message(), {{"remote", remote_}});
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
    if (auto due = task_->next_due()) arm(*due);
  }

  // True while the peer has not taken enough of what was sent; the
  // acknowledgements that free the backlog then wake the task.
  bool held_back() {
    const auto backlogged = [&] {
      return stream_->unacknowledged() >= shared_->serving.send_buffer && !stream_->acknowledged();
    };
    if (!backlogged()) {
      acknowledgements_wake(false);
      return false;
    }
    acknowledgements_wake(true);
    // An acknowledgement that came before the switch woke nobody.
    if (backlogged()) return true;
    acknowledgements_wake(false);
    return false;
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
      if (auto body = frames_.next()) {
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
      // On the worker's stack: a connection keeps no read buffer between wakes.
      std::array<std::uint8_t, kReadChunk> read_buffer;
      auto n = stream_->try_read(read_buffer);
      if (!n.ok()) {
        reading_ended_ = true;
        item.emplace(ConnectionError::stream(n.error().to_error()));
        return ConnectionTask::Poll::Item;
      }
      if (!*n) return ConnectionTask::Poll::Empty;
      if (**n == 0) {
        frames_.end();
      } else {
        frames_.feed(std::span(read_buffer).first(**n));
      }
    }
  }

  // The timer wakes the task at `due` or a little after; an earlier arming is replaced.
  void arm(Clock::time_point due) {
    const Clock::time_point when = on_wake_grid(due);
    if (armed_ && *armed_ == when) return;
    armed_ = when;
    timer_.expires_at(when);
    timer_.async_wait([weak = weak_from_this()](const std::error_code& ec) {
      if (ec) return;
      if (auto task = weak.lock()) {
        task->armed_.reset();
        task->pump();
      }
    });
  }

  void finish() {
    timer_.cancel();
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
  std::shared_ptr<QuicTask> self_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer timer_;
  std::optional<Clock::time_point> armed_;
  std::atomic<bool> scheduled_{false};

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
  bool reading_ended_ = false;
  bool ack_wakes_ = true;  // the stream's setting until the task changes it
};

}  // namespace

QuicConnectionTasks::QuicConnectionTasks(asio::io_context& runtime, QuicServing serving)
    : shared_(std::make_shared<Shared>(runtime, std::move(serving))) {}

QuicConnectionTasks::~QuicConnectionTasks() {
  wait_idle();
  // Finished tasks a stopped runtime never scheduled: they hold the shared part.
  std::vector<std::shared_ptr<QuicTask>> woken;
  {
    std::lock_guard lock(shared_->woken_mutex);
    woken.swap(shared_->woken);
  }
}

void QuicConnectionTasks::start(transport::Connection connection) {
  auto pass = shared_->serving.gate.try_enter(connection.remote().ip_string());
  if (!pass) {
    log::warn(kEndpointTarget, "refused a connection: too many waiting to log in",
              {{"remote", connection.remote().to_string()}});
    connection.close(0, kTooManyWaitingText);
    return;
  }
  {
    std::lock_guard lock(shared_->mutex);
    ++shared_->live;
  }
  auto task = std::make_shared<QuicTask>(shared_, std::move(connection), std::move(*pass));
  task->begin();
}

void QuicConnectionTasks::wait_idle() {
  std::unique_lock lock(shared_->mutex);
  shared_->idle.wait(lock, [&] { return shared_->live == 0; });
}

std::size_t QuicConnectionTasks::live() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->live;
}

}  // namespace varnok
