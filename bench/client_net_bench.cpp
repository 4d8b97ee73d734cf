// The client's receiving side: reading and decoding chunk-data frames as the
// frame reader does, and joining a 16 MiB pushed asset from its slices.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "client/cache/content_cache.h"
#include "client/net/content_slice.h"
#include "core/compress.h"
#include "core/net/frame.h"
#include "core/net/stream.h"
#include "core/persist/test_dir.h"
#include "core/wire/server_message.h"

namespace varnok {
namespace {

using S = wire::ServerMessage;

// Bytes already received, handed out in reads of at most `chunk` bytes, as a
// transport hands over what arrived.
class MemoryReader final : public net::ByteReader {
 public:
  MemoryReader(const std::vector<uint8_t>& bytes, std::size_t chunk) : bytes_(bytes), chunk_(chunk) {}
  Result<std::size_t> read_some(std::span<uint8_t> out) override {
    const std::size_t n = std::min({out.size(), bytes_.size() - at_, chunk_});
    if (n > 0) std::memcpy(out.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  void close() override {}

 private:
  const std::vector<uint8_t>& bytes_;
  std::size_t chunk_;
  std::size_t at_ = 0;
};

std::vector<uint8_t> noise(std::size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  for (auto& b : out) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return out;
}

// 256 chunk-data frames with blobs of `blob_bytes`, back to back.
std::vector<uint8_t> chunk_frames(std::size_t blob_bytes) {
  std::vector<uint8_t> stream;
  for (int i = 0; i < 256; ++i) {
    S::ChunkData chunk;
    chunk.chunk = ChunkPos{i % 16, i / 64, (i / 16) % 4};
    chunk.blob = noise(blob_bytes, static_cast<uint32_t>(i));
    const std::vector<uint8_t> body = wire::encode_server_message(S{std::move(chunk)});
    const auto len = static_cast<uint32_t>(body.size());
    const uint8_t header[4] = {static_cast<uint8_t>(len >> 24), static_cast<uint8_t>(len >> 16),
                               static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    stream.insert(stream.end(), header, header + 4);
    stream.insert(stream.end(), body.begin(), body.end());
  }
  return stream;
}

void BM_ReadChunkDataFrames(benchmark::State& state) {
  const std::vector<uint8_t> stream = chunk_frames(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    MemoryReader reader(stream, 16384);
    for (int i = 0; i < 256; ++i) {
      auto message = frame::read_message<S>(reader, wire::decode_server_message);
      if (!message.ok()) state.SkipWithError("a frame did not decode");
      benchmark::DoNotOptimize(message);
    }
  }
  state.SetItemsProcessed(state.iterations() * 256);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_ReadChunkDataFrames)->Arg(600)->Arg(6000)->Arg(60000);

void BM_JoinSixteenMebibyteAsset(benchmark::State& state) {
  constexpr std::size_t kTotal = 16 << 20;
  // What a server sends: slices of 196,608 bytes, each compressed on its own.
  std::vector<uint8_t> asset = noise(kTotal, 7);
  // Half of every 4 KiB run repeats, so the slices compress as pictures do.
  for (std::size_t i = 0; i < kTotal; i += 4096) std::fill_n(asset.begin() + static_cast<std::ptrdiff_t>(i), 2048, 0);
  const ContentHash hash = ContentHash::of(asset);
  std::vector<S::ContentChunk> slices;
  for (std::size_t offset = 0; offset < kTotal; offset += 196608) {
    const std::size_t n = std::min<std::size_t>(196608, kTotal - offset);
    slices.push_back(S::ContentChunk{hash.bytes, offset, kTotal,
                                     zstd::compress(std::span<const uint8_t>(asset).subspan(offset, n)).value()});
  }
  testing::TestDir dir;
  auto cache = client::cache::ContentCache::open(dir.path() / "content").value();
  for (auto _ : state) {
    client::net::ContentAssets assets;
    for (const auto& slice : slices) {
      auto outcome = client::net::accept_content_slice(assets, cache, slice);
      if (!outcome.ok()) state.SkipWithError(outcome.error().c_str());
    }
    if (assets.arrived.size() != 1) state.SkipWithError("the asset did not complete");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kTotal));
}
BENCHMARK(BM_JoinSixteenMebibyteAsset)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace varnok
