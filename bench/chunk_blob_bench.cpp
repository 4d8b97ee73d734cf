// Chunk blobs: encoded for every saved chunk (batches of 32 on the simulation
// thread) and for every chunk sent to a client, decoded for every chunk loaded
// from the world and on the client. Each chunk kind is measured whole and
// against raw zstd on its own payload, to show what the codec adds on top of
// compression.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/chunk_blob.h"
#include "core/compress.h"

namespace varnok {
namespace {

constexpr ChunkPos kPos{0, 0, 0};
constexpr MaterialId kMaterials = 300;

// A world whose numbering differs from the run's, as after a mod change, so
// every id goes through a real lookup.
const MaterialTranslation& translation() {
  static const MaterialTranslation t = [] {
    MaterialTranslation t;
    for (MaterialId r = 0; r < kMaterials; ++r) {
      auto world = static_cast<uint16_t>(r == 0 ? 0 : kMaterials - r + 1);
      t.to_world.push_back(world);
      t.to_runtime[world] = r;
    }
    return t;
  }();
  return t;
}

enum Kind { kAirChunk, kUniformChunk, kTerrainChunk, kMixedChunk };

// Stone, dirt and grass below a wavy surface, ores, and a few chiselled
// (partial) and mixed blocks near the surface.
Chunk terrain() {
  std::mt19937 rng(7);
  Chunk c = Chunk::uniform(kPos, kAir);
  for (uint32_t i = 0; i < kBlocksPerChunk; ++i) {
    LocalBlockPos p = local_block_at(i);
    int surface = 9 + (p.x * 3 + p.z * 5) % 4;
    if (p.y > surface) continue;
    MaterialId m = p.y == surface ? 4 : p.y > surface - 3 ? 3 : 2;
    if (m == 2 && rng() % 40 == 0) m = static_cast<MaterialId>(10 + rng() % 6);
    c.set_block(p, BlockState::uniform(m));
  }
  for (int k = 0; k < 24; ++k) {
    LocalBlockPos p{static_cast<int32_t>(rng() % 16), 13, static_cast<int32_t>(rng() % 16)};
    if (k % 2 == 0) {
      c.set_block(p, BlockState::partial(5, 0x1FF));
    } else {
      BlockCells cells = BlockCells::filled(kAir);
      for (uint32_t cell = 0; cell < 9; ++cell) cells[cell] = static_cast<MaterialId>(4 + cell % 3);
      c.set_block(p, BlockState::mixed(cells));
    }
  }
  return c;
}

// Every block a different mixed block: 4096 palette slots, width 12, 4096
// mixed slots of varied cells.
Chunk all_mixed() {
  std::mt19937 rng(3);
  Chunk c = Chunk::uniform(kPos, kAir);
  for (uint32_t i = 0; i < kBlocksPerChunk; ++i) {
    BlockCells cells;
    for (MaterialId& m : cells.cells) m = static_cast<MaterialId>(rng() % kMaterials);
    cells[0] = 2;
    cells[1] = 3;
    c.set_block(local_block_at(i), BlockState::mixed(cells));
  }
  return c;
}

Chunk make(Kind kind) {
  switch (kind) {
    case kAirChunk: return Chunk::uniform(kPos, kAir);
    case kUniformChunk: return Chunk::uniform(kPos, 2);
    case kTerrainChunk: return terrain();
    case kMixedChunk: return all_mixed();
  }
  return Chunk::uniform(kPos, kAir);
}

const char* name_of(Kind kind) {
  switch (kind) {
    case kAirChunk: return "air";
    case kUniformChunk: return "uniform";
    case kTerrainChunk: return "terrain";
    case kMixedChunk: return "mixed";
  }
  return "?";
}

std::vector<uint8_t> payload_of(const std::vector<uint8_t>& blob) {
  return zstd::decompress(std::span(blob).subspan(chunk::kBlobHeaderBytes), chunk::kMaxBlobPayloadBytes).value();
}

void report(benchmark::State& st, Kind kind, const std::vector<uint8_t>& blob) {
  st.SetLabel(name_of(kind));
  st.counters["blob_bytes"] = static_cast<double>(blob.size());
  st.counters["payload_bytes"] = static_cast<double>(payload_of(blob).size());
}

void BM_EncodeBlob(benchmark::State& st) {
  auto kind = static_cast<Kind>(st.range(0));
  Chunk c = make(kind);
  for (auto _ : st) benchmark::DoNotOptimize(chunk::encode_blob(c, translation()));
  report(st, kind, chunk::encode_blob(c, translation()).value());
}
BENCHMARK(BM_EncodeBlob)->DenseRange(kAirChunk, kMixedChunk);

void BM_DecodeBlob(benchmark::State& st) {
  auto kind = static_cast<Kind>(st.range(0));
  std::vector<uint8_t> blob = chunk::encode_blob(make(kind), translation()).value();
  for (auto _ : st) benchmark::DoNotOptimize(chunk::decode_blob(kPos, blob, translation(), {}));
  report(st, kind, blob);
}
BENCHMARK(BM_DecodeBlob)->DenseRange(kAirChunk, kMixedChunk);

// The same payloads through zstd alone: the floor under the codec.
void BM_RawZstdCompress(benchmark::State& st) {
  auto kind = static_cast<Kind>(st.range(0));
  std::vector<uint8_t> blob = chunk::encode_blob(make(kind), translation()).value();
  std::vector<uint8_t> payload = payload_of(blob);
  for (auto _ : st) benchmark::DoNotOptimize(zstd::compress(payload));
  report(st, kind, blob);
}
BENCHMARK(BM_RawZstdCompress)->DenseRange(kAirChunk, kMixedChunk);

void BM_RawZstdDecompress(benchmark::State& st) {
  auto kind = static_cast<Kind>(st.range(0));
  std::vector<uint8_t> blob = chunk::encode_blob(make(kind), translation()).value();
  std::span<const uint8_t> frame = std::span(blob).subspan(chunk::kBlobHeaderBytes);
  for (auto _ : st) benchmark::DoNotOptimize(zstd::decompress(frame, chunk::kMaxBlobPayloadBytes));
  report(st, kind, blob);
}
BENCHMARK(BM_RawZstdDecompress)->DenseRange(kAirChunk, kMixedChunk);

// Building the chunk from decoded parts (checks included): the other floor
// under decoding, besides decompression.
void BM_FromParts(benchmark::State& st) {
  auto kind = static_cast<Kind>(st.range(0));
  ChunkParts parts = make(kind).parts();
  for (auto _ : st) benchmark::DoNotOptimize(Chunk::from_parts(kPos, parts));
  st.SetLabel(name_of(kind));
}
BENCHMARK(BM_FromParts)->DenseRange(kAirChunk, kMixedChunk);

}  // namespace
}  // namespace varnok
