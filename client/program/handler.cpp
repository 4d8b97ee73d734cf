#include "client/program/handler.h"

#include <SDL2/SDL.h>

#include <algorithm>

#include "client/app/app.h"
#include "client/program/enter_world.h"
#include "client/program/frame_step.h"
#include "client/program/icon.h"
#include "client/program/run.h"
#include "client/program/session_input.h"
#include "client/ui/fonts.h"
#include "client/update/status.h"
#include "core/log.h"

namespace varnok::client::program {
namespace {

constexpr std::string_view kTarget = "client";
constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 720;
// Frames drawn after an input before a resting screen waits: the toolkit shows a window from
// its second frame, and a hover or a click settles over a frame or two more.
constexpr int kSettleFrames = 4;
// How long a screen that does not change by itself waits for an event before it draws again
// anyway (a paused world among them); how long a live world nobody watches closely (a window
// without focus) waits between frames; and the slices the loop waits in: some
// window drivers (the offscreen one among them) have no blocking wait, and the shell's own
// wait would look for events every millisecond.
constexpr std::chrono::milliseconds kRestingFrame{1000};
constexpr std::chrono::milliseconds kUnwatchedFrame{100};
constexpr std::chrono::milliseconds kRestSlice{10};

bool sdl_wait_for_event(std::chrono::milliseconds most) {
  SDL_PumpEvents();
  if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return true;
  SDL_Delay(static_cast<uint32_t>(most.count()));
  return false;
}

// Waits on the frame step's clock until `most` has passed or an event came; answers whether
// one came.
bool rest(ClientHandler& handler, std::chrono::milliseconds most) {
  const auto until = handler.clock() + most;
  for (auto now = handler.clock(); now < until; now = handler.clock()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    if (handler.wait_for_event(std::min(left, kRestSlice))) return true;
  }
  return false;
}

void set_icon(SDL_Window* window) {
  std::optional<IconImage> icon = decode_icon(icon_png());
  if (!icon) return;
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(icon->rgba.data(), static_cast<int>(icon->width),
                                                            static_cast<int>(icon->height), 32,
                                                            static_cast<int>(icon->width * 4), SDL_PIXELFORMAT_RGBA32);
  if (!surface) return;
  SDL_SetWindowIcon(window, surface);
  SDL_FreeSurface(surface);
}

std::pair<uint32_t, uint32_t> drawable_size(SDL_Window* window) {
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window, &w, &h);
  return {static_cast<uint32_t>(std::max(w, 1)), static_cast<uint32_t>(std::max(h, 1))};
}

// Window coordinates to physical pixels (above 1 on a high-density display).
float window_scale(SDL_Window* window) {
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  auto [pw, ph] = drawable_size(window);
  (void)ph;
  return w > 0 ? static_cast<float>(pw) / static_cast<float>(w) : 1.0f;
}

bool is_press(const SDL_Event& event) { return event.type == SDL_KEYDOWN || event.type == SDL_MOUSEBUTTONDOWN; }

}  // namespace

std::string present_label(bool vsync) { return vsync ? "on (Fifo)" : "OFF (auto)"; }

WindowGraphics::~WindowGraphics() {
  still_world.reset();
  ui_renderer.reset();
  ui.reset();
  surface.reset();
  gpu.reset();
  // The context (and the window it draws to) stays until the process ends: tearing down the
  // software rasteriser's context drops allocations of its compiled shaders that nothing
  // frees, and the process is ending anyway. Its render thread stops here, though: left to
  // the process's end, it could still be compiling a shader while the exit handlers take down
  // the driver's compiler under it.
  static std::vector<gpu::Instance> kept;
  if (instance) {
    instance->stop_drawing();
    kept.push_back(std::move(*instance));
  }
  instance.reset();
}

ClientHandler::ClientHandler()
    : screen(NotStarted{}), wait_for_event(sdl_wait_for_event), make_front([](std::vector<WorldList::Entry> worlds, ModList mods) {
        return front::FrontScreen::create(std::move(worlds), std::move(mods));
      }) {
  hosting.start_server = start_integrated_server;
}

ClientHandler::~ClientHandler() {
  if (graphics_ || !std::holds_alternative<NotStarted>(screen)) {
    EventLoop loop;
    exiting(loop);
  }
}

front::FrontScreen* ClientHandler::front_screen() {
  auto* front = std::get_if<std::unique_ptr<front::FrontScreen>>(&screen);
  return front ? front->get() : nullptr;
}

void ClientHandler::show_session(std::unique_ptr<App> app) { screen = std::move(app); }
void ClientHandler::show_front(std::unique_ptr<front::FrontScreen> front) { screen = std::move(front); }

App* ClientHandler::session() {
  auto* app = std::get_if<std::unique_ptr<App>>(&screen);
  return app ? app->get() : nullptr;
}

void ClientHandler::configure_surface() {
  WindowGraphics& g = *graphics_;
  g.vsync = settings.vsync;
  g.surface->configure(g.gpu->device, g.format, g.width, g.height, g.vsync);
}

Acquired ClientHandler::acquire_frame() {
  if (!graphics_ || !graphics_->surface) return Acquired::Failed;
  WindowGraphics& g = *graphics_;
  uint32_t flags = SDL_GetWindowFlags(g.window);
  if ((flags & SDL_WINDOW_MINIMIZED) != 0 || ((flags & SDL_WINDOW_HIDDEN) != 0 && !hidden_window)) {
    return Acquired::NoTextureNow;
  }
  if (drawable_size(g.window) != std::pair{g.width, g.height}) return Acquired::Outdated;
  if (!g.surface->current_texture()) return Acquired::Failed;
  return Acquired::Texture;
}

void ClientHandler::present_frame() {
  WindowGraphics& g = *graphics_;
  // Waits for the previous frame's present; the render thread keeps the GL at most a frame
  // behind its own swaps.
  g.surface->present();
  ++presented_frames;
}

void ClientHandler::resumed(EventLoop& loop) {
  if (!std::holds_alternative<NotStarted>(screen) || graphics_) return;
  auto g = std::make_unique<WindowGraphics>();

  // The window, its GL context and the device on it.
  gpu::set_gl_window_attributes(false);
  uint32_t flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (hidden_window) flags |= SDL_WINDOW_HIDDEN;
  g->window = SDL_CreateWindow("Varnok", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWindowWidth, kWindowHeight,
                               flags);
  if (!g->window) {
    start_error = Error("could not create the window", Error(SDL_GetError()));
    loop.exit();
    return;
  }
  set_icon(g->window);
  auto instance = gpu::Instance::create(g->window, false);
  if (!instance.ok()) {
    start_error = Error("could not create the window's drawing surface", std::move(instance).error());
    loop.exit();
    return;
  }
  g->instance.emplace(std::move(instance).value());
  g->surface = std::make_unique<gpu::Surface>(g->window);
  auto device = render::create_device(*g->instance, g->surface.get());
  if (!device.ok()) {
    start_error = device.error().to_error();
    loop.exit();
    return;
  }
  g->gpu.emplace(std::move(device).value());
  g->format = g->gpu->target_format();

  // The surface at the window's size, presenting as the settings say.
  std::tie(g->width, g->height) = drawable_size(g->window);
  graphics_ = std::move(g);
  configure_surface();
  std::string label = present_label(settings.vsync);

  WindowGraphics& gr = *graphics_;
  gr.ui_renderer = std::make_unique<ui::UiRenderer>(gr.gpu->device);
  render::Renderer renderer =
      render::Renderer::create(*gr.gpu, static_cast<uint8_t>(settings.render_mode), gr.width, gr.height);
  gr.ui = std::make_unique<ui::UiContext>();
  ui::install_ui_fonts(*gr.ui);
  ui::set_small_text_size(*gr.ui);
  gr.ui->window_scale = window_scale(gr.window);

  parked.emplace(ParkedRenderer{std::move(renderer), label, settings.render_mode});
  present_label_text = label;

  log::debug(kTarget, "window ready", {{"width", gr.width}, {"height", gr.height}, {"present", label}});
  if (pending_session) {
    net::NetHandle net = std::move(*pending_session);
    pending_session.reset();
    enter_world(*this, std::move(net));
    // A world the direct start hosts tells of its mods' trouble as one opened from the front
    // screen does.
    if (App* app = session(); app != nullptr && hosting.server && hosting.mods.hosted) {
      notify_mod_trouble(*app, *hosting.mods.hosted);
    }
    // A direct start plays at once, as a world opened from the front screen does.
    apply_grab(*this, true);
  } else {
    screen = std::make_unique<front::FrontScreen>(make_front(hosting.worlds.world, hosting.mods));
  }
}

void ClientHandler::window_event(EventLoop& loop, const SDL_Event& event) {
  if (std::holds_alternative<NotStarted>(screen) || !graphics_) return;
  WindowGraphics& g = *graphics_;
  int window_w = 0, window_h = 0;
  SDL_GetWindowSize(g.window, &window_w, &window_h);
  float to_points = window_scale(g.window) / std::max(g.ui->pixels_per_point(), 0.01f);
  // While a rebind capture is armed the next key or button pressed is the
  // binding, wherever the pointer is: the panel under it never sees that press.
  if (App* app = session(); app != nullptr && app->rebind_action && is_press(event)) {
    on_session_input(*this, event);
    return;
  }
  bool consumed = ui_input.on_event(*g.ui, event, to_points);
  if (consumed && !input.cursor_grabbed && !key_passes_interface(event)) return;

  switch (event.type) {
    case SDL_QUIT:
      loop.exit();
      return;
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED: {
          auto size = drawable_size(g.window);
          if (size == std::pair{g.width, g.height} && g.vsync == settings.vsync) return;
          std::tie(g.width, g.height) = size;
          configure_surface();
          return;
        }
        case SDL_WINDOWEVENT_CLOSE:
          loop.exit();
          return;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          focused = true;
          return;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          focused = false;
          input.look_delta = {0, 0};
          input.held = HeldKeys{};
          if (input.dig_held) {
            if (App* app = session()) app->cancel_action();
          }
          input.dig_held = false;
          release_cursor(*this);
          return;
        default:
          return;
      }
    case SDL_MOUSEMOTION:
      // Raw motion turns the view only while the cursor is grabbed.
      if (input.cursor_grabbed) {
        input.look_delta[0] += static_cast<float>(event.motion.xrel);
        input.look_delta[1] += static_cast<float>(event.motion.yrel);
      }
      return;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
      if (session() != nullptr) on_session_input(*this, event);
      return;
    default:
      return;
  }
}

bool ClientHandler::key_passes_interface(const SDL_Event& event) {
  if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP) return false;
  App* app = session();
  // A text field types the key; the chat line and dialog fields handle Escape themselves.
  if (app == nullptr || graphics_->ui->io().WantTextInput) return false;
  // Keyboard navigation has the toolkit claim every key while one of its windows has focus,
  // which the pause menu and a clicked dialog have: the menu key still pauses, resumes and
  // closes dialogs, and the pause menu's key capture still hears the key to bind.
  if (app->paused || app->rebind_action) return true;
  std::optional<KeyId> key = key_from_scancode(event.key.keysym.scancode);
  return key && app->keys.action_for(Binding::of_key(*key)) == "engine:menu";
}

void ClientHandler::redraw(EventLoop& loop) {
  if (!frame_step(*this)) loop.exit();
}

void ClientHandler::about_to_wait(EventLoop& loop) {
  if (graphics_) loop.redraw_requested = true;
}

void ClientHandler::exiting(EventLoop&) {
  // The window goes from the screen first: what follows (saves, shutting a hosted world down,
  // which saves it) may take a while, and a closed window must not stand there frozen. The
  // window itself lives on with its GL context until the process ends.
  if (graphics_ && graphics_->window) SDL_HideWindow(graphics_->window);
  retry_unsaved(*this);
  // The session (its renderer and network session) and the front screen go before the window
  // whose GL context their objects live in.
  screen = NotStarted{};
  atlas_texture.reset();
  parked.reset();
  pending_session.reset();
  graphics_.reset();
  stop_hosting(hosting);
  // The program ends with the loop: an update check or download still waiting on the network
  // is cut off and its thread joined, so none runs on into the process's end, where the log
  // and the TLS library it uses are torn down.
  update::abandon_update_threads();
}

void release_cursor(ClientHandler& handler) {
  if (!handler.has_window()) {
    handler.input.cursor_grabbed = false;
    return;
  }
  SdlCursorWindow window(handler.graphics()->window);
  handler.input.cursor_grabbed = set_cursor_grab(window, false);
}

void apply_grab(ClientHandler& handler, bool grab) {
  App* app = handler.session();
  if (!handler.has_window() || app == nullptr) {
    if (!grab) release_cursor(handler);
    return;
  }
  SdlCursorWindow window(handler.graphics()->window);
  apply_cursor_grab(window, grab, *app, handler.input);
}

OpenHooks open_hooks(ClientHandler& handler) {
  OpenHooks hooks;
  hooks.enter = [&handler](net::NetHandle session) -> App* {
    if (!handler.has_window()) return nullptr;
    enter_world(handler, std::move(session));
    apply_grab(handler, true);
    return handler.session();
  };
  hooks.fail = [&handler](const std::string& world, std::string line) {
    // The panel may cut a long line short; the log keeps all of it, one event a line.
    log::warn_lines(kTarget, line);
    if (front::FrontScreen* front = handler.front_screen()) {
      front->raise_notice(std::move(line), front::NoticeCause::opening(world));
    }
  };
  hooks.tell = [&handler](const std::string& world, std::string line) {
    log::emit_lines(log::Level::Info, kTarget, line);
    if (front::FrontScreen* front = handler.front_screen()) {
      front->raise_notice(std::move(line), front::NoticeCause::opening(world));
    }
  };
  hooks.save_list = [&handler] { save_world_list(handler); };
  hooks.relisted = [&handler](const std::string& select) {
    front::FrontScreen* front = handler.front_screen();
    if (front == nullptr) return;
    front->worlds = handler.hosting.worlds.world;
    front->selected_world.reset();
    for (size_t i = 0; i < front->worlds.size(); ++i) {
      if (front->worlds[i].name != select) continue;
      front->selected_world = i;
      break;
    }
  };
  return hooks;
}

bool dispatch_frame_events(ClientHandler& handler, EventLoop& loop) {
  SDL_Event event;
  while (SDL_PollEvent(&event)) handler.events.push(event);
  std::vector<SDL_Event> frame = handler.events.take_frame();
  for (const SDL_Event& next : frame) {
    if (loop.exit_requested) break;
    handler.window_event(loop, next);
  }
  return !frame.empty();
}

std::chrono::milliseconds ClientHandler::rest_allowed() const {
  using namespace std::chrono_literals;
  if (std::holds_alternative<NotStarted>(screen) || !events.empty()) return 0ms;
  // Nothing could be drawn (a hidden or minimised window): nobody sees the next frame either.
  if (idle) return kRestingFrame;
  if (front_screen() != nullptr) {
    // A front screen nobody touches does not change by itself, but for what other threads
    // bring (servers heard on the network, the update check).
    return waiting_request ? 0ms : kRestingFrame;
  }
  const App* app = std::get<std::unique_ptr<App>>(screen).get();
  // A hosted world standing still behind the pause menu changes only with the menu; a server's
  // world goes on behind it, but nobody plays it, and a frame a second keeps it in view.
  if (session_book.server_paused || app->paused) return kRestingFrame;
  if (!focused) return kUnwatchedFrame;
  return 0ms;
}

const front::FrontScreen* ClientHandler::front_screen() const {
  const auto* front = std::get_if<std::unique_ptr<front::FrontScreen>>(&screen);
  return front ? front->get() : nullptr;
}

void run_event_loop(ClientHandler& handler) {
  EventLoop loop;
  handler.resumed(loop);
  int settling = kSettleFrames;
  while (!loop.exit_requested) {
    if (dispatch_frame_events(handler, loop)) {
      settling = kSettleFrames;
      handler.unprompted_frame = false;
    }
    if (loop.exit_requested) break;
    handler.about_to_wait(loop);
    if (loop.redraw_requested) {
      loop.redraw_requested = false;
      handler.redraw(loop);
    }
    handler.unprompted_frame = false;
    // After the frames that settle the last input, a screen that may rest waits for the next
    // event, drawing at its own pace meanwhile.
    std::chrono::milliseconds allowed = handler.rest_allowed();
    handler.idle = false;
    if (allowed.count() == 0) continue;
    if (settling > 0) {
      --settling;
    } else {
      handler.unprompted_frame = !rest(handler, allowed);
    }
  }
  handler.exiting(loop);
}

}  // namespace varnok::client::program
