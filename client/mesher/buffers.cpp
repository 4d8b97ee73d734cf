/*
 * Lends grids, scratch and lists by moving them out of the kept stores and back in, so a buffer
 * has one owner at a time. Quad and fluid lists share one byte total, which covers only lists at
 * rest: taking one subtracts its room, giving it back adds it. What finds no place is freed with
 * the by-value argument.
 */
#include "client/mesher/buffers.h"

#include <utility>

namespace varnok::client::mesher {

namespace {

template <typename T>
std::vector<T> take_list(std::vector<std::vector<T>>& kept, size_t& kept_bytes, size_t count) {
  std::vector<T> out;
  if (count == 0 || kept.empty()) {
    out.reserve(count);
    return out;
  }
  size_t best = 0;
  for (size_t i = 1; i < kept.size(); ++i) {
    const size_t have = kept[i].capacity();
    const size_t best_have = kept[best].capacity();
    const bool fits = have >= count;
    const bool best_fits = best_have >= count;
    // The smallest that fits, else the largest.
    if (fits ? !best_fits || have < best_have : !best_fits && have > best_have) best = i;
  }
  out = std::move(kept[best]);
  kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(best));
  // Taken off before reserve() below can grow the list, so exactly what give_list added is
  // removed.
  kept_bytes -= out.capacity() * sizeof(T);
  out.clear();
  out.reserve(count);
  return out;
}

template <typename T>
void give_list(std::vector<std::vector<T>>& kept, size_t& kept_bytes, size_t most, std::vector<T> list) {
  // Counts room, not entries, since clear() keeps the allocation: 10 entries in room for 1000
  // count as 1000.
  const size_t bytes = list.capacity() * sizeof(T);
  if (bytes == 0 || kept.size() >= most || kept_bytes + bytes > MeshBuffers::kListBytes) return;
  list.clear();
  kept_bytes += bytes;
  kept.push_back(std::move(list));
}

}  // namespace


SubNodeGrid MeshBuffers::take_grid() {
  if (grids_.empty()) return SubNodeGrid();
  SubNodeGrid grid = std::move(grids_.back());
  grids_.pop_back();
  return grid;
}

void MeshBuffers::give_grid(SubNodeGrid grid) {
  if (grids_.size() < kGrids) grids_.push_back(std::move(grid));
}

// The vectors come back with the last job's contents and sizes, so a taker cannot count on empty
// or zeroed ones.
MeshScratch MeshBuffers::take_scratch() {
  if (scratch_.empty()) return {};
  MeshScratch scratch = std::move(scratch_.back());
  scratch_.pop_back();
  return scratch;
}

void MeshBuffers::give_scratch(MeshScratch scratch) {
  if (scratch_.size() < kGrids) scratch_.push_back(std::move(scratch));
}

std::vector<Quad> MeshBuffers::take_quads(size_t count) { return take_list(quads_, list_bytes_, count); }
std::vector<FluidVertex> MeshBuffers::take_fluid(size_t count) { return take_list(fluid_, list_bytes_, count); }
void MeshBuffers::give_quads(std::vector<Quad> list) { give_list(quads_, list_bytes_, kQuadLists, std::move(list)); }
void MeshBuffers::give_fluid(std::vector<FluidVertex> list) {
  give_list(fluid_, list_bytes_, kFluidLists, std::move(list));
}

// When places run short, the quad lists offered later are the ones freed.
void MeshBuffers::give_back(ChunkMeshData data) {
  give_quads(std::move(data.opaque));
  give_quads(std::move(data.transparent));
  give_quads(std::move(data.cutout));
  give_fluid(std::move(data.fluid));
}

}  // namespace varnok::client::mesher
