// The session's handling of chunk-data messages during a join burst: each
// frame is read, checked against the message limits, its blob decompressed
// and decoded into a chunk, and handed to the game as an event. One session
// runs over an in-memory stream; every iteration feeds it 256 frames and
// waits for their 256 events.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "client/net/session.h"
#include "core/chunk_blob.h"
#include "core/net/frame.h"
#include "core/net/pipe.h"
#include "core/persist/idmap.h"
#include "core/persist/test_dir.h"

namespace varnok::client::net {
namespace {

constexpr int kFrames = 256;

// Stone, dirt and grass below a wavy surface with scattered ores.
Chunk terrain(ChunkPos pos, uint32_t seed) {
  std::mt19937 rng(seed);
  Chunk c = Chunk::uniform(pos, kAir);
  for (uint32_t i = 0; i < kBlocksPerChunk; ++i) {
    LocalBlockPos p = local_block_at(i);
    const int surface = 9 + (p.x * 3 + p.z * 5 + static_cast<int>(seed)) % 4;
    if (p.y > surface) continue;
    MaterialId m = p.y == surface ? 4 : p.y > surface - 3 ? 3 : 2;
    if (m == 2 && rng() % 40 == 0) m = static_cast<MaterialId>(10 + rng() % 6);
    c.set_block(p, BlockState::uniform(m));
  }
  return c;
}

std::vector<uint8_t> burst() {
  std::vector<uint8_t> stream;
  for (int i = 0; i < kFrames; ++i) {
    const ChunkPos pos{i % 16, i / 64, (i / 16) % 4};
    wire::ServerMessage::ChunkData chunk;
    chunk.chunk = pos;
    chunk.blob = chunk::encode_blob(terrain(pos, static_cast<uint32_t>(i)), MaterialTranslation::identity()).value();
    chunk.tint = {128, 128, 128};
    const std::vector<uint8_t> body = wire::encode_server_message(wire::ServerMessage{std::move(chunk)});
    const auto len = static_cast<uint32_t>(body.size());
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<uint8_t>(len >> shift));
    stream.insert(stream.end(), body.begin(), body.end());
  }
  return stream;
}

void BM_SessionChunkData(benchmark::State& state) {
  varnok::testing::TestDir dir;
  const std::vector<uint8_t> frames = burst();
  auto to_server = varnok::net::pipe(1 << 20);
  auto to_client = varnok::net::pipe(frames.size() + 1024);
  auto [event_tx, event_rx] = mpsc::channel<NetEvent>(kUnbounded);
  auto [command_tx, command_rx] = mpsc::channel<Command>(kUnbounded);
  auto runtime = Runtime::start().value();
  SessionLink link;
  link.receive = to_client.reader;
  link.send = to_server.writer;
  link.address = "127.0.0.1:1";
  auto params = std::make_shared<SessionParams>(SessionParams{
      std::move(link),
      SessionInputs{IdentityKey::load_or_create(dir / "key").value(), "bench",
                    cache::ContentCache::open(dir / "content").value(), std::move(event_tx), std::move(command_rx),
                    {}, runtime.get()}});
  OwnedThread session = OwnedThread::spawn("session", [params] { run_session(std::move(*params)); });
  // Connected comes first.
  (void)event_rx.recv();

  for (auto _ : state) {
    if (!varnok::net::write_all(*to_client.writer, frames).ok()) state.SkipWithError("the session stopped reading");
    int chunks = 0;
    while (chunks < kFrames) {
      auto event = event_rx.recv();
      if (!event.ok()) break;
      if (std::holds_alternative<NetEvent::ChunkData>(event.value().value)) {
        ++chunks;
      } else {
        state.SkipWithError("an event other than a chunk");
        break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frames.size()));
  to_client.writer->finish();
  (void)session.join();
  runtime->shutdown();
}
BENCHMARK(BM_SessionChunkData)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace varnok::client::net
