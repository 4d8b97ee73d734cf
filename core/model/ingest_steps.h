// The import's inner steps, shared by its sources and tests. The generic JSON
// value is nlohmann's and the typed document is tinygltf's; both stay behind
// forward declarations so that no header pulls in either library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"
#include "core/model/model.h"

namespace tinygltf {
class Model;
struct Accessor;
}  // namespace tinygltf

namespace varnok::model::ingest {

using Json = nlohmann::json;
using Document = tinygltf::Model;
using Bytes = std::span<const uint8_t>;

// glTF node index -> joint index in evaluation order.
using NodeJointMap = std::map<std::size_t, uint8_t>;
// Position in the skin's `joints` list -> joint index in evaluation order.
using JointRenumbering = std::vector<uint8_t>;

// A JSON reader failure: its description, and where it happened (line 0 when
// the position is unknown).
struct JsonFailure {
  std::string description;
  std::size_t line = 0;
  std::size_t column = 0;
};
ModelError json_error(const JsonFailure& failure);
ModelError gltf_error(std::string description);

// Reads the JSON chunk as one generic value; keys sort by bytes, a repeated
// key keeps its later value, and only JSON whitespace may follow the value.
Result<Json, JsonFailure> parse_json_chunk(Bytes chunk);

std::optional<ModelError> check_indices(const Json& root);
std::optional<ModelError> check_values(const Json& root);

enum class ElementType : uint8_t { Scalar, Vec2, Vec3, Vec4, Mat2, Mat3, Mat4 };
enum class ComponentType : uint16_t {
  I8 = 5120, U8 = 5121, I16 = 5122, U16 = 5123, U32 = 5125, F32 = 5126
};

// The accessor's component type when it fits the use, else the error naming `what`.
Result<ComponentType, ModelError> expect_accessor(const tinygltf::Accessor& accessor,
                                                  std::string_view what, ElementType type,
                                                  std::span<const ComponentType> allowed,
                                                  std::string_view expected);

// Where an accessor's elements lie in the binary chunk; nothing when it names
// no buffer view or its bytes fall outside the view or the chunk.
struct ElementSpan {
  const uint8_t* first = nullptr;
  std::size_t count = 0;
  std::size_t stride = 0;
  ComponentType component = ComponentType::F32;
  std::size_t components = 0;
};
std::optional<ElementSpan> locate_elements(const Document& doc, const tinygltf::Accessor& accessor,
                                           Bytes bin);
// Every component as f32; integers normalised by the glTF rule (signed ones
// clamped at -1).
std::vector<float> read_floats(const ElementSpan& span);
// Every component as an unsigned integer (for joint and vertex indices).
std::vector<uint32_t> read_uints(const ElementSpan& span);

struct Trs {
  std::array<float, 3> translation{};
  std::array<float, 4> rotation{0.0f, 0.0f, 0.0f, 1.0f};
  std::array<float, 3> scale{1.0f, 1.0f, 1.0f};
};
// Splits an affine column-major matrix into translation, rotation and scale.
Trs decompose_matrix(std::span<const double, 16> m);

struct SkinOutput {
  std::vector<ModelJoint> joints;
  NodeJointMap node_joints;
  JointRenumbering renumbering;
};
Result<SkinOutput, ModelError> ingest_skin(const Document& doc, Bytes bin, uint64_t max_joints);

struct MeshOutput {
  std::vector<ModelVertex> vertices;
  std::vector<uint32_t> indices;
};
Result<MeshOutput, ModelError> ingest_meshes(const Document& doc, Bytes bin, uint64_t max_vertices,
                                             uint64_t max_indices,
                                             const JointRenumbering& renumbering);

Result<std::vector<AnimationClip>, ModelError> import_clips(const Document& doc, Bytes bin,
                                                            uint64_t max_channels,
                                                            uint64_t max_keyframes,
                                                            const NodeJointMap& node_joints);

}  // namespace varnok::model::ingest
