// An App over a recording renderer and a channel pair the test holds the
// other ends of: no network, no window.
#pragma once

#include <memory>
#include <utility>

#include "client/app/app.h"
#include "client/app/testing/fake_renderer.h"

namespace varnok::client::testing {

struct AppHarness {
  AppHarness() {
    auto [event_tx, event_rx] = mpsc::channel<net::NetEvent>(net::kUnbounded);
    auto [command_tx, command_rx] = mpsc::channel<net::Command>(net::kUnbounded);
    events.emplace(std::move(event_tx));
    commands.emplace(std::move(command_rx));
    app = std::make_unique<App>(renderer, net::NetHandle(nullptr, std::move(event_rx), std::move(command_tx)));
  }

  FakeRenderer renderer;
  std::optional<mpsc::Sender<net::NetEvent>> events;
  std::optional<mpsc::Receiver<net::Command>> commands;
  std::unique_ptr<App> app;
};

}  // namespace varnok::client::testing
