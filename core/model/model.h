// The engine's skinned model: one vertex array, one triangle index array, a
// skeleton in evaluation order and named animation clips. Mod models are
// imported from binary glTF (`model::ingest`), the player's own figure is
// built in code (`model::build_player_rig`), and `model::animate` poses both.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace varnok::model {

struct ModelVertex {
  std::array<float, 3> position{};
  std::array<float, 3> normal{0.0f, 1.0f, 0.0f};
  std::array<float, 2> uv{};
  std::array<uint8_t, 4> joints{};
  std::array<float, 4> weights{1.0f, 0.0f, 0.0f, 0.0f};
};

using Mat4 = std::array<float, 16>;  // column-major, acting on column vectors

inline constexpr Mat4 kIdentity4 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct ModelJoint {
  std::string name;  // at most 60 characters
  std::array<float, 4> rotation{0.0f, 0.0f, 0.0f, 1.0f};  // x, y, z, w
  std::array<float, 3> translation{};                    // relative to the parent
  std::array<float, 3> scale{1.0f, 1.0f, 1.0f};
  Mat4 inverse_bind = kIdentity4;
  std::optional<uint8_t> parent;  // always below the joint's own index
};

enum class ChannelPath : uint8_t { Translation = 0, Rotation = 1, Scale = 2 };

struct ClipChannel {
  std::vector<float> times;
  std::vector<float> values;  // 3 numbers a keyframe, 4 for rotation
  ChannelPath path = ChannelPath::Translation;
  uint8_t joint = 0;
};

struct AnimationClip {
  std::string name;
  std::vector<ClipChannel> channels;
  float duration = 0.0f;  // seconds
};

struct Model {
  std::vector<ModelVertex> vertices;
  std::vector<uint32_t> indices;  // three per triangle
  std::vector<ModelJoint> joints;  // parents before children
  std::vector<AnimationClip> clips;
};

// What one import may hold; every limit is inclusive.
struct ModelLimits {
  uint64_t max_bytes = 2'097'152;
  uint64_t max_vertices = 65'536;
  uint64_t max_indices = 196'608;
  uint64_t max_joints = 64;
  uint64_t max_nodes = 1'024;
  uint64_t max_clips = 32;
  uint64_t max_channels = 512;
  uint64_t max_keyframes = 4'096;
};

// The import's failure. Each variant prints as one line; `what`, `expected`
// and `reason` are fixed texts chosen by the step that fails.
struct ModelError {
  struct TooLarge { uint64_t size, limit; };
  struct NotGlb {};
  struct Unreadable { std::string message; };
  struct ExternalUri { std::string uri; };
  struct EmbeddedImages {};
  struct NoBinaryChunk {};
  struct OverLimit { std::string_view what; uint64_t count, limit; };
  struct IndexOutOfRange { std::string_view what; uint64_t index, len; };
  struct InvalidValue { std::string_view what; std::string value; std::string_view expected; };
  struct SparseAccessor { std::string_view what; };
  struct Inconsistent { std::string_view reason; };
  struct ParserPanicked {};

  using Detail = std::variant<TooLarge, NotGlb, Unreadable, ExternalUri, EmbeddedImages,
                              NoBinaryChunk, OverLimit, IndexOutOfRange, InvalidValue,
                              SparseAccessor, Inconsistent, ParserPanicked>;
  Detail detail;

  template <typename V>
  bool is() const { return std::holds_alternative<V>(detail); }
  std::string to_string() const;
  Error to_error() const { return Error(to_string()); }
};

// The first `max_chars` characters (not bytes) of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t max_chars);

}  // namespace varnok::model
