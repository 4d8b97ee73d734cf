/*
 * Lays out the server messages on the wire and turns them into frame bodies and back. Each fields
 * template lists a record's members in wire order and leaves it to the Io type what happens to
 * them. The encode, size and decode functions at the end hand a message to the detail templates,
 * and the lists then lead down through the nested records. Overloads for types in nested
 * namespaces are found by argument-dependent lookup, so the using declarations must come after the
 * last fields template: one added below them would not be picked up.
 */
#include "core/wire/server_message.h"

#include <array>

#include "core/wire/codec_io.h"
#include "core/wire/message_size.h"

namespace varnok::wire {

// Session, chunk and player records.

template <typename Io>
void fields(Io& io, RejectReason::VersionMismatch& r) {
  io(r.server);
  io(r.client);
}
template <typename Io>
void fields(Io& io, RejectReason::KeyRefused& r) {
  io(r.text);
}
template <typename Io>
void fields(Io& io, RejectReason::NameClaimed& r) {
  io(r.name);
}
// A reason without data still needs its overload, because the variant can hold it. The empty list
// adds nothing after the reason's tag.
template <typename Io>
void fields(Io&, RejectReason::NotAllowlisted&) {}
template <typename Io>
void fields(Io& io, RejectReason::ServerFull& r) {
  io(r.limit);
}
template <typename Io>
void fields(Io& io, RejectReason::ProtocolError& r) {
  io(r.text);
}
template <typename Io>
void fields(Io& io, RejectReason::Kicked& r) {
  io(r.reason);
}
template <typename Io>
void fields(Io&, RejectReason::ShuttingDown&) {}
// The variant goes through whole, so the position of a reason in RejectReason is part of the
// format. ServerFull is index 4; a reason inserted before it would make it 5 and change what the
// other end reads.
template <typename Io>
void fields(Io& io, RejectReason& r) {
  io(r.value);
}

template <typename Io>
void fields(Io& io, WelcomeMod& m) {
  io(m.id);
  io(m.version);
  io(m.digest);
}
// Top and bottom are separate optionals, so a fog can be bounded on one side only, on both or on
// neither.
template <typename Io>
void fields(Io& io, ChunkFog& f) {
  io(f.colour);
  io(f.visibility);
  io(f.top);
  io(f.bottom);
}
// Chunk, offset and velocity here are the mount's own. PlayerState sends the player's beside them,
// and the two sets must not be mixed up.
template <typename Io>
void fields(Io& io, Riding& r) {
  io(r.mount);
  io(r.chunk);
  io(r.offset);
  io(r.velocity);
  io(r.on_ground);
  io(r.jump_cooldown);
  io(r.width);
  io(r.height);
  io(r.speed);
  io(r.seat);
}

// Content tables.

template <typename Io>
void fields(Io& io, MaterialTint& t) {
  io(t.strength);
  io(t.scale);
  io(t.low);
  io(t.high);
}
template <typename Io>
void fields(Io& io, MaterialFlicker& f) {
  io(f.depth);
  io(f.rate);
}
// The order here is the wire order, whatever order the struct declares. Swapping two neighbours of
// the same type still compiles, but the two ends then read one value as the other unless both
// change together.
template <typename Io>
void fields(Io& io, MaterialEntry& m) {
  io(m.step_sound);
  io(m.material);
  io(m.id);
  io(m.placeable);
  io(m.texture);
  io(m.transparent);
  io(m.cutout);
  io(m.passable);
  io(m.sway);
  io(m.billboard);
  io(m.billboard_cross);
  io(m.friction);
  io(m.tint);
  io(m.whole);
  io(m.model);
  io(m.flicker);
  io(m.name);
}
template <typename Io>
void fields(Io& io, ToolEntry& t) {
  io(t.id);
  io(t.name);
  io(t.brush);
  io(t.is_default);
}
template <typename Io>
void fields(Io& io, FluidEntry& f) {
  io(f.index);
  io(f.id);
  io(f.material);
  io(f.colour);
  io(f.opacity);
}
template <typename Io>
void fields(Io& io, ActionEntry& a) {
  io(a.id);
  io(a.description);
  io(a.mod);
  io(a.default_key);
}
template <typename Io>
void fields(Io& io, SoundEntry& s) {
  io(s.id);
  io(s.mod);
  io(s.file);
  io(s.gain);
  io(s.pitch_variance);
}
template <typename Io>
void fields(Io& io, SoundBinding& b) {
  io(b.cue);
  io(b.sound);
  io(b.mod);
}
template <typename Io>
void fields(Io& io, HudScriptEntry& h) {
  io(h.mod);
  io(h.script);
  io(h.reserve);
}
// Fonts and pictures share this record, so a field added here changes both FontTable and
// PictureTable.
template <typename Io>
void fields(Io& io, AssetEntry& a) {
  io(a.id);
  io(a.mod);
  io(a.file);
}
template <typename Io>
void fields(Io& io, ModelEntry& m) {
  io(m.id);
  io(m.mod);
  io(m.file);
  io(m.scale);
  io(m.texture);
}
template <typename Io>
void fields(Io& io, ModSettingEntry& s) {
  io(s.mod);
  io(s.id);
  io(s.name);
  io(s.description);
  io(s.kind);
  io(s.options);
  io(s.default_value);
}
template <typename Io>
void fields(Io& io, ThemeEntry& t) {
  io(t.mod);
  io(t.font);
  io(t.text_font);
  io(t.sheet);
  io(t.button);
  io(t.text_colour);
  io(t.heading_colour);
  io(t.background_colour);
  io(t.button_colour);
  io(t.accent_colour);
}

// Entities.

template <typename Io>
void fields(Io& io, EntitySnapshot& e) {
  io(e.id);
  io(e.chunk);
  io(e.offset);
  io(e.velocity);
  io(e.yaw);
  io(e.pitch);
  io(e.anim);
  io(e.model);
  io(e.collider);
  io(e.item);
  io(e.main_hand);
  io(e.off_hand);
  io(e.nametag);
  io(e.tint);
}
// Carries only the id and the two hands, so a change of held items need not repeat the rest of an
// EntitySnapshot.
template <typename Io>
void fields(Io& io, ArmedEntity& e) {
  io(e.id);
  io(e.main_hand);
  io(e.off_hand);
}

// Interface.

template <typename Io>
void fields(Io& io, ui::Container& k) {
  // The two enums go through their own call, each with its own number, while gap and padding take
  // the plain one.
  io.enumeration(k.direction, 2);
  io(k.gap);
  io(k.padding);
  io.enumeration(k.align, 4);
}
template <typename Io>
void fields(Io& io, ui::Label& k) {
  io(k.text);
}
template <typename Io>
void fields(Io& io, ui::Button& k) {
  io(k.text);
}
template <typename Io>
void fields(Io& io, ui::Image& k) {
  io(k.hash);
}
template <typename Io>
void fields(Io& io, ui::TextInput& k) {
  io(k.initial);
  io(k.placeholder);
}
template <typename Io>
void fields(Io& io, ui::Checkbox& k) {
  io(k.text);
  io(k.checked);
}
template <typename Io>
void fields(Io& io, ui::Slider& k) {
  io(k.min);
  io(k.max);
  io(k.value);
}
template <typename Io>
void fields(Io& io, ui::Dropdown& k) {
  io(k.options);
  io(k.selected);
}
template <typename Io>
void fields(Io& io, ui::ItemSlot& k) {
  io(k.view);
  io(k.index);
}
template <typename Io>
void fields(Io& io, ui::ItemGrid& k) {
  io(k.view);
  io(k.columns);
  io(k.first);
  io(k.count);
}
template <typename Io>
void fields(Io&, ui::Scroll&) {}
template <typename Io>
void fields(Io&, ui::Spacer&) {}
template <typename Io>
void fields(Io& io, ui::Progress& k) {
  io(k.permille);
}
template <typename Io>
void fields(Io& io, ui::ShapeEditor& k) {
  io(k.shape);
  io(k.material);
  io(k.cells);
}
template <typename Io>
void fields(Io& io, WidgetStyle& s) {
  io(s.background);
  io(s.border);
  io(s.nine_slice);
  io(s.text_colour);
  io(s.text_size);
  io(s.font);
}
// A node contains no other nodes. A dialog sends its nodes side by side in one vector, and
// first_child and child_count tie them into a tree, so the vector's order must survive unchanged.
template <typename Io>
void fields(Io& io, WidgetNode& n) {
  io(n.kind);
  io(n.name);
  io(n.tooltip);
  io(n.style);
  io(n.grow);
  io(n.size);
  io(n.cross_size);
  io(n.first_child);
  io(n.child_count);
}

template <typename Io>
void fields(Io& io, HudValue::Number& v) {
  io(v.value);
}
template <typename Io>
void fields(Io& io, HudValue::Text& v) {
  io(v.value);
}
template <typename Io>
void fields(Io& io, HudValue::Flag& v) {
  io(v.value);
}
// Number, Text and Flag each wrap one value, and the variant's tag tells the reader which of them
// follows.
template <typename Io>
void fields(Io& io, HudValue& v) {
  io(v.value);
}
template <typename Io>
void fields(Io& io, HudEntry& e) {
  io(e.name);
  io(e.value);
}
template <typename Io>
void fields(Io& io, HoverLine& h) {
  io(h.material);
  io(h.line);
}

// Sky, weather and particles.

template <typename Io>
void fields(Io& io, ParticleBurst& b) {
  io(b.position);
  io(b.count);
  io(b.colour);
  io(b.size);
  io(b.lifetime);
  io(b.velocity);
  io(b.spread);
  io(b.area);
  io(b.gravity);
  io(b.collide);
  io(b.texture);
}
template <typename Io>
void fields(Io& io, SkyModifierState& s) {
  io(s.intensity);
  io(s.sky);
  io(s.sky_mix);
  io(s.fog_distance);
  io(s.saturation);
  io(s.stars);
  io(s.light_floor);
  io(s.ease_ticks);
}
// The whole ParticleBurst layout is nested here, so a change to that list alters Precipitation
// messages as well as ParticleBursts.
template <typename Io>
void fields(Io& io, PrecipitationEmitter& p) {
  io(p.burst);
  io(p.rate);
  io(p.above);
  io(p.ease_ticks);
}
template <typename Io>
void fields(Io& io, CloudDeckSpec& d) {
  io(d.base);
  io(d.thickness);
  io(d.cell);
  io(d.detail);
  io(d.frequency);
  io(d.octaves);
  io(d.towers);
  io(d.drift);
  io(d.evolve);
  io(d.colour);
  io(d.shade);
}
template <typename Io>
void fields(Io& io, CloudState& c) {
  io(c.cover);
  io(c.darkness);
  io(c.base);
  io(c.ease_ticks);
  io(c.stratocumulus);
  io(c.altocumulus);
  io(c.cumulonimbus);
}
template <typename Io>
void fields(Io& io, CloudGrid& g) {
  io(g.origin_x);
  io(g.origin_z);
  io(g.cell);
  io(g.size);
  io(g.cover);
  io(g.darkness);
  io(g.stratocumulus);
  io(g.altocumulus);
  io(g.cumulonimbus);
}
template <typename Io>
void fields(Io& io, LightningBolt& b) {
  io(b.from);
  io(b.to);
  io(b.seed);
  io(b.colour);
  io(b.width);
  io(b.branches);
  io(b.ticks);
}
template <typename Io>
void fields(Io& io, RainbowState& r) {
  io(r.intensity);
  io(r.ease_ticks);
}

// The messages.

using M = ServerMessage;

// M::ServerHello is an alias of server_messages::ServerHello, so the overload really takes the
// type from that namespace. The same holds for the other messages below.
template <typename Io>
void fields(Io& io, M::ServerHello& m) {
  io(m.protocol);
  io(m.fingerprint);
}
template <typename Io>
void fields(Io& io, M::AuthChallenge& m) {
  io(m.challenge);
}
template <typename Io>
void fields(Io& io, M::Welcome& m) {
  io(m.mods);
  io(m.mod_set);
}
// Offset and total count uncompressed bytes while data is compressed, so the next slice's offset
// can't be found by adding data.size() to this one.
template <typename Io>
void fields(Io& io, M::ContentChunk& m) {
  io(m.hash);
  io(m.offset);
  io(m.total);
  io(m.data);
}
template <typename Io>
void fields(Io& io, M::Joined& m) {
  io(m.player);
  io(m.spawn);
  io(m.tick);
  io(m.is_operator);
  io(m.seed);
}
// A tint component of 128 multiplies by 128/128 and changes nothing, while 64 halves the colour.
// An absent fog is sent as an empty optional.
template <typename Io>
void fields(Io& io, M::ChunkData& m) {
  io(m.chunk);
  io(m.blob);
  io(m.tint);
  io(m.fog);
}
template <typename Io>
void fields(Io& io, M::ChunkUnload& m) {
  io(m.chunk);
}
template <typename Io>
void fields(Io& io, M::BlockChanged& m) {
  io(m.change);
  io(m.actor);
}
// Keeps its place although nothing sends it. It holds index 8, and removing it would move Chat
// from 9 to 8 and shift each later message too.
template <typename Io>
void fields(Io& io, M::SequencedBytes& m) {
  io(m.seq);
  io(m.bytes);
}
template <typename Io>
void fields(Io& io, M::Chat& m) {
  // The speaker must come first, because the test below looks at it: a reader has to know whether
  // a name follows before it reaches the text. A name set without a speaker is not sent, and the
  // reader keeps its empty default.
  io(m.from);
  // A line from nobody is as it always was; a player's carries the name with the speaker.
  if (m.from) io(m.name);
  io(m.text);
}
template <typename Io>
void fields(Io& io, M::Rejected& m) {
  io(m.reason);
}
template <typename Io>
void fields(Io& io, M::Inventory& m) {
  io(m.stacks);
}
template <typename Io>
void fields(Io& io, M::MaterialTable& m) {
  io(m.materials);
}
// Sequence names the last input already applied, so the position and velocity that follow are the
// state after that input. Riding is absent when the player rides nothing.
template <typename Io>
void fields(Io& io, M::PlayerState& m) {
  io(m.sequence);
  io(m.chunk);
  io(m.offset);
  io(m.velocity);
  io(m.on_ground);
  io(m.jump_cooldown);
  io(m.riding);
}
template <typename Io>
void fields(Io& io, M::DigProgress& m) {
  io(m.target);
  io(m.progress);
}
template <typename Io>
void fields(Io& io, M::ToolTable& m) {
  io(m.tools);
}
template <typename Io>
void fields(Io& io, M::ChunkLight& m) {
  io(m.chunk);
  io(m.light);
}
template <typename Io>
void fields(Io& io, M::Sky& m) {
  io(m.day_length);
  io(m.keyframes);
  io(m.world_position);
  io(m.cave_fog);
}
// The fraction runs through one day, so 0.25 is six in the morning and 0.75 six in the evening.
template <typename Io>
void fields(Io& io, M::TimeOfDay& m) {
  io(m.fraction);
}
template <typename Io>
void fields(Io& io, M::ChunkFluid& m) {
  io(m.chunk);
  io(m.fluid);
}
template <typename Io>
void fields(Io& io, M::FluidTable& m) {
  io(m.fluids);
}
template <typename Io>
void fields(Io& io, M::GrantedViewDistance& m) {
  io(m.horizontal);
  io(m.vertical);
}
template <typename Io>
void fields(Io& io, M::EntitySpawn& m) {
  io(m.entities);
}
template <typename Io>
void fields(Io& io, M::EntityDespawn& m) {
  io(m.ids);
}
// One tick covers the whole list, so states from different ticks need separate messages.
template <typename Io>
void fields(Io& io, M::EntityState& m) {
  io(m.tick);
  io(m.states);
}
template <typename Io>
void fields(Io& io, M::ActionTable& m) {
  io(m.actions);
}
template <typename Io>
void fields(Io& io, M::SoundTable& m) {
  io(m.sounds);
}
template <typename Io>
void fields(Io& io, M::PlaySound& m) {
  io(m.sound);
  io(m.position);
  io(m.radius);
  io(m.gain);
  io(m.follow);
}
// Has the same layout as UpdateDialog, so only the message tag tells opening a dialog from
// replacing its tree. A field added to one is not added to the other.
template <typename Io>
void fields(Io& io, M::ShowDialog& m) {
  io(m.form);
  io(m.tree);
  io(m.compact);
}
template <typename Io>
void fields(Io& io, M::UpdateDialog& m) {
  io(m.form);
  io(m.tree);
  io(m.compact);
}
template <typename Io>
void fields(Io& io, M::CloseDialog& m) {
  io(m.form);
}
// Each slot is an optional, so an empty one still takes its place and a stack's position in the
// list is its slot. With an empty first entry, the second stack stays at position 1.
template <typename Io>
void fields(Io& io, M::ViewSlots& m) {
  io(m.view);
  io(m.slots);
  io(m.carried);
}
template <typename Io>
void fields(Io& io, M::HudScripts& m) {
  io(m.scripts);
}
template <typename Io>
void fields(Io& io, M::SoundBindings& m) {
  io(m.bindings);
}
// Position and radius are sent even when everywhere is set, so the layout does not depend on the
// flag.
template <typename Io>
void fields(Io& io, M::PlayLoop& m) {
  io(m.id);
  io(m.sound);
  io(m.position);
  io(m.radius);
  io(m.gain);
  io(m.everywhere);
  io(m.fade_ticks);
}
// The id is the one PlayLoop was sent with, not the sound's, so two loops of one sound can be
// stopped separately.
template <typename Io>
void fields(Io& io, M::StopLoop& m) {
  io(m.id);
  io(m.fade_ticks);
}
template <typename Io>
void fields(Io& io, M::EntityArmed& m) {
  io(m.entities);
}
template <typename Io>
void fields(Io& io, M::HudValues& m) {
  io(m.mod);
  io(m.values);
}
template <typename Io>
void fields(Io& io, M::DomainChanged& m) {
  io(m.domain);
}
template <typename Io>
void fields(Io& io, M::ChunkSummary& m) {
  io(m.chunk);
  io(m.summary);
}
template <typename Io>
void fields(Io& io, M::SelectSlot& m) {
  io(m.slot);
}
template <typename Io>
void fields(Io& io, M::FontTable& m) {
  io(m.fonts);
}
template <typename Io>
void fields(Io& io, M::ModSettings& m) {
  io(m.settings);
}
template <typename Io>
void fields(Io& io, M::ParticleBursts& m) {
  io(m.bursts);
}
// An absent modifier is a message in its own right and differs from sending nothing.
// Precipitation, Theme, CloudDeck, Clouds, CloudMap and Rainbow carry their optional in the same
// way.
template <typename Io>
void fields(Io& io, M::SkyModifier& m) {
  io(m.modifier);
}
template <typename Io>
void fields(Io& io, M::Flash& m) {
  io(m.intensity);
  io(m.colour);
  io(m.attack_ticks);
  io(m.decay_ticks);
}
template <typename Io>
void fields(Io& io, M::Precipitation& m) {
  io(m.emitter);
}
template <typename Io>
void fields(Io& io, M::PictureTable& m) {
  io(m.pictures);
}
template <typename Io>
void fields(Io& io, M::Theme& m) {
  io(m.theme);
}
template <typename Io>
void fields(Io& io, M::CloudDeck& m) {
  io(m.deck);
}
template <typename Io>
void fields(Io& io, M::Clouds& m) {
  io(m.state);
}
template <typename Io>
void fields(Io& io, M::ModelTable& m) {
  io(m.models);
}
template <typename Io>
void fields(Io& io, M::PlayerAbilities& m) {
  io(m.fly);
  io(m.speed);
  io(m.sprint);
  io(m.wind_sky);
  io(m.gravity);
}
template <typename Io>
void fields(Io& io, M::CloudMap& m) {
  io(m.grid);
}
// All the fields are sent even when count is 0, though the badge is then being taken down.
template <typename Io>
void fields(Io& io, M::ShowOver& m) {
  io(m.entity);
  io(m.picture);
  io(m.count);
  io(m.seconds);
  io(m.size);
  io(m.colour);
}
template <typename Io>
void fields(Io& io, M::Lightning& m) {
  io(m.bolt);
}
template <typename Io>
void fields(Io& io, M::Rainbow& m) {
  io(m.rainbow);
}
template <typename Io>
void fields(Io& io, M::HoverLines& m) {
  io(m.lines);
}
// Both angles are in turns, not degrees or radians: a yaw of 0.25 is 90 degrees.
template <typename Io>
void fields(Io& io, M::Facing& m) {
  io(m.yaw);
  io(m.pitch);
}

namespace reject_reasons {
using wire::fields;
}
}  // namespace varnok::wire
namespace varnok::ui {
using wire::fields;
}  // namespace varnok::ui
namespace varnok::wire {
namespace hud_values {
using wire::fields;
}
namespace server_messages {
using wire::fields;
}

namespace {

// Indexed by the variant's tag, so the names must stand in the order of ServerMessage::Variant:
// Chat is entry 9 in both. A surplus name fails to compile, but a forgotten one does not: the
// names after it shift and the last entry is left empty.
constexpr std::array<std::string_view, ServerMessage::kVariantCount> kNames{
    "ServerHello",   "AuthChallenge", "Welcome",         "ContentChunk",  "Joined",
    "ChunkData",     "ChunkUnload",   "BlockChanged",    "SequencedBytes", "Chat",
    "Rejected",      "Inventory",     "MaterialTable",   "PlayerState",   "DigProgress",
    "ToolTable",     "ChunkLight",    "Sky",             "TimeOfDay",     "ChunkFluid",
    "FluidTable",    "GrantedViewDistance", "EntitySpawn", "EntityDespawn", "EntityState",
    "ActionTable",   "SoundTable",    "PlaySound",       "ShowDialog",    "UpdateDialog",
    "CloseDialog",   "ViewSlots",     "HudScripts",      "SoundBindings", "PlayLoop",
    "StopLoop",      "EntityArmed",   "HudValues",       "DomainChanged", "ChunkSummary",
    "SelectSlot",    "FontTable",     "ModSettings",     "ParticleBursts", "SkyModifier",
    "Flash",         "Precipitation", "PictureTable",    "Theme",         "CloudDeck",
    "Clouds",        "ModelTable",    "PlayerAbilities", "CloudMap",      "ShowOver",
    "Lightning",     "Rainbow",       "HoverLines",      "Facing"};

}  // namespace

// A default message is a real ServerHello at index 0, not an empty state. Whatever type stands
// first in the variant becomes the default.
ServerMessage::ServerMessage() = default;
ServerMessage::ServerMessage(const ServerMessage&) = default;
// The noexcept is a promise made here, whatever the alternatives do: an exception while moving one
// would end the program. It also lets a growing std::vector of messages move them instead of
// copying.
ServerMessage::ServerMessage(ServerMessage&&) noexcept = default;
ServerMessage& ServerMessage::operator=(const ServerMessage&) = default;
ServerMessage& ServerMessage::operator=(ServerMessage&&) noexcept = default;
ServerMessage::~ServerMessage() = default;

std::string_view ServerMessage::name() const { return kNames[value.index()]; }

// Adds to whatever the writer already holds. The fields templates are defined in this source, so
// other sources encode through this function and not through the detail templates.
void encode_server_message(Writer& w, const ServerMessage& message) { detail::encode_message(w, message); }

// Gives the size without handing over a buffer, so a caller can compare it with a limit before
// encoding and pass it on to oversize_text.
size_t encoded_server_message_size(const ServerMessage& message) { return detail::encoded_size(message); }

// Does not compare the size with any limit; the caller has already decided that the message is too
// large. The text starts with the variant's name, as in "ChunkData: " followed by the wire error's
// own message.
std::string oversize_text(const ServerMessage& message, size_t size) {
  return std::string(message.name()) + ": " + WireError::too_large(size).message();
}

// Keyframes and cave fog are copied from the given sky, while the day length and the three
// coordinates take extremes of their types. The result's size therefore depends neither on the
// sky's own day length nor on where the domain sits.
ServerMessage widest_sky_message(const DomainSkySpec& sky) {
  ServerMessage::Sky widest;
  widest.day_length = UINT32_MAX;
  widest.keyframes = sky.keyframes;
  widest.world_position = {INT64_MIN, INT64_MIN, INT64_MIN};
  widest.cave_fog = sky.cave_fog;
  return ServerMessage{std::move(widest)};
}

// Starts from an empty writer, so the tag is at the front of the returned bytes, and take hands
// the buffer to the caller.
std::vector<uint8_t> encode_server_message(const ServerMessage& message) {
  Writer w;
  detail::encode_message(w, message);
  return w.take();
}

// The span must cover exactly one frame body, since leftover bytes are an error and not the start
// of another message. Strings and byte lists in the message structs are owned, so the result does
// not need the body to stay alive.
Result<ServerMessage, WireError> decode_server_message(std::span<const uint8_t> body) {
  return detail::decode_message<ServerMessage>(body);
}

}  // namespace varnok::wire
