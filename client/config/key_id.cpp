/*
 * Turns keys and mouse buttons into their text names and back, using two constant tables indexed
 * by the enum's number. Going to a name is an array access; coming back is a search from the front
 * of the same table, so both directions agree as long as each name stands at its enum value. The
 * functions keep no state.
 */
#include "client/config/key_id.h"

#include <array>

namespace varnok::client {
namespace {

// The position is the meaning: "Backquote" is 0 and "Digit0" is 5, and KeyId must number them
// alike. A name too many does not compile, but two swapped names do and would mislabel both keys.
constexpr std::array<std::string_view, kKeyIdCount> kKeyNames = {
    "Backquote", "Backslash", "BracketLeft", "BracketRight", "Comma", "Digit0", "Digit1", "Digit2", "Digit3",
    "Digit4", "Digit5", "Digit6", "Digit7", "Digit8", "Digit9", "Equal", "IntlBackslash", "IntlRo",
    "IntlYen", "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK",
    "KeyL", "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX",
    "KeyY", "KeyZ", "Minus", "Period", "Quote", "Semicolon", "Slash", "AltLeft", "AltRight", "Backspace",
    "CapsLock", "ContextMenu", "ControlLeft", "ControlRight", "Enter", "SuperLeft", "SuperRight",
    "ShiftLeft", "ShiftRight", "Space", "Tab", "Convert", "KanaMode", "Lang1", "Lang2", "Lang3", "Lang4",
    "Lang5", "NonConvert", "Delete", "End", "Help", "Home", "Insert", "PageDown", "PageUp", "ArrowDown",
    "ArrowLeft", "ArrowRight", "ArrowUp", "NumLock", "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4",
    "Numpad5", "Numpad6", "Numpad7", "Numpad8", "Numpad9", "NumpadAdd", "NumpadBackspace", "NumpadClear",
    "NumpadClearEntry", "NumpadComma", "NumpadDecimal", "NumpadDivide", "NumpadEnter", "NumpadEqual",
    "NumpadHash", "NumpadMemoryAdd", "NumpadMemoryClear", "NumpadMemoryRecall", "NumpadMemoryStore",
    "NumpadMemorySubtract", "NumpadMultiply", "NumpadParenLeft", "NumpadParenRight", "NumpadStar",
    "NumpadSubtract", "Escape", "Fn", "FnLock", "PrintScreen", "ScrollLock", "Pause", "BrowserBack",
    "BrowserFavorites", "BrowserForward", "BrowserHome", "BrowserRefresh", "BrowserSearch", "BrowserStop",
    "Eject", "LaunchApp1", "LaunchApp2", "LaunchMail", "MediaPlayPause", "MediaSelect", "MediaStop",
    "MediaTrackNext", "MediaTrackPrevious", "Power", "Sleep", "AudioVolumeDown", "AudioVolumeMute",
    "AudioVolumeUp", "WakeUp", "Meta", "Hyper", "Turbo", "Abort", "Resume", "Suspend", "Again", "Copy",
    "Cut", "Find", "Open", "Paste", "Props", "Select", "Undo", "Hiragana", "Katakana", "F1", "F2", "F3",
    "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14", "F15", "F16", "F17", "F18", "F19",
    "F20", "F21", "F22", "F23", "F24", "F25", "F26", "F27", "F28", "F29", "F30", "F31", "F32", "F33", "F34",
    "F35",
};

constexpr std::array<std::string_view, 6> kButtonNames = {"Left", "Right", "Middle", "Back", "Forward", "Other"};

}  // namespace

// A number past the table gives an empty view instead of reading beyond the array.
std::string_view key_name(KeyId key) {
  auto i = static_cast<std::size_t>(key);
  return i < kKeyNames.size() ? kKeyNames[i] : std::string_view{};
}

// The match is exact, letter case included, so "keya" finds nothing.
std::optional<KeyId> key_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kKeyNames.size(); ++i)
    if (kKeyNames[i] == name) return static_cast<KeyId>(i);
  return std::nullopt;
}

// The remainder keeps the index inside the six names; a kind numbered 7 would come out as "Right".
std::string_view button_name(ButtonId::Kind kind) { return kButtonNames[static_cast<std::size_t>(kind) % 6]; }

// Stops before the sixth entry, so "Other" is not accepted as a name even though button_name can
// return it.
std::optional<ButtonId::Kind> named_button(std::string_view name) {
  for (std::size_t i = 0; i < 5; ++i)
    if (kButtonNames[i] == name) return static_cast<ButtonId::Kind>(i);
  return std::nullopt;
}

}  // namespace varnok::client

// Fails the build when a key is added or removed without the count following. It checks the last
// value only, not the order of the names.
static_assert(static_cast<std::size_t>(varnok::client::KeyId::F35) == varnok::client::kKeyIdCount - 1);
