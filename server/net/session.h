// The server's rule book for one client connection: a state machine fed one
// decoded client message at a time. It checks the message's limits and its
// phase, runs the login (greeting, challenge, signed proof, allowlist,
// registration of a new identity, display-name claim), sends the join burst,
// puts the player in the world, applies signed key changes and turns in-world
// actions into tick requests. It does no input or output: each step returns
// the messages to write, an optional tick request and whether the connection
// is finished.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/identity/error.h"
#include "core/identity/keyset.h"
#include "core/identity/registry.h"
#include "core/identity/uuid.h"
#include "core/pos.h"
#include "core/wire/client_message.h"
#include "core/wire/protocol.h"
#include "core/wire/server_message.h"
#include "server/net/session_host.h"
#include "server/net/tick_request.h"
#include "server/state/allowlist.h"

namespace varnok {

// The phases of a connection, in order; the names appear in rejection texts.
enum class SessionState : uint8_t {
  AwaitingHello,  // new connection; only Hello moves it on
  AwaitingAuth,   // a challenge was issued; waiting for the signed answer
  Authenticated,  // the identity is proven and the join burst sent; content may be fetched
  InWorld,        // the player joined the world
  Closed,         // finished; every further message is ignored
};

std::string_view state_name(SessionState state);

// What the messages of the join burst carry, ready for the session to copy,
// in the order they are sent.
struct JoinBurst {
  wire::ServerMessage::Welcome welcome;
  wire::ServerMessage::MaterialTable materials;
  wire::ServerMessage::ToolTable tools;
  wire::ServerMessage::FluidTable fluids;
  wire::ServerMessage::Sky sky;
  wire::ServerMessage::ActionTable actions;
  wire::ServerMessage::SoundTable sounds;
  wire::ServerMessage::HudScripts hud_scripts;
  wire::ServerMessage::SoundBindings sound_bindings;
  wire::ServerMessage::FontTable fonts;
  wire::ServerMessage::ModSettings settings;
  wire::ServerMessage::PictureTable pictures;
  wire::ServerMessage::Theme theme;
  wire::ServerMessage::CloudDeck cloud_deck;
  wire::ServerMessage::ModelTable models;
};

// Everything of Joined but the player's own uuid.
struct JoinedFields {
  BlockPos spawn;
  uint64_t seed = 0;
  uint64_t tick = 0;
  bool is_operator = false;
};

// Lent by the connection task for one step; the session never keeps it.
struct SessionContext {
  wire::Bytes32 cert_fingerprint{};
  uint32_t max_players = 0;
  // Players in the world now.
  uint32_t player_count = 0;
  const Allowlist& allowlist;
  // Seconds since 1970-01-01 UTC; stamped on new keys and identities.
  int64_t now = 0;
  JoinedFields joined;
  const JoinBurst& join_burst;
};

// What one step asks of the connection task.
struct SessionStep {
  // To be written in order.
  std::vector<wire::ServerMessage> replies;
  std::optional<TickRequest> request;
  // The session closed in this step: write the replies, then end the connection.
  bool close = false;
  // Refused because this identity is in the world through another connection.
  std::optional<PlayerUuid> already_here;
};

// Checks a login proof: the client key's signature over the challenge, the
// certificate fingerprint and the protocol version, then which identity logs
// in. The registry is only looked at.
using LoginVerifier = std::function<Result<identity::LoginProof, IdentityError>(
    const IdentityRegistry& registry, const identity::PublicKey& key, const identity::Challenge& challenge,
    std::span<const uint8_t> binding, uint32_t protocol_version, const identity::Signature& signature)>;

// The server's verifier: the proof is checked, and the key's identity found in
// the registry's key index (a key found nowhere founds a new identity).
Result<identity::LoginProof, IdentityError> verify_login(const IdentityRegistry& registry,
                                                         const identity::PublicKey& key,
                                                         const identity::Challenge& challenge,
                                                         std::span<const uint8_t> binding, uint32_t protocol_version,
                                                         const identity::Signature& signature);

// How many numbered forms of a taken name a login tries ("Name 2" to "Name 99").
inline constexpr uint32_t kNameAttempts = 99;

class Session {
 public:
  Session() = default;
  Session(Session&&) = default;
  Session& operator=(Session&&) = default;

  // One step. The caller holds the registry locked for the whole step, so a
  // login's lookup, registration and name claim happen as one unit. Joining
  // the world takes a place from `host`; the session gives it back when it
  // closes or is destroyed, so the host must outlive the session.
  SessionStep on_client_message(const SessionContext& context, const wire::ClientMessage& message,
                                const LoginVerifier& verifier, IdentityRegistry& registry, SessionHost& host);
  // The step of an in-world message that only asks something of the tick
  // or of the connection (a view distance, content), as `on_client_message`
  // makes it, but without the registry or a context: a client sends those by
  // the hundred thousand, and the registry's lock is every other
  // connection's login and the tick's too. None for any other message, which
  // takes the full step.
  std::optional<SessionStep> on_world_request(const wire::ClientMessage& message);

  SessionState state() const { return state_; }
  // The proven identity, once logged in.
  const std::optional<PlayerUuid>& player() const { return player_; }
  // A session ending: a newcomer's identity that never played is let go
  // (`IdentityRegistry::found`). Call with the registry locked.
  void let_go(IdentityRegistry& registry);
  // The name asked for in Hello; after the login, the name held on this server.
  const std::optional<std::string>& display_name() const { return display_name_; }
  const std::optional<identity::PublicKey>& client_key() const { return client_key_; }

 private:
  SessionStep hello(const SessionContext& context, const wire::ClientMessage::Hello& hello);
  SessionStep login(const SessionContext& context, const wire::ClientMessage::AuthResponse& response,
                    const LoginVerifier& verifier, IdentityRegistry& registry, const SessionHost& host);
  SessionStep join(const SessionContext& context, SessionHost& host, IdentityRegistry& registry);
  SessionStep add_key(const SessionContext& context, const wire::ClientMessage::AddKey& request,
                      IdentityRegistry& registry);
  SessionStep rotate_key(const SessionContext& context, const wire::ClientMessage::RotateKey& request,
                         IdentityRegistry& registry);
  // Closes the session with one Rejected reply, leaving the world if in it.
  SessionStep reject(wire::RejectReason reason);
  SessionStep refuse_already_here(const PlayerUuid& uuid);
  void close();

  SessionState state_ = SessionState::AwaitingHello;
  std::optional<identity::PublicKey> client_key_;
  std::optional<std::string> display_name_;
  // The name asked for when another was given; told to the player on joining.
  std::optional<std::string> name_notice_;
  std::optional<identity::Challenge> challenge_;
  std::optional<PlayerUuid> player_;
  // Logged in as an identity on trial, not played yet.
  bool on_trial_ = false;
  std::optional<Seat> seat_;
};

}  // namespace varnok
