// A small terrain generator in plain C++ for tests and benchmarks of the
// generation pipeline: solid ground below y = 0, a rolling surface in the
// chunks at y = 0 and air above. Every hook can be made to fail or to throw,
// so the fall-backs are exercised without a mod VM.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/chunk.h"
#include "core/panic.h"
#include "core/wire/session_records.h"
#include "server/world/server_world.h"

namespace varnok::worldgen::testing {

class TestTerrain : public world::ChunkGenerator {
 public:
  explicit TestTerrain(MaterialId ground) : ground_(ground) {}

  world::GeneratedTerrain generate_with_fluid(std::string_view, uint64_t seed, ChunkPos pos) override {
    ++generated;
    if (throw_in_generate) throw std::runtime_error("the generator broke");
    if (die_at && *die_at == pos) dying_ = true;
    if (!failing_mod.empty() && !is_disabled(failing_mod)) {
      disable_mod(failing_mod);
      return {Chunk::uniform(pos, 0), std::nullopt, true};
    }
    if (pos.y < 0) return {Chunk::uniform(pos, ground_), std::nullopt, false};
    Chunk chunk = Chunk::uniform(pos, 0);
    if (pos.y == 0) {
      for (int x = 0; x < 16; ++x) {
        for (int z = 0; z < 16; ++z) {
          int height = surface(seed, pos.x * 16 + x, pos.z * 16 + z);
          for (int y = 0; y < height; ++y) chunk.set_block({x, y, z}, BlockState::uniform(ground_));
        }
      }
    }
    return {std::move(chunk), std::nullopt, false};
  }
  world::Tint chunk_tint(std::string_view, uint64_t, ChunkPos pos) override {
    if (throw_in_tint) throw std::runtime_error("the tinter broke");
    return {static_cast<uint8_t>(pos.x & 0xFF), 100, 120};
  }
  std::optional<wire::ChunkFog> chunk_fog(std::string_view, uint64_t, ChunkPos) override {
    if (throw_in_fog) throw std::runtime_error("the fogger broke");
    wire::ChunkFog fog;
    fog.visibility = 64;
    return fog;
  }
  void disable_mod(std::string_view mod_id) override {
    std::lock_guard lock(mutex_);
    disabled_.emplace(mod_id);
  }
  std::vector<std::string> disabled_mods() override {
    // Outside a worker's fault guard: a fault here ends the worker mid-job.
    if (dying_) panic("the worker's generator died");
    std::lock_guard lock(mutex_);
    return {disabled_.begin(), disabled_.end()};
  }
  bool is_disabled(std::string_view mod_id) {
    std::lock_guard lock(mutex_);
    return disabled_.count(mod_id) != 0;
  }

  // A height from 1 to 15 that changes smoothly enough to give mixed chunks.
  static int surface(uint64_t seed, int32_t x, int32_t z) {
    uint64_t h = seed ^ (static_cast<uint64_t>(static_cast<uint32_t>(x >> 2)) * 0x9E3779B97F4A7C15ull) ^
                 (static_cast<uint64_t>(static_cast<uint32_t>(z >> 2)) * 0xC2B2AE3D27D4EB4Full);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return 1 + static_cast<int>(h % 15);
  }

  std::atomic<int> generated{0};
  bool throw_in_generate = false;
  bool throw_in_tint = false;
  bool throw_in_fog = false;
  // A mod whose generator fails while it is enabled: generation then
  // disables it and gives air.
  std::string failing_mod;
  // The job for this chunk cannot finish: the worker dies with it.
  std::optional<ChunkPos> die_at;

 private:
  MaterialId ground_;
  std::atomic<bool> dying_{false};
  std::mutex mutex_;
  std::set<std::string, std::less<>> disabled_;
};

}  // namespace varnok::worldgen::testing
