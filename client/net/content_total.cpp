/*
 * Keeps a session's byte count from three sources: the charges in `held_`, the blocks live in the
 * allocation account, and the attached meters. A checked charge goes through replace, which weighs
 * all three against the limit but changes only `held_`. That count is atomic and needs no lock;
 * the mutex guards just the list of meters. The free functions work out from sizes what chunks,
 * layers and dialogs take, and touch no total.
 */
#include "client/net/content_total.h"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace varnok::client::net {

void* AccountResource::do_allocate(std::size_t bytes, std::size_t alignment) {
  const alloc::Scope scope(&account_);
  return std::pmr::new_delete_resource()->allocate(bytes, alignment);
}

void AccountResource::do_deallocate(void* p, std::size_t bytes, std::size_t alignment) {
  // The block knows its account.
  std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
}

void ContentTotal::attach_meter(ExternalMeter meter) {
  // A null meter must stay out of the list, since metered() dereferences every entry.
  if (!meter) return;
  std::lock_guard lock(meters_mutex_);
  for (const ExternalMeter& m : meters_) {
    if (m == meter) return;
  }
  meters_.push_back(std::move(meter));
}

// Matches by the counter's address, so the caller needs no shared pointer to detach. An address
// that is not attached changes nothing.
void ContentTotal::detach_meter(const std::atomic<uint64_t>* meter) {
  std::lock_guard lock(meters_mutex_);
  std::erase_if(meters_, [&](const ExternalMeter& m) { return m.get() == meter; });
}

uint64_t ContentTotal::metered() const {
  std::lock_guard lock(meters_mutex_);
  uint64_t bytes = 0;
  for (const ExternalMeter& m : meters_) bytes += m->load(std::memory_order_relaxed);
  return bytes;
}

bool ContentTotal::charge(uint64_t bytes) { return replace(0, bytes); }

void ContentTotal::release(uint64_t bytes) {
  // A failed exchange reloads `held`, so the result is worked out afresh on each try. Releasing 80
  // from 50 gives 0, not a wrapped number.
  uint64_t held = held_.load(std::memory_order_relaxed);
  // Never below zero, whatever a caller gives back.
  while (!held_.compare_exchange_weak(held, held > bytes ? held - bytes : 0, std::memory_order_relaxed)) {
  }
}

bool ContentTotal::replace(uint64_t before, uint64_t after) {
  // What the allocator and the meters hold is taken as it stands at the
  // start: it moves on its own, and the check only has to leave no room for
  // a charge that does not fit.
  const uint64_t others = allocated() + metered();
  // With a limit of 100, 60 charged and 20 held elsewhere, replacing 10 by 30 keeps 50. That
  // leaves 100 - 70 = 30, so it just fits and the charge becomes 80.
  uint64_t held = held_.load(std::memory_order_relaxed);
  for (;;) {
    const uint64_t kept = held > before ? held - before : 0;
    // The min stops the subtraction from wrapping when the total is already past the limit.
    // Nothing is left then, but an `after` of 0 still succeeds.
    if (after > limit_ - std::min(kept + others, limit_)) return false;
    if (held_.compare_exchange_weak(held, kept + after, std::memory_order_relaxed)) return true;
  }
}

// Begins in lower case, as a clause to follow the caller's own words.
std::string content_total_text(uint64_t limit) {
  return "it would take what this server has pushed past the " + std::to_string(limit) +
         " bytes a client holds for it";
}

// Counts elements by size, not by the capacity their containers may have reserved.
uint64_t chunk_bytes(const Chunk& chunk) {
  // Each slot also keeps a search key and, in a large palette, an index entry.
  constexpr uint64_t kSlotBytes = sizeof(PaletteSlot) + sizeof(uint64_t) + 32;
  constexpr uint64_t kMixedBytes = sizeof(BlockCells) + 32;
  return sizeof(Chunk) + chunk.palette().size() * kSlotBytes + chunk.free_slots().size() * sizeof(uint16_t) +
         chunk.indices().words().size() * sizeof(uint64_t) +
         (chunk.mixed().cells().size() + chunk.mixed().free().size()) * kMixedBytes;
}

namespace {
// A map node's links and key, besides the value it holds.
constexpr uint64_t kLayerNodeBytes = 48;
}  // namespace

// A uniform layer costs only its node and object; otherwise there is one Light for each block in
// the chunk.
uint64_t light_bytes(const LightLayer& light) {
  return kLayerNodeBytes + sizeof(LightLayer) + (light.is_uniform() ? 0 : uint64_t{kBlocksPerChunk} * sizeof(Light));
}

uint64_t fluid_bytes(const FluidLayer& fluid) {
  return kLayerNodeBytes + sizeof(FluidLayer) + (fluid.is_dry() ? 0 : uint64_t{kBlocksPerChunk} * sizeof(FluidWord));
}

uint64_t summary_bytes(const varnok::ChunkSummary& summary) {
  return sizeof(varnok::ChunkSummary) + summary.samples().size() * sizeof(MaterialId);
}

// `sizeof node` already covers the fixed part of every widget, so the visit adds only the text and
// lists it owns. A kind without a branch adds nothing, so one that owns memory needs its own.
uint64_t dialog_bytes(const std::vector<wire::WidgetNode>& tree) {
  uint64_t bytes = 0;
  for (const wire::WidgetNode& node : tree) {
    bytes += sizeof node + node.name.size();
    if (node.tooltip) bytes += node.tooltip->size();
    if (node.style.font) bytes += node.style.font->size();
    bytes += std::visit(
        [](const auto& k) -> uint64_t {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, ui::Label> || std::is_same_v<K, ui::Button> ||
                        std::is_same_v<K, ui::Checkbox>) {
            return k.text.size();
          } else if constexpr (std::is_same_v<K, ui::TextInput>) {
            return k.initial.size() + k.placeholder.size();
          } else if constexpr (std::is_same_v<K, ui::Dropdown>) {
            uint64_t options = 0;
            for (const std::string& option : k.options) options += sizeof option + option.size();
            return options;
          } else if constexpr (std::is_same_v<K, ui::ItemSlot> || std::is_same_v<K, ui::ItemGrid>) {
            return k.view.size();
          } else if constexpr (std::is_same_v<K, ui::ShapeEditor>) {
            return k.cells.size() * sizeof(MaterialId);
          } else {
            return 0;
          }
        },
        node.kind);
  }
  return bytes;
}

uint64_t dialog_draw_bytes(const std::vector<wire::WidgetNode>& tree) {
  uint64_t slots = 0;
  for (const wire::WidgetNode& node : tree) {
    if (std::holds_alternative<ui::ItemSlot>(node.kind)) {
      ++slots;
    } else if (const auto* grid = std::get_if<ui::ItemGrid>(&node.kind)) {
      slots += grid->count;
    }
  }
  // One slot and a grid of 20 in a tree of 3 nodes give 16384 + 3 * 64 + 21 * 1024 = 38080 bytes.
  // Capping the slots before multiplying keeps their part to 4 MiB at most.
  return kDialogWindowBytes + tree.size() * kLaidOutNodeBytes + std::min(slots, kMaxDrawnSlots) * kDrawnSlotBytes;
}

}  // namespace varnok::client::net
