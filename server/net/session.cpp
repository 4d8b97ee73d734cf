/*
 * Answers decoded client messages by phase: hello stores the client's key, wanted name and a fresh
 * challenge, login spends that challenge and fixes the player's identity, and join trades the
 * identity for a seat in the world. Handlers hand back a SessionStep and touch shared state
 * through the registry and host lent for the call. A refusal in the handshake goes through reject,
 * which closes the session and gives up the seat, while a refused key change is answered and the
 * player stays. In the world, actions become tick requests, either in the full step or in
 * on_world_request, which needs no registry.
 */
#include "server/net/session.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "core/crypto.h"
#include "core/log.h"
#include "core/wire/limits.h"

namespace varnok {

namespace {

using M = wire::ClientMessage;
using S = wire::ServerMessage;
using Reason = wire::RejectReason;

constexpr std::string_view kLogTarget = "varnok_server::transport::session";

// Sent to the client word for word; session_test.cpp spells the whole text out, so a new wording
// has to be changed there too.
constexpr std::string_view kRetired = "BlockDelta was retired in Task 09; use StartDig or Place";
// A connection that found its identity already in the world: letting both in
// would leave two connections sharing one player, and the first to leave
// would take the other's place in the world with it.
constexpr std::string_view kAlreadyHere = "this identity is already in the world through another connection";

// Compares exact types, so T must already be stripped of const and reference, as the decay in
// tick_request_of does.
template <typename T, typename... Ts>
constexpr bool is_one_of = (std::is_same_v<T, Ts> || ...);

// The tick request an in-world action message asks for; nothing for every
// other message.
std::optional<TickRequest> tick_request_of(const wire::ClientMessage& message) {
  // The lambda is instantiated for each message alternative and its branches return different
  // types, hence the spelled-out return type.
  return std::visit(
      [](const auto& m) -> std::optional<TickRequest> {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, M::StartDig>) {
          return TickRequest{TickRequest::Dig{m.pos}};
        } else if constexpr (std::is_same_v<T, M::CancelDig>) {
          // A dig request without a position is how a cancel travels: StartDig at {4, -5, 6} gives
          // Dig{{4, -5, 6}}, CancelDig gives Dig{}.
          return TickRequest{TickRequest::Dig{}};
        } else if constexpr (is_one_of<T, M::Chat, M::SelectTool, M::Place, M::Use, M::Punch, M::Action,
                                       M::DialogEvent, M::SwapOffhand, M::SelectSlot, M::SetSetting,
                                       M::PlayerInput>) {
          // These messages are their own request and are carried over whole. A message type
          // missing from this list falls to the last branch, and an in-world client sending it is
          // then rejected unless on_client_message handles it earlier.
          return TickRequest{m};
        } else {
          return std::nullopt;
        }
      },
      message.value);
}

Reason key_refused(std::string text) { return Reason{Reason::KeyRefused{std::move(text)}}; }

// An absent commitment stays absent instead of becoming a default value, so the registry can tell
// a key without a successor from one that has it.
std::optional<KeyCommitment> commitment_of(const std::optional<wire::Bytes32>& bytes) {
  if (!bytes) return std::nullopt;
  return KeyCommitment{*bytes};
}

}  // namespace

std::string_view state_name(SessionState state) {
  switch (state) {
    case SessionState::AwaitingHello: return "AwaitingHello";
    case SessionState::AwaitingAuth: return "AwaitingAuth";
    case SessionState::Authenticated: return "Authenticated";
    case SessionState::InWorld: return "InWorld";
    case SessionState::Closed: return "Closed";
  }
  // Reached just for a value outside the enum. With no default label in the switch, compilers can
  // warn when a new phase has no name here.
  return "Closed";
}

Result<identity::LoginProof, IdentityError> verify_login(const IdentityRegistry& registry,
                                                         const identity::PublicKey& key,
                                                         const identity::Challenge& challenge,
                                                         std::span<const uint8_t> binding, uint32_t protocol_version,
                                                         const identity::Signature& signature) {
  // The lambda borrows the registry by reference, which is enough because the lookup is a local
  // that ends with this call.
  identity::KeyLookup lookup = [&registry](const identity::PublicKey& k) { return registry.uuid_for_key(k); };
  return identity::verify_login_proof(lookup, key, challenge, binding, protocol_version, signature);
}

SessionStep Session::on_client_message(const SessionContext& context, const wire::ClientMessage& message,
                                       const LoginVerifier& verifier, IdentityRegistry& registry,
                                       SessionHost& host) {
  // The close flag stays false here too: the closing was reported in the step that did it.
  if (state_ == SessionState::Closed) return {};
  // Runs before the phase is looked at, so a 600-byte chat sent as the first message is refused
  // for its length and not for its phase.
  if (auto checked = wire::check_client_message(message); !checked.ok())
    return reject(Reason{Reason::ProtocolError{checked.error().message()}});

  const auto& value = message.value;
  if (std::holds_alternative<M::BlockDelta>(value)) return reject(Reason{Reason::ProtocolError{std::string(kRetired)}});
  // Leaving gets no reply. close() gives up the seat within this step, so the player is out of the
  // world before the connection has ended.
  if (std::holds_alternative<M::Disconnect>(value)) {
    close();
    SessionStep left;
    left.close = true;
    return left;
  }

  // A break in any case means the message does not belong to the phase and leads to the rejection
  // at the end.
  switch (state_) {
    case SessionState::AwaitingHello:
      if (const auto* hello_message = std::get_if<M::Hello>(&value)) return hello(context, *hello_message);
      break;
    case SessionState::AwaitingAuth:
      if (const auto* response = std::get_if<M::AuthResponse>(&value))
        return login(context, *response, verifier, registry, host);
      break;
    case SessionState::Authenticated:
      // Accepted with an empty step: the connection serves the content itself, and the phase stays
      // as it is.
      if (std::holds_alternative<M::ContentRequest>(value)) return {};
      if (std::holds_alternative<M::JoinWorld>(value)) return join(context, host, registry);
      break;
    case SessionState::InWorld:
      if (std::holds_alternative<M::ContentRequest>(value) || std::holds_alternative<M::ViewDistance>(value))
        return {};
      if (const auto* request = std::get_if<M::AddKey>(&value)) return add_key(context, *request, registry);
      if (const auto* request = std::get_if<M::RotateKey>(&value)) return rotate_key(context, *request, registry);
      // What is left and is no action, such as a second JoinWorld, yields nothing here and is
      // rejected by name below.
      if (std::optional<TickRequest> request = tick_request_of(message)) {
        SessionStep requested;
        requested.request = std::move(request);
        return requested;
      }
      break;
    case SessionState::Closed: break;
  }

  // Built before reject() runs, because that sets the state to Closed and the text would then name
  // the wrong phase.
  std::string text = std::string(message.name()) + " is not valid in phase " + std::string(state_name(state_));
  return reject(Reason{Reason::ProtocolError{std::move(text)}});
}

std::optional<SessionStep> Session::on_world_request(const wire::ClientMessage& message) {
  // Returning nothing tells the caller to take the full step; the session is unchanged by then.
  if (state_ != SessionState::InWorld) return std::nullopt;
  std::optional<TickRequest> request = tick_request_of(message);
  // The connection serves these itself; the session has nothing to add.
  const bool served_by_connection = std::holds_alternative<M::ViewDistance>(message.value) ||
                                    std::holds_alternative<M::ContentRequest>(message.value);
  // The kind of message is settled before its limits, so a message declined here is left for the
  // full step to check and answer.
  if (!request && !served_by_connection) return std::nullopt;
  if (auto checked = wire::check_client_message(message); !checked.ok())
    return reject(Reason{Reason::ProtocolError{checked.error().message()}});
  SessionStep requested;
  // For a view distance or content request this is empty, yet the step itself is present: handled,
  // with nothing for the tick.
  requested.request = std::move(request);
  return requested;
}

SessionStep Session::hello(const SessionContext& context, const wire::ClientMessage::Hello& hello) {
  // Comes first so that a client of another version learns that even when the server is full. The
  // reason holds the server's version, then the client's.
  if (hello.protocol != wire::PROTOCOL_VERSION)
    return reject(Reason{Reason::VersionMismatch{wire::PROTOCOL_VERSION, hello.protocol}});
  // With a limit of 8, a count of 7 passes and 8 is refused. This takes no place; join() decides
  // for good.
  if (context.player_count >= context.max_players) return reject(Reason{Reason::ServerFull{context.max_players}});
  auto key = identity::public_key_from_bytes(hello.public_key);
  if (!key.ok()) return reject(key_refused("malformed public key"));

  identity::Challenge challenge{};
  // A buffer that was not filled with random bytes must not go out as a challenge, so a failed
  // draw ends the session. The cause goes to the log, and the client gets a general text.
  if (Status drawn = fill_secure_random(challenge); !drawn.ok()) {
    log::error_chain(kLogTarget, "could not draw a login challenge: ", drawn.error());
    return reject(key_refused("the server could not draw a login challenge"));
  }
  // Stored after the last check, so a refused Hello leaves nothing behind. The key is merely
  // claimed at this point and the name merely asked for.
  challenge_ = challenge;
  client_key_ = key.value();
  display_name_ = hello.display_name;
  state_ = SessionState::AwaitingAuth;

  SessionStep step;
  step.replies.emplace_back(S::ServerHello{wire::PROTOCOL_VERSION, context.cert_fingerprint});
  step.replies.emplace_back(S::AuthChallenge{challenge});
  return step;
}

SessionStep Session::login(const SessionContext& context, const wire::ClientMessage::AuthResponse& response,
                           const LoginVerifier& verifier, IdentityRegistry& registry, const SessionHost& host) {
  // hello() sets both before the phase that leads here; the check keeps the dereferences below
  // valid.
  if (!challenge_ || !client_key_) return reject(key_refused("no challenge outstanding"));
  // Spent whatever follows: one challenge answers one attempt.
  identity::Challenge challenge = *challenge_;
  challenge_.reset();

  // Fingerprint and version come from the server's side, not from the message, so a signature made
  // over another certificate's fingerprint does not verify.
  auto proof = verifier(registry, *client_key_, challenge, context.cert_fingerprint, wire::PROTOCOL_VERSION,
                        response.signature.bytes);
  // The verifier's own error is not passed on: the client reads the same text whichever part of
  // the proof failed.
  if (!proof.ok()) return reject(key_refused("authentication failed"));
  const PlayerUuid uuid = proof->uuid;

  // Waits for the proof, since the uuid is not proven before it, and comes before the registry is
  // changed, so a refused stranger is not filed.
  if (context.allowlist.on && !context.allowlist.players.contains(uuid))
    return reject(Reason{Reason::NotAllowlisted{}});
  // An early answer that spares the name claim. Two logins that both pass here before either joins
  // are told apart by join_player.
  if (host.is_player_here(uuid)) return refuse_already_here(uuid);

  // The key derives the uuid of an identity that no longer lists it: not a
  // new player, and not one this key may speak for.
  if (proof->is_new && registry.contains(uuid)) return reject(key_refused("authentication failed"));
  const std::string asked = display_name_.value_or(std::string());
  // A newcomer is filed only with a name granted; nothing is kept for a
  // refused one.
  auto claimed = proof->is_new ? registry.found(KeySet::new_root(*client_key_, std::nullopt, context.now), asked,
                                                kNameAttempts)
                               : registry.claim_name(asked, uuid, kNameAttempts);
  if (!claimed.ok()) {
    const KeySetError& error = claimed.error();
    if (error.kind == KeySetError::Kind::NameTaken) return reject(Reason{Reason::NameClaimed{asked}});
    return reject(key_refused(error.message()));
  }
  // Must precede the move below, which takes the string out of `claimed`. join() turns the kept
  // name into a notice.
  if (claimed.value() != asked) name_notice_ = asked;
  display_name_ = std::move(claimed).value();
  // A known identity can be on trial too, when another connection founded it and none has joined
  // yet. This session then holds it as well, so the first of them to end does not take it away.
  on_trial_ = proof->is_new || registry.hold_unplayed(uuid);

  player_ = uuid;
  state_ = SessionState::Authenticated;

  const JoinBurst& burst = context.join_burst;
  SessionStep step;
  // One slot for each message below. The order of the lines is the order of sending, and a test
  // compares it name by name.
  step.replies.reserve(15);
  step.replies.emplace_back(burst.welcome);
  step.replies.emplace_back(burst.materials);
  step.replies.emplace_back(burst.tools);
  step.replies.emplace_back(burst.fluids);
  step.replies.emplace_back(burst.sky);
  step.replies.emplace_back(burst.actions);
  step.replies.emplace_back(burst.sounds);
  step.replies.emplace_back(burst.hud_scripts);
  step.replies.emplace_back(burst.sound_bindings);
  step.replies.emplace_back(burst.fonts);
  step.replies.emplace_back(burst.settings);
  step.replies.emplace_back(burst.pictures);
  step.replies.emplace_back(burst.theme);
  step.replies.emplace_back(burst.cloud_deck);
  step.replies.emplace_back(burst.models);
  return step;
}

SessionStep Session::join(const SessionContext& context, SessionHost& host, IdentityRegistry& registry) {
  if (!player_) return reject(key_refused("not authenticated"));

  // The limit is checked again here, as one step with taking the place: the
  // count seen at Hello is stale by now, and any number of logins may have
  // passed that check together.
  auto ticket = host.join_player(*player_, display_name_.value_or("<unnamed>"), context.max_players);
  if (!ticket.ok()) {
    if (ticket.error() == JoinRefusal::Full) return reject(Reason{Reason::ServerFull{context.max_players}});
    return refuse_already_here(*player_);
  }
  // Taken as soon as the ticket is there: from here on the seat's destructor gives the place back
  // however the session ends.
  seat_.emplace(host, *player_, ticket.value());
  state_ = SessionState::InWorld;
  // Waits for the join to succeed, so a newcomer turned away from a full world is still on trial
  // and can be let go.
  if (on_trial_) registry.played(*player_);
  on_trial_ = false;

  SessionStep step;
  // Tick stands before seed here, while JoinedFields declares seed first. Both are 64-bit numbers,
  // so a swap could go unnoticed by the compiler.
  step.replies.emplace_back(S::Joined{*player_, context.joined.spawn, context.joined.tick,
                                      context.joined.is_operator, context.joined.seed});
  if (name_notice_) {
    std::string asked = std::move(*name_notice_);
    name_notice_.reset();
    std::string notice = "`" + asked + "` is already somebody else's name on this server; you are `" +
                         display_name_.value_or(std::string()) + "` here";
    // Sent after Joined and without a sender, which marks it as the server's own line.
    step.replies.emplace_back(S::Chat{std::nullopt, std::move(notice)});
  }
  return step;
}

SessionStep Session::add_key(const SessionContext& context, const wire::ClientMessage::AddKey& request,
                             IdentityRegistry& registry) {
  if (!player_) return reject(key_refused("not authenticated"));
  auto new_key = identity::public_key_from_bytes(request.new_key);
  auto signer = identity::public_key_from_bytes(request.signer_key);
  SessionStep step;
  // The registry is not asked about keys that do not parse. The refusal is put into the step
  // directly, not through reject(), so the player stays in the world.
  if (!new_key.ok() || !signer.ok()) {
    step.replies.emplace_back(S::Rejected{key_refused("malformed key or signature")});
    return step;
  }
  // The request names its signer, which need not be the key this session logged in with; the
  // registry judges whether that key may add others. Success is silent: the step stays empty.
  auto added = registry.add_key(*player_, AddKeyRequest{signer.value(), new_key.value(),
                                                        commitment_of(request.successor), request.signature.bytes,
                                                        context.now});
  if (!added.ok())
    step.replies.emplace_back(S::Rejected{key_refused("key addition refused: " + added.error().message())});
  return step;
}

SessionStep Session::rotate_key(const SessionContext& context, const wire::ClientMessage::RotateKey& request,
                                IdentityRegistry& registry) {
  if (!player_ || !client_key_) return reject(key_refused("not authenticated"));
  auto proposed = identity::public_key_from_bytes(request.new_key);
  SessionStep step;
  if (!proposed.ok()) {
    step.replies.emplace_back(S::Rejected{key_refused("malformed key or signature")});
    return step;
  }
  // The session keeps the key it logged in with as its signing key, even
  // after rotating away from it: the login it proved still stands.
  auto rotated = registry.rotate_key(*player_, RotateKeyRequest{*client_key_, proposed.value(),
                                                                commitment_of(request.next_commitment),
                                                                request.signature.bytes, context.now});
  if (!rotated.ok())
    step.replies.emplace_back(S::Rejected{key_refused("rotation refused: " + rotated.error().message())});
  return step;
}

SessionStep Session::refuse_already_here(const PlayerUuid& uuid) {
  // The refused session holds no seat of its own, so closing it leaves the other connection's
  // player where it is.
  SessionStep step = reject(key_refused(std::string(kAlreadyHere)));
  step.already_here = uuid;
  return step;
}

SessionStep Session::reject(wire::RejectReason reason) {
  close();
  SessionStep step;
  // GCC 12 at -O3 takes the moved reason's alternatives that hold nothing for uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  step.replies.emplace_back(S::Rejected{std::move(reason)});
#pragma GCC diagnostic pop
  step.close = true;
  return step;
}

// Does nothing for a session that joined or did not log in, and nothing on a second call. close()
// cannot do this work, having no registry at hand, so whoever ends the session must call it.
void Session::let_go(IdentityRegistry& registry) {
  if (on_trial_ && player_) registry.let_go_unplayed(*player_);
  on_trial_ = false;
}

void Session::close() {
  state_ = SessionState::Closed;
  // A closed session leaves the world at once: its connection is ending, and
  // the place must be free for the next login.
  seat_.reset();
}

}  // namespace varnok
