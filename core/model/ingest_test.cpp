/*
 * Builds GLB files in memory, some byte by byte and others through a document that a test edits
 * first, sends them through `load_glb` and compares the outcome as one line of text. The wording
 * of each failure is thereby fixed, and so is the order of the checks: where an input breaks two
 * rules, the expected text tells which one is met first. The document checks are also run alone,
 * on JSON literals, so that a small fragment is enough to reach one check. One test leaves memory
 * and uses a FIFO on disk to show that the import opens no file.
 */
#include "core/model/ingest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/model/ingest_steps.h"
#include "core/testing/glb_writer.h"

namespace varnok::model::ingest {
namespace {

using nlohmann::json;
using testing::GltfBuilder;
using testing::write_glb;

// Success prints as "ok", so a single string comparison covers both outcomes and a mismatch shows
// the actual failure text.
std::string text_of(const ModelResult& result) {
  return result.ok() ? "ok" : result.error().to_string();
}

// Goes through `load_glb`, not `parse_glb`, so a fault inside the import would come back as a text
// to compare. Tests that pass no limits run with the defaults of `ModelLimits`.
std::string import_text(const std::vector<uint8_t>& bytes, const ModelLimits& limits = {}) {
  return text_of(load_glb(bytes, limits));
}

// Stores the low byte first, as GLB requires: 40 becomes 28 00 00 00 in hex. The four bytes from
// `at` on must already exist, because the vector is not grown.
void put_u32(std::vector<uint8_t>& bytes, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// One triangle of three positions, no indices.
void add_triangle(GltfBuilder& b) {
  // Nine floats take 36 bytes, which is the `byteLength` that the buffer tests further down repeat
  // for the first buffer.
  const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const int position = b.add_floats(positions, "VEC3");
  // In nlohmann's brace lists, a list made only of pairs that start with a string becomes an
  // object, and other lists become arrays. The extra pair of braces after "primitives" therefore
  // makes an array holding one object; dropping it would change the shape of the document.
  b.doc()["meshes"] = json::array({{{"primitives", {{{"attributes", {{"POSITION", position}}}}}}}});
  b.doc()["nodes"] = json::array({{{"mesh", 0}}});
}

// Lays out the 12-byte file header and the 8-byte header of the first chunk without checking that
// the values agree, so that each can be made wrong by itself. A field is written only if `size`
// has room for it, which allows truncated files, but the first four bytes are written regardless,
// so `size` must be at least 4. What follows the headers stays filled with spaces.
std::vector<uint8_t> header(uint32_t total, uint32_t json_length, uint32_t chunk_type, std::size_t size) {
  std::vector<uint8_t> bytes(size, ' ');
  put_u32(bytes, 0, 0x46546C67);
  if (size >= 8) put_u32(bytes, 4, 2);
  if (size >= 12) put_u32(bytes, 8, total);
  if (size >= 16) put_u32(bytes, 12, json_length);
  if (size >= 20) put_u32(bytes, 16, chunk_type);
  return bytes;
}

constexpr uint32_t kJson = 0x4E4F534A;
constexpr uint32_t kBin = 0x004E4942;

// The sizes sit next to the boundaries. In a 40-byte file the two headers take 20 bytes, so a JSON
// length of 20 just fits and 21 runs one byte past the end. The declared total must equal the file
// size, since 100 and 8 are both refused for 40 bytes. The 16-byte file stops before its chunk
// type and counts as no binary glTF at all, not as an unreadable one.
TEST(ModelContainer, RefusesBadContainersWithTheirTexts) {
  std::vector<uint8_t> bad_magic = header(40, 20, kJson, 40);
  bad_magic[0] = 'x';
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string text;
  } cases[] = {
      {"over the size limit", std::vector<uint8_t>(2'097'153, 0),
       "model is 2097153 bytes, over the 2097152-byte limit"},
      {"empty", {}, "model is not a binary glTF"},
      {"11 bytes", std::vector<uint8_t>(11, 'g'), "model is not a binary glTF"},
      {"bad magic", bad_magic, "model is not a binary glTF"},
      {"declares 100 of 40", header(100, 8, kJson, 40),
       "model is not a readable .glb: the container declares 100 bytes, and the file is 40"},
      {"declares 8", header(8, 8, kJson, 40),
       "model is not a readable .glb: the container declares 8 bytes, and the file is 40"},
      {"header only", header(16, 0, kJson, 16), "model is not a binary glTF"},
      {"binary chunk first", header(40, 20, kBin, 40), "model is not a binary glTF"},
      {"JSON chunk one byte too long", header(40, 21, kJson, 40),
       "model is not a readable .glb: the JSON chunk runs past the end of the file"},
  };
  for (const auto& c : cases) EXPECT_EQ(import_text(c.bytes), c.text) << c.name;
}

// 2097152 zero bytes pass the size check and fail on the magic, while one byte more fails on size
// in the test above. The second half gives 11 bytes that are no GLB either, and the size text
// still wins, so the size is tested before any content is looked at.
TEST(ModelContainer, SizeLimitIsInclusiveAndChecksNothingElseFirst) {
  std::vector<uint8_t> bytes(2'097'152, 0);
  EXPECT_EQ(import_text(bytes), "model is not a binary glTF");
  ModelLimits small;
  small.max_bytes = 10;
  EXPECT_EQ(import_text(std::vector<uint8_t>(11, 0), small), "model is 11 bytes, over the 10-byte limit");
}

TEST(ModelContainer, JsonChunkEndingAtTheFileEndReachesTheJsonReader) {
  const std::string text = R"({"asset":{"version":"2.0"}})";
  std::vector<uint8_t> bytes = write_glb(text, {}, false);
  // No binary chunk: the JSON and the reader both pass, step 10 refuses.
  EXPECT_EQ(import_text(bytes), "model has no embedded binary chunk");
}

TEST(ModelContainer, SpacePaddingParsesAndZeroPaddingIsAJsonError) {
  std::string text = R"({"asset":{"version":"2.0"}})";
  text += "  \t\r\n";
  EXPECT_EQ(import_text(write_glb(text, {}, false)), "model has no embedded binary chunk");

  std::string zeros = R"({"asset":{"version":"2.0"}})";
  zeros.push_back('\0');
  // Only the start and the end of the text are compared, because the middle is the JSON reader's
  // own description.
  const std::string result = import_text(write_glb(zeros, {}, false));
  EXPECT_TRUE(result.starts_with("model is not a readable .glb: ")) << result;
  EXPECT_TRUE(result.ends_with(" at line 1 column 28")) << result;
}

TEST(ModelContainer, JsonErrorsCountLinesAndColumnsInTheChunk) {
  const std::string text = "{\n  \"asset\": {\"version\": \"2.0\"},\n  \"nodes\": [}\n}";
  const std::string result = import_text(write_glb(text, {}, false));
  EXPECT_TRUE(result.ends_with(" at line 3 column 13")) << result;
  EXPECT_EQ(json_error(JsonFailure{"bad", 0, 0}).to_string(), "model is not a readable .glb: bad");
  EXPECT_EQ(gltf_error("refused").to_string(), "model is not a readable .glb: refused");
  EXPECT_EQ(parser_panic_error().to_string(),
            "model is not a readable .glb: the container parser panicked");
}

TEST(ModelContainer, RefusesJsonNestedTooDeeplyForTheReader) {
  // The glTF reader walks extras recursively; a deep nest must not reach it.
  std::string text = R"({"asset":{"version":"2.0"},"extras":)";
  // The brackets balance, so the text is valid JSON and its depth is the only reason to refuse it.
  text += std::string(100'000, '[') + std::string(100'000, ']') + "}";
  EXPECT_EQ(import_text(write_glb(text, {}, false)),
            "model is not a readable .glb: the JSON nests deeper than 128 levels");
}

TEST(ModelContainer, RefusesABinaryChunkReachingPastTheDeclaredLength) {
  GltfBuilder b;
  add_triangle(b);
  std::vector<uint8_t> bytes = b.glb();
  // The binary chunk claims four bytes more than the file holds after its header.
  const std::size_t json_length = bytes[12] | (bytes[13] << 8);
  // The binary chunk's header follows the 12-byte file header, the 8-byte JSON chunk header and
  // the JSON itself. Reading two bytes of the JSON length is enough while the document stays under
  // 65536 bytes.
  const std::size_t bin_header = 20 + json_length;
  // Taking away everything up to the end of the chunk's own 8-byte header leaves its true length,
  // and 4 is added to overshoot. The file's declared total stays correct, so the container check
  // passes and the chunk check has to catch this.
  const uint32_t bin_length = static_cast<uint32_t>(bytes.size() - bin_header - 8 + 4);
  put_u32(bytes, bin_header, bin_length);
  EXPECT_EQ(import_text(bytes),
            "model is not a readable .glb: the binary chunk runs past the declared length");
}

// A primitive without indices gets them made up in vertex order, here 0, 1, 2, and a document
// without a skin yields no joints.
TEST(ModelContainer, ReadsAValidTriangle) {
  GltfBuilder b;
  add_triangle(b);
  auto result = load_glb(b.glb(), {});
  ASSERT_TRUE(result.ok()) << text_of(result);
  EXPECT_EQ(result->vertices.size(), 3u);
  EXPECT_EQ(result->indices, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_TRUE(result->joints.empty());
}

// --- document checks --------------------------------------------------------

std::string check_text(const json& root) {
  // Index failures are returned ahead of value failures, so a document with both reports the
  // index.
  if (auto failure = check_indices(root)) return failure->to_string();
  if (auto failure = check_values(root)) return failure->to_string();
  return "ok";
}

// The printed range excludes its upper end: with three meshes, index 3 is "outside 0..3" and 2
// passes, and an empty or absent list gives 0..0, which refuses even 0. Numbers that are negative
// or written with a fraction are passed over as indices and counts. Attributes are visited in byte
// order of their names, so NORMAL with 4 is reported before POSITION with 5, although it is
// written second. Of a repeated key only the later value is checked.
TEST(ModelDocumentChecks, IndexAndValueChecksGiveTheirTexts) {
  struct Case {
    const char* name;
    const char* doc;
    std::string text;
  } cases[] = {
      {"node mesh past the meshes", R"({"meshes":[{},{},{}],"nodes":[{"mesh":3}]})",
       "model has nodes[].mesh index 3, outside 0..3"},
      {"node mesh inside", R"({"meshes":[{},{},{}],"nodes":[{"mesh":2}]})", "ok"},
      {"channel sampler without samplers", R"({"animations":[{"channels":[{"sampler":0}]}]})",
       "model has animation channel sampler index 0, outside 0..0"},
      {"channel sampler never checked against another animation",
       R"({"animations":[{"samplers":[{}]},{"channels":[{"sampler":0}]}]})",
       "model has animation channel sampler index 0, outside 0..0"},
      {"accessor count 0 before its bufferView", R"({"accessors":[{"count":0,"bufferView":7}]})",
       "model is inconsistent: an accessor declares no elements, which the format does not allow"},
      {"accessor count 0.0 and -1 pass", R"({"accessors":[{"count":0.0},{"count":-1}]})", "ok"},
      {"bad buffer view buffer comes first",
       R"({"bufferViews":[{"buffer":1}],"accessors":[{"count":0}]})",
       "model has bufferViews[].buffer index 1, outside 0..0"},
      {"attribute that sorts first", R"({"meshes":[{"primitives":[{"attributes":{"POSITION":5,"NORMAL":4}}]}]})",
       "model has primitive attribute index 4, outside 0..0"},
      {"children -1 and 2.5 pass", R"({"nodes":[{"children":[-1,2.5]}]})", "ok"},
      {"children past the nodes", R"({"nodes":[{"children":[0,1]}]})",
       "model has nodes[].children index 1, outside 0..1"},
      {"sparse values view", R"({"accessors":[{"sparse":{"values":{"bufferView":0}}}]})",
       "model has sparse values bufferView index 0, outside 0..0"},
      {"material texture", R"({"materials":[{"normalTexture":{"index":0}}]})",
       "model has material texture index 0, outside 0..0"},
      {"skin joints", R"({"nodes":[{}],"skins":[{"joints":[0,1]}]})",
       "model has skins[].joints index 1, outside 0..1"},
      {"channel target node", R"({"animations":[{"samplers":[{}],"channels":[{"sampler":0,"target":{"node":0}}]}]})",
       "model has channel target node index 0, outside 0..0"},
      {"later duplicate key wins (valid)", R"({"meshes":[{}],"nodes":[{"mesh":5,"mesh":0}]})", "ok"},
      {"later duplicate key wins (invalid)", R"({"meshes":[{}],"nodes":[{"mesh":0,"mesh":5}]})",
       "model has nodes[].mesh index 5, outside 0..1"},
      {"componentType 5124", R"({"accessors":[{"componentType":5124}]})",
       "model's accessor componentType is declared 5124, which is not a value the glTF specification defines"},
      {"componentType as a string passes", R"({"accessors":[{"componentType":"5124"}]})", "ok"},
      {"mode 6 passes", R"({"meshes":[{"primitives":[{"mode":6}]}]})", "ok"},
      {"mode 7", R"({"meshes":[{"primitives":[{"mode":7}]}]})",
       "model's primitive mode is declared 7, which is not a value the glTF specification defines"},
      {"TEXCOORD_00 passes", R"({"meshes":[{"primitives":[{"attributes":{"TEXCOORD_00":0}}]}],"accessors":[{}]})", "ok"},
      {"TEXCOORD_", R"({"meshes":[{"primitives":[{"attributes":{"TEXCOORD_":0}}]}],"accessors":[{}]})",
       "model's primitive attribute is declared TEXCOORD_, which is not a semantic the glTF specification defines"},
      {"JOINTS", R"({"meshes":[{"primitives":[{"attributes":{"JOINTS":0}}]}],"accessors":[{}]})",
       "model's primitive attribute is declared JOINTS, which is not a semantic the glTF specification defines"},
      {"_BATCHID", R"({"meshes":[{"primitives":[{"attributes":{"_BATCHID":0}}]}],"accessors":[{}]})",
       "model's primitive attribute is declared _BATCHID, which is not a semantic the glTF specification defines"},
      {"long type cut to 32 characters", R"({"accessors":[{"type":"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd"}]})",
       "model's accessor type is declared ABCDEFGHIJKLMNOPQRSTUVWXYZ012345, which is not a value the glTF specification defines"},
      {"index error before value error", R"({"accessors":[{"componentType":1}],"nodes":[{"mesh":0}]})",
       "model has nodes[].mesh index 0, outside 0..0"},
      {"interpolation", R"({"animations":[{"samplers":[{"interpolation":"SMOOTH"}]}]})",
       "model's animation interpolation is declared SMOOTH, which is not a value the glTF specification defines"},
      {"sampler wrapT", R"({"samplers":[{"wrapS":33071,"wrapT":1}]})",
       "model's sampler wrap is declared 1, which is not a value the glTF specification defines"},
      {"root that is not an object", R"([1,2,3])", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_text(json::parse(c.doc)), c.text) << c.name;
}

// The checks depend on this distinction, as a count of 0 is refused and 0.0 is not. A number with
// an exponent counts as a float even when its value is whole, as 1e2 is.
TEST(ModelDocumentChecks, ReadsTheThreeNumberKindsApart) {
  // The length of 17 leaves out the literal's closing zero byte, which the reader would refuse as
  // something other than whitespace after the value.
  auto root = parse_json_chunk(std::span(reinterpret_cast<const uint8_t*>("[1, -1, 1.0, 1e2]"), 17));
  ASSERT_TRUE(root.ok());
  EXPECT_TRUE((*root)[0].is_number_unsigned());
  // nlohmann's `is_number_integer` is true for unsigned values too, so the second condition is
  // needed to prove that -1 was stored as signed.
  EXPECT_TRUE((*root)[1].is_number_integer() && !(*root)[1].is_number_unsigned());
  EXPECT_TRUE((*root)[2].is_number_float());
  EXPECT_TRUE((*root)[3].is_number_float());
}

// The tests above call the checks directly; these two show that `load_glb` runs them and passes
// their texts on. The two empty meshes only bring the count to 3, which makes 3 the first index
// refused.
TEST(ModelDocumentChecks, ChecksRunInsideTheImport) {
  GltfBuilder b;
  add_triangle(b);
  b.doc()["meshes"] = json::array({{{"primitives", {{{"attributes", {{"POSITION", 0}}}}}}}, json::object(), json::object()});
  b.doc()["nodes"] = json::array({{{"mesh", 3}}});
  EXPECT_EQ(import_text(b.glb()), "model has nodes[].mesh index 3, outside 0..3");

  GltfBuilder c;
  add_triangle(c);
  c.doc()["accessors"][0]["componentType"] = 5124;
  EXPECT_EQ(import_text(c.glb()),
            "model's accessor componentType is declared 5124, which is not a value the glTF specification defines");
}

// --- limits and self-containment ---------------------------------------------

TEST(ModelLimitsCheck, NodeAndClipCountsAreInclusive) {
  // Replaces the node that `add_triangle` made with empty ones, so no node refers to the mesh any
  // more, and the import still accepts the model. The clips are empty for the same reason: only
  // the counts matter here.
  auto with_nodes = [](std::size_t nodes, std::size_t animations) {
    GltfBuilder b;
    add_triangle(b);
    b.doc()["nodes"] = json::array();
    for (std::size_t i = 0; i < nodes; ++i) b.doc()["nodes"].push_back(json::object());
    b.doc()["animations"] = json::array();
    for (std::size_t i = 0; i < animations; ++i) b.doc()["animations"].push_back({{"channels", json::array()}, {"samplers", json::array()}});
    return b.glb();
  };
  EXPECT_EQ(import_text(with_nodes(1024, 32)), "ok");
  EXPECT_EQ(import_text(with_nodes(1025, 0)), "model declares 1025 nodes, over the limit of 1024");
  EXPECT_EQ(import_text(with_nodes(1, 33)), "model declares 33 clips, over the limit of 32");
  // Both counts are one over their limit, and the node text shows that nodes are counted before
  // clips.
  EXPECT_EQ(import_text(with_nodes(1025, 33)), "model declares 1025 nodes, over the limit of 1024");
}

TEST(ModelLimitsCheck, RefusesEmbeddedImagesAndUriBuffers) {
  GltfBuilder image;
  add_triangle(image);
  image.doc()["images"] = json::array({{{"bufferView", 0}, {"mimeType", "image/png"}}});
  EXPECT_EQ(import_text(image.glb()), "model carries embedded images; textures are pushed separately");

  GltfBuilder data;
  add_triangle(data);
  // 123 bytes of zeros as base64: 164 characters after the 37-character prefix.
  const std::string uri = std::string("data:application/octet-stream;base64,").append(164, 'A');
  // The first buffer has no `uri` and stands for the binary chunk. The second carries its bytes
  // inside the document and is refused all the same. The error quotes just the first 60 characters
  // of the URI, here the 37 of the prefix and 23 of the payload.
  data.doc()["buffers"] = json::array({{{"byteLength", 36}}, {{"byteLength", 123}, {"uri", uri}}});
  EXPECT_EQ(import_text(data.glb()),
            "model refers to `" + uri.substr(0, 60) + "`; only self-contained .glb files are accepted");
}

TEST(ModelLimitsCheck, NeverOpensAFileThatABufferNames) {
  // A FIFO blocks whoever opens it for reading, so an open shows up as a
  // reader that our side can connect to.
  const auto dir = std::filesystem::temp_directory_path() / ("varnok-model-" + std::to_string(::getpid()));
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directory.
  std::filesystem::create_directories(dir);
  const auto fifo = dir / "payload.bin";
  // This must stay an assertion placed before the thread starts: it returns from the test on
  // failure, and destroying a thread that was not joined would end the whole process.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> done{false}, opened{false};
  std::thread watcher([&] {
    while (!done) {
      // With `O_NONBLOCK`, opening a FIFO for writing fails at once unless some reader has it
      // open, so a valid descriptor proves that the import opened the path. Without the flag the
      // watcher itself would block here and never see `done`.
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        opened = true;
        ::close(fd);  // hands the reader an end of file
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  GltfBuilder b;
  add_triangle(b);
  b.doc()["buffers"] = json::array({{{"byteLength", 36}}, {{"byteLength", 36}, {"uri", fifo.string()}}});
  const std::string text = import_text(b.glb());
  // The watcher stops only on this flag, so it has to be set before the join. Joining before
  // `opened` is read makes sure that the last poll has finished.
  done = true;
  watcher.join();
  std::filesystem::remove_all(dir);
  EXPECT_EQ(text, "model refers to `" + fifo.string() + "`; only self-contained .glb files are accepted");
  EXPECT_FALSE(opened);
}

// An image named by a path gives the same text as one stored in the file, not the text for
// external URIs, so the mere presence of an image is enough for the refusal.
TEST(ModelLimitsCheck, ExternalImageUriIsNeverReadEither) {
  GltfBuilder b;
  add_triangle(b);
  b.doc()["images"] = json::array({{{"uri", "/etc/hostname"}}});
  EXPECT_EQ(import_text(b.glb()), "model carries embedded images; textures are pushed separately");
}

}  // namespace
}  // namespace varnok::model::ingest
