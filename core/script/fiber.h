// A function run on a stack of its own, which can give the thread back in
// the middle of its work and be taken up again later where it stopped.
//
// Lua's coroutines give back only where no C function lies between the
// running code and the resume (a sort's comparator, a `gsub` replacement,
// an `__index` reached from `table.concat` cannot yield). A tick's entry
// resumed on a fiber can still pause there: the whole C stack under it,
// the library's frames included, waits on the fiber's stack until the
// entry's next slice.
//
// A fiber is resumed by the thread that made it, one at a time. Fibers
// nest: a fiber may resume another, which gives back to it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace varnok::script {

class FiberLocal;

class Fiber {
 public:
  explicit Fiber(std::function<void()> body);
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;
  // A fiber dropped before its body ended is dropped where it stopped:
  // nothing left on its stack is unwound, so what it pauses inside must
  // own no memory of its own there (Lua's frames and the library's, whose
  // state lives on the Lua stack, do not).
  ~Fiber();

  // Runs the body until it ends or gives back; answers whether it ended.
  // An exception the body let out is rethrown here, and the fiber has then
  // ended.
  bool resume();
  bool finished() const;

  // From inside a body: gives the thread back to the caller of `resume`.
  // The stack's pages under the frames in use go back to the system
  // meanwhile: a fiber that waits holds only the stack it is using.
  static void suspend();
  // From inside a body: the bytes of the fiber's stack its frames use now.
  static size_t stack_in_use();
  // The bytes of its stack a fiber that gave back holds while it waits.
  size_t stack_held() const;
  // The fiber whose body runs on this thread now, or null.
  static Fiber* current();

 private:
  friend class FiberLocal;
  struct Impl;
  // The body's first frame on its own stack.
  static void run_body();
  static void take_up_from(FiberLocal* local);
  std::unique_ptr<Impl> impl_;
};

// What a frame running on a fiber keeps on its thread while it runs (its
// link in a thread-local chain, its share of a running count): set aside
// each time the fiber gives the thread back, innermost first, and taken up
// again, outermost first, when the fiber is resumed, whoever ran on the
// thread meanwhile. Made in a frame on the fiber (or outside any fiber,
// where it does nothing) and ended in the same frame, innermost first, as
// frames end. A fiber dropped while it waits ends none of them: what they
// hold must be theirs to forget.
class FiberLocal {
 protected:
  FiberLocal();
  ~FiberLocal();
  FiberLocal(const FiberLocal&) = delete;
  FiberLocal& operator=(const FiberLocal&) = delete;

  virtual void set_aside() = 0;
  virtual void take_up() = 0;

 private:
  friend class Fiber;
  Fiber* fiber_ = nullptr;
  FiberLocal* outer_ = nullptr;
};

}  // namespace varnok::script
