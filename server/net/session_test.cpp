/*
 * Plays connections message by message against Session, with an identity registry, the server's
 * own verifier and an in-memory host, and checks the replies, request, close flag and phase that
 * come out. The helpers build on one another: hello sends the greeting, login also signs the
 * challenge, enter also joins, and reach stops at a given phase. Sessions of one test share its
 * registry and host and so meet as connections of one server would. The context is rebuilt from
 * the fixture's fields for each step, so changing a field takes effect with the next message.
 * KeyChangeTest adds a player who is already in the world.
 */
#include "server/net/session.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/identity/test_keys.h"
#include "core/wire/server_message.h"
#include "server/net/testing/fake_session_host.h"

namespace varnok {

namespace wire {
// Failures show the reason as the player would read it.
void PrintTo(const RejectReason& reason, std::ostream* os) { *os << reason.message(); }
}  // namespace wire

namespace {

using M = wire::ClientMessage;
using S = wire::ServerMessage;
using Reason = wire::RejectReason;
using testing::TestKey;
using testing::test_key;

// Serves as fingerprint, content hash or key bytes, wherever a test needs a recognisable 32-byte
// value.
wire::Bytes32 filled(uint8_t byte) {
  wire::Bytes32 out;
  out.fill(byte);
  return out;
}

// The few fields set here differ from their defaults, so a burst message that was left empty
// instead of copied shows up in the login test.
JoinBurst sample_burst() {
  JoinBurst burst;
  burst.welcome.mod_set = 0x1122334455667788;
  burst.welcome.mods.push_back(wire::WelcomeMod{"base", "1.0.0", filled(7)});
  burst.tools.tools.push_back(wire::ToolEntry{"pick", "Pick", "block", true});
  burst.sky.day_length = 24000;
  burst.sky.world_position = {250000000000000, 0, 0};
  return burst;
}

// Reduces a step to its reply names, so that one comparison covers which messages were sent, how
// many and in what order.
std::vector<std::string_view> names_of(const SessionStep& step) {
  std::vector<std::string_view> names;
  for (const S& reply : step.replies) names.push_back(reply.name());
  return names;
}

// The reason of a step's only reply, which must be a rejection.
Reason rejection(const SessionStep& step) {
  if (step.replies.size() != 1 || !std::holds_alternative<S::Rejected>(step.replies[0].value)) {
    // ASSERT macros return without a value and cannot be used in a function that returns one, so
    // the failure is recorded and a default reason handed back.
    ADD_FAILURE() << "expected one Rejected reply, got " << step.replies.size() << " replies";
    return Reason{};
  }
  return std::get<S::Rejected>(step.replies[0].value).reason;
}

Reason protocol_error(std::string text) { return Reason{Reason::ProtocolError{std::move(text)}}; }
Reason key_refused(std::string text) { return Reason{Reason::KeyRefused{std::move(text)}}; }

// Repeated here because the constant in session.cpp has internal linkage; both must change
// together.
constexpr std::string_view kAlreadyHere = "this identity is already in the world through another connection";

// GoogleTest builds a new fixture for each test, so registry, host and limits start fresh and no
// test sees another's players.
class SessionTest : public ::testing::Test {
 protected:
  // Holds references to the fixture's allowlist and burst, so it must not outlive the fixture.
  // Seed 42 and tick 900 differ so that swapping them in Joined is noticed, and is_operator is
  // true because false is the default.
  SessionContext context() const {
    return SessionContext{.cert_fingerprint = fingerprint,
                          .max_players = max_players,
                          .player_count = player_count,
                          .allowlist = allowlist,
                          .now = 1700000000,
                          .joined = JoinedFields{.spawn = {0, 1, 0}, .seed = 42, .tick = 900, .is_operator = true},
                          .join_burst = burst};
  }

  // The context is a temporary that lasts until the call returns, which suffices because the
  // session does not keep it.
  SessionStep step(Session& session, const wire::ClientMessage& message) {
    return session.on_client_message(context(), message, verifier, registry, host);
  }

  SessionStep hello(Session& session, const TestKey& key, const std::string& name) {
    return step(session, M::Hello{wire::PROTOCOL_VERSION, key.pub.bytes(), name});
  }

  // Hello, then the answer signed over `binding` (the real fingerprint unless given).
  SessionStep login(Session& session, const TestKey& key, const std::string& name,
                    std::optional<wire::Bytes32> binding = std::nullopt) {
    SessionStep greeted = hello(session, key, name);
    // Checked before replies[1] is read below; a refused Hello has a single reply.
    if (greeted.replies.size() != 2) {
      ADD_FAILURE() << "Hello was not answered with a challenge";
      return greeted;
    }
    // A reference into `greeted`, which must stay alive until the signature is made.
    const auto& challenge = std::get<S::AuthChallenge>(greeted.replies[1].value).challenge;
    const wire::Bytes32 bound = binding.value_or(fingerprint);
    // The server verifies against its own fingerprint, so signing over any other `binding` gives a
    // well-formed signature that fails the login.
    auto signature = key.sign(identity::auth_challenge_message(challenge, bound, wire::PROTOCOL_VERSION));
    return step(session, M::AuthResponse{wire::Signature{signature}});
  }

  // Logs in and joins; the Joined step.
  SessionStep enter(Session& session, const TestKey& key, const std::string& name) {
    SessionStep logged_in = login(session, key, name);
    // A failed login is recorded here and the test goes on; JoinWorld then meets a closed session
    // and comes back with an empty step.
    EXPECT_EQ(session.state(), SessionState::Authenticated) << ::testing::PrintToString(names_of(logged_in));
    return step(session, M::JoinWorld{});
  }

  // Brings a new session to `phase` as Alice.
  void reach(Session& session, SessionState phase) {
    if (phase == SessionState::AwaitingAuth) hello(session, alice, "Alice");
    // Relies on the order of the enumerators: Authenticated and InWorld both need the login.
    // login() sends its own Hello, so AwaitingAuth is handled apart, and AwaitingHello needs no
    // message at all.
    if (phase >= SessionState::Authenticated) login(session, alice, "Alice");
    if (phase == SessionState::InWorld) step(session, M::JoinWorld{});
    // A failed ASSERT leaves this helper but not the test that called it, which carries on with
    // the session as it is.
    ASSERT_EQ(session.state(), phase);
  }

  wire::Bytes32 fingerprint = filled(0xC5);
  uint32_t max_players = 8;
  // Set by hand and not tied to the host's players. A test can claim a full server with an empty
  // host, or keep zero here while the host fills up.
  uint32_t player_count = 0;
  Allowlist allowlist;
  JoinBurst burst = sample_burst();
  LoginVerifier verifier = verify_login;
  IdentityRegistry registry;
  // Sessions local to a test body are destroyed before the fixture, so a seat still held at the
  // end finds its host alive.
  testing::FakeSessionHost host;
  TestKey alice = test_key(1);
  TestKey bob = test_key(2);
};

TEST_F(SessionTest, VersionMismatchIsAnsweredFirstEvenWhenFull) {
  player_count = max_players;
  Session session;
  // Version 89 and a full server are both grounds for refusal; the version has to win.
  SessionStep refused = step(session, M::Hello{89, alice.pub.bytes(), "Alice"});
  ASSERT_EQ(refused.replies.size(), 1u);
  // The last two bytes are 0x5C = 92, the server's version, and 0x59 = 89, the client's, in the
  // order the reason holds them.
  EXPECT_EQ(wire::encode_server_message(refused.replies[0]), (std::vector<uint8_t>{0x0A, 0x00, 0x5C, 0x59}));
  EXPECT_TRUE(refused.close);
  EXPECT_EQ(session.state(), SessionState::Closed);
}

TEST_F(SessionTest, HelloRefusals) {
  struct Case {
    const char* what;
    uint32_t players;
    wire::Bytes32 key;
    Reason expected;
  };
  wire::Bytes32 not_a_point = filled(0xFF);
  // Seven players against a limit of 8 pass the count, so that case gets as far as the key; at 8
  // and 9 the count answers first.
  const std::vector<Case> cases = {
      // Full is decided before the key is even looked at.
      {"full", 8, not_a_point, Reason{Reason::ServerFull{8}}},
      {"over full", 9, alice.pub.bytes(), Reason{Reason::ServerFull{8}}},
      {"bad key", 7, not_a_point, key_refused("malformed public key")},
      {"small-order key", 0, filled(0), key_refused("malformed public key")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    player_count = c.players;
    // A refusal closes the session for good, so each case needs its own.
    Session session;
    SessionStep refused = step(session, M::Hello{wire::PROTOCOL_VERSION, c.key, "Alice"});
    EXPECT_EQ(rejection(refused), c.expected);
    EXPECT_TRUE(refused.close);
    EXPECT_EQ(session.state(), SessionState::Closed);
  }
}

TEST_F(SessionTest, HelloIssuesAChallengeAndASecondHelloCloses) {
  Session session;
  SessionStep greeted = hello(session, alice, "Alice");
  ASSERT_EQ(names_of(greeted), (std::vector<std::string_view>{"ServerHello", "AuthChallenge"}));
  const auto& server_hello = std::get<S::ServerHello>(greeted.replies[0].value);
  // Written as a number, so raising the protocol version must be matched here and in the encoded
  // bytes of the version mismatch test.
  EXPECT_EQ(server_hello.protocol, 92u);
  EXPECT_EQ(server_hello.fingerprint, fingerprint);
  EXPECT_FALSE(greeted.close);
  EXPECT_EQ(session.state(), SessionState::AwaitingAuth);
  // The key is remembered from Hello, before any proof; player() is not set until the login
  // succeeds.
  EXPECT_EQ(session.client_key(), alice.pub);

  // Two sessions never share a challenge.
  Session other;
  SessionStep other_greeted = hello(other, bob, "Bob");
  EXPECT_NE(std::get<S::AuthChallenge>(greeted.replies[1].value).challenge,
            std::get<S::AuthChallenge>(other_greeted.replies[1].value).challenge);

  // The phase check refuses this before hello() can draw another challenge or replace the stored
  // key and name.
  SessionStep again = hello(session, alice, "Alice");
  EXPECT_EQ(rejection(again), protocol_error("Hello is not valid in phase AwaitingAuth"));
  EXPECT_TRUE(again.close);
  EXPECT_EQ(session.state(), SessionState::Closed);

  // Closed is final and quiet.
  SessionStep after = step(session, M::Disconnect{});
  EXPECT_TRUE(after.replies.empty());
  // A Disconnect in an open session would set this flag; after closing, the message is ignored and
  // the connection is not told to end twice.
  EXPECT_FALSE(after.close);
  EXPECT_FALSE(after.request);
}

TEST_F(SessionTest, LimitsAreCheckedBeforeThePhase) {
  struct Case {
    const char* what;
    wire::ClientMessage message;
    std::string text;
  };
  // Both ends of the name's range share one wording: 0 bytes and 33 bytes are each reported
  // against the 32-byte limit. The chat is sent where only a Hello is accepted, and its 600 bytes
  // are still what gets reported.
  const std::vector<Case> cases = {
      {"empty name", M::Hello{wire::PROTOCOL_VERSION, alice.pub.bytes(), ""},
       "display_name is 0 bytes, over the 32-byte limit"},
      {"long name", M::Hello{wire::PROTOCOL_VERSION, alice.pub.bytes(), std::string(33, 'a')},
       "display_name is 33 bytes, over the 32-byte limit"},
      // Out of phase as well, but the limit speaks first.
      {"control character", M::Hello{wire::PROTOCOL_VERSION, alice.pub.bytes(), "Al\nice"},
       "display_name holds a control or text-direction character"},
      {"long chat", M::Chat{std::string(600, 'x')}, "chat is 600 bytes, over the 512-byte limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session session;
    SessionStep refused = step(session, c.message);
    EXPECT_EQ(rejection(refused), protocol_error(c.text));
    EXPECT_TRUE(refused.close);
  }
}

TEST_F(SessionTest, ValidLoginSendsTheJoinBurstInOrderThenJoins) {
  Session session;
  SessionStep logged_in = login(session, alice, "Alice");
  // Compares the full sequence, so a message added to the burst, dropped or moved fails here.
  EXPECT_EQ(names_of(logged_in),
            (std::vector<std::string_view>{"Welcome", "MaterialTable", "ToolTable", "FluidTable", "Sky", "ActionTable",
                                           "SoundTable", "HudScripts", "SoundBindings", "FontTable", "ModSettings",
                                           "PictureTable", "Theme", "CloudDeck", "ModelTable"}));
  EXPECT_FALSE(logged_in.close);
  EXPECT_EQ(session.state(), SessionState::Authenticated);
  const auto& welcome = std::get<S::Welcome>(logged_in.replies[0].value);
  EXPECT_EQ(welcome.mod_set, 0x1122334455667788u);
  EXPECT_EQ(welcome.mods, burst.welcome.mods);
  EXPECT_EQ(std::get<S::ToolTable>(logged_in.replies[2].value).tools, burst.tools.tools);
  EXPECT_EQ(std::get<S::Sky>(logged_in.replies[4].value).day_length, 24000u);

  // A first login registers the identity under the key's uuid and the name.
  const PlayerUuid uuid = PlayerUuid::from_public_key(alice.pub);
  // The uuid derived from the first key is the one the session, the registry's key index and the
  // name's holder must agree on.
  EXPECT_EQ(session.player(), uuid);
  EXPECT_EQ(registry.uuid_for_key(alice.pub), uuid);
  EXPECT_EQ(registry.holder_of("Alice"), uuid);
  EXPECT_EQ(session.display_name(), "Alice");
  EXPECT_TRUE(host.players().empty()) << "logging in is not joining";

  SessionStep joined = step(session, M::JoinWorld{});
  ASSERT_EQ(names_of(joined), (std::vector<std::string_view>{"Joined"}));
  const auto& message = std::get<S::Joined>(joined.replies[0].value);
  EXPECT_EQ(message.player, uuid);
  EXPECT_EQ(message.spawn, (BlockPos{0, 1, 0}));
  EXPECT_EQ(message.seed, 42u);
  EXPECT_EQ(message.tick, 900u);
  EXPECT_TRUE(message.is_operator);
  EXPECT_FALSE(joined.close);
  EXPECT_EQ(session.state(), SessionState::InWorld);
  ASSERT_EQ(host.players().size(), 1u);
  // The host learns the name through join_player, so this is the name granted at login.
  EXPECT_EQ(host.players().at(uuid).name, "Alice");

  // A returning player is found by key, not registered again.
  SessionStep left = step(session, M::Disconnect{});
  EXPECT_TRUE(left.close);
  EXPECT_TRUE(left.replies.empty());
  // The session object still exists here, so it is the close that emptied the world and not the
  // destructor. Without that, the next login would be refused as already present.
  EXPECT_TRUE(host.players().empty());
  Session again;
  // Joined without a Chat line also shows that Alice got her own name back; a numbered one would
  // have added the notice.
  EXPECT_EQ(names_of(enter(again, alice, "Alice")), (std::vector<std::string_view>{"Joined"}));
  EXPECT_EQ(again.player(), uuid);
}

TEST_F(SessionTest, FailedProofsCloseAndSpendTheChallenge) {
  // A proof made for another server's certificate.
  Session elsewhere;
  // The signature is Alice's own and covers this session's challenge; the fingerprint of 0x11
  // bytes in place of 0xC5 is all that is wrong with it.
  SessionStep refused = login(elsewhere, alice, "Alice", filled(0x11));
  EXPECT_EQ(rejection(refused), key_refused("authentication failed"));
  EXPECT_TRUE(refused.close);
  EXPECT_FALSE(registry.uuid_for_key(alice.pub)) << "a failed proof registers nobody";

  // A signature by another key, then a second answer to the spent challenge.
  Session session;
  SessionStep greeted = hello(session, alice, "Alice");
  const auto& challenge = std::get<S::AuthChallenge>(greeted.replies[1].value).challenge;
  // Bob signs the right message, but Hello named Alice's key, and that is the key the signature is
  // checked against.
  auto forged = bob.sign(identity::auth_challenge_message(challenge, fingerprint, wire::PROTOCOL_VERSION));
  EXPECT_EQ(rejection(step(session, M::AuthResponse{wire::Signature{forged}})), key_refused("authentication failed"));
  auto genuine = alice.sign(identity::auth_challenge_message(challenge, fingerprint, wire::PROTOCOL_VERSION));
  SessionStep retry = step(session, M::AuthResponse{wire::Signature{genuine}});
  // The answer would have been valid the first time. The closed session stays silent, so the spent
  // challenge is not even consulted.
  EXPECT_TRUE(retry.replies.empty());
  EXPECT_FALSE(retry.close);
  EXPECT_EQ(session.state(), SessionState::Closed);
}

TEST_F(SessionTest, ARetiredKeyCannotFoundItsIdentityAgain) {
  Session first;
  // Joining makes the identity a played one that stays registered, and the Disconnect frees its
  // place. Otherwise the later refusal would be the one for an identity already in the world.
  enter(first, alice, "Alice");
  step(first, M::Disconnect{});
  const PlayerUuid uuid = PlayerUuid::from_public_key(alice.pub);
  // Bob's key now stands for Alice's uuid, and hers is no longer found in the key index.
  ASSERT_TRUE(registry.rebind(uuid, bob.pub, 1700000001).ok());

  // Alice's key now derives a uuid that exists but does not list the key.
  Session session;
  // The lookup finds no identity for the key, so the proof counts as new, but the uuid derived
  // from it is already registered. login() refuses that combination before it files anything.
  EXPECT_EQ(rejection(login(session, alice, "Alice")), key_refused("authentication failed"));
  EXPECT_EQ(registry.uuid_for_key(bob.pub), uuid);
}

TEST_F(SessionTest, AllowlistAppliesToNewAndKnownIdentities) {
  allowlist.on = true;
  Session stranger;
  SessionStep refused = login(stranger, alice, "Alice");
  EXPECT_EQ(rejection(refused), Reason{Reason::NotAllowlisted{}});
  EXPECT_TRUE(refused.close);
  // The list is consulted before the identity is filed, so the stranger leaves no trace in the
  // registry.
  EXPECT_FALSE(registry.uuid_for_key(alice.pub));

  allowlist.players.insert(PlayerUuid::from_public_key(alice.pub));
  Session listed;
  // Fifteen replies are the whole join burst, whereas a refusal has one.
  EXPECT_EQ(login(listed, alice, "Alice").replies.size(), 15u);
  // The session closes but let_go is not called, so the identity stays registered and the last
  // login comes from a known key.
  step(listed, M::Disconnect{});

  // Taken off the list, the known identity is refused too.
  allowlist.players.clear();
  Session known;
  // Being registered gives no lasting right: the list is read again at each login.
  EXPECT_EQ(rejection(login(known, alice, "Alice")), Reason{Reason::NotAllowlisted{}});
}

TEST_F(SessionTest, ATakenNameIsNumberedAndTheJoinSaysSo) {
  Session alice_session;
  enter(alice_session, alice, "Name");

  Session bob_session;
  login(bob_session, bob, "Name");
  // The number is granted at login, before Bob has joined anything; the notice waits for the join.
  EXPECT_EQ(bob_session.display_name(), "Name 2");
  SessionStep joined = step(bob_session, M::JoinWorld{});
  ASSERT_EQ(names_of(joined), (std::vector<std::string_view>{"Joined", "Chat"}));
  const auto& notice = std::get<S::Chat>(joined.replies[1].value);
  // No sender, so the line is not shown as another player's words.
  EXPECT_FALSE(notice.from);
  EXPECT_EQ(notice.text, "`Name` is already somebody else's name on this server; you are `Name 2` here");
  EXPECT_EQ(host.players().at(PlayerUuid::from_public_key(bob.pub)).name, "Name 2");

  // Back again asking for the plain name: Bob keeps his number, and is told.
  step(bob_session, M::Disconnect{});
  Session returning;
  // A known identity goes through claim_name instead of being founded. It is granted "Name 2"
  // again, which differs from what was asked, so the notice is repeated.
  SessionStep rejoined = enter(returning, bob, "Name");
  EXPECT_EQ(returning.display_name(), "Name 2");
  ASSERT_EQ(names_of(rejoined), (std::vector<std::string_view>{"Joined", "Chat"}));
  EXPECT_EQ(std::get<S::Chat>(rejoined.replies[1].value).text,
            "`Name` is already somebody else's name on this server; you are `Name 2` here");
}

TEST_F(SessionTest, NoFreeNameRefusesTheLoginAndFilesNothing) {
  struct Case {
    const char* what;
    std::string name;
    int numbered_taken;  // "name 2" .. "name n" held by others
  };
  // The first case holds "Name" and "Name 2" to "Name 99", 99 names in all. The second holds one
  // name of 31 bytes, where adding " 2" makes 33 against the limit of 32.
  const std::vector<Case> cases = {
      {"every number up to 99 taken", "Name", 99},
      // "…a 2" would be 33 bytes: no numbered form fits.
      {"no room for a number", std::string(31, 'a'), 0},
  };
  // Runs on across the cases so that no two names share an owner: 1 to 99 in the first case, 100
  // in the second. The value after the last owner picks the key that logs in.
  uint8_t next_owner = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> held = {c.name};
    // Does not run when numbered_taken is 0, which leaves just the plain name held.
    for (int n = 2; n <= c.numbered_taken; ++n) held.push_back(c.name + " " + std::to_string(n));
    for (const std::string& name : held) {
      wire::Bytes32 owner{};
      owner[0] = next_owner++;
      owner[1] = static_cast<uint8_t>(held.size());
      // Takes the name for a bare uuid with no key behind it, so the owners need no login.
      ASSERT_TRUE(registry.take_name(name, PlayerUuid(owner)).ok());
    }
    const TestKey key = test_key(next_owner);
    Session session;
    // Counted after the names are taken, so the comparison below shows what the refused login
    // itself added, which must be nothing.
    const size_t identities = registry.cached_identities();
    SessionStep refused = login(session, key, c.name);
    EXPECT_EQ(rejection(refused), Reason{Reason::NameClaimed{c.name}});
    EXPECT_TRUE(refused.close);
    EXPECT_FALSE(registry.uuid_for_key(key.pub));
    EXPECT_EQ(registry.cached_identities(), identities);
  }
}

// Keys that log in and never join the world hold a name only while they are
// here: the last of an identity's connections to end takes it and its
// numbered name away, so throw-away keys cannot use up a name's numbers. One
// that joins keeps what it was given.
TEST_F(SessionTest, AKeyThatNeverPlaysLeavesNoNameBehind) {
  Session alice_session;
  enter(alice_session, alice, "Name");
  Session first, second;
  login(first, bob, "Name");
  // Both logins succeed because neither connection is in the world. The second finds the identity
  // registered but still on trial and joins in holding it.
  login(second, bob, "Name");
  EXPECT_EQ(first.display_name(), "Name 2");
  EXPECT_EQ(second.display_name(), "Name 2");
  {
    // Nothing of Bob's is owed to the file while he has not played.
    const IdentityRegistry::PendingRows alice_rows = registry.take_pending();
    // Alice has joined, so her rows were waiting. With those settled, anything still pending would
    // have to come from Bob.
    registry.settle(alice_rows);
    EXPECT_FALSE(registry.has_pending());
  }
  const PlayerUuid bob_uuid = PlayerUuid::from_public_key(bob.pub);
  first.let_go(registry);
  // The second connection still holds the identity, so the key and the numbered name survive the
  // first one's end.
  EXPECT_EQ(registry.uuid_for_key(bob.pub), bob_uuid);
  EXPECT_EQ(registry.holder_of("Name 2"), bob_uuid);
  second.let_go(registry);
  EXPECT_FALSE(registry.uuid_for_key(bob.pub));
  EXPECT_FALSE(registry.holder_of("Name 2"));
  EXPECT_EQ(registry.unplayed(), 0u);
  // Nothing of it waits to be written; the name's release may.
  const IdentityRegistry::PendingRows rows = registry.take_pending();
  EXPECT_TRUE(rows.keys.empty());
  // A name row without a holder is a release, the one kind of name row Bob may leave behind.
  for (const auto& [name, holder] : rows.names) EXPECT_FALSE(holder) << name;
  // Clears these rows, so the last check counts Carol's alone.
  registry.settle(rows);

  // One that joins keeps its number, across its other connection ending too.
  const TestKey carol = test_key(9);
  Session carol_first, carol_second;
  login(carol_first, carol, "Name");
  // The join ends the trial for the identity while carol_first is still logged in. Bob's release
  // made number 2 free for her.
  enter(carol_second, carol, "Name");
  EXPECT_EQ(carol_second.display_name(), "Name 2");
  // This session still believes itself on trial and asks the registry to let go, which must have
  // no effect once the identity has played.
  carol_first.let_go(registry);
  carol_second.let_go(registry);
  const PlayerUuid carol_uuid = PlayerUuid::from_public_key(carol.pub);
  EXPECT_EQ(registry.holder_of("Name 2"), carol_uuid);
  const IdentityRegistry::PendingRows written = registry.take_pending();
  // Alice's rows were settled earlier and Bob's key was not queued, so one key row means Carol's.
  ASSERT_EQ(written.keys.size(), 1u);
  EXPECT_EQ(written.keys[0].first, carol_uuid.to_hex());
}

TEST_F(SessionTest, MessagesOutOfPhaseAreRefusedByName) {
  struct Case {
    SessionState phase;
    wire::ClientMessage message;
    std::string text;
  };
  // Default-constructed messages do here: they pass the limit check, and the phase is what refuses
  // them.
  const std::vector<Case> cases = {
      {SessionState::AwaitingHello, M::AuthResponse{}, "AuthResponse is not valid in phase AwaitingHello"},
      {SessionState::AwaitingHello, M::ContentRequest{}, "ContentRequest is not valid in phase AwaitingHello"},
      {SessionState::AwaitingAuth, M::JoinWorld{}, "JoinWorld is not valid in phase AwaitingAuth"},
      {SessionState::AwaitingAuth, M::Chat{"hi"}, "Chat is not valid in phase AwaitingAuth"},
      {SessionState::Authenticated, M::AuthResponse{}, "AuthResponse is not valid in phase Authenticated"},
      {SessionState::Authenticated, M::ViewDistance{8, 4}, "ViewDistance is not valid in phase Authenticated"},
      {SessionState::Authenticated, M::PlayerInput{}, "PlayerInput is not valid in phase Authenticated"},
      {SessionState::Authenticated, M::AddKey{}, "AddKey is not valid in phase Authenticated"},
      {SessionState::Authenticated, M::StartDig{}, "StartDig is not valid in phase Authenticated"},
      {SessionState::InWorld, M::Hello{wire::PROTOCOL_VERSION, filled(1), "Alice"},
       "Hello is not valid in phase InWorld"},
      {SessionState::InWorld, M::JoinWorld{}, "JoinWorld is not valid in phase InWorld"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    IdentityRegistry fresh;
    // An empty registry for each case, so Alice logs in as a newcomer every time and no case
    // builds on the one before.
    registry = std::move(fresh);
    Session session;
    reach(session, c.phase);

    SessionStep refused = step(session, c.message);
    EXPECT_EQ(rejection(refused), protocol_error(c.text));
    EXPECT_TRUE(refused.close);
    EXPECT_EQ(session.state(), SessionState::Closed);
    // The session is still alive at this point, so the seat was given up by the closing itself.
    EXPECT_TRUE(host.players().empty()) << "a closed session has left the world";
  }
}

TEST_F(SessionTest, BlockDeltaIsRetiredAndDisconnectLeavesQuietlyInEveryPhase) {
  // Closed is left out because a closed session answers neither message.
  for (SessionState phase : {SessionState::AwaitingHello, SessionState::AwaitingAuth, SessionState::Authenticated,
                             SessionState::InWorld}) {
    SCOPED_TRACE(state_name(phase));
    for (bool disconnect : {false, true}) {
      IdentityRegistry fresh;
      registry = std::move(fresh);
      Session session;
      reach(session, phase);

      // The two messages are different types, so both are wrapped in ClientMessage to give the
      // conditional expression one type.
      SessionStep ended = step(session, disconnect ? wire::ClientMessage(M::Disconnect{})
                                                   : wire::ClientMessage(M::BlockDelta{}));
      if (disconnect) {
        EXPECT_TRUE(ended.replies.empty());
      } else {
        EXPECT_EQ(rejection(ended), protocol_error("BlockDelta was retired in Task 09; use StartDig or Place"));
      }
      EXPECT_TRUE(ended.close);
      EXPECT_EQ(session.state(), SessionState::Closed);
      EXPECT_TRUE(host.players().empty());
    }
  }
}

TEST_F(SessionTest, ContentRequestsAreServedBeforeAndAfterJoining) {
  Session session;
  login(session, alice, "Alice");
  M::ContentRequest request{{filled(3)}};
  SessionStep before = step(session, request);
  // An empty step is the sign of acceptance: a refusal would carry a Rejected reply and the close
  // flag.
  EXPECT_TRUE(before.replies.empty());
  EXPECT_FALSE(before.request);
  EXPECT_FALSE(before.close);
  EXPECT_EQ(session.state(), SessionState::Authenticated);

  step(session, M::JoinWorld{});
  // ViewDistance appears just in this half, since before joining it is refused as out of phase.
  const std::vector<wire::ClientMessage> accepted_in_world = {request, M::ViewDistance{8, 4}};
  for (const wire::ClientMessage& message : accepted_in_world) {
    SessionStep accepted = step(session, message);
    EXPECT_TRUE(accepted.replies.empty()) << message.name();
    EXPECT_FALSE(accepted.request) << message.name();
    EXPECT_FALSE(accepted.close) << message.name();
  }
  EXPECT_EQ(session.state(), SessionState::InWorld);
}

TEST_F(SessionTest, InWorldActionsBecomeTickRequests) {
  Session session;
  enter(session, alice, "Alice");

  M::Place place{{1, 2, 3}, 7, 0x1FF, {1, 2, 3}, "carved", {}};
  M::DialogEvent dialog{"shop", wire::DialogInput{wire::DialogInput::Pressed{"buy", 1}}};
  M::PlayerInput input{17, {1, 0, 0}, {0.5f, -0.25f}, 3};
  struct Case {
    wire::ClientMessage message;
    TickRequest expected;
  };
  // Pairs each message with the request it must turn into. The rows with an empty tool or target
  // check that the absence is carried along and not filled in.
  const std::vector<Case> cases = {
      {M::Chat{"hello"}, TickRequest{TickRequest::Chat{"hello"}}},
      {M::StartDig{{4, -5, 6}}, TickRequest{TickRequest::Dig{BlockPos{4, -5, 6}}}},
      {M::CancelDig{}, TickRequest{TickRequest::Dig{}}},
      {M::SelectTool{"pick"}, TickRequest{TickRequest::SelectTool{"pick"}}},
      {M::SelectTool{}, TickRequest{TickRequest::SelectTool{}}},
      {place, TickRequest{place}},
      {M::Use{BlockPos{1, 1, 1}}, TickRequest{TickRequest::Use{BlockPos{1, 1, 1}}}},
      {M::Use{}, TickRequest{TickRequest::Use{}}},
      {M::Punch{99}, TickRequest{TickRequest::Punch{99}}},
      {M::Action{"jump", true}, TickRequest{TickRequest::Action{"jump", true}}},
      {dialog, TickRequest{dialog}},
      {M::SwapOffhand{5}, TickRequest{TickRequest::SwapOffhand{5}}},
      {M::SelectSlot{3}, TickRequest{TickRequest::SelectSlot{3}}},
      {M::SetSetting{"base:difficulty", 2}, TickRequest{TickRequest::SetSetting{"base:difficulty", 2}}},
      {input, TickRequest{input}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.name());
    SessionStep requested = step(session, c.message);
    EXPECT_TRUE(requested.replies.empty());
    EXPECT_FALSE(requested.close);
    // Guards the dereference that follows.
    ASSERT_TRUE(requested.request);
    EXPECT_TRUE(*requested.request == c.expected);
    // The step taken without the registry makes the same request.
    std::optional<SessionStep> quick = session.on_world_request(c.message);
    ASSERT_TRUE(quick && quick->request);
    EXPECT_TRUE(*quick->request == c.expected);
    EXPECT_TRUE(quick->replies.empty());
  }
  EXPECT_EQ(session.state(), SessionState::InWorld);
}

// Only an in-world request, or a message the connection serves itself,
// takes the step without the registry, and it is checked as every message
// is: a line or a content request over the limit still sends the client away.
TEST_F(SessionTest, TheStepWithoutTheRegistryIsOnlyForInWorldRequestsAndChecksThem) {
  Session waiting;
  reach(waiting, SessionState::Authenticated);
  EXPECT_FALSE(waiting.on_world_request(M::Chat{"hello"}));
  // The full step accepts a content request in this phase; the short one declines because it looks
  // at the phase before the message.
  EXPECT_FALSE(waiting.on_world_request(M::ContentRequest{}));
  Session session;
  enter(session, alice, "Alice");
  // Disconnect closes the session, AddKey needs the registry and JoinWorld is out of phase here,
  // so all three are left to the full step.
  for (const wire::ClientMessage& other : {wire::ClientMessage{M::Disconnect{}}, wire::ClientMessage{M::JoinWorld{}},
                                           wire::ClientMessage{M::AddKey{}}}) {
    EXPECT_FALSE(session.on_world_request(other)) << other.name();
  }
  for (const wire::ClientMessage& served :
       {wire::ClientMessage{M::ViewDistance{2, 2}}, wire::ClientMessage{M::ContentRequest{}}}) {
    std::optional<SessionStep> quick = session.on_world_request(served);
    // A present but empty step means handled, unlike the absent one above, which sends the caller
    // to the full step.
    ASSERT_TRUE(quick) << served.name();
    EXPECT_FALSE(quick->request || quick->close || !quick->replies.empty()) << served.name();
  }
  // Neither the declined messages nor the served ones have moved the session.
  EXPECT_EQ(session.state(), SessionState::InWorld);
  // Frees Alice's place, since the sessions below enter as her and an identity can be in the world
  // once.
  step(session, M::Disconnect{});
  const struct {
    std::string_view what;
    wire::ClientMessage message;
  } over[] = {{"chat", M::Chat{std::string(100000, 'x')}},
              {"content", M::ContentRequest{std::vector<wire::Bytes32>(1025)}}};
  for (const auto& c : over) {
    Session s;
    // Can succeed for the second case because the refusal in the first closed its session and gave
    // up Alice's seat.
    enter(s, alice, "Alice");
    std::optional<SessionStep> refused = s.on_world_request(c.message);
    ASSERT_TRUE(refused) << c.what;
    EXPECT_TRUE(refused->close) << c.what;
    EXPECT_FALSE(refused->request) << c.what;
    EXPECT_EQ(s.state(), SessionState::Closed) << c.what;
  }
}

// Starts each test with Alice in the world, the phase in which key changes are accepted.
class KeyChangeTest : public SessionTest {
 protected:
  void SetUp() override {
    enter(session, alice, "Alice");
    ASSERT_EQ(session.state(), SessionState::InWorld);
  }

  M::AddKey add(const TestKey& signer, const TestKey& added, std::optional<KeyCommitment> successor = std::nullopt) {
    M::AddKey request;
    request.new_key = added.pub.bytes();
    if (successor) request.successor = successor->bytes;
    // The signature covers the identity, the added key and the successor together, so a test that
    // alters the new key afterwards also breaks it.
    request.signature.bytes = signer.sign(identity::add_key_message(uuid, added.pub, successor));
    request.signer_key = signer.pub.bytes();
    return request;
  }

  // The message has no field for a signer. The server checks against the key the session logged in
  // with, so `signer` has to be that key for the signature to hold.
  M::RotateKey rotate(const TestKey& signer, const TestKey& proposed) {
    M::RotateKey request;
    request.new_key = proposed.pub.bytes();
    request.signature.bytes = signer.sign(identity::rotate_key_message(uuid, proposed.pub, std::nullopt));
    return request;
  }

  // Key refusals differ from the other refusals in this: one Rejected reply, but no close and no
  // change of phase.
  void expect_stays(const SessionStep& refused, const Reason& expected) {
    EXPECT_EQ(rejection(refused), expected);
    EXPECT_FALSE(refused.close);
    EXPECT_EQ(session.state(), SessionState::InWorld);
  }

  // Derived from the same test key as `alice`, so it is the uuid her first login registers.
  const PlayerUuid uuid = PlayerUuid::from_public_key(test_key(1).pub);
  // Members of the derived fixture are destroyed before those of the base, so this session gives
  // its seat back while the host still exists.
  Session session;
  TestKey laptop = test_key(20);
  TestKey phone = test_key(21);
};

TEST_F(KeyChangeTest, AddKeyRefusalsKeepThePlayerInTheWorld) {
  M::AddKey bad_signature = add(alice, laptop);
  // One flipped bit, with keys and signed message left as they were.
  bad_signature.signature.bytes[0] ^= 1;
  expect_stays(step(session, bad_signature), key_refused("key addition refused: signature verification failed"));

  // Bob's signature is genuine for this message; what he lacks is a place among the identity's
  // keys.
  M::AddKey stranger = add(bob, laptop);
  expect_stays(step(session, stranger),
               key_refused("key addition refused: " +
                           KeySetError::of(KeySetError::Kind::NotAuthorised).message()));

  M::AddKey bad_key = add(alice, laptop);
  // Changed after signing, yet the answer is about the malformed key, because parsing comes before
  // the registry looks at the signature.
  bad_key.new_key = filled(0xFF);
  expect_stays(step(session, bad_key), key_refused("malformed key or signature"));
  M::AddKey bad_signer = add(alice, laptop);
  bad_signer.signer_key = filled(0);
  expect_stays(step(session, bad_signer), key_refused("malformed key or signature"));

  // After four refusals nothing was added, and the player still holds the one place in the world.
  EXPECT_FALSE(registry.uuid_for_key(laptop.pub));
  EXPECT_EQ(host.count(), 1u);
}

TEST_F(KeyChangeTest, AddedKeyLogsInAndRotatesToItsCommittedSuccessor) {
  // Adding the laptop's key also commits it to the phone's key as its successor, which the
  // rotation below depends on.
  SessionStep added = step(session, add(alice, laptop, KeyCommitment::of(phone.pub)));
  EXPECT_TRUE(added.replies.empty());
  EXPECT_FALSE(added.close);
  EXPECT_EQ(registry.uuid_for_key(laptop.pub), uuid);

  // The root key has no committed successor.
  expect_stays(step(session, rotate(alice, phone)),
               key_refused("rotation refused: " + KeySetError::of(KeySetError::Kind::NoCommitment).message()));
  M::RotateKey bad_key = rotate(alice, phone);
  bad_key.new_key = filled(0xFF);
  expect_stays(step(session, bad_key), key_refused("malformed key or signature"));

  // The laptop's key belongs to the same identity, so its login would be refused while this
  // session is in the world.
  step(session, M::Disconnect{});
  Session on_laptop;
  enter(on_laptop, laptop, "Alice");
  ASSERT_EQ(on_laptop.player(), uuid);
  // Here the signer is the laptop's key, the one this session logged in with, and the proposed key
  // is the one it was committed to.
  SessionStep rotated = on_laptop.on_client_message(context(), rotate(laptop, phone), verifier, registry, host);
  EXPECT_TRUE(rotated.replies.empty());
  EXPECT_FALSE(rotated.close);
  EXPECT_EQ(registry.uuid_for_key(phone.pub), uuid);
  // The session goes on under its login key, although the identity now lists the phone's.
  EXPECT_EQ(on_laptop.client_key(), laptop.pub);
}

// One identity is in the world at most once, and leaving takes out only the
// connection that joined.
TEST_F(SessionTest, AnIdentityIsInTheWorldOnce) {
  const PlayerUuid uuid = PlayerUuid::from_public_key(alice.pub);
  Session first;
  enter(first, alice, "Alice");

  Session second;
  // Refused at the login already, before any name is claimed or burst sent.
  SessionStep refused = login(second, alice, "Alice");
  EXPECT_EQ(rejection(refused), key_refused(std::string(kAlreadyHere)));
  EXPECT_TRUE(refused.close);
  ASSERT_EQ(host.players().size(), 1u);
  EXPECT_EQ(host.is_player_here(uuid), true);

  // Two logins of one identity that both finished before either joined.
  step(first, M::Disconnect{});
  Session racing_a;
  Session racing_b;
  login(racing_a, alice, "Alice");
  // Nobody is in the world yet, so the check in login() lets both through and the decision falls
  // to join_player.
  login(racing_b, alice, "Alice");
  ASSERT_EQ(racing_b.state(), SessionState::Authenticated);
  EXPECT_EQ(names_of(step(racing_a, M::JoinWorld{})), (std::vector<std::string_view>{"Joined"}));
  SessionStep late = step(racing_b, M::JoinWorld{});
  EXPECT_EQ(rejection(late), key_refused(std::string(kAlreadyHere)));
  EXPECT_TRUE(late.close);

  // The refused connection ending does not take the other out of the world.
  {
    // The refused session holds no seat, so destroying it has nothing to give back.
    Session ended = std::move(racing_b);
  }
  EXPECT_TRUE(host.is_player_here(uuid));
  const uint64_t ticket = host.players().at(uuid).ticket;
  // A leave carrying another join's ticket changes nothing.
  host.leave_player(uuid, ticket + 1);
  EXPECT_TRUE(host.is_player_here(uuid));

  // Dropping the session that joined takes its player out.
  {
    // Moving hands over the seat and clears the host pointer in the one left behind. The player is
    // taken out once, when `gone` is destroyed, and not again when racing_a ends.
    Session gone = std::move(racing_a);
  }
  EXPECT_FALSE(host.is_player_here(uuid));
}

TEST_F(SessionTest, ThePlayerLimitHoldsAtJoinWorld) {
  max_players = 1;
  // Both greeted while nobody was in the world.
  Session a;
  Session b;
  // player_count stays 0 in the fixture, so both Hellos pass the early check even though the limit
  // is 1.
  login(a, alice, "Alice");
  login(b, bob, "Bob");
  ASSERT_EQ(b.state(), SessionState::Authenticated);

  EXPECT_EQ(names_of(step(a, M::JoinWorld{})), (std::vector<std::string_view>{"Joined"}));
  // The host counts its own players, so it refuses Bob whatever his Hello was told.
  SessionStep full = step(b, M::JoinWorld{});
  EXPECT_EQ(rejection(full), Reason{Reason::ServerFull{1}});
  EXPECT_TRUE(full.close);
  EXPECT_EQ(host.count(), 1u);

  // Once the first leaves, the place is free again.
  step(a, M::Disconnect{});
  // Bob needs a new session, because the refusal closed `b` for good.
  Session c;
  EXPECT_EQ(names_of(enter(c, bob, "Bob")), (std::vector<std::string_view>{"Joined"}));
}

}  // namespace
}  // namespace varnok
