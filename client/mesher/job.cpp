#include "client/mesher/job.h"

#include <bit>
#include <cstring>
#include <utility>

#include "client/mesher/fluid_surface.h"
#include "core/panic.h"

namespace varnok::client::mesher {

namespace {

// Corner records are written as whole words whose bytes land in corner order.
static_assert(std::endian::native == std::endian::little);

constexpr uint64_t kCellBits = (uint64_t{1} << 48) - 1;
// Column bits whose cell shares its block with the cell below (positive faces)
// or above (negative faces) along the column.
constexpr uint64_t kSameBlockBelow = 0xDB6DB6DB6DB6DB6Cull;
constexpr uint64_t kSameBlockAbove = 0x6DB6DB6DB6DB6DB6ull;

uint64_t column_or_zero(const ColumnMasks* masks, int32_t axis, size_t index) {
  return masks != nullptr ? masks->column(axis, index) : 0;
}

// Bits of `cells` whose neighbour in the face's direction is not in `blockers`.
uint64_t facing_away(uint64_t cells, uint64_t blockers, bool positive) {
  return cells & ~(positive ? blockers >> 1 : blockers << 1);
}

// The visible faces of one column in one direction, per class, as column bits
// (bit k + 1 for cell k; the end bits may be set and mean nothing).
struct ColumnFaces {
  uint64_t opaque = 0;
  uint64_t fluid = 0;
  uint64_t transparent = 0;
  uint64_t cutout = 0;
};

ColumnFaces column_faces(const SubNodeGrid& grid, int32_t axis, int32_t j, int32_t i, bool positive) {
  const size_t at = static_cast<size_t>(48 * j + i);
  const uint64_t m = grid.main_masks().column(axis, at);
  // Every class's cells are among the occupied ones.
  if (m == 0) return {};
  const ColumnMasks* cutout = grid.cutout_masks();
  const uint64_t f = column_or_zero(grid.fluid_masks(), axis, at);
  const uint64_t t = column_or_zero(grid.transparent_masks(), axis, at);
  const uint64_t c = column_or_zero(cutout, axis, at);
  const uint64_t b = column_or_zero(grid.billboard_masks(), axis, at);
  const uint64_t o = column_or_zero(grid.model_masks(), axis, at);
  // Cutout cells boxed in on all six sides by cutout are drawn as opaque.
  uint64_t enclosed = 0;
  if (c != 0 && j > 0 && j < 47 && i > 0 && i < 47) {
    enclosed = c & (c << 1) & (c >> 1) & cutout->column(axis, at - 48) & cutout->column(axis, at + 48) &
               cutout->column(axis, at - 1) & cutout->column(axis, at + 1);
  }
  const uint64_t open_cutout = c & ~enclosed;
  const uint64_t opaque = m & ~f & ~(t | b | o | open_cutout);
  ColumnFaces out;
  out.opaque = facing_away(opaque, opaque, positive);
  out.fluid = facing_away(f, m, positive);
  out.transparent = facing_away(t, t, positive);
  const uint64_t same_block = c & (positive ? kSameBlockBelow : kSameBlockAbove);
  out.cutout = facing_away(open_cutout, enclosed | same_block, positive);
  return out;
}

// The four corners' occlusion of a face cell from the occluders around it, by a nine-bit key:
// three bits per column (the cell's column less one, its own, plus one), each holding rows
// less one, own and plus one from bit 0 up. Corner k takes the occlusion byte k.
constexpr std::array<uint32_t, 512> kOcclusionByNeighbours = [] {
  std::array<uint32_t, 512> out{};
  for (uint32_t key = 0; key < 512; ++key) {
    auto at = [key](int32_t drow, int32_t dcolumn) { return (key >> (3 * (dcolumn + 1) + (drow + 1)) & 1) != 0; };
    uint32_t word = 0;
    for (uint32_t k = 0; k < 4; ++k) {
      const int32_t su = kCornerSteps[k][0] == 1 ? 1 : -1;
      const int32_t sv = kCornerSteps[k][1] == 1 ? 1 : -1;
      word |= uint32_t{corner_occlusion(at(su, 0), at(0, sv), at(su, sv))} << (8 * k);
    }
    out[key] = word;
  }
  return out;
}();

// A grid of opaque cells only: every class but opaque is empty, and a column's faces are the
// ends of its runs.
bool only_opaque(const SubNodeGrid& grid) {
  return grid.fluid_masks() == nullptr && grid.transparent_masks() == nullptr && grid.cutout_masks() == nullptr &&
         grid.billboard_masks() == nullptr && grid.model_masks() == nullptr;
}

size_t face_count(uint64_t visible) {
  // Most columns show no face of a class; the count is a library call where the target has no
  // instruction for it.
  const uint64_t cells = (visible >> 1) & kCellBits;
  return cells == 0 ? 0 : static_cast<size_t>(std::popcount(cells));
}

bool same_key(const std::vector<MaterialId>& cells, std::span<const CornerRecord> records,
              std::span<const uint32_t> fluid_words, size_t a_cell, size_t a, size_t b_cell, size_t b) {
  // The records lie side by side; the cells of a slice across x or y lie a plane apart, so
  // they are read only when the corners already match.
  if (std::memcmp(&records[a], &records[b], sizeof(CornerRecord)) != 0) return false;
  if (cells[a_cell] != cells[b_cell]) return false;
  return fluid_words.empty() || fluid_words[a] == fluid_words[b];
}

}  // namespace

MeshJob::MeshJob(SubNodeGrid grid, ChunkPos pos, MeshBuffers* buffers)
    : grid_(std::make_unique<SubNodeGrid>(std::move(grid))), pos_(pos), buffers_(buffers) {
  if (buffers_ != nullptr) scratch_ = buffers_->take_scratch();
  const size_t words = 48 * 48;
  // An absent class has an empty mask list (kept scratch keeps its room).
  auto make = [words](auto& list, bool present) {
    if (present) {
      list.assign(words, 0);
    } else {
      list.clear();
    }
  };
  make(scratch_.opaque, true);
  make(scratch_.fluid, grid_->fluid_masks() != nullptr);
  make(scratch_.fluid_words, grid_->fluid_masks() != nullptr);
  make(scratch_.transparent, grid_->transparent_masks() != nullptr);
  make(scratch_.cutout, grid_->cutout_masks() != nullptr);
  scratch_.records.resize(words);
}

void MeshJob::reserve_quads() {
  const bool plain = only_opaque(*grid_);
  std::array<size_t, 4> faces{};
  for (int32_t axis = 0; axis < 3; ++axis) {
    for (int32_t j = 0; j < 48; ++j) {
      for (int32_t i = 0; i < 48; ++i) {
        if (plain) {
          // Only opaque cells: a face at each end of every run.
          const uint64_t m = grid_->main_masks().column(axis, static_cast<size_t>(48 * j + i));
          faces[0] += face_count(facing_away(m, m, true)) + face_count(facing_away(m, m, false));
          continue;
        }
        for (bool positive : {false, true}) {
          const ColumnFaces f = column_faces(*grid_, axis, j, i, positive);
          faces[0] += face_count(f.opaque);
          faces[1] += face_count(f.fluid);
          faces[2] += face_count(f.transparent);
          faces[3] += face_count(f.cutout);
        }
      }
    }
  }
  std::vector<Quad>* lists[] = {&opaque_, &fluid_, &transparent_, &cutout_};
  for (size_t k = 0; k < 4; ++k) {
    if (buffers_ != nullptr) {
      *lists[k] = buffers_->take_quads(faces[k]);
    } else {
      lists[k]->reserve(faces[k]);
    }
  }
}

std::optional<FinishedMesh> MeshJob::run(const ClientWorld& world, std::optional<MeshDeadline> deadline) {
  if (finished()) panic("a finished mesh job was run again");
  find_light_layers(world);
  for (;;) {
    const int32_t axis = direction_ / 2;
    const bool positive = (direction_ & 1) != 0;
    if (!masks_built_) {
      // Counting the faces is part of the first step, inside the budget's reach.
      if (!reserved_) {
        reserve_quads();
        reserved_ = true;
      }
      face_masks(axis, positive);
      masks_built_ = true;
    } else {
      emit_slice(axis, positive, slice_);
      if (++slice_ == 48) {
        slice_ = 0;
        ++direction_;
        masks_built_ = false;
      }
    }
    ++steps_;
    if (direction_ > 5) return finish(world);
    if (deadline) {
      // A clock that went backwards counts as no time.
      const auto elapsed = deadline->clock() - deadline->start;
      if (elapsed >= kMeshBudget) return std::nullopt;
    }
  }
}

void MeshJob::face_masks(int32_t axis, bool positive) {
  for (auto* m : {&scratch_.opaque, &scratch_.fluid, &scratch_.transparent, &scratch_.cutout}) {
    std::fill(m->begin(), m->end(), 0);
  }
  auto scatter = [](std::vector<uint64_t>& out, uint64_t visible, int32_t j, int32_t i) {
    visible = (visible >> 1) & kCellBits;
    while (visible != 0) {
      const int c = std::countr_zero(visible);
      visible &= visible - 1;
      out[static_cast<size_t>(48 * c + j)] |= uint64_t{1} << i;
    }
  };
  if (only_opaque(*grid_)) {
    const ColumnMasks& main = grid_->main_masks();
    for (int32_t j = 0; j < 48; ++j) {
      for (int32_t i = 0; i < 48; ++i) {
        const uint64_t m = main.column(axis, static_cast<size_t>(48 * j + i));
        scatter(scratch_.opaque, facing_away(m, m, positive), j, i);
      }
    }
    return;
  }
  for (int32_t j = 0; j < 48; ++j) {
    for (int32_t i = 0; i < 48; ++i) {
      const ColumnFaces f = column_faces(*grid_, axis, j, i, positive);
      if (f.opaque != 0) scatter(scratch_.opaque, f.opaque, j, i);
      if (f.fluid != 0) scatter(scratch_.fluid, f.fluid, j, i);
      if (f.transparent != 0) scatter(scratch_.transparent, f.transparent, j, i);
      if (f.cutout != 0) scatter(scratch_.cutout, f.cutout, j, i);
    }
  }
}

void MeshJob::emit_slice(int32_t axis, bool positive, int32_t slice) {
  const size_t base = static_cast<size_t>(48 * slice);
  auto rows_of = [&](std::vector<uint64_t>& m) { return std::span<uint64_t, 48>(m.data() + base, 48); };
  auto any = [](std::span<uint64_t, 48> rows) {
    for (uint64_t r : rows) {
      if (r != 0) return true;
    }
    return false;
  };
  const bool has_fluid = !scratch_.fluid.empty() && any(rows_of(scratch_.fluid));
  const bool has_transparent = !scratch_.transparent.empty() && any(rows_of(scratch_.transparent));
  const bool has_cutout = !scratch_.cutout.empty() && any(rows_of(scratch_.cutout));
  const bool has_opaque = any(rows_of(scratch_.opaque));
  if (!has_opaque && !has_fluid && !has_transparent && !has_cutout) return;

  const int32_t front = slice + (positive ? 1 : -1);
  const int32_t front_block = floor_div(front, 3);
  if (light_axis_ != axis || light_block_ != front_block) {
    load_front_light(axis, front_block);
    light_axis_ = axis;
    light_block_ = front_block;
  }
  load_occluders(axis, front);
  if (has_opaque) emit_faces(rows_of(scratch_.opaque), axis, positive, slice, false, opaque_);
  if (has_transparent) emit_faces(rows_of(scratch_.transparent), axis, positive, slice, false, transparent_);
  if (has_cutout) emit_faces(rows_of(scratch_.cutout), axis, positive, slice, false, cutout_);
  if (has_fluid) emit_faces(rows_of(scratch_.fluid), axis, positive, slice, true, fluid_);
}

void MeshJob::find_light_layers(const ClientWorld& world) {
  layers_ = {};
  for (int32_t dz = -1; dz <= 1; ++dz) {
    for (int32_t dy = -1; dy <= 1; ++dy) {
      for (int32_t dx = -1; dx <= 1; ++dx) {
        auto it = world.light.find(shift_chunk(pos_, {dx, dy, dz}));
        if (it != world.light.end()) {
          layers_[static_cast<size_t>((dx + 1) + 3 * (dy + 1) + 9 * (dz + 1))] = &it->second;
        }
      }
    }
  }
  // The light may have changed since the last call: nothing loaded from it is kept.
  light_axis_ = -1;
}

void MeshJob::load_front_light(int32_t axis, int32_t front_block) {
  const std::array<const LightLayer*, 27>& layers = layers_;
  for (int32_t bu = -1; bu <= 16; ++bu) {
    for (int32_t bv = -1; bv <= 16; ++bv) {
      const auto b = face_cell(axis, front_block, bu, bv);
      const LightLayer* layer = layers[static_cast<size_t>(((b[0] >> 4) + 1) + 3 * ((b[1] >> 4) + 1) +
                                                           9 * ((b[2] >> 4) + 1))];
      front_light_[static_cast<size_t>(18 * (bu + 1) + (bv + 1))] =
          layer != nullptr ? layer->at(block_index({b[0] & 15, b[1] & 15, b[2] & 15})) : 0;
    }
  }
  // A new stamp forgets the corners of the previous step.
  ++stamp_;
}

uint32_t MeshJob::corner_light_at(int32_t u, int32_t v) {
  const size_t at = static_cast<size_t>(49 * u + v);
  if (corner_cache_[at] >> 32 != stamp_) light_corner_block(corner_span(u).block, corner_span(v).block);
  return static_cast<uint32_t>(corner_cache_[at]);
}

void MeshJob::light_corner_block(int32_t bu, int32_t bv) {
  auto light = [&](int32_t u, int32_t v) { return front_light_[static_cast<size_t>(18 * (u + 1) + (v + 1))]; };
  const std::array<uint32_t, 9> corners =
      blend_corner_block(light(bu, bv), light(bu, bv + 1), light(bu + 1, bv), light(bu + 1, bv + 1));
  const uint64_t tag = uint64_t{stamp_} << 32;
  for (int32_t a = 0; a < 3; ++a) {
    const int32_t u = 3 * bu + 2 + a;
    if (u < 0 || u > 48) continue;
    for (int32_t c = 0; c < 3; ++c) {
      const int32_t v = 3 * bv + 2 + c;
      if (v < 0 || v > 48) continue;
      corner_cache_[static_cast<size_t>(49 * u + v)] = tag | corners[static_cast<size_t>(3 * a + c)];
    }
  }
}

void MeshJob::load_occluders(int32_t axis, int32_t front) {
  occluders_ = {};
  if (front < 0 || front > 47) return;
  // Columns that run along the slice's rows: x for slices across y or z, y for slices across x.
  const int32_t along = axis == 0 ? 1 : 0;
  const ColumnMasks& main = grid_->main_masks();
  const ColumnMasks* fluid = grid_->fluid_masks();
  const ColumnMasks* model = grid_->model_masks();
  for (int32_t i = 0; i < 48; ++i) {
    const size_t at = static_cast<size_t>(axis == 2 ? 48 * i + front : 48 * front + i);
    uint64_t solid = main.column(along, at);
    if (fluid != nullptr) solid &= ~fluid->column(along, at);
    if (model != nullptr) solid &= ~model->column(along, at);
    occluders_[static_cast<size_t>(i + 1)] = solid & (kCellBits << 1);
  }
}

void MeshJob::emit_faces(std::span<uint64_t, 48> rows, int32_t axis, bool positive, int32_t slice, bool fluid,
                         std::vector<Quad>& out) {
  const FluidBox* box = grid_->fluid_box();
  // The corner word is the same for every face of one block: each block of the slice's plane
  // (row and column over 3) works it out once. Words have 24 bits; all ones is none yet.
  std::array<uint32_t, 16 * 16> words;
  if (fluid) words.fill(~uint32_t{0});
  for (int32_t j = 0; j < 48; ++j) {
    uint64_t row = rows[static_cast<size_t>(j)];
    while (row != 0) {
      const int32_t i = std::countr_zero(row);
      row &= row - 1;
      // The record is put together in registers and stored in three writes: corner k's light
      // is bits 16k.. of the light word, its fine and occlusion bytes byte k of theirs.
      uint64_t lights = 0;
      uint32_t fines = 0;
      for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t l = corner_light_at(j + kCornerSteps[k][0], i + kCornerSteps[k][1]);
        lights |= uint64_t{l & 0xFFFF} << (16 * k);
        fines |= (l >> 16 & 0xFF) << (8 * k);
      }
      // Occluder words i, i + 1 and i + 2 are columns i - 1 .. i + 1, bits j .. j + 2 rows j - 1 .. j + 1;
      // rows and columns -1 and 48 lie outside the chunk and never occlude.
      const size_t column = static_cast<size_t>(i);
      const uint32_t key = static_cast<uint32_t>((occluders_[column] >> j & 7) | (occluders_[column + 1] >> j & 7) << 3 |
                                                 (occluders_[column + 2] >> j & 7) << 6);
      const uint32_t occlusion = kOcclusionByNeighbours[key];
      CornerRecord& rec = scratch_.records[static_cast<size_t>(48 * j + i)];
      std::memcpy(rec.light.data(), &lights, sizeof lights);
      std::memcpy(rec.fine.data(), &fines, sizeof fines);
      std::memcpy(rec.occlusion.data(), &occlusion, sizeof occlusion);
      if (fluid) {
        uint32_t& word = words[static_cast<size_t>(16 * (j / 3) + i / 3)];
        if (word == ~uint32_t{0}) {
          const auto c = face_cell(axis, slice, j, i);
          word = fluid_corner_word(box, c[0], c[1], c[2]);
        }
        scratch_.fluid_words[static_cast<size_t>(48 * j + i)] = word;
      }
    }
  }
  greedy_merge(grid_->cells(), scratch_.records, rows, axis, positive, slice,
               fluid ? std::span<const uint32_t>(scratch_.fluid_words) : std::span<const uint32_t>(), out);
}

void greedy_merge(const std::vector<MaterialId>& cells, std::span<const CornerRecord> records,
                  std::span<uint64_t, 48> rows, int32_t axis, bool positive, int32_t slice,
                  std::span<const uint32_t> fluid_words, std::vector<Quad>& out) {
  auto cell_at = [&](int32_t j, int32_t i) {
    const auto c = face_cell(axis, slice, j, i);
    return grid_index(c[0], c[1], c[2]);
  };
  for (int32_t j = 0; j < 48; ++j) {
    uint64_t& row = rows[static_cast<size_t>(j)];
    while (row != 0) {
      const int32_t i0 = std::countr_zero(row);
      const size_t first = static_cast<size_t>(48 * j + i0);
      const size_t first_cell = cell_at(j, i0);
      int32_t i = i0 + 1;
      while (i < 48 && (row >> i & 1) != 0 &&
             same_key(cells, records, fluid_words, first_cell, first, cell_at(j, i), static_cast<size_t>(48 * j + i))) {
        ++i;
      }
      const int32_t dv = i - i0;
      const uint64_t span = ((uint64_t{1} << dv) - 1) << i0;
      row &= ~span;
      int32_t du = 1;
      for (int32_t jn = j + 1; jn < 48; ++jn) {
        uint64_t& next = rows[static_cast<size_t>(jn)];
        if ((next & span) != span) break;
        bool same = true;
        for (int32_t in = i0; in < i && same; ++in) {
          same = same_key(cells, records, fluid_words, first_cell, first, cell_at(jn, in),
                          static_cast<size_t>(48 * jn + in));
        }
        if (!same) break;
        next &= ~span;
        ++du;
      }
      const CornerRecord& rec = records[first];
      // Filled where it lies: a quad put together on the stack field by field and copied out
      // whole stalls on reading back its own narrow writes.
      Quad& q = out.emplace_back();
      q.corner_light = rec.light;
      q.corner_fine = rec.fine;
      q.corner_occlusion = rec.occlusion;
      q.material = cells[first_cell];
      q.axis = static_cast<uint8_t>(axis);
      q.layer = static_cast<uint8_t>(slice);
      q.u = static_cast<uint8_t>(j);
      q.v = static_cast<uint8_t>(i0);
      q.du = static_cast<uint8_t>(du);
      q.dv = static_cast<uint8_t>(dv);
      q.positive = positive ? 1 : 0;
    }
  }
}

std::vector<FluidVertex> MeshJob::fluid_vertices() const {
  std::vector<FluidVertex> out;
  if (buffers_ != nullptr) {
    out = buffers_->take_fluid(4 * fluid_.size());
  } else {
    out.reserve(4 * fluid_.size());
  }
  const FluidBox* box = grid_->fluid_box();
  const ColumnMasks* fluid_masks = grid_->fluid_masks();
  const bool has_fluid = fluid_masks != nullptr;
  // Whether any of the four columns around vertex column (x, z) holds fluid at height y: cells
  // x - 1 and x are bits x and x + 1 of the rows along x at z - 1 and z (the end bits, cells
  // of the chunks around, are left out).
  auto fluid_around = [&](int32_t x, int32_t y, int32_t z) {
    if (fluid_masks == nullptr) return false;
    const uint64_t inside = (x > 0 ? 1u : 0u) | (x < 48 ? 2u : 0u);
    uint64_t cells = 0;
    if (z > 0) cells |= fluid_masks->column(0, static_cast<size_t>(48 * y + z - 1)) >> x;
    if (z < 48) cells |= fluid_masks->column(0, static_cast<size_t>(48 * y + z)) >> x;
    return (cells & inside) != 0;
  };
  // The surface word depends only on the vertex column and the row below the vertex; most
  // vertices are shared by neighbouring quads. Per column: the row plus one above bit 32, and
  // the word below it (0 above bit 32 for none yet).
  std::array<uint64_t, 49 * 49> surface_words{};
  auto surface_word = [&](int32_t x, int32_t z, int32_t row) {
    uint64_t& known = surface_words[static_cast<size_t>(49 * x + z)];
    const uint64_t tag = static_cast<uint64_t>(row + 1) << 32;
    if ((known & ~uint64_t{0xFFFFFFFF}) == tag) return static_cast<uint32_t>(known);
    const bool wet_below = has_fluid && row <= 47 && fluid_around(x, row, z);
    const int32_t above = 3 * (row / 3) + 3;
    const bool covered = above <= 47 && fluid_around(x, above, z);
    uint16_t drop = 0;
    if (wet_below && !covered) drop = surface_drop(row, grid_->surface_at(x, z, row / 3));
    const Flow flow = flow_at(box, x, z, row);
    const uint32_t word = pack_surface_word(drop, flow.x, flow.z);
    known = tag | word;
    return word;
  };
  for (const Quad& q : fluid_) {
    const auto corners = quad_corners(q);
    for (uint8_t k : emission_order(q)) {
      const auto& p = corners[k];
      const int32_t x = p[0], y = p[1], z = p[2];
      const int32_t row = y == 0 ? 0 : y - 1;
      out.push_back({pack_position_word(p, q.axis, q.positive, q.corner_occlusion[k], q.corner_fine[k], false),
                     pack_material_word(q.material, q.corner_light[k]), surface_word(x, z, row)});
    }
  }
  return out;
}

FinishedMesh MeshJob::finish(const ClientWorld& world) {
  FinishedMesh done;
  done.pos = pos_;
  ChunkMeshData& data = done.data;
  data.fluid = fluid_vertices();
  const auto light = world.light.find(pos_);
  for (SpriteRun run : grid_->sprite_runs()) {
    run.light = light != world.light.end() ? light->second.get(run.x / 3, run.y / 3, run.z / 3) : Light{0};
    data.sprites.push_back(run);
  }
  data.model_blocks = grid_->take_model_blocks();
  data.flicker_blocks = grid_->take_flicker_blocks();
  // Merging may have left most of the room unused. Lists that go back to the buffers once
  // uploaded keep it for the next chunk.
  if (buffers_ == nullptr) {
    for (auto* quads : {&opaque_, &transparent_, &cutout_}) {
      if (quads->capacity() > 2 * quads->size()) quads->shrink_to_fit();
    }
  }
  data.opaque = std::move(opaque_);
  data.transparent = std::move(transparent_);
  data.cutout = std::move(cutout_);
  data.open_sky = 0;
  // The grid and the scratch are done with.
  if (buffers_ != nullptr) {
    buffers_->give_grid(std::move(*grid_));
    buffers_->give_scratch(std::move(scratch_));
    buffers_->give_quads(std::move(fluid_));
  }
  grid_.reset();
  scratch_ = {};
  fluid_ = {};
  return done;
}

}  // namespace varnok::client::mesher
