// The physical keys and mouse buttons a binding can name. Keys are named by
// their place on the keyboard, not by what the layout prints on them; the
// names are those the bindings file holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace varnok::client {

// Ordinals 0 to 193, in the order of the names table.
enum class KeyId : std::uint8_t {
  Backquote, Backslash, BracketLeft, BracketRight, Comma, Digit0, Digit1, Digit2, Digit3, Digit4, Digit5,
  Digit6, Digit7, Digit8, Digit9, Equal, IntlBackslash, IntlRo, IntlYen, KeyA, KeyB, KeyC, KeyD, KeyE, KeyF,
  KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM, KeyN, KeyO, KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX,
  KeyY, KeyZ, Minus, Period, Quote, Semicolon, Slash, AltLeft, AltRight, Backspace, CapsLock, ContextMenu,
  ControlLeft, ControlRight, Enter, SuperLeft, SuperRight, ShiftLeft, ShiftRight, Space, Tab, Convert,
  KanaMode, Lang1, Lang2, Lang3, Lang4, Lang5, NonConvert, Delete, End, Help, Home, Insert, PageDown, PageUp,
  ArrowDown, ArrowLeft, ArrowRight, ArrowUp, NumLock, Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5,
  Numpad6, Numpad7, Numpad8, Numpad9, NumpadAdd, NumpadBackspace, NumpadClear, NumpadClearEntry, NumpadComma,
  NumpadDecimal, NumpadDivide, NumpadEnter, NumpadEqual, NumpadHash, NumpadMemoryAdd, NumpadMemoryClear,
  NumpadMemoryRecall, NumpadMemoryStore, NumpadMemorySubtract, NumpadMultiply, NumpadParenLeft,
  NumpadParenRight, NumpadStar, NumpadSubtract, Escape, Fn, FnLock, PrintScreen, ScrollLock, Pause,
  BrowserBack, BrowserFavorites, BrowserForward, BrowserHome, BrowserRefresh, BrowserSearch, BrowserStop,
  Eject, LaunchApp1, LaunchApp2, LaunchMail, MediaPlayPause, MediaSelect, MediaStop, MediaTrackNext,
  MediaTrackPrevious, Power, Sleep, AudioVolumeDown, AudioVolumeMute, AudioVolumeUp, WakeUp, Meta, Hyper,
  Turbo, Abort, Resume, Suspend, Again, Copy, Cut, Find, Open, Paste, Props, Select, Undo, Hiragana,
  Katakana, F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20, F21,
  F22, F23, F24, F25, F26, F27, F28, F29, F30, F31, F32, F33, F34, F35,
};

inline constexpr std::size_t kKeyIdCount = 194;

std::string_view key_name(KeyId key);
// Exact match only: no trimming, no letter-case folding, no aliases.
std::optional<KeyId> key_from_name(std::string_view name);

// A mouse button: the five named ones, or another by its number.
struct ButtonId {
  enum class Kind : std::uint8_t { Left = 0, Right, Middle, Back, Forward, Other };
  Kind kind = Kind::Left;
  std::uint16_t number = 0;  // meaningful for Other only

  static ButtonId other(std::uint16_t n) { return ButtonId{Kind::Other, n}; }

  friend bool operator==(const ButtonId& a, const ButtonId& b) {
    return a.kind == b.kind && (a.kind != Kind::Other || a.number == b.number);
  }
};

// "Left", "Right", "Middle", "Back", "Forward", "Other".
std::string_view button_name(ButtonId::Kind kind);
// The five named buttons; "Other" needs its number and is not found here.
std::optional<ButtonId::Kind> named_button(std::string_view name);

}  // namespace varnok::client
