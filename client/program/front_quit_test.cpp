// Quitting from the front screen, driven through the window handler with the shell's own
// mouse events, headless.
#include <SDL2/SDL.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "client/front/panel.h"
#include "client/program/frame_step.h"
#include "client/program/handler.h"
#include "core/modload/test_mods.h"

namespace varnok::client::program {
namespace {

// One click is split into motion, press and release, with a frame run after each, so the test can
// tell which of them makes `frame_step` return false.
TEST(FrontQuit, TheReleaseOfAClickOnQuitEndsTheLoop) {
  // The handler's instance becomes current; the test program's is current again at the end.
  gpu::CurrentInstanceScope saved_current;
  // Outlives the handler's block and the return to the old directory, so the folder is removed
  // only once nothing here works in it.
  modload::testing::TempDir dir;
  char* cwd = ::getcwd(nullptr, 0);
  // `getcwd` allocated the buffer, so the path is copied before `free`.
  const std::string old_cwd = cwd;
  std::free(cwd);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  {
    ClientHandler handler;
    handler.hidden_window = true;
    handler.hosting.data_dir = dir.path() / "data";
    handler.hosting.identity_path = handler.hosting.data_dir / "identity.key";
    handler.make_front = [](std::vector<WorldList::Entry> worlds, ModList mods) {
      return front::FrontScreen(std::move(worlds), std::move(mods), std::nullopt,
                                update::UpdateStatus::new_shared_with(std::nullopt, update::UpdateSettings{}));
    };
    EventLoop loop;
    handler.resumed(loop);
    ASSERT_NE(handler.front_screen(), nullptr);

    // Registered before the frames run, since the places looked up below are filled in by drawing.
    front::WidgetMap map;
    front::set_widget_map(&map);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(frame_step(handler));
    ASSERT_TRUE(map.rects.contains("Quit"));
    const ui::Response quit = map.rects.at("Quit");
    // The map's places are in points; the shell's events are in window pixels.
    const float ppp = handler.graphics()->ui->pixels_per_point();
    // The middle of the button, scaled: edges at 100 and 140 points with 2 pixels per point give x
    // = 240.
    const int x = static_cast<int>((quit.min.x + quit.max.x) / 2 * ppp);
    const int y = static_cast<int>((quit.min.y + quit.max.y) / 2 * ppp);

    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    handler.window_event(loop, e);
    ASSERT_TRUE(frame_step(handler));
    // `SDL_Event` is a union, so the motion's bytes are cleared before the button fields are set.
    e = SDL_Event{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = x;
    e.button.y = y;
    handler.window_event(loop, e);
    EXPECT_TRUE(frame_step(handler)) << "a press is not yet a click";
    // Only the type changes: the release keeps the press's button and position.
    e.type = SDL_MOUSEBUTTONUP;
    handler.window_event(loop, e);
    EXPECT_FALSE(frame_step(handler)) << "the release frame asks the loop to end";
    EXPECT_NE(handler.front_screen(), nullptr);
    EXPECT_FALSE(loop.exit_requested) << "only the click ends it, not the events";
    // The map is a local of this block, so the pointer to it is withdrawn before it goes.
    front::set_widget_map(nullptr);
    handler.exiting(loop);
  }
  EXPECT_EQ(::chdir(old_cwd.c_str()), 0);
}

}  // namespace
}  // namespace varnok::client::program
