// Starts generation workers over the C++ test terrain, keeping a pointer to
// each worker's generator so tests can look at what it was told.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "server/worldgen/queue.h"
#include "server/worldgen/testing/terrain.h"

namespace varnok::worldgen::testing {

struct TestPool {
  // Called on each worker's thread with its fresh generator.
  std::function<void(uint64_t index, TestTerrain&)> setup;
  MaterialId ground = 2;
  std::vector<MaterialEntry> materials{{"m:stone", 2}};
  // Set: the workers work out each chunk's light alone with these tables.
  std::shared_ptr<const LightTables> light_tables;
  // The world's material translation; none: the identity.
  std::optional<MaterialTranslation> translation;

  std::mutex mutex;
  std::vector<TestTerrain*> generators;

  WorkerConfig config() {
    WorkerConfig c;
    c.materials = materials;
    c.translation = translation ? *translation : MaterialTranslation::identity();
    c.light_tables = light_tables;
    c.make_generator = [this](uint64_t index) -> Result<WorkerGenerator> {
      auto gen = std::make_unique<TestTerrain>(ground);
      if (setup) setup(index, *gen);
      std::lock_guard lock(mutex);
      generators.push_back(gen.get());
      return WorkerGenerator{std::move(gen), materials, nullptr};
    };
    return c;
  }
};

// Collects until `count` answers arrived; gives up after a minute so a broken
// pool fails the test instead of hanging it.
inline std::vector<GeneratedChunk> collect_at_least(GenerationQueue& queue, size_t count) {
  std::vector<GeneratedChunk> out;
  auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (out.size() < count && std::chrono::steady_clock::now() < give_up) {
    for (GeneratedChunk& c : queue.collect()) out.push_back(std::move(c));
    if (out.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return out;
}

}  // namespace varnok::worldgen::testing
