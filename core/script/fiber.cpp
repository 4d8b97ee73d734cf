#include "core/script/fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

#include "core/panic.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define VARNOK_FIBER_ASAN 1
#endif

// The switch between two stacks, x86-64 System V: pushes the registers a
// call must keep (and the SSE and x87 control words) on the running stack,
// stores its pointer in *from, takes up the stack at `to` and pops the same
// there. No system call, unlike swapcontext, which sets the signal mask
// twice a switch: a tick makes a switch or two for every call it runs.
#if !defined(__x86_64__)
#error "fibers switch stacks the x86-64 way"
#endif
extern "C" void varnok_switch_stack(void** from, void* to);
asm(R"(
  .text
  .globl varnok_switch_stack
  .hidden varnok_switch_stack
  .type varnok_switch_stack, @function
varnok_switch_stack:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size varnok_switch_stack, .-varnok_switch_stack
)");

namespace varnok::script {

namespace {

// As much as a thread gets: Lua's own bound on nested C calls (200) is what
// limits how deep a body goes, and under the address sanitizer each frame
// is several times larger. Pages are only taken as they are touched.
constexpr size_t kStackBytes = size_t{8} << 20;
// Stacks kept for the next fibers of the thread: a tick makes one fiber for
// each entry it runs in slices, and most end within the tick.
constexpr size_t kKeptStacks = 8;

size_t page_bytes() {
  static const size_t bytes = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return bytes;
}

// The mapping: a guard page at its low end, the stack above it.
struct Stack {
  void* mapping = nullptr;

  void* bottom() const { return static_cast<char*>(mapping) + page_bytes(); }
  size_t size() const { return kStackBytes - page_bytes(); }
  const char* top() const { return static_cast<const char*>(mapping) + kStackBytes; }
};

// The sanitizer's poison on a stack given back: a fiber dropped unfinished
// leaves its frames' red zones poisoned, and a finished one the frame its
// body began in, which never returned.
void unpoison([[maybe_unused]] Stack stack, [[maybe_unused]] bool finished) {
#if defined(VARNOK_FIBER_ASAN)
  constexpr size_t kFirstFrameBytes = 64 * 1024;
  const size_t bytes = finished ? kFirstFrameBytes : stack.size();
  ASAN_UNPOISON_MEMORY_REGION(static_cast<char*>(stack.bottom()) + stack.size() - bytes, bytes);
#endif
}

void release(Stack stack) { munmap(stack.mapping, kStackBytes); }

struct StackPool {
  std::vector<Stack> kept;
  ~StackPool() {
    for (Stack stack : kept) release(stack);
  }
};

thread_local StackPool pool;

Stack take_stack() {
  if (!pool.kept.empty()) {
    Stack stack = pool.kept.back();
    pool.kept.pop_back();
    return stack;
  }
  void* mapping = mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                       -1, 0);
  if (mapping == MAP_FAILED) panic("a fiber's stack could not be mapped");
  if (mprotect(mapping, page_bytes(), PROT_NONE) != 0) panic("a fiber's guard page could not be set");
  return Stack{mapping};
}

void give_back(Stack stack, bool finished) {
  unpoison(stack, finished);
  if (pool.kept.size() < kKeptStacks) {
    pool.kept.push_back(stack);
  } else {
    release(stack);
  }
}

// The sanitizer's bookkeeping of which stack the thread runs on.
void start_switch([[maybe_unused]] void** fake_stack, [[maybe_unused]] const void* bottom,
                  [[maybe_unused]] size_t size) {
#if defined(VARNOK_FIBER_ASAN)
  __sanitizer_start_switch_fiber(fake_stack, bottom, size);
#endif
}

void finish_switch([[maybe_unused]] void* fake_stack, [[maybe_unused]] const void** bottom,
                   [[maybe_unused]] size_t* size) {
#if defined(VARNOK_FIBER_ASAN)
  __sanitizer_finish_switch_fiber(fake_stack, bottom, size);
#endif
}

}  // namespace

struct Fiber::Impl {
  std::function<void()> body;
  Stack stack;
  // Where each side's stack stood when it last switched away.
  void* context = nullptr;
  void* caller = nullptr;
  bool started = false;
  bool finished = false;
  std::exception_ptr failure;
  // The fiber that ran when this one was resumed, current again when it
  // gives back.
  Fiber* outer = nullptr;
  // Where the resumer's stack is, and the sanitizer's record of this
  // fiber's frames while it waits.
  const void* caller_bottom = nullptr;
  size_t caller_size = 0;
  void* fake_stack = nullptr;
  size_t held = 0;
  // What the frames on the fiber keep on the thread, innermost first.
  FiberLocal* innermost = nullptr;
};

namespace {

thread_local Fiber* running_fiber = nullptr;
thread_local Fiber* starting = nullptr;

}  // namespace

// It never returns: the last switch goes back to the resumer for good.
void Fiber::run_body() {
  Impl* fiber = starting->impl_.get();
  finish_switch(nullptr, &fiber->caller_bottom, &fiber->caller_size);
  try {
    fiber->body();
  } catch (...) {
    fiber->failure = std::current_exception();
  }
  fiber->finished = true;
  start_switch(nullptr, fiber->caller_bottom, fiber->caller_size);
  void* unused = nullptr;
  varnok_switch_stack(&unused, fiber->caller);
  panic("a finished fiber was taken up again");
}

Fiber::Fiber(std::function<void()> body) : impl_(std::make_unique<Impl>()) {
  impl_->body = std::move(body);
}

Fiber::~Fiber() {
  if (impl_->started) give_back(impl_->stack, impl_->finished);
}

bool Fiber::finished() const { return impl_->finished; }

bool Fiber::resume() {
  Impl& fiber = *impl_;
  if (fiber.finished) return true;
  if (!fiber.started) {
    fiber.stack = take_stack();
    // What the first switch pops: the control words (SSE's and x87's
    // defaults), six registers, and the address it returns to, the body's
    // first frame, which itself returns nowhere. At that frame's entry the
    // stack stands as after a call.
    auto* top = reinterpret_cast<uint64_t*>(const_cast<char*>(fiber.stack.top()));
    uint64_t* frame = top - 11;
    frame[0] = uint64_t{0x037F} << 32 | 0x1F80;
    for (int i = 1; i <= 6; ++i) frame[i] = 0;
    frame[7] = reinterpret_cast<uint64_t>(&Fiber::run_body);
    for (int i = 8; i < 11; ++i) frame[i] = 0;
    fiber.context = frame;
    fiber.started = true;
    starting = this;
  }
  fiber.outer = running_fiber;
  running_fiber = this;
  void* fake_stack = nullptr;
  start_switch(&fake_stack, fiber.stack.bottom(), fiber.stack.size());
  varnok_switch_stack(&fiber.caller, fiber.context);
  finish_switch(fake_stack, nullptr, nullptr);
  running_fiber = fiber.outer;
  if (fiber.failure) std::rethrow_exception(std::exchange(fiber.failure, nullptr));
  return fiber.finished;
}

size_t Fiber::stack_in_use() {
  if (running_fiber == nullptr) return 0;
  const char* at = static_cast<const char*>(__builtin_frame_address(0));
  return static_cast<size_t>(running_fiber->impl_->stack.top() - at);
}

size_t Fiber::stack_held() const { return impl_->held; }

void Fiber::suspend() {
  if (running_fiber == nullptr) panic("Fiber::suspend outside a fiber");
  Impl& fiber = *running_fiber->impl_;
  // Below the frames in use lie only frames that have returned, and the
  // switch's own, a few pages under this one.
  constexpr size_t kSwitchBytes = 32 * 1024;
  const size_t page = page_bytes();
  const size_t kept = std::min(fiber.stack.size(), (stack_in_use() + kSwitchBytes + page - 1) / page * page);
  const size_t dead = fiber.stack.size() - kept;
  if (dead > 0) (void)madvise(fiber.stack.bottom(), dead, MADV_DONTNEED);
  fiber.held = kept;
  for (FiberLocal* local = fiber.innermost; local != nullptr; local = local->outer_) local->set_aside();
  start_switch(&fiber.fake_stack, fiber.caller_bottom, fiber.caller_size);
  varnok_switch_stack(&fiber.context, fiber.caller);
  finish_switch(fiber.fake_stack, &fiber.caller_bottom, &fiber.caller_size);
  take_up_from(fiber.innermost);
}

// Outermost first: each takes up its place inside the one around it.
void Fiber::take_up_from(FiberLocal* local) {
  if (local == nullptr) return;
  take_up_from(local->outer_);
  local->take_up();
}

Fiber* Fiber::current() { return running_fiber; }

FiberLocal::FiberLocal() : fiber_(running_fiber) {
  if (fiber_ == nullptr) return;
  outer_ = fiber_->impl_->innermost;
  fiber_->impl_->innermost = this;
}

FiberLocal::~FiberLocal() {
  if (fiber_ != nullptr) fiber_->impl_->innermost = outer_;
}

}  // namespace varnok::script
