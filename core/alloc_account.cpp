// The accounts' table. Constant-initialised, so it is there before the first
// allocation of any static initialiser; the operators that charge blocks to it
// are the client's (client/alloc/operator_new.cpp).
#include "core/alloc_account.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace varnok::alloc {

namespace {

// A slot's word: the generation in the high bits, the bytes charged in the
// low ones, changed together in one atomic step, so that a charge or a
// release judged against one generation never lands in the next.
constexpr unsigned kByteBits = 42;
constexpr uint64_t kByteMask = (uint64_t{1} << kByteBits) - 1;
constexpr uint32_t kGenerations = uint32_t{1} << (64 - kByteBits);
constexpr unsigned kSlotBits = 10;
static_assert((uint32_t{1} << kSlotBits) == kAccountSlots);
static_assert(kGenerations <= (uint64_t{1} << (32 - kSlotBits)), "a token holds the generation beside the slot");

struct alignas(64) Slot {
  std::atomic<uint64_t> word{0};
  std::atomic<bool> open{false};
};

constinit Slot g_slots[kAccountSlots];
// Where the next account looks for a free slot: round the table, so a slot
// comes back only after every other one has been used.
constinit std::atomic<uint32_t> g_next{0};
constinit thread_local uint32_t t_current = 0;

uint32_t slot_of(uint32_t token) { return token & (kAccountSlots - 1); }
uint64_t generation_of(uint32_t token) { return token >> kSlotBits; }

// The next generation of a slot, never zero (zero is no account).
uint64_t next_generation(uint64_t generation) { return generation + 1 < kGenerations ? generation + 1 : 1; }

}  // namespace

namespace detail {

bool add(uint32_t token, uint64_t bytes) {
  std::atomic<uint64_t>& word = g_slots[slot_of(token)].word;
  uint64_t w = word.load(std::memory_order_relaxed);
  do {
    if ((w >> kByteBits) != generation_of(token)) return false;
  } while (!word.compare_exchange_weak(w, w + bytes, std::memory_order_relaxed));
  return true;
}

void take(uint32_t token, uint64_t bytes) {
  std::atomic<uint64_t>& word = g_slots[slot_of(token)].word;
  uint64_t w = word.load(std::memory_order_relaxed);
  do {
    if ((w >> kByteBits) != generation_of(token)) return;
  } while (!word.compare_exchange_weak(w, w - std::min(bytes, w & kByteMask), std::memory_order_relaxed));
}

}  // namespace detail

Account::Account() {
  for (uint32_t tries = 0; tries < kAccountSlots; ++tries) {
    const uint32_t slot = g_next.fetch_add(1, std::memory_order_relaxed) % kAccountSlots;
    bool closed = false;
    if (!g_slots[slot].open.compare_exchange_strong(closed, true, std::memory_order_acq_rel)) continue;
    const uint64_t generation = next_generation(g_slots[slot].word.load(std::memory_order_relaxed) >> kByteBits);
    g_slots[slot].word.store(generation << kByteBits, std::memory_order_relaxed);
    token_ = static_cast<uint32_t>(generation << kSlotBits) | slot;
    return;
  }
}

Account::~Account() {
  if (token_ == 0) return;
  Slot& slot = g_slots[slot_of(token_)];
  // A new generation, so blocks still live find their account gone.
  slot.word.store(next_generation(generation_of(token_)) << kByteBits, std::memory_order_relaxed);
  slot.open.store(false, std::memory_order_release);
}

uint64_t Account::bytes() const {
  if (token_ == 0) return 0;
  const uint64_t w = g_slots[slot_of(token_)].word.load(std::memory_order_relaxed);
  return (w >> kByteBits) == generation_of(token_) ? w & kByteMask : 0;
}

Scope::Scope(uint32_t token) : previous_(t_current) { t_current = token; }

Scope::~Scope() { t_current = previous_; }

uint32_t current_token() { return t_current; }

}  // namespace varnok::alloc
