// GL contexts from SDL2 windows, the adapter they stand for, and the window surface.
#include <SDL2/SDL.h>

#include "client/gpu/gl_internal.h"

namespace varnok::client::gpu {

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
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (!context) return Error(std::string("no OpenGL 4.5 core context: ") + SDL_GetError());
  if (SDL_GL_MakeCurrent(window, context) != 0) {
    std::string why = SDL_GetError();
    SDL_GL_DeleteContext(context);
    return Error("the OpenGL context cannot be made current: " + why);
  }
  Instance instance;
  instance.window_ = window;
  instance.context_ = context;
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
      context_(std::exchange(other.context_, nullptr)) {}

Instance& Instance::operator=(Instance&& other) noexcept {
  if (this != &other) {
    this->~Instance();
    new (this) Instance(std::move(other));
  }
  return *this;
}

Instance::~Instance() {
  if (context_) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
  if (owns_window_) {
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
}

Result<Adapter> Instance::request_adapter() const {
  if (!context_ || SDL_GL_GetCurrentContext() != context_) return Error("the OpenGL context is not current");
  if (!epoxy_is_desktop_gl() || epoxy_gl_version() < 45) {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    return Error(std::string("OpenGL 4.5 core is needed and the driver offers ") + (version ? version : "none"));
  }
  Adapter adapter;
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  adapter.info.name = renderer ? renderer : "unknown";
  adapter.info.backend = "Gl";
  // Core GL rasterises polygons as lines (glPolygonMode) and views textures in another format
  // of the same class (glTextureView) everywhere.
  adapter.features = Feature::POLYGON_MODE_LINE;
  adapter.view_formats = true;
  return adapter;
}

std::vector<TextureFormat> Surface::formats() const {
  return {TextureFormat::Rgba8UnormSrgb, TextureFormat::Rgba8Unorm, TextureFormat::Rgba16Float};
}

void Surface::configure(const Device& device, TextureFormat format, uint32_t width, uint32_t height, bool vsync) {
  texture_ = device.create_texture({.label = "surface",
                                    .size = {std::max(width, 1u), std::max(height, 1u), 1},
                                    .format = format,
                                    .usage = TextureUsage::RENDER_ATTACHMENT | TextureUsage::COPY_SRC});
  view_ = device.create_view(texture_);
  if (framebuffer_ == 0) glCreateFramebuffers(1, &framebuffer_);
  glNamedFramebufferTexture(framebuffer_, GL_COLOR_ATTACHMENT0, texture_->name, 0);
  SDL_GL_SetSwapInterval(vsync ? 1 : 0);
}

Surface::~Surface() {
  if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
}

void Surface::present() const {
  if (!texture_) return;
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window_, &w, &h);
  const Extent3d& s = texture_->desc.size;
  // The texture holds sRGB bytes already; copy them as they are, top row to the window's top.
  glDisable(GL_FRAMEBUFFER_SRGB);
  glDisable(GL_SCISSOR_TEST);
  glBlitNamedFramebuffer(framebuffer_, 0, 0, 0, static_cast<GLint>(s.width), static_cast<GLint>(s.height), 0, h, w, 0,
                         GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glEnable(GL_FRAMEBUFFER_SRGB);
  SDL_GL_SwapWindow(window_);
}

}  // namespace varnok::client::gpu
