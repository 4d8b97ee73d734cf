// Identity work on the server's shared state: login proofs resolved through
// the key index, display-name lookups, and writing back what a crowd of new
// players changed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/material.h"
#include "core/persist/store.h"
#include "core/persist/test_dir.h"
#include "core/identity/registry.h"

namespace {

using namespace varnok;

ed25519::SigningKey signer(uint32_t n) {
  ed25519::Seed seed{};
  for (int i = 0; i < 4; ++i) seed[i] = static_cast<uint8_t>(n >> (8 * i));
  seed[31] = 1;
  return ed25519::SigningKey::from_seed(seed);
}

identity::PublicKey pub(const ed25519::SigningKey& key) {
  return identity::public_key_from_bytes(key.public_key()).value();
}

// A registry of `count` identities, each holding the name "player n".
IdentityRegistry populated(int count, std::vector<PlayerUuid>* uuids) {
  IdentityRegistry registry;
  for (int i = 0; i < count; ++i) {
    KeySet set = KeySet::new_root(pub(signer(static_cast<uint32_t>(i))), std::nullopt, 0);
    PlayerUuid uuid = set.uuid();
    registry.insert(std::move(set));
    (void)registry.take_name("player " + std::to_string(i), uuid);
    if (uuids) uuids->push_back(uuid);
  }
  return registry;
}

void BM_LoginProof(benchmark::State& state) {
  IdentityRegistry registry = populated(static_cast<int>(state.range(0)), nullptr);
  ed25519::SigningKey key = signer(7);
  identity::PublicKey presented = pub(key);
  identity::Challenge challenge{};
  std::vector<uint8_t> fingerprint(32, 0xAB);
  identity::Signature sig = key.sign(identity::auth_challenge_message(challenge, fingerprint, 90));
  identity::KeyLookup lookup = [&](const identity::PublicKey& k) { return registry.uuid_for_key(k); };
  for (auto _ : state) {
    auto proof = identity::verify_login_proof(lookup, presented, challenge, fingerprint, 90, sig);
    benchmark::DoNotOptimize(proof);
  }
}
BENCHMARK(BM_LoginProof)->Arg(1000);

void BM_NameOf(benchmark::State& state) {
  std::vector<PlayerUuid> uuids;
  IdentityRegistry registry = populated(static_cast<int>(state.range(0)), &uuids);
  std::size_t i = 0;
  for (auto _ : state) {
    auto name = registry.name_of(uuids[i++ % uuids.size()]);
    benchmark::DoNotOptimize(name);
  }
}
BENCHMARK(BM_NameOf)->Arg(100)->Arg(10000);

// `persist_changes` after as many players as the argument joined for the
// first time, each with a key and a name, into a world store on disk.
void BM_PersistNewPlayers(benchmark::State& state) {
  testing::TestDir dir;
  MaterialRegistry materials;
  auto conn = sqlite::Connection::open(dir / "world.sqlite");
  if (!conn.ok()) std::abort();
  auto store = WorldStore::open(std::move(conn).value(), dir / "world.sqlite", materials);
  if (!store.ok()) std::abort();
  for (auto _ : state) {
    state.PauseTiming();
    IdentityRegistry registry = populated(static_cast<int>(state.range(0)), nullptr);
    state.ResumeTiming();
    if (!registry.persist_changes(store.value()).ok()) std::abort();
  }
}
BENCHMARK(BM_PersistNewPlayers)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
