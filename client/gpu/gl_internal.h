// What the GPU layer's sources share: the render thread, the device's GL-side state and the
// format table. Only client/gpu includes it.
#pragma once

#include <epoxy/gl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/gpu/gpu.h"

namespace varnok::client::gpu {

// Every binding of group g sits at g * kBindingsPerGroup + binding on the GL side.
inline constexpr uint32_t kBindingsPerGroup = 16;
inline constexpr uint32_t kMaxBindGroups = 4;
// How many bytes of uploads the stream holds before a poster waits for the render thread: a
// few frames of the most the remesh and horizon steps upload (they queue 2-3 MiB at their peak),
// so that a render thread held up by a loaded machine does not leave a copy of every mesh
// waiting in process memory.
inline constexpr uint64_t kStreamCapBytes = uint64_t{32} << 20;

struct GlFormat {
  GLenum internal = 0;  // 0: not creatable here
  GLenum format = 0;    // pixel transfer format
  GLenum type = 0;      // pixel transfer type
  bool integer = false;
};
GlFormat gl_format(TextureFormat format);

// One item of the render thread's stream: any callable, moved in whole, run once. `bytes` is
// what it holds of uploads, counted against the stream's cap.
class Work {
 public:
  Work() = default;
  template <typename F>
  explicit Work(F f, uint64_t bytes = 0) : body_(std::make_unique<Body<F>>(std::move(f))), bytes_(bytes) {}
  void run() { body_->run(); }
  uint64_t bytes() const { return bytes_; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <typename F>
  struct Body final : Base {
    explicit Body(F f) : f(std::move(f)) {}
    void run() override { f(); }
    F f;
  };
  std::unique_ptr<Base> body_;
  uint64_t bytes_ = 0;
};

struct DeviceState;

// The thread that owns an instance's GL context and runs every GL call, in the order the API
// posted them. Posters hand over whole items under one lock and wake the thread only when it
// sleeps, so a frame's items cost it one wake-up.
class RenderThread {
 public:
  // Takes over `context`, which must not be current on any thread, and makes it current on
  // `window` on the new thread.
  RenderThread(SDL_Window* window, void* context);
  RenderThread(const RenderThread&) = delete;
  RenderThread& operator=(const RenderThread&) = delete;
  ~RenderThread();

  // Whether the new thread could make the context current (known once the constructor returns).
  bool started() const { return started_; }
  // Queues `work` and answers its place in the stream; 0 when the thread has stopped, and the
  // work is dropped unrun. Waits while the queued uploads would pass the cap, unless nothing
  // is queued.
  uint64_t post(Work work);
  // Waits until the item at `place` (and so everything before it) has run or been dropped.
  void wait_for(uint64_t place);
  // Runs `work` on the render thread after everything posted before it and waits for it;
  // false when the thread has stopped and it did not run. On the render thread it runs at once.
  bool run(Work work);
  // Lets the thread run out the stream, then joins it and hands the context back to no thread.
  void stop();
  bool on_this_thread() const { return std::this_thread::get_id() == id_; }
  bool stopped() const;
  SDL_Window* window() const { return window_; }
  void* context() const { return context_; }

  // Devices opened on the context, told of the GL's debug messages. Render thread only.
  std::vector<DeviceState*> listeners;

  // For the layer's tests.
  uint64_t set_cap(uint64_t bytes);
  uint64_t posted() const;

 private:
  void loop();

  SDL_Window* window_;
  void* context_;
  bool started_ = false;
  std::thread thread_;
  std::thread::id id_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;  // the render thread waits here for work
  std::condition_variable done_;  // posters wait here for items to run
  std::vector<Work> pending_;
  uint64_t posted_ = 0, finished_ = 0;
  uint64_t queued_bytes_ = 0, cap_ = kStreamCapBytes;
  // The earliest place a waiter waits for, and how many posters wait for room: the thread
  // wakes waiters when one of them can go on, not after every item.
  uint64_t wake_at_ = UINT64_MAX;
  int room_waiters_ = 0;
  bool idle_ = false, stopping_ = false, stopped_ = false;
};

// Whether the calling thread may make GL calls for objects of `device`: only its render thread.
bool gl_here(const std::shared_ptr<DeviceState>& device);

// Makes a shared handle whose object is destroyed on its device's render thread, where its
// destructor may call the GL; once the thread is gone, where the last handle goes, without GL.
template <typename T>
std::shared_ptr<T> make_object(const std::shared_ptr<DeviceState>& device, T* object);

struct DeviceState {
  std::shared_ptr<RenderThread> thread;
  std::string label;
  uint32_t features = 0;
  Limits limits;
  uint64_t next_view_id = 1;  // the API's thread
  bool debug_output = false;
  bool polygon_offset_clamp = false;
  // Pass costs: switched and collected on the API's thread, which also keeps what recording
  // and handing over cost it; the replay's own costs are kept on the render thread.
  bool record_pass_costs = false;
  bool finish_passes = false;
  std::vector<PassCost> main_costs;
  std::mutex pass_costs_mutex;
  std::vector<PassCost> pass_costs;  // appended on the render thread
  // Framebuffers by the ids of their attachments (colours in order, then 0, then the depth
  // view). Render thread only.
  std::map<std::vector<uint64_t>, GLuint> framebuffers;
  // Errors arrive on the render thread and are taken on the API's.
  std::mutex errors_mutex;
  std::vector<std::string> errors;
  // The meter: bytes of live buffers and textures, changed on whichever thread makes an object
  // or lets its last handle go.
  std::atomic<uint64_t> buffer_bytes{0};
  std::atomic<uint64_t> texture_bytes{0};

  ~DeviceState();
  // The replayed passes with what the API's thread spent on each.
  std::vector<PassCost> take_pass_costs();
  GLuint framebuffer_for(const std::vector<TextureView>& colours, const TextureView& depth);
  void forget_view(uint64_t id);
};

// Takes what the object was counted at off its device's meter; the GL storage is as good as
// gone once no handle can reach it.
inline void uncount(BufferObject* p) {
  if (p->device) p->device->buffer_bytes.fetch_sub(p->counted, std::memory_order_relaxed);
}
inline void uncount(TextureObject* p) {
  if (p->device) p->device->texture_bytes.fetch_sub(p->counted, std::memory_order_relaxed);
}
inline void uncount(void*) {}

template <typename T>
std::shared_ptr<T> make_object(const std::shared_ptr<DeviceState>& device, T* object) {
  std::shared_ptr<RenderThread> thread = device ? device->thread : nullptr;
  return std::shared_ptr<T>(object, [thread = std::move(thread)](T* p) {
    uncount(p);
    if (!thread || thread->on_this_thread()) {
      delete p;
      return;
    }
    if (thread->post(Work([p] { delete p; })) == 0) delete p;
  });
}

GLenum gl_compare(CompareFunction f);

double thread_cpu_seconds();
double wall_seconds();

}  // namespace varnok::client::gpu
