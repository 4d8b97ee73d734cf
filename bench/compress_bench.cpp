// Chunk blobs are compressed on every save and decompressed on every load and
// on every chunk a client receives; payloads are a few KiB.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/compress.h"

namespace {

std::vector<uint8_t> chunk_like_payload(std::size_t n) {
  std::vector<uint8_t> out(n);
  uint32_t x = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Mostly runs of a few palette indices, as packed chunk words look.
    out[i] = static_cast<uint8_t>((i / 64) % 5 + ((x >> 28) == 0 ? (x >> 20) & 7 : 0));
  }
  return out;
}

void BM_Compress(benchmark::State& state) {
  auto input = chunk_like_payload(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(varnok::zstd::compress(input));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Compress)->Arg(2 << 10)->Arg(16 << 10)->Arg(256 << 10);

void BM_Decompress(benchmark::State& state) {
  auto input = chunk_like_payload(static_cast<std::size_t>(state.range(0)));
  auto frame = varnok::zstd::compress(input).value();
  for (auto _ : state) benchmark::DoNotOptimize(varnok::zstd::decompress(frame, 4 << 20));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Decompress)->Arg(2 << 10)->Arg(16 << 10)->Arg(256 << 10);

}  // namespace
