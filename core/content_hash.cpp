#include "core/content_hash.h"

#include "core/crypto.h"
#include "core/modload/content_kind.h"
#include "core/text.h"

namespace varnok {

ContentHash ContentHash::of(std::span<const uint8_t> content) {
  return ContentHash{blake3::hash_tagged(kContentHashTag, content)};
}

ContentHash ContentHash::of(std::string_view content) {
  return of(std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
}

std::string ContentHash::to_hex() const {
  return hex_lower(bytes);
}

bool is_content_file(const std::filesystem::path& path) {
  // Judged on the extension of the file name alone: on this platform a
  // backslash is part of a name, not a separator, so it is handed on only in
  // a name that has nothing else to split.
  const std::filesystem::path file = path.filename();
  const std::string& name = file.native();
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string_view extension = std::string_view(name).substr(dot + 1);
  if (extension.find('\\') != std::string_view::npos) return false;
  return is_sent_kind("x." + std::string(extension));
}

}  // namespace varnok
