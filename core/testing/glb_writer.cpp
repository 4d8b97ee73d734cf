/*
 * Assembles binary glTF in memory. The builder records each accessor in a JSON document while its
 * bytes gather in one buffer, and glb() joins the two through write_glb, which pads and frames
 * them.
 */
#include "core/testing/glb_writer.h"

#include <nlohmann/json.hpp>

namespace varnok::testing {

namespace {

// Shifting writes the lowest byte first on any host, so 2 becomes 02 00 00 00.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An unknown type name counts as one component.
std::size_t components(std::string_view type) {
  if (type == "SCALAR") return 1;
  if (type == "VEC2") return 2;
  if (type == "VEC3") return 3;
  if (type == "VEC4") return 4;
  if (type == "MAT4") return 16;
  return 1;
}

}  // namespace

std::vector<uint8_t> write_glb(std::string_view json, std::span<const uint8_t> bin, bool with_bin) {
  std::string text(json);
  while (text.size() % 4 != 0) text.push_back(' ');
  std::vector<uint8_t> chunk(bin.begin(), bin.end());
  while (chunk.size() % 4 != 0) chunk.push_back(0);
  // Twelve bytes of file header, then eight of header per chunk. JSON of 27 bytes and 6 binary
  // bytes pad to 28 and 8, giving 12 + 8 + 28 + 8 + 8 = 64.
  const std::size_t total = 12 + 8 + text.size() + (with_bin ? 8 + chunk.size() : 0);
  std::vector<uint8_t> out;
  out.reserve(total);
  put_u32(out, 0x46546C67);
  put_u32(out, 2);
  put_u32(out, static_cast<uint32_t>(total));
  put_u32(out, static_cast<uint32_t>(text.size()));
  put_u32(out, 0x4E4F534A);
  out.insert(out.end(), text.begin(), text.end());
  if (with_bin) {
    put_u32(out, static_cast<uint32_t>(chunk.size()));
    put_u32(out, 0x004E4942);
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return out;
}

GltfBuilder::GltfBuilder()
    : doc_(std::make_unique<nlohmann::json>(nlohmann::json{{"asset", {{"version", "2.0"}}}})) {}
GltfBuilder::~GltfBuilder() = default;

int GltfBuilder::add_accessor(std::span<const uint8_t> data, int component_type, std::string_view type,
                              std::size_t count) {
  while (bin_.size() % 4 != 0) bin_.push_back(0);
  // Indexing creates a missing key as null, and the first push_back turns it into an array.
  auto& views = (*doc_)["bufferViews"];
  auto& accessors = (*doc_)["accessors"];
  // The offset must be read before the bytes are appended. byteLength leaves out padding: after 6
  // bytes at 0, the next view starts at 8.
  views.push_back({{"buffer", 0}, {"byteOffset", bin_.size()}, {"byteLength", data.size()}});
  bin_.insert(bin_.end(), data.begin(), data.end());
  accessors.push_back({{"bufferView", views.size() - 1},
                       {"componentType", component_type},
                       {"count", count},
                       {"type", std::string(type)}});
  return static_cast<int>(accessors.size() - 1);
}

int GltfBuilder::add_floats(std::span<const float> values, std::string_view type) {
  // Six floats as VEC3 give a count of 2; leftover floats are stored but not counted.
  return add_accessor({reinterpret_cast<const uint8_t*>(values.data()), values.size() * sizeof(float)},
                      5126, type, values.size() / components(type));
}

std::vector<uint8_t> GltfBuilder::glb() const {
  // Working on a copy keeps `buffers` out of the builder's document, so accessors can still be
  // added and glb() called again.
  nlohmann::json doc = *doc_;
  std::size_t padded = (bin_.size() + 3) / 4 * 4;
  // A `buffers` entry set by the caller is kept. Otherwise the length is the padded one, 8 for 6
  // bytes, matching the chunk write_glb emits.
  if (!doc.contains("buffers")) doc["buffers"] = nlohmann::json::array({{{"byteLength", padded}}});
  return write_glb(doc.dump(), bin_);
}

}  // namespace varnok::testing
