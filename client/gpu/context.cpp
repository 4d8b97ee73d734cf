// GL contexts from SDL2 windows, the render threads that own them, the adapter they stand for,
// and the window surface.
#include <SDL2/SDL.h>

#include <deque>

#include "client/gpu/gl_internal.h"

namespace varnok::client::gpu {

namespace {

// The calling thread's current instance, by its render thread.
thread_local std::weak_ptr<RenderThread> current_thread;

// Frames the render thread lets the GL run behind its swaps before it waits for the oldest.
// With the API's thread at most one present ahead of the render thread, the player's input
// is at most two frames older than the picture on the display.
constexpr size_t kSwapsInFlight = 1;

}  // namespace

// What presenting needs on the render thread, and only there.
struct SurfaceState {
  std::shared_ptr<DeviceState> device;
  GLuint framebuffer = 0;
  std::deque<GLsync> in_flight;
  ~SurfaceState() {
    if (!gl_here(device)) return;
    for (GLsync fence : in_flight) glDeleteSync(fence);
    if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
  }
};

std::shared_ptr<RenderThread> current_render_thread() {
  std::shared_ptr<RenderThread> thread = current_thread.lock();
  return thread && !thread->stopped() ? thread : nullptr;
}

void set_gl_window_attributes(bool debug) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, debug ? SDL_GL_CONTEXT_DEBUG_FLAG : 0);
  // Every pass draws into textures; the window only receives the finished picture.
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
}

Result<Instance> Instance::create(SDL_Window* window, bool debug) {
  set_gl_window_attributes(debug);
  // SDL makes the new context current here; the render thread takes it over, as a context is
  // current on one thread at a time.
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (!context) return Error(std::string("no OpenGL 4.5 core context: ") + SDL_GetError());
  SDL_GL_MakeCurrent(window, nullptr);
  auto thread = std::make_shared<RenderThread>(window, context);
  if (!thread->started()) {
    std::string why = SDL_GetError();
    thread->stop();
    SDL_GL_DeleteContext(context);
    return Error("the OpenGL context cannot be made current: " + why);
  }
  Instance instance;
  instance.window_ = window;
  instance.context_ = context;
  instance.thread_ = std::move(thread);
  instance.make_current();
  return instance;
}

Result<Instance> Instance::create_headless() {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return Error(std::string("no video driver: ") + SDL_GetError());
  set_gl_window_attributes(true);
  SDL_Window* window = SDL_CreateWindow("varnok-headless", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1, 1,
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!window) {
    std::string why = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return Error("no window for a GL context: " + why);
  }
  auto instance = create(window, true);
  if (!instance) {
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return instance;
  }
  instance->owns_window_ = true;
  return instance;
}

Instance::Instance(Instance&& other) noexcept
    : window_(std::exchange(other.window_, nullptr)),
      owns_window_(std::exchange(other.owns_window_, false)),
      context_(std::exchange(other.context_, nullptr)),
      thread_(std::move(other.thread_)) {}

Instance& Instance::operator=(Instance&& other) noexcept {
  if (this != &other) {
    this->~Instance();
    new (this) Instance(std::move(other));
  }
  return *this;
}

Instance::~Instance() {
  // The stream runs out before the context goes; objects released later find no thread.
  // (The calling thread's record of its current instance is left alone: at the process's end it
  // may be gone before a kept instance. A stopped thread is never current.)
  if (thread_) thread_->stop();
  thread_.reset();
  if (context_) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
  if (owns_window_) {
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
}

void Instance::stop_drawing() {
  if (thread_) thread_->stop();
}

void Instance::make_current() const { current_thread = thread_; }
bool Instance::is_current() const { return thread_ && current_render_thread() == thread_; }
void Instance::clear_current() { current_thread.reset(); }

CurrentInstanceScope::CurrentInstanceScope() : saved_(current_thread) {}
CurrentInstanceScope::~CurrentInstanceScope() { current_thread = saved_; }

Result<Adapter> Instance::request_adapter() const {
  if (!is_current()) return Error("the OpenGL context is not current");
  std::optional<Result<Adapter>> out;
  thread_->run(Work([&out] {
    if (!epoxy_is_desktop_gl() || epoxy_gl_version() < 45) {
      const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
      out = Error(std::string("OpenGL 4.5 core is needed and the driver offers ") + (version ? version : "none"));
      return;
    }
    Adapter adapter;
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    adapter.info.name = renderer ? renderer : "unknown";
    adapter.info.backend = "Gl";
    // Core GL rasterises polygons as lines (glPolygonMode) and views textures in another format
    // of the same class (glTextureView) everywhere.
    adapter.features = Feature::POLYGON_MODE_LINE;
    adapter.view_formats = true;
    out = std::move(adapter);
  }));
  if (!out) return Error("the OpenGL context has gone");
  return std::move(*out);
}

std::vector<TextureFormat> Surface::formats() const {
  return {TextureFormat::Rgba8UnormSrgb, TextureFormat::Rgba8Unorm, TextureFormat::Rgba16Float};
}

void Surface::configure(const Device& device, TextureFormat format, uint32_t width, uint32_t height, bool vsync) {
  device_ = device.state();
  texture_ = device.create_texture({.label = "surface",
                                    .size = {std::max(width, 1u), std::max(height, 1u), 1},
                                    .format = format,
                                    .usage = TextureUsage::RENDER_ATTACHMENT | TextureUsage::COPY_SRC});
  view_ = device.create_view(texture_);
  if (!state_) {
    state_ = make_object(device_, new SurfaceState);
    state_->device = device_;
  }
  device_->thread->post(Work([state = state_, texture = texture_, vsync] {
    if (state->framebuffer == 0) glCreateFramebuffers(1, &state->framebuffer);
    glNamedFramebufferTexture(state->framebuffer, GL_COLOR_ATTACHMENT0, texture->name, 0);
    SDL_GL_SetSwapInterval(vsync ? 1 : 0);
  }));
}

Surface::~Surface() = default;

void Surface::present() const {
  if (!texture_) return;
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window_, &w, &h);
  const uint64_t place = device_->thread->post(Work([state = state_, texture = texture_, window = window_, w, h] {
    // The context draws into whichever window presents; most programs have one.
    if (SDL_GL_GetCurrentWindow() != window) SDL_GL_MakeCurrent(window, SDL_GL_GetCurrentContext());
    const Extent3d& s = texture->desc.size;
    // The texture holds sRGB bytes already; copy them as they are, top row to the window's top.
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_SCISSOR_TEST);
    glBlitNamedFramebuffer(state->framebuffer, 0, 0, 0, static_cast<GLint>(s.width), static_cast<GLint>(s.height), 0,
                           h, w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glEnable(GL_FRAMEBUFFER_SRGB);
    SDL_GL_SwapWindow(window);
    state->in_flight.push_back(glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0));
    while (state->in_flight.size() > kSwapsInFlight) {
      GLsync fence = state->in_flight.front();
      state->in_flight.pop_front();
      glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1'000'000'000);
      glDeleteSync(fence);
    }
  }));
  if (last_present_ != 0) device_->thread->wait_for(last_present_);
  last_present_ = place;
}

}  // namespace varnok::client::gpu
