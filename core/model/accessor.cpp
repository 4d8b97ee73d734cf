// Our own reading of accessor elements from the binary chunk, and the split
// of a node matrix into translation, rotation and scale: the glTF reader
// parses the document but leaves both to its users.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <tiny_gltf.h>

#include "core/model/ingest_steps.h"

namespace varnok::model::ingest {

namespace {

// Bytes in one component, by the glTF component code. An unknown code gives 0, which
// `locate_elements` takes as a reason to refuse the accessor.
std::size_t component_size(int component) {
  switch (component) {
    case 5120: case 5121: return 1;
    case 5122: case 5123: return 2;
    case 5125: case 5126: return 4;
    default: return 0;
  }
}

// Components in one element; 0 for an unknown type, refused in the same way.
std::size_t component_count(int type) {
  switch (type) {
    case TINYGLTF_TYPE_SCALAR: return 1;
    case TINYGLTF_TYPE_VEC2: return 2;
    case TINYGLTF_TYPE_VEC3: return 3;
    case TINYGLTF_TYPE_VEC4: return 4;
    case TINYGLTF_TYPE_MAT2: return 4;
    case TINYGLTF_TYPE_MAT3: return 9;
    case TINYGLTF_TYPE_MAT4: return 16;
    default: return 0;
  }
}

int tinygltf_type(ElementType type) {
  switch (type) {
    case ElementType::Scalar: return TINYGLTF_TYPE_SCALAR;
    case ElementType::Vec2: return TINYGLTF_TYPE_VEC2;
    case ElementType::Vec3: return TINYGLTF_TYPE_VEC3;
    case ElementType::Vec4: return TINYGLTF_TYPE_VEC4;
    case ElementType::Mat2: return TINYGLTF_TYPE_MAT2;
    case ElementType::Mat3: return TINYGLTF_TYPE_MAT3;
    case ElementType::Mat4: return TINYGLTF_TYPE_MAT4;
  }
  return -1;
}

// Used for the "found" part of an error, so a type without a name is shown by its number.
std::string type_name(int type) {
  switch (type) {
    case TINYGLTF_TYPE_SCALAR: return "Scalar";
    case TINYGLTF_TYPE_VEC2: return "Vec2";
    case TINYGLTF_TYPE_VEC3: return "Vec3";
    case TINYGLTF_TYPE_VEC4: return "Vec4";
    case TINYGLTF_TYPE_MAT2: return "Mat2";
    case TINYGLTF_TYPE_MAT3: return "Mat3";
    case TINYGLTF_TYPE_MAT4: return "Mat4";
    default: return std::to_string(type);
  }
}

std::string component_name(int component) {
  switch (component) {
    case 5120: return "I8";
    case 5121: return "U8";
    case 5122: return "I16";
    case 5123: return "U16";
    case 5125: return "U32";
    case 5126: return "F32";
    default: return std::to_string(component);
  }
}

// Copies the bytes out because `at` may not be aligned for `T`; reading through a cast pointer
// would be undefined there.
template <typename T>
T load(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// One component as f32; integers by the glTF 2.0 rule, each a multiplication
// by the f32 reciprocal.
float component_float(ComponentType component, const uint8_t* at) {
  switch (component) {
    // Signed types have one more negative value than positive: -128 / 127 is about -1.008, so the
    // result is held at -1, the same as for -127.
    case ComponentType::I8: return std::max(static_cast<float>(load<int8_t>(at)) * (1.0f / 127.0f), -1.0f);
    case ComponentType::U8: return static_cast<float>(load<uint8_t>(at)) * (1.0f / 255.0f);
    case ComponentType::I16: return std::max(static_cast<float>(load<int16_t>(at)) * (1.0f / 32767.0f), -1.0f);
    case ComponentType::U16: return static_cast<float>(load<uint16_t>(at)) * (1.0f / 65535.0f);
    case ComponentType::U32: return static_cast<float>(load<uint32_t>(at));
    case ComponentType::F32: return load<float>(at);
  }
  return 0.0f;
}

// Integers are widened without scaling, and the signed types are read as their unsigned bits: the
// byte 0xFF gives 255, not -1.
uint32_t component_uint(ComponentType component, const uint8_t* at) {
  switch (component) {
    case ComponentType::I8: case ComponentType::U8: return load<uint8_t>(at);
    case ComponentType::I16: case ComponentType::U16: return load<uint16_t>(at);
    case ComponentType::U32: return load<uint32_t>(at);
    // The upper bound is the largest float below 2^32, since converting 2^32 itself to `uint32_t`
    // would be undefined. Fractions are cut off, so 2.7 becomes 2.
    case ComponentType::F32: return static_cast<uint32_t>(std::clamp(load<float>(at), 0.0f, 4294967040.0f));
  }
  return 0;
}

// Flattens the span into one list, element after element: 10 elements of 3 components give 30
// values. The bounds are not checked here, so the span must be one that `locate_elements`
// returned.
template <typename T, typename Fn>
std::vector<T> read_all(const ElementSpan& span, Fn&& read) {
  std::vector<T> out;
  out.reserve(span.count * span.components);
  const std::size_t size = component_size(static_cast<int>(span.component));
  for (std::size_t i = 0; i < span.count; ++i) {
    // The stride leads from element to element and may skip bytes of other data; inside an element
    // the components lie close together, `size` bytes apart.
    const uint8_t* element = span.first + i * span.stride;
    for (std::size_t c = 0; c < span.components; ++c) out.push_back(read(span.component, element + c * size));
  }
  return out;
}

}  // namespace

// Returns the component type that matched, so the caller can go on with the enum rather than the
// raw code. A wrong type and a wrong component give the same error, which names both as found.
Result<ComponentType, ModelError> expect_accessor(const tinygltf::Accessor& accessor,
                                                  std::string_view what, ElementType type,
                                                  std::span<const ComponentType> allowed,
                                                  std::string_view expected) {
  // Comes first, so a sparse accessor is reported as sparse even when its type is wrong too.
  if (accessor.sparse.isSparse) return ModelError{ModelError::SparseAccessor{what}};
  if (accessor.type == tinygltf_type(type)) {
    for (ComponentType c : allowed) {
      if (accessor.componentType == static_cast<int>(c)) return c;
    }
  }
  return ModelError{ModelError::InvalidValue{
      what, type_name(accessor.type) + "/" + component_name(accessor.componentType), expected}};
}

// Finds where the elements lie in `bin` without copying them, or returns null when any of them
// would fall outside. The span points into `bin`, which must therefore outlive it.
std::optional<ElementSpan> locate_elements(const Document& doc, const tinygltf::Accessor& accessor,
                                           Bytes bin) {
  // A negative index means the accessor names no view. It is tested before the cast, which would
  // turn it into a huge number.
  if (accessor.bufferView < 0 || static_cast<std::size_t>(accessor.bufferView) >= doc.bufferViews.size()) {
    return std::nullopt;
  }
  const tinygltf::BufferView& view = doc.bufferViews[static_cast<std::size_t>(accessor.bufferView)];
  // Compares by subtraction because offset plus length could wrap around. The first test keeps the
  // subtraction from going below zero.
  if (view.byteOffset > bin.size() || view.byteLength > bin.size() - view.byteOffset) return std::nullopt;
  const std::size_t size = component_size(accessor.componentType);
  const std::size_t components = component_count(accessor.type);
  if (size == 0 || components == 0) return std::nullopt;
  const std::size_t element = size * components;
  // A stride of 0 means the elements are packed one after another.
  const std::size_t stride = view.byteStride != 0 ? view.byteStride : element;
  ElementSpan span{bin.data() + view.byteOffset, accessor.count, stride,
                   static_cast<ComponentType>(accessor.componentType), components};
  // Must come before the bounds check, where `count - 1` would wrap for an empty accessor. The
  // accessor's own offset is not added in this case.
  if (accessor.count == 0) return span;
  // The last element must end inside the view: offset + stride (count - 1) + element.
  if (accessor.byteOffset > view.byteLength) return std::nullopt;
  const std::size_t room = view.byteLength - accessor.byteOffset;
  if (element > room) return std::nullopt;
  // Divides instead of multiplying, so a huge count cannot overflow. With 12-byte elements, a
  // stride of 16 and 60 bytes of room, (60 - 12) / 16 = 3, so 4 elements fit and the last ends
  // exactly at byte 60; a fifth is refused.
  if ((accessor.count - 1) > (room - element) / stride) return std::nullopt;
  span.first += accessor.byteOffset;
  return span;
}

std::vector<float> read_floats(const ElementSpan& span) {
  if (span.component != ComponentType::F32) return read_all<float>(span, component_float);
  // Keyframes and positions are mostly floats already: copy them as they lie.
  std::vector<float> out(span.count * span.components);
  const std::size_t element = span.components * sizeof(float);
  // Without gaps the whole block is copied at once; otherwise each element is copied by itself and
  // the bytes between are left out.
  if (span.stride == element) {
    // An empty vector may have a null `data()`, which `memcpy` must not be given even for zero
    // bytes.
    if (!out.empty()) std::memcpy(out.data(), span.first, out.size() * sizeof(float));
  } else {
    for (std::size_t i = 0; i < span.count; ++i) {
      std::memcpy(&out[i * span.components], span.first + i * span.stride, element);
    }
  }
  return out;
}

std::vector<uint32_t> read_uints(const ElementSpan& span) {
  return read_all<uint32_t>(span, component_uint);
}

// Expects the matrix in column order, with the translation in entries 12 to 14; the bottom row is
// not read. The work is done in double and narrowed at the end.
Trs decompose_matrix(std::span<const double, 16> m) {
  Trs out;
  out.translation = {static_cast<float>(m[12]), static_cast<float>(m[13]), static_cast<float>(m[14])};
  double col[3][3];
  double scale[3];
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) col[c][r] = m[static_cast<std::size_t>(c * 4 + r)];
    // The scale of an axis is the length of its column.
    scale[c] = std::sqrt(col[c][0] * col[c][0] + col[c][1] * col[c][1] + col[c][2] * col[c][2]);
  }
  const double det = col[0][0] * (col[1][1] * col[2][2] - col[2][1] * col[1][2]) -
                     col[1][0] * (col[0][1] * col[2][2] - col[2][1] * col[0][2]) +
                     col[2][0] * (col[0][1] * col[1][2] - col[1][1] * col[0][2]);
  // A mirroring matrix keeps a proper rotation by carrying the flip in x.
  if (det < 0) scale[0] = -scale[0];
  for (int c = 0; c < 3; ++c) out.scale[static_cast<std::size_t>(c)] = static_cast<float>(scale[c]);
  // A flattened axis has no direction to recover and would mean dividing by zero below.
  // Translation and scale are already stored by now, and the rotation keeps its default.
  if (scale[0] == 0 || scale[1] == 0 || scale[2] == 0 || !std::isfinite(det)) return out;
  // r[row][col] of the pure rotation.
  double r[3][3];
  for (int c = 0; c < 3; ++c) {
    // Dividing by a negative x scale turns the first column around, which takes the mirroring out
    // of `r`.
    for (int row = 0; row < 3; ++row) r[row][c] = col[c][row] / scale[c];
  }
  double x, y, z, w;
  const double trace = r[0][0] + r[1][1] + r[2][2];
  // Each branch computes one quaternion component from a square root and divides by `s`, four
  // times that component. Choosing a large one keeps the division accurate. For the identity the
  // trace is 3, so `s` is 4 and `w` is 1.
  if (trace > 0) {
    const double s = std::sqrt(trace + 1.0) * 2;
    w = 0.25 * s;
    x = (r[2][1] - r[1][2]) / s;
    y = (r[0][2] - r[2][0]) / s;
    z = (r[1][0] - r[0][1]) / s;
  } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
    // A half turn about x has the diagonal 1, -1, -1 and a trace of -1. Here `s` becomes 4, `x` 1
    // and `w` 0, where the first branch would have divided by zero.
    const double s = std::sqrt(1.0 + r[0][0] - r[1][1] - r[2][2]) * 2;
    w = (r[2][1] - r[1][2]) / s;
    x = 0.25 * s;
    y = (r[0][1] + r[1][0]) / s;
    z = (r[0][2] + r[2][0]) / s;
  } else if (r[1][1] > r[2][2]) {
    const double s = std::sqrt(1.0 + r[1][1] - r[0][0] - r[2][2]) * 2;
    w = (r[0][2] - r[2][0]) / s;
    x = (r[0][1] + r[1][0]) / s;
    y = 0.25 * s;
    z = (r[1][2] + r[2][1]) / s;
  } else {
    const double s = std::sqrt(1.0 + r[2][2] - r[0][0] - r[1][1]) * 2;
    w = (r[1][0] - r[0][1]) / s;
    x = (r[0][2] + r[2][0]) / s;
    y = (r[1][2] + r[2][1]) / s;
    z = 0.25 * s;
  }
  // Columns that are not at right angles, as in a sheared matrix, give a quaternion that is not of
  // unit length, so it is normalised here. If the length is zero or not finite, the default
  // rotation stays.
  const double len = std::sqrt(x * x + y * y + z * z + w * w);
  if (len > 0 && std::isfinite(len)) {
    out.rotation = {static_cast<float>(x / len), static_cast<float>(y / len),
                    static_cast<float>(z / len), static_cast<float>(w / len)};
  }
  return out;
}

}  // namespace varnok::model::ingest
