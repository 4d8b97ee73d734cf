// An App over a recording renderer and a channel pair the test holds the
// other ends of, on a clock the test steps: no network, no window, no wall
// clock.
#pragma once

#include <chrono>
#include <memory>
#include <utility>

#include "client/app/app.h"
#include "client/app/testing/fake_renderer.h"

namespace varnok::client::testing {

struct AppHarness {
  // `content_limit`: what the session's pushed content may hold altogether.
  explicit AppHarness(uint64_t content_limit = net::kMaxSessionContentBytes)
      : total(std::make_shared<net::ContentTotal>(content_limit)) {
    auto [event_tx, event_rx] = mpsc::channel<net::NetEvent>(net::kUnbounded);
    auto [command_tx, command_rx] = mpsc::channel<net::Command>(net::kUnbounded);
    events.emplace(std::move(event_tx));
    commands.emplace(std::move(command_rx));
    app = std::make_unique<App>(renderer, net::NetHandle(nullptr, std::move(event_rx), std::move(command_tx), total));
    now = std::make_shared<App::Clock::time_point>(app->clock_origin + std::chrono::seconds(1));
    app->clock = [now = now] { return *now; };
  }

  // The session's clock stands still until a test moves it: no step's time
  // budget runs out, and nothing fades, unless the test says so.
  void wait(App::Clock::duration d) { *now += d; }

  std::shared_ptr<net::ContentTotal> total;
  FakeRenderer renderer;
  std::optional<mpsc::Sender<net::NetEvent>> events;
  std::optional<mpsc::Receiver<net::Command>> commands;
  std::unique_ptr<App> app;
  std::shared_ptr<App::Clock::time_point> now;
};

}  // namespace varnok::client::testing
