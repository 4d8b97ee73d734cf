// Checking a finished download against the signed manifest before staging:
// its length and its BLAKE3 hash, over a build of the given size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/update/update.h"
#include "core/crypto.h"

namespace {

std::string hex(const varnok::blake3::Digest& digest) {
  static constexpr char kDigits[] = "0123456789ABCDEF";  // the manifest may use either case
  std::string out;
  for (uint8_t b : digest) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

void BM_CheckDownload(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::vector<uint8_t> build(size);
  uint32_t x = 1;
  for (auto& b : build) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  const std::string hash = hex(varnok::blake3::hash(build));
  for (auto _ : state) {
    bool ok = varnok::client::update::download_matches(build, size, hash);
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("the build did not match its own hash");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_CheckDownload)->Arg(1 << 20)->Arg(256 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
