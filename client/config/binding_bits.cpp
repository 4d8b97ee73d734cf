/*
 * Packs a binding into one 32-bit number, unpacks such a number, and words a binding for display.
 * The low half tells the forms apart, so unpacking looks at it first and only then gives the high
 * half a meaning.
 */
#include "client/config/bindings.h"

namespace varnok::client {

namespace {
constexpr std::uint32_t kKeyLow = 0xFFFF;
constexpr std::uint32_t kOtherLow = 5;
}  // namespace

std::uint32_t Binding::bits() const {
  // The key at index 0x29 packs to 0x0029FFFF, and Other button 7 to 0x00070005.
  if (form == Form::Key) return (static_cast<std::uint32_t>(key) << 16) | kKeyLow;
  if (mouse.kind == ButtonId::Kind::Other) return (static_cast<std::uint32_t>(mouse.number) << 16) | kOtherLow;
  // The enumerator's own value is the packed form, so Left to Forward must stay below kOtherLow.
  return static_cast<std::uint32_t>(mouse.kind);
}

std::optional<Binding> Binding::from_bits(std::uint32_t bits) {
  const std::uint32_t low = bits & 0xFFFF;
  const std::uint32_t high = bits >> 16;
  if (low == kKeyLow) {
    // Checked before the cast, which would otherwise make a KeyId that names no key.
    if (high >= kKeyIdCount) return std::nullopt;
    return of_key(static_cast<KeyId>(high));
  }
  if (low == kOtherLow) return of_mouse(ButtonId::other(static_cast<std::uint16_t>(high)));
  if (low < kOtherLow) return of_mouse(ButtonId{static_cast<ButtonId::Kind>(low), 0});
  return std::nullopt;
}

std::string Binding::display_text() const {
  if (form == Form::Key) return std::string(key_name(key));
  switch (mouse.kind) {
    case ButtonId::Kind::Left: return "Left mouse";
    case ButtonId::Kind::Right: return "Right mouse";
    case ButtonId::Kind::Middle: return "Middle mouse";
    case ButtonId::Kind::Back: return "Mouse Back";
    case ButtonId::Kind::Forward: return "Mouse Forward";
    case ButtonId::Kind::Other: return "Mouse Other(" + std::to_string(mouse.number) + ")";
  }
  return {};
}

}  // namespace varnok::client
