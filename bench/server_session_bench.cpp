// The protocol session's steps: every message a player sends passes through
// one, and each login copies the whole join burst.
#include <benchmark/benchmark.h>

#include <string>

#include "core/crypto.h"
#include "core/identity/registry.h"
#include "server/net/session.h"
#include "server/net/testing/fake_session_host.h"

namespace {

using namespace varnok;
using M = wire::ClientMessage;
using S = wire::ServerMessage;

// Times the session by feeding it client messages and keeping the steps it returns. World owns the
// state that outlives a single message: the allowlist, the join burst, the identity registry, the
// fake host and the fingerprint. Its step builds a new context for each message, and enter chains
// three steps, because the signature in the second answers the challenge returned by the first.
// One benchmark enters once and then times a single message; the other times the whole entry on a
// new session.
struct World {
  Allowlist allowlist;
  JoinBurst burst;
  IdentityRegistry registry;
  testing::FakeSessionHost host;
  LoginVerifier verifier = verify_login;
  wire::Bytes32 fingerprint{};

  explicit World(int materials) {
    fingerprint.fill(0xC5);
    for (int i = 0; i < materials; ++i) {
      wire::MaterialEntry entry;
      entry.material = static_cast<uint16_t>(i);
      entry.id = "base:material_" + std::to_string(i);
      entry.placeable = true;
      entry.friction = 0.6f;
      burst.materials.materials.push_back(std::move(entry));
    }
  }

  SessionContext context() const {
    return SessionContext{.cert_fingerprint = fingerprint,
                          .max_players = 64,
                          .player_count = 0,
                          .allowlist = allowlist,
                          .now = 1700000000,
                          .joined = JoinedFields{},
                          .join_burst = burst};
  }

  SessionStep step(Session& session, const wire::ClientMessage& message) {
    return session.on_client_message(context(), message, verifier, registry, host);
  }

  // Greeting, signed answer and join for the key.
  SessionStep enter(Session& session, const ed25519::SigningKey& key) {
    SessionStep greeted = step(session, M::Hello{wire::PROTOCOL_VERSION, key.public_key(), "Player"});
    // The challenge is taken from the second reply; std::get throws if that reply holds another
    // type.
    const auto& challenge = std::get<S::AuthChallenge>(greeted.replies[1].value).challenge;
    // The signed message covers the same fingerprint that context() hands to the session, so the
    // two must stay equal.
    auto signature = key.sign(identity::auth_challenge_message(challenge, fingerprint, wire::PROTOCOL_VERSION));
    SessionStep burst_step = step(session, M::AuthResponse{wire::Signature{signature}});
    benchmark::DoNotOptimize(burst_step);
    return step(session, M::JoinWorld{});
  }
};

ed25519::SigningKey player_key() {
  ed25519::Seed seed{};
  seed.fill(7);
  return ed25519::SigningKey::from_seed(seed);
}

void BM_InWorldStep(benchmark::State& state) {
  World world(0);
  Session session;
  world.enter(session, player_key());
  M::Place place{{1, 2, 3}, 7, 0x7FFFFFF, {0, 0, 0}, std::nullopt, {}};
  M::PlayerInput input{1, {1, 0, 0}, {0.5f, 0.1f}, 1};
  const wire::ClientMessage messages[] = {input, place, M::Chat{"hello there"}};
  // The argument indexes the array unchecked: 0 is input, 1 is place, 2 is chat.
  const wire::ClientMessage& message = messages[state.range(0)];
  for (auto _ : state) {
    SessionStep step = world.step(session, message);
    benchmark::DoNotOptimize(step);
  }
  state.SetLabel(std::string(message.name()));
}
BENCHMARK(BM_InWorldStep)->Arg(0)->Arg(1)->Arg(2);

// A returning player's whole login, with join bursts of growing material tables.
void BM_LoginAndJoin(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)));
  const ed25519::SigningKey key = player_key();
  for (auto _ : state) {
    // A new session per iteration lets the login start from Hello, while the registry in world
    // carries over between iterations.
    Session session;
    SessionStep joined = world.enter(session, key);
    benchmark::DoNotOptimize(joined);
  }
}
BENCHMARK(BM_LoginAndJoin)->Arg(0)->Arg(4096);

}  // namespace
