// The session object: everything the client holds of one playing session on
// the main thread, from the world mirror to the per-frame lists, and the
// link to the network session that feeds it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/app/actions.h"
#include "client/app/entities.h"
#include "client/app/material_tables.h"
#include "client/app/particles.h"
#include "client/app/prediction.h"
#include "client/app/render_port.h"
#include "client/app/snapshot.h"
#include "client/app/world.h"
#include "client/chat.h"
#include "client/net/handle.h"
#include "core/lightning.h"
#include "core/phys/predict.h"
#include "core/pos.h"
#include "core/wire/content_tables.h"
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

// View distances in chunks.
struct ViewDistance {
  uint8_t horizontal = 0;
  uint8_t vertical = 0;
  friend bool operator==(const ViewDistance&, const ViewDistance&) = default;
};

// The view the horizon mesher last re-examined its parked tiles for.
struct HorizonView {
  float horizontal = 0;
  float vertical = 0;
  ChunkPos camera;
};

// What the view ray met: the cell (relative to the body's chunk) and the face
// it came in through, whose normal points back toward the eye.
struct AimHit {
  // 0 x, 1 y, 2 z.
  uint8_t axis = 0;
  std::array<int32_t, 3> cell{};
  std::array<int32_t, 3> normal{};
  friend bool operator==(const AimHit&, const AimHit&) = default;
};

// The mount the own body sits on.
struct Riding {
  uint64_t entity = 0;
  // Cells from the mount's feet to the seat, before the mount's turn.
  std::array<float, 3> seat_offset{};
};

class App {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxNotices = 5;

  // The renderer outlives the App.
  App(RendererPort& renderer, net::NetHandle net);

  // Shows a text as a notice (the newest five are kept) and logs it.
  void notify(std::string text);
  // Time since the session's clock origin.
  SessionTime session_time() const { return Clock::now() - clock_origin; }

  // Whether the chunk at this mirror position lies outside the fogged view;
  // nothing is out of range until the view's radii are known.
  bool chunk_out_of_range(ChunkPos pos) const;

  // Meshes up to 16 dirty horizon tiles, stopping once 0.5 ms are spent;
  // tiles beyond the view are parked until the view grows or the camera
  // changes chunk.
  void mesh_horizon();

  // Applies every event the session queued since the last frame, in order.
  // False once the session has ended: the caller ends it too.
  bool apply_server_messages();

  // Tells the server a mod's action was pressed or released; the engine's
  // own actions and unknown ids send nothing.
  void send_action(const std::string& id, bool pressed);
  // Opens or replaces the dialog of a form; none closes it.
  void set_dialog(std::string form, std::optional<net::NetEvent::Dialog> dialog);

  // The cell the player points at within reach, walking the view ray through
  // the held chunks; a chunk not held stops the ray like a solid cell.
  std::optional<AimHit> aim_target();
  // Whether an aimed cell (world cells) stands for its whole block: always,
  // unless the selected tool digs single cells and the cell's material is not
  // one that comes off whole.
  bool targets_whole_block(std::array<int32_t, 3> cell) const;

  // The next key captured goes to this action, replacing any capture in
  // progress.
  void start_rebind(std::string id) { rebind_action = std::move(id); }

  // What the session's events do to the App, one handler each.
  void on_chunk_data(Chunk chunk, wire::Rgb8 column_tint, std::optional<wire::ChunkFog> column_weather);
  void on_chunk_summary(ChunkPos pos, HorizonTile tile);
  void on_chunk_light(ChunkPos pos, LightLayer layer);
  void on_chunk_fluid(ChunkPos pos, FluidLayer layer);
  void on_chunk_unload(ChunkPos pos);
  void on_block_changed(const wire::BlockChange& change);
  void on_granted_view_distance(uint8_t horizontal, uint8_t vertical);
  void on_fluid_table(std::vector<FluidTableEntry> fluids);
  void on_domain_changed(std::string domain);
  void on_connected(const std::string& address, const std::string& fingerprint, bool first_contact);
  void on_disconnected(const std::string& reason);
  // The own body: placed on joining, moved by the server's abilities and
  // reconciled with each state the server reports.
  void on_joined(const wire::ServerMessage::Joined& joined);
  void on_player_abilities(const wire::ServerMessage::PlayerAbilities& abilities);
  void on_player_state(const wire::ServerMessage::PlayerState& state);

  ClientWorld world;
  KeyBindings keys;
  // The action waiting for a new key.
  std::optional<std::string> rebind_action;
  // Open server dialogs by form.
  std::map<std::string, net::NetEvent::Dialog> open_dialogs;
  Particles particles;
  EntityTable entities;
  std::vector<Bolt> bolts;
  ChatLog chat;
  std::deque<Notice> notices;

  MaterialTables tables;

  // The own body as last predicted; absent until the session has joined.
  std::optional<PredictedBody> body;
  std::optional<Riding> riding;
  // Look angles in radians.
  float yaw = 0;
  float pitch = 0;
  std::vector<wire::ToolEntry> tools;
  std::size_t selected_tool = 0;
  Prediction prediction;
  // One line per reconciled state while open.
  std::unique_ptr<std::ostream> physics_trace;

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
  // The domain being entered, shown until its first chunk or tile arrives.
  std::optional<std::string> pending_domain;
  // What the client asks the server for, and what the server granted.
  ViewDistance requested_view;
  std::optional<ViewDistance> granted_view;
  // The server's address and the start of its certificate's fingerprint.
  std::string connection_label;

  Clock::time_point clock_origin = Clock::now();
  // What the frame's time budgets are measured with; tests step it by hand.
  std::function<Clock::time_point()> clock = [] { return Clock::now(); };

 private:
  RendererPort& renderer_;
  net::NetHandle net_;
};

}  // namespace varnok::client
