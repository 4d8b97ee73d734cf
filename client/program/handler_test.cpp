// The window handler driven directly, headless: the first resume, front-screen frames read back
// from the window's surface, a resize the handler missed, and saves that fail and are retried.
#include "client/program/handler.h"

#include <SDL2/SDL.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "client/gpu/testing/headless.h"
#include "client/program/frame_step.h"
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

}  // namespace
}  // namespace varnok::client::program
