// Stand-ins for the server world's resident chunks and a domain's fluid state,
// for light tests and benchmarks.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/chunk.h"
#include "core/fluid.h"
#include "core/light.h"

namespace varnok::testing {

// Resident chunks per domain; nothing is ever loaded behind the caller's back.
class ChunkMap final : public ResidentChunks {
 public:
  const Chunk* cached_chunk(std::string_view domain, ChunkPos pos) const override {
    auto d = domains_.find(domain);
    if (d == domains_.end()) return nullptr;
    auto c = d->second.find(pos);
    return c == d->second.end() ? nullptr : &c->second;
  }

  Chunk& load(std::string_view domain, Chunk chunk) {
    auto& chunks = domains_[std::string(domain)];
    const ChunkPos pos = chunk.pos();
    chunks.insert_or_assign(pos, std::move(chunk));
    return chunks.at(pos);
  }
  void unload(std::string_view domain, ChunkPos pos) {
    auto d = domains_.find(domain);
    if (d != domains_.end()) d->second.erase(pos);
  }
  // Writes one block of a resident chunk; false when the chunk is not resident.
  bool set_block(std::string_view domain, BlockPos p, const BlockState& state) {
    auto d = domains_.find(domain);
    if (d == domains_.end()) return false;
    auto c = d->second.find(chunk_of(p));
    if (c == d->second.end()) return false;
    c->second.set_block(local_block_of(p), state);
    return true;
  }

 private:
  std::map<std::string, std::map<ChunkPos, Chunk>, std::less<>> domains_;
};

// A fluid state: per-chunk layers and the registered fluids, id n being entry n - 1.
class FluidMap final : public FluidLightView {
 public:
  struct Def {
    MaterialId material = 0;
    uint8_t falloff = 0;
  };

  explicit FluidMap(std::vector<Def> defs = {}) : defs_(std::move(defs)) {}

  const FluidLayer* fluid_layer(ChunkPos pos) const override {
    auto it = layers_.find(pos);
    return it == layers_.end() ? nullptr : &it->second;
  }
  std::optional<MaterialId> fluid_material(uint8_t fluid) const override {
    if (fluid == 0 || fluid > defs_.size()) return std::nullopt;
    return defs_[fluid - 1u].material;
  }
  uint8_t fluid_falloff(uint8_t fluid) const override {
    if (fluid == 0 || fluid > defs_.size()) return 0;
    return defs_[fluid - 1u].falloff;
  }
  bool has_fluids() const override { return has_fluids_; }

  void set(BlockPos p, FluidWord word) {
    layers_[chunk_of(p)].set(p.x & 15, p.y & 15, p.z & 15, word);
    has_fluids_ = true;
  }

 private:
  std::vector<Def> defs_;
  std::map<ChunkPos, FluidLayer> layers_;
  bool has_fluids_ = false;
};

}  // namespace varnok::testing
