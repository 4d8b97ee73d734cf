/*
 * Keeps each domain's fluid as sparse per-chunk layers and answers what the fluid rules ask about
 * a block. FluidStore makes a DomainFluid record on first use and hands out the layers that
 * changed, for saving. FluidField reads one record together with the domain's terrain chunks, so
 * room, openness and drinking are worked out afresh from both on each call. Writes go through
 * store_word: set_fluid_cell also records the change and wakes the surroundings, while
 * move_between_cells leaves waking and marking chunks to its caller. When a chunk's stored fluid
 * arrives, scan_chunk_fluid merges it, installs it and wakes only the blocks that should_wake
 * picks.
 */
#include "server/fluid/store.h"

#include <algorithm>
#include <bit>

#include "core/cells.h"
#include "core/numeric.h"

namespace varnok {
namespace {

// Masking with 15 also works for negative coordinates: x = -1 gives 15, the last column of chunk
// -1. Position (5, 5, 5) gives 5 + 80 + 1280 = 1365.
uint32_t local_index(BlockPos p) {
  return static_cast<uint32_t>((p.x & 15) + 16 * (p.y & 15) + 256 * (p.z & 15));
}

// The list must be sorted, which the FluidStore constructor sees to. An empty list contains
// nothing.
bool listed(const std::vector<MaterialId>& list, MaterialId m) {
  if (list.size() == 1) return list[0] == m;
  return std::binary_search(list.begin(), list.end(), m);
}

uint32_t popcount27(uint32_t mask) { return static_cast<uint32_t>(std::popcount(mask & 0x7FFFFFFu)); }

// A chunk without a layer reads as dry, and reading does not create one.
FluidWord word_at(const std::unordered_map<ChunkPos, FluidLayer>& layers, BlockPos p) {
  if (layers.empty()) return FluidWord{};
  auto it = layers.find(chunk_of(p));
  if (it == layers.end()) return FluidWord{};
  return it->second.at(local_index(p));
}

// Stores `word` at `p`, making a layer for a wet word and dropping a layer
// left with nothing wet. True when the stored word changed.
bool store_word(std::unordered_map<ChunkPos, FluidLayer>& layers, BlockPos p, FluidWord word) {
  ChunkPos c = chunk_of(p);
  auto it = layers.find(c);
  // Drying a block in a chunk that has no layer changes nothing, so no layer is made just to be
  // dropped again.
  if (!word.is_wet() && it == layers.end()) return false;
  if (it == layers.end()) it = layers.emplace(c, FluidLayer{}).first;
  bool changed = it->second.set_at(local_index(p), word);
  // Dropping the layer invalidates the iterator, so the result has to be taken before this.
  if (it->second.is_dry()) layers.erase(it);
  return changed;
}

}  // namespace

DomainFluid::DomainFluid(Fluids table) : fluid_table(std::move(table)) {
  const auto& defs = fluid_table.defs();
  for (size_t i = 0; i < defs.size(); ++i) {
    // Ids are table positions plus one, so the first definition is fluid 1.
    size_t id = i + 1;
    // Skipped ids stay unregistered and keep the default rule, so the step does not count their
    // tick rate when it decides which ticks are due.
    if (id > 15 || fluid_table.placeholders().count(static_cast<uint8_t>(id)) != 0) continue;
    const FluidDef& def = defs[i];
    rules[id] = FluidRule{def.waterlogs_at, def.evaporates, def.tick_rate, def.washes};
    registered[id] = 1;
    if (def.light_falloff != 0) has_light_falloff = true;
  }
}

FluidWord DomainFluid::fluid_at(BlockPos p) const { return word_at(layers, p); }

const FluidRule& DomainFluid::rule(uint32_t f) const {
  // The default must be static because a reference to it is returned.
  static const FluidRule kDefault{};
  return f < 16 ? rules[f] : kDefault;
}

FluidStore::FluidStore(Fluids table, std::vector<AbsorbRule> absorb, std::vector<MaterialId> passable,
                       std::vector<MaterialId> washable)
    : table_(std::move(table)), absorb_(std::move(absorb)) {
  // listed() searches by bisection, so both lists are sorted here, before they become const and
  // are shared by every domain's record.
  std::sort(passable.begin(), passable.end());
  std::sort(washable.begin(), washable.end());
  passable_ = std::make_shared<const std::vector<MaterialId>>(std::move(passable));
  washable_ = std::make_shared<const std::vector<MaterialId>>(std::move(washable));
}

DomainFluid& FluidStore::domain_fluid(const std::string& domain) {
  auto it = domains_.find(domain);
  if (it != domains_.end()) return it->second;
  DomainFluid fresh(table_);
  fresh.absorb = absorb_;
  fresh.passable = passable_;
  fresh.washable = washable_;
  return domains_.emplace(domain, std::move(fresh)).first->second;
}

// Unlike domain_fluid, this does not create a record; an unknown domain gives null.
DomainFluid* FluidStore::find(const std::string& domain) {
  auto it = domains_.find(domain);
  return it == domains_.end() ? nullptr : &it->second;
}

std::vector<ChangedLayer> FluidStore::take_changed_layers() {
  std::vector<ChangedLayer> out;
  for (auto& [name, d] : domains_) {
    // Taking the set empties it, so a chunk is reported once until it changes again or
    // mark_changed puts it back.
    std::set<ChunkPos> changed = std::move(d.fluid_changed);
    d.fluid_changed.clear();
    for (ChunkPos pos : changed) {
      auto it = d.layers.find(pos);
      if (it != d.layers.end() && !it->second.is_dry()) out.push_back({name, pos, it->second});
      else out.push_back({name, pos, std::nullopt});
    }
  }
  return out;
}

void FluidStore::mark_changed(std::span<const ChangedLayer> unsaved) {
  // Only the positions go back. The next take reads the layer as it stands then, not the one in
  // the unsaved entry.
  for (const ChangedLayer& e : unsaved) domain_fluid(e.domain).fluid_changed.insert(e.pos);
}

const Chunk* FluidField::chunk_of_block(BlockPos p) const {
  if (chunks_ == nullptr || chunks_->chunks.empty()) return nullptr;
  return chunks_->find(chunk_of(p));
}

FluidField::Blocking FluidField::blocking_cells_at(BlockPos p) const {
  const Chunk* chunk = chunk_of_block(p);
  // The default result counts as not resident, which callers must tell apart from a resident block
  // with no blocking cells.
  if (chunk == nullptr) return {};
  BlockStateRef b = chunk->block_state(local_index(p));
  const auto& passable = *fluid_.passable;
  // Material 0 does not block. With an empty passable list every other material does.
  auto blocks = [&](MaterialId m) { return m != 0 && (passable.empty() || !listed(passable, m)); };
  uint32_t cells = 0;
  switch (b.kind) {
    case BlockKind::Uniform:
      cells = blocks(b.material) ? 27 : 0;
      break;
    case BlockKind::Partial:
      cells = blocks(b.material) ? popcount27(b.mask) : 0;
      break;
    case BlockKind::Mixed:
      for (MaterialId m : b.cells->cells) cells += blocks(m) ? 1 : 0;
      break;
  }
  return {true, cells};
}

uint32_t FluidField::absorb_rate_at(BlockPos p, uint8_t f) const {
  const auto& absorb = fluid_.absorb;
  // This runs for five blocks per processed cell, so a table with no active rule is dismissed
  // before any chunk lookup.
  bool any = std::any_of(absorb.begin(), absorb.end(), [](const AbsorbRule& r) { return r.kind != AbsorbRule::None; });
  if (!any) return 0;
  const Chunk* chunk = chunk_of_block(p);
  if (chunk == nullptr) return 0;
  BlockStateRef b = chunk->block_state(local_index(p));
  // Mixed blocks do not drink at all. A partial block drinks at its material's full rate, however
  // few cells it fills.
  if (b.kind == BlockKind::Mixed) return 0;
  // The table is indexed by material and may be shorter than the material list; materials past its
  // end do not drink.
  if (b.material >= absorb.size()) return 0;
  const AbsorbRule& rule = absorb[b.material];
  if (rule.kind == AbsorbRule::None) return 0;
  if (rule.has_filter && rule.filter != f) return 0;
  return rule.rate;
}

// True only if the block holds something and all of it is washable. A single cell of another
// material makes it false, and so does a block of nothing but material 0.
bool FluidField::material_at(BlockPos p) const {
  const auto& washable = *fluid_.washable;
  if (washable.empty()) return false;
  const Chunk* chunk = chunk_of_block(p);
  if (chunk == nullptr) return false;
  BlockCells cells = chunk->block_state(local_index(p)).expand();
  bool any = false;
  for (MaterialId m : cells.cells) {
    if (m == 0) continue;
    if (!listed(washable, m)) return false;
    any = true;
  }
  return any;
}

void FluidField::set_fluid(BlockPos p, FluidWord word) { store_word(fluid_.layers, p, word); }

bool FluidField::open_to(BlockPos p, uint32_t f) const {
  Blocking b = blocking_cells_at(p);
  // The block closes to f once its blocking cells reach cap(f), even if some cells are still free.
  // Even with a higher cap at least one cell must be free.
  return b.resident && b.cells <= 26 && b.cells < cap(f);
}

// Counts terrain only, so callers subtract the fluid already held. An open block with 20 blocking
// cells has room for 7, whether it is dry or full.
uint32_t FluidField::room(BlockPos p, uint32_t f) const {
  Blocking b = blocking_cells_at(p);
  if (!(b.resident && b.cells <= 26 && b.cells < cap(f))) return 0;
  return 27 - b.cells;
}

bool FluidField::foreign_to(BlockPos p, uint32_t f) const {
  FluidWord w = fluid_at(p);
  // A dry block is foreign to no fluid.
  return w.is_wet() && w.fluid() != f;
}

namespace fluid {

void move_between_cells(FluidField& field, BlockPos from, BlockPos into, uint8_t f, uint32_t amount,
                        bool washes, std::vector<FluidChange>& changes, std::vector<BlockPos>& washed) {
  // The list gathers over the whole step, and several moves may enter the same block, so it is
  // searched first to keep each position once.
  if (washes && field.material_at(into) && std::find(washed.begin(), washed.end(), into) == washed.end())
    washed.push_back(into);
  // Both words are read before either is written, as the records need the state before the move.
  // The caller must keep amount within what the source holds and the target has room for;
  // otherwise the unsigned subtraction wraps and the limit of 27 hides it.
  FluidWord a = field.fluid_at(from);
  FluidWord b = field.fluid_at(into);
  FluidWord new_from{};
  if (a.fluid() != 0 && amount != a.amount())
    new_from = FluidWord::of(a.fluid(), static_cast<uint16_t>(std::min<uint32_t>(a.amount() - amount, 27)));
  field.set_fluid(from, new_from);
  FluidWord new_into = FluidWord::of(f, static_cast<uint16_t>(std::min<uint32_t>(amount + b.amount(), 27)));
  field.set_fluid(into, new_into);
  // The source record comes before the target record, and readers of the change list rely on that
  // pairing.
  changes.push_back({from.x, from.y, from.z, a, new_from});
  changes.push_back({into.x, into.y, into.z, b, new_into});
}

bool set_fluid_cell(DomainFluid& d, BlockPos p, FluidWord word) {
  // Read before the store, since the pending record needs the old word. The next step returns that
  // record ahead of its own changes.
  FluidWord before = d.fluid_at(p);
  bool changed = store_word(d.layers, p, word);
  if (changed) {
    d.fluid_changed.insert(chunk_of(p));
    d.pending.push_back({p.x, p.y, p.z, before, word});
  }
  // Neighbours are woken even when the word stayed the same.
  fluid::solver::wake_neighbours(d.solver, p);
  return changed;
}

BlockPos offset(BlockPos p, const std::array<int, 3>& d) {
  return {wrapping_add(p.x, d[0]), wrapping_add(p.y, d[1]), wrapping_add(p.z, d[2])};
}

namespace {

constexpr std::array<std::array<int, 3>, 6> kFaces{{{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}}};

// Holding all the fluid it has room for.
bool is_full(const FluidField& field, BlockPos p) {
  FluidWord w = field.fluid_at(p);
  if (!w.is_wet()) return false;
  auto b = field.blocking_cells_at(p);
  if (!b.resident || b.cells > 26 || b.cells >= field.cap(w.fluid())) return false;
  // The same as amount >= 27 - cells: with 20 blocking cells, 7 or more is full. The check above
  // keeps cells at 26 or less, so the subtraction cannot wrap.
  return w.amount() > 26 - b.cells;
}

// Resident, not foreign to f, open to f, with room above what it holds.
bool takes_more(const FluidField& field, BlockPos n, uint32_t f) {
  if (field.foreign_to(n, f) || !field.open_to(n, f)) return false;
  return field.room(n, f) > field.fluid_at(n).amount();
}

// Expects a wet block and repeats the step's own conditions for falling, levelling, film, drinking
// and evaporation. If those rules change in the step, they must change here too, or loaded fluid
// will sleep when it should move or wake for nothing.
bool should_wake(const FluidField& field, BlockPos t) {
  FluidWord w = field.fluid_at(t);
  uint32_t f = w.fluid();
  uint32_t a = w.amount();
  if (is_full(field, t)) {
    // Two full neighbours end the search with false, ahead of all the flow checks. With exactly
    // one, that neighbour's faces are searched for a further full block other than t. So a lone
    // full pair goes on to the checks, while a full run of three does not.
    int full = 0;
    BlockPos only{};
    for (const auto& d : kFaces) {
      BlockPos n = offset(t, d);
      if (is_full(field, n)) {
        ++full;
        only = n;
      }
    }
    if (full >= 2) return false;
    if (full == 1) {
      for (const auto& d : kFaces) {
        BlockPos m = offset(only, d);
        if (m != t && is_full(field, m)) return false;
      }
    }
  }
  // The step parks such a block from tick to tick until its chunk is there.
  if (!field.blocking_cells_at(t).resident) return true;
  if (field.room(t, f) < a) return true;
  BlockPos below = offset(t, kBelow);
  if (takes_more(field, below, f)) return true;
  for (const auto& d : kSides) {
    BlockPos n = offset(t, d);
    uint32_t b = field.fluid_at(n).amount();
    // The step moves half the difference, rounded down, so a lead of one moves nothing: 5 beside 4
    // gives (5 - 4) / 2 = 0.
    if (a >= b + 2 && takes_more(field, n, f)) return true;
    // A film of 1 or 2 moves whole or not at all, so the side must take all of it and have room
    // beneath.
    if (a < 3 && !field.fluid_at(n).is_wet()) {
      uint32_t free = 0;
      if (!field.foreign_to(n, f) && field.open_to(n, f)) {
        uint32_t r = field.room(n, f);
        free = r > b ? r - b : 0;
      }
      if (free >= a && takes_more(field, offset(n, kBelow), f)) return true;
    }
  }
  if (field.absorb_rate_at(below, static_cast<uint8_t>(f)) > 0) return true;
  for (const auto& d : kSides)
    if (field.absorb_rate_at(offset(t, d), static_cast<uint8_t>(f)) > 0) return true;
  if (f < 16 && field.domain().rules[f].evaporates > 0) {
    BlockPos above = offset(t, kAbove);
    auto b = field.blocking_cells_at(above);
    if (!field.fluid_at(above).is_wet() && b.resident && b.cells == 0) return true;
  }
  return false;
}

// A chunk that is nothing but one fluid at full depth over air: a settled sea.
bool is_settled_body(const FluidLayer& layer, ChunkPos pos, const world::DomainChunks* chunks) {
  // The stored count rejects nearly every ordinary chunk before the loop compares all its words.
  if (layer.wet_count() != kBlocksPerChunk) return false;
  FluidWord first = layer.at(0);
  if (first.amount() < 27 || first.fluid() == 0) return false;
  for (uint32_t i = 1; i < kBlocksPerChunk; ++i)
    if (layer.at(i) != first) return false;
  const Chunk* chunk = chunks == nullptr ? nullptr : chunks->find(pos);
  // A single live slot means one block state fills the chunk, so reading block 0 below speaks for
  // all of them.
  if (chunk == nullptr || chunk->live_slots() != 1) return false;
  BlockStateRef b = chunk->block_state(0u);
  return b.kind == BlockKind::Uniform && b.material == 0;
}

}  // namespace

void lay_written_over(std::optional<FluidLayer>& stored, const FluidLayer& written) {
  if (!stored) stored.emplace();
  // Only wet written words replace stored ones; where the written layer is dry, the stored word
  // stays.
  for (uint32_t i = 0; i < kBlocksPerChunk; ++i)
    if (FluidWord w = written.at(i); w.is_wet()) stored->set_at(i, w);
}

void scan_chunk_fluid(DomainFluid& d, ChunkPos pos, std::optional<FluidLayer> layer,
                      const world::DomainChunks* chunks) {
  // Marked even when the chunk turns out to have no fluid, so the early return below still counts
  // as loaded.
  d.fluid_loaded.insert(pos);
  // Fluid written into the chunk before its stored fluid came in lies over
  // the stored fluid; replacing it would lose the writes, dropping the stored
  // layer would lose the rest at the next save.
  if (auto written = d.layers.find(pos); written != d.layers.end()) lay_written_over(layer, written->second);
  if (!layer || layer->is_dry()) return;
  std::vector<BlockPos> candidates;
  if (!is_settled_body(*layer, pos, chunks)) {
    for (uint32_t i = 0; i < kBlocksPerChunk; ++i) {
      if (!layer->at(i).is_wet()) continue;
      LocalBlockPos l = local_block_at(i);
      auto world = [](int32_t c, int32_t local) {
        // Unsigned arithmetic wraps where signed would be undefined at the edge of the range.
        // Chunk -1 with local 15 gives -16 + 15 = -1.
        return static_cast<int32_t>(static_cast<uint32_t>(c) * 16u + static_cast<uint32_t>(local));
      };
      candidates.push_back({world(pos.x, l.x), world(pos.y, l.y), world(pos.z, l.z)});
    }
  }
  // The layer must be in place before any candidate is tested, because should_wake reads the block
  // and its neighbours through the record. A settled body has no candidates and wakes nothing.
  d.layers.insert_or_assign(pos, std::move(*layer));
  FluidField field(d, chunks);
  for (BlockPos t : candidates)
    if (should_wake(field, t)) d.solver.wake(t);
}

}  // namespace fluid
}  // namespace varnok
