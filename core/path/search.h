// Walking routes for mods' creatures: an A* search over standing places (a
// block whose bottom layer of cells is open, resting on one that is not) with
// four horizontal moves, climbing and dropping within set limits. Every search
// is bounded by its own budget of expansions and by a pool shared by all the
// searches of one tick, so that pathfinding cannot stall the server.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/phys/voxel_world.h"
#include "core/pos.h"

namespace varnok {

struct PathOptions {
  // Expansions this search may make: 0 means the default, above 10000 counts
  // as 10000, and never more than the tick's pool has left.
  uint32_t budget = 2000;
  // Blocks of clear space the body needs from its feet up; at least 1.
  int32_t height = 2;
  // Blocks climbed in one move; at least 0.
  int32_t step_up = 1;
  // Blocks dropped in one move; at least 0.
  int32_t max_drop = 3;
};

struct PathError {
  enum class Kind : uint8_t { Unreachable, Budget, NoWorld };
  Kind kind = Kind::Unreachable;

  // "unreachable", "budget" or "no world": the reason handed to mods.
  std::string_view reason() const;
  std::string message() const { return std::string(reason()); }
  Error to_error() const { return Error(message()); }
  friend bool operator==(const PathError&, const PathError&) = default;
};

// The world held for the tick, as the search reads it. The path host passes
// null when there is no world (none lent, or its lock poisoned).
class HeldWorld {
 public:
  virtual ~HeldWorld() = default;
  // The resident chunks of the named domain, or null when there is no such domain.
  virtual const ChunkMap* domain_chunks(std::string_view name) const = 0;
  // Materials bodies and walkers pass through, sorted ascending.
  virtual std::span<const MaterialId> passable() const = 0;
};

namespace path {

inline constexpr uint32_t kDefaultBudget = 2000;
inline constexpr uint32_t kMaxBudget = 10000;
// What the tick refills the shared pool to.
inline constexpr uint32_t kPoolPerTick = 8000;
// Ends may be at most this many blocks apart on each axis. It is also the
// world's vertical reach, so no height, climb or drop needs to exceed it.
inline constexpr int32_t kMaxReach = 192;
// Standing places lie within -60000 to 59999 on every axis.
inline constexpr int32_t kBound = 60000;

class Search;
Result<std::vector<BlockPos>, PathError> find_path(const HeldWorld* world, std::atomic<uint32_t>& pool,
                                                   std::string_view domain, const std::array<double, 3>& from,
                                                   const std::array<double, 3>& to, const PathOptions& options);

// The state of one search: what it has read of the world (each block at
// most once), the best cost found for each place and the move that reached it.
// Its storage is borrowed from its thread and handed back when it ends, so
// that the many searches of a tick reuse memory instead of faulting in fresh
// pages; nothing of one search is visible to the next.
class Search {
 public:
  // `height` is used as given (the caller clamps it); `passable` sorted ascending.
  Search(const ChunkMap* chunks, std::span<const MaterialId> passable, int32_t height);
  ~Search();
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  // Whether a walker's feet pass through the block (memoised). Blocks beyond
  // the i32 range are closed.
  bool is_open(int64_t x, int64_t y, int64_t z);
  // Whether a body can stand in the block: inside the bounds, `height` open
  // blocks from it upwards and a block below that is not open (memoised).
  bool can_stand(int64_t x, int64_t y, int64_t z);

  // The lowest cost recorded for reaching the place, if any.
  std::optional<uint32_t> best(BlockPos b) const;
  // Records the start: cost 0, reached from nowhere.
  void start(BlockPos b);
  // Records a cheaper way to `to` from the neighbouring place `from`.
  void record(BlockPos to, uint32_t cost, BlockPos from);
  // Where the place was reached from, if it was.
  std::optional<BlockPos> came_from(BlockPos b) const;
  // How many places have a recorded cost.
  size_t places() const;

  struct Scratch;

 private:
  friend Result<std::vector<BlockPos>, PathError> find_path(const HeldWorld*, std::atomic<uint32_t>&, std::string_view,
                                                            const std::array<double, 3>&, const std::array<double, 3>&,
                                                            const PathOptions&);
  Scratch* scratch_;
  std::unique_ptr<Scratch> own_;  // when the thread's storage is already lent out
  const ChunkMap* chunks_;
  std::span<const MaterialId> passable_;
  int32_t height_;
  // The memo bytes of the chunk read last; consecutive reads mostly share one.
  ChunkPos last_chunk_{};
  uint8_t* last_memo_ = nullptr;
  const Chunk* last_world_chunk_ = nullptr;

  uint8_t& memo(BlockPos b);
};

// The route from `start` to `goal`: the goal, followed back through the
// places each was reached from until the start (or a block reached from
// nowhere), reversed.
std::vector<BlockPos> reconstruct(const Search& search, BlockPos start, BlockPos goal);

// A walkable route, block by block from the start's block to the goal's, for a
// body with the given options, searching the named domain. `pool` holds the
// expansions left this tick; it is read once and lowered (never below 0) by
// the expansions this search made.
Result<std::vector<BlockPos>, PathError> find_path(const HeldWorld* world, std::atomic<uint32_t>& pool,
                                                   std::string_view domain, const std::array<double, 3>& from,
                                                   const std::array<double, 3>& to, const PathOptions& options);

}  // namespace path

}  // namespace varnok
