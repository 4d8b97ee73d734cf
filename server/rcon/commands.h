// The RCON command set: one authenticated line in, one reply out. Sockets
// live in the session; everything here is plain text and host calls.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/identity/registry.h"
#include "server/rcon/host.h"

namespace varnok::rcon {

class RconClock;

struct LoadedMod {
  std::string mod_id;
  std::string version;
  // Its init.lua failed: the mod is disabled, its content is not in the world.
  bool failed = false;
};

// Shared read-only by the listener and every session.
struct RconContext {
  std::string token;
  std::vector<LoadedMod> loaded_mods;
  RconHost* host = nullptr;
  // Slows down token guessing: a wrong token is answered only after this.
  std::chrono::milliseconds auth_failure_delay{1000};
  // A connection that has not authenticated by then is closed: short, so
  // that local users who open connections and say nothing cannot keep the
  // operator out of the few seats for long.
  std::chrono::milliseconds auth_timeout{5'000};
  // Authenticated sessions open at once; a connection beyond them is told so
  // and closed.
  uint32_t max_sessions = 8;
  // Connections still waiting to authenticate, counted apart from the
  // sessions. Once they are all taken, a newcomer from an address that holds
  // two fewer of them than the most crowded one closes that address's oldest
  // (never one whose line has come); any other newcomer waits in the
  // overflow below. A newcomer never closes a connection for a place it
  // could take itself: that is how a crowd that reconnects at once would
  // come round to the operator before the operator's line arrived.
  uint32_t max_waiting = 16;
  // Newcomers beyond the waiting places, each given `overflow_grace` (at
  // most the auth timeout) to send its line; none of them is ever closed for
  // another, so an operator whose line comes at once is heard however fast
  // others reconnect. Full, a newcomer is told so and closed.
  uint32_t max_overflow = 64;
  std::chrono::milliseconds overflow_grace{2'000};
  // An authenticated session that sends no line for this long is closed: a
  // console left open, or held open on purpose, must not keep its place for
  // good. With every session place taken, a newly authenticated operator
  // takes the place of the session idle the longest instead of being sent
  // away.
  std::chrono::milliseconds idle_timeout{10 * 60'000};
  // A refused or closed connection is logged once per address this often.
  std::chrono::milliseconds refusal_log_interval{10'000};
  // What the times above are measured on; none is the steady clock.
  std::shared_ptr<RconClock> clock{};
};

struct RconReply {
  std::string text;
  bool close = false;
};

// `save` only asks the next tick for a save: the log tells when it landed.
inline constexpr std::string_view kHelp =
    "status | save (only requests one; the log says when it is on disk) | stop | kick <name> [reason] | mods | "
    "rebind <uuid> <pubkey-hex> | allowlist [list|on|off|add <uuid>|remove <uuid>] | quit";

// `line` is trimmed and not empty. Every line of the reply has its control
// characters escaped as the log writes them.
RconReply run_command(std::string_view line, const RconContext& context);

// The rename step for a host that holds the registry: call with its lock held.
Result<RconHost::RenameOutcome, KeySetError> rename_in(IdentityRegistry& registry, std::string_view from,
                                                       std::string_view to);

// Unicode white space runs separate words.
std::vector<std::string> split_words(std::string_view line);
// Strips leading and trailing Unicode white space.
std::string_view trim(std::string_view text);

}  // namespace varnok::rcon
