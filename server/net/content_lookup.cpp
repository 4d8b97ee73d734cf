// Only the index's side of the content hash is visible here (see find_content).
#include <array>
#include <cstdint>
#include <vector>

#include "core/content_index.h"

namespace varnok::content {

const std::vector<uint8_t>* find_content(const ContentIndex& index, const std::array<uint8_t, 32>& hash) {
  const ContentEntry* entry = index.entry(ContentHash{hash});
  return entry == nullptr ? nullptr : &entry->bytes;
}

}  // namespace varnok::content
