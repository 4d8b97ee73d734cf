// What a protocol session needs from the server's shared state: whether an
// identity is in the world, and a place in the world for a player who joins.
// The shared state implements it; tests use an in-memory stand-in.
//
// Calls come from connection tasks on any network worker thread, while the
// caller holds the identity registry's lock (and, during a step, the
// allowlist's): an implementation must not take either of those locks.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "core/identity/uuid.h"

namespace varnok {

enum class JoinRefusal : uint8_t {
  Full,         // `max_players` players are in the world already
  AlreadyHere,  // this identity is in the world through another connection
};

class SessionHost {
 public:
  virtual ~SessionHost() = default;

  // Whether a player with this identity is in the world now.
  virtual bool is_player_here(const PlayerUuid& uuid) const = 0;

  // Puts the player in the world. The check against `max_players` and against
  // an identity already present, and the insertion, are one atomic step
  // against every other join: two logins racing for the last place, or for
  // the same identity, never both get in. The number returned names this
  // join alone.
  virtual Result<uint64_t, JoinRefusal> join_player(const PlayerUuid& uuid, std::string_view display_name,
                                                    uint32_t max_players) = 0;

  // Takes the player out of the world, but only when `ticket` is the join
  // that put it there: a stale leave never removes a later join's entries.
  virtual void leave_player(const PlayerUuid& uuid, uint64_t ticket) = 0;
};

// A player's place in the world, held for as long as the player is in it.
// Giving it up (by `leave` or by destruction) takes the player out again, so
// every way a connection ends releases its place exactly once. The host must
// outlive the seat.
class Seat {
 public:
  Seat(SessionHost& host, const PlayerUuid& uuid, uint64_t ticket) : host_(&host), uuid_(uuid), ticket_(ticket) {}
  Seat(const Seat&) = delete;
  Seat& operator=(const Seat&) = delete;
  Seat(Seat&& other) noexcept : host_(other.host_), uuid_(other.uuid_), ticket_(other.ticket_) {
    other.host_ = nullptr;
  }
  Seat& operator=(Seat&& other) noexcept {
    if (this != &other) {
      leave();
      host_ = other.host_;
      uuid_ = other.uuid_;
      ticket_ = other.ticket_;
      other.host_ = nullptr;
    }
    return *this;
  }
  ~Seat() { leave(); }

  void leave() {
    if (host_ == nullptr) return;
    SessionHost* host = host_;
    host_ = nullptr;
    host->leave_player(uuid_, ticket_);
  }

  const PlayerUuid& uuid() const { return uuid_; }
  uint64_t ticket() const { return ticket_; }

 private:
  SessionHost* host_;
  PlayerUuid uuid_;
  uint64_t ticket_;
};

}  // namespace varnok
