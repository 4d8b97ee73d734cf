#include "core/light.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>

#include "core/chunk.h"
#include "core/fluid.h"
#include "core/material.h"
#include "core/numeric.h"

namespace varnok {

namespace {

using light::BlockQueue;
using light::Channel;
using Block = RelightContext::Block;

// Direction i in the fixed order of every pass; light leaving a block in
// direction i enters the neighbour through its face i ^ 1.
constexpr std::array<std::array<int32_t, 3>, 6> kDirections = {
    {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}}};
constexpr int kDown = 2;
constexpr int kUp = 3;
constexpr uint8_t kAllOpen = 0x3F;
constexpr std::array<Channel, 4> kChannels = {Channel::Sun, Channel::Red, Channel::Green, Channel::Blue};

BlockPos step(BlockPos p, int dir) {
  const auto& d = kDirections[static_cast<size_t>(dir)];
  return {wrapping_add(p.x, d[0]), wrapping_add(p.y, d[1]), wrapping_add(p.z, d[2])};
}

bool has_face(uint8_t faces, int dir) { return ((faces >> dir) & 1) != 0; }

uint8_t saturating_sub(uint8_t v, unsigned loss) { return v > loss ? static_cast<uint8_t>(v - loss) : 0; }

// The spread rule: raises neighbour `n` to the channel-wise maximum of its
// light and what `s` gives it, queueing it when that changed anything.
void spread_into(RelightContext& ctx, Light s, int dir, const Block& n, BlockQueue& queue) {
  const Light current = ctx.light(n);
  // Falloff only ever lowers the candidate: when even the candidate without
  // it adds nothing, the falloff lookup is not needed.
  const Light best = light::spread(s, dir, 0);
  if (light::covers(current, best)) return;
  const uint8_t f = ctx.falloff_at(n);
  const Light next = light::channel_max(current, f == 0 ? best : light::spread(s, dir, f));
  if (next != current && ctx.set_light(n, next)) queue.push(n.pos);
}

bool open_towards(RelightContext& ctx, const Block& n, int dir_from_source) {
  const std::optional<uint8_t> faces = ctx.faces_at(n);
  return faces && has_face(*faces, dir_from_source ^ 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Spread rule and queue

Light light::spread(Light source, int dir, uint8_t falloff) {
  if (dir == kDown && falloff == 0 && light::sun(source) == light::kFull) {
    return static_cast<Light>(light::kSunFull | spread(static_cast<Light>(source & 0x0FFF), dir, falloff));
  }
  // A loss of 15 or more leaves nothing in any channel.
  const uint32_t loss = std::clamp<uint32_t>(falloff, 1, light::kFull);
  // Each byte is 128 + v - loss, its top bit set exactly where v >= loss.
  const uint32_t t = (light::to_lanes(source) | 0x80808080u) - loss * 0x01010101u;
  const uint32_t top = t & 0x80808080u;
  return light::from_lanes(t & (top - (top >> 7)));
}

void light::BlockQueue::grow() {
  std::vector<Entry> bigger(ring_.empty() ? 256 : ring_.size() * 2);
  for (size_t i = 0; i < size_; ++i) bigger[i] = ring_[(head_ + i) & (ring_.size() - 1)];
  ring_ = std::move(bigger);
  head_ = 0;
}

// ---------------------------------------------------------------------------
// Tables and stores

LightTables light::emission::build_tables(std::span<const EmissionRule> rules, const MaterialRegistry& registry) {
  LightTables t;
  const size_t n = registry.len();
  t.emission.assign(n, 0);
  t.see_through.assign(n, 0);
  t.falloff.assign(n, 0);
  for (const EmissionRule& rule : rules) {
    const std::optional<MaterialId> m = registry.id_of(rule.block);
    if (!m) continue;
    const Light e = light::pack(0, rule.emit_r, rule.emit_g, rule.emit_b);
    if (e != 0) t.emission[*m] = e;
    if (rule.transparent || rule.cutout) t.see_through[*m] = 1;
    t.falloff[*m] = std::max(t.falloff[*m], rule.light_falloff);
  }
  return t;
}

LightStore::LightStore(LightTables tables) : tables_(std::move(tables)) {
  auto any = [](const auto& v) { return std::any_of(v.begin(), v.end(), [](auto x) { return x != 0; }); };
  any_emission_ = any(tables_.emission);
  any_see_through_ = any(tables_.see_through);
  any_falloff_ = any(tables_.falloff);
}

Light LightStore::light_at(BlockPos pos) const {
  auto it = layers_.find(chunk_of(pos));
  if (it == layers_.end()) return 0;
  return it->second.at(block_index(local_block_of(pos)));
}

void LightStore::compact(const ChangedSet& changed) {
  for (const ChunkPos& pos : changed) {
    auto it = layers_.find(pos);
    if (it == layers_.end() || it->second.is_uniform()) continue;
    const LightLayer& layer = it->second;
    const Light first = layer.at(0);
    bool all_equal = true;
    for (uint32_t i = 1; i < kBlocksPerChunk && all_equal; ++i) all_equal = layer.at(i) == first;
    if (all_equal) it->second = LightLayer::uniform(first);
  }
}

LightStore& LightStores::for_domain(std::string_view domain) {
  auto it = stores_.find(domain);
  if (it == stores_.end()) it = stores_.emplace(std::string(domain), LightStore(tables_)).first;
  return it->second;
}

const LightStore* LightStores::find(std::string_view domain) const {
  auto it = stores_.find(domain);
  return it == stores_.end() ? nullptr : &it->second;
}

Light LightStores::light_at(std::string_view domain, BlockPos pos) const {
  const LightStore* store = find(domain);
  return store ? store->light_at(pos) : 0;
}

// ---------------------------------------------------------------------------
// Context

RelightContext::RelightContext(LightStore& store, std::string_view domain, const ResidentChunks& world,
                               const FluidLightView& fluids, ChangedSet& changed, ChunkPos current)
    : store_(store),
      domain_(domain),
      world_(world),
      fluids_(fluids),
      has_fluids_(fluids.has_fluids()),
      changed_(changed),
      current_(current) {
  set_current(current);
}

void RelightContext::set_current(ChunkPos current) {
  current_ = current;
  for (ChunkSlot& s : near_) s.resolved = false;
  far_.resolved = false;
}

RelightContext::ChunkSlot& RelightContext::slot(ChunkPos pos) {
  const int64_t dx = int64_t{pos.x} - current_.x;
  const int64_t dy = int64_t{pos.y} - current_.y;
  const int64_t dz = int64_t{pos.z} - current_.z;
  if (dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1 && dz >= -1 && dz <= 1) {
    ChunkSlot& s = near_[static_cast<size_t>((dx + 1) + 3 * (dy + 1) + 9 * (dz + 1))];
    if (!s.resolved) {
      s.pos = pos;
      resolve(s);
    }
    return s;
  }
  if (!far_.resolved || far_.pos != pos) {
    far_.pos = pos;
    resolve(far_);
  }
  return far_;
}

void RelightContext::resolve(ChunkSlot& s) {
  s.resolved = true;
  s.fluid_resolved = false;
  s.fluid = nullptr;
  s.chunk = world_.cached_chunk(domain_, s.pos);
  auto it = store_.layers_.find(s.pos);
  s.layer = it == store_.layers_.end() ? nullptr : &it->second;
}

const FluidLayer* RelightContext::fluid_layer(ChunkSlot& s) {
  if (!s.fluid_resolved) {
    s.fluid = fluids_.fluid_layer(s.pos);
    s.fluid_resolved = true;
  }
  return s.fluid;
}

uint8_t RelightContext::fluid_falloff(uint8_t fluid) {
  uint16_t& cached = fluid_falloff_[fluid];
  if (cached == 0) cached = static_cast<uint16_t>(1 + fluids_.fluid_falloff(fluid));
  return static_cast<uint8_t>(cached - 1);
}

std::optional<MaterialId> RelightContext::fluid_material(uint8_t fluid) {
  uint32_t& cached = fluid_material_[fluid];
  if (cached == 0) {
    const std::optional<MaterialId> m = fluids_.fluid_material(fluid);
    cached = m ? uint32_t{*m} + 2 : 1;
  }
  if (cached == 1) return std::nullopt;
  return static_cast<MaterialId>(cached - 2);
}

const Chunk* RelightContext::chunk_at(ChunkPos pos) { return slot(pos).chunk; }

namespace {
const PaletteSlot* palette_slot(const Chunk* chunk, uint32_t index) {
  return chunk ? &chunk->palette()[chunk->indices().get(index)] : nullptr;
}
}  // namespace

RelightContext::Block RelightContext::block(BlockPos pos) {
  const ChunkPos cp = chunk_of(pos);
  const ChunkSlot& s = slot(cp);
  const uint32_t index = block_index(local_block_of(pos));
  return Block{pos, cp, s.chunk, s.layer, index, palette_slot(s.chunk, index)};
}

RelightContext::Block RelightContext::neighbour(const Block& b, int dir) {
  // Block indices are x + 16y + 256z: each axis has four bits.
  const unsigned shift = 4u * static_cast<unsigned>(dir / 2);
  const uint32_t local = (b.index >> shift) & 15;
  const bool forward = (dir & 1) != 0;
  if (forward ? local == 15 : local == 0) return block(step(b.pos, dir));
  Block n = b;
  n.pos = step(b.pos, dir);
  n.index = forward ? b.index + (1u << shift) : b.index - (1u << shift);
  n.slot = palette_slot(n.chunk, n.index);
  return n;
}

std::optional<uint8_t> RelightContext::faces_at(const Block& b) {
  if (!b.slot) return std::nullopt;
  const SlotState& s = b.slot->state;
  if (store_.any_see_through_ && s.kind == BlockKind::Uniform && store_.see_through(s.material)) return kAllOpen;
  return b.slot->open_faces;
}

uint8_t RelightContext::falloff_at(const Block& b) {
  uint8_t f = 0;
  if (has_fluids_) {
    if (const FluidLayer* fl = fluid_layer(slot(b.chunk_pos))) {
      const FluidWord w = fl->at(b.index);
      if (w.is_wet()) f = fluid_falloff(static_cast<uint8_t>(w.fluid()));
    }
  }
  if (store_.any_falloff_ && b.slot) {
    const SlotState& s = b.slot->state;
    if (s.kind == BlockKind::Uniform) f = std::max(f, store_.falloff(s.material));
  }
  return f;
}

Light RelightContext::emission_at(const Block& b) {
  if (!b.slot || !store_.any_emission_) return 0;
  const SlotState& s = b.slot->state;
  Light e = 0;
  if (s.kind == BlockKind::Mixed) {
    for (MaterialId m : b.chunk->mixed().cells()[s.mixed].cells) {
      if (m != kAir) e = light::channel_max(e, store_.emission(m));
    }
  } else {
    e = store_.emission(s.material);
  }
  if (has_fluids_) {
    if (const FluidLayer* fl = fluid_layer(slot(b.chunk_pos))) {
      const FluidWord w = fl->at(b.index);
      if (w.is_wet()) {
        if (std::optional<MaterialId> m = fluid_material(static_cast<uint8_t>(w.fluid()))) {
          e = light::channel_max(e, store_.emission(*m));
        }
      }
    }
  }
  return e;
}

bool RelightContext::set_light(const Block& b, Light value) {
  if (!b.layer) return false;
  if (b.layer->at(b.index) == value) return true;
  b.layer->set_at(b.index, value);
  if (last_changed_ != b.chunk_pos) {
    changed_.insert(b.chunk_pos);
    last_changed_ = b.chunk_pos;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Passes

void light::seed_emitter(RelightContext& ctx, BlockPos b, BlockQueue& queue) {
  const Block self = ctx.block(b);
  const Light e = ctx.emission_at(self);
  if (e == 0) return;
  if (ctx.set_light(self, light::channel_max(ctx.light(self), e))) queue.push(b);
  // The emitter's own faces are not consulted: a lamp closed on every side
  // still lights the blocks open towards it.
  for (int dir = 0; dir < 6; ++dir) {
    const Block n = ctx.neighbour(self, dir);
    if (!open_towards(ctx, n, dir)) continue;
    spread_into(ctx, e, dir, n, queue);
  }
}

void light::brighten(RelightContext& ctx, BlockQueue& queue) {
  const bool emitters = ctx.store().any_emission();
  while (!queue.empty()) {
    const BlockPos p = queue.pop().pos;
    const Block self = ctx.block(p);
    const Light l = ctx.light(self);
    if (l == 0) continue;
    const std::optional<uint8_t> faces = ctx.faces_at(self);
    if (!faces) continue;
    // Light leaves through open faces; an emitter's own emission also leaves
    // through closed ones, as seed_emitter sent it.
    std::optional<Light> through_closed;
    for (int dir = 0; dir < 6; ++dir) {
      Light s = l;
      if (!has_face(*faces, dir)) {
        if (!emitters) continue;
        if (!through_closed) through_closed = ctx.emission_at(self);
        s = *through_closed;
        if (s == 0) continue;
      }
      const Block n = ctx.neighbour(self, dir);
      if (!open_towards(ctx, n, dir)) continue;
      spread_into(ctx, s, dir, n, queue);
    }
  }
}

void light::spread_across(RelightContext& ctx, BlockPos from, int dir, BlockQueue& queue) {
  const Block self = ctx.block(from);
  const Light l = ctx.light(self);
  if (l == 0) return;
  const std::optional<uint8_t> faces = ctx.faces_at(self);
  if (!faces) return;
  Light s = l;
  if (!has_face(*faces, dir)) {
    if (!ctx.store().any_emission()) return;
    s = ctx.emission_at(self);
    if (s == 0) return;
  }
  const Block n = ctx.neighbour(self, dir);
  if (!open_towards(ctx, n, dir)) return;
  spread_into(ctx, s, dir, n, queue);
}

void light::darken(RelightContext& ctx, BlockPos b, Channel c, uint8_t v, BlockQueue& respread) {
  BlockQueue& dark = ctx.dark_queue();
  dark.clear();
  dark.push(b, v);
  // Emission has no sun; only the coloured channels look for emitters.
  const bool emitters = c != Channel::Sun && ctx.store().any_emission();
  while (!dark.empty()) {
    const BlockQueue::Entry entry = dark.pop();
    const uint8_t w = entry.level;
    const Block self = ctx.block(entry.pos);
    for (int dir = 0; dir < 6; ++dir) {
      const Block n = ctx.neighbour(self, dir);
      if (!n.loaded()) continue;
      if (!open_towards(ctx, n, dir)) {
        // An emitter closed towards the darkened block still lights it
        // through that face, so it must spread again.
        if (emitters && light::channel(ctx.emission_at(n), c) > 0) respread.push(n.pos);
        continue;
      }
      const Light nl = ctx.light(n);
      const uint8_t e = light::channel(nl, c);
      if (e == 0) continue;
      const uint8_t f = ctx.falloff_at(n);
      const bool straight_sun = w == light::kFull && dir == kDown && c == Channel::Sun && f == 0;
      // An emitter keeps its own emission whatever went dark around it.
      const uint8_t own = emitters ? light::channel(ctx.emission_at(n), c) : 0;
      if (!straight_sun && (saturating_sub(w, std::max<unsigned>(f, 1)) < e || own >= e)) {
        respread.push(n.pos);  // lit by something else
        continue;
      }
      ctx.set_light(n, light::with_channel(nl, c, own));
      dark.push(n.pos, e);
      if (own != 0) respread.push(n.pos);
    }
  }
}

void light::fix_sky_below(LightStore& store, std::string_view domain, const ResidentChunks& world,
                          const FluidLightView& fluids, ChunkPos c, ChangedSet& changed) {
  const ChunkPos below{c.x, wrapping_add(c.y, -1), c.z};
  if (store.layers().find(below) == store.layers().end()) return;
  RelightContext ctx(store, domain, world, fluids, changed, below);
  BlockQueue& respread = ctx.spread_queue();
  respread.clear();
  const bool above_loaded = ctx.chunk_at(c) != nullptr;
  for (int32_t z = 0; z < kChunkBlocks; ++z) {
    for (int32_t x = 0; x < kChunkBlocks; ++x) {
      const BlockPos p = world_block(below, {x, kChunkBlocks - 1, z});
      const Block self = ctx.block(p);
      const Light l = ctx.light(self);
      if (light::sun(l) != light::kFull) continue;
      const std::optional<uint8_t> faces = ctx.faces_at(self);
      const bool open_up = faces && has_face(*faces, kUp);
      bool keeps = false;
      if (!above_loaded) {
        keeps = open_up;
      } else if (open_up) {
        const Block above = ctx.neighbour(self, kUp);
        const std::optional<uint8_t> above_faces = ctx.faces_at(above);
        keeps = above_faces && has_face(*above_faces, kDown) && light::sun(ctx.light(above)) == light::kFull &&
                ctx.falloff_at(self) == 0;
      }
      if (!keeps) keeps = light::sun(ctx.emission_at(self)) == light::kFull;
      if (keeps) continue;

      ctx.set_light(self, light::with_channel(l, Channel::Sun, 0));
      darken(ctx, p, Channel::Sun, light::kFull, respread);
      respread.push(p);
      for (int dir = 0; dir < 6; ++dir) {
        const Block n = ctx.neighbour(self, dir);
        if (n.loaded() && open_towards(ctx, n, dir)) respread.push(n.pos);
      }
    }
  }
  // Dropping the dark ones keeps brighten from walking them.
  for (size_t n = respread.size(); n > 0; --n) {
    const BlockPos p = respread.pop().pos;
    if (ctx.light(p) != 0) respread.push(p);
  }
  brighten(ctx, respread);
}

namespace {

// The light already around the chunk flows in: every lit block of the shell.
void queue_shell(RelightContext& ctx, ChunkPos c, BlockQueue& queue) {
  const BlockPos origin = world_block(c, {0, 0, 0});
  for (int32_t dz = -1; dz <= kChunkBlocks; ++dz) {
    for (int32_t dy = -1; dy <= kChunkBlocks; ++dy) {
      const bool inner_row = dz >= 0 && dz < kChunkBlocks && dy >= 0 && dy < kChunkBlocks;
      for (int32_t dx = -1; dx <= kChunkBlocks; dx = (inner_row && dx == -1) ? kChunkBlocks : dx + 1) {
        const BlockPos p{wrapping_add(origin.x, dx), wrapping_add(origin.y, dy), wrapping_add(origin.z, dz)};
        if (ctx.light(p) != 0) queue.push(p);
      }
    }
  }
}

// Seeds every block of the chunk that may emit; the palette rules out the
// rest without a per-block look.
void seed_emitters(RelightContext& ctx, const Chunk& chunk, ChunkPos c, BlockQueue& queue) {
  const LightStore& store = ctx.store();
  if (!store.any_emission()) return;
  const std::span<const PaletteSlot> palette = chunk.palette();
  std::vector<uint8_t>& emits = ctx.window().slot_emits;
  emits.assign(palette.size(), 0);
  for (size_t s = 0; s < palette.size(); ++s) {
    const SlotState& state = palette[s].state;
    emits[s] = state.kind == BlockKind::Mixed || store.emission(state.material) != 0;
  }
  const FluidLayer* fluid = ctx.fluids().has_fluids() ? ctx.fluids().fluid_layer(c) : nullptr;
  for (uint32_t i = 0; i < kBlocksPerChunk; ++i) {
    if (emits[chunk.indices().get(i)] == 0 && !(fluid && fluid->at(i).is_wet())) continue;
    light::seed_emitter(ctx, world_block(c, local_block_at(i)), queue);
  }
}

constexpr int32_t kSide = light::Window::kSide;
constexpr int32_t kBorder = light::Window::kBorder;
constexpr int32_t kFirst = kBorder, kLast = kBorder + kChunkBlocks - 1;  // the chunk's places on each axis
constexpr uint8_t kLoaded = 0x40;    // the block's chunk is resident
constexpr uint8_t kHasLayer = 0x80;  // writes to the block are kept
// Steps between neighbouring places of the window, by direction.
constexpr std::array<int32_t, 6> kWindowStep = {-1, 1, -kSide, kSide, -kSide * kSide, kSide * kSide};

int32_t window_index(int32_t x, int32_t y, int32_t z) { return x + kSide * (y + kSide * z); }

// Per place of the window, the directions that lead out of it (bit i for
// direction i).
const std::array<uint8_t, light::Window::kCells>& window_edges() {
  static const std::array<uint8_t, light::Window::kCells> edges = [] {
    std::array<uint8_t, light::Window::kCells> out{};
    for (int32_t z = 0; z < kSide; ++z) {
      for (int32_t y = 0; y < kSide; ++y) {
        for (int32_t x = 0; x < kSide; ++x) {
          const bool at[6] = {x == 0, x == kSide - 1, y == 0, y == kSide - 1, z == 0, z == kSide - 1};
          uint8_t bits = 0;
          for (int dir = 0; dir < 6; ++dir) bits |= static_cast<uint8_t>(at[dir] ? 1 << dir : 0);
          out[static_cast<size_t>(window_index(x, y, z))] = bits;
        }
      }
    }
    return out;
  }();
  return edges;
}

// Light as four byte lanes (see light::to_lanes), so that the spread rule and
// the channel-wise maximum are a few word operations.
constexpr uint32_t kLaneTops = 0x80808080u;
constexpr uint32_t kLaneSunFull = 0x0F000000u;
uint32_t lanes_minus(uint32_t l, uint32_t loss) {
  const uint32_t t = (l | kLaneTops) - loss * 0x01010101u;
  const uint32_t top = t & kLaneTops;
  return t & (top - (top >> 7));
}
bool lanes_cover(uint32_t a, uint32_t b) { return (((a | kLaneTops) - b) & kLaneTops) == kLaneTops; }
uint32_t lanes_max(uint32_t a, uint32_t b) {
  const uint32_t pick_a = ((((a | kLaneTops) - b) & kLaneTops) >> 7) * 0xFFu;
  return (a & pick_a) | (b & ~pick_a);
}
// The spread rule on lanes; `l` is never 0.
uint32_t lanes_spread(uint32_t l, int dir, uint8_t falloff) {
  const uint32_t out = lanes_minus(l, std::min<uint32_t>(std::max<uint32_t>(falloff, 1), light::kFull));
  const bool straight_sun = dir == kDown && falloff == 0 && (l & kLaneSunFull) == kLaneSunFull;
  return straight_sun ? out | kLaneSunFull : out;
}

// Brightens chunk `c` and two rings of blocks around it on flat copies: the
// chunk's light is written straight into `layer`, the rings' through the
// context. Light leaving the window goes into `outside` for the general
// pass. True when the chunk's layer changed.
bool brighten_window(RelightContext& ctx, ChunkPos c, const Chunk& chunk, LightLayer& layer, BlockQueue& outside) {
  const LightStore& store = ctx.store();
  light::Window& win = ctx.window();
  win.light.assign(light::Window::kCells, 0);
  win.faces.assign(light::Window::kCells, 0);
  win.falloff.assign(light::Window::kCells, 0);
  win.queued.assign(light::Window::kCells, 0);
  win.queue.clear();
  uint32_t* const lit = win.light.data();
  uint8_t* const faces = win.faces.data();
  uint8_t* const falloff = win.falloff.data();
  const std::span<Light, kBlocksPerChunk> values = layer.values_for_write();
  const BlockPos origin = world_block(c, {0, 0, 0});
  auto world_pos = [&](int32_t w) {
    const int32_t x = w % kSide, y = (w / kSide) % kSide, z = w / (kSide * kSide);
    return BlockPos{wrapping_add(origin.x, x - kBorder), wrapping_add(origin.y, y - kBorder),
                    wrapping_add(origin.z, z - kBorder)};
  };

  // The chunk: faces and falloff per palette slot, then per block.
  const std::span<const PaletteSlot> palette = chunk.palette();
  win.slot_faces.assign(palette.size(), 0);
  win.slot_falloff.assign(palette.size(), 0);
  for (size_t s = 0; s < palette.size(); ++s) {
    const SlotState& state = palette[s].state;
    const bool uniform = state.kind == BlockKind::Uniform;
    const bool see_through = store.any_see_through() && uniform && store.see_through(state.material);
    win.slot_faces[s] = static_cast<uint8_t>((see_through ? kAllOpen : palette[s].open_faces) | kLoaded | kHasLayer);
    if (store.any_falloff() && uniform) win.slot_falloff[s] = store.falloff(state.material);
  }
  const FluidLightView& fluids = ctx.fluids();
  const FluidLayer* fluid = fluids.has_fluids() ? fluids.fluid_layer(c) : nullptr;
  for (uint32_t i = 0; i < kBlocksPerChunk; ++i) {
    const LocalBlockPos l = local_block_at(i);
    const int32_t w = window_index(l.x + kBorder, l.y + kBorder, l.z + kBorder);
    const uint32_t s = chunk.indices().get(i);
    faces[w] = win.slot_faces[s];
    uint8_t f = win.slot_falloff[s];
    if (fluid) {
      const FluidWord word = fluid->at(i);
      if (word.is_wet()) f = std::max(f, fluids.fluid_falloff(static_cast<uint8_t>(word.fluid())));
    }
    falloff[w] = f;
    lit[w] = light::to_lanes(values[i]);
  }
  // The rings, a neighbouring chunk at a time.
  for (int32_t dz = -1; dz <= 1; ++dz) {
    for (int32_t dy = -1; dy <= 1; ++dy) {
      for (int32_t dx = -1; dx <= 1; ++dx) {
        if (dx == 0 && dy == 0 && dz == 0) continue;
        const ChunkPos np{wrapping_add(c.x, dx), wrapping_add(c.y, dy), wrapping_add(c.z, dz)};
        const Chunk* near = ctx.chunk_at(np);
        if (!near) continue;  // not resident: nothing lit there counts
        auto found = ctx.store().layers().find(np);
        const LightLayer* near_layer = found == ctx.store().layers().end() ? nullptr : &found->second;
        const FluidLayer* near_fluid = fluids.has_fluids() ? fluids.fluid_layer(np) : nullptr;
        const std::span<const PaletteSlot> near_palette = near->palette();
        // Along each axis the shell takes the far side of a chunk behind,
        // all of a chunk level with it, and the near side of one ahead.
        auto range = [](int32_t d) {
          return d < 0 ? std::pair{0, kFirst - 1} : d > 0 ? std::pair{kLast + 1, kSide - 1} : std::pair{kFirst, kLast};
        };
        const auto [x0, x1] = range(dx);
        const auto [y0, y1] = range(dy);
        const auto [z0, z1] = range(dz);
        for (int32_t z = z0; z <= z1; ++z) {
          for (int32_t y = y0; y <= y1; ++y) {
            for (int32_t x = x0; x <= x1; ++x) {
              const int32_t w = window_index(x, y, z);
              const uint32_t i = block_index({(x - kBorder) & 15, (y - kBorder) & 15, (z - kBorder) & 15});
              const PaletteSlot& slot = near_palette[near->indices().get(i)];
              const SlotState& state = slot.state;
              const bool uniform = state.kind == BlockKind::Uniform;
              const bool see_through = store.any_see_through() && uniform && store.see_through(state.material);
              faces[w] = static_cast<uint8_t>((see_through ? kAllOpen : slot.open_faces) | kLoaded |
                                              (near_layer ? kHasLayer : 0));
              uint8_t f = 0;
              if (near_fluid) {
                const FluidWord word = near_fluid->at(i);
                if (word.is_wet()) f = fluids.fluid_falloff(static_cast<uint8_t>(word.fluid()));
              }
              if (store.any_falloff() && uniform) f = std::max(f, store.falloff(state.material));
              falloff[w] = f;
              lit[w] = near_layer ? light::to_lanes(near_layer->at(i)) : 0;
            }
          }
        }
      }
    }
  }

  bool changed = false;
  auto write = [&](int32_t w, uint32_t value) {
    lit[w] = value;
    const int32_t x = w % kSide, y = (w / kSide) % kSide, z = w / (kSide * kSide);
    if (x >= kFirst && x <= kLast && y >= kFirst && y <= kLast && z >= kFirst && z <= kLast) {
      values[block_index({x - kBorder, y - kBorder, z - kBorder})] = light::from_lanes(value);
      changed = true;
    } else {
      ctx.set_light(ctx.block(world_pos(w)), light::from_lanes(value));
    }
  };

  // Full sun runs straight down before anything spreads sideways, so that
  // open columns are written once at 15 instead of first with the dimmer
  // light arriving from their sides. These are writes brightening would make
  // anyway; only the order differs.
  for (int32_t z = kFirst; z <= kLast; ++z) {
    for (int32_t x = kFirst; x <= kLast; ++x) {
      for (int32_t y = kLast; y >= kFirst; --y) {
        const int32_t w = window_index(x, y, z);
        const int32_t upper = w + kSide;
        if ((lit[w] & kLaneSunFull) == kLaneSunFull) continue;
        if ((lit[upper] & kLaneSunFull) != kLaneSunFull || (faces[upper] & kLoaded) == 0 ||
            !has_face(faces[upper], kDown) || !has_face(faces[w], kUp) || falloff[w] != 0) {
          break;
        }
        write(w, lit[w] | kLaneSunFull);
      }
    }
  }

  // Every lit place spreads once; a place raised again while it waits in
  // the queue is not queued twice, as it spreads its latest light anyway.
  uint8_t* const queued = win.queued.data();
  const std::array<uint8_t, light::Window::kCells>& edges = window_edges();
  // The seeds: the chunk and the one-block shell around it. The outer ring
  // is there to be read and raised; it spreads only what this pass raised.
  for (int32_t w = 0; w < static_cast<int32_t>(light::Window::kCells); ++w) {
    if (lit[w] == 0 || edges[static_cast<size_t>(w)] != 0) continue;
    win.queue.push_back(static_cast<uint16_t>(w));
    queued[w] = 1;
  }
  const bool emitters = store.any_emission();
  for (size_t head = 0; head < win.queue.size(); ++head) {
    const int32_t w = win.queue[head];
    queued[w] = 0;
    const uint32_t l = lit[w];
    const uint8_t own = faces[w];
    if ((own & kLoaded) == 0) continue;
    const uint8_t edge = edges[static_cast<size_t>(w)];
    // What every neighbour without falloff gets: one level less, full sun
    // straight down.
    const uint32_t sideways = lanes_minus(l, 1);
    const uint32_t downwards = (l & kLaneSunFull) == kLaneSunFull ? sideways | kLaneSunFull : sideways;
    if ((own & kAllOpen) == kAllOpen && edge == 0) {
      // The common case, open all round and inside the window: all six
      // neighbours are weighed without a branch, and most pops end at the
      // one test that nothing needs raising.
      uint32_t raise = 0;
      std::array<uint32_t, 6> next{};
      for (int dir = 0; dir < 6; ++dir) {
        const int32_t n = w + kWindowStep[static_cast<size_t>(dir)];
        const uint32_t nf = faces[n];
        const uint32_t current = lit[n];
        const uint8_t f = falloff[n];
        const uint32_t plain = dir == kDown ? downwards : sideways;
        const uint32_t candidate = f == 0 ? plain : lanes_spread(l, dir, f);
        const uint32_t open = (nf >> 6) & (nf >> 7) & (nf >> (dir ^ 1)) & 1u;
        raise |= (open & static_cast<uint32_t>(!lanes_cover(current, candidate))) << dir;
        next[static_cast<size_t>(dir)] = lanes_max(current, candidate);
      }
      for (; raise != 0; raise &= raise - 1) {
        const int dir = std::countr_zero(raise);
        const int32_t n = w + kWindowStep[static_cast<size_t>(dir)];
        write(n, next[static_cast<size_t>(dir)]);
        if (queued[n] == 0) {
          queued[n] = 1;
          win.queue.push_back(static_cast<uint16_t>(n));
        }
      }
      continue;
    }
    for (int dir = 0; dir < 6; ++dir) {
      uint32_t s = l;
      if (!has_face(own, dir)) {
        if (!emitters) continue;
        s = light::to_lanes(ctx.emission_at(world_pos(w)));
        if (s == 0) continue;
      }
      if (has_face(edge, dir)) {
        // Out of the window: the general pass takes it from here.
        const Block n = ctx.neighbour(ctx.block(world_pos(w)), dir);
        if (open_towards(ctx, n, dir)) spread_into(ctx, light::from_lanes(s), dir, n, outside);
        continue;
      }
      const int32_t n = w + kWindowStep[static_cast<size_t>(dir)];
      const uint32_t nf = faces[n];
      const uint32_t current = lit[n];
      const uint8_t f = falloff[n];
      const uint32_t plain = dir == kDown ? downwards : sideways;
      const uint32_t candidate = (f == 0 && s == l) ? plain : lanes_spread(s, dir, f);
      // Resident, open towards us, keeping writes and not lit as brightly.
      const uint32_t open = (nf >> 6) & (nf >> 7) & (nf >> (dir ^ 1)) & 1u;
      if ((open & static_cast<uint32_t>(!lanes_cover(current, candidate))) == 0) continue;
      write(n, lanes_max(current, candidate));
      if (queued[n] == 0) {
        queued[n] = 1;
        win.queue.push_back(static_cast<uint16_t>(n));
      }
    }
  }
  return changed;
}

}  // namespace

bool light::solid_and_dark(const LightStore& store, const Chunk& chunk) {
  if (chunk.live_slots() != 1) return false;
  const SlotState& only = chunk.palette()[chunk.indices().get(0)].state;
  return only.kind == BlockKind::Uniform && only.material != kAir && !store.see_through(only.material) &&
         store.emission(only.material) == 0;
}

ChangedSet light::relight_region(LightStore& store, std::string_view domain, const ResidentChunks& world, ChunkPos c,
                                 const FluidLightView& fluids) {
  ChangedSet changed;
  LightLayer& layer = store.layers_.try_emplace(c, LightLayer::uniform(0)).first->second;

  const Chunk* chunk = world.cached_chunk(domain, c);
  if (chunk && light::solid_and_dark(store, *chunk)) {
    ++store.solid_fast_count_;
    changed.insert(c);
    fix_sky_below(store, domain, world, fluids, c, changed);
    store.compact(changed);
    return changed;
  }

  {
    RelightContext ctx(store, domain, world, fluids, changed, c);
    BlockQueue& queue = ctx.spread_queue();
    queue.clear();

    // Everything dark first; the writes below bring back what is lit.
    if (!(layer.is_uniform() && layer.at(0) == 0)) {
      bool any_lit = false;
      for (uint32_t i = 0; i < kBlocksPerChunk && !any_lit; ++i) any_lit = layer.at(i) != 0;
      if (any_lit) changed.insert(c);
      layer = LightLayer::uniform(0);
    }

    if (!chunk) {
      // Nothing enters a chunk that is not resident; the light around it
      // still flows on as it always did.
      queue_shell(ctx, c, queue);
      light::brighten(ctx, queue);
    } else {
      seed_emitters(ctx, *chunk, c, queue);
      // Under an unloaded chunk the sky is open.
      if (!ctx.chunk_at({c.x, wrapping_add(c.y, 1), c.z})) {
        for (int32_t z = 0; z < kChunkBlocks; ++z) {
          for (int32_t x = 0; x < kChunkBlocks; ++x) {
            const Block b = ctx.block(world_block(c, {x, kChunkBlocks - 1, z}));
            const std::optional<uint8_t> faces = ctx.faces_at(b);
            if (!faces || !has_face(*faces, kUp)) continue;
            ctx.set_light(b, light::with_channel(ctx.light(b), Channel::Sun, light::kFull));
          }
        }
      }
      // Whatever the seeds queued is lit now, and the window queues every lit
      // block itself.
      queue.clear();
      if (brighten_window(ctx, c, *chunk, layer, queue)) changed.insert(c);
      light::brighten(ctx, queue);
    }
  }

  fix_sky_below(store, domain, world, fluids, c, changed);
  store.compact(changed);
  return changed;
}

ChangedSet light::relight_changes(LightStore& store, std::string_view domain, const ResidentChunks& world, BlockPos p,
                                  const FluidLightView& fluids) {
  ChangedSet changed;
  {
    RelightContext ctx(store, domain, world, fluids, changed, chunk_of(p));
    const Block self = ctx.block(p);
    const Light old = ctx.light(self);

    Light now = ctx.emission_at(self);
    const std::optional<uint8_t> faces = ctx.faces_at(self);
    if (faces && has_face(*faces, kUp) && !ctx.chunk_at(chunk_of(step(p, kUp)))) {
      now = light::with_channel(now, Channel::Sun, light::kFull);
    }
    ctx.set_light(self, now);

    BlockQueue& queue = ctx.spread_queue();
    queue.clear();
    for (Channel c : kChannels) {
      const uint8_t before = light::channel(old, c);
      if (light::channel(now, c) < before) darken(ctx, p, c, before, queue);
    }
    // The neighbours light the block again; an emitter does so even through a
    // closed face.
    const bool emitters = store.any_emission();
    for (int dir = 0; dir < 6; ++dir) {
      const Block n = ctx.neighbour(self, dir);
      if (!n.loaded()) continue;
      if (open_towards(ctx, n, dir) || (emitters && ctx.emission_at(n) != 0)) queue.push(n.pos);
    }
    if (now != 0) seed_emitter(ctx, p, queue);
    if (ctx.light(self) != 0) queue.push(p);
    brighten(ctx, queue);
  }
  store.compact(changed);
  return changed;
}

}  // namespace varnok
