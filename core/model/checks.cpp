// The JSON chunk read as a generic value, and the index and value checks that
// run on it before the glTF reader sees the document: references to entries
// that do not exist and enumerated values that glTF 2.0 does not define get
// this import's own messages and never reach the reader.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/model/ingest_steps.h"

namespace varnok::model::ingest {

namespace {

// The glTF reader walks extras recursively; nesting this deep is no model.
constexpr std::size_t kMaxJsonDepth = 128;

// Scans the raw bytes without recursion, so the depth is known before any parser runs. Brackets
// inside strings do not count: [["["]] gives 2. The text is not validated: any closing bracket
// ends a level, and a surplus one is ignored so that the unsigned depth cannot wrap below zero.
std::size_t nesting_depth(Bytes text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (uint8_t c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// The text after nlohmann's "[json.exception...] parse error at line L, column C: ".
std::string describe(const nlohmann::json::exception& e) {
  // Strips up to two prefixes, leaving "syntax error ..." from a parse error. Other exceptions
  // lose only the bracketed tag: an out_of_range error keeps "number overflow parsing '1e999'".
  // The view points into the exception's own text, so a copy is returned.
  std::string_view what = e.what();
  if (auto bracket = what.find("] "); what.starts_with("[json.exception") && bracket != what.npos) {
    what.remove_prefix(bracket + 2);
  }
  if (what.starts_with("parse error")) {
    if (auto colon = what.find(": "); colon != what.npos) what.remove_prefix(colon + 2);
  }
  return std::string(what);
}

// The failure placed at the `bytes_read`-th byte of the chunk (1-based).
JsonFailure at_position(Bytes chunk, std::size_t bytes_read, JsonFailure failure) {
  // Zero means that no byte position is known, so the failure goes back without a line or column
  // being set.
  if (bytes_read == 0) return failure;
  // At an unexpected end of input the parser counts the end itself as a byte read, so its count
  // can be one more than the chunk holds.
  const std::size_t end = std::min(bytes_read, chunk.size());
  failure.line = 1;
  failure.column = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (chunk[i] == '\n') {
      ++failure.line;
      failure.column = 0;
    } else {
      ++failure.column;
    }
  }
  return failure;
}

// Gives null both for a value that is not an object and for a missing key, so callers can pass the
// result straight to the checks. A key holding JSON null still gives a pointer. The pointer refers
// into the document, which must stay alive and unchanged meanwhile.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Follows the keys one level at a time and gives null at the first that is missing or lies under
// something other than an object. Optional parts such as "sparse" thus need no test of their own.
const Json* path(const Json& object, std::initializer_list<const char*> keys) {
  const Json* at = &object;
  for (const char* key : keys) {
    at = member(*at, key);
    if (at == nullptr) return nullptr;
  }
  return at;
}

// A non-negative integer, the only kind of value the checks judge as an index.
std::optional<uint64_t> as_index(const Json* v) {
  if (v == nullptr) return std::nullopt;
  // nlohmann stores plain non-negative integers as unsigned, but "-0" as a signed 0, which the
  // next test accepts. Negative numbers, floats such as 1.0 and strings give no index and so are
  // not judged here.
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint64_t>(v->get<int64_t>());
  return std::nullopt;
}

// A missing array counts as 0 entries, so any index into it is out of range: a node with skin 0
// fails when the document has no "skins".
uint64_t count_of(const Json& root, const char* key) {
  const Json* v = member(root, key);
  return v != nullptr && v->is_array() ? v->size() : 0;
}

// Calls `fn` on every object entry of the array `v` (nothing when it is no array).
template <typename Fn>
std::optional<ModelError> each_object(const Json* v, Fn&& fn) {
  if (v == nullptr || !v->is_array()) return std::nullopt;
  for (const Json& entry : *v) {
    // Skipped entries still count in count_of, which uses the array's full size, so the positions
    // that indices refer to do not shift.
    if (!entry.is_object()) continue;
    if (auto failure = fn(entry)) return failure;
  }
  return std::nullopt;
}

// The bound is exclusive: with 3 entries, index 2 passes and 3 fails. An absent value or one that
// is no index passes.
std::optional<ModelError> check_index(const Json* v, uint64_t bound, std::string_view what) {
  auto index = as_index(v);
  if (index && *index >= bound) return ModelError{ModelError::IndexOutOfRange{what, *index, bound}};
  return std::nullopt;
}

// Reports the first entry out of range; entries that are not indices are passed over one by one.
std::optional<ModelError> check_index_list(const Json* v, uint64_t bound, std::string_view what) {
  if (v == nullptr || !v->is_array()) return std::nullopt;
  for (const Json& entry : *v) {
    if (auto failure = check_index(&entry, bound, what)) return failure;
  }
  return std::nullopt;
}

// Every member value of an object, in the object's (byte) order of names.
std::optional<ModelError> check_member_indices(const Json* v, uint64_t bound, std::string_view what) {
  // Only the values are judged here. Whether an attribute name is acceptable is decided in
  // check_values.
  if (v == nullptr || !v->is_object()) return std::nullopt;
  for (const auto& [name, value] : v->items()) {
    if (auto failure = check_index(&value, bound, what)) return failure;
  }
  return std::nullopt;
}

// Leaves the enclosing function or lambda with the failure, if there is one. Inside a lambda that
// only returns to each_object, which stops its loop and hands the failure outward. Lambdas using
// this macro spell out their return type, because a failure and std::nullopt would otherwise
// deduce different types.
#define VARNOK_CHECK(expr)                       \
  do {                                           \
    if (auto failure_ = (expr)) return failure_; \
  } while (false)

// These two texts fill the last field of InvalidValue, the description of what was expected.
constexpr std::string_view kDefined = "a value the glTF specification defines";
constexpr std::string_view kSemantic = "a semantic the glTF specification defines";

// Judges only non-negative integers: for componentType, 5123 passes and 5124 fails, while a
// missing, negative or string value is passed over.
std::optional<ModelError> check_int(const Json* v, std::span<const uint64_t> accepted,
                                    std::string_view what) {
  auto value = as_index(v);
  if (!value || std::ranges::find(accepted, *value) != accepted.end()) return std::nullopt;
  return ModelError{ModelError::InvalidValue{what, std::to_string(*value), kDefined}};
}

// The match is exact and case-sensitive, so "Linear" fails where "LINEAR" is listed. A missing or
// non-string value passes.
std::optional<ModelError> check_string(const Json* v, std::span<const std::string_view> accepted,
                                       std::string_view what) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const auto& text = v->get_ref<const std::string&>();
  if (std::ranges::find(accepted, std::string_view(text)) != accepted.end()) return std::nullopt;
  return ModelError{ModelError::InvalidValue{what, first_chars(text, 32), kDefined}};
}

// Three names stand alone; the others need a prefix and at least one decimal digit. TEXCOORD_0 and
// JOINTS_12 pass, TEXCOORD_ and COLOR_a do not.
bool is_semantic(std::string_view name) {
  if (name == "POSITION" || name == "NORMAL" || name == "TANGENT") return true;
  for (std::string_view prefix : {"TEXCOORD_", "COLOR_", "JOINTS_", "WEIGHTS_"}) {
    if (!name.starts_with(prefix)) continue;
    std::string_view digits = name.substr(prefix.size());
    // The first matching prefix decides, which is enough because no prefix here begins another.
    return !digits.empty() &&
           std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

}  // namespace

ModelError json_error(const JsonFailure& failure) {
  if (failure.line == 0) return ModelError{ModelError::Unreadable{failure.description}};
  return ModelError{ModelError::Unreadable{failure.description + " at line " +
                                           std::to_string(failure.line) + " column " +
                                           std::to_string(failure.column)}};
}

// Gives the glTF reader's text the same Unreadable kind as a JSON failure, without a position.
ModelError gltf_error(std::string description) {
  return ModelError{ModelError::Unreadable{std::move(description)}};
}

// Turns the chunk into a generic value or a described failure. The depth test comes first so that
// over-deep text is never parsed: 128 levels pass and 129 are refused.
Result<Json, JsonFailure> parse_json_chunk(Bytes chunk) {
  if (nesting_depth(chunk) > kMaxJsonDepth) {
    return JsonFailure{"the JSON nests deeper than " + std::to_string(kMaxJsonDepth) + " levels"};
  }
  // The reader takes a zero byte for the end of its input, so it would let
  // anything after one pass; only the text before it is handed over.
  const std::size_t nul = static_cast<std::size_t>(std::ranges::find(chunk, uint8_t{0}) - chunk.begin());
  const char* first = reinterpret_cast<const char*>(chunk.data());
  try {
    // The end pointer is exclusive. Without a zero byte, nul equals the chunk size and the whole
    // chunk is parsed.
    Json value = Json::parse(first, first + nul);
    if (nul == chunk.size()) return value;
    return at_position(chunk, nul + 1,
                       JsonFailure{"syntax error while parsing value - unexpected zero byte after the value"});
  } catch (const nlohmann::json::parse_error& e) {
    // The reader counts the bytes it read; line and column come from the chunk.
    return at_position(chunk, e.byte, JsonFailure{describe(e)});
  } catch (const nlohmann::json::exception& e) {
    // Other exceptions, such as a number overflow, carry no byte offset, so no position is given.
    // As parse_error derives from this base class, its handler has to stand first.
    return JsonFailure{describe(e)};
  }
}

// Returns the first failure in the fixed order of the sections below, so a document with several
// faults gets one stable message. An empty root or one that is not an object passes.
std::optional<ModelError> check_indices(const Json& root) {
  if (!root.is_object() || root.empty()) return std::nullopt;
  // The bounds are taken once from the top-level arrays; the lambdas capture them by reference.
  const uint64_t accessors = count_of(root, "accessors"), views = count_of(root, "bufferViews"),
                 buffers = count_of(root, "buffers"), nodes = count_of(root, "nodes"),
                 meshes = count_of(root, "meshes"), skins = count_of(root, "skins"),
                 materials = count_of(root, "materials"), images = count_of(root, "images"),
                 textures = count_of(root, "textures"), samplers = count_of(root, "samplers"),
                 cameras = count_of(root, "cameras");

  VARNOK_CHECK(each_object(member(root, "bufferViews"), [&](const Json& view) {
    return check_index(member(view, "buffer"), buffers, "bufferViews[].buffer");
  }));
  VARNOK_CHECK(each_object(member(root, "accessors"), [&](const Json& accessor) -> std::optional<ModelError> {
    // Only an integer 0 is caught. This comes before the accessor's own references, so an empty
    // accessor is reported as such even if its bufferView is wrong too.
    const Json* count = member(accessor, "count");
    if (count != nullptr && count->is_number_integer() && count->get<int64_t>() == 0) {
      return ModelError{ModelError::Inconsistent{
          "an accessor declares no elements, which the format does not allow"}};
    }
    VARNOK_CHECK(check_index(member(accessor, "bufferView"), views, "accessors[].bufferView"));
    // Without a "sparse" object path gives null, and the check passes.
    VARNOK_CHECK(check_index(path(accessor, {"sparse", "indices", "bufferView"}), views,
                             "sparse indices bufferView"));
    return check_index(path(accessor, {"sparse", "values", "bufferView"}), views,
                       "sparse values bufferView");
  }));
  VARNOK_CHECK(each_object(member(root, "images"), [&](const Json& image) {
    return check_index(member(image, "bufferView"), views, "images[].bufferView");
  }));
  VARNOK_CHECK(each_object(member(root, "textures"), [&](const Json& texture) -> std::optional<ModelError> {
    VARNOK_CHECK(check_index(member(texture, "sampler"), samplers, "textures[].sampler"));
    return check_index(member(texture, "source"), images, "textures[].source");
  }));
  VARNOK_CHECK(each_object(member(root, "nodes"), [&](const Json& node) -> std::optional<ModelError> {
    VARNOK_CHECK(check_index(member(node, "mesh"), meshes, "nodes[].mesh"));
    VARNOK_CHECK(check_index(member(node, "skin"), skins, "nodes[].skin"));
    VARNOK_CHECK(check_index(member(node, "camera"), cameras, "nodes[].camera"));
    // Children are judged by range alone; how the nodes are linked is not examined.
    return check_index_list(member(node, "children"), nodes, "nodes[].children");
  }));
  VARNOK_CHECK(each_object(member(root, "scenes"), [&](const Json& scene) {
    return check_index_list(member(scene, "nodes"), nodes, "scenes[].nodes");
  }));
  VARNOK_CHECK(each_object(member(root, "skins"), [&](const Json& skin) -> std::optional<ModelError> {
    // A skin refers to two arrays: its matrices are an accessor, while its skeleton and joints are
    // nodes.
    VARNOK_CHECK(check_index(member(skin, "inverseBindMatrices"), accessors,
                             "skins[].inverseBindMatrices"));
    VARNOK_CHECK(check_index(member(skin, "skeleton"), nodes, "skins[].skeleton"));
    return check_index_list(member(skin, "joints"), nodes, "skins[].joints");
  }));
  VARNOK_CHECK(each_object(member(root, "meshes"), [&](const Json& mesh) {
    return each_object(member(mesh, "primitives"), [&](const Json& primitive) -> std::optional<ModelError> {
      // Attributes map a name to an accessor index, so the members are walked instead of a fixed
      // set of keys. Morph targets have the same shape and use the same check.
      VARNOK_CHECK(check_member_indices(member(primitive, "attributes"), accessors,
                                        "primitive attribute"));
      VARNOK_CHECK(check_index(member(primitive, "indices"), accessors, "primitive indices"));
      VARNOK_CHECK(check_index(member(primitive, "material"), materials, "primitive material"));
      return each_object(member(primitive, "targets"), [&](const Json& target) {
        return check_member_indices(&target, accessors, "morph target attribute");
      });
    });
  }));
  VARNOK_CHECK(each_object(member(root, "materials"), [&](const Json& material) -> std::optional<ModelError> {
    // Each list is the path to one texture slot's index, and slots the material lacks pass. The
    // first list names its type because the loop cannot deduce one from nested braces alone.
    for (auto keys : {std::initializer_list<const char*>{"pbrMetallicRoughness", "baseColorTexture", "index"},
                      {"pbrMetallicRoughness", "metallicRoughnessTexture", "index"},
                      {"normalTexture", "index"},
                      {"occlusionTexture", "index"},
                      {"emissiveTexture", "index"}}) {
      VARNOK_CHECK(check_index(path(material, keys), textures, "material texture"));
    }
    return std::nullopt;
  }));
  return each_object(member(root, "animations"), [&](const Json& animation) -> std::optional<ModelError> {
    VARNOK_CHECK(each_object(member(animation, "samplers"), [&](const Json& sampler) -> std::optional<ModelError> {
      // These samplers belong to the animation and hold accessor indices; the top-level "samplers"
      // serve textures.
      VARNOK_CHECK(check_index(member(sampler, "input"), accessors, "animation sampler input"));
      return check_index(member(sampler, "output"), accessors, "animation sampler output");
    }));
    // A channel's sampler counts within its own animation. With two samplers there, index 2 is
    // refused even if the top-level array has five.
    const uint64_t own_samplers = count_of(animation, "samplers");
    return each_object(member(animation, "channels"), [&](const Json& channel) -> std::optional<ModelError> {
      VARNOK_CHECK(check_index(member(channel, "sampler"), own_samplers, "animation channel sampler"));
      return check_index(path(channel, {"target", "node"}), nodes, "channel target node");
    });
  });
}

// Looks only at fields with a closed set of values. Absent fields pass, so optional ones may be
// left out. Like check_indices, it stops at the first failure.
std::optional<ModelError> check_values(const Json& root) {
  if (!root.is_object() || root.empty()) return std::nullopt;
  // The tables are std::array so that they convert to the spans the checks take.
  static constexpr std::array<uint64_t, 6> kComponentTypes = {5120, 5121, 5122, 5123, 5125, 5126};
  static constexpr std::array<std::string_view, 7> kTypes = {"SCALAR", "VEC2", "VEC3", "VEC4",
                                                             "MAT2", "MAT3", "MAT4"};
  static constexpr std::array<uint64_t, 2> kTargets = {34962, 34963};
  static constexpr std::array<uint64_t, 7> kModes = {0, 1, 2, 3, 4, 5, 6};
  static constexpr std::array<std::string_view, 4> kPaths = {"translation", "rotation", "scale",
                                                             "weights"};
  static constexpr std::array<std::string_view, 3> kInterpolations = {"LINEAR", "STEP",
                                                                      "CUBICSPLINE"};
  static constexpr std::array<std::string_view, 3> kAlphaModes = {"OPAQUE", "MASK", "BLEND"};
  static constexpr std::array<std::string_view, 2> kMimeTypes = {"image/png", "image/jpeg"};
  static constexpr std::array<std::string_view, 2> kCameraTypes = {"perspective", "orthographic"};
  static constexpr std::array<uint64_t, 2> kMagFilters = {9728, 9729};
  static constexpr std::array<uint64_t, 6> kMinFilters = {9728, 9729, 9984, 9985, 9986, 9987};
  static constexpr std::array<uint64_t, 3> kWraps = {10497, 33071, 33648};

  VARNOK_CHECK(each_object(member(root, "accessors"), [&](const Json& accessor) -> std::optional<ModelError> {
    VARNOK_CHECK(check_int(member(accessor, "componentType"), kComponentTypes, "accessor componentType"));
    return check_string(member(accessor, "type"), kTypes, "accessor type");
  }));
  VARNOK_CHECK(each_object(member(root, "bufferViews"), [&](const Json& view) {
    return check_int(member(view, "target"), kTargets, "bufferView target");
  }));
  VARNOK_CHECK(each_object(member(root, "meshes"), [&](const Json& mesh) {
    return each_object(member(mesh, "primitives"), [&](const Json& primitive) -> std::optional<ModelError> {
      VARNOK_CHECK(check_int(member(primitive, "mode"), kModes, "primitive mode"));
      const Json* attributes = member(primitive, "attributes");
      // The guard matters because items() also works on arrays, where it yields positions such as
      // "0" as names, and these would be reported as bad semantics.
      if (attributes == nullptr || !attributes->is_object()) return std::nullopt;
      for (const auto& [name, value] : attributes->items()) {
        // Only the name is judged; check_indices covers the accessor index stored under it.
        if (!is_semantic(name)) {
          return ModelError{ModelError::InvalidValue{"primitive attribute", first_chars(name, 32),
                                                     kSemantic}};
        }
      }
      return std::nullopt;
    });
  }));
  VARNOK_CHECK(each_object(member(root, "animations"), [&](const Json& animation) -> std::optional<ModelError> {
    VARNOK_CHECK(each_object(member(animation, "channels"), [&](const Json& channel) {
      return check_string(path(channel, {"target", "path"}), kPaths, "animation target path");
    }));
    return each_object(member(animation, "samplers"), [&](const Json& sampler) {
      return check_string(member(sampler, "interpolation"), kInterpolations, "animation interpolation");
    });
  }));
  VARNOK_CHECK(each_object(member(root, "materials"), [&](const Json& material) {
    return check_string(member(material, "alphaMode"), kAlphaModes, "material alphaMode");
  }));
  VARNOK_CHECK(each_object(member(root, "images"), [&](const Json& image) {
    return check_string(member(image, "mimeType"), kMimeTypes, "image mimeType");
  }));
  VARNOK_CHECK(each_object(member(root, "cameras"), [&](const Json& camera) {
    return check_string(member(camera, "type"), kCameraTypes, "camera type");
  }));
  // These are the texture samplers. Both wrap directions share one label, so the message does not
  // tell wrapS from wrapT.
  return each_object(member(root, "samplers"), [&](const Json& sampler) -> std::optional<ModelError> {
    VARNOK_CHECK(check_int(member(sampler, "magFilter"), kMagFilters, "sampler magFilter"));
    VARNOK_CHECK(check_int(member(sampler, "minFilter"), kMinFilters, "sampler minFilter"));
    VARNOK_CHECK(check_int(member(sampler, "wrapS"), kWraps, "sampler wrap"));
    return check_int(member(sampler, "wrapT"), kWraps, "sampler wrap");
  });
}

#undef VARNOK_CHECK

}  // namespace varnok::model::ingest
