/*
 * Runs one frame of whichever screen the handler shows, and writes settings, bindings, world list
 * and mod choices to disk. A front-screen frame acquires the surface, clears it, runs and draws
 * the UI, saves what the UI edited, presents, and only then acts on the player's request, because
 * that may replace the screen. A save that fails leaves a mark in the handler's `unsaved`, which
 * retry_unsaved works through later and a successful save clears.
 */
#include "client/program/frame_step.h"

#include <SDL2/SDL.h>

#include <algorithm>

#include "client/app/app.h"
#include "client/config/paths.h"
#include "client/handover.h"
#include "client/program/front_requests.h"
#include "client/program/session_frame.h"
#include "client/ui/fonts.h"
#include "core/log.h"

namespace varnok::client::program {
namespace {

constexpr std::string_view kTarget = "client";

using Clock = std::chrono::steady_clock;

// The UI's frame clock: the time since the last UI pass, whichever screen ran it.
float ui_delta(ClientHandler& handler) {
  static Clock::time_point last = Clock::now();
  Clock::time_point now = Clock::now();
  float seconds = elapsed_ms(last, now) / 1000.0f;
  last = now;
  // After a long gap, such as two seconds blocked on a connection, the UI is told 0.25 s. Two
  // calls in quick succession still give it a step above zero.
  return std::clamp(seconds, 0.0001f, 0.25f);
  (void)handler;
}

// What the front screen shows while a request opens a world; none for the other requests.
std::optional<std::string> opening_line(const front::FrontRequest& request) {
  using Kind = front::FrontRequest::Kind;
  // Having a line is what makes front_frame hold a request back for one frame; requests without
  // one are carried out in the frame that made them.
  if (request.kind == Kind::Create) return "starting `" + request.name + "`\u2026";
  if (request.kind != Kind::Open) return std::nullopt;
  if (const auto* remote = std::get_if<WorldList::Remote>(&request.entry.kind)) {
    return "connecting to `" + request.entry.name + "` (" + remote->address + ")\u2026";
  }
  return "starting `" + request.entry.name + "`\u2026";
}

// Returns false with `start_error` set when the surface fails, and otherwise true or whatever
// carrying out the request returns. A frame with no texture to draw on ends early with true,
// before the UI runs, so it neither collects nor loses a request.
bool front_frame(ClientHandler& handler, front::FrontScreen& front) {
  switch (handler.acquire_frame()) {
    case Acquired::Texture: break;
    case Acquired::NoTextureNow:
      handler.idle = true;
      return true;
    case Acquired::Outdated:
      reconfigure_outdated(handler);
      return true;
    case Acquired::Failed:
      handler.start_error = Error("the surface rejected a frame request");
      return false;
  }
  WindowGraphics& g = *handler.graphics();
  gpu::TextureView view = g.surface->current_texture();
  const gpu::Device& device = g.gpu->device;
  {
    gpu::RenderPassColorAttachment colour;
    colour.view = view;
    colour.clear_value = {0.05, 0.06, 0.08, 1.0};
    gpu::RenderPassDescriptor pass;
    pass.label = "front";
    pass.color_attachments.push_back(std::move(colour));
    gpu::CommandEncoder encoder = device.create_command_encoder("front");
    // The pass draws nothing: it is there for its clear colour, and the UI is drawn over it into
    // the same view further down.
    encoder.begin_render_pass(pass).end();
    device.queue().submit(encoder.finish());
  }

  g.ui->zoom_factor = handler.settings.ui_scale;
  g.ui->begin_frame({g.width, g.height, ui_delta(handler)});
  FrontFrame frame;
  collect_front_frame(front, *g.ui, handler.settings, ui::builtin_font(), frame);
  ui::FullOutput output = g.ui->end_frame();

  if (frame.settings_changed) save_settings(handler, handler.settings, "could not save the settings");
  handler.ui_input.apply_platform_output(*g.ui, g.window);
  ui::HudGraphics hud{device, *g.ui_renderer, *g.ui, g.ui->window_scale, g.width, g.height};
  ui::draw_hud_pass(hud, std::move(output.shapes), std::move(output.textures), view);
  if (frame.world_settings) {
    handler.hosting.worlds.set_world_settings(frame.world_settings->first, std::move(frame.world_settings->second));
    save_world_settings(handler);
  }
  // An edited mod list replaces the one in memory in either case, but is written to disk only when
  // the edit was to the mods for new worlds.
  if (frame.edited_mods) {
    handler.hosting.mods = std::move(*frame.edited_mods);
    if (frame.edited_new_world_mods) save_mod_selection(handler);
  }
  handler.present_frame();
  // Reached only once a frame has been drawn and presented, not by the early returns above.
  handover::note_clean_start();
  // Read before the request is carried out, while `front` is still sure to exist.
  bool open_to_lan = front.open_to_lan;
  // Opening a world holds the window until the connection is made or refused (a server that
  // does not answer takes seconds): the frame before it says so, instead of an older line.
  if (handler.waiting_request) {
    // The second of the two frames: the held request takes the place of anything the UI asked for
    // in this one.
    frame.request = std::move(*handler.waiting_request);
    handler.waiting_request.reset();
  } else if (std::optional<std::string> line = opening_line(frame.request)) {
    // This frame is already presented, so the notice shows in the next. Creating `Home` sets
    // "starting `Home`…" and parks the request in frame one; frame two draws that line, then
    // starts the world.
    front.notice = std::move(line);
    handler.waiting_request = std::move(frame.request);
    return true;
  }
  // The request may replace the screen, and with it `front`.
  return carry_out_request(handler.hosting, handler.settings, frame.request, open_to_lan, open_hooks(handler));
}

void warn_failed(std::string_view message, const Error& error) {
  log::warn(kTarget, message, {{"err", error.to_string()}});
}

// A failure is logged with `message` and the error in `err`, or as the error's own text when
// there is no message.
void write_world_list(ClientHandler& handler, std::optional<std::string_view> message) {
  auto saved = handler.hosting.worlds.save(handler.hosting.data_dir / "worlds.toml");
  // Set on every attempt, so a later success also clears the mark of an earlier failure. A flag is
  // enough here because the list itself stays in `hosting` and a retry writes its current state.
  handler.unsaved.world_list = !saved.ok();
  if (saved.ok()) return;
  if (message) {
    warn_failed(*message, saved.error());
  } else {
    log::warn_chain(kTarget, "", saved.error());
  }
}

}  // namespace

float elapsed_ms(Clock::time_point from, Clock::time_point to) {
  if (to <= from) return 0.0f;
  // Goes through nanoseconds to keep the fraction: 16,500,000 ns gives 16.5, where a cast to whole
  // milliseconds would give 16.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
  return static_cast<float>(static_cast<double>(ns) / 1e6);
}

void reconfigure_outdated(ClientHandler& handler) {
  WindowGraphics& g = *handler.graphics();
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(g.window, &w, &h);
  // A drawable size of zero is raised to 1, so the surface is never configured with an empty side.
  g.width = static_cast<uint32_t>(std::max(w, 1));
  g.height = static_cast<uint32_t>(std::max(h, 1));
  handler.configure_surface();
}

std::filesystem::path settings_file(std::string_view name) { return config::settings_path(name); }

void save_settings(ClientHandler& handler, const config::Config& settings, std::string_view message) {
  auto saved = config::save_config(settings, settings_file("client.toml"));
  if (saved.ok()) {
    handler.unsaved.settings.reset();
    return;
  }
  warn_failed(message, saved.error().to_error());
  // Keeps the values themselves, as the caller's object may be gone by the time of the retry. A
  // newer failure overwrites an older one, so only the latest settings are tried again.
  handler.unsaved.settings = settings;
}

void save_bindings(ClientHandler& handler, const Bindings& bindings) {
  auto saved = bindings.save(settings_file("bindings.toml"));
  if (saved.ok()) {
    handler.unsaved.bindings.reset();
    return;
  }
  warn_failed("could not save the key bindings", saved.error().to_error());
  handler.unsaved.bindings = bindings;
}

void save_world_list(ClientHandler& handler) { write_world_list(handler, std::nullopt); }

void save_world_settings(ClientHandler& handler) {
  write_world_list(handler, "could not save a mod's settings for this world");
}

void save_mod_selection(ClientHandler& handler) {
  auto saved = ModSelection::save(handler.hosting.mods, handler.hosting.data_dir / "mods.toml");
  handler.unsaved.mod_selection = !saved.ok();
  if (!saved.ok()) warn_failed("could not save which mods are on", saved.error());
}

void retry_unsaved(ClientHandler& handler) {
  UnsavedChanges& unsaved = handler.unsaved;
  if (unsaved.settings) {
    // Copied out first, because save_settings resets or assigns the very optional this value lives
    // in.
    config::Config settings = *unsaved.settings;
    save_settings(handler, settings, "could not save the settings");
  }
  if (unsaved.bindings) {
    Bindings bindings = *unsaved.bindings;
    save_bindings(handler, bindings);
  }
  if (unsaved.world_list) save_world_list(handler);
  if (unsaved.mod_selection) save_mod_selection(handler);
}

bool frame_step(ClientHandler& handler) {
  if (std::holds_alternative<ClientHandler::NotStarted>(handler.screen) || !handler.has_window()) return false;
  if (front::FrontScreen* front = handler.front_screen()) return front_frame(handler, *front);
  // The session is dereferenced unchecked, which relies on the tests above: a started screen that
  // is not the front screen has to be a session.
  return session_frame(handler, *handler.session());
}

}  // namespace varnok::client::program
