// Everything chunk serving works with, over a real world store: the world,
// the simulation's generator (the C++ test terrain), the light and fluid
// locks, a chunk-request queue as the shared state keeps it, and replies and
// watchers that record what they were sent.
#pragma once

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/numeric.h"
#include "core/panic.h"
#include "server/world/chunk_state.h"
#include "server/worldgen/testing/terrain.h"

namespace varnok::world::testing {

struct Answer {
  ChunkPos pos;
  bool summary = false;
  std::optional<ChunkPayload> payload;
};

// Answers in the order they were sent.
struct Answers {
  std::mutex mutex;
  std::vector<Answer> got;
  size_t size() {
    std::lock_guard lock(mutex);
    return got.size();
  }
};

class RecordingReply final : public ChunkReply {
 public:
  RecordingReply(std::shared_ptr<Answers> answers, ChunkPos pos, bool summary)
      : answers_(std::move(answers)), pos_(pos), summary_(summary) {}
  void send(std::optional<ChunkPayload> payload) override {
    std::lock_guard lock(answers_->mutex);
    answers_->got.push_back({pos_, summary_, std::move(payload)});
  }

 private:
  std::shared_ptr<Answers> answers_;
  ChunkPos pos_;
  bool summary_;
};

// The shared state's chunk-request queue: at most 22 a take, 5 of them
// summaries; requeued requests go to the front.
class RequestList final : public ChunkRequestQueue {
 public:
  std::vector<ChunkRequest> take_chunk_requests() override {
    std::vector<ChunkRequest> out;
    std::deque<ChunkRequest> kept;
    size_t summaries = 0;
    while (!queue.empty()) {
      ChunkRequest r = std::move(queue.front());
      queue.pop_front();
      if (out.size() == 22 || (r.summary && summaries == 5)) {
        kept.push_back(std::move(r));
        continue;
      }
      if (r.summary) ++summaries;
      out.push_back(std::move(r));
    }
    queue = std::move(kept);
    return out;
  }
  void requeue_chunk_requests(std::vector<ChunkRequest> requests) override {
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) queue.push_front(std::move(*it));
  }
  std::deque<ChunkRequest> queue;
};

class RecordingWatchers final : public ChunkWatchers {
 public:
  void broadcast_to_chunk_watchers(std::string_view domain, wire::ServerMessage message) override {
    if (auto* light = std::get_if<wire::ServerMessage::ChunkLight>(&message.value))
      sent.emplace_back(std::string(domain), light->chunk);
  }
  std::vector<std::pair<std::string, ChunkPos>> sent;
};

struct ServingRig {
  ServingRig(WorldStore store, uint64_t seed, MaterialId ground, LightTables tables)
      : world(std::move(store), seed), generator(ground), light("the light store", std::move(tables)),
        fluid("the fluid store") {}

  ChunkRequest request(std::string domain, ChunkPos pos, bool summary = false, uint8_t level = 0) {
    return ChunkRequest{std::move(domain), std::make_unique<RecordingReply>(answers, pos, summary), pos, summary,
                        level};
  }
  void ask(std::string domain, ChunkPos pos, bool summary = false, uint8_t level = 0) {
    requests.queue.push_back(request(std::move(domain), pos, summary, level));
  }

  ServerWorld world;
  worldgen::testing::TestTerrain generator;
  RwGuarded<LightStores> light;
  RwGuarded<FluidStore> fluid;
  std::atomic<uint64_t> relights{0};
  RecordingWatchers watchers;
  RequestList requests;
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
  ServingContext ctx{world, generator, light, fluid, relights, watchers};
};

// A hash of every resident chunk of `domain` (its stored encoding) and of the
// light of every block lit there, in position order: equal for worlds that
// hold the same chunks and the same light.
inline uint64_t world_hash(ServingRig& rig, std::string_view domain) {
  const DomainChunks& d = rig.world.domain_chunks(domain);
  std::vector<ChunkPos> positions;
  for (const auto& entry : d.chunks) positions.push_back(entry.first);
  std::sort(positions.begin(), positions.end());
  auto light = must_lock(rig.light.read(), "the light store");
  const LightStore* store = light->find(domain);
  uint64_t h = kFnvOffset;
  auto feed = [&h](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) h = fnv1a64_step(h, static_cast<uint8_t>(v >> (8 * i)));
  };
  for (ChunkPos p : positions) {
    feed(static_cast<uint32_t>(p.x), 4);
    feed(static_cast<uint32_t>(p.y), 4);
    feed(static_cast<uint32_t>(p.z), 4);
    auto blob = rig.world.store().encode_chunk(domain, p, d.chunks.at(p));
    if (!blob.ok()) panic("a resident chunk that cannot be encoded");
    for (uint8_t b : *blob) h = fnv1a64_step(h, b);
    if (store == nullptr) continue;
    auto lit = store->layers().find(p);
    feed(lit != store->layers().end(), 1);
    if (lit == store->layers().end()) continue;
    for (uint32_t i = 0; i < kBlocksPerChunk; ++i) feed(lit->second.at(i), 2);
  }
  return h;
}

}  // namespace varnok::world::testing
