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
#include <atomic>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/panic.h"
#include "client/app/actions.h"
#include "client/app/entities.h"
#include "client/app/material_tables.h"
#include "client/app/model_icons.h"
#include "client/app/particles.h"
#include "client/app/prediction.h"
#include "client/app/render_port.h"
#include "client/app/session_tables.h"
#include "client/app/snapshot.h"
#include "client/app/trace.h"
#include "client/app/weather.h"
#include "client/app/world.h"
#include "client/chat.h"
#include "client/config/config.h"
#include "client/dialog/state.h"
#include "client/mesher/job.h"
#include "client/render/sky.h"
#include "client/ui/fonts.h"
#include "client/ui/pictures.h"
#include "client/ui/theme.h"
#include "client/ui/widgets.h"
#include "client/net/handle.h"
#include "core/lightning.h"
#include "core/phys/predict.h"
#include "core/pos.h"
#include "core/wire/content_tables.h"
#include "core/wire/atmosphere.h"

namespace varnok::script {
class HudVm;
struct HudConfig;
struct HudInput;
}  // namespace varnok::script

namespace varnok::client {

namespace audio {
class Audio;
enum class Bus : std::uint8_t;
}  // namespace audio
class SoundPort;
struct SceneFrame;

namespace render {
class Renderer;
struct Camera;
}  // namespace render

class RendererAdapter;
// What a session hands back when it ends (client/app/renderer_adapter.h).
struct SessionEnd;

struct Notice {
  std::string text;
  SessionTime at{};
};

// A bolt being drawn: its path is built once, when it arrives.
struct Bolt {
  wire::LightningBolt fields;
  std::vector<BoltSegment> path;
  float age = 0;  // seconds
};

// What the frame step gathers from the keys and the mouse for one frame.
struct FrameInput {
  // Mouse movement since the last frame.
  float look_x = 0;
  float look_y = 0;
  // -1, 0 or 1: forward minus back, right minus left, jump minus sneak (the
  // last for the free camera only).
  float forward = 0;
  float strafe = 0;
  float rise = 0;
  // 0 the far debug jump, 1 home, 2 none.
  uint8_t teleport = 2;
  uint8_t sprint = 0;
  uint8_t sneak = 0;
  uint8_t jump = 0;
  // Written by the update from the session's flying flag.
  uint8_t flying = 0;
};

// The slowest remesh call of a second, with its meshing time and uploads.
struct RemeshStats {
  double worst_ms = 0;
  double meshing_ms = 0;
  std::size_t chunks = 0;
};

// One second's frame statistics, as the debug overlay and the frame trace
// show the last completed one.
struct SecondStats {
  // The slowest frame in milliseconds and that frame's phases: net, remesh,
  // advance, acquire, world, hud, present.
  float worst_frame_ms = 0;
  std::array<float, 7> worst_phases_ms{};
  RemeshStats remesh;
  uint32_t ground_changes = 0;
  // Reports whose server footing the mirror showed no ground for.
  uint32_t terrain_conflicts = 0;
  bool into_unloaded = false;
  // The largest correction in cells, the vertical share of it (0..1), and
  // the largest divergence the server reported.
  float worst_correction = 0;
  float vertical_share = 0;
  float worst_divergence = 0;
  uint32_t presented = 0;
};

struct FrameStats {
  float dt = 0;
  // Smoothed frames a second.
  float fps = 0;
  // The phases of the last presented frame, kept by the frame step.
  std::array<float, 7> phases_ms{};
  float second_elapsed = 0;
  SecondStats current;
  SecondStats last;
};

// What the lightning flashes add to the frame's light.
struct FlashLight {
  // The flashes' levels added up.
  float sum = 0;
  // The brightest flash's colour.
  std::array<float, 3> colour{1, 1, 1};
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

// A dig progress fraction as the HUD scripts see it: thousandths, truncated,
// 0 below one thousandth or when not a number, at most 1000.
uint16_t hud_dig_thousandths(float progress);

class App {
 public:
  using Clock = std::chrono::steady_clock;
  // Material ids get atlas slots up to this many (a 4096-texel atlas); the
  // server picks the ids, so their highest must not size the atlas alone.
  static constexpr uint32_t kMaxAtlasSlots = 16384;
  // Up to this many slots each has a tile of its own; beyond, slots share.
  static constexpr uint32_t kPlainAtlasSlots = 1024;
  static constexpr std::size_t kMaxNotices = 5;
  // How long a notice stays over the game, in the session's time.
  static constexpr std::chrono::seconds kNoticeShown{12};
  static constexpr std::size_t kMaxPendingCommands = 256;
  // The server's dialogs open at once; one more is refused with a notice.
  static constexpr std::size_t kMaxOpenDialogs = 8;
  static constexpr std::chrono::seconds kDialogsFullEvery{10};
  // Inventory views held at once, each up to a thousand slots.
  static constexpr std::size_t kMaxHeldViews = 256;
  // The time a frame spends applying the session's events.
  static constexpr std::chrono::milliseconds kDrainBudget{4};
  // How far the eye sits above the body's feet, and how far the player reaches (4.5 blocks),
  // in cells.
  static constexpr float kEyeHeight = 4.86f;
  static constexpr float kReachCells = 13.5f;

  // The renderer outlives the App.
  App(RendererPort& renderer, net::NetHandle net);
  ~App();

  // Enters a world: the session owns the renderer, the network session, the
  // settings and the player's bindings until `into_renderer`. Never fails: a
  // missing sound device or HUD runtime only degrades the session.
  static std::unique_ptr<App> create(config::Config config, net::NetHandle net, render::Renderer renderer,
                                     std::optional<Bindings> user_bindings);
  // Leaves the world: closes the network session, makes the renderer forget
  // the world and the session's figures, and hands back the renderer, the
  // player's bindings and the settings; everything else is dropped.
  static SessionEnd into_renderer(std::unique_ptr<App> app);
  // The renderer the session owns; none for an App over a borrowed port.
  render::Renderer* owned_renderer();
  // The camera the renderer draws from: the session's view, its field of view
  // from the settings.
  render::Camera camera() const;

  // The view distances the session asks for: 1 to 32 chunks across, 1 to 16
  // up and down (0 counts as 1).
  static ViewDistance view_distances(const config::Config& settings);
  // Takes the session's settings: the view distances, the status line, nine
  // empty hotbar slots and the HUD script runtime, without which the session
  // runs on with a warning.
  void begin(config::Config config, const script::HudConfig& hud_limits);
  void start_hud(const script::HudConfig& limits);
  // What the off-hand slot of the player's main inventory holds.
  std::optional<wire::WireStack> offhand_stack() const;

  // Shows a text as a notice (the newest five are kept) and logs it: at warn,
  // or at info for news that is nobody's fault.
  void notify(std::string text, bool at_info = false);
  // Writes a chat line to the log: chat_lines_logged an interval of kChatLogEvery, then the
  // count of those left out.
  void log_chat_line(const std::string& text, const std::string& speaker);
  std::size_t chat_lines_logged = 64;
  static constexpr std::chrono::seconds kChatLogEvery{10};

  // Puts a command on the way to the session task without waiting; once
  // the session has ended it is dropped.
  void send(net::Command command);
  // Dialog events wait here until the end of the frame (at most 256; a batch
  // that finds the list full is dropped from there on).
  void queue_pending_commands(std::vector<net::Command> commands);
  // Sends the waiting events: closing always, the rest only while their
  // dialog is still open.
  void flush_pending_commands();
  // Queues closing the dialog whose form sorts last; false when none is open.
  bool close_last_dialog();
  // Records the player's option for a mod setting and tells the server.
  void set_mod_setting(const std::string& id, uint32_t option);
  // Sends the trimmed chat line and closes it; a line over the protocol's
  // limit is refused with a notice and stays open as typed.
  void submit_chat();
  // What "/help" typed in the chat answers: the player's keys for the basic actions.
  std::vector<std::string> help_lines() const;
  // Time since the session's clock origin, on the frame's clock.
  SessionTime session_time() const { return clock() - clock_origin; }

  // Whether the chunk at this mirror position lies outside the fogged view;
  // nothing is out of range until the view's radii are known.
  bool chunk_out_of_range(ChunkPos pos) const;

  // Takes in the server's material table and the block textures that arrived
  // and decoded: rebuilds every per-material table, builds and installs the
  // block atlas and the material tints, and queues every held chunk for
  // remeshing. Missing textures draw as the chequer.
  void install_atlas(const std::vector<wire::MaterialEntry>& entries,
                     const std::map<MaterialId, texture::Image>& textures);
  // Takes a material table as the session hands it on; it replaces one still
  // waiting, so a frame installs only the last of its tables.
  void offer_material_table(net::NetEvent::MaterialTextures table);
  // Installs the waiting table, unless one was installed less than
  // kTableInterval ago: then it waits for a later frame.
  void install_offered_table();
  static constexpr std::chrono::milliseconds kTableInterval{1000};
  // One atlas slot per material id up to the highest in the table (at most
  // kMaxAtlasSlots). Up to kPlainAtlasSlots, slot s has tile s, holding its
  // decoded texture or the chequer; beyond, a slot points at the chequer's
  // tile 0 unless the material has a decoded texture, which gets a tile of
  // its own. See-through tiles marked.
  static texture::Atlas rebuild_atlas(const std::vector<wire::MaterialEntry>& entries,
                                      const std::map<MaterialId, texture::Image>& textures);

  // The frame's update: statistics, the day's clock, the sky, light and fog
  // the renderer draws with; turns the view, moves the free camera while
  // there is no body, else steps the body 20 times a second (at most four
  // steps a frame, the rest dropped) and sends each step; eases the
  // correction, outlines the target and runs a requested debug teleport.
  void prepare_render(FrameInput& input, float dt);
  // The frame step's word that a frame was presented, with its phase times.
  void frame_presented(const std::array<float, 7>& phases_ms);
  // A row of the frame log, when it is open: this redraw's phase times and
  // whether it was presented.
  void write_frame_trace(const std::array<float, 7>& phases_ms, bool presented);
  // Opens the traces VARNOK_TRACE_FRAMES and VARNOK_TRACE_PHYSICS name.
  void open_traces();

  // Steps of the frame update that belong to the weather effects and the
  // scene; each runs at its place in prepare_render (frame_hooks.cpp).
  // Ages the lightning flashes and answers their light.
  FlashLight frame_flashes(float dt);
  // Builds the frame's scene, interpolated `fraction` of a step on.
  void frame_scene(float fraction, float dt);

  // Debug controls: the next lighting mode (every chunk remeshed), the next
  // shadow quality (with a notice), and the far-origin jump (or home).
  void cycle_lighting_mode();
  void cycle_shadow_quality();
  void debug_teleport(bool home);
  // The debug overlay's sixteen lines.
  std::vector<std::string> debug_overlay_text();
  // The cloud step of the frame update: the eased weather and weather grid to
  // the renderer, and the bolts aged.
  void prepare_clouds(float dt);
  // Ages every bolt by dt (never backwards) and drops those whose lifetime is spent.
  void age_bolts(float dt);

  // Meshes the chunks the server edited, nearest first, until 16 ms have
  // passed (at least one; the rest stay edited for the next frame), and up to
  // four others, nearest first, within 2 ms; a chunk that runs out of time is
  // finished in a later frame. Answers how many meshes it uploaded.
  std::size_t remesh_within_budget();
  // Hands the renderer the camera's chunk and offers meshes the GPU share turned away again
  // once the camera is in another chunk (those that could now be taken); the remesh step
  // does this first.
  void keep_gpu_share();

  // Meshes up to 16 dirty horizon tiles, stopping once 0.5 ms are spent;
  // tiles beyond the view are parked until the view grows or the camera
  // changes chunk.
  void mesh_horizon();

  // Applies the events the session queued, in order, until kDrainBudget has
  // passed on the session's clock (at least one a call); the rest wait for
  // the next frame. False once the session has ended: the caller ends it too.
  bool apply_server_messages();
  // Events the session posted that no frame has applied yet.
  std::size_t queued_events() { return net_ ? net_->events().queued() : 0; }
  std::size_t queued_event_bytes() { return net_ ? net_->events().queued_bytes() : 0; }
  // The last drain ran out of time with events still waiting.
  bool drain_cut_short = false;

  // Tells the server a mod's action was pressed or released; the engine's
  // own actions and unknown ids send nothing.
  void send_action(const std::string& id, bool pressed);
  // Opens or replaces the dialog of a form; none closes it. A new form past
  // kMaxOpenDialogs, or one whose tree and drawing do not fit the session's
  // total of pushed content, is refused with a notice.
  void set_dialog(std::string form, std::optional<net::NetEvent::Dialog> dialog);

  // The cell the player points at within reach, walking the view ray through
  // the held chunks; a chunk not held stops the ray like a solid cell.
  std::optional<AimHit> aim_target();
  // The dig step, once a frame while the dig action is held: punches the
  // figure in reach at most every 400 ms, else digs the target, pausing
  // 200 ms when one block is broken and the aim rests on the next.
  void advance();
  // Stops digging: clears the target and tells the server.
  void cancel_action();
  // The nearest hittable figure the view ray enters within reach, by id.
  std::optional<uint64_t> figure_under_crosshair();
  // Whether any held cell of the block containing this cell (world cells) is
  // not air; cells of chunks not held count as air.
  bool block_has_solid_cell(std::array<int32_t, 3> cell) const;
  // The cell to dig (world cells): the held target while the ray still
  // crosses its block, else the aimed cell.
  std::optional<std::array<int32_t, 3>> dig_target();
  // The cells the selection outline surrounds: those of the target's block
  // that go with the target's material.
  std::vector<std::array<int32_t, 3>> outline_cells();
  // Whether the selected tool can take this cell (world cells).
  bool cell_selectable(std::array<int32_t, 3> cell) const;
  // Places the selected slot's block against the aimed face, or uses what it
  // holds (or the empty hand) on the aimed cell.
  void use_selected_slot();
  // The wheel: down selects the next slot, up the one before, wrapping.
  void scroll_hotbar(float delta);
  void swap_offhand();
  void send_selected_tool();
  // Cycles to the next tool and tells the server; nothing without tools.
  void next_tool();

  // Whether an aimed cell (world cells) stands for its whole block: always,
  // unless the selected tool digs single cells and the cell's material is not
  // one that comes off whole.
  bool targets_whole_block(std::array<int32_t, 3> cell) const;

  // The next key captured goes to this action, replacing any capture in
  // progress.
  void start_rebind(std::string id) { rebind_action = std::move(id); }
  // Gives the captured action this input as the player's own binding; false
  // when no capture was running.
  bool finish_rebind(const Binding& binding);
  void cancel_rebind() { rebind_action.reset(); }
  // Leaving the pause menu closes the settings panel and ends a capture.
  void set_paused(bool value);
  // Closing the settings panel ends a capture.
  void toggle_settings();
  // Every action back on its default input.
  void reset_all_bindings();

  // What the session's events do to the App, one handler each.
  void on_chunk_data(Chunk chunk, wire::Rgb8 column_tint, std::optional<wire::ChunkFog> column_weather);
  void on_chunk_summary(ChunkPos pos, HorizonTile tile);
  // Counts entity records and hands the total had no room for; the first is told.
  void refuse_entities(std::size_t count);
  // The player's own stacks, counted in the session's total, never refused.
  void on_inventory(std::vector<wire::WireStack> stacks);
  void on_chunk_light(ChunkPos pos, LightLayer layer);
  void on_chunk_fluid(ChunkPos pos, FluidLayer layer);
  void on_chunk_unload(ChunkPos pos);
  void on_block_changed(const wire::BlockChange& change);
  // Whether light and fluid (or, with `far`, a horizon tile) at this mirror
  // position lie outside the view plus a margin, around the body (else the
  // camera): the mirror keeps none there.
  bool beyond_mirror(ChunkPos pos, bool far) const;
  // Drops the light, fluid and horizon tiles that the view has left behind;
  // looks only when the centre or the view changed since the last time.
  void keep_mirror_in_view();
  void on_granted_view_distance(uint8_t horizontal, uint8_t vertical);
  void on_fluid_table(std::vector<FluidTableEntry> fluids);
  void on_domain_changed(std::string domain);
  void on_connected(const std::string& address, const std::string& fingerprint, bool first_contact);
  void on_disconnected(const std::string& reason, bool orderly = false);
  // The own body: placed on joining, moved by the server's abilities and
  // reconciled with each state the server reports.
  void on_joined(const wire::ServerMessage::Joined& joined);
  void on_player_abilities(const wire::ServerMessage::PlayerAbilities& abilities);
  // The server turned the view (in turns, as the inputs carry it).
  void on_facing(float yaw_turns, float pitch_turns);
  void on_player_state(const wire::ServerMessage::PlayerState& state);
  // Sky, weather and the clock.
  void on_sky(wire::ServerMessage::Sky sky);
  void on_time_of_day(float fraction);
  void on_cloud_map(std::shared_ptr<const wire::CloudGrid> grid);
  void on_precipitation(const std::optional<wire::PrecipitationEmitter>& emitter);
  void on_rainbow(std::optional<wire::RainbowState> rainbow);
  void on_flash(const wire::ServerMessage::Flash& flash);
  void on_lightning(const wire::LightningBolt& bolt);
  // The server's tables, assets, inventory and short-lived effects.
  void on_tool_table(std::vector<wire::ToolEntry> tools);
  void on_action_table(const std::vector<wire::ActionEntry>& actions);
  void on_sound_bindings(const std::vector<wire::SoundBinding>& bindings);
  void on_mod_settings(std::vector<wire::ModSettingEntry> settings);
  void on_theme(const std::optional<wire::ThemeEntry>& theme);
  void on_hud_script(const std::string& mod, const std::string& source);
  // A mod's values replace what it set before; each mod's are charged to the total by their
  // size, and a mod's the total has no room for are refused (what it held is out of date and
  // goes), told once.
  void on_hud_values(std::string mod, std::map<std::string, wire::HudValue> values);
  void on_font(std::string name, std::vector<uint8_t> bytes);
  void on_picture(const ContentHash& hash, texture::Image picture);
  // The model of an entry, at the entry's scale.
  void on_model(std::string name, std::shared_ptr<const model::Model> model, float scale = 1.0f);
  void on_model_skin(std::string name, texture::Image picture);
  // Past kMaxHeldViews a new view first makes room by letting go of views no open dialog
  // shows (never the main one); when every held view is shown, it is refused.
  void on_view_slots(std::string view, std::vector<std::optional<wire::WireStack>> slots,
                     std::optional<wire::WireStack> carried = std::nullopt);
  void on_hover_lines(std::vector<wire::HoverLine> lines);
  void on_particle_bursts(const std::vector<wire::ParticleBurst>& bursts);
  void on_show_over(const wire::ServerMessage::ShowOver& badge);
  // Selects a hotbar slot, telling the server when it changed.
  void select_hotbar_slot(uint16_t slot);

  // The frame's scene: the camera, the field of view, and every per-frame
  // list the renderer draws (figures, flicker lights, blob shadows, the
  // hands, props, particles, badges and bolts), rebuilt from the session's
  // state. `alpha` is the share of the movement step passed since the last
  // step, `dt` the frame's seconds. Without a body nothing changes.
  void prepare_scene(float alpha, float dt);
  // Moves the listener to the camera and plays the sound messages that
  // arrived since the last frame, in arrival order.
  void update_audio();
  // The props of the stacks a humanoid figure holds, right hand first, placed
  // at the posed hands of the built-in rig.
  std::vector<render::Prop> held_item_props(const render::Figure& figure,
                                            const std::optional<wire::WireStack>& right,
                                            const std::optional<wire::WireStack>& left) const;
  // Props drawn a frame at most, and how far from the camera (blocks): the nearest stacks
  // are drawn first, as badges are.
  static constexpr std::size_t kMaxProps = 16384;
  static constexpr float kPropReach = 96.0f;
  // Entity figures posed a frame at most: a server's crowd of the largest model costs each
  // frame its joints over every figure, so past this the nearest are drawn, as props are.
  static constexpr std::size_t kMaxFigures = 2048;
  // Distinct stacks whose props are kept between frames.
  static constexpr std::size_t kMaxPropShapes = 4096;
  // Stacks whose sprite and boxes were built, over the session.
  mutable uint64_t prop_shapes_built = 0;

  // The view and debug toggles the keys reach (key_toggles.cpp; the lighting
  // and shadow switches are with the debug controls above).
  // Winds the sky's clock by a fraction of a day while the server allows it.
  void nudge_sky_time(float delta);
  // One placement per material above "engine:unknown", in id order, from the aimed block on
  // along +x; empty when nothing is aimed at.
  std::vector<std::pair<BlockPos, MaterialId>> material_row();

  // Brings the model icons of the block-model materials up to date and
  // answers them; called by the interface before slots are painted.
  std::shared_ptr<const ModelIconCache> build_model_triangles(ui::UiContext& ui);
  // Drops a model's icon texture and the icons drawn with it.
  void forget_model_triangles(const std::string& model_id);

  // The HUD scripts and the in-game interface's services.
  // One frame of the HUD scripts with a snapshot of the player's state; each
  // script's failure becomes a notice. Nothing without a body or a runtime.
  void run_hud_scripts();
  // The snapshot the HUD scripts see this frame; the body must exist.
  script::HudInput hud_frame_input();
  // The textures of the pictures the last HUD frame drew, by content hash.
  std::map<ContentHash, ui::PictureTexture> hud_picture_textures(ui::UiContext& ui);
  // The height of the band the HUD keeps free at the bottom of a window
  // `height` points tall: 0 while the HUD is hidden.
  float scaled_hud_size(float width, float height) const;
  // A footstep every 2.2 cells walked on the ground: the step sound of the
  // block under the feet, when it has one.
  std::optional<std::string> play_footsteps();
  // The material of the top layer of the block a quarter block under the
  // body's feet, below its centre; none for air or a chunk not held.
  std::optional<MaterialId> block_under_feet() const;
  // Plays the sound the server bound to an engine event, if any.
  std::optional<std::string> play_event_sound(std::string_view event, audio::Bus bus);
  // "engine:land" or "engine:jump" when the body's ground contact changed
  // since the last redraw.
  std::optional<std::string> play_ground_cues();
  // Removes the player's own binding of the action, so its default applies.
  void clear_user_binding(const std::string& id);
  // Every input that is the effective binding of more than one action.
  std::vector<LiveConflict> binding_conflicts() const;

  // For each open dialog, the pictures its widgets name that have arrived, registered with the
  // interface; dialogs with none have no entry.
  std::map<std::string, std::map<ContentHash, ui::PictureTexture>> dialog_picture_textures(ui::UiContext& ui);

  ClientWorld world;
  // Grids, scratch and face lists of meshed chunks, reused for the next ones; declared before
  // the saved job, which draws on them.
  mesher::MeshBuffers mesh_buffers;
  // The chunk whose meshing ran out of time, to be finished first next frame.
  std::optional<mesher::MeshJob> mesh_job;
  // This second's slowest remesh call.
  RemeshStats remesh_second;
  KeyBindings keys;
  // The action waiting for a new key.
  std::optional<std::string> rebind_action;
  bool paused = false;
  bool settings_open = false;
  // The player's bindings changed since they were last saved.
  bool bindings_dirty = false;
  // Open server dialogs by form.
  std::map<std::string, net::NetEvent::Dialog> open_dialogs;
  // What the player set in each open dialog, kept from frame to frame.
  std::map<std::string, dialog::DialogState> dialog_states;
  Particles particles;
  EntityTable entities;
  std::vector<Bolt> bolts;
  ChatLog chat;
  std::deque<Notice> notices;
  std::vector<net::Command> pending_commands;
  // The player's options for the world's mod settings, by setting id; the
  // frame step saves them with the world when changed and clears the flag.
  std::map<std::string, uint32_t> mod_setting_choices;
  bool mod_settings_changed = false;
  std::string chat_input;
  bool chat_open = false;
  // A one-shot request the frame loop carries out and clears after the
  // interface pass: leave the world.
  bool leave_requested = false;
  ui::SliderDrag interface_scale_drag;
  // Titles the settings panel shows for mods, by mod id; a mod without one
  // shows its id.
  std::map<std::string, std::string> mod_titles;

  // Set as the chat line opens; the in-game interface takes it on its next pass.
  bool chat_newly_opened = false;
  bool third_person = false;
  bool chunk_borders = false;
  // The session's settings copy changed (the debug overlay key); the frame step saves it.
  bool settings_changed = false;
  // The address others type to join this hosted world, as the pause menu shows it.
  std::optional<std::string> lan_address;

  MaterialTables tables;

  // The own body as last predicted; absent until the session has joined.
  std::optional<PredictedBody> body;
  std::optional<Riding> riding;
  // Look angles in radians.
  float yaw = 0;
  float pitch = 0;
  std::vector<wire::ToolEntry> tools;
  // The cell being dug (world cells), the end of the pause between two
  // blocks, the last punch and the start of the arm's swing, as session times.
  std::optional<std::array<int32_t, 3>> held_dig_target;
  std::optional<SessionTime> dig_pause_until;
  SessionTime last_punch{};
  std::optional<SessionTime> swing_start;
  std::size_t selected_tool = 0;
  Prediction prediction;
  // Seconds not yet stepped, which place the drawn body between its last two steps.
  float step_accumulator = 0;
  // Set while a hosted world is paused: the body, the view and the scene stay as they were
  // left, and so does the part of a step already under way.
  bool movement_paused = false;
  // Times the body's ground contact changed.
  uint32_t ground_changes = 0;
  // The client's settings for this session.
  config::Config settings;
  // The frame log (a row per redraw) and the physics trace (a line per
  // reconciled state), while open.
  std::optional<FrameTrace> frame_trace;
  std::optional<PhysicsTrace> physics_trace;
  Weather weather;
  SessionTables pushed;
  ui::UiTheme theme;
  ui::ModFonts fonts;
  ui::PictureTextures pictures;
  // What the particle pass's textures may hold of the GPU share: a server showing ever new
  // pictures leaves the rest to the world.
  static constexpr uint64_t kMaxParticleTextureBytes = uint64_t{64} << 20;
  // New particle textures a frame at most, however small: each is a texture, a view and a
  // bind group made.
  static constexpr std::size_t kParticleTexturesPerFrame = 64;
  // What making the server's pictures into textures (particle and interface alike) may copy a
  // frame, over the frames: a quarter of one of the largest pictures.
  static constexpr uint64_t kParticleBytesPerFrame = uint64_t{2} << 20;
  static constexpr uint64_t kPictureBytesPerFrame = kParticleBytesPerFrame;
  // How often a refusal for the GPU share is written to the log, with its count.
  static constexpr std::chrono::seconds kGpuRefusedEvery{10};
  // The pictures the particle pass has been given a texture of, with the bytes each copied.
  std::map<ContentHash, uint64_t> particle_textures;
  // Each model's picture as a UI texture, shared by its materials' icons.
  std::map<std::string, std::shared_ptr<const ui::TextureHandle>> model_icon_textures;
  // The HUD script runtime and the sound, when the session has them.
  script::HudVm* hud = nullptr;
  // The runtime the session made for itself, when it has one.
  std::unique_ptr<script::HudVm> hud_runtime;
  // The line shown until the world appears.
  std::string status;
  audio::Audio* audio = nullptr;
  // The sound the session started for itself, when it has one.
  std::unique_ptr<audio::Audio> audio_runtime;
  // The renderer's daylight, 0..1, which lights bursts under the open sky.
  float daylight = 1;
  // The domain's sky as the frame samples it; its clock is the day fraction.
  render::Sky sky;
  FrameStats frame_stats;
  // How the window presents, as the window set it up; shown by the overlay.
  std::optional<std::string> present_mode;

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
  // Chunks and horizon tiles (mirror positions) whose meshes the GPU share turned away,
  // offered again when the camera enters another chunk; and how many were over the session.
  std::set<ChunkPos> gpu_parked;
  uint64_t meshes_turned_away = 0;
  // Models, skins, atlases and pictures the GPU share could not take, over the session.
  uint64_t gpu_refused = 0;
  // Chunks, light, fluid and far tiles the server sent far outside the view
  // and the mirror did not keep, over the session.
  uint64_t mirror_refused = 0;
  // Chunks within the view that did not fit the session's total.
  uint64_t chunks_refused = 0;
  // Horizon tiles within the view that did not fit the session's total.
  uint64_t tiles_refused = 0;
  // Light and fluid layers, and edits of held chunks, that did not fit it.
  uint64_t layers_refused = 0;
  uint64_t edits_refused = 0;
  // Entity records and hands, and HUD values, that did not fit it.
  uint64_t entities_refused = 0;
  uint64_t hud_values_refused = 0;
  // What was last said of the grant and the domain, so that a server saying
  // the same again and again is not written to the log each time.
  std::optional<std::pair<uint8_t, uint8_t>> grant_told;
  std::optional<std::string> domain_told;
  // The warnings the last action table drew.
  std::set<std::string> action_warnings_told;
  HorizonView horizon_view;
  // Cells walked on the ground since the last footstep sound.
  float footstep_distance = 0;
  // The body's position (cells) at the last footstep check, and its ground
  // contact at the last redraw.
  std::array<float, 3> footstep_last{};
  bool was_on_ground = true;
  // The domain being entered, shown until its first chunk or tile arrives.
  std::optional<std::string> pending_domain;
  // What the client asks the server for, and what the server granted.
  ViewDistance requested_view;
  std::optional<ViewDistance> granted_view;
  // The server's address and the start of its certificate's fingerprint.
  std::string connection_label;

  // The field of view in radians, eased every frame toward the setting
  // widened by speed.
  float fov = 1.2217305f;
  // Where the audio update plays; without one it plays on `audio`.
  SoundPort* sound = nullptr;

  Clock::time_point clock_origin = Clock::now();
  // What the frame's time budgets are measured with; tests step it by hand.
  std::function<Clock::time_point()> clock = [] { return Clock::now(); };

 private:
  // The body must exist.
  std::array<float, 3> eye_in_body_chunk() const;
  std::array<float, 3> view_direction() const;
  // The aimed cell in world cells.
  std::optional<std::array<int32_t, 3>> aimed_cell();
  // Restarts the arm's swing unless one is under way.
  void start_swing();
  std::optional<MaterialId> held_cell_material(std::array<int32_t, 3> cell) const;

  // The movement steps of a frame, each sent to the server, and the easing
  // of the drawn body's correction.
  void step_body(const FrameInput& input, float dt);
  // The target's outline, in cells relative to the camera.
  void write_outline();
  // Uploads a chunk's mesh with its open-sky bits where the camera sees it.
  void upload_mesh(ChunkPos pos, mesher::ChunkMeshData data);

  // The phases of the frame's scene.
  void scene_camera(SceneFrame& frame, float alpha);
  void scene_figures(SceneFrame& frame, SceneFigures& out);
  void scene_model_blocks(const SceneFrame& frame, SceneFigures& out);
  void scene_flicker_lights(const SceneFrame& frame);
  void scene_own_figure(SceneFrame& frame, SceneFigures& out);
  void scene_blob_shadows(const SceneFrame& frame);
  void scene_viewmodel(const SceneFrame& frame);
  void scene_props(const SceneFrame& frame);
  void scene_particles(const SceneFrame& frame);
  void scene_lightning(const SceneFrame& frame);
  // Gives the particle pass textures of the sprites' pictures it lacks, within the frame's
  // budget of texture bytes and the session's total; the rest draw as plain discs until a
  // later frame makes them.
  void make_particle_textures(std::span<const render::ParticleDraw> sprites);
  // The light a burst or a drop is lit with at a block: red, green and blue
  // at least the daylit sky and 0.12, and the sky's share.
  std::pair<std::array<float, 3>, float> burst_light(BlockPos block) const;


  App(std::unique_ptr<RendererAdapter> owned, net::NetHandle net);

  // Declared before the port, which refers to it when the App owns its renderer.
  std::unique_ptr<RendererAdapter> owned_renderer_;
  RendererPort& renderer_;
  // Closed (and gone) once the session is taken apart.
  // Charges what the world and the dialogs' pictures hold to the session's total.
  void charge_to_session();
  std::optional<net::NetHandle> net_;
  // What drawing each open dialog takes, held against the session's total while it is open:
  // the frame allocates it outside the session's account.
  std::map<std::string, uint64_t> dialog_bytes_;
  // Badges a new one of which the total had no room for, over the session.
  uint64_t badges_refused_ = 0;
  // What the server's pictures made into textures so far (for particles and for the interface
  // alike) have copied and later frames have not yet paid for, kPictureBytesPerFrame a frame.
  // A frame is the scene's, or an interface pass with no scene before it.
  uint64_t picture_owed_ = 0;
  uint64_t picture_frame_ = 0;
  uint64_t ui_picture_frame_ = 0;
  uint64_t ui_picture_pass_ = UINT64_MAX;
  // Interface textures made and let go since the frame began: the device's meter sees them
  // only once the frame's interface pass has run.
  uint64_t ui_pictures_made_ = 0;
  uint64_t ui_pictures_gone_ = 0;
  void next_picture_frame();
  bool picture_budget_allows(uint64_t bytes) const;
  // Whether an interface texture of `bytes` may be made in interface pass `pass`: the frame's
  // picture budget, then the GPU share (pictures not drawn give way).
  bool charge_interface_picture(uint64_t bytes, uint64_t pass);
  // Whether `bytes` more of what the server sent fit the session's GPU share now: particle
  // pictures not shown this frame give way, longest unseen first, then interface pictures not
  // drawn this pass, then (for the atlas, models and skins: `meshes`) meshes farthest first.
  bool gpu_room(uint64_t bytes, bool meshes);
  // What the share could not take: a warning at most every kGpuRefusedEvery with the count
  // since the last one, and one notice a session.
  void refuse_for_gpu(const std::string& what);
  std::optional<Clock::time_point> chat_logged_since_;
  std::size_t chat_logged_ = 0;
  uint64_t chat_unlogged_ = 0;
  std::optional<Clock::time_point> gpu_refused_told_at_;
  uint64_t gpu_refused_untold_ = 0;
  bool gpu_refusal_noticed_ = false;
  // What each installed model's set holds on the GPU with its skin, as charged before it was made.
  std::map<std::string, uint64_t> figure_gpu_bytes_;
  uint64_t particle_frames_ = 0;
  // What the particle pass's textures hold, against their part of the GPU share, and the
  // frame each was last shown in.
  uint64_t particle_texture_bytes_ = 0;
  std::map<ContentHash, uint64_t> particle_shown_;
  // Lets textures not shown this frame go, longest unseen first, until `bytes` more fit the
  // particle pictures' part; false when they do not fit even then.
  bool make_particle_room(uint64_t bytes);
  // Lets particle textures not shown this frame go, longest unseen first, until `enough`.
  bool let_particle_pictures_go(const std::function<bool()>& enough);
  // Each distinct stack's props about its own origin, as dropped or held, while the tables
  // stay (what a sprite reads of them besides is in the key).
  struct PropShapeKey {
    bool held = false;
    bool item = false;
    uint16_t material = 0;
    uint32_t shape = 0;
    std::vector<uint16_t> cells;
    auto operator<=>(const PropShapeKey&) const = default;
  };
  mutable std::map<PropShapeKey, std::vector<render::Prop>> prop_shapes_;
  const std::vector<render::Prop>& prop_shape(bool held, const wire::WireStack& stack) const;
  // The camera chunk the GPU share last offered parked meshes again at.
  std::optional<ChunkPos> gpu_offered_at_;
  // The GPU share's limit as last given to the renderer: it follows what the content leaves.
  uint64_t gpu_limit_given_ = 0;
  // What the meshes let go for content since the heap last gave back its free pages, and the
  // thread that has it give them back (it takes longer the larger the heap: not on the frame).
  uint64_t gpu_let_go_ = 0;
  static constexpr uint64_t kGpuTrimStep = uint64_t{4} << 20;
  std::shared_ptr<std::atomic<bool>> trimming_ = std::make_shared<std::atomic<bool>>(false);
  OwnedThread trimmer_;
  std::optional<Clock::time_point> turned_away_told_at_;
  uint64_t turned_away_untold_ = 0;
  // Parks the positions whose meshes the GPU share turned away, says so once in a while, and
  // gives the session's total what the GPU holds now.
  void collect_turned_away();


  // The material table waiting to be installed, and when the last one was.
  std::optional<net::NetEvent::MaterialTextures> offered_table_;
  std::optional<Clock::time_point> table_installed_at_;
  uint64_t tables_passed_over_ = 0;

  // Counts world data refused for lying far outside the view; the first is logged.
  void refuse_far(std::string_view what);
  void refuse_layer();
  // Drops a held view, its carried stack and its charge.
  void forget_view(const std::string& view);
  // Where the mirror was last trimmed around, and with which view.
  struct MirrorView {
    ChunkPos centre;
    ChunkPos shift;
    ViewDistance view;
    friend bool operator==(const MirrorView&, const MirrorView&) = default;
  };
  std::optional<MirrorView> mirror_view_;

  // The player was told a dialog was refused for the open ones, since the last one closed,
  // and when that was last told: a server closing and opening forms in a loop is told of at
  // most once in kDialogsFullEvery.
  bool told_dialogs_full_ = false;
  // A view was refused for the held ones since there was last room.
  bool told_views_full_ = false;
  // Views that did not fit the total, over the session.
  uint64_t views_refused_ = 0;
  // Model skins that no longer fit the total when they arrived, over the session.
  uint64_t skins_refused_ = 0;
  std::optional<Clock::time_point> dialogs_full_told_at_;
};

}  // namespace varnok::client
