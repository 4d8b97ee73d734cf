// A session with a body, a hand-driven clock and a recording renderer, for
// tests of the frame's scene.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "client/app/app.h"
#include "client/app/scene.h"
#include "client/app/testing/app_harness.h"

namespace varnok::client::testing {

class SceneTest : public ::testing::Test {
 protected:
  SceneTest() {
    app().clock_origin = App::Clock::time_point{};
    app().clock = [this] { return App::Clock::time_point{} + now; };
    PredictedBody body;
    body.chunk = ChunkPos{0, 0, 0};
    body.body.pos = {24, 0, 24};
    app().body = body;
  }

  App& app() { return *h.app; }
  FakeRenderer& renderer() { return h.renderer; }

  // An entity standing still at `cells` of chunk (0, 0, 0) since the start.
  EntityRecord& add_entity(uint64_t id, std::optional<std::string> model, std::array<float, 3> cells = {24, 0, 30}) {
    EntityRecord& e = app().entities.entries[id];
    e.model = std::move(model);
    Snapshot s;
    s.offset = cells;
    s.tint = {255, 255, 255};
    e.track.entries = {s};
    return e;
  }

  // Solid ground: the chunk under (0, 0, 0) all stone.
  void add_ground() { app().world.chunks.emplace(ChunkPos{0, -1, 0}, Chunk::uniform(ChunkPos{0, -1, 0}, 7)); }

  void frame(float dt = 1.0f / 60.0f) {
    now += std::chrono::duration_cast<SessionTime>(std::chrono::duration<double>(dt));
    app().prepare_scene(1.0f, dt);
  }

  AppHarness h;
  SessionTime now = std::chrono::seconds(10);
};

}  // namespace varnok::client::testing
