// Turning changed chunks into meshes on the main thread without letting it
// eat the frame: edits are meshed nearest first within a frame's 16 ms (an
// explosion's chunks appear together; a server editing more than a frame can
// mesh gets the rest in the next frames), everything else nearest first, a
// few chunks a frame within 2 ms, and a chunk that runs out of time carries
// its half-done job into the next frame.
#include <algorithm>
#include <utility>

#include <malloc.h>

#include "client/app/app.h"
#include "client/mesher/job.h"
#include "core/log.h"

namespace varnok::client {

namespace {
// Ordinary (not edited) chunks meshed per frame at most.
constexpr unsigned kOrdinaryPerFrame = 4;
// Edited chunks are started while less than this has passed in the call; the
// first is always meshed, so edits never wait for good.
constexpr std::chrono::nanoseconds kUrgentBudget{16'000'000};
// Meshes turned away for the GPU share are logged at most this often, with their count.
constexpr std::chrono::seconds kTurnedAwayEvery{10};

double milliseconds(App::Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

ChunkPos negated(ChunkPos p) {
  auto neg = [](int32_t v) { return static_cast<int32_t>(0u - static_cast<uint32_t>(v)); };
  return {neg(p.x), neg(p.y), neg(p.z)};
}

// A chunk whose only palette state is air.
bool all_air(const Chunk& chunk) {
  if (chunk.live_slots() != 1) return false;
  for (const PaletteSlot& slot : chunk.palette()) {
    if (slot.refs > 0) return slot.state == SlotState::uniform(0);
  }
  return false;
}
}  // namespace

void App::keep_gpu_share() {
  const ChunkPos centre = shift_chunk(camera_chunk, origin_shift);
  renderer_.set_mesh_centre(centre);
  if (net_) {
    // Content the session took since the last frame narrows the share; the farthest meshes make
    // the room.
    const uint64_t limit = net_->content_total().gpu_limit();
    if (limit != gpu_limit_given_) {
      gpu_limit_given_ = limit;
      const uint64_t held = renderer_.gpu_bytes();
      renderer_.set_gpu_limit(limit);
      // Where the device's memory is the process's, the heap keeps what the meshes let go unless
      // it is handed back, and the content that took their room would stand beside it: once
      // 4 MiB of meshes have given way to content, the heap gives its free pages back to the
      // system. A share that narrows above what the meshes hold lets nothing go.
      gpu_let_go_ += held - std::min(held, renderer_.gpu_bytes());
      if (gpu_let_go_ >= kGpuTrimStep && !trimming_->exchange(true)) {
        (void)trimmer_.join();
        trimmer_ = OwnedThread::spawn("heap-trim", [done = trimming_] {
          malloc_trim(0);
          done->store(false);
        });
        gpu_let_go_ = 0;
      }
    }
  }
  if (gpu_offered_at_ != centre) {
    gpu_offered_at_ = centre;
    // Only those that could be taken now: each one meshed may push a farther one out.
    for (auto it = gpu_parked.begin(); it != gpu_parked.end();) {
      const ChunkPos pos = *it;
      const bool chunk = world.chunks.contains(pos);
      if (!chunk && !world.horizon.tiles.contains(pos)) {
        it = gpu_parked.erase(it);
        continue;
      }
      if (!renderer_.admits_mesh(shift_chunk(pos, origin_shift))) {
        ++it;
        continue;
      }
      (chunk ? world.remesh : world.horizon.dirty).insert(pos);
      it = gpu_parked.erase(it);
    }
  }
  collect_turned_away();
}

void App::collect_turned_away() {
  const std::vector<ChunkPos> away = renderer_.take_turned_away();
  for (ChunkPos key : away) gpu_parked.insert(shift_chunk(key, negated(origin_shift)));
  meshes_turned_away += away.size();
  turned_away_untold_ += away.size();
  if (turned_away_untold_ > 0) {
    const Clock::time_point now = clock();
    if (!turned_away_told_at_ || now < *turned_away_told_at_ || now - *turned_away_told_at_ >= kTurnedAwayEvery) {
      log::warn("client::app", "meshes past the session's share of the GPU are not drawn; the farthest go first",
                {{"meshes", std::to_string(turned_away_untold_)}, {"parked", std::to_string(gpu_parked.size())}});
      turned_away_told_at_ = now;
      turned_away_untold_ = 0;
    }
  }
  if (net_) net_->content_total().set_gpu_held(renderer_.gpu_bytes());
}

void App::upload_mesh(ChunkPos pos, mesher::ChunkMeshData data) {
  data.open_sky = world.chunk_state(pos);
  renderer_.upload_chunk_mesh(shift_chunk(pos, origin_shift), data);
  // The renderer has packed the faces into its own buffers.
  mesh_buffers.give_back(std::move(data));
}

std::size_t App::remesh_within_budget() {
  // What the view has left behind goes before meshing looks at the mirror,
  // and a new material table comes in before the meshing that draws with it.
  keep_mirror_in_view();
  install_offered_table();
  keep_gpu_share();
  DirtyChunks dirty = world.dirty_chunks(shift_chunk(camera_chunk, negated(origin_shift)), kOrdinaryPerFrame);
  std::optional<mesher::MeshJob> job = std::exchange(mesh_job, std::nullopt);
  if (dirty.positions.empty() && !job) return 0;

  // Edits nearest the camera first: those are the ones a budget must not hold back.
  const ChunkPos centre = shift_chunk(camera_chunk, negated(origin_shift));
  const auto distance = [&](ChunkPos p) {
    const __int128 dx = int64_t{centre.x} - p.x;
    const __int128 dy = int64_t{centre.y} - p.y;
    const __int128 dz = int64_t{centre.z} - p.z;
    return dx * dx + dy * dy + dz * dz;
  };
  const auto urgent_end = dirty.positions.begin() + static_cast<std::ptrdiff_t>(dirty.urgent_count);
  std::stable_sort(dirty.positions.begin(), urgent_end,
                   [&](ChunkPos a, ChunkPos b) { return distance(a) < distance(b); });

  const Clock::time_point start = clock();
  std::size_t uploaded = 0;
  Clock::duration meshing{};
  // What is put back stays what it was: an edit is urgent in the next frame too.
  auto mark_dirty_from = [&](std::size_t first) {
    for (std::size_t i = first; i < dirty.positions.size(); ++i) {
      (i < dirty.urgent_count ? world.remesh_now : world.remesh).insert(dirty.positions[i]);
    }
  };
  auto take_stats = [&] {
    const double spent = milliseconds(clock() - start);
    if (spent > remesh_second.worst_ms) remesh_second = RemeshStats{spent, milliseconds(meshing), uploaded};
  };

  // A saved job goes first, every frame, dirty list or not: a quiet world
  // would otherwise leave its chunk unmeshed for good. It is thrown away when
  // its chunk changed again (it is meshed afresh below) or is no longer held
  // (its mesh would outlive the chunk).
  const bool changed_again = job && std::find(dirty.positions.begin(), dirty.positions.end(), job->pos()) !=
                                        dirty.positions.end();
  if (job && !changed_again && world.chunks.contains(job->pos())) {
    const Clock::time_point before = clock();
    std::optional<mesher::FinishedMesh> done = job->run(world, mesher::MeshDeadline{start, clock});
    meshing += clock() - before;
    if (!done) {
      mesh_job = std::move(job);
      mark_dirty_from(0);
      take_stats();
      return 0;
    }
    upload_mesh(done->pos, std::move(done->data));
    uploaded = 1;
  }

  for (std::size_t i = 0; i < dirty.positions.size(); ++i) {
    const ChunkPos pos = dirty.positions[i];
    auto it = world.chunks.find(pos);
    if (it == world.chunks.end()) continue;
    const NeighbourChunks neighbours = world.neighbour_chunks(pos);
    const Clock::time_point before = clock();
    const bool urgent = i < dirty.urgent_count;
    if (urgent && uploaded > 0 && before - start >= kUrgentBudget) {
      mark_dirty_from(i);
      break;
    }
    std::optional<mesher::MeshDeadline> deadline;
    if (!urgent) deadline.emplace(mesher::MeshDeadline{start, clock});

    // What the GPU share could not take is not meshed: it waits until the camera moves.
    if (!renderer_.admits_mesh(shift_chunk(pos, origin_shift))) {
      renderer_.drop_chunk_mesh(shift_chunk(pos, origin_shift));
      gpu_parked.insert(pos);
      continue;
    }
    std::optional<mesher::ChunkMeshData> mesh;
    if (all_air(it->second) && !FluidView(world, pos).fluid_near()) {
      mesh.emplace();
    } else {
      mesher::MeshJob fresh(mesher::SubNodeGrid::gather(it->second, neighbours, world, tables.draw_sets,
                                                        mesh_buffers.take_grid()),
                            pos, &mesh_buffers);
      if (std::optional<mesher::FinishedMesh> done = fresh.run(world, deadline)) {
        mesh = std::move(done->data);
      } else {
        meshing += clock() - before;
        mesh_job = std::move(fresh);
        mark_dirty_from(i + 1);
        break;
      }
    }
    meshing += clock() - before;
    upload_mesh(pos, std::move(*mesh));
    ++uploaded;
    if (!urgent && clock() - start >= mesher::kMeshBudget) {
      mark_dirty_from(i + 1);
      break;
    }
  }
  take_stats();
  collect_turned_away();
  return uploaded;
}

}  // namespace varnok::client
