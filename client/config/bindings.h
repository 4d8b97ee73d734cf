// bindings.toml: the keys and mouse buttons the player chose for actions, by
// action id. It holds only the player's changes; every other action keeps its
// default binding.
#pragma once

#include <filesystem>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "client/config/key_id.h"
#include "core/error.h"

namespace varnok::client {

// One key or one mouse button. There is no "unbound" form.
struct Binding {
  enum class Form : std::uint8_t { Key, Mouse };
  Form form = Form::Key;
  KeyId key = KeyId::Backquote;  // Form::Key
  ButtonId mouse = {};           // Form::Mouse

  static Binding of_key(KeyId k) { return Binding{Form::Key, k, {}}; }
  static Binding of_mouse(ButtonId b) { return Binding{Form::Mouse, KeyId::Backquote, b}; }

  // As one 32-bit value: the low half 0 to 5 for a mouse button (the high
  // half then holds the number of an Other button), 0xFFFF for a key with
  // its index in the high half. 0x0000FFFE stands for no binding.
  static constexpr std::uint32_t kUnboundBits = 0x0000FFFE;
  std::uint32_t bits() const;
  // None for the unbound value and for values no binding writes.
  static std::optional<Binding> from_bits(std::uint32_t bits);
  // What the player sees: "Left mouse", "KeyW", "Mouse Other(7)".
  std::string display_text() const;

  friend bool operator==(const Binding& a, const Binding& b) {
    if (a.form != b.form) return false;
    return a.form == Form::Key ? a.key == b.key : a.mouse == b.mouse;
  }
};

struct BindingsError {
  enum class Kind { File, Invalid, NotWritable };
  Kind kind = Kind::File;
  std::filesystem::path path;
  std::string detail;  // the system's, the reader's or the writer's words

  // "bindings file `p`: d", "bindings file `p` is not valid: d",
  // "bindings could not be written to `p`: d".
  std::string text() const;
  Error to_error() const { return Error(text()); }
};

struct Bindings {
  std::map<std::string, Binding> bound;  // by action id, in byte order

  // A missing file gives no bindings; any other failure refuses the whole file.
  static Result<Bindings, BindingsError> load(const std::filesystem::path& path);
  // Replaces the file; its directory is not created.
  Result<void, BindingsError> save(const std::filesystem::path& path) const;

  // The document's text: one table per action, "[bound]" alone when empty.
  Result<std::string> serialize() const;
  // Reads a document; the message names the fault and its line and column.
  static Result<Bindings, std::string> deserialize(std::string_view text);

  friend bool operator==(const Bindings&, const Bindings&) = default;
};

}  // namespace varnok::client
