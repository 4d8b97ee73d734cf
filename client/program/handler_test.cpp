// The window handler driven directly, headless: the first resume, front-screen frames read back
// from the window's surface, a resize the handler missed, and saves that fail and are retried.
#include "client/program/handler.h"

#include <SDL2/SDL.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

#include "client/front/panel.h"
#include "client/gpu/testing/headless.h"
#include "client/gpu/testing/source_tree.h"
#include "client/program/enter_world.h"
#include "client/program/frame_step.h"
#include "client/program/input_actions.h"
#include "client/app/app.h"
#include "client/audio/mixer.h"
#include "client/cache/content_cache.h"
#include "client/front/panel.h"
#include "client/net/session.h"
#include "client/program/run.h"
#include "core/identity/key.h"
#include "core/log.h"
#include "core/modload/file_io.h"
#include "core/modload/test_mods.h"
#include "server/state/shared_state.h"
#include "server/state/sim_control.h"
#include "client/trust/known_hosts.h"
#include "client/update/status.h"

namespace varnok::client::program {
namespace {

using gpu::testing::Image;
using modload::testing::TempDir;

// A key going down or up, as the window reports it.
SDL_Event key_event(SDL_Scancode code, bool down, SDL_Keycode sym = SDLK_UNKNOWN) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = code;
  e.key.keysym.sym = sym;
  return e;
}

// Each test gets a working directory of its own (where the settings files are found) and
// leaves the GPU instance of the test program current again when it ends.
class WindowHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_current_.emplace();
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
    saved_current_.reset();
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
  // The instance current when the test began; the handler's own becomes current meanwhile.
  std::optional<gpu::CurrentInstanceScope> saved_current_;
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
  handler_->hidden_window = false;
  resume();
  SDL_Window* window = handler_->graphics()->window;
  ASSERT_EQ(SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN, 0u);
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  handler_->window_event(loop_, close);
  EXPECT_TRUE(loop_.exit_requested);
  handler_->exiting(loop_);
  // The window leaves the screen; it is not left standing while the program ends.
  EXPECT_NE(SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN, 0u);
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

// Input as the window delivers it: events pushed onto the shell's queue, then the loop's turn
// (one frame's events handed out, one frame drawn).
void push_button(uint32_t type, ImVec2 at) {
  SDL_Event e{};
  e.type = type;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = 1;
  e.button.x = static_cast<int>(at.x);
  e.button.y = static_cast<int>(at.y);
  ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

void push_key(uint32_t type, SDL_Scancode code, uint16_t mods) {
  SDL_Event e{};
  e.type = type;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = code;
  e.key.keysym.sym = SDL_GetKeyFromScancode(code);
  e.key.keysym.mod = mods;
  ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

void push_text(const char* text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
  ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

class FrontInput : public WindowHandler {
 protected:
  void SetUp() override {
    WindowHandler::SetUp();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    front::set_widget_map(&map_);
  }
  void TearDown() override {
    front::set_widget_map(nullptr);
    WindowHandler::TearDown();
  }

  // Whether every line of `text` went to the log as an event of its own at warn.
  static ::testing::AssertionResult warned_line_by_line(const log::Capture& capture, const std::string& text) {
    size_t start = 0;
    while (start <= text.size()) {
      const size_t end = std::min(text.find('\n', start), text.size());
      const std::string line = text.substr(start, end - start);
      const auto events = capture.with_message(line);
      if (events.size() != 1 || events[0].level != log::Level::Warn) {
        return ::testing::AssertionFailure() << events.size() << " warn events of the line `" << line << "`";
      }
      start = end + 1;
    }
    return ::testing::AssertionSuccess();
  }

  // Turns of the loop until the shell's queue and the held-back events are all handed out,
  // and `extra` more frames.
  void turns(int extra = 2) {
    for (int i = 0; i < 20; ++i) {
      dispatch_frame_events(*handler_, loop_);
      ASSERT_TRUE(frame_step(*handler_));
      if (handler_->events.empty()) break;
    }
    for (int i = 0; i < extra; ++i) {
      dispatch_frame_events(*handler_, loop_);
      ASSERT_TRUE(frame_step(*handler_));
    }
  }

  // Where a widget was drawn, in window coordinates: the map holds the interface's points,
  // which the zoom setting scales (the window's own scale is 1 here).
  ImVec2 centre(const std::string& name) {
    auto found = map_.rects.find(name);
    EXPECT_NE(found, map_.rects.end()) << name;
    if (found == map_.rects.end()) return ImVec2(-1, -1);
    const float scale = handler_->graphics()->ui->pixels_per_point();
    return ImVec2(scale * (found->second.min.x + found->second.max.x) / 2,
                  scale * (found->second.min.y + found->second.max.y) / 2);
  }

  // A press and its release that reach the window together, as a touchpad tap sends them.
  void tap(const std::string& name) {
    ImVec2 at = centre(name);
    push_button(SDL_MOUSEBUTTONDOWN, at);
    push_button(SDL_MOUSEBUTTONUP, at);
    turns();
  }

  front::WidgetMap map_;
};

TEST_F(FrontInput, APressAndReleaseInOneFrameAreAClickAndAChordReachesTheTextField) {
  resume();
  turns(3);
  front::FrontScreen& front = *handler_->front_screen();
  ASSERT_EQ(front.tab, front::FrontTab::Play);
  tap("tab:Mods");
  EXPECT_EQ(front.tab, front::FrontTab::Mods);
  tap("tab:Play");
  ASSERT_EQ(front.tab, front::FrontTab::Play);

  // ctrl+a typed at once selects the field's text, which the next typing replaces.
  tap("field:Server");
  push_text("far.example:4433");
  turns();
  ASSERT_EQ(front.server_address, "far.example:4433");
  push_key(SDL_KEYDOWN, SDL_SCANCODE_LCTRL, KMOD_LCTRL);
  push_key(SDL_KEYDOWN, SDL_SCANCODE_A, KMOD_LCTRL);
  push_key(SDL_KEYUP, SDL_SCANCODE_A, KMOD_LCTRL);
  push_key(SDL_KEYUP, SDL_SCANCODE_LCTRL, KMOD_NONE);
  turns();
  push_text("Moor");
  turns();
  EXPECT_EQ(front.server_address, "Moor");
}

// The new world's field comes with a name in it: a click selects the name, so a name typed
// after the click replaces it; a typed name is then kept across a click elsewhere and back.
TEST_F(FrontInput, AClickOnTheNewWorldFieldSelectsItsNameForTheTypingToReplace) {
  resume();
  turns(3);
  front::FrontScreen& front = *handler_->front_screen();
  ASSERT_EQ(front.new_world_name, "New World");
  tap("field:New world");
  push_text("Meadow One");
  turns();
  EXPECT_EQ(front.new_world_name, "Meadow One");

  tap("field:Seed");
  tap("field:New world");
  push_text("Fen");
  turns();
  EXPECT_EQ(front.new_world_name, "Fen") << "focus taken again selects again";
}

// Each action's failure line goes when that action succeeds or is undone, and only then: a
// good Add takes down the bad address's line, forgetting a refused server takes down its
// refusal, and neither takes down the other's line.
TEST_F(FrontInput, AnErrorLineGoesWhenItsActionSucceedsOrIsUndone) {
  handler_->hosting.worlds.world = {WorldList::Entry{"Far", WorldList::Remote{"127.0.0.1:5"}, {}, {}, 3},
                                    WorldList::Entry{"Near", WorldList::Remote{"127.0.0.1:6"}, {}, {}, 2}};
  handler_->hosting.connect = [](const varnok::net::SocketAddr&, IdentityKey, std::string, cache::ContentCache,
                                 const std::optional<std::filesystem::path>& store)
      -> Result<net::NetHandle, net::NetError> {
    net::NetError refusal;
    refusal.kind = net::NetError::Kind::FingerprintChanged;
    refusal.address = "127.0.0.1:5";
    refusal.expected = std::string(64, 'a');
    refusal.actual = std::string(64, 'b');
    refusal.store = store.value_or("").string();
    return refusal;
  };
  resume();
  turns(3);
  front::FrontScreen& front = *handler_->front_screen();

  // An address without a port is refused on the panel; the same field with the port added
  // is listed, and the refusal goes.
  tap("field:Server");
  push_text("localhost");
  turns();
  tap("Add");
  ASSERT_TRUE(front.notice);
  EXPECT_NE(front.notice->find("has no port"), std::string::npos) << *front.notice;
  tap("field:Server");
  push_text(":4433");
  turns();
  tap("Add");
  EXPECT_EQ(front.notice, std::nullopt);
  ASSERT_EQ(handler_->hosting.worlds.world.size(), 3u);

  // A changed certificate says how to get past it here; forgetting another server keeps the
  // line, a good Add keeps it, and forgetting the refused server takes it down.
  auto row_of = [&](const std::string& name) {
    for (size_t i = 0; i < front.worlds.size(); ++i) {
      if (front.worlds[i].name == name) return "world:" + std::to_string(i);
    }
    return std::string("world:none");
  };
  tap(row_of("Far"));
  tap("Play");
  ASSERT_TRUE(front.notice);
  const std::string refusal = *front.notice;
  EXPECT_TRUE(refusal.starts_with("could not open `Far`: the certificate for 127.0.0.1:5 has CHANGED.")) << refusal;
  EXPECT_NE(refusal.find("If you know it was the former, remove this address from `"), std::string::npos) << refusal;
  EXPECT_TRUE(refusal.ends_with("\nOr here: select this server, press Forget (which forgets its pinned certificate "
                                "too), then Add its address again and press Play."))
      << refusal;
  tap(row_of("Near"));
  tap("Forget");
  EXPECT_EQ(front.notice, refusal);
  tap("field:Server");
  push_text("play.example.net:4433");
  turns();
  tap("Add");
  EXPECT_EQ(front.notice, refusal);
  tap(row_of("Far"));
  tap("Forget");
  EXPECT_EQ(front.notice, std::nullopt);
  std::set<std::string> names;
  for (const WorldList::Entry& e : handler_->hosting.worlds.world) names.insert(e.name);
  EXPECT_EQ(names, (std::set<std::string>{"play.example.net:4433", "localhost:4433"}));

  // A line the panel did not raise stays through them all.
  front.notice = "the server stopped";
  turns();
  tap("field:Server");
  push_text("127.0.0.1:9");
  turns();
  tap("Add");
  tap(row_of("127.0.0.1:9"));
  tap("Forget");
  EXPECT_EQ(front.notice, "the server stopped");
}

// Forget drops the server's pin by its looked-up address; the lookup runs off the frame, so a
// name that takes long to resolve does not hold the front screen.
TEST_F(WindowHandler, ForgetLooksTheServerUpAwayFromTheFrame) {
  const std::filesystem::path store_path = handler_->hosting.data_dir / "known-hosts";
  auto store = trust::KnownHosts::empty(store_path);
  store.insert("127.0.0.1:5", trust::Fingerprint{1});
  store.insert("127.0.0.1:6", trust::Fingerprint{2});
  ASSERT_TRUE(store.save().ok());
  const auto pinned = [&] {
    std::vector<std::string> keys;
    auto loaded = trust::KnownHosts::load(store_path);
    EXPECT_TRUE(loaded.ok());
    if (loaded.ok()) {
      for (const auto& [key, fingerprint] : loaded->entries()) keys.push_back(key);
    }
    return keys;
  };
  handler_->hosting.worlds.world = {WorldList::Entry{"Pal", WorldList::Remote{"pal.test:5"}, {}, {}, 2}};
  std::promise<void> answer;
  const std::shared_future<void> answered = answer.get_future().share();
  auto looked_up = std::make_shared<std::atomic<bool>>(false);
  handler_->hosting.resolve = [answered, looked_up](const std::string& text)
      -> Result<varnok::net::SocketAddr, std::string> {
    EXPECT_EQ(text, "pal.test:5");
    *looked_up = true;
    // Bounded only so that a frame that does wait fails the test instead of hanging it.
    if (answered.wait_for(std::chrono::minutes(1)) != std::future_status::ready) return std::string("held");
    return varnok::net::SocketAddr::v4({127, 0, 0, 1}, 5);
  };
  resume();
  front::WidgetMap map;
  front::set_widget_map(&map);
  for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(frame_step(*handler_));
  map.force_click = {"world:0"};
  ASSERT_TRUE(frame_step(*handler_));
  map.force_click = {"Forget"};
  ASSERT_TRUE(frame_step(*handler_));
  ASSERT_TRUE(frame_step(*handler_));
  front::set_widget_map(nullptr);
  EXPECT_TRUE(handler_->hosting.worlds.world.empty()) << "the list itself is saved on the frame";
  EXPECT_EQ(pinned(), (std::vector<std::string>{"127.0.0.1:5", "127.0.0.1:6"})) << "the lookup has not answered";

  answer.set_value();
  ASSERT_TRUE(handler_->hosting.forgetting.valid());
  handler_->hosting.forgetting.wait();
  EXPECT_TRUE(*looked_up);
  EXPECT_EQ(pinned(), std::vector<std::string>{"127.0.0.1:6"});
}

// A flood of input through the window's queue: what waits for later frames stays bounded
// however much arrives, and once it has drained a tap still reaches the interface.
TEST_F(FrontInput, AnInputFloodWaitsInABoundedQueue) {
  resume();
  turns(3);
  front::FrontScreen& front = *handler_->front_screen();
  ASSERT_EQ(front.tab, front::FrontTab::Play);
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 2000; ++i) {
      SDL_Event motion{};
      motion.type = SDL_MOUSEMOTION;
      motion.motion.x = i % 600;
      motion.motion.y = 5;
      ASSERT_EQ(SDL_PushEvent(&motion), 1) << SDL_GetError();
      // Each press and each release of the key takes a frame of its own, and holds back
      // everything behind it.
      if (i % 100 == 0) {
        push_key(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT);
        push_key(SDL_KEYUP, SDL_SCANCODE_LSHIFT, KMOD_NONE);
      }
    }
    dispatch_frame_events(*handler_, loop_);
    ASSERT_TRUE(frame_step(*handler_));
    ASSERT_LE(handler_->events.size(), kMaxWaitingEvents);
  }
  int frames = 0;
  while (!handler_->events.empty() && frames < 200) {
    dispatch_frame_events(*handler_, loop_);
    ASSERT_TRUE(frame_step(*handler_));
    ++frames;
  }
  EXPECT_TRUE(handler_->events.empty());
  tap("tab:Mods");
  EXPECT_EQ(front.tab, front::FrontTab::Mods);
}

TEST_F(FrontInput, OpeningAWorldShowsThatItIsConnectingThenWrapsAndLogsTheFailure) {
  const std::string address = "127.0.0.1:47811";
  handler_->hosting.worlds.world = {WorldList::Entry{"Far", WorldList::Remote{address}, {}, {}, 2}};
  std::optional<std::string> shown_while_connecting;
  const std::string store = (dir_.path() / "data" / "a-data-directory-with-a-rather-long-name" / "known-hosts").string();
  std::optional<ui::Response> row_while_connecting;
  handler_->hosting.connect = [&](const varnok::net::SocketAddr&, IdentityKey, std::string, cache::ContentCache,
                                  const std::optional<std::filesystem::path>&) -> Result<net::NetHandle, net::NetError> {
    shown_while_connecting = handler_->front_screen()->notice;
    row_while_connecting = map_.rects.at("world:0");
    net::NetError refusal;
    refusal.kind = net::NetError::Kind::FingerprintChanged;
    refusal.address = address;
    refusal.expected = std::string(64, 'a');
    refusal.actual = std::string(64, 'b');
    refusal.store = store;
    return refusal;
  };
  resume();
  turns(3);
  front::FrontScreen& front = *handler_->front_screen();
  front.notice = "an earlier failure";
  log::Capture capture;
  tap("world:0");
  ASSERT_EQ(front.selected_world, 0u);
  const ui::Response row = map_.rects.at("world:0");
  tap("Play");

  ASSERT_TRUE(shown_while_connecting);
  EXPECT_EQ(*shown_while_connecting, "connecting to `Far` (" + address + ")\u2026");
  // The line that comes and grows is drawn where it moves no row: the row under the pointer
  // stays where the pointer is.
  ASSERT_TRUE(row_while_connecting);
  const auto same_place = [](const ui::Response& a, const ui::Response& b) {
    return a.min.x == b.min.x && a.min.y == b.min.y && a.max.x == b.max.x && a.max.y == b.max.y;
  };
  EXPECT_TRUE(same_place(*row_while_connecting, row)) << row_while_connecting->min.y << " " << row.min.y;
  EXPECT_TRUE(same_place(map_.rects.at("world:0"), row)) << map_.rects.at("world:0").min.y << " " << row.min.y;
  ASSERT_TRUE(front.notice);
  EXPECT_TRUE(front.notice->starts_with("could not open `Far`: the certificate for " + address + " has CHANGED."))
      << *front.notice;
  // The whole text goes to the log at warn, a line an event.
  EXPECT_TRUE(warned_line_by_line(capture, *front.notice));
  EXPECT_NE(front.notice->find(store), std::string::npos);

  // Every line of it stays inside the panel.
  SDL_SetWindowSize(handler_->graphics()->window, 800, 600);
  turns(3);
  Image full = surface_picture();
  ASSERT_EQ(full.width, 800u);
  EXPECT_TRUE(gpu::testing::matches_reference(quarter(full), "client/program/testdata/front_refusal.png", 3, 0.99));
}

// What a newcomer meets hosting worlds: a new world with no mods folder names the folder, where
// the client looks and what to do, and the Mods tab says where it looked; a damaged world says
// what is wrong with its database; and forgetting a hosted world says the world is still there.
TEST_F(FrontInput, HostingFailuresNameTheirCauseAndForgetSaysTheWorldIsKept) {
  const std::filesystem::path data = handler_->hosting.data_dir;
  const std::filesystem::path cwd = std::filesystem::current_path();
  const std::filesystem::path corrupt = data / "worlds" / "corrupt" / "world.sqlite";
  std::string noise(4096, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  modload::testing::write_file(corrupt, noise);
  handler_->hosting.worlds.world = {WorldList::Entry{"Corrupt", WorldList::Local{"worlds/corrupt"}, {}, {}, 2}};
  // As the client's start lists the mods: from where `mods_path` resolves.
  handler_->hosting.mods.dir = cwd / "game";
  resume();
  turns(3);
  front::FrontScreen& front = *handler_->front_screen();
  log::Capture capture;

  tap("Create");
  turns();
  ASSERT_TRUE(front.notice);
  const std::string folder = (cwd / "game").string();
  EXPECT_TRUE(front.notice->starts_with("could not open `New World`: could not load mods: could not scan mod directory `" +
                                        folder + "`: No such file or directory.\nThere is no mods folder at `" + folder +
                                        "`."))
      << *front.notice;
  EXPECT_NE(front.notice->find("`mods_path` in client.toml (now `game`), looked for at `"), std::string::npos)
      << *front.notice;
  EXPECT_NE(front.notice->find(", then `" + folder + "`. Make that folder and put the mods in it"), std::string::npos)
      << "beside the program, then here: " << *front.notice;
  EXPECT_TRUE(warned_line_by_line(capture, *front.notice)) << "and the log has all of it";
  tap("tab:Mods");
  EXPECT_NE(std::find(map_.texts.begin(), map_.texts.end(),
                      "No mods installed: there is no mods folder at `" + folder +
                          "` (`mods_path` in client.toml). To host worlds, make it and put mods in it, one folder "
                          "each. A client with none can still join servers."),
            map_.texts.end());
  tap("tab:Play");

  tap("world:0");
  tap("Play");
  turns();
  ASSERT_TRUE(front.notice);
  EXPECT_TRUE(front.notice->starts_with("could not open `Corrupt`: world database at `" +
                                        (data / "worlds/corrupt/world.sqlite").string() + "`: "))
      << *front.notice;
  EXPECT_NE(front.notice->find("file is not a database"), std::string::npos) << *front.notice;
  EXPECT_NE(front.notice->find(".\nThe world's database is damaged. Put back a copy of the world's folder `" +
                               (data / "worlds/corrupt").string() +
                               "` from a backup, or select the world and press Forget to take it off the list (the "
                               "folder stays on disk), then create a new one."),
            std::string::npos)
      << "and the way out: " << *front.notice;

  tap("world:0");
  tap("Forget");
  ASSERT_TRUE(front.notice);
  EXPECT_EQ(*front.notice, "`Corrupt` is off the list, and not deleted: the world is still in its folder, `" +
                               (data / "worlds/corrupt").string() +
                               "`. Delete that folder to remove it for good; to list it again, add it back to `" +
                               (data / "worlds.toml").string() + "` by hand.");
  EXPECT_TRUE(std::filesystem::exists(corrupt));
  EXPECT_TRUE(handler_->hosting.worlds.world.empty());
}

// A world last played with a mod no folder has (a misspelt id): selecting it switches the
// installed mods as the world had them, the Play tab says it loads none, the question says it
// would be played with no mods at all, in a box wide enough for its lines, and Play anyway
// opens it with none, as said, and says so in the window. The world's list keeps the missing
// id, and the switches for new worlds stay on.
TEST_F(FrontInput, PlayAnywayOpensAWorldWithTheModsTheQuestionNamed) {
  const std::filesystem::path mods = dir_.path() / "game";
  modload::testing::write_file(mods / "flat/mod.toml", modload::testing::minimal_manifest("flat"));
  modload::testing::write_file(mods / "flat/init.lua", "");
  handler_->hosting.mods = ModSelection::load(mods, handler_->hosting.data_dir / "mods.toml");
  ASSERT_EQ(handler_->hosting.mods.enabled_names(), std::vector<std::string>{"flat"});
  handler_->settings.mods_path = mods;
  handler_->hosting.worlds.world = {WorldList::Entry{"Misspelt", WorldList::Local{"worlds/misspelt"}, {"falt"}, {}, 2}};
  std::optional<std::vector<std::string>> opened_with;
  ServerStarter real = handler_->hosting.start_server;
  handler_->hosting.start_server = [&opened_with, real](const IntegratedStart& start) {
    opened_with = start.enabled_mods;
    return real(start);
  };
  resume();
  turns(3);
  auto shown = [&](const std::string& line) {
    return std::find(map_.texts.begin(), map_.texts.end(), line) != map_.texts.end();
  };
  EXPECT_TRUE(shown("Loads: flat")) << "a new world's switches, before the world is picked";
  tap("world:0");
  turns();
  EXPECT_TRUE(shown("Loads no mods: an empty world"));
  tap("Play");
  EXPECT_TRUE(shown("It would be played with no mods at all."));
  EXPECT_TRUE(shown("Not installed: falt \u2014 no mod in the mods folder `" + mods.string() + "` has this id."));
  ImGuiWindow* box = ImGui::FindWindowByName("Different mods");
  ASSERT_NE(box, nullptr);
  EXPECT_GE(box->Size.x, 30 * ImGui::GetFontSize()) << "a box as wide as its buttons breaks every line";
  EXPECT_FALSE(opened_with);
  tap("Play anyway");
  turns();
  ASSERT_TRUE(opened_with);
  EXPECT_EQ(*opened_with, std::vector<std::string>{}) << "the world opened with the mods the question named";
  App* app = handler_->session();
  ASSERT_NE(app, nullptr);
  EXPECT_TRUE(std::any_of(app->notices.begin(), app->notices.end(),
                          [](const Notice& n) { return n.text == kNoModsNotice; }))
      << "the window says why the world is empty";
  ASSERT_EQ(handler_->hosting.worlds.world.size(), 1u);
  EXPECT_EQ(handler_->hosting.worlds.world[0].mods, std::vector<std::string>{"falt"})
      << "installing the missing mod brings it back";
  EXPECT_EQ(WorldList::load(handler_->hosting.data_dir / "worlds.toml").value().world.at(0).mods,
            std::vector<std::string>{"falt"});
  EXPECT_EQ(ModSelection::load(mods, handler_->hosting.data_dir / "mods.toml").enabled_names(),
            std::vector<std::string>{"flat"})
      << "the switches for new worlds are as they were";
}

// Picking a world switches the mods as it had them; a world created after that gets the
// switches for new worlds, not the picked world's.
TEST_F(FrontInput, CreateAfterPickingAWorldUsesTheNewWorldSwitches) {
  const std::filesystem::path mods = dir_.path() / "game";
  for (const char* id : {"flat", "hills"}) {
    modload::testing::write_file(mods / id / "mod.toml", modload::testing::minimal_manifest(id));
    modload::testing::write_file(mods / id / "init.lua", "");
  }
  handler_->hosting.mods = ModSelection::load(mods, handler_->hosting.data_dir / "mods.toml");
  handler_->settings.mods_path = mods;
  handler_->hosting.worlds.world = {WorldList::Entry{"Hills", WorldList::Local{"worlds/hills"}, {"hills"}, {}, 2}};
  resume();
  turns(3);
  tap("world:0");
  turns();
  EXPECT_EQ(handler_->hosting.mods.enabled_names(), std::vector<std::string>{"hills"});
  tap("Create");
  turns();
  ASSERT_EQ(handler_->hosting.worlds.world.size(), 2u) << "the world did not open";
  EXPECT_EQ(handler_->hosting.worlds.world[0].mods, (std::vector<std::string>{"flat", "hills"}));
}

// A player told there are no mods makes the folder, copies a mod in and presses Create again,
// without a restart: the new world loads the mod.
TEST_F(FrontInput, ModsCopiedInAfterAFailedCreateAreLoadedByTheNextCreate) {
  const std::filesystem::path mods = handler_->hosting.data_dir.parent_path() / "game";
  handler_->hosting.mods.dir = mods;
  resume();
  turns(3);
  front::FrontScreen& front = *handler_->front_screen();
  tap("Create");
  turns();
  ASSERT_TRUE(front.notice);
  EXPECT_NE(front.notice->find("There is no mods folder at"), std::string::npos) << *front.notice;

  modload::testing::write_file(mods / "flat" / "mod.toml", "id = \"flat\"\nname = \"Flat\"\nversion = \"0.1.0\"\n");
  modload::testing::write_file(mods / "flat" / "init.lua", "game.register_block{id = 'stone', name = 'Stone'}\n");
  tap("Create");
  turns();
  ASSERT_EQ(handler_->hosting.worlds.world.size(), 1u) << "the world did not open";
  EXPECT_EQ(handler_->hosting.worlds.world[0].mods, std::vector<std::string>{"flat"});
}

// A failed write of the world list after the front screen forgot a world is logged with the
// write's own error, not as a mod-settings save.
TEST_F(WindowHandler, AFailedWorldListSaveLogsTheErrorsOwnText) {
  handler_->hosting.worlds.world = {WorldList::Entry{"A", WorldList::Local{"worlds/a"}, {}, {}, 2},
                                    WorldList::Entry{"B", WorldList::Local{"worlds/b"}, {}, {}, 1}};
  // The data directory cannot be made while a file stands in its place.
  modload::testing::write_file(handler_->hosting.data_dir, "not a directory");
  resume();
  front::WidgetMap map;
  front::set_widget_map(&map);
  for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(frame_step(*handler_));
  log::Capture capture;
  map.force_click = {"world:1"};
  ASSERT_TRUE(frame_step(*handler_));
  map.force_click = {"Forget"};
  ASSERT_TRUE(frame_step(*handler_));
  front::set_widget_map(nullptr);
  ASSERT_EQ(handler_->hosting.worlds.world.size(), 1u);
  EXPECT_TRUE(handler_->unsaved.world_list);

  auto again = handler_->hosting.worlds.save(handler_->hosting.data_dir / "worlds.toml");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(capture.with_message(again.error().to_string()).size(), 1u) << again.error().to_string();
  EXPECT_TRUE(capture.with_message("could not save a mod's settings for this world").empty());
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
    host(dir_.path() / "mods", "flat");
  }

  // The world hosted; relative to the working directory when relative, as the settings' world is.
  virtual std::filesystem::path world_dir() const { return dir_.path() / "worlds/flat"; }

  // Hosts a new world with the one mod `mod` of `mods_dir` and joins it.
  void host(const std::filesystem::path& mods_dir, const std::string& mod) {
    // What the client finds installed, and opens listed worlds with.
    handler_->hosting.mods = ModSelection::load(mods_dir, handler_->hosting.data_dir / "mods.toml");
    handler_->settings.mods_path = mods_dir;
    auto key = IdentityKey::load_or_create(handler_->hosting.identity_path);
    ASSERT_TRUE(key.ok());
    uuid_ = key->player_uuid();
    IntegratedStart start;
    start.world_dir = world_dir();
    start.mods_dir = mods_dir;
    start.data_dir = handler_->hosting.data_dir;
    start.view_distance = 2;
    start.vertical_view_distance = 2;
    start.enabled_mods = {mod};
    // The same terrain every run, for the pictures.
    start.seed = 7;
    start.host = uuid_;
    auto server = start_integrated_server(start);
    ASSERT_TRUE(server.ok()) << server.error().to_error().to_string();
    auto cache = cache::ContentCache::open(handler_->hosting.data_dir / "content");
    ASSERT_TRUE(cache.ok());
    auto session = net::connect_blocking(server->local_addr(), std::move(key).value(), "tester",
                                         std::move(cache).value(), std::nullopt, impair::ImpairSettings{},
                                         [](net::SessionStart s) { net::run_session(std::move(s)); });
    ASSERT_TRUE(session.ok()) << session.error().message();
    if (dedicated_) {
      dedicated_->emplace(std::move(server).value());
    } else {
      handler_->hosting.server.emplace(std::move(server).value());
    }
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

  // Joined, with ground meshed in front of the camera, then frame steps until nothing has
  // arrived or waited for meshing for 30 frames.
  ::testing::AssertionResult settle(App& app) {
    if (!step_until([&] { return app.body.has_value() && app.remesh_second.chunks > 0; })) {
      return ::testing::AssertionFailure() << "no body or no meshed chunk";
    }
    size_t held = 0;
    int quiet = 0;
    if (step_until([&] {
          // A frame applies the session's events for a share of its time only: none may be left over.
          bool still = app.world.remesh.empty() && app.world.remesh_now.empty() && !app.mesh_job &&
                       app.world.chunks.size() == held && !app.drain_cut_short;
          held = app.world.chunks.size();
          quiet = still ? quiet + 1 : 0;
          return quiet >= 30 && held > 0;
        })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "held " << app.world.chunks.size() << " remesh " << app.world.remesh.size()
                                         << " now " << app.world.remesh_now.size() << " job " << app.mesh_job.has_value();
  }

  // The session joined: its player is there.
  App* join() {
    handler_->resumed(loop_);
    App* app = handler_->session();
    if (app == nullptr) return nullptr;
    // A small window keeps the software rasteriser's frames short.
    SDL_SetWindowSize(handler_->graphics()->window, 320, 180);
    return step_until([&] { return app->body.has_value(); }) ? app : nullptr;
  }

  void window_event(SDL_Event event) { handler_->window_event(loop_, event); }
  void key(SDL_Scancode code, bool down) { window_event(key_event(code, down)); }

  void press_key(SDL_Scancode code) {
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.scancode = code;
    window_event(key);
    key.type = SDL_KEYUP;
    window_event(key);
  }

  // The pointer moved to `at` (in the interface's points) and the left button pressed or let go
  // there, as the window reports them.
  void pointer(ImVec2 at, std::optional<bool> down) {
    WindowGraphics& g = *handler_->graphics();
    const float to_window = g.ui->pixels_per_point();
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = static_cast<int32_t>(at.x * to_window);
    event.motion.y = static_cast<int32_t>(at.y * to_window);
    window_event(event);
    if (!down) return;
    event = SDL_Event{};
    event.type = *down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.x = static_cast<int32_t>(at.x * to_window);
    event.button.y = static_cast<int32_t>(at.y * to_window);
    window_event(event);
  }

  // One frame in which the interface reports `names` clicked.
  void click(std::set<std::string> names) {
    map_.force_click = std::move(names);
    ASSERT_TRUE(frame_step(*handler_));
    map_.force_click.clear();
  }

  // The pause menu's "Leave world"; the next frame shows the front screen.
  void leave(App& app) {
    if (!app.paused) {
      press_key(SDL_SCANCODE_ESCAPE);
      ASSERT_TRUE(frame_step(*handler_));
    }
    click({"Leave world"});
    ASSERT_TRUE(frame_step(*handler_));
  }

  // From the front screen: the listed world in row `row` played; the new session once its
  // player is there.
  App* play_listed(size_t row) {
    if (handler_->front_screen() == nullptr) return nullptr;
    click({"world:" + std::to_string(row)});
    click({"Play"});
    // The front screen shows for a frame that it opens the world, then opens it.
    for (int frame = 0; frame < 3 && handler_->session() == nullptr; ++frame) {
      if (!frame_step(*handler_)) return nullptr;
    }
    App* app = handler_->session();
    if (app == nullptr) return nullptr;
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
  // Set by a fixture whose world is a server of its own that the client only joins, as a
  // dedicated server's: the server is kept here, and the client hosts nothing.
  std::optional<ServerHandle>* dedicated_ = nullptr;
  front::WidgetMap map_;
  struct MapScope {
    explicit MapScope(front::WidgetMap* map) { front::set_widget_map(map); }
    ~MapScope() { front::set_widget_map(nullptr); }
  } map_scope_{&map_};
};

// A slider dragged in the in-game settings is written to client.toml in that frame, handed
// back with the settings when the world is left, and heard in the next world.
TEST_F(HostedWorld, VolumesMovedInTheSettingsPanelAreSavedAndCarriedIntoTheNextWorld) {
  handler_->hosting.worlds.world = {WorldList::Entry{"Flat", WorldList::Local{world_dir()}, {"flat"}, {}, 1}};
  App* app = join();
  ASSERT_NE(app, nullptr);
  ASSERT_NE(app->audio, nullptr);
  const float before = app->audio->volumes.master;

  // Escape pauses; the pause menu's "Settings" opens the panel.
  press_key(SDL_SCANCODE_ESCAPE);
  ASSERT_TRUE(frame_step(*handler_));
  ASSERT_TRUE(app->paused);
  click({"Settings"});
  ASSERT_TRUE(frame_step(*handler_));
  ASSERT_TRUE(app->settings_open);
  ASSERT_TRUE(map_.rects.contains("master"));

  // Press the master slider a quarter of the way along.
  const std::filesystem::path toml = dir_.path() / "client.toml";
  ASSERT_FALSE(std::filesystem::exists(toml));
  const ui::Response slider = map_.rects.at("master");
  const ImVec2 at{slider.min.x + (slider.max.x - slider.min.x) * 0.25f, (slider.min.y + slider.max.y) * 0.5f};
  pointer(at, std::nullopt);
  ASSERT_TRUE(frame_step(*handler_));
  pointer(at, true);
  ASSERT_TRUE(frame_step(*handler_));
  const float moved = app->audio->volumes.master;
  EXPECT_LT(moved, before);
  auto saved = config::parse_config(toml);
  ASSERT_TRUE(saved.ok()) << "client.toml is written in the frame of the change";
  EXPECT_EQ(saved->volumes.master, moved);
  EXPECT_EQ(saved->volumes.buses, app->audio->volumes.buses);

  // Frames without a change write nothing.
  pointer(at, false);
  ASSERT_TRUE(frame_step(*handler_));
  std::filesystem::remove(toml);
  ASSERT_TRUE(frame_step(*handler_));
  EXPECT_FALSE(std::filesystem::exists(toml));

  leave(*app);
  ASSERT_NE(handler_->front_screen(), nullptr);
  EXPECT_EQ(handler_->settings.volumes.master, moved);

  App* next = play_listed(0);
  ASSERT_NE(next, nullptr);
  ASSERT_NE(next->audio, nullptr);
  EXPECT_EQ(next->audio->volumes.master, moved);
}

// The first start lists the configured world (relative to the working directory); opened from
// the front screen it is that world, not a new one under the data directory: a block the player
// had built there is still there.
class FirstStart : public HostedWorld {
 protected:
  std::filesystem::path world_dir() const override { return "singleplayer"; }
  // Saying "build" in the chat puts a stone block on the ground at (2, 0, 2).
  std::string mod_script() const override {
    return HostedWorld::mod_script() + R"(
game.register_on_chat(function(e)
  if e.text == 'build' then
    game.set_block({x = 2, y = 0, z = 2}, 'flat:stone')
    return false
  end
end)
)";
  }
  // The material the session's mirror holds at block (2, 0, 2), if its chunk is there.
  static std::optional<MaterialId> built(const App& app) {
    auto chunk = app.world.chunks.find(ChunkPos{0, 0, 0});
    if (chunk == app.world.chunks.end()) return std::nullopt;
    return chunk->second.cell_material(CellPos{7, 1, 7});
  }
};

TEST_F(FirstStart, TheListedWorldOpensAsTheSameWorld) {
  const std::filesystem::path list = handler_->hosting.data_dir / "worlds.toml";
  ASSERT_TRUE(list_first_world(handler_->hosting.worlds, list, world_dir(), handler_->hosting.mods));
  ASSERT_EQ(handler_->hosting.worlds.world.size(), 1u);
  EXPECT_EQ(handler_->hosting.worlds.world[0].name, "singleplayer");

  App* app = join();
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(step_until([&] { return built(*app).has_value(); }));
  const MaterialId air = *built(*app);
  app->chat_input = "build";
  app->submit_chat();
  ASSERT_TRUE(step_until([&] { return built(*app).value_or(air) != air; })) << "the block is built";
  const MaterialId stone = *built(*app);
  leave(*app);
  ASSERT_NE(handler_->front_screen(), nullptr);

  App* again = play_listed(0);
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(handler_->hosting.server);
  EXPECT_EQ(std::filesystem::canonical(handler_->hosting.server->world_path()),
            std::filesystem::canonical(dir_.path() / "singleplayer"));
  EXPECT_FALSE(std::filesystem::exists(handler_->hosting.data_dir / "singleplayer")) << "no new world was made";
  ASSERT_TRUE(step_until([&] { return built(*again).has_value(); }));
  EXPECT_EQ(*built(*again), stone) << "the block built before is still there";
}

// A list from before the first start recorded its world absolute, opened by a client of that
// time: the entry names the configured world relatively, and opening it made a new world under
// the data directory. Play on it says so and lists the first start's world beside it, selected;
// Play again opens that one.
TEST_F(FirstStart, AnEntryThatMadeAWorldUnderTheDataDirectoryOffersTheFirstStartsWorld) {
  App* app = join();
  ASSERT_NE(app, nullptr);
  const WorldList::Entry old{"singleplayer", WorldList::Local{"singleplayer"}, {"flat"}, {}, 5};
  handler_->hosting.worlds.world = {old};
  const std::filesystem::path made = handler_->hosting.data_dir / "singleplayer";
  modload::testing::write_file(made / "world.sqlite", "");
  leave(*app);
  front::FrontScreen* front = handler_->front_screen();
  ASSERT_NE(front, nullptr);

  EXPECT_EQ(play_listed(0), nullptr) << "neither world opens on that Play";
  ASSERT_EQ(handler_->front_screen(), front);
  const std::filesystem::path first = std::filesystem::absolute(dir_.path() / "singleplayer").lexically_normal();
  const std::filesystem::path under_data = std::filesystem::absolute(made).lexically_normal();
  ASSERT_TRUE(front->notice);
  EXPECT_EQ(*front->notice,
            "`singleplayer` was listed by an older version as `singleplayer`, and opening it made a new world under "
            "the data directory, `" + under_data.string() + "`, instead of opening `" + first.string() +
                "`. Both are listed now: `singleplayer` keeps the one under the data directory, and `singleplayer "
                "(2)` (selected) is the world first listed. Press Play to open the selected one.");
  auto listed = WorldList::load(handler_->hosting.data_dir / "worlds.toml");
  ASSERT_TRUE(listed.ok());
  const std::vector<WorldList::Entry> expected = {
      {"singleplayer", WorldList::Local{under_data}, {"flat"}, {}, 5},
      {"singleplayer (2)", WorldList::Local{first}, {"flat"}, {}, 5},
  };
  EXPECT_EQ(listed->world, expected);
  EXPECT_EQ(front->worlds, expected);
  ASSERT_EQ(front->selected_world, 1u);

  App* again = play_listed(1);
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(handler_->hosting.server);
  EXPECT_EQ(std::filesystem::canonical(handler_->hosting.server->world_path()),
            std::filesystem::canonical(dir_.path() / "singleplayer"));
  EXPECT_EQ(std::filesystem::file_size(made / "world.sqlite"), 0u) << "the other world is left as it was";
}

TEST_F(HostedWorld, TheFirstResumeEntersTheWorldAndTheFramesShowIt) {
  std::filesystem::path trace = dir_.path() / "frames.csv";
  std::filesystem::path physics = dir_.path() / "physics.log";
  ::setenv("VARNOK_TRACE_FRAMES", trace.c_str(), 1);
  ::setenv("VARNOK_TRACE_PHYSICS", physics.c_str(), 1);
  log::Capture capture;
  handler_->resumed(loop_);
  ::unsetenv("VARNOK_TRACE_FRAMES");
  ::unsetenv("VARNOK_TRACE_PHYSICS");
  ASSERT_FALSE(handler_->start_error);
  // Each trace is opened once, as the world is entered.
  EXPECT_EQ(capture.with_message("logging every frame").size(), 1u);
  EXPECT_EQ(capture.with_message("tracing physics per tick").size(), 1u);
  App* app = handler_->session();
  ASSERT_NE(app, nullptr);
  EXPECT_FALSE(handler_->parked);
  EXPECT_EQ(app->present_mode, "on (Fifo)");
  // A small window keeps the software rasteriser's frames short.
  SDL_SetWindowSize(handler_->graphics()->window, 320, 180);
  ASSERT_TRUE(settle(*app));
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
  EXPECT_NE(modload::read_whole_file(physics).value_or("").find(" client_tick "), std::string::npos);
}

TEST_F(HostedWorld, TheLeftButtonIsBoundThroughTheSettingsPanelAndTheCursorStaysFree) {
  handler_->resumed(loop_);
  App* app = handler_->session();
  ASSERT_NE(app, nullptr);
  front::WidgetMap map;
  front::set_widget_map(&map);
  auto send = [&](SDL_Event e) { handler_->window_event(loop_, e); };
  SDL_Event f1{};
  f1.type = SDL_KEYDOWN;
  f1.key.keysym.scancode = SDL_SCANCODE_F1;
  send(f1);
  f1.type = SDL_KEYUP;
  send(f1);
  ASSERT_TRUE(app->settings_open);
  EXPECT_FALSE(handler_->input.cursor_grabbed);
  for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(frame_step(*handler_));
  ASSERT_TRUE(map.rects.contains("rebind:engine:dig"));

  // The pointer goes to the action's key, the wheel scrolling the panel until
  // the key is in view under it.
  const float ppp = handler_->graphics()->ui->pixels_per_point();
  SDL_Event e{};
  for (int tries = 0; tries < 40 && !map.rects.at("rebind:engine:dig").hovered; ++tries) {
    const ui::Response key = map.rects.at("rebind:engine:dig");
    e = SDL_Event{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = static_cast<int>((key.min.x + key.max.x) / 2 * ppp);
    e.motion.y = static_cast<int>((key.min.y + key.max.y) / 2 * ppp);
    send(e);
    ASSERT_TRUE(frame_step(*handler_));
    if (map.rects.at("rebind:engine:dig").hovered) break;
    // Out of view: the wheel turns over the middle of the panel.
    SDL_Event middle = e;
    middle.motion.y = 360;
    send(middle);
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = -1;
    wheel.wheel.preciseY = -1.0f;
    send(wheel);
    ASSERT_TRUE(frame_step(*handler_));
  }
  ASSERT_TRUE(map.rects.at("rebind:engine:dig").hovered);

  // A click on it arms the capture.
  auto click = [&](uint8_t button, uint32_t type) {
    SDL_Event c{};
    c.type = type;
    c.button.button = button;
    c.button.x = e.motion.x;
    c.button.y = e.motion.y;
    send(c);
    ASSERT_TRUE(frame_step(*handler_));
  };
  click(SDL_BUTTON_LEFT, SDL_MOUSEBUTTONDOWN);
  click(SDL_BUTTON_LEFT, SDL_MOUSEBUTTONUP);
  ASSERT_EQ(app->rebind_action, "engine:dig");

  // The next left press, over the same key of the panel, is the binding: the
  // panel does not take it as a click that arms the capture again, and the
  // game does not take the cursor.
  click(SDL_BUTTON_LEFT, SDL_MOUSEBUTTONDOWN);
  click(SDL_BUTTON_LEFT, SDL_MOUSEBUTTONUP);
  EXPECT_FALSE(app->rebind_action);
  ASSERT_TRUE(app->keys.user.bound.contains("engine:dig"));
  EXPECT_EQ(app->keys.user.bound.at("engine:dig"), Binding::of_mouse(button_from_sdl(SDL_BUTTON_LEFT)));
  EXPECT_TRUE(app->settings_open);
  EXPECT_FALSE(handler_->input.cursor_grabbed);
  EXPECT_FALSE(handler_->input.dig_held) << "the click did not reach the world";

  // Any of the other buttons is taken the same way.
  app->start_rebind("engine:place");
  click(SDL_BUTTON_X2, SDL_MOUSEBUTTONDOWN);
  click(SDL_BUTTON_X2, SDL_MOUSEBUTTONUP);
  EXPECT_EQ(app->keys.user.bound.at("engine:place"), Binding::of_mouse(button_from_sdl(SDL_BUTTON_X2)));
  EXPECT_FALSE(handler_->input.cursor_grabbed);
  front::set_widget_map(nullptr);
}

// Frames slowed to 150 ms each on the frame step's own clock: the simulation's step stays
// capped, but the overlay and the frame trace read the real interval.
TEST_F(HostedWorld, TheFrameRateReadoutsShowTheRealIntervals) {
  std::filesystem::path trace = dir_.path() / "frames.csv";
  auto now = std::chrono::steady_clock::now();
  handler_->clock = [&now] { return now += std::chrono::milliseconds(150); };
  ::setenv("VARNOK_TRACE_FRAMES", trace.c_str(), 1);
  handler_->resumed(loop_);
  ::unsetenv("VARNOK_TRACE_FRAMES");
  App* app = handler_->session();
  ASSERT_NE(app, nullptr);
  SDL_SetWindowSize(handler_->graphics()->window, 160, 90);
  // Joined, with ground meshed: a frame takes only a share of the session's events and of the
  // edits, so the world may wait a few frames after the body.
  ASSERT_TRUE(step_until([&] { return app->body.has_value() && app->remesh_second.chunks > 0; }));
  // More than a second of frames, so the slowest frame of a whole second is known.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(frame_step(*handler_));

  std::vector<std::string> lines = app->debug_overlay_text();
  ASSERT_GE(lines.size(), 12u);
  EXPECT_TRUE(lines[0].starts_with("7 fps \u00b7 ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("worst frame 150.0 ms (7 fps) ")) << lines[1];
  // The status line follows the connection instead of saying "connecting…" all session.
  std::string address = handler_->hosting.server->local_addr().to_string();
  EXPECT_EQ(app->status, "joined " + address);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(app->status + " on "); }), 1);

  handler_->exiting(loop_);
  std::istringstream rows(modload::read_whole_file(trace).value_or(""));
  std::string row;
  std::getline(rows, row);  // the header
  int presented = 0, world_recorded = 0, world_replayed = 0;
  for (; std::getline(rows, row);) {
    std::vector<std::string> columns;
    std::istringstream cells(row);
    for (std::string cell; std::getline(cells, cell, ',');) columns.push_back(cell);
    ASSERT_EQ(columns.size(), 38u) << row;
    // The world pass's time on each thread, as the frames drew it (real time, not the clock).
    world_recorded += std::stod(columns[36]) > 0;
    world_replayed += std::stod(columns[37]) > 0;
    if (columns[3] != "1") continue;
    ++presented;
    EXPECT_EQ(columns[2], "150.000") << row;  // dt_ms
    EXPECT_EQ(columns[11], "7") << row;       // fps
  }
  EXPECT_GE(presented, 10);
  // The ten frames after joining draw the world; a row shows the passes replayed by then, so
  // the last frame's may come with no row.
  EXPECT_GE(world_recorded, 8);
  EXPECT_GE(world_replayed, 8);
}

TEST_F(HostedWorld, EscapePausesAndEscapeAgainResumes) {
  handler_->resumed(loop_);
  App* app = handler_->session();
  ASSERT_NE(app, nullptr);
  SDL_SetWindowSize(handler_->graphics()->window, 320, 180);
  ASSERT_TRUE(step_until([&] { return app->body.has_value(); }));
  auto escape = [&] {
    for (bool down : {true, false}) handler_->window_event(loop_, key_event(SDL_SCANCODE_ESCAPE, down, SDLK_ESCAPE));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(frame_step(*handler_));
  };
  escape();
  ASSERT_TRUE(app->paused);
  EXPECT_FALSE(handler_->input.cursor_grabbed);
  // The pause menu has had the keyboard for a few frames; Escape still reaches the game.
  escape();
  EXPECT_FALSE(app->paused);
  escape();
  EXPECT_TRUE(app->paused);
}

// The window loop itself, on the frame step's own clock: a frame reads it once and moves it on
// by a millisecond, and the loop's rests move it by the time they wait. The player plays, turns
// to another window, comes back and pauses, resumes, and the window is hidden; each stage lasts
// a span of that clock (or until it has drawn far too many frames to be paced).
TEST_F(HostedWorld, TheLoopPacesFramesNobodyNeedsAndDrawsPlayContinuously) {
  using namespace std::chrono_literals;
  App* app = join();
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(settle(*app));

  struct Stage {
    const char* what;
    std::chrono::milliseconds span;
    std::function<void()> begin;
    uint64_t frames = 0;
  };
  auto push_window = [](uint8_t what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    SDL_PushEvent(&e);
  };
  auto push_escape = [] {
    for (bool down : {true, false}) {
      SDL_Event e = key_event(SDL_SCANCODE_ESCAPE, down, SDLK_ESCAPE);
      SDL_PushEvent(&e);
    }
  };
  std::vector<gpu::PassCost> paused_passes;
  std::vector<Stage> stages = {
      {"playing", 100ms, [] {}},
      {"without focus", 2s, [&] { push_window(SDL_WINDOWEVENT_FOCUS_LOST); }},
      {"paused", 20s, [&] {
         push_window(SDL_WINDOWEVENT_FOCUS_GAINED);
         push_escape();
         handler_->graphics()->gpu->queue.record_pass_costs(true);
       }},
      {"resumed", 100ms, [&] {
         paused_passes = handler_->graphics()->gpu->queue.take_pass_costs();
         handler_->graphics()->gpu->queue.record_pass_costs(false);
         push_escape();
       }},
      {"hidden", 10s, [&] {
         handler_->hidden_window = false;
         SDL_HideWindow(handler_->graphics()->window);
       }},
  };
  const uint64_t most = 150;
  size_t stage = 0;
  auto now = std::chrono::steady_clock::now();
  handler_->last_frame_at = now;
  auto stage_end = now + stages[0].span;
  uint64_t stage_start = handler_->presented_frames;
  bool quit = false;
  handler_->clock = [&] {
    now += 1ms;
    if (quit) return now;
    const uint64_t drawn = handler_->presented_frames - stage_start;
    if (now < stage_end && drawn < most) return now;
    stages[stage].frames = drawn;
    if (++stage == stages.size()) {
      SDL_Event e{};
      e.type = SDL_QUIT;
      SDL_PushEvent(&e);
      quit = true;
      return now;
    }
    stages[stage].begin();
    stage_end = now + stages[stage].span;
    stage_start = handler_->presented_frames;
    return now;
  };
  std::chrono::milliseconds rested{0};
  handler_->wait_for_event = [&](std::chrono::milliseconds most_wait) {
    SDL_PumpEvents();
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return true;
    now += most_wait;
    rested += most_wait;
    return false;
  };
  run_event_loop(*handler_);
  ASSERT_EQ(stage, stages.size());

  // A frame a millisecond while played: nothing holds the loop back.
  EXPECT_GE(stages[0].frames, 90u) << stages[0].what;
  EXPECT_GE(stages[3].frames, 90u) << stages[3].what;
  // A live world without focus draws ten times a second, after the frames that settle the
  // focus change.
  EXPECT_GE(stages[1].frames, 15u) << stages[1].what;
  EXPECT_LE(stages[1].frames, 30u) << stages[1].what;
  // Standing still behind the pause menu: once a second, and the world itself drawn only in
  // the frames that settled the input; the rest show the picture kept from them.
  EXPECT_GE(stages[2].frames, 15u) << stages[2].what;
  EXPECT_LE(stages[2].frames, 30u) << stages[2].what;
  const auto world_passes = std::count_if(paused_passes.begin(), paused_passes.end(),
                                          [](const gpu::PassCost& pass) { return pass.label == "world"; });
  EXPECT_GE(world_passes, 1);
  EXPECT_LE(world_passes, 10);
  // Hidden: nothing drawn. Over the paced stages the loop mostly waited.
  EXPECT_EQ(stages[4].frames, 0u) << stages[4].what;
  EXPECT_GE(rested, (2s + 20s + 10s) * 8 / 10);
}

// A world the client joins without hosting it, as it joins a dedicated server.
class JoinedServer : public HostedWorld {
 protected:
  void SetUp() override {
    dedicated_ = &server_;
    HostedWorld::SetUp();
  }
  void TearDown() override {
    HostedWorld::TearDown();
    server_.reset();
  }
  std::optional<ServerHandle> server_;
};

// Behind the pause menu over a server's world, which goes on without the player, the loop draws
// a frame a second (the world in each: it may have changed) and rests in between, as it does over
// a hosted world standing still.
TEST_F(JoinedServer, BehindThePauseMenuTheLoopRestsAsOverAHostedWorld) {
  using namespace std::chrono_literals;
  App* app = join();
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(settle(*app));
  ASSERT_FALSE(handler_->hosting.server.has_value());

  auto push_escape = [] {
    for (bool down : {true, false}) {
      SDL_Event e = key_event(SDL_SCANCODE_ESCAPE, down, SDLK_ESCAPE);
      SDL_PushEvent(&e);
    }
  };
  auto now = std::chrono::steady_clock::now();
  handler_->last_frame_at = now;
  bool paused_once = false;
  bool quit = false;
  auto paused_end = now;
  uint64_t paused_start = 0;
  uint64_t paused_frames = 0;
  bool still_paused = false;
  std::chrono::milliseconds rested{0};
  handler_->clock = [&] {
    now += 1ms;
    if (quit) return now;
    if (!paused_once) {
      paused_once = true;
      push_escape();
      paused_end = now + 20s;
      paused_start = handler_->presented_frames;
    } else if (now >= paused_end || handler_->presented_frames - paused_start > 150) {
      paused_frames = handler_->presented_frames - paused_start;
      still_paused = app->paused;
      SDL_Event e{};
      e.type = SDL_QUIT;
      SDL_PushEvent(&e);
      quit = true;
    }
    return now;
  };
  handler_->wait_for_event = [&](std::chrono::milliseconds most_wait) {
    SDL_PumpEvents();
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return true;
    now += most_wait;
    if (quit) return false;
    rested += most_wait;
    return false;
  };
  run_event_loop(*handler_);
  ASSERT_TRUE(quit);
  EXPECT_TRUE(still_paused);
  // The frames that settle the Escape, then one a second.
  EXPECT_GE(paused_frames, 15u);
  EXPECT_LE(paused_frames, 30u);
  EXPECT_GE(rested, 20s * 8 / 10);
}

// Entering a world after the draw mode and vsync were changed on the front screen builds the
// renderer once for the new mode and presents as the new setting says. A renderer that cannot be
// built for the new mode leaves the session the one it had, said once, and the next world tries
// again.
TEST_F(HostedWorld, EnteringAWorldFollowsTheDrawModeAndKeepsTheLastRendererWhenTheNewOneFails) {
  App* app = join();
  ASSERT_NE(app, nullptr);
  leave(*app);
  ASSERT_NE(handler_->front_screen(), nullptr);
  ASSERT_TRUE(handler_->parked.has_value());
  ASSERT_EQ(handler_->parked->render_mode, config::RenderMode::Textured);

  std::vector<uint8_t> built;
  bool fail = true;
  handler_->build_renderer = [&](render::Gpu gpu, uint8_t mode, uint32_t width, uint32_t height) {
    built.push_back(mode);
    if (fail) panic("the wireframe pipeline did not link");
    return render::Renderer::create(std::move(gpu), mode, width, height);
  };
  handler_->settings.render_mode = config::RenderMode::Wireframe;
  handler_->settings.vsync = false;
  auto enter = [&]() -> App* {
    host(dir_.path() / "mods", "flat");
    if (!handler_->pending_session) return nullptr;
    net::NetHandle session = std::move(*handler_->pending_session);
    handler_->pending_session.reset();
    enter_world(*handler_, std::move(session));
    return handler_->session();
  };

  {
    log::Capture capture;
    app = enter();
    ASSERT_NE(app, nullptr);
    const auto said = capture.with_message("could not switch draw mode; keeping the last one");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].level, log::Level::Warn);
    EXPECT_NE(said[0].field("err").value_or("").find("the wireframe pipeline did not link"), std::string::npos);
  }
  EXPECT_EQ(built, std::vector<uint8_t>{2});
  ASSERT_NE(app->owned_renderer(), nullptr);
  EXPECT_EQ(app->owned_renderer()->render_mode, 0) << "the session draws with the last renderer";
  EXPECT_EQ(handler_->present_label_text, "OFF (auto)") << "vsync follows the setting all the same";
  ASSERT_TRUE(step_until([&] { return app->body.has_value(); }));
  ASSERT_TRUE(frame_step(*handler_));

  // Parked again as what it is, so the next world tries the new mode once more.
  leave(*app);
  ASSERT_TRUE(handler_->parked.has_value());
  EXPECT_EQ(handler_->parked->render_mode, config::RenderMode::Textured);
  fail = false;
  app = enter();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(built, (std::vector<uint8_t>{2, 2}));
  EXPECT_EQ(app->owned_renderer()->render_mode, 2);
  ASSERT_TRUE(step_until([&] { return app->body.has_value(); }));

  // A third world in the same mode builds nothing.
  leave(*app);
  EXPECT_EQ(handler_->parked->render_mode, config::RenderMode::Wireframe);
  app = enter();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(built.size(), 2u);
}

// The repository's example mod, as the README tells a newcomer to play it.
class ExampleWorld : public HostedWorld {
 protected:
  void SetUp() override {
    WindowHandler::SetUp();
    host(gpu::testing::source_path("examples"), "meadow");
    handler_->hosting.worlds.world = {WorldList::Entry{"Meadow", WorldList::Local{world_dir()}, {"meadow"}, {}, 1}};
  }

  // The units in hotbar slot `slot` (from 0).
  static uint32_t units_in(const App& app, size_t slot) {
    const auto& hotbar = app.pushed.hotbar;
    return slot < hotbar.size() && hotbar[slot] ? hotbar[slot]->units : 0;
  }
  static std::vector<uint32_t> hotbar_units(const App& app) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < app.pushed.hotbar.size(); ++i) out.push_back(units_in(app, i));
    return out;
  }

  // Joined, with the starting blocks in the hotbar and the ground around meshed.
  ::testing::AssertionResult entered(App* app) {
    if (app == nullptr) return ::testing::AssertionFailure() << "no session";
    // A direct start asks for the cursor, which the offscreen driver cannot give; a desktop does.
    handler_->input.cursor_grabbed = true;
    if (!step_until([&] { return units_in(*app, 0) > 0; })) return ::testing::AssertionFailure() << "no gift";
    return settle(*app);
  }

  // The welcome line has had its time on the session's clock, however long the frames took.
  void let_chat_fade(App& app) {
    const auto later = app.clock() + std::chrono::seconds(6);
    app.clock = [later] { return later; };
  }

  // A frame at `width` x `height`, after the surface has followed the window.
  Image picture_at(int width, int height) {
    SDL_SetWindowSize(handler_->graphics()->window, width, height);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(frame_step(*handler_));
    Image picture = surface_picture();
    EXPECT_EQ(picture.width, static_cast<uint32_t>(width));
    return picture;
  }

  // The part of `full` from (x, y), `width` x `height`.
  static Image crop(const Image& full, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    Image out;
    out.width = width;
    out.height = height;
    for (uint32_t row = 0; row < height; ++row) {
      const auto* from = full.rgba.data() + (static_cast<size_t>(y + row) * full.width + x) * 4;
      out.rgba.insert(out.rgba.end(), from, from + static_cast<size_t>(width) * 4);
    }
    return out;
  }

  // The log block nearest the eye among the held chunks, if any: a tree's trunk.
  static std::optional<std::array<double, 3>> nearest_log(const App& app, MaterialId log) {
    const std::array<double, 3> at = feet(app);
    std::optional<std::array<double, 3>> best;
    double best_distance = 0;
    for (const auto& [pos, chunk] : app.world.chunks) {
      for (int32_t i = 0; i < 16 * 16 * 16; ++i) {
        const int32_t bx = i % 16, by = i / 16 % 16, bz = i / 256;
        if (chunk.cell_material(CellPos{3 * bx + 1, 3 * by + 1, 3 * bz + 1}) != log) continue;
        const std::array<double, 3> block{pos.x * 16.0 + bx + 0.5, pos.y * 16.0 + by + 0.5, pos.z * 16.0 + bz + 0.5};
        const double d = std::hypot(block[0] - at[0], block[2] - at[2]);
        if (!best || d < best_distance || (d == best_distance && block[1] < (*best)[1])) {
          best = block;
          best_distance = d;
        }
      }
    }
    return best;
  }

};

// What a newcomer meets in the first minute, in one session: textured hills under the day sky
// and the hotbar the mod's HUD script draws along the bottom (the starting blocks, the first slot
// framed, each block's count beside its icon, the selected stack's name above); a tree the mod
// scattered on the grass, with the view turned towards the nearest trunk; and the inventory
// dialog that E, the key the mod's action suggests, opens over the bag and the hotbar. Escape
// closes it, and the mod heard that it did: E opens it again.
TEST_F(ExampleWorld, TheHotbarATreeAndTheInventoryOnE) {
  App* app = join();
  ASSERT_TRUE(entered(app));
  EXPECT_EQ(hotbar_units(*app), (std::vector<uint32_t>{864, 864, 864, 864, 432, 216, 0, 0, 0}));
  let_chat_fade(*app);
  const float yaw = app->yaw, pitch = app->pitch;
  Image picture = picture_at(960, 540);
  EXPECT_TRUE(gpu::testing::matches_reference(quarter(picture), "client/program/testdata/meadow_world.png", 8, 0.95));
  EXPECT_TRUE(
      gpu::testing::matches_reference(crop(picture, 240, 440, 480, 100), "client/program/testdata/meadow_hotbar.png", 8,
                                      0.97));

  // An empty slot selected is framed and stays empty: nothing in it looks like a stack.
  press_key(SDL_SCANCODE_9);
  ASSERT_TRUE(step_until([&] { return app->pushed.selected_slot == 8u; }));
  EXPECT_TRUE(gpu::testing::matches_reference(crop(picture_at(960, 540), 240, 440, 480, 100),
                                              "client/program/testdata/meadow_hotbar_empty_slot.png", 8, 0.97));
  press_key(SDL_SCANCODE_1);
  ASSERT_TRUE(step_until([&] { return app->pushed.selected_slot == 0u; }));

  ASSERT_TRUE(app->pushed.hotbar[4].has_value());
  const MaterialId log = app->pushed.hotbar[4]->material;
  const std::optional<std::array<double, 3>> trunk = nearest_log(*app, log);
  ASSERT_TRUE(trunk.has_value()) << "no tree in view";
  const std::array<double, 3> at = feet(*app);
  const double eye = at[1] + App::kEyeHeight / 3.0;
  const double dx = (*trunk)[0] - at[0], dz = (*trunk)[2] - at[2];
  // At the crown's foot, a little above the trunk's lowest block.
  app->yaw = static_cast<float>(std::atan2(-dx, dz));
  app->pitch = static_cast<float>(std::atan2((*trunk)[1] + 2.0 - eye, std::hypot(dx, dz)));
  EXPECT_TRUE(gpu::testing::matches_reference(picture_at(320, 180), "client/program/testdata/meadow_tree.png", 8, 0.95));

  app->yaw = yaw;
  app->pitch = pitch;
  press_key(SDL_SCANCODE_E);
  ASSERT_TRUE(step_until([&] { return app->open_dialogs.contains("meadow:inventory"); }));
  // The dialog's window, with the slots of the bag above and the hotbar's below.
  picture = picture_at(960, 540);
  EXPECT_TRUE(gpu::testing::matches_reference(crop(picture, 56, 12, 536, 432),
                                              "client/program/testdata/meadow_inventory.png", 8, 0.97));
  {
    // A stack's tooltip, over the first hotbar slot: framed, above the slot, clear of the lines
    // under the grid.
    const float to_points = 1.0f / handler_->graphics()->ui->pixels_per_point();
    pointer(ImVec2(115.0f * to_points, 295.0f * to_points), std::nullopt);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(frame_step(*handler_));
    EXPECT_TRUE(gpu::testing::matches_reference(crop(picture_at(960, 540), 56, 12, 536, 432),
                                                "client/program/testdata/meadow_inventory_tooltip.png", 8, 0.97));
    pointer(ImVec2(1.0f, 1.0f), std::nullopt);
  }
  press_key(SDL_SCANCODE_ESCAPE);
  ASSERT_TRUE(step_until([&] { return app->open_dialogs.empty(); }));
  EXPECT_FALSE(app->paused);
  handler_->input.cursor_grabbed = true;
  press_key(SDL_SCANCODE_E);
  EXPECT_TRUE(step_until([&] { return app->open_dialogs.contains("meadow:inventory"); }));
}

// Leaving and coming back: the player stands where they left, looks the same way, and the
// starting blocks were not given again.
TEST_F(ExampleWorld, ARejoiningPlayerIsBackWhereTheyLeftHoldingTheSameSlotWithTheGiftGivenOnce) {
  App* app = join();
  ASSERT_TRUE(entered(app));
  app->yaw = 2.2f;
  app->pitch = -0.3f;
  key(SDL_SCANCODE_W, true);
  ASSERT_TRUE(step_until([&] { return std::hypot(feet(*app)[0] - 0.5, feet(*app)[2] - 0.5) > 3.0; }));
  key(SDL_SCANCODE_W, false);
  // The lamps in the sixth slot in hand, and the body at rest: the server has both as the
  // client does.
  ASSERT_TRUE(app->pushed.hotbar[5].has_value());
  const MaterialId lamp = app->pushed.hotbar[5]->material;
  press_key(SDL_SCANCODE_6);
  const std::shared_ptr<SharedState>& server = handler_->hosting.server->shared();
  std::array<double, 3> left{};
  ASSERT_TRUE(step_until([&] {
    left = feet(*app);
    const Vec3& moving = app->body->body.vel;
    const std::optional<PlayerBody> there = server->player_body(uuid_);
    const std::optional<Stack> held = server->held_stacks(uuid_).first;
    if (!there || !held || held->material != lamp || app->pushed.selected_slot != 5u) return false;
    const int32_t chunk[3] = {there->chunk.x, there->chunk.y, there->chunk.z};
    double apart = 0;
    for (int a = 0; a < 3; ++a) apart = std::max(apart, std::abs(chunk[a] * 16.0 + there->body[a] / 3.0 - left[a]));
    // Friction leaves a speed that only tends to nought.
    const bool at_rest = std::abs(moving[0]) + std::abs(moving[1]) + std::abs(moving[2]) < 1e-6f;
    return app->body->body.on_ground && at_rest && apart < 1e-3;
  })) << "client feet at " << left[0] << ", " << left[1] << ", " << left[2];
  // The mod notes where everyone stands and what they hold every ten ticks: twenty more on the
  // server's clock and it has noted this.
  const std::shared_ptr<SimControl>& ticks = handler_->hosting.server->control();
  const uint64_t rested_at = ticks->current_tick();
  ASSERT_TRUE(step_until([&] { return ticks->current_tick() >= rested_at + 20; }));
  const float yaw = app->yaw, pitch = app->pitch;
  const std::vector<uint32_t> carried = hotbar_units(*app);
  leave(*app);
  ASSERT_NE(handler_->front_screen(), nullptr);

  App* again = play_listed(0);
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(step_until([&] { return std::hypot(feet(*again)[0] - left[0], feet(*again)[2] - left[2]) < 0.05; }))
      << "feet at " << feet(*again)[0] << ", " << feet(*again)[2] << "; left at " << left[0] << ", " << left[2];
  ASSERT_TRUE(settles_at(*again, left[1])) << "feet at " << feet(*again)[1] << "; left at " << left[1];
  EXPECT_NEAR(again->yaw, yaw, 2e-3);
  EXPECT_NEAR(again->pitch, pitch, 2e-3);
  ASSERT_TRUE(step_until([&] { return units_in(*again, 0) > 0; }));
  EXPECT_EQ(hotbar_units(*again), carried);
  EXPECT_TRUE(step_until([&] { return again->pushed.selected_slot == 5u; }, 5))
      << "the selected slot is " << again->pushed.selected_slot;
}

// A key held down while a flood of other input arrives through the window's queue: the flood
// is shed, and the key still walks the player once it has drained.
TEST_F(HostedWorld, AKeyHeldThroughAnInputFloodStaysDown) {
  App* app = join();
  ASSERT_NE(app, nullptr);
  handler_->input.cursor_grabbed = true;
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  push_key(SDL_KEYDOWN, SDL_SCANCODE_W, KMOD_NONE);
  for (int i = 0; i < 3000; ++i) {
    // A key nothing is bound to, tapped over and over, with the mouse moving.
    push_key(SDL_KEYDOWN, SDL_SCANCODE_INTERNATIONAL1, KMOD_NONE);
    push_key(SDL_KEYUP, SDL_SCANCODE_INTERNATIONAL1, KMOD_NONE);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    ASSERT_EQ(SDL_PushEvent(&motion), 1) << SDL_GetError();
  }
  ASSERT_TRUE(dispatch_frame_events(*handler_, loop_));
  ASSERT_LE(handler_->events.size(), kMaxWaitingEvents);
  for (int frame = 0; frame < 2000 && !handler_->events.empty(); ++frame) dispatch_frame_events(*handler_, loop_);
  ASSERT_TRUE(handler_->events.empty());
  EXPECT_TRUE(handler_->input.held.forward) << "W reads as released while it is held";
  ASSERT_TRUE(frame_step(*handler_));
  EXPECT_TRUE(handler_->input.held.forward);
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

// The program's end while an update check waits on a server that never answers. The test runs
// this program again as the client: it shows the front screen (which starts the check), closes
// the window once the server holds the check's connection, and ends as the client program does.
// At its very end it reports whether the check was still waiting.
constexpr const char* kStalledPort = "VARNOK_TEST_STALLED_UPDATE_PORT";
constexpr int kReportFd = 3;
constexpr int kCloseFd = 4;

update::UpdateHandle* watched_updates = nullptr;

// Whether a thread of this process is named `name`.
bool thread_named(std::string_view name) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::string comm = modload::read_whole_file(task.path() / "comm").value_or("");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) return true;
  }
  return false;
}

void report_check_at_exit() {
  const bool waiting = watched_updates != nullptr &&
                       update::UpdateStatus::get(*watched_updates).state == update::UpdateStatus::State::Checking;
  std::string line = waiting ? "still checking" : "the check had ended";
  line += thread_named("varnok-update") ? ", its thread still running" : ", no thread left";
  (void)!::send(kReportFd, line.data(), line.size(), MSG_NOSIGNAL);
}

[[noreturn]] void close_while_checking(const std::string& port) {
  // Registered first, so it runs after everything the program's end does.
  std::atexit(report_check_at_exit);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) std::exit(2);
  update::UpdateSettings settings;
  settings.manifest_url = "https://127.0.0.1:" + port + "/test/manifest.json";
  watched_updates = new update::UpdateHandle(
      update::UpdateStatus::new_shared_with(std::filesystem::temp_directory_path(), settings));
  auto handler = std::make_unique<ClientHandler>();
  handler->hidden_window = true;
  handler->make_front = [](std::vector<WorldList::Entry> worlds, ModList mods) {
    return front::FrontScreen(std::move(worlds), std::move(mods), std::nullopt, *watched_updates);
  };
  // The window's close button, pressed once the test says so.
  std::thread closer([] {
    char go = 0;
    if (::read(kCloseFd, &go, 1) != 1) return;
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
  });
  run_event_loop(*handler);
  closer.join();
  handler.reset();
  std::exit(0);
}

TEST(ProgramEnd, ClosingWhileAnUpdateCheckIsStalledDoesNotWaitForIt) {
  if (const char* port = std::getenv(kStalledPort)) close_while_checking(port);

  // The server: takes the connection and never answers.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  // Sockets rather than pipes, written with MSG_NOSIGNAL: when one side has ended early, the
  // other's write fails instead of raising SIGPIPE, which would end the whole test program
  // with no word of which test or why.
  int report[2], close_window[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, report), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, close_window), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, report[1], kReportFd);
  posix_spawn_file_actions_adddup2(&actions, close_window[0], kCloseFd);
  const std::string filter = std::string("--gtest_filter=") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "." +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<char*> argv = {exe.data(), const_cast<char*>(filter.c_str()), nullptr};
  std::vector<std::string> env_text = {std::string(kStalledPort) + "=" + port};
  // Without this program's shard, if it runs as one: the child's single test would otherwise
  // fall into another shard's share, and the child would end having run nothing.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    if (!entry.starts_with("GTEST_SHARD_INDEX=") && !entry.starts_with("GTEST_TOTAL_SHARDS=") &&
        !entry.starts_with("GTEST_SHARD_STATUS_FILE=")) {
      env_text.emplace_back(entry);
    }
  }
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t child = -1;
  ASSERT_EQ(::posix_spawn(&child, exe.c_str(), &actions, nullptr, argv.data(), env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(report[1]);
  ::close(close_window[0]);

  // The check's connection arrives (or the client ended before making it).
  pollfd waits[2] = {{listener, POLLIN, 0}, {report[0], POLLIN, 0}};
  ASSERT_GT(::poll(waits, 2, -1), 0);
  int connection = -1;
  if ((waits[0].revents & POLLIN) != 0) connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  EXPECT_GE(connection, 0) << "the client ended before its update check connected";
  // Close the window while the server holds the check unanswered.
  if (connection >= 0) {
    EXPECT_EQ(::send(close_window[1], "x", 1, MSG_NOSIGNAL), 1);
  }
  ::close(close_window[1]);
  std::string said;
  char buffer[64];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    said.append(buffer, static_cast<size_t>(n));
  }
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (connection >= 0) ::close(connection);
  ::close(listener);
  // The check was not waited for (nothing ended it), yet its thread was gone before the
  // process's end tore down what it might still use.
  EXPECT_EQ(said, "still checking, no thread left");
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A server that stops while the player is in the world: the player reads the server's own reason,
// and neither side calls an orderly stop a failure.
TEST_F(HostedWorld, AServerThatStopsShowsItsReasonAndWarnsNobody) {
  App* app = join();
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
// The flat world under a sky that turns through a day.
class DayCycleWorld : public HostedWorld {
 protected:
  std::string mod_script() const override {
    return HostedWorld::mod_script() + R"(
game.register_sky{
  day_length_ticks = 24000,
  start_time = 0.3,
  keyframes = {
    {time = 0.0, sky = {0.02, 0.03, 0.08}, sun = {0.45, 0.5, 0.7}, intensity = 0.15, stars = 1},
    {time = 0.5, sky = {0.52, 0.72, 0.95}, sun = {1.0, 0.97, 0.9}, intensity = 1.0, stars = 0},
  },
}
)";
  }
};

// What the camera shows: where it is and where it looks.
::testing::AssertionResult same_view(const render::Camera& a, const render::Camera& b) {
  if (a.chunk == b.chunk && a.local == b.local && a.yaw == b.yaw && a.pitch == b.pitch && a.fov == b.fov) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "camera at " << a.local[0] << " " << a.local[1] << " " << a.local[2]
                                       << " yaw " << a.yaw << " fov " << a.fov << ", not at " << b.local[0] << " "
                                       << b.local[1] << " " << b.local[2] << " yaw " << b.yaw << " fov " << b.fov;
}

// Paused while walking, part of the way into a movement step: the world behind the menu is
// drawn from the view the player left, however long the pause, and play goes on from there (the
// drawn body neither falls back to its last step nor leaps on by the time spent paused, and the
// day's light does not move while the world's clock stands still).
TEST_F(DayCycleWorld, BehindThePauseMenuTheViewIsTheOneLeftAndPlayGoesOnFromIt) {
  // Real time while playing, so the prediction keeps step with the server's ticks; the pause
  // lasts minutes on this clock.
  std::chrono::steady_clock::duration paused_for{};
  handler_->clock = [&paused_for] { return std::chrono::steady_clock::now() + paused_for; };
  App* app = join();
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(settle(*app));
  // The server's clock messages aside (the player holds the sky wound), only the client's own
  // clock moves the sky.
  app->prediction.sky_wound = true;
  handler_->input.cursor_grabbed = true;
  key(SDL_SCANCODE_W, true);
  for (int frame = 0; frame < 20; ++frame) ASSERT_TRUE(frame_step(*handler_));
  // A frame that ends more than halfway into a step.
  ASSERT_TRUE(step_until([&] { return app->step_accumulator > 0.03f; }));
  const render::Camera left = app->camera();
  const float day = app->sky.time;
  const uint64_t tick_left = app->prediction.input_tick;

  key(SDL_SCANCODE_ESCAPE, true);
  key(SDL_SCANCODE_ESCAPE, false);
  for (int frame = 0; frame < 5; ++frame) {
    ASSERT_TRUE(frame_step(*handler_));
    ASSERT_TRUE(app->paused);
    EXPECT_TRUE(same_view(app->camera(), left)) << "paused frame " << frame;
    EXPECT_EQ(app->sky.time, day) << "paused frame " << frame;
    paused_for += std::chrono::seconds(30);
  }
  // A frame the loop draws unasked shows the world kept from the last one drawn.
  const Image drawn = surface_picture();
  handler_->unprompted_frame = true;
  ASSERT_TRUE(frame_step(*handler_));
  handler_->unprompted_frame = false;
  const Image kept = surface_picture();
  EXPECT_EQ(kept.rgba, drawn.rgba);
  const std::set<uint32_t> colours(reinterpret_cast<const uint32_t*>(kept.rgba.data()),
                                   reinterpret_cast<const uint32_t*>(kept.rgba.data() + kept.rgba.size()));
  EXPECT_GT(colours.size(), 100u) << "the world is drawn";

  // Behind the menu the body takes no step of its own. A state the server sent before it stood
  // still may still come in and find the input counter lagging (a loaded machine): the steps it
  // catches up move the body, as in play, and are drawn once play goes on.
  const uint64_t caught_up = app->prediction.input_tick - tick_left;
  ASSERT_LE(caught_up, 4u);
  const uint64_t acknowledged = app->prediction.acknowledged;

  // The frame that resumes shows the same view; the next ones walk on from it.
  key(SDL_SCANCODE_ESCAPE, true);
  key(SDL_SCANCODE_ESCAPE, false);
  handler_->input.cursor_grabbed = true;
  key(SDL_SCANCODE_W, true);
  ASSERT_TRUE(frame_step(*handler_));
  ASSERT_FALSE(app->paused);
  // It takes no step of its own either (unless a state came in this frame and caught up).
  if (app->prediction.acknowledged == acknowledged) {
    EXPECT_EQ(app->prediction.input_tick, tick_left + caught_up);
  }
  if (caught_up == 0) {
    EXPECT_TRUE(same_view(app->camera(), left));
  } else {
    const auto& step = app->body->displacement;
    const float step_blocks = std::sqrt(step[0] * step[0] + step[1] * step[1] + step[2] * step[2]) / 3.0f;
    const render::Camera resumed = app->camera();
    EXPECT_EQ(resumed.chunk, left.chunk);
    EXPECT_EQ(resumed.yaw, left.yaw);
    EXPECT_LE(std::abs(resumed.local[2] - left.local[2]), static_cast<float>(caught_up) * step_blocks + 1e-4f)
        << caught_up << " steps caught up behind the menu";
  }
  float z = app->camera().local[2];
  for (int frame = 0; frame < 5; ++frame) {
    ASSERT_TRUE(frame_step(*handler_));
    ASSERT_EQ(app->camera().chunk, left.chunk);
    EXPECT_GT(app->camera().local[2], z) << "resumed frame " << frame;
    z = app->camera().local[2];
  }
  EXPECT_GT(app->sky.time, day);
}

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
  App* app = join();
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
  App* app = join();
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(settles_at(*app, 40.0)) << "feet at " << feet(*app)[1];
  EXPECT_NEAR(feet(*app)[0], 0.5, 1e-3);
  EXPECT_NEAR(feet(*app)[2], 0.5, 1e-3);
}

// Stone up to height 4 under a one-cell layer of grass that the cover fill lays on it, as the
// example world's ground is; every joining player is given four blocks of stone.
class CoveredGround : public HostedWorld {
 protected:
  std::string mod_script() const override {
    return R"(
local stone = game.register_block{id = 'stone', name = 'Stone'}
local grass = game.register_block{id = 'grass', name = 'Grass'}
game.register_on_generate(function(buf, pos)
  if pos.y < 0 then buf:fill_all(stone) end
  if pos.y == 0 then
    buf:fill_below_heightmap(game.noise_heightmap(pos, {amplitude = 0, base = 4}), stone)
    buf:fill_cover(grass)
  end
end)
game.register_on_player_join(function(e)
  game.give(e.player, {material = 'flat:stone', units = 27 * 4})
end)
)";
  }

  // The units in the selected hotbar slot.
  static uint32_t carried(const App& app) {
    const auto& hotbar = app.pushed.hotbar;
    const size_t slot = app.pushed.selected_slot;
    return slot < hotbar.size() && hotbar[slot] ? hotbar[slot]->units : 0;
  }

  // How many cells of block `block` (of the chunk at the origin) the session's mirror holds
  // `material` in.
  static int cells_of(const App& app, std::array<int32_t, 3> block, MaterialId material) {
    auto chunk = app.world.chunks.find(ChunkPos{0, 0, 0});
    if (chunk == app.world.chunks.end()) return -1;
    int n = 0;
    for (int i = 0; i < 27; ++i) {
      const CellPos cell{3 * block[0] + i % 3, 3 * block[1] + i / 3 % 3, 3 * block[2] + i / 9};
      if (chunk->second.cell_material(cell) == material) ++n;
    }
    return n;
  }

  // The view turned towards +z, down at the middle of a top face `drop` blocks below the eye
  // and `ahead` blocks in front of it, and the right button clicked.
  void place_at(App& app, double drop, double ahead) {
    app.yaw = 0;
    app.pitch = static_cast<float>(-std::atan2(drop, ahead));
    ASSERT_TRUE(frame_step(*handler_));
    for (uint32_t type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
      SDL_Event e{};
      e.type = type;
      e.button.button = SDL_BUTTON_RIGHT;
      window_event(e);
    }
  }
};

// A plain block placed on the grass fills the cells the grass leaves free in its block and costs
// those 18 units; placed on the top of a whole block it fills a new block for 27.
TEST_F(CoveredGround, APlacedBlockCostsTheCellsItFills) {
  App* app = join();
  ASSERT_NE(app, nullptr);
  // A direct start asks for the cursor, which the offscreen driver cannot give; a desktop does.
  handler_->input.cursor_grabbed = true;
  const double surface = 4.0 + 1.0 / 3.0;
  ASSERT_TRUE(settles_at(*app, surface)) << "feet at " << feet(*app)[1];
  ASSERT_TRUE(step_until([&] { return carried(*app) == 108; })) << carried(*app);
  const MaterialId stone = app->pushed.hotbar[app->pushed.selected_slot]->material;
  const double eye = App::kEyeHeight / 3.0;
  ASSERT_EQ(cells_of(*app, {0, 4, 2}, kAir), 18);

  place_at(*app, eye, 2.0);
  ASSERT_TRUE(step_until([&] { return carried(*app) != 108; }));
  EXPECT_EQ(carried(*app), 108u - 18u);
  ASSERT_TRUE(step_until([&] { return cells_of(*app, {0, 4, 2}, stone) == 18; }));
  EXPECT_EQ(cells_of(*app, {0, 4, 2}, kAir), 0);

  place_at(*app, eye - (5.0 - surface), 2.0);
  ASSERT_TRUE(step_until([&] { return carried(*app) != 90; }));
  EXPECT_EQ(carried(*app), 90u - 27u);
  EXPECT_TRUE(step_until([&] { return cells_of(*app, {0, 5, 2}, stone) == 27; }));
}

// The flat world with a mod that shows its dialog again when the player closes it, and whose
// action hook fails on a second key.
class DialogTrapWorld : public HostedWorld {
 protected:
  std::string mod_script() const override {
    return HostedWorld::mod_script() + R"(
game.register_action{id = "stubborn", default_key = "KeyJ", description = "a dialog that will not close"}
game.register_action{id = "boom", default_key = "KeyM", description = "a hook that fails"}
game.register_on_action(function(e)
  if not e.pressed then return end
  if e.id == "flat:stubborn" then
    game.show_dialog{player = e.player, form = "stubborn", tree = {type = "label", text = "I stay"}}
  elseif e.id == "flat:boom" then
    local stack = {units = nil}
    return stack.units + 1
  end
end)
game.register_on_dialog_event(function(e)
  if e.kind == "closed" then
    game.show_dialog{player = e.player, form = "stubborn", tree = {type = "label", text = "I stay"}}
  end
end)
)";
  }
};

// Escape always closes a dialog, though its mod tries to keep it; a mod that fails has its
// dialogs closed with a notice, and Escape then pauses as ever.
TEST_F(DialogTrapWorld, EscapeClosesADialogItsModKeepsAndAFailedModsDialogsCloseWithANotice) {
  App* app = join();
  ASSERT_NE(app, nullptr);
  // In play, as a player is when pressing a key: the ground in view, the game holding the cursor.
  ASSERT_TRUE(settle(*app));
  handler_->input.cursor_grabbed = true;
  press_key(SDL_SCANCODE_J);
  ASSERT_TRUE(step_until([&] { return app->open_dialogs.contains("flat:stubborn"); }));
  press_key(SDL_SCANCODE_ESCAPE);
  ASSERT_TRUE(step_until([&] { return app->open_dialogs.empty(); })) << "the mod shows it again as it closes";
  for (int frame = 0; frame < 10; ++frame) ASSERT_TRUE(frame_step(*handler_));
  EXPECT_TRUE(app->open_dialogs.empty()) << "and it stays closed";
  EXPECT_FALSE(app->paused) << "that Escape closed the dialog only";

  handler_->input.cursor_grabbed = true;  // the click back into the game
  press_key(SDL_SCANCODE_J);
  ASSERT_TRUE(step_until([&] { return app->open_dialogs.contains("flat:stubborn"); }));
  handler_->input.cursor_grabbed = true;
  press_key(SDL_SCANCODE_M);
  ASSERT_TRUE(step_until([&] { return app->open_dialogs.empty(); }));
  const std::string notice =
      "the mod `flat` failed and is disabled for the rest of this session, so its dialogs were closed (the server's "
      "log says why)";
  ASSERT_TRUE(step_until([&] {
    return std::any_of(app->chat.lines().begin(), app->chat.lines().end(),
                       [&](const ChatLine& line) { return line.text == notice; });
  }));
  press_key(SDL_SCANCODE_ESCAPE);
  EXPECT_TRUE(app->paused);
}

// A folder beside the world's mod whose mod.toml ends half written.
class BrokenNeighbourWorld : public HostedWorld {
 protected:
  void SetUp() override {
    modload::testing::write_file(dir_.path() / "mods/broken/mod.toml", "id = \"broken\"\nversion = \n");
    modload::testing::write_file(dir_.path() / "mods/broken/init.lua", "");
    HostedWorld::SetUp();
  }
};

// The broken folder is listed as broken and left out; the world is made and entered from the
// mods that read.
TEST_F(BrokenNeighbourWorld, AWorldIsHostedBesideAFolderWhoseManifestIsBroken) {
  ASSERT_EQ(handler_->hosting.mods.broken.size(), 1u);
  EXPECT_EQ(handler_->hosting.mods.broken[0].file, dir_.path() / "mods/broken/mod.toml");
  EXPECT_EQ(handler_->hosting.mods.enabled_names(), std::vector<std::string>{"flat"});
  App* app = join();
  ASSERT_NE(app, nullptr) << "the world never started";
  EXPECT_TRUE(app->body.has_value());
}

}  // namespace
}  // namespace varnok::client::program
