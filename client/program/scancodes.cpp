// The window shell's key codes against the engine's physical key names.
#include <SDL2/SDL_mouse.h>
#include <SDL2/SDL_scancode.h>

#include <array>
#include <utility>

#include "client/program/input_actions.h"

namespace varnok::client::program {
namespace {

using K = KeyId;

// Keys the shell has no code for (Fn, Meta, F25 and up, ...) never arrive.
constexpr std::pair<SDL_Scancode, KeyId> kScancodes[] = {
    {SDL_SCANCODE_GRAVE, K::Backquote}, {SDL_SCANCODE_BACKSLASH, K::Backslash},
    {SDL_SCANCODE_NONUSHASH, K::Backslash}, {SDL_SCANCODE_LEFTBRACKET, K::BracketLeft},
    {SDL_SCANCODE_RIGHTBRACKET, K::BracketRight}, {SDL_SCANCODE_COMMA, K::Comma},
    {SDL_SCANCODE_0, K::Digit0}, {SDL_SCANCODE_1, K::Digit1}, {SDL_SCANCODE_2, K::Digit2},
    {SDL_SCANCODE_3, K::Digit3}, {SDL_SCANCODE_4, K::Digit4}, {SDL_SCANCODE_5, K::Digit5},
    {SDL_SCANCODE_6, K::Digit6}, {SDL_SCANCODE_7, K::Digit7}, {SDL_SCANCODE_8, K::Digit8},
    {SDL_SCANCODE_9, K::Digit9}, {SDL_SCANCODE_EQUALS, K::Equal}, {SDL_SCANCODE_NONUSBACKSLASH, K::IntlBackslash},
    {SDL_SCANCODE_INTERNATIONAL1, K::IntlRo}, {SDL_SCANCODE_INTERNATIONAL3, K::IntlYen},
    {SDL_SCANCODE_A, K::KeyA}, {SDL_SCANCODE_B, K::KeyB}, {SDL_SCANCODE_C, K::KeyC}, {SDL_SCANCODE_D, K::KeyD},
    {SDL_SCANCODE_E, K::KeyE}, {SDL_SCANCODE_F, K::KeyF}, {SDL_SCANCODE_G, K::KeyG}, {SDL_SCANCODE_H, K::KeyH},
    {SDL_SCANCODE_I, K::KeyI}, {SDL_SCANCODE_J, K::KeyJ}, {SDL_SCANCODE_K, K::KeyK}, {SDL_SCANCODE_L, K::KeyL},
    {SDL_SCANCODE_M, K::KeyM}, {SDL_SCANCODE_N, K::KeyN}, {SDL_SCANCODE_O, K::KeyO}, {SDL_SCANCODE_P, K::KeyP},
    {SDL_SCANCODE_Q, K::KeyQ}, {SDL_SCANCODE_R, K::KeyR}, {SDL_SCANCODE_S, K::KeyS}, {SDL_SCANCODE_T, K::KeyT},
    {SDL_SCANCODE_U, K::KeyU}, {SDL_SCANCODE_V, K::KeyV}, {SDL_SCANCODE_W, K::KeyW}, {SDL_SCANCODE_X, K::KeyX},
    {SDL_SCANCODE_Y, K::KeyY}, {SDL_SCANCODE_Z, K::KeyZ}, {SDL_SCANCODE_MINUS, K::Minus},
    {SDL_SCANCODE_PERIOD, K::Period}, {SDL_SCANCODE_APOSTROPHE, K::Quote}, {SDL_SCANCODE_SEMICOLON, K::Semicolon},
    {SDL_SCANCODE_SLASH, K::Slash}, {SDL_SCANCODE_LALT, K::AltLeft}, {SDL_SCANCODE_RALT, K::AltRight},
    {SDL_SCANCODE_BACKSPACE, K::Backspace}, {SDL_SCANCODE_CAPSLOCK, K::CapsLock},
    {SDL_SCANCODE_APPLICATION, K::ContextMenu}, {SDL_SCANCODE_LCTRL, K::ControlLeft},
    {SDL_SCANCODE_RCTRL, K::ControlRight}, {SDL_SCANCODE_RETURN, K::Enter}, {SDL_SCANCODE_LGUI, K::SuperLeft},
    {SDL_SCANCODE_RGUI, K::SuperRight}, {SDL_SCANCODE_LSHIFT, K::ShiftLeft}, {SDL_SCANCODE_RSHIFT, K::ShiftRight},
    {SDL_SCANCODE_SPACE, K::Space}, {SDL_SCANCODE_TAB, K::Tab}, {SDL_SCANCODE_INTERNATIONAL4, K::Convert},
    {SDL_SCANCODE_INTERNATIONAL2, K::KanaMode}, {SDL_SCANCODE_LANG1, K::Lang1}, {SDL_SCANCODE_LANG2, K::Lang2},
    {SDL_SCANCODE_LANG3, K::Lang3}, {SDL_SCANCODE_LANG4, K::Lang4}, {SDL_SCANCODE_LANG5, K::Lang5},
    {SDL_SCANCODE_INTERNATIONAL5, K::NonConvert}, {SDL_SCANCODE_DELETE, K::Delete}, {SDL_SCANCODE_END, K::End},
    {SDL_SCANCODE_HELP, K::Help}, {SDL_SCANCODE_HOME, K::Home}, {SDL_SCANCODE_INSERT, K::Insert},
    {SDL_SCANCODE_PAGEDOWN, K::PageDown}, {SDL_SCANCODE_PAGEUP, K::PageUp}, {SDL_SCANCODE_DOWN, K::ArrowDown},
    {SDL_SCANCODE_LEFT, K::ArrowLeft}, {SDL_SCANCODE_RIGHT, K::ArrowRight}, {SDL_SCANCODE_UP, K::ArrowUp},
    {SDL_SCANCODE_NUMLOCKCLEAR, K::NumLock}, {SDL_SCANCODE_KP_0, K::Numpad0}, {SDL_SCANCODE_KP_1, K::Numpad1},
    {SDL_SCANCODE_KP_2, K::Numpad2}, {SDL_SCANCODE_KP_3, K::Numpad3}, {SDL_SCANCODE_KP_4, K::Numpad4},
    {SDL_SCANCODE_KP_5, K::Numpad5}, {SDL_SCANCODE_KP_6, K::Numpad6}, {SDL_SCANCODE_KP_7, K::Numpad7},
    {SDL_SCANCODE_KP_8, K::Numpad8}, {SDL_SCANCODE_KP_9, K::Numpad9}, {SDL_SCANCODE_KP_PLUS, K::NumpadAdd},
    {SDL_SCANCODE_KP_BACKSPACE, K::NumpadBackspace}, {SDL_SCANCODE_KP_CLEAR, K::NumpadClear},
    {SDL_SCANCODE_KP_CLEARENTRY, K::NumpadClearEntry}, {SDL_SCANCODE_KP_COMMA, K::NumpadComma},
    {SDL_SCANCODE_KP_PERIOD, K::NumpadDecimal}, {SDL_SCANCODE_KP_DIVIDE, K::NumpadDivide},
    {SDL_SCANCODE_KP_ENTER, K::NumpadEnter}, {SDL_SCANCODE_KP_EQUALS, K::NumpadEqual},
    {SDL_SCANCODE_KP_HASH, K::NumpadHash}, {SDL_SCANCODE_KP_MEMADD, K::NumpadMemoryAdd},
    {SDL_SCANCODE_KP_MEMCLEAR, K::NumpadMemoryClear}, {SDL_SCANCODE_KP_MEMRECALL, K::NumpadMemoryRecall},
    {SDL_SCANCODE_KP_MEMSTORE, K::NumpadMemoryStore}, {SDL_SCANCODE_KP_MEMSUBTRACT, K::NumpadMemorySubtract},
    {SDL_SCANCODE_KP_MULTIPLY, K::NumpadMultiply}, {SDL_SCANCODE_KP_LEFTPAREN, K::NumpadParenLeft},
    {SDL_SCANCODE_KP_RIGHTPAREN, K::NumpadParenRight}, {SDL_SCANCODE_KP_MINUS, K::NumpadSubtract},
    {SDL_SCANCODE_ESCAPE, K::Escape}, {SDL_SCANCODE_PRINTSCREEN, K::PrintScreen},
    {SDL_SCANCODE_SCROLLLOCK, K::ScrollLock}, {SDL_SCANCODE_PAUSE, K::Pause}, {SDL_SCANCODE_AC_BACK, K::BrowserBack},
    {SDL_SCANCODE_AC_BOOKMARKS, K::BrowserFavorites}, {SDL_SCANCODE_AC_FORWARD, K::BrowserForward},
    {SDL_SCANCODE_AC_HOME, K::BrowserHome}, {SDL_SCANCODE_AC_REFRESH, K::BrowserRefresh},
    {SDL_SCANCODE_AC_SEARCH, K::BrowserSearch}, {SDL_SCANCODE_AC_STOP, K::BrowserStop},
    {SDL_SCANCODE_EJECT, K::Eject}, {SDL_SCANCODE_COMPUTER, K::LaunchApp1}, {SDL_SCANCODE_CALCULATOR, K::LaunchApp2},
    {SDL_SCANCODE_MAIL, K::LaunchMail}, {SDL_SCANCODE_AUDIOPLAY, K::MediaPlayPause},
    {SDL_SCANCODE_MEDIASELECT, K::MediaSelect}, {SDL_SCANCODE_AUDIOSTOP, K::MediaStop},
    {SDL_SCANCODE_AUDIONEXT, K::MediaTrackNext}, {SDL_SCANCODE_AUDIOPREV, K::MediaTrackPrevious},
    {SDL_SCANCODE_POWER, K::Power}, {SDL_SCANCODE_SLEEP, K::Sleep}, {SDL_SCANCODE_VOLUMEDOWN, K::AudioVolumeDown},
    {SDL_SCANCODE_MUTE, K::AudioVolumeMute}, {SDL_SCANCODE_AUDIOMUTE, K::AudioVolumeMute},
    {SDL_SCANCODE_VOLUMEUP, K::AudioVolumeUp}, {SDL_SCANCODE_AGAIN, K::Again}, {SDL_SCANCODE_COPY, K::Copy},
    {SDL_SCANCODE_CUT, K::Cut}, {SDL_SCANCODE_FIND, K::Find}, {SDL_SCANCODE_EXECUTE, K::Open},
    {SDL_SCANCODE_PASTE, K::Paste}, {SDL_SCANCODE_MENU, K::Props}, {SDL_SCANCODE_SELECT, K::Select},
    {SDL_SCANCODE_UNDO, K::Undo}, {SDL_SCANCODE_F1, K::F1}, {SDL_SCANCODE_F2, K::F2}, {SDL_SCANCODE_F3, K::F3},
    {SDL_SCANCODE_F4, K::F4}, {SDL_SCANCODE_F5, K::F5}, {SDL_SCANCODE_F6, K::F6}, {SDL_SCANCODE_F7, K::F7},
    {SDL_SCANCODE_F8, K::F8}, {SDL_SCANCODE_F9, K::F9}, {SDL_SCANCODE_F10, K::F10}, {SDL_SCANCODE_F11, K::F11},
    {SDL_SCANCODE_F12, K::F12}, {SDL_SCANCODE_F13, K::F13}, {SDL_SCANCODE_F14, K::F14}, {SDL_SCANCODE_F15, K::F15},
    {SDL_SCANCODE_F16, K::F16}, {SDL_SCANCODE_F17, K::F17}, {SDL_SCANCODE_F18, K::F18}, {SDL_SCANCODE_F19, K::F19},
    {SDL_SCANCODE_F20, K::F20}, {SDL_SCANCODE_F21, K::F21}, {SDL_SCANCODE_F22, K::F22}, {SDL_SCANCODE_F23, K::F23},
    {SDL_SCANCODE_F24, K::F24},
};

// Indexed by scancode; 0xFF where the code names no key.
constexpr std::array<uint8_t, SDL_NUM_SCANCODES> build_lookup() {
  // One byte a slot limits the key values the table can hold to 0 through 254, since 0xFF is taken
  // as the mark for no key. A KeyId enumerator with the value 255 would read back as no key, and a
  // larger one would be cut to its low byte by the cast below and come back as a different key.
  std::array<uint8_t, SDL_NUM_SCANCODES> table{};
  // The fill has to come before the pairs are written, as it overwrites every slot. Without it an
  // unlisted scancode would keep the 0 from the initialiser, and the lookup would hand it out as
  // whichever key has the value 0.
  for (uint8_t& v : table) v = 0xFF;
  // Two codes may name one key: BACKSLASH and NONUSHASH both give Backslash, MUTE and AUDIOMUTE
  // both give AudioVolumeMute. The table therefore can't be turned round to find the one scancode
  // of a key. If a code were listed twice, the later pair would win without any message. Pairs may
  // stand in any order otherwise, because each is written to the slot of its own code.
  for (const auto& [code, key] : kScancodes) table[code] = static_cast<uint8_t>(key);
  return table;
}
// The table is worked out while compiling, so a lookup needs no set-up at run time and doesn't
// depend on the order in which static objects are initialised. A pair whose code lay outside the
// array would stop the build here, since a constant expression can't write out of bounds.
constexpr std::array<uint8_t, SDL_NUM_SCANCODES> kLookup = build_lookup();

}  // namespace

// A scancode names a place on the keyboard and not the letter printed there, so a binding stays on
// the same physical key when the user changes layout. SDL_SCANCODE_A is 4, so slot 4 holds KeyA,
// also on a French keyboard where that key types Q. The empty result covers both a number outside
// the table and a code without a pair, and a caller can't tell the two apart.
std::optional<KeyId> key_from_scancode(int scancode) {
  // The range is tested while the value is still signed: -1 cast to size_t would become a huge
  // index. SDL_NUM_SCANCODES is itself one past the last slot, hence the >=.
  if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return std::nullopt;
  const uint8_t v = kLookup[static_cast<std::size_t>(scancode)];
  // The mark has to be caught before the cast, which would turn it into a KeyId like any other
  // number. SDL_SCANCODE_UNKNOWN, which is 0, ends here because it has no pair in the list.
  if (v == 0xFF) return std::nullopt;
  // This undoes the cast made in build_lookup, so the value is one of the listed keys.
  return static_cast<KeyId>(v);
}

// Unlike the key lookup this gives a result for every number: the five buttons SDL names get a
// kind of their own, and the rest keep their number through ButtonId::other. The named kinds carry
// 0 as their second value, so that two presses of the same button give equal contents.
ButtonId button_from_sdl(uint8_t button) {
  switch (button) {
    // SDL counts left 1, middle 2, right 3, which isn't the order of these cases, so the constants
    // should be kept over plain numbers.
    case SDL_BUTTON_LEFT: return ButtonId{ButtonId::Kind::Left, 0};
    case SDL_BUTTON_RIGHT: return ButtonId{ButtonId::Kind::Right, 0};
    case SDL_BUTTON_MIDDLE: return ButtonId{ButtonId::Kind::Middle, 0};
    // The two side buttons, 4 and 5 in SDL, become Back and Forward.
    case SDL_BUTTON_X1: return ButtonId{ButtonId::Kind::Back, 0};
    case SDL_BUTTON_X2: return ButtonId{ButtonId::Kind::Forward, 0};
    // An extra button such as number 8 becomes other(8), so different extra buttons stay distinct.
    // Number 0 takes this path as well.
    default: return ButtonId::other(button);
  }
}

}  // namespace varnok::client::program
