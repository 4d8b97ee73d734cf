// Builds binary glTF files for tests and benchmarks: a JSON document that the
// caller edits freely, and a binary chunk that accessors are appended to.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace varnok::testing {

// A GLB container: header, the JSON chunk padded with spaces, and (when
// `with_bin` is set) the binary chunk padded with zeros.
std::vector<uint8_t> write_glb(std::string_view json, std::span<const uint8_t> bin,
                               bool with_bin = true);

class GltfBuilder {
 public:
  GltfBuilder();
  ~GltfBuilder();
  GltfBuilder(const GltfBuilder&) = delete;
  GltfBuilder& operator=(const GltfBuilder&) = delete;

  // The document; `buffers` is filled in by `glb`.
  nlohmann::json& doc() { return *doc_; }

  // Appends the bytes to the binary chunk (4-byte aligned) with one buffer
  // view and one accessor over them; returns the accessor's index.
  int add_accessor(std::span<const uint8_t> data, int component_type, std::string_view type,
                   std::size_t count);
  int add_floats(std::span<const float> values, std::string_view type);
  template <typename T>
  int add(const std::vector<T>& values, int component_type, std::string_view type, std::size_t count) {
    return add_accessor({reinterpret_cast<const uint8_t*>(values.data()), values.size() * sizeof(T)},
                        component_type, type, count);
  }

  std::vector<uint8_t> glb() const;

 private:
  std::unique_ptr<nlohmann::json> doc_;
  std::vector<uint8_t> bin_;
};

}  // namespace varnok::testing
