// Memory the mesher reuses from chunk to chunk. A chunk's grid, its job's
// scratch and its output lists are large and written all over; taken fresh for
// every chunk, each of their pages is mapped (and zeroed by the kernel) again,
// which costs more than meshing a leafy chunk. A `MeshBuffers` keeps a few of
// each once their chunk is done, at their largest size, within fixed bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "client/mesher/corner_light.h"
#include "client/mesher/formats.h"
#include "client/mesher/grid.h"

namespace varnok::client::mesher {

// A mesh job's working memory: one direction's face masks per class (empty for
// a class the grid lacks), the corner records of a slice and the fluid corner words.
struct MeshScratch {
  std::vector<uint64_t> opaque;
  std::vector<uint64_t> fluid;
  std::vector<uint64_t> transparent;
  std::vector<uint64_t> cutout;
  std::vector<CornerRecord> records;
  std::vector<uint32_t> fluid_words;
};

class MeshBuffers {
 public:
  // Kept at most: grids and scratch for a finished job and one saved across
  // frames; the output lists of one chunk (three quad lists and the fluid's
  // quads, then its vertices) and a spare; and, over all the lists, the bytes of
  // a few leafy chunks' meshes. A list beyond these bounds is freed.
  static constexpr size_t kGrids = 2;
  static constexpr size_t kQuadLists = 5;
  static constexpr size_t kFluidLists = 2;
  static constexpr size_t kListBytes = size_t{16} << 20;

  // A grid done with, to gather into (it is emptied there), or a new one.
  SubNodeGrid take_grid();
  void give_grid(SubNodeGrid grid);
  MeshScratch take_scratch();
  void give_scratch(MeshScratch scratch);

  // An empty list with room for at least `count` entries where a kept one has
  // it (the smallest such), else the largest kept, grown. Nothing is taken for 0.
  std::vector<Quad> take_quads(size_t count);
  std::vector<FluidVertex> take_fluid(size_t count);
  void give_quads(std::vector<Quad> list);
  void give_fluid(std::vector<FluidVertex> list);
  // The face lists of a mesh the renderer has uploaded.
  void give_back(ChunkMeshData data);

  size_t kept_grids() const { return grids_.size(); }
  size_t kept_lists() const { return quads_.size() + fluid_.size(); }
  // The room of every kept list, in bytes.
  size_t list_bytes() const { return list_bytes_; }

 private:
  std::vector<SubNodeGrid> grids_;
  std::vector<MeshScratch> scratch_;
  std::vector<std::vector<Quad>> quads_;
  std::vector<std::vector<FluidVertex>> fluid_;
  size_t list_bytes_ = 0;
};

}  // namespace varnok::client::mesher
