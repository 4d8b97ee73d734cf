// One domain's resident chunks and fluid layers in the shape the body step,
// the ray walk and submersion read them through.
#pragma once

#include <unordered_map>

#include "core/fluid.h"
#include "core/phys/voxel_world.h"
#include "server/world/domain_chunks.h"

namespace varnok::world {

class DomainChunkMap final : public ChunkMap {
 public:
  // A null domain holds nothing.
  explicit DomainChunkMap(const DomainChunks* chunks) : chunks_(chunks) {}
  const Chunk* find_chunk(ChunkPos pos) const override { return chunks_ == nullptr ? nullptr : chunks_->find(pos); }

 private:
  const DomainChunks* chunks_;
};

class FluidLayerMap final : public FluidLayers {
 public:
  // Null: every chunk is dry.
  explicit FluidLayerMap(const std::unordered_map<ChunkPos, FluidLayer>* layers) : layers_(layers) {}
  const FluidLayer* find_layer(ChunkPos pos) const override {
    if (layers_ == nullptr) return nullptr;
    auto it = layers_->find(pos);
    return it == layers_->end() ? nullptr : &it->second;
  }

 private:
  const std::unordered_map<ChunkPos, FluidLayer>* layers_;
};

}  // namespace varnok::world
