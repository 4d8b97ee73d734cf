// The import's entry: size and container checks, the generic read of the JSON
// chunk with the document checks, the glTF reader's parse, and the skin, mesh
// and clip steps, in that order.
#include "core/model/ingest.h"

#include <cstring>

#include <nlohmann/json.hpp>
#include <tiny_gltf.h>

#include "core/model/ingest_steps.h"

namespace varnok::model::ingest {

namespace {

constexpr uint32_t kMagic = 0x46546C67;      // "glTF"
constexpr uint32_t kJsonChunk = 0x4E4F534A;  // "JSON"
constexpr uint32_t kBinChunk = 0x004E4942;   // "BIN\0"

uint32_t u32_at(Bytes bytes, std::size_t offset) {
  uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
  return v;
}

ModelError unreadable(std::string message) {
  return ModelError{ModelError::Unreadable{std::move(message)}};
}

// The reader must never touch the file system: a server names the URIs, so
// a reader that resolved them would open whatever local file it was told to.
// These callbacks find nothing and read nothing, and note that a file was
// asked for.
struct FileProbe {
  bool asked = false;
};
bool no_file_exists(const std::string&, void* probe) {
  static_cast<FileProbe*>(probe)->asked = true;
  return false;
}
std::string path_unchanged(const std::string& path, void*) { return path; }
bool read_no_file(std::vector<unsigned char>*, std::string* err, const std::string&, void*) {
  if (err != nullptr) *err = "files are never read";
  return false;
}
bool write_no_file(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
  if (err != nullptr) *err = "files are never written";
  return false;
}
// Pictures never come from a model: textures are pushed separately.
bool load_no_image(tinygltf::Image*, const int, std::string*, std::string*, int, int,
                   const unsigned char*, int, void*) {
  return true;
}

// The chunks the glTF reader will find, checked against the declared total so
// that no chunk it reads can reach past the file.
struct Chunks {
  Bytes json;
  std::optional<Bytes> bin;
};

Result<Chunks, ModelError> find_chunks(Bytes bytes) {
  const uint32_t version = u32_at(bytes, 4);
  if (version != 2) return unreadable("the container is version " + std::to_string(version) + ", not 2");
  const uint64_t total = u32_at(bytes, 8);
  const uint64_t json_length = u32_at(bytes, 12);
  if (json_length == 0) return unreadable("the JSON chunk is empty");
  const uint64_t json_end = 20 + json_length;
  if (json_end > total) return unreadable("the JSON chunk runs past the declared length");
  Chunks chunks{bytes.subspan(20, json_length), std::nullopt};
  if (json_end == total) return chunks;
  if (json_end + 8 > total) return unreadable("the binary chunk's header runs past the declared length");
  const uint64_t bin_length = u32_at(bytes, json_end);
  if (u32_at(bytes, json_end + 4) != kBinChunk) return unreadable("the second chunk is not a binary chunk");
  if (json_end + 8 + bin_length > total) return unreadable("the binary chunk runs past the declared length");
  chunks.bin = bytes.subspan(json_end + 8, bin_length);
  return chunks;
}

// The first buffer that names a URI, from the generic JSON value.
std::optional<std::string> first_buffer_uri(const Json& root, bool files_only) {
  if (!root.is_object()) return std::nullopt;
  auto buffers = root.find("buffers");
  if (buffers == root.end() || !buffers->is_array()) return std::nullopt;
  for (const Json& buffer : *buffers) {
    if (!buffer.is_object()) continue;
    auto uri = buffer.find("uri");
    if (uri == buffer.end() || !uri->is_string()) continue;
    const auto& text = uri->get_ref<const std::string&>();
    if (text.empty()) continue;
    if (files_only && text.starts_with("data:")) continue;
    return text;
  }
  return std::nullopt;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

}  // namespace

ModelError parser_panic_error() { return unreadable("the container parser panicked"); }

ModelResult parse_glb(Bytes bytes, const ModelLimits& limits) {
  const uint64_t size = bytes.size();
  if (size > limits.max_bytes) return ModelError{ModelError::TooLarge{size, limits.max_bytes}};
  if (size < 12 || u32_at(bytes, 0) != kMagic) return ModelError{ModelError::NotGlb{}};
  const uint64_t total = u32_at(bytes, 8);
  if (total < 12 || total > size) {
    return unreadable("the container declares " + std::to_string(total) + " bytes, and the file is " +
                      std::to_string(size));
  }
  if (size < 20 || u32_at(bytes, 16) != kJsonChunk) return ModelError{ModelError::NotGlb{}};
  if (20 + static_cast<uint64_t>(u32_at(bytes, 12)) > size) {
    return unreadable("the JSON chunk runs past the end of the file");
  }

  auto root = parse_json_chunk(bytes.subspan(20, u32_at(bytes, 12)));
  if (!root.ok()) return json_error(root.error());
  if (auto failure = check_indices(*root)) return *failure;
  if (auto failure = check_values(*root)) return *failure;

  tinygltf::Model doc;
  std::optional<Bytes> bin;
  bool external_buffer = false;
  {
    auto chunks = find_chunks(bytes);
    if (!chunks.ok()) return chunks.error();
    bin = chunks->bin;
    FileProbe probe;
    tinygltf::TinyGLTF reader;
    reader.SetFsCallbacks({&no_file_exists, &path_unchanged, &read_no_file, &write_no_file, &probe});
    reader.SetImageLoader(&load_no_image, nullptr);
    std::string err, warn;
    bool parsed = false;
    try {
      parsed = reader.LoadBinaryFromMemory(&doc, &err, &warn, bytes.data(),
                                           static_cast<unsigned int>(bytes.size()), "");
    } catch (...) {
      return parser_panic_error();
    }
    if (!parsed) {
      // A buffer naming a file fails inside the reader, which was refused the
      // file; it is still reported as the reference it is.
      external_buffer = probe.asked && first_buffer_uri(*root, true).has_value();
      if (!external_buffer) return gltf_error(err.empty() ? "the glTF reader refused the document" : trimmed(err));
    }
  }
  if (!bin) return ModelError{ModelError::NoBinaryChunk{}};
  if (external_buffer) {
    return ModelError{ModelError::ExternalUri{first_chars(*first_buffer_uri(*root, false), 60)}};
  }
  for (const tinygltf::Buffer& buffer : doc.buffers) {
    if (!buffer.uri.empty()) return ModelError{ModelError::ExternalUri{first_chars(buffer.uri, 60)}};
  }
  if (!doc.images.empty()) return ModelError{ModelError::EmbeddedImages{}};
  if (doc.nodes.size() > limits.max_nodes) {
    return ModelError{ModelError::OverLimit{"nodes", doc.nodes.size(), limits.max_nodes}};
  }
  if (doc.animations.size() > limits.max_clips) {
    return ModelError{ModelError::OverLimit{"clips", doc.animations.size(), limits.max_clips}};
  }
  SkinOutput skin = VARNOK_TRY(ingest_skin(doc, *bin, limits.max_joints));
  MeshOutput mesh =
      VARNOK_TRY(ingest_meshes(doc, *bin, limits.max_vertices, limits.max_indices, skin.renumbering));
  std::vector<AnimationClip> clips =
      VARNOK_TRY(import_clips(doc, *bin, limits.max_channels, limits.max_keyframes, skin.node_joints));
  return Model{std::move(mesh.vertices), std::move(mesh.indices), std::move(skin.joints), std::move(clips)};
}

ModelResult load_glb(Bytes bytes, const ModelLimits& limits) {
  try {
    return parse_glb(bytes, limits);
  } catch (...) {
    // Whatever failed, the payload is dropped: the model is refused, not the client.
    return ModelError{ModelError::ParserPanicked{}};
  }
}

}  // namespace varnok::model::ingest
