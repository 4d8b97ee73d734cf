// Meshing one gathered chunk in small resumable steps, so that the frame's
// meshing can stop between any two of them once its time is used up. A step
// is either one face direction's visibility masks or one 48 x 48 slice of that
// direction, shaded and merged; a chunk takes 6 x 49 steps.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "client/app/world.h"
#include "client/mesher/buffers.h"
#include "client/mesher/corner_light.h"
#include "client/mesher/formats.h"
#include "client/mesher/grid.h"

namespace varnok::client::mesher {

using MeshClock = std::chrono::steady_clock;
// The frame's meshing time, checked after every step.
inline constexpr std::chrono::nanoseconds kMeshBudget{2'000'000};
inline constexpr uint32_t kMeshSteps = 6 * 49;

// When the frame's meshing started, and the clock its time is read from (the
// session's, which tests step by hand).
struct MeshDeadline {
  MeshClock::time_point start;
  const std::function<MeshClock::time_point()>& clock;
};

struct FinishedMesh {
  ChunkPos pos;
  ChunkMeshData data;
};

class MeshJob {
 public:
  // With `buffers`, the job's scratch and output lists come from them, and the
  // grid and scratch go back to them when it finishes; they must outlive the job.
  MeshJob(SubNodeGrid grid, ChunkPos pos, MeshBuffers* buffers = nullptr);

  // Runs steps until the chunk is done or, with a deadline, until its clock
  // reads 2 ms past its start; at least one step runs on every call. Gives the
  // finished mesh, or nothing when the job stopped early and must be resumed.
  // The world's light is read during each step. A finished job must not run again.
  std::optional<FinishedMesh> run(const ClientWorld& world, std::optional<MeshDeadline> deadline);

  ChunkPos pos() const { return pos_; }
  bool finished() const { return grid_ == nullptr; }
  uint32_t steps_done() const { return steps_; }

 private:
  // Room for one quad per visible face, so that no later step stalls on moving a large list.
  void reserve_quads();
  void face_masks(int32_t axis, bool positive);
  void emit_slice(int32_t axis, bool positive, int32_t slice);
  void emit_faces(std::span<uint64_t, 48> rows, int32_t axis, bool positive, int32_t slice, bool fluid,
                  std::vector<Quad>& out);
  // The light layers of the 27 chunks around, found once per call of `run`.
  void find_light_layers(const ClientWorld& world);
  // Light of the layer of blocks in front of the slice, for its corners.
  void load_front_light(int32_t axis, int32_t front_block);
  // The cells of layer `front` that darken corners.
  void load_occluders(int32_t axis, int32_t front);
  // The corner's light in bits 0-15 and its fine byte in bits 16-23.
  uint32_t corner_light_at(int32_t u, int32_t v);
  // Works out the nine corners lit by blocks (bu, bv) .. (bu + 1, bv + 1) at once.
  void light_corner_block(int32_t bu, int32_t bv);
  std::vector<FluidVertex> fluid_vertices() const;
  FinishedMesh finish(const ClientWorld& world);

  // Dropped once the job is finished.
  std::unique_ptr<SubNodeGrid> grid_;
  ChunkPos pos_;
  MeshBuffers* buffers_ = nullptr;
  // Per class, the visible faces of the current direction: word 48k + j holds row j of slice
  // k, bit i column i. Beside them the slice's corner records and fluid corner words.
  MeshScratch scratch_;
  std::array<const LightLayer*, 27> layers_{};
  // Blocks -1..16 of the front layer, and the corner lights worked out from them. Slices with
  // the same front blocks share both, within one call of `run` (the light may change between calls).
  int32_t light_axis_ = -1;
  int32_t light_block_ = 0;
  std::array<Light, 18 * 18> front_light_{};
  // Per corner, as `corner_light_at` gives it, under the stamp of the front light it was
  // worked out from in bits 32-63.
  std::array<uint64_t, 49 * 49> corner_cache_{};
  uint32_t stamp_ = 0;
  // Solid cells of the layer in front of the slice (not fluid, not drawn by a model): word i + 1
  // holds row j of column i at bit j + 1; the end words and bits stay clear, as outside the chunk.
  std::array<uint64_t, 50> occluders_{};
  bool reserved_ = false;
  std::vector<Quad> opaque_;
  std::vector<Quad> transparent_;
  std::vector<Quad> cutout_;
  std::vector<Quad> fluid_;
  int32_t direction_ = 0;
  int32_t slice_ = 0;
  bool masks_built_ = false;
  uint32_t steps_ = 0;
};

// Merges one slice's visible faces (rows consumed: merged bits are cleared)
// into rectangles of equal material, corner record and, for fluid, corner word.
void greedy_merge(const std::vector<MaterialId>& cells, std::span<const CornerRecord> records,
                  std::span<uint64_t, 48> rows, int32_t axis, bool positive, int32_t slice,
                  std::span<const uint32_t> fluid_words, std::vector<Quad>& out);

}  // namespace varnok::client::mesher
