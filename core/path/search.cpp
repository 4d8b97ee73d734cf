#include "core/path/search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "core/cells.h"
#include "core/chunk.h"
#include "core/text.h"

namespace varnok {

std::string_view PathError::reason() const {
  switch (kind) {
    case Kind::Unreachable:
      return "unreachable";
    case Kind::Budget:
      return "budget";
    case Kind::NoWorld:
      return "no world";
  }
  return "unreachable";
}

namespace path {

namespace {

bool in_i32(int64_t v) { return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max(); }
bool in_bounds(int64_t v) { return v >= -kBound && v < kBound; }

BlockPos block(int64_t x, int64_t y, int64_t z) {
  return {static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(z)};
}

// Memo bits of one block.
constexpr uint8_t kOpenKnown = 1;
constexpr uint8_t kOpen = 2;
constexpr uint8_t kStandKnown = 4;
constexpr uint8_t kStand = 8;

constexpr uint8_t kNoMove = 255;
constexpr std::array<std::array<int32_t, 2>, 4> kMoves{{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};

// Where to start probing in a table of 2^bits slots. Neighbouring positions
// differ only in their low bits, so they are mixed before the top bits are taken.
size_t home(int32_t x, int32_t y, int32_t z, unsigned bits) {
  uint64_t h = (uint64_t{static_cast<uint32_t>(x)} << 32 | static_cast<uint32_t>(z)) ^
               (uint64_t{static_cast<uint32_t>(y)} * 0x9E3779B97F4A7C15ull);
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 31;
  return static_cast<size_t>(h >> (64 - bits));
}

// A chunk map that knows one chunk: hands block_open the chunk already found.
class OneChunk final : public ChunkMap {
 public:
  explicit OneChunk(const Chunk* chunk) : chunk_(chunk) {}
  const Chunk* find_chunk(ChunkPos) const override { return chunk_; }

 private:
  const Chunk* chunk_;
};

// An open-addressing table whose entries belong to one search (epoch); a new
// search starts with a new epoch instead of clearing the table.
template <typename Entry>
class EpochTable {
 public:
  explicit EpochTable(unsigned bits) : bits_(bits), slots_(size_t{1} << bits) {}

  void begin(uint32_t epoch) {
    epoch_ = epoch;
    used_ = 0;
    // Epochs wrapped round: old entries could pass for new ones.
    if (epoch == 1) {
      for (Entry& e : slots_) e.epoch = 0;
    }
  }

  const Entry* find(int32_t x, int32_t y, int32_t z) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = home(x, y, z, bits_);; i = (i + 1) & mask) {
      const Entry& e = slots_[i];
      if (e.epoch != epoch_) return nullptr;
      if (e.x == x && e.y == y && e.z == z) return &e;
    }
  }

  // The entry of the key, made (value-initialised but for key and epoch) when new.
  Entry& get(int32_t x, int32_t y, int32_t z, bool& fresh) {
    // At most half full, so that probes stay short.
    if ((used_ + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = home(x, y, z, bits_);; i = (i + 1) & mask) {
      Entry& e = slots_[i];
      if (e.epoch != epoch_) {
        e = Entry{};
        e.x = x;
        e.y = y;
        e.z = z;
        e.epoch = epoch_;
        ++used_;
        fresh = true;
        return e;
      }
      if (e.x == x && e.y == y && e.z == z) {
        fresh = false;
        return e;
      }
    }
  }

  size_t size() const { return used_; }
  size_t capacity() const { return slots_.size(); }

 private:
  void grow() {
    std::vector<Entry> old(slots_.size() * 2);
    old.swap(slots_);
    ++bits_;
    const size_t mask = slots_.size() - 1;
    for (const Entry& e : old) {
      if (e.epoch != epoch_) continue;
      size_t i = home(e.x, e.y, e.z, bits_);
      while (slots_[i].epoch == epoch_) i = (i + 1) & mask;
      slots_[i] = e;
    }
  }

  unsigned bits_;
  std::vector<Entry> slots_;
  uint32_t epoch_ = 0;
  size_t used_ = 0;
};

using Memo = std::array<uint8_t, kBlocksPerChunk>;

// A chunk position's memo bytes, one per block.
struct MemoSlot {
  int32_t x = 0, y = 0, z = 0;
  uint32_t epoch = 0;
  uint32_t memo = 0;  // index into the scratch's memo blocks
  const Chunk* chunk = nullptr;
};

// A place's best cost and the move that reached it.
struct PlaceSlot {
  int32_t x = 0, y = 0, z = 0;
  uint32_t epoch = 0;
  uint32_t best = 0;
  int16_t dy = 0;
  uint8_t move = kNoMove;
};

// One open-set entry; the heap hands out the smallest by (f, g, x, y, z), so
// that ties between equally promising places are broken the same way on
// every machine.
struct OpenEntry {
  uint32_t f;
  uint32_t g;
  int32_t x, y, z;
  friend bool operator>(const OpenEntry& a, const OpenEntry& b) {
    return std::tie(a.f, a.g, a.x, a.y, a.z) > std::tie(b.f, b.g, b.x, b.y, b.z);
  }
};

// Memo storage above this many chunks is given back when a search ends
// rather than kept for the next.
constexpr size_t kKeptMemos = 1024;

}  // namespace

struct Search::Scratch {
  uint32_t epoch = 0;
  bool lent = false;
  EpochTable<MemoSlot> chunks{8};
  std::vector<std::unique_ptr<Memo>> memos;
  size_t memos_used = 0;
  EpochTable<PlaceSlot> places{10};
  std::vector<OpenEntry> open;

  void begin() {
    if (++epoch == 0) epoch = 1;
    chunks.begin(epoch);
    places.begin(epoch);
    memos_used = 0;
    open.clear();
  }
  void end() {
    if (memos.size() > kKeptMemos) memos.resize(kKeptMemos);
  }
};

namespace {

Search::Scratch& thread_scratch() {
  thread_local Search::Scratch scratch;
  return scratch;
}

}  // namespace

Search::Search(const ChunkMap* chunks, std::span<const MaterialId> passable, int32_t height)
    : chunks_(chunks), passable_(passable), height_(height) {
  Scratch& mine = thread_scratch();
  if (mine.lent) {
    own_ = std::make_unique<Scratch>();
    scratch_ = own_.get();
  } else {
    mine.lent = true;
    scratch_ = &mine;
  }
  scratch_->begin();
}

Search::~Search() {
  scratch_->end();
  scratch_->lent = false;
}

uint8_t& Search::memo(BlockPos b) {
  const ChunkPos c = chunk_of(b);
  const uint32_t index = block_index(local_block_of(b));
  if (last_memo_ != nullptr && c == last_chunk_) return last_memo_[index];
  bool fresh = false;
  MemoSlot& slot = scratch_->chunks.get(c.x, c.y, c.z, fresh);
  if (fresh) {
    Scratch& s = *scratch_;
    if (s.memos_used == s.memos.size()) s.memos.push_back(std::make_unique<Memo>());
    slot.memo = static_cast<uint32_t>(s.memos_used++);
    s.memos[slot.memo]->fill(0);
    slot.chunk = chunks_ != nullptr ? chunks_->find_chunk(c) : nullptr;
  }
  last_chunk_ = c;
  last_memo_ = scratch_->memos[slot.memo]->data();
  last_world_chunk_ = slot.chunk;
  return last_memo_[index];
}

bool Search::is_open(int64_t x, int64_t y, int64_t z) {
  if (!in_i32(x) || !in_i32(y) || !in_i32(z)) return false;
  const BlockPos b = block(x, y, z);
  uint8_t& m = memo(b);
  if (!(m & kOpenKnown)) {
    const OneChunk chunk(last_world_chunk_);
    const bool open = last_world_chunk_ != nullptr && block_open(&chunk, passable_, b);
    m |= kOpenKnown | (open ? kOpen : 0);
  }
  return m & kOpen;
}

bool Search::can_stand(int64_t x, int64_t y, int64_t z) {
  if (!in_bounds(x) || !in_bounds(y) || !in_bounds(z)) return false;
  const BlockPos b = block(x, y, z);
  {
    const uint8_t m = memo(b);
    if (m & kStandKnown) return m & kStand;
  }
  // Feet first and the floor next: most places fail on one of those two.
  bool stands = is_open(x, y, z) && !is_open(x, y - 1, z);
  for (int64_t k = 1; stands && k < height_; ++k) stands = is_open(x, y + k, z);
  memo(b) |= kStandKnown | (stands ? kStand : 0);
  return stands;
}

std::optional<uint32_t> Search::best(BlockPos b) const {
  const PlaceSlot* p = scratch_->places.find(b.x, b.y, b.z);
  if (p == nullptr) return std::nullopt;
  return p->best;
}

void Search::start(BlockPos b) {
  bool fresh = false;
  PlaceSlot& p = scratch_->places.get(b.x, b.y, b.z, fresh);
  p.best = 0;
  p.move = kNoMove;
}

void Search::record(BlockPos to, uint32_t cost, BlockPos from) {
  bool fresh = false;
  PlaceSlot& p = scratch_->places.get(to.x, to.y, to.z, fresh);
  p.best = cost;
  p.dy = static_cast<int16_t>(to.y - from.y);
  p.move = kNoMove;
  for (uint8_t m = 0; m < kMoves.size(); ++m) {
    if (from.x + kMoves[m][0] == to.x && from.z + kMoves[m][1] == to.z) p.move = m;
  }
}

std::optional<BlockPos> Search::came_from(BlockPos b) const {
  const PlaceSlot* p = scratch_->places.find(b.x, b.y, b.z);
  // The start has a cost but was reached from nowhere.
  if (p == nullptr || p->move == kNoMove) return std::nullopt;
  return BlockPos{b.x - kMoves[p->move][0], b.y - p->dy, b.z - kMoves[p->move][1]};
}

size_t Search::places() const { return scratch_->places.size(); }

std::vector<BlockPos> reconstruct(const Search& search, BlockPos start, BlockPos goal) {
  std::vector<BlockPos> route{goal};
  BlockPos at = goal;
  // Every step back lowers the recorded cost, so the walk cannot go round;
  // the bound only guards against a record that was never a search's.
  for (size_t steps = 0; at != start && steps <= search.places(); ++steps) {
    const std::optional<BlockPos> prev = search.came_from(at);
    if (!prev) break;
    at = *prev;
    route.push_back(at);
  }
  std::reverse(route.begin(), route.end());
  return route;
}

namespace {

uint32_t flat_distance(BlockPos a, BlockPos b) {
  return static_cast<uint32_t>(std::abs(int64_t{a.x} - b.x) + std::abs(int64_t{a.z} - b.z));
}

// Lowers the pool by the expansions counted when the search ends, however it ends.
class PoolCharge {
 public:
  explicit PoolCharge(std::atomic<uint32_t>& pool) : pool_(pool) {}
  PoolCharge(const PoolCharge&) = delete;
  PoolCharge& operator=(const PoolCharge&) = delete;
  ~PoolCharge() {
    if (used == 0) return;
    uint32_t left = pool_.load();
    while (!pool_.compare_exchange_weak(left, left > used ? left - used : 0)) {
    }
  }
  uint32_t used = 0;

 private:
  std::atomic<uint32_t>& pool_;
};

}  // namespace

Result<std::vector<BlockPos>, PathError> find_path(const HeldWorld* world, std::atomic<uint32_t>& pool,
                                                   std::string_view domain, const std::array<double, 3>& from,
                                                   const std::array<double, 3>& to, const PathOptions& options) {
  using Kind = PathError::Kind;
  if (world == nullptr) return PathError{Kind::NoWorld};

  std::array<int64_t, 3> s{}, g{};
  for (int a = 0; a < 3; ++a) {
    if (!std::isfinite(from[a]) || !std::isfinite(to[a])) return PathError{Kind::Unreachable};
    s[a] = saturating_cast<int64_t>(std::floor(from[a]));
    g[a] = saturating_cast<int64_t>(std::floor(to[a]));
  }

  const uint32_t left = pool.load();
  if (left == 0) return PathError{Kind::Budget};
  uint32_t budget = options.budget == 0 ? kDefaultBudget : std::min(options.budget, kMaxBudget);
  budget = std::min(budget, left);
  // Every return from here on charges the pool; the pop that finds the budget
  // spent is counted as well.
  PoolCharge charge(pool);

  const ChunkMap* chunks = world->domain_chunks(domain);

  for (int a = 0; a < 3; ++a) {
    if (!in_bounds(s[a]) || !in_bounds(g[a]) || std::abs(s[a] - g[a]) > kMaxReach) {
      return PathError{Kind::Unreachable};
    }
  }
  const BlockPos start = block(s[0], s[1], s[2]);
  const BlockPos goal = block(g[0], g[1], g[2]);
  if (start == goal) return std::vector<BlockPos>{start};

  // Nothing in the world is taller than its vertical reach, so larger limits
  // would only cost memory and time (a climb list of billions of entries).
  const int32_t height = std::clamp(options.height, 1, kMaxReach);
  const int32_t step_up = std::clamp(options.step_up, 0, kMaxReach);
  const int32_t max_drop = std::clamp(options.max_drop, 0, kMaxReach);

  Search search(chunks, world->passable(), height);
  if (!search.can_stand(goal.x, goal.y, goal.z)) return PathError{Kind::Unreachable};

  // Level first, then climbs before drops of the same size.
  std::vector<int32_t> offsets{0};
  for (int32_t m = 1; m <= std::max(step_up, max_drop); ++m) {
    if (m <= step_up) offsets.push_back(m);
    if (m <= max_drop) offsets.push_back(-m);
  }

  std::vector<OpenEntry>& open = search.scratch_->open;
  const auto push = [&open](const OpenEntry& e) {
    open.push_back(e);
    std::push_heap(open.begin(), open.end(), std::greater<>());
  };
  search.start(start);
  push(OpenEntry{flat_distance(start, goal), 0, start.x, start.y, start.z});

  while (!open.empty()) {
    std::pop_heap(open.begin(), open.end(), std::greater<>());
    const OpenEntry e = open.back();
    open.pop_back();
    const BlockPos at{e.x, e.y, e.z};
    if (at == goal) return reconstruct(search, start, goal);
    // A cheaper way here was found after this entry was pushed.
    if (e.g > search.best(at).value_or(UINT32_MAX)) continue;
    if (++charge.used > budget) return PathError{Kind::Budget};

    std::array<BlockPos, 4> candidate{};
    std::array<uint32_t, 4> cost{};
    std::array<bool, 4> has{};
    for (size_t m = 0; m < kMoves.size(); ++m) {
      const int64_t cx = int64_t{at.x} + kMoves[m][0];
      const int64_t cz = int64_t{at.z} + kMoves[m][1];
      for (const int32_t dy : offsets) {
        const int64_t cy = int64_t{at.y} + dy;
        if (!search.can_stand(cx, cy, cz)) continue;
        // A climb needs room over the head where the body stands now.
        if (dy > 0 && !search.is_open(at.x, int64_t{at.y} + height, at.z)) continue;
        candidate[m] = block(cx, cy, cz);
        cost[m] = static_cast<uint32_t>(std::abs(dy)) + 1;
        has[m] = true;
        break;
      }
    }
    for (size_t m = 0; m < kMoves.size(); ++m) {
      if (!has[m]) continue;
      const uint32_t next_g = e.g + cost[m];
      const BlockPos c = candidate[m];
      const std::optional<uint32_t> known = search.best(c);
      if (known && *known <= next_g) continue;
      search.record(c, next_g, at);
      push(OpenEntry{next_g + flat_distance(c, goal), next_g, c.x, c.y, c.z});
    }
  }
  return PathError{Kind::Unreachable};
}

}  // namespace path

}  // namespace varnok
