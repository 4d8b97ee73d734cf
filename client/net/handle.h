// What the game holds of a live session: the connection's runtime and the two
// channels to and from its session task. `connect_blocking` builds it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "client/cache/content_cache.h"
#include "client/net/connect.h"
#include "client/net/content_total.h"
#include "client/net/events.h"
#include "client/net/runtime.h"
#include "core/identity/key.h"
#include "core/sync.h"
#include "server/net/impair.h"

namespace varnok::client::net {

// What a session has besides its connection.
struct SessionInputs {
  IdentityKey key;
  std::string display_name;
  cache::ContentCache cache;
  mpsc::Sender<NetEvent> events;
  mpsc::Receiver<Command> commands;
  ImpairSettings impair;
  // The runtime it runs on, for the tasks it starts; outlives the session task.
  Runtime* runtime = nullptr;
  // What the server's pushed content holds, shared with the game, which keeps
  // part of it.
  std::shared_ptr<ContentTotal> total = std::make_shared<ContentTotal>();
};

// Everything a session task starts with.
struct SessionStart {
  Connected connected;
  SessionInputs inputs;
};

// Runs on a blocking thread of the runtime until the session ends.
using SessionTask = std::function<void(SessionStart)>;

class NetHandle {
 public:
  NetHandle(std::unique_ptr<Runtime> runtime, mpsc::Receiver<NetEvent> events, mpsc::Sender<Command> commands,
            std::shared_ptr<ContentTotal> total = std::make_shared<ContentTotal>())
      : runtime_(std::move(runtime)),
        events_(std::move(events)),
        commands_(std::move(commands)),
        total_(std::move(total)) {}
  NetHandle(NetHandle&& other) noexcept
      : runtime_(std::move(other.runtime_)),
        events_(std::move(other.events_)),
        commands_(std::move(other.commands_)),
        total_(other.total_),
        closed_(std::exchange(other.closed_, true)) {}
  NetHandle& operator=(NetHandle&&) = delete;
  ~NetHandle() { close(); }

  // Asks the session to leave (dropped when it has already ended), stops
  // taking its events, then shuts the runtime down when the handle owns one,
  // waiting at most 2 s. Once; later commands are dropped.
  void close();

  mpsc::Receiver<NetEvent>& events() { return events_; }
  // Never waits; a command sent after the session ended is dropped.
  void send(Command command);
  // The session's total of pushed content, which the game charges what it keeps of it to.
  ContentTotal& content_total() { return *total_; }
  std::shared_ptr<ContentTotal> shared_content_total() const { return total_; }

 private:
  std::unique_ptr<Runtime> runtime_;
  mpsc::Receiver<NetEvent> events_;
  mpsc::Sender<Command> commands_;
  std::shared_ptr<ContentTotal> total_;
  bool closed_ = false;
};

// Builds the runtime, connects on the calling thread (which must not be one
// of a runtime's), then starts `session` on the runtime and hands back the
// handle. On failure everything built is dropped again, the key included.
Result<NetHandle, NetError> connect_blocking(const varnok::net::SocketAddr& address, IdentityKey key,
                                             std::string display_name, cache::ContentCache cache,
                                             const std::optional<std::filesystem::path>& known_hosts,
                                             ImpairSettings impair, SessionTask session);

}  // namespace varnok::client::net
