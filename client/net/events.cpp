/*
 * Weighs events for the channel that carries them, and turns the game's commands into messages for
 * the server. event_channel sets a limit on bytes beside the one on count and hands over
 * event_bytes as the weigher. event_bytes adds an event's fixed size to what it owns, found
 * through the heap overloads or, for chunks, layers, summaries and dialogs, through the counting
 * functions of the content total. The overloads are chosen at compile time, so their order
 * matters. to_client_message stands apart and shares no state with the rest.
 */
#include "client/net/events.h"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/panic.h"

namespace varnok::client::net {

using C = wire::ClientMessage;

// These are defaulted here and not at their declaration, so they are generated in this file, where
// the types they hold must be complete.
NetEvent::NetEvent(NetEvent&&) noexcept = default;
NetEvent& NetEvent::operator=(NetEvent&&) noexcept = default;
NetEvent::~NetEvent() = default;
Command::Command(const Command&) = default;
Command::Command(Command&&) noexcept = default;
Command& Command::operator=(const Command&) = default;
Command& Command::operator=(Command&&) noexcept = default;
Command::~Command() = default;

namespace {

// What a value owns beyond its own size. Plain fields own nothing; every
// container and text a server fills is counted at its length, so no count or
// text in a message escapes its weight.
uint64_t heap(const wire::WireStack& s);
// These declarations must come before the templates below. The wire types live in another
// namespace, so a template's call to heap finds only the overloads declared above it. Without its
// line here, an entry inside a vector would fall to the generic overload and fail its
// static_assert. A new weight for a wire type needs a declaration here as well as its definition.
uint64_t heap(const wire::EntitySnapshot& e);
uint64_t heap(const wire::ArmedEntity& e);
uint64_t heap(const wire::MaterialEntry& m);
uint64_t heap(const wire::ToolEntry& t);
uint64_t heap(const wire::FluidEntry& f);
uint64_t heap(const wire::ActionEntry& a);
uint64_t heap(const wire::SoundEntry& e);
uint64_t heap(const wire::SoundBinding& b);
uint64_t heap(const wire::ModSettingEntry& m);
uint64_t heap(const wire::HudValue& v);
uint64_t heap(const wire::hud_values::Text& t);
uint64_t heap(const wire::HoverLine& l);
uint64_t heap(const wire::ThemeEntry& t);
uint64_t heap(const texture::Image& i);

// The fallback for plain values, whose bytes are already in the size of whatever holds them. A
// type that manages memory is not trivially copyable, so forgetting its overload stops the build.
// A raw pointer does pass, and what it points to weighs nothing here.
template <typename T>
uint64_t heap(const T&) {
  static_assert(std::is_trivially_copyable_v<T>, "a value owning memory needs its own weight");
  return 0;
}
uint64_t heap(const std::string& s) { return s.size(); }
// The value sits inside the optional and so inside its owner's size; only what that value owns is
// added.
template <typename T>
uint64_t heap(const std::optional<T>& v) {
  return v ? heap(*v) : 0;
}
// Elements lie outside the vector object, so their own size counts too. Three strings of 4
// characters weigh 3 * sizeof(std::string) + 12. For plain elements, such as numbers, the loop is
// left out and the cost does not grow with the length.
template <typename T>
uint64_t heap(const std::vector<T>& v) {
  uint64_t bytes = v.size() * sizeof(T);
  if constexpr (!std::is_trivially_copyable_v<T>) {
    for (const T& item : v) bytes += heap(item);
  }
  return bytes;
}
// Weighs only the alternative held now; room for the largest is already part of the variant's
// size.
template <typename... Ts>
uint64_t heap(const std::variant<Ts...>& v) {
  return std::visit([](const auto& x) { return heap(x); }, v);
}
// Sums the weights of the members it is given. The trailing 0 makes an empty list valid.
template <typename... Fields>
uint64_t fields(const Fields&... f) {
  return (heap(f) + ... + 0);
}
// From here on each overload names the members that may own memory. Nothing checks these lists
// against the struct, so a string or vector added to a wire type has to be added to its list too.
uint64_t heap(const wire::WireStack& s) { return fields(s.detail, s.cells); }
uint64_t heap(const wire::EntitySnapshot& e) {
  return fields(e.model, e.collider, e.item, e.main_hand, e.off_hand, e.nametag);
}
uint64_t heap(const wire::ArmedEntity& e) { return fields(e.main_hand, e.off_hand); }
uint64_t heap(const wire::MaterialEntry& m) { return fields(m.step_sound, m.id, m.model, m.name); }
uint64_t heap(const wire::ToolEntry& t) { return fields(t.id, t.name, t.brush); }
uint64_t heap(const wire::FluidEntry& f) { return fields(f.id); }
uint64_t heap(const wire::ActionEntry& a) { return fields(a.id, a.description, a.mod, a.default_key); }
uint64_t heap(const wire::SoundEntry& e) { return fields(e.id, e.mod); }
uint64_t heap(const wire::SoundBinding& b) { return fields(b.cue, b.sound, b.mod); }
uint64_t heap(const wire::ModSettingEntry& m) { return fields(m.mod, m.id, m.name, m.description, m.options); }
uint64_t heap(const wire::HudValue& v) { return heap(v.value); }
uint64_t heap(const wire::hud_values::Text& t) { return heap(t.value); }
uint64_t heap(const wire::ThemeEntry& t) { return fields(t.mod, t.font, t.text_font); }
uint64_t heap(const wire::HoverLine& l) { return fields(l.line); }
uint64_t heap(const texture::Image& i) { return fields(i.pixels); }

}  // namespace

// Gives the weight of one event, in bytes. It has to be worked out from the event alone, because
// the channel calls it through a plain function of the event. A chunk, layer or summary pointer
// that is null counts as 0.
std::size_t event_bytes(const NetEvent& event) {
  using E = NetEvent;
  const uint64_t owned = std::visit(
      [](const auto& e) -> uint64_t {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, E::ChunkData>) {
          return e.chunk ? chunk_bytes(*e.chunk) : 0;
        } else if constexpr (std::is_same_v<T, E::ChunkLight>) {
          return e.light ? light_bytes(*e.light) : 0;
        } else if constexpr (std::is_same_v<T, E::ChunkFluid>) {
          return e.fluid ? fluid_bytes(*e.fluid) : 0;
        } else if constexpr (std::is_same_v<T, E::ChunkSummary>) {
          return e.summary ? summary_bytes(*e.summary) : 0;
        } else if constexpr (std::is_same_v<T, E::Dialog>) {
          return heap(e.form) + dialog_bytes(e.tree);
        } else if constexpr (std::is_same_v<T, E::MaterialTextures>) {
          uint64_t bytes = heap(e.materials);
          // Each texture counts its image object, a fixed 32 bytes for the entry, and the pixels.
          for (const auto& [material, image] : e.textures) bytes += sizeof image + 32 + heap(image);
          return bytes;
        } else if constexpr (std::is_same_v<T, E::HudValues>) {
          uint64_t bytes = heap(e.mod);
          // Values are weighed one by one, since both the name and a text value can be of any
          // length.
          for (const auto& [name, value] : e.values) bytes += sizeof value + 48 + heap(name) + heap(value);
          return bytes;
        } else if constexpr (std::is_same_v<T, E::Model> || std::is_same_v<T, E::Sound> ||
                             std::is_same_v<T, E::CloudMap>) {
          // The shared part is counted by whoever keeps it; only the names are the event's.
          if constexpr (std::is_same_v<T, E::Model>) return heap(e.model);
          if constexpr (std::is_same_v<T, E::Sound>) return heap(e.sound);
          // What is left is the cloud map, which adds nothing beyond the event's own size.
          return 0;
        } else if constexpr (std::is_same_v<T, E::Connected>) {
          return fields(e.address, e.fingerprint);
        } else if constexpr (std::is_same_v<T, E::SoundTable>) {
          return heap(e.sounds);
        } else if constexpr (std::is_same_v<T, E::ModelTexture>) {
          return fields(e.model, e.image);
        } else if constexpr (std::is_same_v<T, E::HudScript>) {
          return fields(e.mod, e.source);
        } else if constexpr (std::is_same_v<T, E::Font>) {
          return fields(e.font, e.bytes);
        } else if constexpr (std::is_same_v<T, E::Picture>) {
          return heap(e.image);
        } else if constexpr (std::is_same_v<T, E::Notice>) {
          return heap(e.text);
        } else if constexpr (std::is_same_v<T, E::Disconnected>) {
          return heap(e.reason);
        } else if constexpr (std::is_same_v<T, E::ToolTable>) {
          return heap(e.tools);
        } else if constexpr (std::is_same_v<T, E::SoundBindings>) {
          return heap(e.bindings);
        } else if constexpr (std::is_same_v<T, E::PlayLoop>) {
          return fields(e.id, e.sound);
        } else if constexpr (std::is_same_v<T, E::StopLoop>) {
          return heap(e.id);
        } else if constexpr (std::is_same_v<T, E::CloseDialog>) {
          return heap(e.form);
        } else if constexpr (std::is_same_v<T, E::ViewSlots>) {
          return fields(e.view, e.slots);
        } else if constexpr (std::is_same_v<T, E::PlaySound>) {
          return heap(e.sound);
        } else if constexpr (std::is_same_v<T, E::ActionTable>) {
          return heap(e.actions);
        } else if constexpr (std::is_same_v<T, E::ModSettings>) {
          return heap(e.settings);
        } else if constexpr (std::is_same_v<T, E::Inventory>) {
          return heap(e.stacks);
        } else if constexpr (std::is_same_v<T, E::ParticleBursts>) {
          return heap(e.bursts);
        } else if constexpr (std::is_same_v<T, E::HoverLines>) {
          return heap(e.lines);
        } else if constexpr (std::is_same_v<T, E::EntitySpawn>) {
          return heap(e.entities);
        } else if constexpr (std::is_same_v<T, E::EntityDespawn>) {
          return heap(e.ids);
        } else if constexpr (std::is_same_v<T, E::EntityArmed>) {
          return heap(e.entities);
        } else if constexpr (std::is_same_v<T, E::EntityState>) {
          return heap(e.states);
        } else if constexpr (std::is_same_v<T, E::MaterialTints>) {
          return heap(e.fluids);
        } else if constexpr (std::is_same_v<T, E::Sky>) {
          return heap(e.keyframes);
        } else if constexpr (std::is_same_v<T, E::DomainChanged>) {
          return heap(e.domain);
        } else if constexpr (std::is_same_v<T, E::Theme>) {
          return heap(e.theme);
        } else if constexpr (std::is_same_v<T, E::Chat>) {
          return fields(e.text, e.name);
        } else {
          // An event without a branch must have a heap overload or be trivially copyable.
          // Otherwise this line does not compile, so a new event that owns memory cannot slip
          // through with no weight.
          return heap(e);
        }
      },
      event.value);
  // The fixed size is added even when nothing is owned, so no event is free and a flood of tiny
  // ones still uses up the byte limit. A Notice with 40 characters weighs sizeof(NetEvent) + 40.
  return static_cast<std::size_t>(sizeof(NetEvent) + owned);
}

// The two limits cover different cases: kEventCapacity bounds many small events, kEventBytes a few
// large ones.
std::pair<mpsc::Sender<NetEvent>, mpsc::Receiver<NetEvent>> event_channel() {
  mpsc::Weighing<NetEvent> weighing;
  weighing.byte_limit = kEventBytes;
  weighing.weigh = [](const NetEvent& event) { return event_bytes(event); };
  return mpsc::channel<NetEvent>(kEventCapacity, std::move(weighing));
}

// Takes the command by value so that its contents can be moved into the message instead of copied.
// A caller that still needs the command must pass a copy.
wire::ClientMessage to_client_message(Command command) {
  return std::visit(
      [](auto&& value) -> wire::ClientMessage {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, Command::Dig>) {
          // One command covers both ends of digging: with a position it starts there, and without
          // one it cancels.
          if (value.pos) return C::StartDig{*value.pos};
          return C::CancelDig{};
        } else if constexpr (std::is_same_v<T, Command::Disconnect>) {
          return C::Disconnect{};
        } else if constexpr (std::is_same_v<T, Command::Impair>) {
          // An Impair has no wire form, so the caller must deal with it before calling this.
          panic("Command::Impair is applied, never sent");
        } else {
          // The other commands already hold something a ClientMessage can be made from. One that
          // does not will fail to compile here until it gets its own branch.
          return std::move(value);
        }
      },
      std::move(command.value));
}

}  // namespace varnok::client::net
