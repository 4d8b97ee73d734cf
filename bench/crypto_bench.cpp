// Content hashes are recomputed over every cached asset (up to 16 MiB each)
// whenever a server lists its content, and over every mod file at start-up.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/crypto.h"

namespace {

void BM_HashTagged(benchmark::State& state) {
  std::vector<uint8_t> input(static_cast<std::size_t>(state.range(0)), 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(varnok::blake3::hash_tagged("varnok:content:v1", input));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HashTagged)->Arg(4 << 10)->Arg(1 << 20)->Arg(16 << 20);

void BM_Verify(benchmark::State& state) {
  auto key = varnok::ed25519::SigningKey::from_seed(varnok::ed25519::Seed{7});
  std::vector<uint8_t> message(92, 1);
  auto sig = key.sign(message);
  auto pk = key.public_key();
  for (auto _ : state) benchmark::DoNotOptimize(varnok::ed25519::verify(pk, message, sig));
}
BENCHMARK(BM_Verify);

}  // namespace
