// Encoding and decoding the heaviest common server messages: one chunk's data
// and one tick's pose updates for 4096 entities.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/wire/server_message.h"

namespace {

using namespace varnok;
using namespace varnok::wire;

ServerMessage chunk_data() {
  ServerMessage::ChunkData m;
  m.chunk = {12, -3, 40};
  // About what a varied surface chunk's blob weighs.
  m.blob.resize(24 * 1024);
  uint32_t x = 12345;
  for (uint8_t& b : m.blob) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  m.tint = {128, 128, 128};
  m.fog = ChunkFog{{200, 210, 220}, 96, 120, std::nullopt};
  return m;
}

ServerMessage entity_update() {
  ServerMessage::EntityState m;
  m.tick = 123456;
  m.states.resize(4096);
  for (uint32_t i = 0; i < m.states.size(); ++i) {
    EntityStateEntry& e = m.states[i];
    e.id = (uint64_t{i % 7} << 32) | i;
    e.chunk = {static_cast<int32_t>(i % 64) - 32, 4, static_cast<int32_t>(i / 64) - 32};
    e.offset = {i * 0.01f, 12.5f, 47.0f - i * 0.01f};
    e.velocity = {0.1f, 0, -0.1f};
    e.yaw = static_cast<uint8_t>(i);
    e.pitch = static_cast<int8_t>(i % 100 - 50);
    e.anim = 1;
    e.tint = {255, 255, 255};
  }
  return m;
}

void encode(benchmark::State& state, const ServerMessage& message) {
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<uint8_t> body = encode_server_message(message);
    bytes = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void decode(benchmark::State& state, const ServerMessage& message) {
  const std::vector<uint8_t> body = encode_server_message(message);
  for (auto _ : state) {
    auto decoded = decode_server_message(body);
    benchmark::DoNotOptimize(decoded.ok());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_EncodeChunkData(benchmark::State& state) { encode(state, chunk_data()); }
void BM_DecodeChunkData(benchmark::State& state) { decode(state, chunk_data()); }
void BM_EncodeEntityState4096(benchmark::State& state) { encode(state, entity_update()); }
void BM_DecodeEntityState4096(benchmark::State& state) { decode(state, entity_update()); }

BENCHMARK(BM_EncodeChunkData);
BENCHMARK(BM_DecodeChunkData);
BENCHMARK(BM_EncodeEntityState4096);
BENCHMARK(BM_DecodeEntityState4096);

}  // namespace
