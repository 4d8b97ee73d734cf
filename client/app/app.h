// The session object: everything the client holds of one playing session on
// the main thread, from the world mirror to the per-frame lists, and the
// link to the network session that feeds it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/app/actions.h"
#include "client/app/entities.h"
#include "client/app/particles.h"
#include "client/app/render_port.h"
#include "client/app/snapshot.h"
#include "client/app/world.h"
#include "client/chat.h"
#include "client/net/handle.h"
#include "core/lightning.h"
#include "core/pos.h"
#include "core/wire/atmosphere.h"

namespace varnok::client {

struct Notice {
  std::string text;
  SessionTime at{};
};

// A bolt being drawn: its path is built once, when it arrives.
struct Bolt {
  wire::LightningBolt fields;
  std::vector<BoltSegment> path;
  uint32_t age = 0;
};

// The view the horizon mesher last re-examined its parked tiles for.
struct HorizonView {
  float horizontal = 0;
  float vertical = 0;
  ChunkPos camera;
};

class App {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxNotices = 5;

  // The renderer outlives the App.
  App(RendererPort &renderer, net::NetHandle net);

  // Shows a text as a notice (the newest five are kept) and logs it.
  void notify(std::string text);
  // Time since the session's clock origin.
  SessionTime session_time() const { return Clock::now() - clock_origin; }

  // Whether the chunk at this mirror position lies outside the fogged view;
  // nothing is out of range until the view's radii are known.
  bool chunk_out_of_range(ChunkPos pos) const;

  ClientWorld world;
  KeyBindings keys;
  Particles particles;
  EntityTable entities;
  std::vector<Bolt> bolts;
  ChatLog chat;
  std::deque<Notice> notices;

  ChunkPos camera_chunk;
  // Blocks inside the camera chunk, 0 to 16.
  std::array<float, 3> camera_offset{};
  // Added to a mirror position to give the position the camera and the
  // renderer use: zero, or a debugging jump far from the origin.
  ChunkPos origin_shift;
  // Horizontal and vertical radii of the fogged view in blocks, published by
  // the render preparation.
  std::optional<std::pair<float, float>> fog_radii;
  // Horizon tiles not meshed because they lay beyond the view.
  std::set<ChunkPos> horizon_parked;
  HorizonView horizon_view;
  // Blocks walked since the last footstep sound.
  float footstep_distance = 0;

  Clock::time_point clock_origin = Clock::now();

 private:
  RendererPort &renderer_;
  net::NetHandle net_;
};

}  // namespace varnok::client
