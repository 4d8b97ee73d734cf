// The two kinds of value that cross between the game and its network session:
// `NetEvent`, what the session (and the asset tasks it starts) tells the game,
// drained once a frame; and `Command`, what the game asks of the session.
// Decoded chunk payloads and other large values travel behind their own
// allocation so an event stays small; the game takes ownership.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client/audio/decode.h"
#include "client/audio/voice_mixer.h"
#include "client/net/content_total.h"
#include "client/texture/decode.h"
#include "core/chunk.h"
#include "core/content_hash.h"
#include "core/fluid.h"
#include "core/light_layer.h"
#include "core/lod.h"
#include "core/sync.h"
#include "core/model/model.h"
#include "core/wire/client_message.h"
#include "core/wire/server_message.h"
#include "server/net/impair.h"

namespace varnok::client::net {

using impair::ImpairSettings;

// The game's commands to its session never wait to be sent.
inline constexpr std::size_t kUnbounded = SIZE_MAX;
// What the session may have told the game that the game has not yet taken.
// A session that gets this far ahead waits for the game (and stops reading,
// which holds the server back through the stream's flow control), so that
// a server cannot make the client hold its stream in memory, nor the game
// owe itself more than a few frames of work.
inline constexpr std::size_t kEventCapacity = 1024;
// And at most this many bytes of them beyond the first, however few: a
// few large events (thousands of entities, decoded chunks) wait as a
// thousand small ones do. What they hold is in the session's total as it was
// decoded in its account.
inline constexpr std::size_t kEventBytes = std::size_t{32} << 20;

// What the session tells the game. Where a variant is a server message's own
// type, the message's fields are handed on unchanged.
namespace events {

// The session has started on a connection.
struct Connected {
  std::string address;
  // 64 lowercase hexadecimal digits.
  std::string fingerprint;
  bool first_contact = false;
};
// The block textures of the last material table: its entries, and the
// decoded picture of every material whose texture arrived (the chequer for
// one that would not decode). Materials without a picture are absent.
struct MaterialTextures {
  std::vector<wire::MaterialEntry> materials;
  std::map<uint16_t, texture::Image> textures;
};
struct SoundTable {
  std::vector<wire::SoundEntry> sounds;
};
// The mod's values, one per key (the last of a repeated key wins).
struct HudValues {
  std::string mod;
  std::map<std::string, wire::HudValue> values;
};
struct ModelTexture {
  std::string model;
  texture::Image image;
};
// Entries naming one file share one import.
struct Model {
  std::string model;
  std::shared_ptr<const model::Model> imported;
  float scale = 1;
};
// Shared, so the renderer and the weather state can hold the same grid.
struct CloudMap {
  std::shared_ptr<const wire::CloudGrid> grid;
};
// The largest clear strip any HUD script keeps at the bottom of the canvas.
struct HudReserve {
  uint16_t reserve = 0;
};
struct HudScript {
  std::string mod;
  std::string source;
};
struct Font {
  std::string font;
  std::vector<uint8_t> bytes;
};
struct Picture {
  texture::Image image;
  ContentHash hash;
};
// Entries naming one file share its samples and its playable form: one
// decode, one copy in memory, made on the decoding task. `decoded` then keeps
// only the rate and the channel count; `frames` is what plays.
struct Sound {
  std::string sound;
  std::shared_ptr<const audio::DecodedSound> decoded;
  audio::FrameBuffer frames;
  float volume = 1;
  float pitch_variation = 0;
};
// A dialog shown or replaced: both messages give the same event.
struct Dialog {
  std::string form;
  std::vector<wire::WidgetNode> tree;
  bool compact = false;
};
struct ChunkData {
  ChunkPos pos;
  std::unique_ptr<Chunk> chunk;
  wire::Rgb8 tint{};
  std::optional<wire::ChunkFog> fog;
};
struct ChunkSummary {
  ChunkPos pos;
  std::unique_ptr<varnok::ChunkSummary> summary;
};
struct ChunkLight {
  ChunkPos pos;
  std::unique_ptr<LightLayer> light;
};
struct ChunkFluid {
  ChunkPos pos;
  std::unique_ptr<FluidLayer> fluid;
};
// A text shown to the player; the session goes on.
struct Notice {
  std::string text;
};
// Why the session ended; always the session's last event.
struct Disconnected {
  std::string reason;
  // Nobody did anything wrong: the player left, or the server said goodbye.
  bool orderly = false;
};

}  // namespace events

struct NetEvent {
  using SelectSlot = wire::ServerMessage::SelectSlot;
  using PlayerAbilities = wire::ServerMessage::PlayerAbilities;
  using Connected = events::Connected;
  using MaterialTextures = events::MaterialTextures;
  using ToolTable = wire::ServerMessage::ToolTable;
  using SoundTable = events::SoundTable;
  using SoundBindings = wire::ServerMessage::SoundBindings;
  using PlayLoop = wire::ServerMessage::PlayLoop;
  using StopLoop = wire::ServerMessage::StopLoop;
  using HudValues = events::HudValues;
  using ModelTexture = events::ModelTexture;
  using Model = events::Model;
  using CloudDeck = wire::ServerMessage::CloudDeck;
  using Clouds = wire::ServerMessage::Clouds;
  using CloudMap = events::CloudMap;
  using Theme = wire::ServerMessage::Theme;
  using HudReserve = events::HudReserve;
  using HudScript = events::HudScript;
  using Font = events::Font;
  using Picture = events::Picture;
  using Sound = events::Sound;
  using Dialog = events::Dialog;
  using CloseDialog = wire::ServerMessage::CloseDialog;
  using ViewSlots = wire::ServerMessage::ViewSlots;
  using PlaySound = wire::ServerMessage::PlaySound;
  using ActionTable = wire::ServerMessage::ActionTable;
  using ModSettings = wire::ServerMessage::ModSettings;
  using Inventory = wire::ServerMessage::Inventory;
  using Joined = wire::ServerMessage::Joined;
  using ChunkData = events::ChunkData;
  using ParticleBursts = wire::ServerMessage::ParticleBursts;
  using ShowOver = wire::ServerMessage::ShowOver;
  using HoverLines = wire::ServerMessage::HoverLines;
  using Facing = wire::ServerMessage::Facing;
  using ChunkSummary = events::ChunkSummary;
  using ChunkLight = events::ChunkLight;
  using ChunkFluid = events::ChunkFluid;
  using EntitySpawn = wire::ServerMessage::EntitySpawn;
  using EntityDespawn = wire::ServerMessage::EntityDespawn;
  using EntityArmed = wire::ServerMessage::EntityArmed;
  using EntityState = wire::ServerMessage::EntityState;
  // The fluid table.
  using MaterialTints = wire::ServerMessage::FluidTable;
  using GrantedViewDistance = wire::ServerMessage::GrantedViewDistance;
  // Keyframes in time order, cave fog factors within 0..1.
  using Sky = wire::ServerMessage::Sky;
  using SkyModifier = wire::ServerMessage::SkyModifier;
  using Flash = wire::ServerMessage::Flash;
  using Lightning = wire::ServerMessage::Lightning;
  using Precipitation = wire::ServerMessage::Precipitation;
  using Rainbow = wire::ServerMessage::Rainbow;
  using TimeOfDay = wire::ServerMessage::TimeOfDay;
  using ChunkUnload = wire::ServerMessage::ChunkUnload;
  using DomainChanged = wire::ServerMessage::DomainChanged;
  using BlockChanged = wire::ServerMessage::BlockChanged;
  using Chat = wire::ServerMessage::Chat;
  using PlayerState = wire::ServerMessage::PlayerState;
  using DigProgress = wire::ServerMessage::DigProgress;
  using Notice = events::Notice;
  using Disconnected = events::Disconnected;

  using Variant =
      std::variant<SelectSlot, PlayerAbilities, Connected, MaterialTextures, ToolTable, SoundTable, SoundBindings,
                   PlayLoop, StopLoop, HudValues, ModelTexture, Model, CloudDeck, Clouds, CloudMap, Theme, HudReserve,
                   HudScript, Font, Picture, Sound, Dialog, CloseDialog, ViewSlots, PlaySound, ActionTable,
                   ModSettings, Inventory, Joined, ChunkData, ParticleBursts, ShowOver, HoverLines, Facing, ChunkSummary,
                   ChunkLight, ChunkFluid, EntitySpawn, EntityDespawn, EntityArmed, EntityState, MaterialTints,
                   GrantedViewDistance, Sky, SkyModifier, Flash, Lightning, Precipitation, Rainbow, TimeOfDay,
                   ChunkUnload, DomainChanged, BlockChanged, Chat, PlayerState, DigProgress, Notice, Disconnected>;

  Variant value;

  template <typename T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, NetEvent>)
  NetEvent(T&& v) : value(std::forward<T>(v)) {}
  // Out of line: the variant's move and destruction are made once. Some
  // events own what cannot be copied.
  NetEvent(NetEvent&&) noexcept;
  NetEvent& operator=(NetEvent&&) noexcept;
  ~NetEvent();
};

// The same unit under the name the game's side of the channel knows it by.
using SessionEvent = NetEvent;

// What an event holds while it waits: itself and what it owns alone (a
// decode shared with the game's tables is counted where it is kept).
std::size_t event_bytes(const NetEvent& event);

// The channel from a session to its game, holding at most kEventCapacity
// events and kEventBytes of them.
std::pair<mpsc::Sender<NetEvent>, mpsc::Receiver<NetEvent>> event_channel();

// What the game asks of the session. Where a variant is a client message's
// own type it is sent as it stands.
namespace commands {
// Starts digging the cell, or with none cancels the dig.
struct Dig {
  std::optional<BlockPos> pos;
};
// The player leaves.
struct Disconnect {};
// New link impairment, applied locally and never sent.
struct Impair {
  ImpairSettings settings;
};
}  // namespace commands

struct Command {
  using Chat = wire::ClientMessage::Chat;
  using PlayerInput = wire::ClientMessage::PlayerInput;
  using SetSetting = wire::ClientMessage::SetSetting;
  using Dig = commands::Dig;
  using DialogEvent = wire::ClientMessage::DialogEvent;
  using Punch = wire::ClientMessage::Punch;
  using SwapOffhand = wire::ClientMessage::SwapOffhand;
  using ViewDistance = wire::ClientMessage::ViewDistance;
  using SelectSlot = wire::ClientMessage::SelectSlot;
  using SelectTool = wire::ClientMessage::SelectTool;
  using Place = wire::ClientMessage::Place;
  using Use = wire::ClientMessage::Use;
  using Action = wire::ClientMessage::Action;
  using Disconnect = commands::Disconnect;
  using Impair = commands::Impair;

  using Variant = std::variant<Chat, PlayerInput, SetSetting, Dig, DialogEvent, Punch, SwapOffhand, ViewDistance,
                               SelectSlot, SelectTool, Place, Use, Action, Disconnect, Impair>;
  Variant value;

  template <typename T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, Command>)
  Command(T&& v) : value(std::forward<T>(v)) {}
  // Out of line: the variant's copy, move and destruction are made once.
  Command(const Command&);
  Command(Command&&) noexcept;
  Command& operator=(const Command&);
  Command& operator=(Command&&) noexcept;
  ~Command();
};

// The client message a command becomes. `Impair` is applied to the link and
// never sent: asking for its message is a broken invariant.
wire::ClientMessage to_client_message(Command command);

}  // namespace varnok::client::net
