// The one total of what a server's pushed content holds in the client for a
// session. Most of it is counted by the allocator: every block allocated in
// the total's allocation account (what the session's threads decode, and what
// the game keeps of its events, in whatever kind of store) is held until it
// is freed, wherever it went. Per-item limits keep one asset small; this keeps
// any number of them, of kinds thought of or not, from adding up without end.
//
// Besides the account, the total holds charges for what is kept outside it
// (a HUD script's compiled form in the script runtime's own heap, the drawing
// of an open dialog) and what meters outside it (the GPU device's bytes) count.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/alloc_account.h"
#include "core/chunk.h"
#include "core/fluid.h"
#include "core/light_layer.h"
#include "core/lod.h"
#include "core/model/model.h"
#include "core/wire/records.h"
#include "core/wire/widget.h"

namespace varnok::client::net {

// What one session's pushed content may hold altogether: over three and a half hours
// of mono sound at 48 kHz, or twenty-eight of the largest pictures.
inline constexpr uint64_t kMaxSessionContentBytes = uint64_t{224} << 20;

// A memory resource whose blocks are charged to one allocation account,
// whatever account the thread allocating them is in.
class AccountResource final : public std::pmr::memory_resource {
 public:
  explicit AccountResource(const alloc::Account& account) : account_(account) {}

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  const alloc::Account& account_;
};

// A count of bytes kept outside the total's own charges (the GPU device's
// buffers and textures) that the total includes while it is attached.
using ExternalMeter = std::shared_ptr<const std::atomic<uint64_t>>;

// What one session may hold on the GPU besides: every buffer and texture the renderer made
// for it, as the device counts them (meshes give way to it, farthest first). An ordinary
// world's meshes at the default view fit it one and a half times over; on integrated graphics
// it is the process's memory too.
inline constexpr uint64_t kMaxSessionGpuBytes = uint64_t{160} << 20;

// What one session may hold of content and GPU bytes together. Where the device's memory is the
// process's (integrated graphics, a software driver) both are, and together they keep a client
// at rest (about 160 MiB) under 512 MiB whatever a server sends. Content keeps its own limit; the
// GPU's share is what the content leaves of this, but never less than the least share, so the
// nearest meshes are always drawn.
inline constexpr uint64_t kMaxSessionBytes = uint64_t{240} << 20;
inline constexpr uint64_t kLeastSessionGpuBytes = uint64_t{32} << 20;

class ContentTotal {
 public:
  explicit ContentTotal(uint64_t limit = kMaxSessionContentBytes, uint64_t gpu_limit = kMaxSessionGpuBytes,
                        uint64_t session_limit = kMaxSessionBytes, uint64_t least_gpu = kLeastSessionGpuBytes)
      : limit_(limit), gpu_limit_(gpu_limit), session_limit_(session_limit), least_gpu_(least_gpu) {}
  ContentTotal(const ContentTotal&) = delete;
  ContentTotal& operator=(const ContentTotal&) = delete;

  // The allocation account of the session: what its threads decode and what
  // the game keeps of it, allocated inside a scope of this account (and every
  // block of memory()), is part of held() until it is freed.
  const alloc::Account& account() const { return account_; }
  // Where a store of what a server sent allocates when it is filled outside
  // the account's scope too. Outlives every store built on it only while the
  // total does.
  std::pmr::memory_resource* memory() { return &memory_; }
  // The bytes live in the account.
  uint64_t allocated() const { return account_.bytes(); }
  // Counts the meter's bytes in held() until it is detached; attaching one
  // twice counts it once.
  void attach_meter(ExternalMeter meter);
  void detach_meter(const std::atomic<uint64_t>* meter);
  // What the attached meters count now.
  uint64_t metered() const;
  // Whether `bytes` more would fit now.
  bool fits(uint64_t bytes) const { return bytes <= limit_ - std::min(held(), limit_); }

  // Takes `bytes` from what is left; false, taking nothing, when they do not fit.
  bool charge(uint64_t bytes);
  // Takes `bytes` even past the limit, for what is bounded by a share of its
  // own but must still leave the rest less room while it is held.
  void hold(uint64_t bytes) { held_.fetch_add(bytes, std::memory_order_relaxed); }
  // Gives back what an earlier charge took.
  void release(uint64_t bytes);
  // Gives back `before` and takes `after` in one step: false, changing
  // nothing, when `after` does not fit once `before` is given back.
  bool replace(uint64_t before, uint64_t after);

  // Everything: the charges, the memory resource and the attached meters.
  uint64_t held() const { return charged() + allocated() + metered(); }
  // What the charges alone hold.
  uint64_t charged() const { return held_.load(std::memory_order_relaxed); }

  // The GPU's part: what the device holds for the session, as the game last read the
  // renderer's meter, against a share that is what the content leaves of the session's limit
  // (at most the GPU's own limit, at least the least share).
  void set_gpu_held(uint64_t bytes) { gpu_held_.store(bytes, std::memory_order_relaxed); }
  uint64_t gpu_held() const { return gpu_held_.load(std::memory_order_relaxed); }
  uint64_t gpu_limit() const {
    // In whole MiB, so that the share moves by steps rather than with every block allocated.
    const uint64_t left = (session_limit_ - std::min(held(), session_limit_)) & ~((uint64_t{1} << 20) - 1);
    return std::min(gpu_limit_, std::max(left, least_gpu_));
  }
  // Content and GPU together.
  uint64_t session_held() const { return held() + gpu_held(); }

  uint64_t limit() const { return limit_; }
  bool exhausted() const { return held() >= limit_; }
  // What the bulk stores (the world's chunks, layers and far tiles, which fill the total by
  // the megabyte) leave to everything else: the last 1/32 of the limit. Full of terrain, the
  // total still has room for the small stores and for what grows unchecked beside them.
  uint64_t bulk_reserve() const { return limit_ / 32; }
  bool fits_bulk(uint64_t bytes) const { return fits(bytes + bulk_reserve()); }
  bool over_bulk() const { return held() + bulk_reserve() > limit_; }
  // Past the limit: a store that has just kept something undoes it. What a
  // store keeps is counted as it is allocated, so it asks after keeping.
  bool over() const { return held() > limit_; }

 private:
  const uint64_t limit_;
  std::atomic<uint64_t> held_{0};
  alloc::Account account_;
  AccountResource memory_{account_};
  mutable std::mutex meters_mutex_;
  std::vector<ExternalMeter> meters_;
  const uint64_t gpu_limit_;
  const uint64_t session_limit_;
  const uint64_t least_gpu_;
  std::atomic<uint64_t> gpu_held_{0};
};

// Why something a server pushed was refused for the total.
std::string content_total_text(uint64_t limit);

// The bytes a decoded chunk and its layers keep (a layer: as held in a map).
uint64_t chunk_bytes(const Chunk& chunk);
uint64_t light_bytes(const LightLayer& light);
uint64_t fluid_bytes(const FluidLayer& fluid);
uint64_t summary_bytes(const varnok::ChunkSummary& summary);
// The bytes an open dialog's tree keeps: its nodes and every text and list in them.
uint64_t dialog_bytes(const std::vector<wire::WidgetNode>& tree);

// What drawing an open dialog holds besides its tree, each frame it is shown:
// its window, its laid-out nodes, and the drawing of the item slots a window
// can show at once (a grid draws only the cells inside its clip, so the slots
// counted are at most kMaxDrawnSlots).
inline constexpr uint64_t kDialogWindowBytes = 16384;
inline constexpr uint64_t kLaidOutNodeBytes = 64;
inline constexpr uint64_t kDrawnSlotBytes = 1024;
inline constexpr uint64_t kMaxDrawnSlots = 4096;
uint64_t dialog_draw_bytes(const std::vector<wire::WidgetNode>& tree);

}  // namespace varnok::client::net
