// The client's window: one SDL2 window with its GL surface, the renderer parked between
// sessions, the interface layers, and what the window shows (the front screen or a session).
// `ClientHandler` owns everything that outlives one session; the event loop below drives it.
// Main thread only.
#pragma once

#include <SDL2/SDL_events.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client/config/bindings.h"
#include "client/config/config.h"
#include "client/config/mod_selection.h"
#include "client/config/world_list.h"
#include "client/front/screen.h"
#include "client/gpu/gpu.h"
#include "client/net/handle.h"
#include "client/program/event_queue.h"
#include "client/program/input_actions.h"
#include "client/program/open_world.h"
#include "client/program/ui_input.h"
#include "client/render/device.h"
#include "client/render/renderer.h"
#include "client/ui/context.h"
#include "client/ui/hud_pass.h"
#include "core/error.h"

struct SDL_Window;

namespace varnok::client {
class App;
}  // namespace varnok::client

namespace varnok::client::program {

// What the loop is asked by the handler; the loop reads it after every call.
struct EventLoop {
  bool exit_requested = false;
  bool redraw_requested = false;
  void exit() { exit_requested = true; }
};

// The renderer while no session holds it, with what it was built and presented with.
struct ParkedRenderer {
  render::Renderer renderer;
  std::string present_label;
  config::RenderMode render_mode = config::RenderMode::Textured;
};

// How one frame's surface texture turned out.
enum class Acquired : uint8_t { Texture, NoTextureNow, Outdated, Failed };

// The seven timings of a session frame, in milliseconds, in the frame trace's column order.
struct FrameTimes {
  float net_ms = 0, remesh_ms = 0, advance_ms = 0, acquire_ms = 0, world_ms = 0, hud_ms = 0, present_ms = 0;
  std::array<float, 7> columns() const { return {net_ms, remesh_ms, advance_ms, acquire_ms, world_ms, hud_ms, present_ms}; }
};

// What the window keeps of the running session besides the session object: its frame count
// and the last frame's times.
struct SessionBook {
  uint64_t frames = 0;
  FrameTimes last_times;
  // The session's view of whether the hosted world is paused.
  bool server_paused = false;
};

// Saves that failed: each is tried again when a world is left and at exit, so a change the
// player made is not lost because one write failed.
struct UnsavedChanges {
  std::optional<config::Config> settings;
  std::optional<Bindings> bindings;
  bool world_list = false;
  bool mod_selection = false;
  bool any() const { return settings || bindings || world_list || mod_selection; }
};

// The GL objects of the window; made on the first resume and kept until exit. Members are
// released in reverse order, the context last but for the window.
struct WindowGraphics {
  SDL_Window* window = nullptr;
  std::optional<gpu::Instance> instance;
  std::optional<render::Gpu> gpu;
  std::unique_ptr<gpu::Surface> surface;
  gpu::TextureFormat format = gpu::TextureFormat::Rgba8UnormSrgb;
  uint32_t width = 1, height = 1;
  bool vsync = true;
  std::unique_ptr<ui::UiContext> ui;
  std::unique_ptr<ui::UiRenderer> ui_renderer;
  // The world as last drawn behind the pause menu of a hosted world standing still.
  gpu::Texture still_world;

  WindowGraphics() = default;
  WindowGraphics(const WindowGraphics&) = delete;
  WindowGraphics& operator=(const WindowGraphics&) = delete;
  ~WindowGraphics();
};

// "on (Fifo)" for presentation that waits for the display, "OFF (auto)" for the mode that does not.
std::string present_label(bool vsync);

class ClientHandler {
 public:
  using FrontFactory = std::function<front::FrontScreen(std::vector<WorldList::Entry>, ModList)>;

  ClientHandler();
  ClientHandler(const ClientHandler&) = delete;
  ClientHandler& operator=(const ClientHandler&) = delete;
  ~ClientHandler();

  // The window shell's calls, in the order the loop makes them.
  void resumed(EventLoop& loop);
  void window_event(EventLoop& loop, const SDL_Event& event);
  void redraw(EventLoop& loop);
  void about_to_wait(EventLoop& loop);
  void exiting(EventLoop& loop);

  // The window's surface: configured for the stored size, format and `settings.vsync`.
  void configure_surface();
  Acquired acquire_frame();
  // Hands the frame to the window and keeps at most two frames in flight.
  void present_frame();
  bool has_window() const { return graphics_ != nullptr; }
  WindowGraphics* graphics() { return graphics_.get(); }

  // The screen: none before the first resume and after exit.
  struct NotStarted {};
  using Screen = std::variant<NotStarted, std::unique_ptr<front::FrontScreen>, std::unique_ptr<App>>;
  Screen screen;
  front::FrontScreen* front_screen();
  const front::FrontScreen* front_screen() const;
  App* session();
  void show_session(std::unique_ptr<App> app);
  void show_front(std::unique_ptr<front::FrontScreen> front);

  std::optional<ParkedRenderer> parked;
  // Builds a renderer for a draw mode; a failure panics, and the caller keeps the one it had.
  std::function<render::Renderer(render::Gpu, uint8_t, uint32_t, uint32_t)> build_renderer = &render::Renderer::create;
  std::string present_label_text;
  config::Config settings;
  std::optional<Bindings> user_bindings;
  // The data directory, identity key path, world list, mod list, current world and the world
  // hosted in this process with its announcer.
  WorldHost hosting;
  std::optional<net::NetHandle> pending_session;
  std::optional<Error> start_error;

  // Input gathered for the next session frame.
  InputState input;
  UiInput ui_input;
  // A front-screen request that opens a world, carried out after the next frame has shown
  // that it is under way.
  std::optional<front::FrontRequest> waiting_request;
  // Window events not yet handed to the interface and the game.
  FrameEventQueue events;

  // The frame step's clock; tests drive their own.
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
  std::chrono::steady_clock::time_point last_frame_at = std::chrono::steady_clock::now();
  bool dialog_open_seen = false;
  // The session's block atlas as the interface draws it, registered again each time the session
  // rebuilds its atlas.
  std::optional<ui::TextureId> atlas_texture;
  UnsavedChanges unsaved;
  SessionBook session_book;

  // Waits up to the time given for a window event and answers whether one came; tests wait on
  // their own clock instead.
  std::function<bool(std::chrono::milliseconds)> wait_for_event;
  // Makes each new front screen; the default starts its LAN listener and update check.
  FrontFactory make_front;
  // Set by a frame that could draw nothing (a hidden or minimised window).
  bool idle = false;
  // The frame being drawn came after a rest that nothing cut short: no input and no settling
  // after one asked for it.
  bool unprompted_frame = false;
  // Whether the window has the keyboard, as its focus events said.
  bool focused = true;
  // Frames the window has presented.
  uint64_t presented_frames = 0;
  // How long the loop may wait for an event before it draws the next frame (on `clock`): none
  // while a world is played in a window with focus, or input waits; a while where nothing
  // changes but by input or other threads (the front screen, a hosted world standing still
  // behind the pause menu, a window nobody sees); less for a live world in a window without
  // focus or behind the pause menu.
  std::chrono::milliseconds rest_allowed() const;
  // Creates the window hidden (tests draw without showing anything).
  bool hidden_window = false;

 private:
  // A key the interface claimed that the session hears all the same.
  bool key_passes_interface(const SDL_Event& event);

  std::unique_ptr<WindowGraphics> graphics_;
};

// Takes every event the window has for the handler and hands one frame's worth to
// `window_event` (see `FrameEventQueue`); the rest waits for the next frame. Answers whether
// the frame had any event.
bool dispatch_frame_events(ClientHandler& handler, EventLoop& loop);

// Runs the window loop on the calling (main) thread until the handler asks it to end: the
// first resume, then per turn every pending event, the redraw the handler asked for, and at
// the end the exit call.
void run_event_loop(ClientHandler& handler);

// Grabs or releases the cursor as the key rules do (releasing drops the held input and a held
// dig); without a session only the cursor itself is released.
void apply_grab(ClientHandler& handler, bool grab);
// Releases the cursor: shown and free. A refusal is ignored.
void release_cursor(ClientHandler& handler);

// What opening a world from the front screen does to the handler: the session becomes the
// screen with the cursor grabbed, or the failure goes on the front screen's status line.
OpenHooks open_hooks(ClientHandler& handler);

}  // namespace varnok::client::program
