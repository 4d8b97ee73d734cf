// Skin, mesh and clip ingest: the typed glTF document becomes the joints in
// evaluation order, one vertex and one index array, and the clips. The
// document checks have already refused out-of-range indices; the checks here
// that repeat them only keep a reader that judged a value differently from
// walking out of an array.
#include <algorithm>
#include <cmath>

#include <tiny_gltf.h>

#include "core/model/ingest_steps.h"

namespace varnok::model::ingest {

namespace {

// Limits joint names and clip names alike: a name of 70 letters comes back with its first 60.
constexpr std::size_t kNameChars = 60;

// Looks up an index taken from the document and gives nullptr when it is negative or past the end,
// so each caller must test the result before using it. The pointer refers into `list` itself and
// is good only while that vector is unchanged.
template <typename T>
const T* entry(const std::vector<T>& list, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return nullptr;
  return &list[static_cast<std::size_t>(index)];
}

// The document checks judge only non-negative indices; a negative one that the
// reader kept is refused here in the reader's words.
ModelError out_of_range(std::string_view what, int index, std::size_t len) {
  // A negative index gets a text error because the typed one holds an unsigned value: -1 would be
  // reported as 18446744073709551615.
  if (index < 0) return gltf_error(std::string(what) + " index " + std::to_string(index) + " is negative");
  return ModelError{ModelError::IndexOutOfRange{what, static_cast<uint64_t>(index), len}};
}

// All or nothing: a list of any length other than N, including the empty one of an absent
// property, yields the whole fallback and is never padded.
template <std::size_t N>
std::array<float, N> to_floats(const std::vector<double>& values, std::array<float, N> fallback) {
  if (values.size() != N) return fallback;
  std::array<float, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<float>(values[i]);
  return out;
}

// Builds the local rest transform of one node. A full matrix wins over separate translation,
// rotation and scale. The parent and the inverse bind matrix are left for ingest_skin to fill in.
ModelJoint rest_joint(const tinygltf::Node& node) {
  ModelJoint joint;
  joint.name = first_chars(node.name, kNameChars);
  if (node.matrix.size() == 16) {
    // The fixed-size span requires exactly 16 elements, which the size test above guarantees.
    Trs trs = decompose_matrix(std::span<const double, 16>(node.matrix.data(), 16));
    joint.translation = trs.translation;
    joint.rotation = trs.rotation;
    joint.scale = trs.scale;
  } else {
    joint.translation = to_floats<3>(node.translation, {0.0f, 0.0f, 0.0f});
    // Quaternions are stored x, y, z, w, so the fallback with w = 1 is no rotation. The scale
    // falls back to ones because zeros would collapse the joint.
    joint.rotation = to_floats<4>(node.rotation, {0.0f, 0.0f, 0.0f, 1.0f});
    joint.scale = to_floats<3>(node.scale, {1.0f, 1.0f, 1.0f});
  }
  return joint;
}

constexpr ComponentType kF32Only[] = {ComponentType::F32};

}  // namespace

// Works with two numberings: p, a joint's place in the skin's list, and its place in the output,
// where parents come first. JOINTS_0 values use p, so `renumbering` translates them for
// ingest_meshes; channels name nodes, so `node_joints` serves import_clips. The first skin is the
// one read.
Result<SkinOutput, ModelError> ingest_skin(const Document& doc, Bytes bin, uint64_t max_joints) {
  SkinOutput out;
  // A model without a skin is valid. The empty result makes ingest_meshes ignore joint data and
  // import_clips drop its channels.
  if (doc.skins.empty()) return out;
  const tinygltf::Skin& skin = doc.skins.front();
  const std::vector<int>& list = skin.joints;
  if (list.size() > max_joints) {
    return ModelError{ModelError::OverLimit{"joints", list.size(), max_joints}};
  }
  // Joint indices are stored in one byte.
  if (list.size() >= 256) return ModelError{ModelError::OverLimit{"joints", list.size(), 255}};
  // With the whole list checked here, the casts of list[p] and the direct node lookup further down
  // stay in range.
  for (int node : list) {
    if (entry(doc.nodes, node) == nullptr) return out_of_range("skins[].joints", node, doc.nodes.size());
  }

  // Node -> position in the skin's list; a node listed twice keeps its later position.
  std::map<std::size_t, std::size_t> position_of;
  // With {4, 4} node 4 maps to position 1. Position 0 still becomes a joint, but gets no parent
  // and no channels.
  for (std::size_t p = 0; p < list.size(); ++p) position_of[static_cast<std::size_t>(list[p])] = p;

  // Holds list positions, not node numbers; an empty entry marks a root.
  std::vector<std::optional<std::size_t>> parent(list.size());
  for (std::size_t n = 0; n < doc.nodes.size(); ++n) {
    auto self = position_of.find(n);
    if (self == position_of.end()) continue;
    for (int child : doc.nodes[n].children) {
      if (child < 0) continue;
      auto found = position_of.find(static_cast<std::size_t>(child));
      // Nodes are visited in ascending order, so a child claimed by nodes 0 and 3 ends up under 3.
      // Direct children alone count: a joint below a node that is not in the skin becomes a root.
      if (found != position_of.end()) parent[found->second] = self->second;
    }
  }

  // While this stays empty, the joints keep the inverse bind that ModelJoint starts with.
  std::vector<float> inverse_binds;
  if (skin.inverseBindMatrices >= 0) {
    const tinygltf::Accessor* accessor = entry(doc.accessors, skin.inverseBindMatrices);
    if (accessor == nullptr) {
      return out_of_range("skins[].inverseBindMatrices", skin.inverseBindMatrices, doc.accessors.size());
    }
    VARNOK_TRY(expect_accessor(*accessor, "inverseBindMatrices", ElementType::Mat4, kF32Only, "16 floats"));
    // An accessor whose elements cannot be located is passed over without an error, as if the skin
    // had named no matrices.
    if (auto span = locate_elements(doc, *accessor, bin)) {
      // The copy below reads 16 floats at p * 16 for each joint, so the counts must agree: 4
      // joints need 64 floats.
      if (span->count != list.size()) {
        return ModelError{ModelError::Inconsistent{
            "the skin has a different number of inverse bind matrices than joints"}};
      }
      inverse_binds = read_floats(*span);
    }
  }

  // Parents first: repeated passes in list order, each placing what it can.
  std::vector<std::size_t> order;
  // For the chain 0-1-2-3 listed as {3, 1, 0, 2}, the first pass places position 2 (node 0), the
  // second positions 1 and 3, the third position 0. The order becomes {2, 1, 3, 0}.
  std::vector<bool> placed(list.size(), false);
  order.reserve(list.size());
  while (order.size() < list.size()) {
    const std::size_t before = order.size();
    for (std::size_t p = 0; p < list.size(); ++p) {
      if (placed[p] || (parent[p] && !placed[*parent[p]])) continue;
      placed[p] = true;
      order.push_back(p);
    }
    // A pass that places nothing means the joints left all wait for one another. Without this exit
    // the outer loop would never end.
    if (order.size() == before) {
      return ModelError{ModelError::Inconsistent{
          "the skeleton has a cycle, so no joint can be evaluated first"}};
    }
  }
  // Inverts the order: {2, 1, 3, 0} gives {3, 1, 0, 2}, so list entry 0 becomes joint 3. At most
  // 255 joints get this far, so the byte cast loses nothing.
  out.renumbering.resize(list.size());
  for (std::size_t i = 0; i < order.size(); ++i) out.renumbering[order[i]] = static_cast<uint8_t>(i);

  out.joints.reserve(list.size());
  for (std::size_t p : order) {
    ModelJoint joint = rest_joint(doc.nodes[static_cast<std::size_t>(list[p])]);
    // The matrices come in the skin's list order, so they are picked by p and not by the output
    // index.
    if (!inverse_binds.empty()) std::copy_n(inverse_binds.begin() + static_cast<std::ptrdiff_t>(p * 16), 16, joint.inverse_bind.begin());
    // The parent was placed earlier, so its index is smaller than the joint's own and one forward
    // pass over the joints can evaluate them.
    if (parent[p]) joint.parent = out.renumbering[*parent[p]];
    out.joints.push_back(std::move(joint));
  }
  for (const auto& [node, p] : position_of) out.node_joints[node] = out.renumbering[p];
  return out;
}

// Appends the triangle primitives of all meshes to one shared vertex and index array. Node
// transforms are not applied here. `renumbering` must come from ingest_skin on the same document;
// when it is empty, the vertices are treated as unskinned.
Result<MeshOutput, ModelError> ingest_meshes(const Document& doc, Bytes bin, uint64_t max_vertices,
                                             uint64_t max_indices,
                                             const JointRenumbering& renumbering) {
  struct Source {
    const char* name;
    ElementType type;
    std::span<const ComponentType> allowed;
    std::string_view expected;
  };
  static constexpr ComponentType kUv[] = {ComponentType::F32, ComponentType::U8, ComponentType::U16};
  static constexpr ComponentType kJoints[] = {ComponentType::U8, ComponentType::U16};
  static constexpr ComponentType kIndices[] = {ComponentType::U8, ComponentType::U16, ComponentType::U32};
  enum { kPosition, kNormal, kTexcoord, kJointsSource, kWeights, kSources };
  // The rows must stay in the order of the enum above, since its values index both this table and
  // `sources`.
  static const Source kAttributes[kSources] = {
      {"POSITION", ElementType::Vec3, kF32Only, "3 floats"},
      {"NORMAL", ElementType::Vec3, kF32Only, "3 floats"},
      {"TEXCOORD_0", ElementType::Vec2, kUv, "2 floats or normalised integers"},
      {"JOINTS_0", ElementType::Vec4, kJoints, "4 unsigned integers"},
      {"WEIGHTS_0", ElementType::Vec4, kUv, "4 floats or normalised integers"},
  };

  MeshOutput out;
  const std::size_t joint_count = renumbering.size();
  for (const tinygltf::Mesh& mesh : doc.meshes) {
    for (const tinygltf::Primitive& primitive : mesh.primitives) {
      // A mode of -1 counts as triangles. Primitives of other modes are skipped before their
      // accessors are looked at, so they cannot cause an error.
      if (primitive.mode != TINYGLTF_MODE_TRIANGLES && primitive.mode != -1) continue;

      const tinygltf::Accessor* sources[kSources] = {};
      for (int s = 0; s < kSources; ++s) {
        auto found = primitive.attributes.find(kAttributes[s].name);
        if (found == primitive.attributes.end()) continue;
        sources[s] = entry(doc.accessors, found->second);
        if (sources[s] == nullptr) return out_of_range("primitive attribute", found->second, doc.accessors.size());
        VARNOK_TRY(expect_accessor(*sources[s], kAttributes[s].name, kAttributes[s].type,
                                   kAttributes[s].allowed, kAttributes[s].expected));
      }
      const tinygltf::Accessor* index_accessor = nullptr;
      if (primitive.indices >= 0) {
        index_accessor = entry(doc.accessors, primitive.indices);
        if (index_accessor == nullptr) return out_of_range("primitive indices", primitive.indices, doc.accessors.size());
        VARNOK_TRY(expect_accessor(*index_accessor, "indices", ElementType::Scalar, kIndices,
                                   "one unsigned integer"));
      }

      std::optional<ElementSpan> positions;
      if (sources[kPosition] != nullptr) positions = locate_elements(doc, *sources[kPosition], bin);
      // Catches both a missing POSITION and one whose elements cannot be located. The other
      // attributes are optional.
      if (!positions) return ModelError{ModelError::Inconsistent{"a primitive has no positions"}};
      const std::size_t n = positions->count;
      const uint64_t base = out.vertices.size();
      // The limit applies to the running total and is tested before any element is read: 3
      // vertices followed by 6 fail a limit of 8.
      if (base + n > max_vertices) {
        return ModelError{ModelError::OverLimit{"vertices", base + n, max_vertices}};
      }
      // Only the first n elements of a longer attribute matter; read no more.
      auto read_first_n = [&](int s, auto reader) {
        using Out = decltype(reader(ElementSpan{}));
        // A missing or unlocatable attribute reads as an empty vector, which the size tests in the
        // vertex loop turn into default values.
        if (sources[s] == nullptr) return Out{};
        auto span = locate_elements(doc, *sources[s], bin);
        if (!span) return Out{};
        span->count = std::min(span->count, n);
        return reader(*span);
      };
      const std::vector<float> position = read_floats(*positions);
      const std::vector<float> normal = read_first_n(kNormal, read_floats);
      const std::vector<float> uv = read_first_n(kTexcoord, read_floats);
      const std::vector<uint32_t> joints = read_first_n(kJointsSource, read_uints);
      const std::vector<float> weights = read_first_n(kWeights, read_floats);

      out.vertices.reserve(base + n);
      for (std::size_t i = 0; i < n; ++i) {
        ModelVertex v;
        // Each test asks for a whole element. With a single normal (3 floats), vertex 0 passes as
        // 2 < 3, while vertex 1 needs 5 < 3 and keeps the default of ModelVertex.
        if (4 * i + 3 < weights.size()) std::copy_n(&weights[4 * i], 4, v.weights.begin());
        if (2 * i + 1 < uv.size()) std::copy_n(&uv[2 * i], 2, v.uv.begin());
        // Needs no test: n is the position count, so 3 * n floats are there.
        std::copy_n(&position[3 * i], 3, v.position.begin());
        if (3 * i + 2 < normal.size()) std::copy_n(&normal[3 * i], 3, v.normal.begin());
        if (joint_count > 0) {
          for (std::size_t k = 0; k < 4; ++k) {
            // A vertex without joint data is bound to the skin's entry 0, which need not be joint
            // 0 after the renumbering.
            const uint32_t j = 4 * i + 3 < joints.size() ? joints[4 * i + k] : 0;
            // All four slots are judged, whatever their weights, since each one indexes
            // `renumbering` next.
            if (j >= joint_count) return ModelError{ModelError::IndexOutOfRange{"joint", j, joint_count}};
            v.joints[k] = renumbering[j];
          }
        }
        out.vertices.push_back(v);
      }

      std::optional<ElementSpan> index_span;
      if (index_accessor != nullptr) index_span = locate_elements(doc, *index_accessor, bin);
      // An index accessor that cannot be located is treated like no indices at all: the vertices
      // are then taken in sequence.
      if (index_span) {
        const uint64_t total = out.indices.size() + index_span->count;
        if (total > max_indices) return ModelError{ModelError::OverLimit{"indices", total, max_indices}};
        out.indices.reserve(total);
        for (uint32_t index : read_uints(*index_span)) {
          // Compared with this primitive's own vertex count before `base` is added; otherwise an
          // index could reach the vertices of another primitive. With a base of 3, {2, 1, 0} is
          // stored as {5, 4, 3}.
          if (index >= n) return ModelError{ModelError::IndexOutOfRange{"vertex", index, n}};
          out.indices.push_back(static_cast<uint32_t>(base + index));
        }
      } else {
        const uint64_t total = out.indices.size() + n;
        if (total > max_indices) return ModelError{ModelError::OverLimit{"indices", total, max_indices}};
        for (std::size_t i = 0; i < n; ++i) out.indices.push_back(static_cast<uint32_t>(base + i));
      }
    }
  }
  // Judged on the sum over all primitives, so 4 and 2 indices pass as 6.
  if (out.indices.size() % 3 != 0) {
    return ModelError{ModelError::Inconsistent{
        "the index count is not a multiple of three, so the last triangle is partial"}};
  }
  return out;
}

// Turns each animation into one clip, keeping the channels that move a joint. `node_joints` must
// come from ingest_skin, whose numbering the channels then share.
Result<std::vector<AnimationClip>, ModelError> import_clips(const Document& doc, Bytes bin,
                                                            uint64_t max_channels,
                                                            uint64_t max_keyframes,
                                                            const NodeJointMap& node_joints) {
  static constexpr ComponentType kRotation[] = {ComponentType::F32, ComponentType::I8, ComponentType::U8,
                                                ComponentType::I16, ComponentType::U16};
  std::vector<AnimationClip> clips;
  clips.reserve(doc.animations.size());
  uint64_t channel_count = 0;
  for (const tinygltf::Animation& animation : doc.animations) {
    AnimationClip clip;
    clip.name = first_chars(animation.name, kNameChars);
    for (const tinygltf::AnimationChannel& channel : animation.channels) {
      // Counts channels across all animations and before any is dropped, so those aimed at other
      // nodes use up the limit too.
      if (++channel_count > max_channels) {
        return ModelError{ModelError::OverLimit{"channels", channel_count, max_channels}};
      }
      if (channel.target_node < 0) continue;
      auto joint = node_joints.find(static_cast<std::size_t>(channel.target_node));
      if (joint == node_joints.end()) continue;
      ChannelPath path;
      if (channel.target_path == "translation") path = ChannelPath::Translation;
      else if (channel.target_path == "rotation") path = ChannelPath::Rotation;
      else if (channel.target_path == "scale") path = ChannelPath::Scale;
      else continue;  // morph weights drive nothing of a skeleton

      const tinygltf::AnimationSampler* sampler = entry(animation.samplers, channel.sampler);
      if (sampler == nullptr) {
        return out_of_range("animation channel sampler", channel.sampler, animation.samplers.size());
      }
      const tinygltf::Accessor* input = entry(doc.accessors, sampler->input);
      if (input == nullptr) return out_of_range("animation sampler input", sampler->input, doc.accessors.size());
      const tinygltf::Accessor* output = entry(doc.accessors, sampler->output);
      if (output == nullptr) return out_of_range("animation sampler output", sampler->output, doc.accessors.size());
      VARNOK_TRY(expect_accessor(*input, "animation input", ElementType::Scalar, kF32Only, "one float"));
      const bool rotation = path == ChannelPath::Rotation;
      // Normalised integers are allowed for rotations alone, whose components lie between -1 and
      // 1.
      if (rotation) {
        VARNOK_TRY(expect_accessor(*output, "rotation output", ElementType::Vec4, kRotation,
                                   "4 floats or normalised integers"));
      } else {
        VARNOK_TRY(expect_accessor(*output, "translation or scale output", ElementType::Vec3, kF32Only,
                                   "3 floats"));
      }

      auto times = locate_elements(doc, *input, bin);
      if (!times) continue;
      // This limit is per channel and is tested before the keys are read into memory.
      if (times->count > max_keyframes) {
        return ModelError{ModelError::OverLimit{"keyframes", times->count, max_keyframes}};
      }
      auto values = locate_elements(doc, *output, bin);
      if (!values) continue;
      // The kind checks fixed the width at 3 or 4, so element counts compare.
      if (values->count != times->count) {
        return ModelError{ModelError::Inconsistent{"a channel has a different number of values than keyframes"}};
      }
      ClipChannel out{read_floats(*times), read_floats(*values), path, joint->second};
      const float last = out.times.empty() ? 0.0f : out.times.back();
      // The clip lasts as long as the largest final key of its channels. Times of {0, 3, 1}
      // contribute 1, and a NaN contributes nothing.
      if (!std::isnan(last)) clip.duration = std::max(clip.duration, last);
      clip.channels.push_back(std::move(out));
    }
    // A clip whose channels were all dropped is still added, so clip i stays animation i.
    clips.push_back(std::move(clip));
  }
  return clips;
}

}  // namespace varnok::model::ingest
