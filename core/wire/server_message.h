// Everything a server says to a client: 58 variants, each one frame body in
// the compact encoding (the variant index, then the fields in declared
// order). Material numbers in every message are the client's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/ent/replicate.h"
#include "core/error.h"
#include "core/identity/uuid.h"
#include "core/pos.h"
#include "core/sky.h"
#include "core/wire/atmosphere.h"
#include "core/wire/compact.h"
#include "core/wire/content_tables.h"
#include "core/wire/entity_records.h"
#include "core/wire/error.h"
#include "core/wire/records.h"
#include "core/wire/session_records.h"
#include "core/wire/widget.h"

namespace varnok::wire {

// The server messages, also reached as ServerMessage::Chat and so on.
namespace server_messages {

// Session messages.
struct ServerHello {
  uint32_t protocol = 0;
  Bytes32 fingerprint{};
};
struct AuthChallenge {
  Bytes32 challenge{};
};
struct Welcome {
  std::vector<WelcomeMod> mods;
  // The first 8 bytes of the mod-set hash as a little-endian number.
  uint64_t mod_set = 0;
};
// One compressed slice of pushed content.
struct ContentChunk {
  Bytes32 hash{};
  uint64_t offset = 0;  // in the uncompressed item
  uint64_t total = 0;   // the item's uncompressed length
  std::vector<uint8_t> data;
};
struct Joined {
  PlayerUuid player;
  BlockPos spawn;
  uint64_t tick = 0;
  bool is_operator = false;
  uint64_t seed = 0;
};

// Chunk messages; the payloads are opaque here.
struct ChunkData {
  ChunkPos chunk;
  std::vector<uint8_t> blob;
  // Multipliers in 128ths.
  Rgb8 tint{};
  std::optional<ChunkFog> fog;
};
struct ChunkUnload {
  ChunkPos chunk;
};
struct BlockChanged {
  BlockChange change;
  // The player whose dig this completes.
  std::optional<PlayerUuid> actor;
};
// Reserved: no server path produces it.
struct SequencedBytes {
  uint64_t seq = 0;
  std::vector<uint8_t> bytes;
};
struct Chat {
  // Absent for server, mod and notice lines.
  std::optional<PlayerUuid> from;
  std::string text;
  // The speaker's display name as the server knows it; sent only with `from`.
  std::string name = {};
};
struct Rejected {
  RejectReason reason;
};
// The main view consolidated, one stack per distinct item.
struct Inventory {
  std::vector<WireStack> stacks;
};
struct MaterialTable {
  std::vector<MaterialEntry> materials;
};
struct PlayerState {
  // The last input sequence the server applied.
  uint64_t sequence = 0;
  ChunkPos chunk;
  Vec3f offset{};  // cells
  Vec3f velocity{};
  bool on_ground = false;
  uint8_t jump_cooldown = 0;
  std::optional<Riding> riding;
};
struct DigProgress {
  // The dug cell, in world cells.
  CellPos target;
  float progress = 0;
};
struct ToolTable {
  std::vector<ToolEntry> tools;
};
struct ChunkLight {
  ChunkPos chunk;
  std::vector<uint8_t> light;
};
struct Sky {
  // Ticks in a day; 0 when the domain has no sky.
  uint32_t day_length = 0;
  std::vector<SkyKeyframe> keyframes;
  // Where the player's domain sits in the universe.
  std::array<int64_t, 3> world_position{};
  Vec3f cave_fog{};
};
struct TimeOfDay {
  // 0 is midnight, 0.5 noon.
  float fraction = 0;
};
struct ChunkFluid {
  ChunkPos chunk;
  std::vector<uint8_t> fluid;
};
struct FluidTable {
  std::vector<FluidEntry> fluids;
};
struct GrantedViewDistance {
  uint8_t horizontal = 0;
  uint8_t vertical = 0;
};

// Entity messages.
struct EntitySpawn {
  std::vector<EntitySnapshot> entities;
};
struct EntityDespawn {
  std::vector<uint64_t> ids;
};
struct EntityState {
  uint64_t tick = 0;
  std::vector<EntityStateEntry> states;
};

struct ActionTable {
  std::vector<ActionEntry> actions;
};
struct SoundTable {
  std::vector<SoundEntry> sounds;
};
struct PlaySound {
  std::string sound;
  Vec3d position{};
  float radius = 0;
  float gain = 0;
  // An entity the sound moves with.
  std::optional<uint64_t> follow;
};
struct ShowDialog {
  std::string form;
  std::vector<WidgetNode> tree;
  bool compact = false;
};
// Replaces the whole tree of an open dialog of that form.
struct UpdateDialog {
  std::string form;
  std::vector<WidgetNode> tree;
  bool compact = false;
};
struct CloseDialog {
  std::string form;
};
struct ViewSlots {
  std::string view;
  std::vector<std::optional<WireStack>> slots;
  // What the player holds on the pointer.
  std::optional<WireStack> carried;
};
struct HudScripts {
  std::vector<HudScriptEntry> scripts;
};
struct SoundBindings {
  std::vector<SoundBinding> bindings;
};
struct PlayLoop {
  std::string id;
  std::string sound;
  Vec3d position{};
  float radius = 0;
  float gain = 0;
  // No position: full gain wherever the player is.
  bool everywhere = false;
  uint32_t fade_ticks = 0;
};
struct StopLoop {
  std::string id;
  uint32_t fade_ticks = 0;
};
struct EntityArmed {
  std::vector<ArmedEntity> entities;
};
// Replaces the mod's previous set for this player.
struct HudValues {
  std::string mod;
  std::vector<HudEntry> values;
};
struct DomainChanged {
  std::string domain;
};
struct ChunkSummary {
  ChunkPos chunk;
  std::vector<uint8_t> summary;
};
struct SelectSlot {
  uint16_t slot = 0;
};
struct FontTable {
  std::vector<AssetEntry> fonts;
};
struct ModSettings {
  std::vector<ModSettingEntry> settings;
};
struct ParticleBursts {
  std::vector<ParticleBurst> bursts;
};
struct SkyModifier {
  std::optional<SkyModifierState> modifier;
};
struct Flash {
  float intensity = 0;
  Vec3f colour{};
  uint32_t attack_ticks = 0;
  uint32_t decay_ticks = 0;
};
// Absent fades the rain out.
struct Precipitation {
  std::optional<PrecipitationEmitter> emitter;
};
struct PictureTable {
  std::vector<AssetEntry> pictures;
};
struct Theme {
  std::optional<ThemeEntry> theme;
};
struct CloudDeck {
  std::optional<CloudDeckSpec> deck;
};
struct Clouds {
  std::optional<CloudState> state;
};
struct ModelTable {
  std::vector<ModelEntry> models;
};
struct PlayerAbilities {
  bool fly = false;
  float speed = 1;  // multiplier on every gait's top speed
  bool sprint = false;
  bool wind_sky = false;
  float gravity = 1;
};
struct CloudMap {
  std::optional<CloudGrid> grid;
};
// A badge over an entity; count 0 takes it down.
struct ShowOver {
  uint64_t entity = 0;
  Bytes32 picture{};
  uint8_t count = 0;
  float seconds = 0;
  float size = 0;  // blocks across
  Rgba colour{};
};
struct Lightning {
  LightningBolt bolt;
};
struct Rainbow {
  std::optional<RainbowState> rainbow;
};
// Replaces the player's previous hover lines.
struct HoverLines {
  std::vector<HoverLine> lines;
};
// Turns the player's view: a mod put them back where they looked before.
struct Facing {
  float yaw = 0;    // turns, as the player's input carries it
  float pitch = 0;  // turns
};

}  // namespace server_messages

struct ServerMessage {
  using ServerHello = server_messages::ServerHello;
  using AuthChallenge = server_messages::AuthChallenge;
  using Welcome = server_messages::Welcome;
  using ContentChunk = server_messages::ContentChunk;
  using Joined = server_messages::Joined;
  using ChunkData = server_messages::ChunkData;
  using ChunkUnload = server_messages::ChunkUnload;
  using BlockChanged = server_messages::BlockChanged;
  using SequencedBytes = server_messages::SequencedBytes;
  using Chat = server_messages::Chat;
  using Rejected = server_messages::Rejected;
  using Inventory = server_messages::Inventory;
  using MaterialTable = server_messages::MaterialTable;
  using PlayerState = server_messages::PlayerState;
  using DigProgress = server_messages::DigProgress;
  using ToolTable = server_messages::ToolTable;
  using ChunkLight = server_messages::ChunkLight;
  using Sky = server_messages::Sky;
  using TimeOfDay = server_messages::TimeOfDay;
  using ChunkFluid = server_messages::ChunkFluid;
  using FluidTable = server_messages::FluidTable;
  using GrantedViewDistance = server_messages::GrantedViewDistance;
  using EntitySpawn = server_messages::EntitySpawn;
  using EntityDespawn = server_messages::EntityDespawn;
  using EntityState = server_messages::EntityState;
  using ActionTable = server_messages::ActionTable;
  using SoundTable = server_messages::SoundTable;
  using PlaySound = server_messages::PlaySound;
  using ShowDialog = server_messages::ShowDialog;
  using UpdateDialog = server_messages::UpdateDialog;
  using CloseDialog = server_messages::CloseDialog;
  using ViewSlots = server_messages::ViewSlots;
  using HudScripts = server_messages::HudScripts;
  using SoundBindings = server_messages::SoundBindings;
  using PlayLoop = server_messages::PlayLoop;
  using StopLoop = server_messages::StopLoop;
  using EntityArmed = server_messages::EntityArmed;
  using HudValues = server_messages::HudValues;
  using DomainChanged = server_messages::DomainChanged;
  using ChunkSummary = server_messages::ChunkSummary;
  using SelectSlot = server_messages::SelectSlot;
  using FontTable = server_messages::FontTable;
  using ModSettings = server_messages::ModSettings;
  using ParticleBursts = server_messages::ParticleBursts;
  using SkyModifier = server_messages::SkyModifier;
  using Flash = server_messages::Flash;
  using Precipitation = server_messages::Precipitation;
  using PictureTable = server_messages::PictureTable;
  using Theme = server_messages::Theme;
  using CloudDeck = server_messages::CloudDeck;
  using Clouds = server_messages::Clouds;
  using ModelTable = server_messages::ModelTable;
  using PlayerAbilities = server_messages::PlayerAbilities;
  using CloudMap = server_messages::CloudMap;
  using ShowOver = server_messages::ShowOver;
  using Lightning = server_messages::Lightning;
  using Rainbow = server_messages::Rainbow;
  using HoverLines = server_messages::HoverLines;
  using Facing = server_messages::Facing;

  // The order is the wire order: an alternative's index is its tag.
  using Variant =
      std::variant<ServerHello, AuthChallenge, Welcome, ContentChunk, Joined, ChunkData, ChunkUnload, BlockChanged,
                   SequencedBytes, Chat, Rejected, Inventory, MaterialTable, PlayerState, DigProgress, ToolTable,
                   ChunkLight, Sky, TimeOfDay, ChunkFluid, FluidTable, GrantedViewDistance, EntitySpawn,
                   EntityDespawn, EntityState, ActionTable, SoundTable, PlaySound, ShowDialog, UpdateDialog,
                   CloseDialog, ViewSlots, HudScripts, SoundBindings, PlayLoop, StopLoop, EntityArmed, HudValues,
                   DomainChanged, ChunkSummary, SelectSlot, FontTable, ModSettings, ParticleBursts, SkyModifier,
                   Flash, Precipitation, PictureTable, Theme, CloudDeck, Clouds, ModelTable, PlayerAbilities,
                   CloudMap, ShowOver, Lightning, Rainbow, HoverLines, Facing>;
  static constexpr size_t kVariantCount = std::variant_size_v<Variant>;

  Variant value;

  // Holds the first variant with its defaults.
  ServerMessage();
  template <typename T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, ServerMessage>)
  ServerMessage(T&& v) : value(std::forward<T>(v)) {}
  // Defined where the messages are encoded: copying, moving and destroying
  // the variant of every message is a great deal of code, made there once
  // instead of in every source that passes a message on.
  ServerMessage(const ServerMessage&);
  ServerMessage(ServerMessage&&) noexcept;
  ServerMessage& operator=(const ServerMessage&);
  ServerMessage& operator=(ServerMessage&&) noexcept;
  ~ServerMessage();

  // Copying is deep (every string, list, tree and stack), so one message can
  // be queued for several players.
  ServerMessage clone() const { return *this; }

  // The wire tag.
  size_t index() const { return value.index(); }
  // The variant's name ("ServerHello", "ChunkData", ...).
  std::string_view name() const;
};

// Appends the message's body (tag, then fields) to `w`.
void encode_server_message(Writer& w, const ServerMessage& message);
// The message's body in a fresh buffer.
std::vector<uint8_t> encode_server_message(const ServerMessage& message);
// One frame body to one message. An empty body is `Empty`, one over
// kMaxMessageBytes `TooLarge`, bytes that are not a message `Malformed`, and
// bytes left after the message `TrailingBytes`.
Result<ServerMessage, WireError> decode_server_message(std::span<const uint8_t> body);

}  // namespace varnok::wire
