#include "client/program/session_frame.h"

#include <SDL2/SDL.h>

#include <algorithm>

#include "client/app/frame_stats.h"
#include "client/app/renderer_adapter.h"
#include "client/app/session_settings.h"
#include "client/handover.h"
#include "client/program/frame_step.h"
#include "client/program/session_ui.h"

namespace varnok::client::program {
namespace {

using Clock = std::chrono::steady_clock;

constexpr float kMaxStep = 0.1f;

// Times one phase of the frame into its column.
template <typename F>
auto timed(float& column, F&& phase) {
  Clock::time_point start = Clock::now();
  if constexpr (std::is_void_v<decltype(phase())>) {
    phase();
    column = elapsed_ms(start, Clock::now());
  } else {
    auto result = phase();
    column = elapsed_ms(start, Clock::now());
    return result;
  }
}

// The cursor follows the dialogs: free while one is open, grabbed again when the last closes
// (unless the game is paused or the chat line is open).
void follow_dialogs(ClientHandler& handler, App& app) {
  bool open = !app.open_dialogs.empty();
  if (open == handler.dialog_open_seen) return;
  handler.dialog_open_seen = open;
  apply_grab(handler, !open && !app.paused && !app.chat_open);
}

// The world into the frame. Behind the pause menu of a hosted world standing still every
// frame would draw the same picture: it is kept, and a frame that nothing asked for (no input,
// no settling after one: the loop's idle redraw) shows the kept one instead of drawing again.
void draw_world(ClientHandler& handler, App& app) {
  WindowGraphics& g = *handler.graphics();
  render::Renderer* renderer = app.owned_renderer();
  const gpu::Texture& target = g.surface->texture();
  if (!app.movement_paused || renderer == nullptr) {
    g.still_world.reset();
    if (renderer != nullptr) renderer->render_frame(g.surface->current_texture(), app.camera(), g.width, g.height);
    return;
  }
  const bool kept = g.still_world && g.still_world->desc.size == target->desc.size;
  if (kept && handler.unprompted_frame) {
    g.gpu->queue.copy_texture(g.still_world, target);
    return;
  }
  renderer->render_frame(g.surface->current_texture(), app.camera(), g.width, g.height);
  if (!kept) {
    gpu::TextureDescriptor like = target->desc;
    like.label = "still world";
    like.usage = gpu::TextureUsage::COPY_SRC | gpu::TextureUsage::COPY_DST;
    g.still_world = g.gpu->device.create_texture(like);
  }
  g.gpu->queue.copy_texture(target, g.still_world);
}

// The reason the network side gave for ending the session, as the session noted it.
std::string disconnect_status(const App& app) {
  for (auto it = app.notices.rbegin(); it != app.notices.rend(); ++it) {
    if (it->text.starts_with("disconnected: ")) return it->text;
  }
  return "disconnected: the connection ended";
}

}  // namespace

FrameInput take_frame_input(InputState& input) {
  FrameInput frame;
  frame.look_x = input.look_delta[0];
  frame.look_y = input.look_delta[1];
  const HeldKeys& held = input.held;
  frame.forward = static_cast<float>(held.forward) - static_cast<float>(held.back);
  frame.strafe = static_cast<float>(held.right) - static_cast<float>(held.left);
  frame.rise = static_cast<float>(held.jump) - static_cast<float>(held.sneak);
  frame.teleport = input.pending_teleport ? static_cast<uint8_t>(*input.pending_teleport) : 2;
  frame.sprint = held.sprint;
  frame.sneak = held.sneak;
  frame.jump = held.jump;
  frame.flying = 0;
  input.look_delta = {0, 0};
  input.pending_teleport.reset();
  return frame;
}

bool session_frame(ClientHandler& handler, App& app) {
  // 1. A hosted world stands still while the game is paused.
  const bool stood_still = handler.session_book.server_paused;
  if (handler.hosting.server) {
    handler.hosting.server->control()->paused.store(app.paused, std::memory_order_relaxed);
    handler.session_book.server_paused = app.paused;
    app.movement_paused = app.paused;
  }
  // 2. Leaving draws nothing this time.
  if (std::exchange(app.leave_requested, false)) {
    leave_world(handler);
    return true;
  }
  // 3.
  follow_dialogs(handler, app);
  // 4.
  Clock::time_point now = handler.clock();
  float dt = elapsed_ms(handler.last_frame_at, now) / 1000.0f;
  handler.last_frame_at = now;

  // 5, 6.
  FrameTimes times;
  Acquired acquired = timed(times.acquire_ms, [&] { return handler.acquire_frame(); });
  switch (acquired) {
    case Acquired::Texture: break;
    case Acquired::NoTextureNow:
    case Acquired::Outdated:
      if (acquired == Acquired::Outdated) reconfigure_outdated(handler);
      if (acquired == Acquired::NoTextureNow) handler.idle = true;
      app.write_frame_trace(times.columns(), false);
      return true;
    case Acquired::Failed:
      handler.start_error = Error("the surface rejected a frame request");
      return false;
  }
  WindowGraphics& g = *handler.graphics();

  // 7. The network side ended the session (a kick, a server that stopped, a lost link): back to
  // the front screen with the reason, and the program runs on.
  bool live = timed(times.net_ms, [&] { return app.apply_server_messages(); });
  if (!live) {
    leave_world(handler, disconnect_status(app));
    return true;
  }
  // 8 to 10: the sound messages played and the listener moved, footsteps, a jump or a landing
  // heard, the frame's commands sent.
  app.update_audio();
  app.play_footsteps();
  app.play_ground_cues();
  app.flush_pending_commands();
  // 11.
  timed(times.remesh_ms, [&] {
    app.remesh_within_budget();
    app.mesh_horizon();
  });
  // 12.
  timed(times.advance_ms, [&] {
    FrameInput input = take_frame_input(handler.input);
    // Only the simulation's step is capped; the statistics take the real interval. A world
    // standing still takes no time in its frames (its sky and weather stay as they were), nor
    // in the frame that resumes it, whose interval lay behind the menu: the view goes on from
    // the one the menu stood over.
    count_frame(app, dt);
    app.prepare_render(input, stood_still || app.movement_paused ? 0.0f : std::min(dt, kMaxStep));
    if (handler.input.dig_held) app.advance();
  });
  // 13.
  gpu::TextureView view = g.surface->current_texture();
  timed(times.world_ms, [&] { draw_world(handler, app); });
  // 14.
  timed(times.hud_ms, [&] {
    run_session_ui(handler, app, view);
    if (std::exchange(app.settings_changed, false)) {
      save_settings(handler, settings_to_save(app), "could not save the volume settings");
    }
    if (std::exchange(app.bindings_dirty, false)) save_bindings(handler, app.keys.user);
    if (std::exchange(app.mod_settings_changed, false) && handler.hosting.current_world) {
      handler.hosting.worlds.set_world_settings(*handler.hosting.current_world, app.mod_setting_choices);
      save_world_settings(handler);
    }
  });
  // 15 to 17.
  timed(times.present_ms, [&] { handler.present_frame(); });
  handover::note_clean_start();
  handler.session_book.frames += 1;
  app.frame_presented(times.columns());
  app.write_frame_trace(times.columns(), true);
  handler.session_book.last_times = times;
  return true;
}

void leave_world(ClientHandler& handler, std::optional<std::string> status) {
  std::unique_ptr<App>* held = std::get_if<std::unique_ptr<App>>(&handler.screen);
  if (held == nullptr) return;
  std::unique_ptr<App> app = std::move(*held);
  auto front = std::make_unique<front::FrontScreen>(handler.make_front(handler.hosting.worlds.world, handler.hosting.mods));
  if (status) front->notice = std::move(status);
  handler.screen = std::move(front);

  SessionEnd end = App::into_renderer(std::move(app));
  handler.settings = std::move(end.settings);
  handler.parked.reset();
  // Parked with the mode it was built with, which a failed switch left behind the settings'.
  const auto built_mode = static_cast<config::RenderMode>(end.renderer.render_mode);
  handler.parked.emplace(ParkedRenderer{std::move(end.renderer), handler.present_label_text, built_mode});
  handler.user_bindings = std::move(end.bindings);
  handler.session_book = SessionBook{};

  stop_hosting(handler.hosting);
  release_cursor(handler);
  handler.dialog_open_seen = false;
  handler.input.dig_held = false;
  handler.input.look_delta = {0, 0};
  handler.input.held = HeldKeys{};
  if (handler.atlas_texture && handler.graphics() != nullptr) {
    handler.graphics()->ui_renderer->free_texture(*handler.atlas_texture);
  }
  handler.atlas_texture.reset();
  // Changes whose save failed during the session get another try now.
  retry_unsaved(handler);
}

}  // namespace varnok::client::program
