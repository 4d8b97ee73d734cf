// The name under which the server pushes a file to clients and clients cache
// it: a digest of the file's bytes alone, so equal files travel once.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace varnok {

// Hashed ahead of the content in ordinary BLAKE3 mode (not as a derive-key
// context): changing it renames every cached asset.
inline constexpr std::string_view kContentHashTag = "varnok:content:v1";

struct ContentHash {
  std::array<uint8_t, 32> bytes{};

  // BLAKE3 of the tag followed by the content; any length, empty included.
  static ContentHash of(std::span<const uint8_t> content);
  static ContentHash of(std::string_view content);

  // 64 lowercase hex digits.
  std::string to_hex() const;

  // Compares as 32-byte strings.
  friend auto operator<=>(const ContentHash&, const ContentHash&) = default;
  friend bool operator==(const ContentHash&, const ContentHash&) = default;
};

// Whether the path's file name carries one of the extensions of files sent to
// clients (png, jpg, jpeg, ogg, wav, glb, gltf, ttf, otf, ttc, json, toml, in
// any letter case). ".png" has no extension; neither has "notes.".
bool is_content_file(const std::filesystem::path& path);

}  // namespace varnok
