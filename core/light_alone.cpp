#include "core/light_alone.h"

#include <array>

#include "core/chunk.h"
#include "core/numeric.h"

namespace varnok {
namespace {

using Block = RelightContext::Block;

constexpr int kDown = 2;
constexpr int kUp = 3;

bool has_face(uint8_t faces, int dir) { return ((faces >> dir) & 1) != 0; }

// The resident world of a chunk standing alone.
class OneChunk final : public ResidentChunks {
 public:
  explicit OneChunk(const Chunk& chunk) : chunk_(chunk) {}
  const Chunk* cached_chunk(std::string_view, ChunkPos pos) const override {
    return pos == chunk_.pos() ? &chunk_ : nullptr;
  }

 private:
  const Chunk& chunk_;
};

ChunkPos step(ChunkPos c, int dir) {
  static constexpr std::array<std::array<int32_t, 3>, 6> kDirections = {
      {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}}};
  const auto& d = kDirections[static_cast<size_t>(dir)];
  return {wrapping_add(c.x, d[0]), wrapping_add(c.y, d[1]), wrapping_add(c.z, d[2])};
}

// Where chunk `c`'s top lets in sky light, the resident chunk above gives it
// full sun straight down: the sky the light alone assumed is there anyway.
bool sky_kept_from_above(RelightContext& ctx, ChunkPos c) {
  if (ctx.chunk_at(step(c, kUp)) == nullptr) return true;
  for (int32_t z = 0; z < kChunkBlocks; ++z) {
    for (int32_t x = 0; x < kChunkBlocks; ++x) {
      const Block top = ctx.block(world_block(c, {x, kChunkBlocks - 1, z}));
      const std::optional<uint8_t> faces = ctx.faces_at(top);
      if (!faces || !has_face(*faces, kUp)) continue;
      const Block above = ctx.neighbour(top, kUp);
      const std::optional<uint8_t> above_faces = ctx.faces_at(above);
      if (!above_faces || !has_face(*above_faces, kDown) || light::sun(ctx.light(above)) != light::kFull ||
          ctx.falloff_at(top) != 0) {
        return false;
      }
    }
  }
  return true;
}

// Spreads what crosses the face of chunk `c` in direction `dir`, both ways,
// queueing every block raised. Most pairs of blocks across the face are
// settled by their light alone: in settled light an emitter is lit at least by
// what it emits, so nothing either block sends (its light, or what it emits
// through a closed face) raises the other when its light would not.
void cross_face(RelightContext& ctx, ChunkPos c, int dir, const LightLayer& own, light::BlockQueue& queue) {
  const ChunkPos np = step(c, dir);
  if (ctx.chunk_at(np) == nullptr) return;
  auto found = ctx.store().layers().find(np);
  if (found == ctx.store().layers().end()) return;  // resident but unlit: no light in or out
  const LightLayer& near = found->second;

  // Block indices are x + 16y + 256z: four bits an axis.
  const unsigned axis = static_cast<unsigned>(dir / 2);
  const unsigned u_shift = 4u * ((axis + 1) % 3), v_shift = 4u * ((axis + 2) % 3);
  const bool forward = (dir & 1) != 0;
  const uint32_t own_side = forward ? 15u << (4u * axis) : 0u;
  const uint32_t near_side = forward ? 0u : 15u << (4u * axis);
  const int back = dir ^ 1;
  for (uint32_t v = 0; v < 16; ++v) {
    for (uint32_t u = 0; u < 16; ++u) {
      const uint32_t base = (u << u_shift) | (v << v_shift);
      const uint32_t i = base | own_side;
      const uint32_t j = base | near_side;
      const Light mine = own.at(i);
      if (mine != 0 && !light::covers(near.at(j), light::spread(mine, dir, 0))) {
        light::spread_across(ctx, world_block(c, local_block_at(i)), dir, queue);
      }
      const Light theirs = near.at(j);
      if (theirs != 0 && !light::covers(own.at(i), light::spread(theirs, back, 0))) {
        light::spread_across(ctx, world_block(np, local_block_at(j)), back, queue);
      }
    }
  }
}

}  // namespace

std::optional<LightLayer> light::light_alone(LightStore& scratch, const Chunk& chunk, const FluidLightView& fluids) {
  if (solid_and_dark(scratch, chunk)) return std::nullopt;
  scratch.layers().clear();
  const OneChunk alone(chunk);
  relight_region(scratch, {}, alone, chunk.pos(), fluids);
  auto node = scratch.layers().extract(chunk.pos());
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

std::optional<ChangedSet> light::relight_with_alone(LightStore& store, std::string_view domain,
                                                    const ResidentChunks& world, ChunkPos c,
                                                    const FluidLightView& fluids, LightLayer alone) {
  const Chunk* chunk = world.cached_chunk(domain, c);
  if (chunk == nullptr || store.layers().count(c) != 0 || solid_and_dark(store, *chunk)) return std::nullopt;
  // A pass writes every lit block of the chunk, so the chunk has changed
  // exactly when its light alone is not all dark.
  bool lit = false;
  for (uint32_t i = 0; i < kBlocksPerChunk && !lit; ++i) lit = alone.at(i) != 0;
  const LightLayer& own = store.layers().emplace(c, std::move(alone)).first->second;

  ChangedSet changed;
  {
    RelightContext ctx(store, domain, world, fluids, changed, c);
    if (!sky_kept_from_above(ctx, c)) {
      store.layers().erase(c);
      return std::nullopt;
    }
    if (lit) changed.insert(c);
    BlockQueue& queue = ctx.spread_queue();
    queue.clear();
    for (int dir = 0; dir < 6; ++dir) cross_face(ctx, c, dir, own, queue);
    brighten(ctx, queue);
  }
  fix_sky_below(store, domain, world, fluids, c, changed);
  store.compact(changed);
  return changed;
}

}  // namespace varnok
