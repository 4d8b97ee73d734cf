// The one total of what a server's pushed content holds in the client for a
// session: decoded sounds, pictures, models and their textures, block
// textures, fonts, HUD scripts and open dialogs, each charged where it is
// kept (on the session task, a decoding task or the game's thread) and given
// back where it is dropped. Per-item limits keep one asset small; this keeps
// any number of them, of kinds thought of or not, from adding up without end.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/chunk.h"
#include "core/fluid.h"
#include "core/light_layer.h"
#include "core/lod.h"
#include "core/model/model.h"
#include "core/wire/widget.h"

namespace varnok::client::net {

// What one session's pushed content may hold altogether: over four hours of
// mono sound at 48 kHz, or thirty-two of the largest pictures.
inline constexpr uint64_t kMaxSessionContentBytes = uint64_t{256} << 20;

// What one session may hold on the GPU besides: every buffer and texture the renderer made
// for it, as the device counts them (meshes give way to it, farthest first). An ordinary
// world's meshes at the default view fit it twice over; on integrated graphics it is the
// process's memory too.
inline constexpr uint64_t kMaxSessionGpuBytes = uint64_t{192} << 20;

class ContentTotal {
 public:
  explicit ContentTotal(uint64_t limit = kMaxSessionContentBytes, uint64_t gpu_limit = kMaxSessionGpuBytes)
      : limit_(limit), gpu_limit_(gpu_limit) {}
  ContentTotal(const ContentTotal&) = delete;
  ContentTotal& operator=(const ContentTotal&) = delete;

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

  // The GPU's part, kept beside the content's against a limit of its own: what the device
  // holds for the session, as the game last read the renderer's meter.
  void set_gpu_held(uint64_t bytes) { gpu_held_.store(bytes, std::memory_order_relaxed); }
  uint64_t gpu_held() const { return gpu_held_.load(std::memory_order_relaxed); }
  uint64_t gpu_limit() const { return gpu_limit_; }
  // Content and GPU together.
  uint64_t session_held() const { return held() + gpu_held(); }

  uint64_t held() const { return held_.load(std::memory_order_relaxed); }
  uint64_t limit() const { return limit_; }
  bool exhausted() const { return held() >= limit_; }

 private:
  const uint64_t limit_;
  std::atomic<uint64_t> held_{0};
  const uint64_t gpu_limit_;
  std::atomic<uint64_t> gpu_held_{0};
};

// Why something a server pushed was refused for the total.
std::string content_total_text(uint64_t limit);

// The bytes a decoded chunk and its layers keep.
uint64_t chunk_bytes(const Chunk& chunk);
uint64_t light_bytes(const LightLayer& light);
uint64_t fluid_bytes(const FluidLayer& fluid);
uint64_t summary_bytes(const varnok::ChunkSummary& summary);
// The bytes a decoded model keeps: its geometry, joints and animation data.
uint64_t model_bytes(const model::Model& m);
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
