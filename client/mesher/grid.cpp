/*
 * Builds the cell grid of one chunk for meshing: a material per cell, bit columns of occupied
 * cells overall and by class, fluid levels, sprite runs and lists of model and flicker blocks.
 * GridBuilder looks up the chunk's surroundings once, then fills in the chunk's blocks and fluid,
 * the surrounding fluid levels, ramps, classes and lists, and last the border bits. Later steps
 * read the cells, masks and box that earlier ones fill, so the order matters. Optional masks and
 * the box are made on first use, and null means there are none.
 */
#include "client/mesher/grid.h"

#include <algorithm>
#include <bit>

#include "core/panic.h"

namespace varnok::client::mesher {

namespace {

// Class bits of a material, looked up once per cell.
enum : uint8_t {
  kTransparent = 1,
  kCutout = 2,
  kBillboard = 4,
  // Read only for materials that also have kBillboard, since sprite_runs skips the others.
  kCross = 8,
  kModel = 16,
  kFlicker = 32,
};

// Material id -> class bits, sized to the largest id of any set.
class ClassTable {
 public:
  explicit ClassTable(const MaterialDrawSets& sets) {
    const std::set<MaterialId>* all[] = {&sets.transparent, &sets.cutout, &sets.billboard,
                                         &sets.cross,       &sets.model,  &sets.flicker};
    size_t size = 0;
    for (const auto* s : all) {
      // The sets are ordered, so the last element is the largest id; a largest id of 7 gives a
      // table of 8 entries.
      if (!s->empty()) size = std::max<size_t>(size, size_t{*s->rbegin()} + 1);
    }
    bits_.assign(size, 0);
    // Has to follow the order of the sets above, since k pairs the two lists. The bits are or-ed,
    // so a material in several sets keeps each of its classes.
    const uint8_t flags[] = {kTransparent, kCutout, kBillboard, kCross, kModel, kFlicker};
    for (size_t k = 0; k < 6; ++k) {
      for (MaterialId m : *all[k]) bits_[m] |= flags[k];
    }
  }
  // An id past the table is in none of the sets and so has no class. With all sets empty the table
  // is empty too, and the answer is 0 for every material.
  uint8_t operator()(MaterialId m) const { return m < bits_.size() ? bits_[m] : 0; }

 private:
  std::vector<uint8_t> bits_;
};

// The 27 chunks around (and including) the gathered one, by offset -1..1.
constexpr size_t around_index(int32_t dx, int32_t dy, int32_t dz) {
  // x runs fastest; the gathered chunk itself is at 1 + 3 + 9 = 13.
  return static_cast<size_t>((dx + 1) + 3 * (dy + 1) + 9 * (dz + 1));
}

MaterialId material_of_cell(BlockStateRef state, uint32_t cell) {
  switch (state.kind) {
    case BlockKind::Uniform:
      return state.material;
    case BlockKind::Partial:
      // One mask bit per cell: a set bit is the block's single material, a clear one is air.
      return (state.mask >> cell & 1) != 0 ? state.material : kAir;
    case BlockKind::Mixed:
      return (*state.cells)[cell];
  }
  return kAir;
}

}  // namespace

SubNodeGrid::SubNodeGrid() : cells_(kGridCells, kAir), main_(std::make_unique<ColumnMasks>()) {}

// Returns masks already in place untouched, so callers can ask again for each cell. Spare ones
// still hold the bits of an earlier gather and are zeroed before use.
ColumnMasks& SubNodeGrid::ensure(std::unique_ptr<ColumnMasks>& masks) {
  if (masks) return *masks;
  if (spare_masks_.empty()) {
    masks = std::make_unique<ColumnMasks>();
  } else {
    masks = std::move(spare_masks_.back());
    spare_masks_.pop_back();
    masks->words.fill(0);
  }
  return *masks;
}

// Called when drawn fluid is first recorded, so a set box_ also tells run() that the chunk holds
// some. A spare box is wiped, because old levels would read as fluid.
FluidBox& SubNodeGrid::ensure_box() {
  if (box_) return *box_;
  if (spare_box_) {
    box_ = std::move(spare_box_);
    *box_ = FluidBox{};
  } else {
    box_ = std::make_unique<FluidBox>();
  }
  return *box_;
}

void SubNodeGrid::clear() {
  // A grid moved from has lost its cells and main masks.
  if (cells_.size() == kGridCells) {
    std::fill(cells_.begin(), cells_.end(), kAir);
  } else {
    cells_.assign(kGridCells, kAir);
  }
  if (main_) {
    main_->words.fill(0);
  } else {
    main_ = std::make_unique<ColumnMasks>();
  }
  // Moving out leaves the member null, which the other methods read as no cells of that kind.
  // ensure() takes a spare before it allocates, so the pool does not grow with each reuse.
  for (auto* masks : {&fluid_, &transparent_, &cutout_, &billboard_, &model_}) {
    if (*masks) spare_masks_.push_back(std::move(*masks));
  }
  if (box_) spare_box_ = std::move(box_);
  sprite_runs_.clear();
  model_blocks_.clear();
  flicker_blocks_.clear();
}

// Writes only the cells that hold something, and so relies on the grid being all air beforehand.
void SubNodeGrid::put_cell_block(BlockStateRef state, int32_t x0, int32_t y0, int32_t z0) {
  if (state.kind == BlockKind::Uniform) {
    if (state.material == kAir) return;
    main_->set_block(x0, y0, z0);
    fill_rows(x0, y0, z0, state.material);
    return;
  }
  for (uint32_t c = 0; c < kCellsPerBlock; ++c) {
    const MaterialId m = material_of_cell(state, c);
    if (m == kAir) continue;
    const CellCoord at = cell_coord_at(c);
    cells_[grid_index(x0 + at.x, y0 + at.y, z0 + at.z)] = m;
    main_->set_cell(x0 + at.x, y0 + at.y, z0 + at.z);
  }
}

void SubNodeGrid::fill_rows(int32_t x0, int32_t y0, int32_t z0, MaterialId material) {
  for (int32_t d = 0; d < 3; ++d) {
    for (int32_t e = 0; e < 3; ++e) {
      // The three cells of a row lie side by side because x runs fastest in cells_; nine rows make
      // the block.
      MaterialId* row = &cells_[grid_index(x0, y0 + d, z0 + e)];
      row[0] = row[1] = row[2] = material;
    }
  }
}

// Fills just the air cells of a block, so the block's own cells must be in place first. With
// `record` the level goes into the box. A ramp passes false, because fluid_level(0) returns 1 and
// a ramp's level has to stay 0.
void SubNodeGrid::fill_fluid(LocalBlockPos block, MaterialId material, uint8_t amount, bool record) {
  ColumnMasks& fluid = ensure(fluid_);
  const int32_t x0 = 3 * block.x, y0 = 3 * block.y, z0 = 3 * block.z;
  if (record) ensure_box().level[box_index(block.x, block.y, block.z)] = fluid_level(amount);
  bool empty = true;
  for (int32_t d = 0; d < 3 && empty; ++d) {
    for (int32_t e = 0; e < 3 && empty; ++e) {
      const MaterialId* row = &cells_[grid_index(x0, y0 + d, z0 + e)];
      empty = row[0] == kAir && row[1] == kAir && row[2] == kAir;
    }
  }
  if (empty) {
    // Most wet blocks hold nothing else: the fluid takes them whole.
    main_->set_block(x0, y0, z0);
    fluid.set_block(x0, y0, z0);
    fill_rows(x0, y0, z0, material);
    return;
  }
  // A block that already holds something gets fluid around its cells; those keep their material
  // and stay out of the fluid mask.
  for (int32_t z = z0; z < z0 + 3; ++z) {
    for (int32_t y = y0; y < y0 + 3; ++y) {
      for (int32_t x = x0; x < x0 + 3; ++x) {
        MaterialId& c = cells_[grid_index(x, y, z)];
        if (c != kAir) continue;
        c = material;
        main_->set_cell(x, y, z);
        fluid.set_cell(x, y, z);
      }
    }
  }
}

// The steps of a gather, with the chunk's surroundings looked up once.
class GridBuilder {
 public:
  // Keeps references to the arguments and pointers into the world's maps, so all of these must
  // stay in place while the builder lives.
  GridBuilder(SubNodeGrid& grid, const Chunk& chunk, const NeighbourChunks& neighbours, const ClientWorld& world,
              const MaterialDrawSets& sets)
      : grid_(grid), chunk_(chunk), neighbours_(neighbours), world_(world), sets_(sets), classes_(sets) {
    const ChunkPos pos = chunk.pos();
    for (int32_t dz = -1; dz <= 1; ++dz) {
      for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
          const ChunkPos at = shift_chunk(pos, {dx, dy, dz});
          const size_t k = around_index(dx, dy, dz);
          if (dx == 0 && dy == 0 && dz == 0) {
            // The centre is the chunk that was passed in, without a search in the world for it.
            chunks_[k] = &chunk;
          } else if (auto it = world.chunks.find(at); it != world.chunks.end()) {
            chunks_[k] = &it->second;
          }
          // A dry layer is left null like a missing one, so word_at() gives an empty word and
          // blocks() can skip the fluid work for the whole chunk.
          if (auto it = world.fluid.find(at); it != world.fluid.end() && !it->second.is_dry()) {
            fluid_[k] = &it->second;
          }
        }
      }
    }
  }

  // blocks() comes first: it fills the cells and, by recording fluid, decides whether there is a
  // box. ramp_fill() needs the levels and solid flags of padded_box(). The class steps skip the
  // fluid cells these have marked, and borders() reads the finished box and fluid mask.
  void run() {
    blocks();
    if (grid_.box_) {
      padded_box();
      ramp_fill();
    }
    // Only the chunk's own materials can take a class (fluid cells never do), so
    // a chunk whose palette holds none of them skips the cell scans.
    const uint8_t present = palette_classes();
    // Flicker is absent here because it has no mask; its blocks are found by lowest_per_block()
    // straight from the cells.
    if (present & (kTransparent | kCutout | kBillboard | kModel)) class_masks();
    if (present & kBillboard) sprite_runs();
    if (present & kModel) grid_.model_blocks_ = lowest_per_block(kModel);
    if (present & kFlicker) grid_.flicker_blocks_ = lowest_per_block(kFlicker);
    borders();
  }

 private:
  // Fluid word of a block of the padded box (y may reach 17, the row above it).
  FluidWord word_at(int32_t bx, int32_t by, int32_t bz) const {
    // The shift finds the chunk and the & 15 the block inside it, for negative values too: -1
    // gives offset -1 and block 15, and 17 gives offset 1 and block 1.
    const FluidLayer* layer = fluid_[around_index(bx >> 4, by >> 4, bz >> 4)];
    if (layer == nullptr) return {};
    return layer->at(block_index({bx & 15, by & 15, bz & 15}));
  }
  // The material a word is drawn with, or air when the word holds no drawn fluid.
  MaterialId drawn_fluid(FluidWord w) const {
    const uint16_t id = w.fluid();
    // Only ids 1 to 15 go on to the lookup; any other word counts as no drawn fluid.
    if (w.amount() == 0 || id == 0 || id > 15) return kAir;
    return world_.fluid_material[id];
  }

  // The class bits of every material in the chunk's live palette slots.
  uint8_t palette_classes() const {
    uint8_t bits = 0;
    for (const PaletteSlot& slot : chunk_.palette()) {
      // An unreferenced slot may not switch on a scan for a material that no block uses.
      if (slot.refs == 0) continue;
      if (slot.state.kind == BlockKind::Mixed) {
        // A mixed slot leads to a list of cells whose materials each count; the other kinds carry
        // a single material.
        for (MaterialId m : chunk_.mixed().cells()[slot.state.mixed].cells) bits |= classes_(m);
      } else {
        bits |= classes_(slot.state.material);
      }
    }
    return bits;
  }

  void blocks() {
    const bool wet = fluid_[around_index(0, 0, 0)] != nullptr;
    for (uint32_t i = 0; i < kBlocksPerChunk; ++i) {
      const LocalBlockPos b = local_block_at(i);
      const BlockStateRef state = chunk_.block_state(i);
      if (state.kind != BlockKind::Uniform || state.material != kAir) {
        grid_.put_cell_block(state, 3 * b.x, 3 * b.y, 3 * b.z);
      }
      if (!wet) continue;
      // The chunk's FluidView reads the same, through a map search per block and the block above.
      const FluidWord word = word_at(b.x, b.y, b.z);
      const MaterialId material = drawn_fluid(word);
      if (material == kAir) continue;
      // A block with fluid above it is full to its top.
      const FluidWord above = word_at(b.x, b.y + 1, b.z);
      // Any fluid id above counts, drawn or not. An amount of 9 alone gives level 16, but a
      // covered block is passed as 27 and gets 48.
      const bool covered = above.amount() != 0 && above.fluid() != 0;
      grid_.fill_fluid(b, material, static_cast<uint8_t>(covered ? 27 : word.amount()), true);
    }
  }

  // Completes the box that blocks() began, with levels for drawn fluid in the layer around the
  // chunk and solid flags for blocks without drawn fluid. Wet blocks keep a solid flag of 0, which
  // does no harm because surface_at looks at the level first.
  void padded_box() {
    FluidBox& box = *grid_.box_;
    for (int32_t z = -1; z <= 16; ++z) {
      for (int32_t y = -1; y <= 16; ++y) {
        for (int32_t x = -1; x <= 16; ++x) {
          const bool inside = x >= 0 && x <= 15 && y >= 0 && y <= 15 && z >= 0 && z <= 15;
          const FluidWord w = word_at(x, y, z);
          const size_t i = box_index(x, y, z);
          if (drawn_fluid(w) != kAir) {
            if (inside) continue;
            const FluidWord above = word_at(x, y + 1, z);
            box.level[i] = fluid_level(above.amount() != 0 && above.fluid() != 0 ? 27 : w.amount());
            continue;
          }
          const Chunk* holder = chunks_[around_index(x >> 4, y >> 4, z >> 4)];
          // A chunk that is not held counts as solid, so surface_at leaves it out of the average;
          // as an open block it would count with height 1 and pull the surface down.
          const bool empty = holder != nullptr && holder->block_state(block_index({x & 15, y & 15, z & 15})).is_empty();
          box.solid[i] = empty ? 0 : 1;
        }
      }
    }
  }

  // Dry, empty blocks beside fluid fill with it at level 0, to slope down from
  // the neighbour's surface to their floor.
  void ramp_fill() {
    // Looks at the four sides, not above or below, and a side may lie in a neighbouring chunk
    // because the box reaches one block further. The levels are not changed here, so a ramp does
    // not start another one and the slope is one block wide.
    const FluidBox& box = *grid_.box_;
    struct Ramp {
      LocalBlockPos block;
      MaterialId material;
    };
    std::vector<Ramp> ramps;
    static constexpr std::array<std::array<int32_t, 2>, 4> kSides{{{-1, 0}, {1, 0}, {0, -1}, {0, 1}}};
    for (int32_t z = 0; z < 16; ++z) {
      for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 0; x < 16; ++x) {
          const size_t i = box_index(x, y, z);
          if (box.level[i] != 0 || box.solid[i] != 0) continue;
          // When several fluids touch the block, the first side in the order of kSides gives the
          // material.
          for (const auto& s : kSides) {
            const int32_t nx = x + s[0], nz = z + s[1];
            if (box.level[box_index(nx, y, nz)] == 0) continue;
            const MaterialId m = drawn_fluid(word_at(nx, y, nz));
            if (m == kAir) continue;
            ramps.push_back({{x, y, z}, m});
            break;
          }
        }
      }
    }
    for (const Ramp& r : ramps) grid_.fill_fluid(r.block, r.material, 0, false);
  }

  void class_masks() {
    const uint8_t wanted = static_cast<uint8_t>((sets_.transparent.empty() ? 0 : kTransparent) |
                                                (sets_.cutout.empty() ? 0 : kCutout) |
                                                (sets_.billboard.empty() ? 0 : kBillboard) |
                                                (sets_.model.empty() ? 0 : kModel));
    if (wanted == 0) return;
    const ColumnMasks* fluid = grid_.fluid_.get();
    // i is counted along with the loops instead of being worked out per cell, so their nesting, z
    // outermost and x innermost, must match the layout of cells_.
    size_t i = 0;
    for (int32_t z = 0; z < kCells; ++z) {
      for (int32_t y = 0; y < kCells; ++y) {
        for (int32_t x = 0; x < kCells; ++x, ++i) {
          const MaterialId m = grid_.cells_[i];
          if (m == kAir) continue;
          const uint8_t bits = classes_(m) & wanted;
          if (bits == 0) continue;
          // Fluid cells, ramps included, get no class bit even if their material is in one of the
          // sets.
          if (fluid != nullptr && fluid->has_cell(x, y, z)) continue;
          if (bits & kTransparent) grid_.ensure(grid_.transparent_).set_cell(x, y, z);
          if (bits & kCutout) grid_.ensure(grid_.cutout_).set_cell(x, y, z);
          if (bits & kBillboard) grid_.ensure(grid_.billboard_).set_cell(x, y, z);
          if (bits & kModel) grid_.ensure(grid_.model_).set_cell(x, y, z);
        }
      }
    }
  }

  // Walks up each column and joins equal billboard cells: one material at y 10 to 12 gives a run
  // with y 10 and height 3, and the walk goes on at 13. Another material or the top of the chunk
  // ends a run.
  void sprite_runs() {
    for (int32_t z = 0; z < kCells; ++z) {
      for (int32_t x = 0; x < kCells; ++x) {
        int32_t y = 0;
        while (y < kCells) {
          const MaterialId m = grid_.cell(x, y, z);
          const uint8_t bits = classes_(m);
          if (m == kAir || (bits & kBillboard) == 0 || grid_.is_fluid_cell(x, y, z)) {
            ++y;
            continue;
          }
          int32_t height = 1;
          while (y + height < kCells && grid_.cell(x, y + height, z) == m) ++height;
          // The run's light keeps its default of 0 here.
          SpriteRun run;
          run.material = m;
          run.x = static_cast<uint8_t>(x);
          run.y = static_cast<uint8_t>(y);
          run.z = static_cast<uint8_t>(z);
          run.height = static_cast<uint8_t>(height);
          run.kind = (bits & kCross) != 0 ? 1 : 0;
          grid_.sprite_runs_.push_back(run);
          y += height;
        }
      }
    }
  }

  // A whole block of a material drawn as plain cubes, at a block of the chunk
  // or of a held neighbour (-1 to 16 on each axis).
  bool solid_block(int32_t x, int32_t y, int32_t z) const {
    const Chunk* holder = chunks_[around_index(x >> 4, y >> 4, z >> 4)];
    // Answering false keeps a block beside a chunk that is not held from being taken as enclosed,
    // so it stays listed.
    if (holder == nullptr) return false;
    const BlockStateRef state = holder->block_state(block_index({x & 15, y & 15, z & 15}));
    // Partial and mixed blocks leave gaps and do not count. Flicker is not in the mask, so a
    // flickering full cube still hides what is behind it.
    return state.kind == BlockKind::Uniform && state.material != kAir &&
           (classes_(state.material) & (kTransparent | kCutout | kBillboard | kModel)) == 0;
  }
  // A block with solid blocks on all six sides: nothing sees it and its light
  // reaches nothing.
  bool enclosed(int32_t x, int32_t y, int32_t z) const {
    return solid_block(x - 1, y, z) && solid_block(x + 1, y, z) && solid_block(x, y - 1, z) &&
           solid_block(x, y + 1, z) && solid_block(x, y, z - 1) && solid_block(x, y, z + 1);
  }

  // Per block, the lowest material of the class among its non-fluid cells,
  // listed in ascending (x, y, z), leaving out the enclosed ones.
  std::vector<ModelBlock> lowest_per_block(uint8_t flag) const {
    std::vector<MaterialId> lowest(kBlocksPerChunk, kAir);
    size_t i = 0;
    for (int32_t z = 0; z < kCells; ++z) {
      for (int32_t y = 0; y < kCells; ++y) {
        for (int32_t x = 0; x < kCells; ++x, ++i) {
          const MaterialId m = grid_.cells_[i];
          if (m == kAir || (classes_(m) & flag) == 0 || grid_.is_fluid_cell(x, y, z)) continue;
          // kAir stands for nothing found yet, which is why it is tested before the ids are
          // compared.
          MaterialId& l = lowest[block_index({x / 3, y / 3, z / 3})];
          if (l == kAir || m < l) l = m;
        }
      }
    }
    std::vector<ModelBlock> out;
    // A second pass, because the list is ordered with x outermost while the cells above are read
    // with z outermost.
    for (int32_t x = 0; x < 16; ++x) {
      for (int32_t y = 0; y < 16; ++y) {
        for (int32_t z = 0; z < 16; ++z) {
          const MaterialId m = lowest[block_index({x, y, z})];
          if (m != kAir && !enclosed(x, y, z))
            out.push_back({m, static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(z)});
        }
      }
    }
    return out;
  }

  // The neighbours' cells that touch the chunk become the columns' end bits.
  void borders() {
    const FluidBox* box = grid_.box_.get();
    // The faces go -x, +x, -y, +y, -z, +z: half the number is the axis and its low bit the side,
    // so face 3 is the top.
    for (int32_t face = 0; face < 6; ++face) {
      const int32_t axis = face / 2;
      const bool positive = (face & 1) != 0;
      const Chunk* neighbour = neighbours_.chunks[static_cast<size_t>(face)];
      const bool tile = neighbours_.is_tile[static_cast<size_t>(face)];
      // The bits between 0 and 49 belong to the chunk's own 48 cells.
      const uint64_t bit = uint64_t{1} << (positive ? 49 : 0);
      const int32_t touching = positive ? 0 : 47;  // the neighbour's cell along the axis
      const int32_t border_block = positive ? 16 : -1;
      // The touching blocks of the current row of blocks: nine cells share each.
      std::array<BlockStateRef, 16> row_states{};
      for (int32_t j = 0; j < kCells; ++j) {
        // Looking up each touching block once takes 16 x 16 = 256 lookups a face, where going cell
        // by cell would take 48 x 48 = 2304.
        if (neighbour != nullptr && j % 3 == 0) {
          for (int32_t bi = 0; bi < 16; ++bi) {
            const auto c = face_cell(axis, touching, j, 3 * bi);
            row_states[static_cast<size_t>(bi)] = neighbour->block_state(block_index({c[0] / 3, c[1] / 3, c[2] / 3}));
          }
        }
        for (int32_t i = 0; i < kCells; ++i) {
          const size_t column = static_cast<size_t>(kCells * j + i);
          const auto c = face_cell(axis, touching, j, i);
          if (neighbour != nullptr) {
            const BlockStateRef state = row_states[static_cast<size_t>(i / 3)];
            const MaterialId m = material_of_cell(state, cell_index({c[0] % 3, c[1] % 3, c[2] % 3}));
            if (m != kAir) {
              grid_.main_->column(axis, column) |= bit;
              const uint8_t bits = classes_(m);
              std::unique_ptr<ColumnMasks>* cls = nullptr;
              // The main bit is set for any material, but at most one class mask gets the bit: the
              // first that fits, in this order.
              if (bits & kTransparent) {
                cls = &grid_.transparent_;
              } else if (bits & kCutout) {
                cls = &grid_.cutout_;
              } else if (bits & kBillboard) {
                cls = &grid_.billboard_;
              } else if (bits & kModel) {
                cls = &grid_.model_;
              }
              if (cls != nullptr) grid_.ensure(*cls).column(axis, column) |= bit;
              continue;
            }
          } else if (tile) {
            // Far terrain hides that side.
            grid_.main_->column(axis, column) |= bit;
            continue;
          }
          // Reached when the cell across is air, or when its chunk is not held and no tile stands
          // in for it.
          if (!grid_.fluid_) continue;
          // Fluid shows no side or bottom toward a chunk that has not arrived,
          // and no face toward fluid across the boundary.
          auto b = face_cell(axis, border_block, j / 3, i / 3);
          // Box levels are nonzero just for drawn fluid, so a ramp in the neighbour, at level 0,
          // does not count as wet.
          const bool wet_across = box != nullptr && box->level[box_index(b[0], b[1], b[2])] != 0;
          // Setting both bits makes the fluid seem to go on past the boundary. Face 3 is left out
          // for a chunk that is not held, so the surface on top still shows there.
          if ((neighbour == nullptr && face != 3) || wet_across) {
            grid_.main_->column(axis, column) |= bit;
            grid_.fluid_->column(axis, column) |= bit;
          }
        }
      }
    }
  }

  SubNodeGrid& grid_;
  const Chunk& chunk_;
  const NeighbourChunks& neighbours_;
  const ClientWorld& world_;
  const MaterialDrawSets& sets_;
  ClassTable classes_;
  // Null where the chunk is not held.
  std::array<const Chunk*, 27> chunks_{};
  // Null where there is no fluid layer or it is dry.
  std::array<const FluidLayer*, 27> fluid_{};
};

SubNodeGrid SubNodeGrid::gather(const Chunk& chunk, const NeighbourChunks& neighbours, const ClientWorld& world,
                                const MaterialDrawSets& sets) {
  SubNodeGrid grid;
  GridBuilder(grid, chunk, neighbours, world, sets).run();
  return grid;
}

// Takes the old grid by value, so a caller can move it in and have its buffers serve again.
// clear() must run before the builder, which writes only occupied cells and would leave old ones
// standing.
SubNodeGrid SubNodeGrid::gather(const Chunk& chunk, const NeighbourChunks& neighbours, const ClientWorld& world,
                                const MaterialDrawSets& sets, SubNodeGrid reuse) {
  reuse.clear();
  GridBuilder(reuse, chunk, neighbours, world, sets).run();
  return reuse;
}

}  // namespace varnok::client::mesher
