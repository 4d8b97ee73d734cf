// Light propagation: sky light running down from the top of the resident
// world and coloured block light from emitting materials and fluids, spread
// block to block through open faces with a loss of at least one level a block.
// Light is derived state: it is kept per resident chunk in memory, never
// stored, and recomputed by the passes below on the simulation thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/cells.h"
#include "core/light_layer.h"
#include "core/pos.h"

namespace varnok {

class Chunk;
class FluidLayer;
struct PaletteSlot;
class MaterialRegistry;

// A domain's resident chunks as the light passes see them. A chunk that is not
// resident stops light: nothing enters it or is read from it.
class ResidentChunks {
 public:
  virtual ~ResidentChunks() = default;
  // The resident chunk of `domain` at `pos`, or null. Never loads or generates.
  virtual const Chunk* cached_chunk(std::string_view domain, ChunkPos pos) const = 0;
};

// What a pass may ask about one domain's fluid state. The caller holds the
// fluid state's lock for reading for the whole pass.
class FluidLightView {
 public:
  virtual ~FluidLightView() = default;
  // The chunk's fluid layer, or null when the fluid state holds none.
  virtual const FluidLayer* fluid_layer(ChunkPos pos) const = 0;
  // The material fluid `fluid` is drawn as; none for 0 or an unknown id.
  virtual std::optional<MaterialId> fluid_material(uint8_t fluid) const = 0;
  // The fluid's extra light loss; 0 for 0 or an unknown id.
  virtual uint8_t fluid_falloff(uint8_t fluid) const = 0;
  // False lets a pass skip every fluid lookup.
  virtual bool has_fluids() const = 0;
};

// The view of a domain without fluid state: none, 0 and false.
class NoFluids final : public FluidLightView {
 public:
  const FluidLayer* fluid_layer(ChunkPos) const override { return nullptr; }
  std::optional<MaterialId> fluid_material(uint8_t) const override { return std::nullopt; }
  uint8_t fluid_falloff(uint8_t) const override { return 0; }
  bool has_fluids() const override { return false; }
};

// The lighting fields of one registered block rule.
struct EmissionRule {
  std::string block;  // the qualified block id, looked up in the material registry
  uint8_t emit_r = 0;
  uint8_t emit_g = 0;
  uint8_t emit_b = 0;
  bool transparent = false;
  bool cutout = false;
  uint8_t light_falloff = 0;
};

// Per-material light rules, indexed by MaterialId; an id past the end reads 0.
struct LightTables {
  std::vector<Light> emission;        // sun nibble always 0
  std::vector<uint8_t> see_through;   // 1: a uniform block passes light through all six faces
  std::vector<uint8_t> falloff;       // extra loss of light entering a uniform block
  friend bool operator==(const LightTables&, const LightTables&) = default;
};

namespace light::emission {
// The tables from the registered block rules; a rule whose block names no
// material is skipped. Emission channels are limited to 15, and a material
// named by several rules takes the largest falloff.
LightTables build_tables(std::span<const EmissionRule> rules, const MaterialRegistry& registry);
}  // namespace light::emission

// Chunks whose layer a pass wrote with a new value, ordered by x, then y, then z.
using ChangedSet = std::set<ChunkPos>;

class LightStore;

namespace light {

// The chunk pass's flat copy of the chunk and two rings of blocks around it
// (20 blocks a side): light, open faces and falloff per block, and a queue of
// places in it. Kept between passes so that a pass allocates nothing once warm.
struct Window {
  static constexpr int32_t kBorder = 2;
  static constexpr int32_t kSide = 16 + 2 * kBorder;
  static constexpr size_t kCells = static_cast<size_t>(kSide) * kSide * kSide;
  std::vector<uint32_t> light;  // as light::to_lanes gives it
  std::vector<uint8_t> faces;   // open-face bits, whether resident, whether writes are kept
  std::vector<uint8_t> falloff;
  std::vector<uint8_t> queued;  // 1 while the place waits in the queue
  std::vector<uint16_t> queue;
  std::vector<uint8_t> slot_faces;  // per palette slot of the chunk
  std::vector<uint8_t> slot_falloff;
  std::vector<uint8_t> slot_emits;
};

// A first-in first-out queue of block positions, each with one level (only
// darkening uses it), on a ring buffer that keeps its storage between passes.
class BlockQueue {
 public:
  struct Entry {
    BlockPos pos;
    uint8_t level = 0;
  };

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  void clear() { head_ = size_ = 0; }
  void push(BlockPos pos, uint8_t level = 0) {
    if (size_ == ring_.size()) grow();
    ring_[(head_ + size_) & (ring_.size() - 1)] = Entry{pos, level};
    ++size_;
  }
  Entry pop() {
    Entry e = ring_[head_];
    head_ = (head_ + 1) & (ring_.size() - 1);
    --size_;
    return e;
  }

 private:
  void grow();
  std::vector<Entry> ring_;  // capacity is 0 or a power of two
  size_t head_ = 0;
  size_t size_ = 0;
};

ChangedSet relight_region(LightStore& store, std::string_view domain, const ResidentChunks& world, ChunkPos c,
                          const FluidLightView& fluids);

}  // namespace light

// The light of one domain.
class LightStore {
 public:
  explicit LightStore(LightTables tables);

  // The light of a world block; 0 when its chunk has no layer.
  Light light_at(BlockPos pos) const;
  // Every chunk of `changed` whose layer holds 4096 equal values becomes uniform.
  void compact(const ChangedSet& changed);

  Light emission(MaterialId m) const { return m < tables_.emission.size() ? tables_.emission[m] : 0; }
  bool see_through(MaterialId m) const { return m < tables_.see_through.size() && tables_.see_through[m] != 0; }
  uint8_t falloff(MaterialId m) const { return m < tables_.falloff.size() ? tables_.falloff[m] : 0; }
  // Whether any entry of a table is nonzero; passes skip the lookups otherwise.
  bool any_emission() const { return any_emission_; }
  bool any_see_through() const { return any_see_through_; }
  bool any_falloff() const { return any_falloff_; }
  const LightTables& tables() const { return tables_; }

  // Every chunk that has been lit. A layer enters on the chunk's first
  // light::relight_region; the server removes it when the chunk leaves.
  std::unordered_map<ChunkPos, LightLayer>& layers() { return layers_; }
  const std::unordered_map<ChunkPos, LightLayer>& layers() const { return layers_; }
  // Chunks lit by the solid-chunk shortcut.
  uint64_t solid_fast_count() const { return solid_fast_count_; }

 private:
  friend class RelightContext;
  friend ChangedSet light::relight_region(LightStore&, std::string_view, const ResidentChunks&, ChunkPos,
                                          const FluidLightView&);

  LightTables tables_;
  bool any_emission_ = false;
  bool any_see_through_ = false;
  bool any_falloff_ = false;
  std::unordered_map<ChunkPos, LightLayer> layers_;
  uint64_t solid_fast_count_ = 0;
  // Kept between passes so that a pass allocates no queue storage once warm.
  light::BlockQueue spread_queue_;
  light::BlockQueue dark_queue_;
  light::Window window_;
};

// One light store per domain, each made on first use with copies of the tables.
class LightStores {
 public:
  explicit LightStores(LightTables tables) : tables_(std::move(tables)) {}

  LightStore& for_domain(std::string_view domain);
  const LightStore* find(std::string_view domain) const;
  // 0 in a domain without a store.
  Light light_at(std::string_view domain, BlockPos pos) const;
  // Chunks holding light, over every domain.
  size_t lit_chunks() const {
    size_t n = 0;
    for (const auto& [name, store] : stores_) n += store.layers().size();
    return n;
  }

 private:
  LightTables tables_;
  std::map<std::string, LightStore, std::less<>> stores_;
};

// One pass's view of the world: the current chunk (the chunk being relit, or
// the one holding the changed block), the store, the changed set and the
// fluid view. The current chunk's layer counts as taken out of the store: it
// is read and written through the context only, and when the chunk had no
// layer nothing of it is read (0) or written.
class RelightContext {
 public:
  RelightContext(LightStore& store, std::string_view domain, const ResidentChunks& world,
                 const FluidLightView& fluids, ChangedSet& changed, ChunkPos current);

  // One block as the queries see it: its chunk (null when not resident), its
  // chunk's layer (null when there is none, or when it is the current chunk's
  // and that is not live) and its place in the chunk.
  struct Block {
    BlockPos pos;
    ChunkPos chunk_pos;
    const Chunk* chunk = nullptr;
    LightLayer* layer = nullptr;
    uint32_t index = 0;
    const PaletteSlot* slot = nullptr;  // the block's palette slot when its chunk is resident
    bool loaded() const { return chunk != nullptr; }
  };

  ChunkPos current() const { return current_; }

  const Chunk* chunk_at(ChunkPos pos);
  Block block(BlockPos pos);
  // The face neighbour of `b` in direction `dir` (0 to 5: x - 1, x + 1, y - 1,
  // y + 1, z - 1, z + 1); cheap while it stays in b's chunk.
  Block neighbour(const Block& b, int dir);

  // Open-face bits; none when the block's chunk is not resident.
  std::optional<uint8_t> faces_at(const Block& b);
  // The extra loss of light entering the block: its wet fluid's, raised to its
  // material's for a uniform block.
  uint8_t falloff_at(const Block& b);
  // What the block emits: its materials' emission (channel-wise maximum over a
  // mixed block's cells) and that of the material its wet fluid is drawn as.
  Light emission_at(const Block& b);
  Light light(const Block& b) const { return b.layer ? b.layer->at(b.index) : 0; }
  // Writes when the block's layer exists and the value differs; the chunk then
  // joins the changed set. False when the write was dropped.
  bool set_light(const Block& b, Light value);

  std::optional<uint8_t> faces_at(BlockPos p) { return faces_at(block(p)); }
  uint8_t falloff_at(BlockPos p) { return falloff_at(block(p)); }
  Light emission_at(BlockPos p) { return emission_at(block(p)); }
  Light light(BlockPos p) { return light(block(p)); }
  bool set_light(BlockPos p, Light value) { return set_light(block(p), value); }

  LightStore& store() { return store_; }
  light::BlockQueue& spread_queue() { return store_.spread_queue_; }
  light::BlockQueue& dark_queue() { return store_.dark_queue_; }
  light::Window& window() { return store_.window_; }
  const FluidLightView& fluids() const { return fluids_; }

 private:
  // What is known of one chunk during the pass, resolved on first use.
  struct ChunkSlot {
    ChunkPos pos;
    bool resolved = false;
    bool fluid_resolved = false;
    const Chunk* chunk = nullptr;
    LightLayer* layer = nullptr;
    const FluidLayer* fluid = nullptr;
  };

  // Makes another chunk current; the caches follow it.
  void set_current(ChunkPos current);
  ChunkSlot& slot(ChunkPos pos);
  void resolve(ChunkSlot& s);
  const FluidLayer* fluid_layer(ChunkSlot& s);
  uint8_t fluid_falloff(uint8_t fluid);
  std::optional<MaterialId> fluid_material(uint8_t fluid);

  LightStore& store_;
  std::string_view domain_;
  const ResidentChunks& world_;
  const FluidLightView& fluids_;
  const bool has_fluids_;
  ChangedSet& changed_;
  ChunkPos current_;
  std::optional<ChunkPos> last_changed_;
  // The 3 × 3 × 3 chunks around the current one (nearly every step stays
  // there), plus the last chunk looked up outside them.
  std::array<ChunkSlot, 27> near_;
  ChunkSlot far_;
  // Per fluid id: 0 unknown yet, else 1 + the answer (falloff, or material + 1; 0 for none).
  std::array<uint16_t, 256> fluid_falloff_{};
  std::array<uint32_t, 256> fluid_material_{};
};

namespace light {

// What light `source` leaving a block in direction `dir` (0 to 5: x - 1, x + 1,
// y - 1, y + 1, z - 1, z + 1) gives a neighbour whose falloff is `falloff`:
// every channel loses max(falloff, 1), except that full sun going straight down
// into a block without falloff stays full.
Light spread(Light source, int dir, uint8_t falloff);

// Lights block `b` with its own emission and its open neighbours with that
// emission less their loss, queueing whatever changed. Nothing for a block
// that emits nothing.
void seed_emitter(RelightContext& ctx, BlockPos b, BlockQueue& queue);
// Spreads light from every queued block until nothing changes any more.
void brighten(RelightContext& ctx, BlockQueue& queue);
// One step of brighten: what block `from` sends its neighbour in direction
// `dir` (its light, or its emission through a closed face) raises that
// neighbour, which is queued when it changed.
void spread_across(RelightContext& ctx, BlockPos from, int dir, BlockQueue& queue);
// Removes channel `c` from everything block `b`'s old level `v` in that channel
// may have lit, and collects into `respread` the blocks whose light in it must
// spread again. The caller sets `b`'s own channel first.
void darken(RelightContext& ctx, BlockPos b, Channel c, uint8_t v, BlockQueue& respread);
// Takes the sky away from the top layer of the chunk below `c` where `c` now
// holds it back, and from everything that light fed.
void fix_sky_below(LightStore& store, std::string_view domain, const ResidentChunks& world,
                   const FluidLightView& fluids, ChunkPos c, ChangedSet& changed);

// A chunk of one opaque material that emits nothing: it has no light inside
// and passes none on, so a pass lights it with one palette look instead of
// 4096 blocks.
bool solid_and_dark(const LightStore& store, const Chunk& chunk);
// Lights one chunk that has become resident (or is waiting to be lit) and the
// light it passes on; returns every chunk whose layer changed.
ChangedSet relight_region(LightStore& store, std::string_view domain, const ResidentChunks& world, ChunkPos c,
                          const FluidLightView& fluids);
// Relights around one block whose content changed.
ChangedSet relight_changes(LightStore& store, std::string_view domain, const ResidentChunks& world, BlockPos p,
                           const FluidLightView& fluids);

}  // namespace light

}  // namespace varnok
