// The window handler driven directly, headless: the first resume, front-screen frames read back
// from the window's surface, a resize the handler missed, and saves that fail and are retried.
#include "client/program/handler.h"

#include <SDL2/SDL.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include "client/gpu/testing/headless.h"
#include "client/program/frame_step.h"
#include "client/app/app.h"
#include "client/cache/content_cache.h"
#include "client/net/session.h"
#include "client/program/run.h"
#include "core/identity/key.h"
#include "core/log.h"
#include "core/modload/file_io.h"
#include "core/modload/test_mods.h"

namespace varnok::client::program {
namespace {

using gpu::testing::Image;
using modload::testing::TempDir;

// Each test gets a working directory of its own (where the settings files are found) and
// leaves the GL context of the test program current again when it ends.
class WindowHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_window_ = SDL_GL_GetCurrentWindow();
    saved_context_ = SDL_GL_GetCurrentContext();
    char* cwd = ::getcwd(nullptr, 0);
    old_cwd_ = cwd;
    std::free(cwd);
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    handler_ = std::make_unique<ClientHandler>();
    handler_->hidden_window = true;
    handler_->hosting.data_dir = dir_.path() / "data";
    handler_->hosting.identity_path = handler_->hosting.data_dir / "identity.key";
    // No LAN listener and no update check: the screen shows only what the test gives it.
    handler_->make_front = [](std::vector<WorldList::Entry> worlds, ModList mods) {
      return front::FrontScreen(std::move(worlds), std::move(mods), std::nullopt,
                                update::UpdateStatus::new_shared_with(std::nullopt, update::UpdateSettings{}));
    };
  }

  void TearDown() override {
    handler_.reset();
    if (saved_context_) SDL_GL_MakeCurrent(saved_window_, saved_context_);
    EXPECT_EQ(::chdir(old_cwd_.c_str()), 0);
  }

  void resume() {
    handler_->resumed(loop_);
    ASSERT_FALSE(handler_->start_error) << handler_->start_error->to_string();
    ASSERT_NE(handler_->front_screen(), nullptr);
  }

  Image surface_picture() {
    WindowGraphics& g = *handler_->graphics();
    return gpu::testing::read_rgba8(g.gpu->device, g.surface->texture());
  }

  TempDir dir_;
  std::string old_cwd_;
  SDL_Window* saved_window_ = nullptr;
  SDL_GLContext saved_context_ = nullptr;
  std::unique_ptr<ClientHandler> handler_;
  EventLoop loop_;
};

// A quarter of the size, each pixel the mean of a 4 x 4 block: small enough to keep beside the
// test, and the comparison forgives a glyph's edge moving by a pixel.
Image quarter(const Image& full) {
  Image out;
  out.width = full.width / 4;
  out.height = full.height / 4;
  out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
  for (uint32_t y = 0; y < out.height; ++y) {
    for (uint32_t x = 0; x < out.width; ++x) {
      for (int c = 0; c < 4; ++c) {
        int sum = 0;
        for (uint32_t dy = 0; dy < 4; ++dy) {
          for (uint32_t dx = 0; dx < 4; ++dx) sum += full.pixel(x * 4 + dx, y * 4 + dy)[c];
        }
        out.rgba[(static_cast<size_t>(y) * out.width + x) * 4 + c] = static_cast<uint8_t>((sum + 8) / 16);
      }
    }
  }
  return out;
}

TEST_F(WindowHandler, FirstResumeShowsTheFrontScreen) {
  handler_->hosting.worlds.world = {WorldList::Entry{"Home", WorldList::Local{"worlds/home"}, {}, {}, 2}};
  resume();
  WindowGraphics& g = *handler_->graphics();
  EXPECT_EQ(g.width, 1280u);
  EXPECT_EQ(g.height, 720u);
  EXPECT_EQ(handler_->present_label_text, "on (Fifo)");
  ASSERT_TRUE(handler_->parked);
  EXPECT_EQ(handler_->parked->present_label, "on (Fifo)");
  // A second resume makes nothing new.
  SDL_Window* window = g.window;
  handler_->resumed(loop_);
  EXPECT_EQ(handler_->graphics()->window, window);

  // The third frame shows what a settled screen shows.
  for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(frame_step(*handler_));
  Image full = surface_picture();
  ASSERT_EQ(full.width, 1280u);
  EXPECT_TRUE(gpu::testing::matches_reference(quarter(full), "client/program/testdata/front_screen.png", 3, 0.99));
  EXPECT_FALSE(loop_.exit_requested);
}

TEST_F(WindowHandler, AnOutdatedSurfaceIsConfiguredAgainAndTheFrameSkipped) {
  resume();
  ASSERT_TRUE(frame_step(*handler_));
  WindowGraphics& g = *handler_->graphics();
  // A resize the handler was never told of.
  SDL_SetWindowSize(g.window, 640, 360);
  EXPECT_EQ(handler_->acquire_frame(), Acquired::Outdated);
  ASSERT_TRUE(frame_step(*handler_));
  EXPECT_EQ(g.width, 640u);
  EXPECT_EQ(g.height, 360u);
  // The next redraw draws at the new size.
  EXPECT_EQ(handler_->acquire_frame(), Acquired::Texture);
  ASSERT_TRUE(frame_step(*handler_));
  Image picture = surface_picture();
  EXPECT_EQ(picture.width, 640u);
  // The corner shows the front screen's clear colour.
  std::array<uint8_t, 4> corner = picture.pixel(0, 0);
  EXPECT_LT(corner[0], 90);
  EXPECT_EQ(corner[3], 255);

  // A resize event to zero height configures one row.
  SDL_Event resize{};
  resize.type = SDL_WINDOWEVENT;
  resize.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
  SDL_SetWindowSize(g.window, 300, 0);
  handler_->window_event(loop_, resize);
  EXPECT_GE(g.height, 1u);
  EXPECT_EQ(g.surface->texture()->desc.size.height, g.height);
}

TEST_F(WindowHandler, ACloseRequestEndsTheLoop) {
  resume();
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  handler_->window_event(loop_, close);
  EXPECT_TRUE(loop_.exit_requested);
  handler_->exiting(loop_);
  EXPECT_TRUE(std::holds_alternative<ClientHandler::NotStarted>(handler_->screen));
  EXPECT_FALSE(handler_->has_window());
  // A redraw with no window ends the loop.
  EXPECT_FALSE(frame_step(*handler_));
}

TEST_F(WindowHandler, AFailedSettingsSaveIsTriedAgainAtExit) {
  resume();
  // The settings file cannot be written while a directory stands in its place.
  std::filesystem::create_directory(dir_.path() / "client.toml");
  log::Capture capture;
  handler_->settings.ui_scale = 1.0f;
  handler_->front_screen()->settings_changed = true;
  ASSERT_TRUE(frame_step(*handler_));
  auto warnings = capture.with_message("could not save the settings");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].field("err").has_value());
  ASSERT_TRUE(handler_->unsaved.settings);

  // Later frames with no change write nothing; the change is still waiting.
  ASSERT_TRUE(frame_step(*handler_));
  EXPECT_EQ(capture.with_message("could not save the settings").size(), 1u);

  std::filesystem::remove(dir_.path() / "client.toml");
  handler_->exiting(loop_);
  auto saved = config::parse_config(dir_.path() / "client.toml");
  ASSERT_TRUE(saved.ok()) << saved.error().text();
  EXPECT_EQ(saved->ui_scale, 1.0f);
  EXPECT_FALSE(handler_->unsaved.any());
}

// A world of stone below height 0, hosted in this process and joined before the window exists,
// as a direct start does.
class HostedWorld : public WindowHandler {
 protected:
  // The world's one mod; its block is "stone".
  virtual std::string mod_script() const {
    return R"(
local stone = game.register_block{id = 'stone', name = 'Stone'}
game.register_on_generate(function(buf, pos)
  if pos.y < 0 then buf:fill_all(stone) end
end)
)";
  }

  void SetUp() override {
    WindowHandler::SetUp();
    modload::testing::write_file(dir_.path() / "mods/flat/mod.toml", modload::testing::minimal_manifest("flat"));
    modload::testing::write_file(dir_.path() / "mods/flat/init.lua", mod_script());
    auto key = IdentityKey::load_or_create(handler_->hosting.identity_path);
    ASSERT_TRUE(key.ok());
    uuid_ = key->player_uuid();
    IntegratedStart start;
    start.world_dir = dir_.path() / "worlds/flat";
    start.mods_dir = dir_.path() / "mods";
    start.data_dir = handler_->hosting.data_dir;
    start.view_distance = 2;
    start.vertical_view_distance = 2;
    start.enabled_mods = {"flat"};
    start.host = uuid_;
    auto server = start_integrated_server(start);
    ASSERT_TRUE(server.ok()) << server.error().to_error().to_string();
    auto cache = cache::ContentCache::open(handler_->hosting.data_dir / "content");
    ASSERT_TRUE(cache.ok());
    auto session = net::connect_blocking(server->local_addr(), std::move(key).value(), "tester",
                                         std::move(cache).value(), std::nullopt, impair::ImpairSettings{},
                                         [](net::SessionStart s) { net::run_session(std::move(s)); });
    ASSERT_TRUE(session.ok()) << session.error().message();
    handler_->hosting.server.emplace(std::move(server).value());
    handler_->pending_session.emplace(std::move(session).value());
    handler_->settings.view_distance = 2;
    handler_->settings.vertical_view_distance = 2;
  }

  // Frame steps until `done` holds, at most `seconds`.
  template <typename F>
  bool step_until(F done, int seconds = 30) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (!frame_step(*handler_)) return false;
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // The first resume, with a small window, stepped until the server has placed the body.
  App* enter() {
    handler_->resumed(loop_);
    App* app = handler_->session();
    if (app == nullptr) return nullptr;
    SDL_SetWindowSize(handler_->graphics()->window, 320, 180);
    return step_until([&] { return app->body.has_value(); }) ? app : nullptr;
  }

  // Where the predicted body's feet are, in blocks.
  static std::array<double, 3> feet(const App& app) {
    const PredictedBody& b = *app.body;
    const int32_t chunk[3] = {b.chunk.x, b.chunk.y, b.chunk.z};
    std::array<double, 3> out{};
    for (int a = 0; a < 3; ++a) out[a] = chunk[a] * 16.0 + b.body.pos[a] / 3.0;
    return out;
  }

  // Steps until the body has stood still at `y` (feet, blocks) for 20 frames in a row.
  bool settles_at(App& app, double y) {
    int still = 0;
    return step_until([&] {
      still = app.body && std::abs(feet(app)[1] - y) < 1e-3 ? still + 1 : 0;
      return still >= 20;
    });
  }

  PlayerUuid uuid_;
};

TEST_F(HostedWorld, TheFirstResumeEntersTheWorldAndTheFramesShowIt) {
  std::filesystem::path trace = dir_.path() / "frames.csv";
  ::setenv("VARNOK_TRACE_FRAMES", trace.c_str(), 1);
  handler_->resumed(loop_);
  ::unsetenv("VARNOK_TRACE_FRAMES");
  ASSERT_FALSE(handler_->start_error);
  App* app = handler_->session();
  ASSERT_NE(app, nullptr);
  EXPECT_FALSE(handler_->parked);
  EXPECT_EQ(app->present_mode, "on (Fifo)");
  // A small window keeps the software rasteriser's frames short.
  SDL_SetWindowSize(handler_->graphics()->window, 320, 180);
  // Joined, with ground meshed in front of the camera.
  ASSERT_TRUE(step_until([&] { return app->body.has_value() && app->remesh_second.chunks > 0; }));
  // Then until nothing has arrived or waited for meshing for 30 frames.
  size_t held = 0;
  int quiet = 0;
  ASSERT_TRUE(step_until([&] {
    bool still = app->world.remesh.empty() && app->world.remesh_now.empty() && !app->mesh_job &&
                 app->world.chunks.size() == held;
    held = app->world.chunks.size();
    quiet = still ? quiet + 1 : 0;
    return quiet >= 30 && held > 0;
  })) << "held " << app->world.chunks.size() << " remesh " << app->world.remesh.size() << " now "
      << app->world.remesh_now.size() << " job " << app->mesh_job.has_value();
  EXPECT_FALSE(handler_->hosting.server->control()->paused.load());

  Image picture = surface_picture();
  ASSERT_EQ(picture.width, 320u);
  EXPECT_TRUE(gpu::testing::matches_reference(picture, "client/program/testdata/flat_world.png", 8, 0.95));

  // The interface draws icons from the session's block atlas: registered when the atlas was
  // built, kept while it stays, replaced (not added to) when it is built again.
  ASSERT_TRUE(handler_->atlas_texture.has_value());
  const ui::TextureId atlas = *handler_->atlas_texture;
  ASSERT_TRUE(frame_step(*handler_));
  EXPECT_EQ(handler_->atlas_texture, atlas);
  const size_t textures = handler_->graphics()->ui_renderer->texture_count();
  app->tables.atlas_changed = true;
  ASSERT_TRUE(frame_step(*handler_));
  ASSERT_TRUE(handler_->atlas_texture.has_value());
  EXPECT_NE(*handler_->atlas_texture, atlas);
  EXPECT_EQ(handler_->graphics()->ui_renderer->texture_count(), textures);

  // Pausing stops the hosted world's clock.
  app->paused = true;
  ASSERT_TRUE(frame_step(*handler_));
  EXPECT_TRUE(handler_->hosting.server->control()->paused.load());
  app->paused = false;
  ASSERT_TRUE(frame_step(*handler_));

  // A changed volume writes client.toml once, in the frame that changed it.
  std::filesystem::path toml = dir_.path() / "client.toml";
  app->settings.volumes.master = 0.25f;
  app->settings_changed = true;
  ASSERT_TRUE(frame_step(*handler_));
  auto saved = config::parse_config(toml);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->volumes.master, 0.25f);
  std::filesystem::remove(toml);
  ASSERT_TRUE(frame_step(*handler_));
  EXPECT_FALSE(std::filesystem::exists(toml));

  // A resize the handler missed: the surface is configured again and the frame skipped, with a
  // trace row that times only the acquisition.
  SDL_SetWindowSize(handler_->graphics()->window, 300, 170);
  uint64_t frames = handler_->session_book.frames;
  ASSERT_TRUE(frame_step(*handler_));
  EXPECT_EQ(handler_->session_book.frames, frames);
  EXPECT_EQ(handler_->graphics()->width, 300u);
  handler_->exiting(loop_);
  std::vector<std::string> skipped;
  std::istringstream rows(modload::read_whole_file(trace).value_or(""));
  for (std::string row; std::getline(rows, row);) {
    std::vector<std::string> columns;
    std::istringstream cells(row);
    for (std::string cell; std::getline(cells, cell, ',');) columns.push_back(cell);
    if (columns.size() > 10 && columns[3] == "0") skipped = columns;
  }
  ASSERT_FALSE(skipped.empty()) << "no skipped frame in the trace";
  // net, remesh, advance, acquire, world, hud, present
  for (int column : {4, 5, 6, 8, 9, 10}) EXPECT_EQ(skipped[column], "0.000") << column;
}

TEST_F(HostedWorld, AKickReturnsToTheFrontScreenWithTheReason) {
  handler_->resumed(loop_);
  App* app = handler_->session();
  ASSERT_NE(app, nullptr);
  SDL_SetWindowSize(handler_->graphics()->window, 320, 180);
  ASSERT_TRUE(step_until([&] { return app->body.has_value(); }));
  ASSERT_TRUE(handler_->hosting.server->shared()->broadcast_kick(uuid_, "testing the door"));
  // The program runs on: every step answers true while the front screen comes back.
  ASSERT_TRUE(step_until([&] { return handler_->front_screen() != nullptr; }));
  ASSERT_TRUE(handler_->front_screen()->notice);
  EXPECT_TRUE(handler_->front_screen()->notice->starts_with("disconnected: ")) << *handler_->front_screen()->notice;
  EXPECT_NE(handler_->front_screen()->notice->find("testing the door"), std::string::npos)
      << *handler_->front_screen()->notice;
  // The world was left as "Leave world" leaves it: renderer parked, hosted world stopped.
  EXPECT_TRUE(handler_->parked);
  EXPECT_FALSE(handler_->hosting.server);
  EXPECT_TRUE(handler_->user_bindings);
  EXPECT_FALSE(handler_->input.cursor_grabbed);
  EXPECT_FALSE(handler_->atlas_texture);
  EXPECT_TRUE(frame_step(*handler_));
  EXPECT_FALSE(loop_.exit_requested);
}

// A server that stops while the player is in the world: the player reads the server's own reason,
// and neither side calls an orderly stop a failure.
TEST_F(HostedWorld, AServerThatStopsShowsItsReasonAndWarnsNobody) {
  App* app = enter();
  ASSERT_NE(app, nullptr);
  log::Capture capture;
  ASSERT_TRUE(handler_->hosting.server->shutdown());
  ASSERT_TRUE(step_until([&] { return handler_->front_screen() != nullptr; }));
  ASSERT_TRUE(handler_->front_screen()->notice);
  EXPECT_EQ(*handler_->front_screen()->notice, "disconnected: server shutting down");
  for (const log::Event& e : capture.events()) {
    const bool about_the_end = e.message.find("connection") != std::string::npos ||
                               e.message.find("disconnected") != std::string::npos ||
                               e.message.find("shutting down") != std::string::npos;
    EXPECT_FALSE(about_the_end && (e.level == log::Level::Warn || e.level == log::Level::Error))
        << e.target << ": " << e.message;
  }
}

// Stone up to height 16 under the spawn block (0, 1, 0).
class BuriedSpawn : public HostedWorld {
 protected:
  std::string mod_script() const override {
    return R"(
local stone = game.register_block{id = 'stone', name = 'Stone'}
game.register_on_generate(function(buf, pos)
  if pos.y < 1 then buf:fill_all(stone) end
end)
)";
  }
};

TEST_F(BuriedSpawn, AJoiningPlayerStandsOnTheGroundAboveTheSpawn) {
  App* app = enter();
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(settles_at(*app, 16.0)) << "feet at " << feet(*app)[1];
  EXPECT_TRUE(app->body->body.on_ground);
  // The column is the spawn's.
  EXPECT_NEAR(feet(*app)[0], 0.5, 1e-3);
  EXPECT_NEAR(feet(*app)[2], 0.5, 1e-3);
}

// A flat world whose mod moves every joining player onto a one-block ledge at height 39.
class MovedOnJoin : public HostedWorld {
 protected:
  std::string mod_script() const override {
    return R"(
local stone = game.register_block{id = 'stone', name = 'Stone'}
game.register_on_generate(function(buf, pos)
  if pos.y < 0 then buf:fill_all(stone) end
  if pos.x == 0 and pos.y == 2 and pos.z == 0 then buf:set_block(0, 7, 0, stone) end
end)
game.register_on_player_join(function(ev)
  assert(game.move_player(ev.player, {x = 0.5, y = 40, z = 0.5}))
end)
)";
  }
};

TEST_F(MovedOnJoin, TheClientFollowsAModsMoveOfTheJoiningPlayer) {
  App* app = enter();
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(settles_at(*app, 40.0)) << "feet at " << feet(*app)[1];
  EXPECT_NEAR(feet(*app)[0], 0.5, 1e-3);
  EXPECT_NEAR(feet(*app)[2], 0.5, 1e-3);
}

}  // namespace
}  // namespace varnok::client::program
