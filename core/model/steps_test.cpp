/*
 * Builds small .glb files in memory, loads them through load_glb and checks the resulting model or
 * the exact error text. The helpers edit the builder's JSON document directly, which lets a test
 * declare accessors, skins and channels that a well-formed file would not have. Refusals are kept
 * in tables of cases, each with a fresh builder, so one case cannot affect the next. Successful
 * loads are checked field by field, mostly for numbering, default values and number conversion.
 * The groups follow the ingest steps: skin, mesh, clips.
 */
#include <cmath>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/model/animate.h"
#include "core/model/ingest.h"
#include "core/model/ingest_steps.h"
#include "core/testing/glb_writer.h"

namespace varnok::model::ingest {
namespace {

using nlohmann::json;
using testing::GltfBuilder;

// Folds success and failure into one string, so a table can expect "ok" or an error message in the
// same column.
std::string text_of(const ModelResult& result) { return result.ok() ? "ok" : result.error().to_string(); }

// The glTF component type codes, as written into an accessor's componentType.
constexpr int kU8 = 5121, kU16 = 5123, kI8 = 5120, kI16 = 5122, kF32 = 5126;

// A mesh of `n` positions along x, with optional joints and indices.
int add_mesh(GltfBuilder& b, std::size_t n, json extra_attributes = json::object(), int indices = -1) {
  std::vector<float> positions;
  for (std::size_t i = 0; i < n; ++i) positions.insert(positions.end(), {float(i), 0, 0});
  json attributes = extra_attributes;
  // Set after the extra attributes are copied, so it would replace a POSITION passed in by the
  // caller.
  attributes["POSITION"] = b.add_floats(positions, "VEC3");
  json primitive = {{"attributes", attributes}};
  if (indices >= 0) primitive["indices"] = indices;
  b.doc()["meshes"].push_back({{"primitives", json::array({primitive})}});
  return static_cast<int>(b.doc()["meshes"].size() - 1);
}

// Nodes 0..count-1 with the given children lists; one skin over `joints`.
void add_skeleton(GltfBuilder& b, const std::vector<std::vector<int>>& children, const std::vector<int>& joints) {
  // Node i is named "n" plus its number and sits i cells along x from its parent. The name lets a
  // test recognise a node after the joints have been reordered.
  for (std::size_t i = 0; i < children.size(); ++i) {
    json node = {{"name", std::string("n").append(std::to_string(i))}, {"translation", {float(i), 0, 0}}};
    if (!children[i].empty()) node["children"] = children[i];
    b.doc()["nodes"].push_back(node);
  }
  // Replaces any skin added before, and sets no inverse bind matrices.
  b.doc()["skins"] = json::array({{{"joints", joints}}});
}

// A channel on `node` with the given times and values accessors.
void add_channel(GltfBuilder& b, int node, const char* path, int input, int output,
                 const char* interpolation = "LINEAR") {
  // The animation is created on first use. Later calls add to the same one, so all channels made
  // here land in clip 0.
  if (!b.doc().contains("animations")) b.doc()["animations"] = json::array({{{"channels", json::array()}, {"samplers", json::array()}}});
  json& animation = b.doc()["animations"][0];
  // Each channel gets a sampler of its own. It is pushed first, so that size() - 1 on the next
  // line is its index.
  animation["samplers"].push_back({{"input", input}, {"output", output}, {"interpolation", interpolation}});
  animation["channels"].push_back({{"sampler", animation["samplers"].size() - 1}, {"target", {{"node", node}, {"path", path}}}});
}

// The smallest skin that must be reordered. The list {1, 0} puts the child first, so list entry 0
// becomes joint 1 and entry 1 becomes joint 0.
TEST(ModelSkin, ListsParentsBeforeChildrenAndRenumbersEverything) {
  GltfBuilder b;
  // Node 0 is the root with child 1; the skin lists [child, root].
  add_skeleton(b, {{1}, {}}, {1, 0});
  // JOINTS_0 (0,0,0,0) means the skin's first entry: the child node 1.
  const std::vector<uint8_t> joints = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  // Byte 8 is the first slot of vertex 2 and holds 1, the skin's second entry, which is the root.
  add_mesh(b, 3, {{"JOINTS_0", b.add(joints, kU8, "VEC4", 3)}});
  const std::vector<float> times = {0.0f, 1.0f};
  const std::vector<float> moves = {0, 0, 0, 0, 5, 0};
  add_channel(b, 1, "translation", b.add_floats(times, "SCALAR"), b.add_floats(moves, "VEC3"));
  auto model = load_glb(b.glb(), {});
  // A failed load has to end the test here, because the lines below read the model out of the
  // result.
  ASSERT_TRUE(model.ok()) << text_of(model);
  ASSERT_EQ(model->joints.size(), 2u);
  EXPECT_EQ(model->joints[0].name, "n0");
  EXPECT_FALSE(model->joints[0].parent.has_value());
  EXPECT_EQ(model->joints[1].name, "n1");
  EXPECT_EQ(model->joints[1].parent, 0);
  EXPECT_EQ(model->vertices[0].joints[0], 1);  // the child, now at index 1
  EXPECT_EQ(model->vertices[2].joints[0], 0);  // the root
  ASSERT_EQ(model->clips[0].channels.size(), 1u);
  // The channel names node 1, so this number comes from the node map and not from JOINTS_0.
  EXPECT_EQ(model->clips[0].channels[0].joint, 1);
}

// Skins whose list order is neither the node order nor parents first. Each
// vertex p is bound to the skin's entry p, and each listed node has a channel
// of its own: after the renumbering all three must still name the same node.
TEST(ModelSkin, RenumbersVerticesChannelsAndParentsOfLargerSkeletons) {
  struct Case {
    const char* name;
    std::vector<std::vector<int>> children;
    std::vector<int> joints;
    std::vector<std::string> order;                    // joint names, parents first
    std::vector<std::optional<std::string>> parents;  // by joint, in that order
  };
  // In the tree of six, the first pass over {5, 3, 1, 4, 2, 0} can place node 0 alone. The second
  // places 4 and 2, the third 5, 3 and 1. This gives n0, n4, n2, n5, n3, n1: within a pass, the
  // list order decides.
  const std::vector<Case> cases = {
      {"a chain listed leaf first", {{1}, {2}, {3}, {}}, {3, 1, 0, 2},
       {"n0", "n1", "n2", "n3"}, {std::nullopt, "n0", "n1", "n2"}},
      // Node 2 is claimed by nodes 0 and 3: the later record wins.
      {"a child claimed by two parents", {{2}, {}, {}, {2, 1}}, {2, 0, 3, 1},
       {"n0", "n3", "n1", "n2"}, {std::nullopt, std::nullopt, "n3", "n3"}},
      {"a branching tree of six", {{4, 2}, {}, {5}, {}, {1, 3}, {}}, {5, 3, 1, 4, 2, 0},
       {"n0", "n4", "n2", "n5", "n3", "n1"}, {std::nullopt, "n0", "n0", "n2", "n4", "n4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GltfBuilder b;
    add_skeleton(b, c.children, c.joints);
    // Whole triangles: the vertices past the skin's length are bound to entry 0.
    const std::size_t vertices = (c.joints.size() + 2) / 3 * 3;
    // Four bytes per vertex, all zero at first. Four joints round up to 6 vertices, leaving two
    // bound to entry 0; six joints need no extra ones.
    std::vector<uint8_t> bound(vertices * 4, 0);
    for (std::size_t p = 0; p < c.joints.size(); ++p) bound[p * 4] = uint8_t(p);
    add_mesh(b, vertices, {{"JOINTS_0", b.add(bound, kU8, "VEC4", vertices)}});
    const int times = b.add_floats(std::vector<float>{0.0f, 1.0f}, "SCALAR");
    // Channels are added in list order, so channel p belongs to list entry p, just as vertex p
    // does.
    for (int node : c.joints)
      add_channel(b, node, "translation", times, b.add_floats(std::vector<float>(6, float(node)), "VEC3"));
    auto model = load_glb(b.glb(), {});
    ASSERT_TRUE(model.ok()) << text_of(model);
    ASSERT_EQ(model->joints.size(), c.joints.size());
    std::vector<std::string> names;
    std::vector<std::optional<std::string>> parents;
    for (const ModelJoint& joint : model->joints) {
      names.push_back(joint.name);
      // Parents are compared by name, which keeps the expectation independent of the numbering
      // under test. at() throws if a parent index is out of range.
      parents.push_back(joint.parent ? std::optional(model->joints.at(*joint.parent).name) : std::nullopt);
    }
    EXPECT_EQ(names, c.order);
    EXPECT_EQ(parents, c.parents);
    ASSERT_EQ(model->vertices.size(), vertices);
    ASSERT_EQ(model->clips.size(), 1u);
    ASSERT_EQ(model->clips[0].channels.size(), c.joints.size());
    // Vertices and channels keep their order through the load, so p still finds them, while the
    // joint numbers they hold have changed.
    for (std::size_t p = 0; p < c.joints.size(); ++p) {
      const std::string node = std::string("n").append(std::to_string(c.joints[p]));
      EXPECT_EQ(model->joints.at(model->vertices[p].joints[0]).name, node) << "vertex " << p;
      EXPECT_EQ(model->joints.at(model->clips[0].channels[p].joint).name, node) << "channel " << p;
    }
  }
}

// Each row breaks one rule of the skin, and the mesh added alongside is valid, so the message must
// come from the skin checks.
TEST(ModelSkin, RefusesBadSkeletons) {
  struct Case {
    const char* name;
    std::vector<std::vector<int>> children;
    std::vector<int> joints;
    uint64_t max_joints;
    std::string text;
  };
  // Holds 0 to 299. The row with 65 joints takes the first 65 entries, the row with 300 takes them
  // all.
  std::vector<int> many(300);
  for (int i = 0; i < 300; ++i) many[static_cast<std::size_t>(i)] = i;
  // The last two rows separate the two limits. 65 joints exceed the caller's 64; 300 joints pass a
  // caller's limit of 400 but not the fixed 255 that a one-byte index allows. In the cycle rows
  // each joint waits for itself or the other, so the first pass places none.
  std::vector<Case> cases = {
      {"joints naming each other", {{1}, {0}}, {0, 1}, 64,
       "model is inconsistent: the skeleton has a cycle, so no joint can be evaluated first"},
      {"a joint its own child", {{0}}, {0}, 64,
       "model is inconsistent: the skeleton has a cycle, so no joint can be evaluated first"},
      {"a negative joint the reader kept", {{}}, {-1}, 64,
       "model is not a readable .glb: skins[].joints index -1 is negative"},
      {"65 joints", std::vector<std::vector<int>>(65), std::vector<int>(many.begin(), many.begin() + 65), 64,
       "model declares 65 joints, over the limit of 64"},
      {"300 joints", std::vector<std::vector<int>>(300), many, 400,
       "model declares 300 joints, over the limit of 255"},
  };
  for (const auto& c : cases) {
    GltfBuilder b;
    add_skeleton(b, c.children, c.joints);
    add_mesh(b, 3);
    ModelLimits limits;
    limits.max_joints = c.max_joints;
    EXPECT_EQ(text_of(load_glb(b.glb(), limits)), c.text) << c.name;
  }
}

// Covers what is copied per joint: name, local transform and inverse bind matrix. Node 2 carries a
// matrix in place of separate parts, so it passes through the decomposition.
TEST(ModelSkin, ReadsInverseBindsRestPosesAndNames) {
  GltfBuilder b;
  add_skeleton(b, {{1}, {}, {}}, {0, 1, 2});
  // 70 letters and then one two-byte UTF-8 character. The cut at 60 falls among the letters, so 60
  // of them are expected back.
  b.doc()["nodes"][2]["name"] = std::string(70, 'x') + "\xc3\xa9";
  // Node 2 is not a child of a joint: a root. Its matrix is T(1,2,3) Rz(90°) S(2).
  b.doc()["nodes"][2].erase("translation");
  // Columns come first: (0, 2, 0) is where the x axis goes, a quarter turn with length 2, and the
  // last four numbers hold the translation (1, 2, 3).
  b.doc()["nodes"][2]["matrix"] = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
  std::vector<float> binds;
  for (int j = 0; j < 3; ++j) {
    // The multiples of 5 are the diagonal of a 4 by 4 matrix, so this appends an identity.
    for (int k = 0; k < 16; ++k) binds.push_back(k % 5 == 0 ? 1.0f : 0.0f);
    // The fourth number from the end is element 12, the x translation. Giving it -j makes each
    // joint's matrix different.
    binds[binds.size() - 4] = -float(j);
  }
  b.doc()["skins"][0]["inverseBindMatrices"] = b.add_floats(binds, "MAT4");
  add_mesh(b, 3);
  auto model = load_glb(b.glb(), {});
  ASSERT_TRUE(model.ok()) << text_of(model);
  const ModelJoint& root2 = model->joints[2];
  EXPECT_EQ(root2.name, std::string(60, 'x'));
  EXPECT_FALSE(root2.parent.has_value());
  // A value of -2 shows that node 2 received the third matrix and not a neighbour's.
  EXPECT_FLOAT_EQ(root2.inverse_bind[12], -2.0f);
  EXPECT_EQ(root2.translation, (std::array<float, 3>{1, 2, 3}));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(root2.scale[static_cast<std::size_t>(i)], 2.0f, 1e-6);
  // A turn of 90° about z has z = sin 45° and w = cos 45°, both the square root of one half.
  EXPECT_NEAR(root2.rotation[2], std::sqrt(0.5f), 1e-6);
  EXPECT_NEAR(root2.rotation[3], std::sqrt(0.5f), 1e-6);

  // The rest pose equals the bind pose here, so the palette is the identity.
  GltfBuilder c;
  add_skeleton(c, {{1}, {}}, {0, 1});
  // Node 1 rests at x = 1 and its inverse bind moves by -1, so the two cancel. Node 0 rests at the
  // origin and needs only the identity.
  std::vector<float> inverse = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                                1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 1};
  c.doc()["skins"][0]["inverseBindMatrices"] = c.add_floats(inverse, "MAT4");
  add_mesh(c, 3);
  auto rest = load_glb(c.glb(), {});
  ASSERT_TRUE(rest.ok()) << text_of(rest);
  for (const Mat4& m : animate::pose_matrices(*rest, nullptr, 0.0f)) {
    for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(m[i], kIdentity4[i], 1e-6);
  }
}

// First the count, then the element type. The second document has one matrix for one joint, so its
// count is right and the type alone is refused.
TEST(ModelSkin, RefusesInverseBindCountsAndKinds) {
  GltfBuilder b;
  add_skeleton(b, {{}, {}, {}, {}}, {0, 1, 2, 3});
  // 48 floats make three matrices, one fewer than the four joints.
  b.doc()["skins"][0]["inverseBindMatrices"] = b.add_floats(std::vector<float>(48, 0.0f), "MAT4");
  add_mesh(b, 3);
  EXPECT_EQ(text_of(load_glb(b.glb(), {})),
            "model is inconsistent: the skin has a different number of inverse bind matrices than joints");

  GltfBuilder c;
  add_skeleton(c, {{}}, {0});
  c.doc()["skins"][0]["inverseBindMatrices"] = c.add_floats(std::vector<float>(9, 0.0f), "MAT3");
  add_mesh(c, 3);
  EXPECT_EQ(text_of(load_glb(c.glb(), {})),
            "model's inverseBindMatrices is declared Mat3/F32, which is not 16 floats");
}

// Each row is loaded with limits of 8 vertices and 8 indices. Rows that test something else must
// stay within them, or the limit could be reported instead.
TEST(ModelMesh, BuildsVerticesAndIndicesOrRefusesThem) {
  struct Case {
    const char* name;
    std::function<void(GltfBuilder&)> build;
    std::string text;
  };
  // As an argument of add_mesh this runs before the body of add_mesh, so the index accessor is
  // created ahead of the positions.
  auto indices = [](GltfBuilder& b, std::vector<uint16_t> values) { return b.add(values, kU16, "SCALAR", values.size()); };
  std::vector<Case> cases = {
      {"four indices in one primitive", [&](GltfBuilder& b) { add_mesh(b, 3, {}, indices(b, {0, 1, 2, 0})); },
       "model is inconsistent: the index count is not a multiple of three, so the last triangle is partial"},
      {"4 and 2 indices in two primitives", [&](GltfBuilder& b) {
         // Neither primitive has a multiple of three, but their sum of 6 does, and the sum is what
         // the check looks at.
         add_mesh(b, 3, {}, indices(b, {0, 1, 2, 0}));
         add_mesh(b, 3, {}, indices(b, {1, 2}));
       }, "ok"},
      {"vertex index past the positions", [&](GltfBuilder& b) { add_mesh(b, 3, {}, indices(b, {0, 1, 3})); },
       "model has vertex index 3, outside 0..3"},
      {"no positions", [&](GltfBuilder& b) {
         // The document does have an accessor, but the primitive's attributes do not name it.
         b.add_floats(std::vector<float>(3, 0.0f), "VEC3");
         b.doc()["meshes"] = json::array({{{"primitives", {{{"attributes", json::object()}}}}}});
       }, "model is inconsistent: a primitive has no positions"},
      {"TEXCOORD_0 of Vec3", [&](GltfBuilder& b) {
         add_mesh(b, 3, {{"TEXCOORD_0", b.add_floats(std::vector<float>(9, 0.0f), "VEC3")}});
       }, "model's TEXCOORD_0 is declared Vec3/F32, which is not 2 floats or normalised integers"},
      {"joint index equal to the joint count", [&](GltfBuilder& b) {
         // Five unconnected joints, so 0 to 4 are valid and 5 is the first value out of range.
         add_skeleton(b, {{}, {}, {}, {}, {}}, {0, 1, 2, 3, 4});
         std::vector<uint8_t> joints(12, 0);
         // Byte 9 is the second slot of vertex 2. No weights are given, which shows that a slot is
         // checked whatever its weight.
         joints[9] = 5;
         add_mesh(b, 3, {{"JOINTS_0", b.add(joints, kU8, "VEC4", 3)}});
       }, "model has joint index 5, outside 0..5"},
      {"vertex limit", [&](GltfBuilder& b) { add_mesh(b, 3); add_mesh(b, 6); },
       "model declares 9 vertices, over the limit of 8"},
      {"index limit", [&](GltfBuilder& b) { add_mesh(b, 6, {}, indices(b, {0, 1, 2, 3, 4, 5, 0, 1, 2})); },
       "model declares 9 indices, over the limit of 8"},
  };
  for (const auto& c : cases) {
    GltfBuilder b;
    c.build(b);
    ModelLimits limits;
    // The vertex row reaches 9 with its second mesh, 3 + 6. The index row has 6 vertices, within
    // this limit, and fails on its 9 indices.
    limits.max_vertices = 8;
    limits.max_indices = 8;
    EXPECT_EQ(text_of(load_glb(b.glb(), limits)), c.text) << c.name;
  }
}

// Two triangle meshes and one of another mode go into a single model. The first has partial or
// integer attributes, the second positions and indices alone, so both conversion and default
// values show up in the result.
TEST(ModelMesh, FillsDefaultsNormalisesAndOffsetsPrimitives) {
  GltfBuilder b;
  const std::vector<float> normals = {0, 0, 1};  // one normal for three positions
  // Read as normalised bytes: 255 becomes 1 and 102 becomes 0.4.
  const std::vector<uint8_t> uv = {255, 0, 0, 255, 51, 102};
  // Vertex 0 has its full weight in slot 0 and vertex 1 in slot 1.
  const std::vector<uint16_t> weights = {65535, 0, 0, 0, 0, 65535, 0, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> ignored_joints(12, 7);  // no skin: JOINTS_0 is ignored
  add_mesh(b, 3, {{"NORMAL", b.add_floats(normals, "VEC3")},
                  {"TEXCOORD_0", b.add(uv, kU8, "VEC2", 3)},
                  {"WEIGHTS_0", b.add(weights, kU16, "VEC4", 3)},
                  {"JOINTS_0", b.add(ignored_joints, kU8, "VEC4", 3)}});
  // Counted from the second mesh's own first vertex. Three vertices come before it, so 2, 1, 0
  // must be stored as 5, 4, 3.
  const std::vector<uint8_t> second = {2, 1, 0};
  add_mesh(b, 3, {}, b.add(second, kU8, "SCALAR", 3));
  // Mode 1 is lines in glTF. The primitive is skipped, so the model stays at 6 vertices.
  b.doc()["meshes"].push_back({{"primitives", {{{"attributes", {{"POSITION", 0}}}, {"mode", 1}}}}});
  auto model = load_glb(b.glb(), {});
  ASSERT_TRUE(model.ok()) << text_of(model);
  ASSERT_EQ(model->vertices.size(), 6u);
  EXPECT_EQ(model->vertices[0].normal, (std::array<float, 3>{0, 0, 1}));
  // The normal accessor has no second element, so this vertex keeps the default, which points up
  // along y.
  EXPECT_EQ(model->vertices[1].normal, (std::array<float, 3>{0, 1, 0}));
  EXPECT_EQ(model->vertices[0].uv, (std::array<float, 2>{1.0f, 0.0f}));
  EXPECT_FLOAT_EQ(model->vertices[2].uv[1], 102 * (1.0f / 255.0f));
  EXPECT_EQ(model->vertices[1].weights, (std::array<float, 4>{0, 1, 0, 0}));
  // The file says 7 for every slot, but without a skin the values are neither checked nor copied.
  EXPECT_EQ(model->vertices[0].joints, (std::array<uint8_t, 4>{0, 0, 0, 0}));
  // The second mesh has no weights; the default puts the full weight on the first slot.
  EXPECT_EQ(model->vertices[3].weights, (std::array<float, 4>{1, 0, 0, 0}));
  EXPECT_EQ(model->indices, (std::vector<uint32_t>{0, 1, 2, 5, 4, 3}));
}

// One attribute has a stride and an offset that fit its view exactly; the other claims more than
// its view contains. The first must be read correctly and the second dropped without failing the
// load.
TEST(ModelMesh, ReadsStridedAndOffsetElementsAndDropsOnesOutsideTheView) {
  GltfBuilder b;
  // Positions interleaved with a pad float: stride 16, starting 4 bytes in.
  std::vector<float> interleaved;
  // Row i is the pad -1 followed by (i, 2i, 3i), so vertex 2 must read (2, 4, 6). If the offset
  // were ignored, the -1 would show up in x.
  for (int i = 0; i < 3; ++i) interleaved.insert(interleaved.end(), {-1.0f, float(i), float(i) * 2, float(i) * 3});
  const int position = b.add_floats(interleaved, "VEC4");
  // A reference into the document's accessor list, which may go stale when another accessor is
  // added. The edits made through it therefore come before the next add_floats.
  json& accessor = b.doc()["accessors"][position];
  accessor["type"] = "VEC3";
  accessor["count"] = 3;
  accessor["byteOffset"] = 4;
  // The last element starts at 4 + 2 * 16 = 36 and takes 12 bytes, ending at 48, exactly the
  // length of the view.
  b.doc()["bufferViews"][accessor["bufferView"].get<int>()]["byteStride"] = 16;
  // A normal accessor claiming more elements than its view holds yields nothing.
  const int normal = b.add_floats(std::vector<float>{0, 0, 1, 0, 0, 1}, "VEC3");
  // Three normals need 36 bytes, but the view holds two, which is 24.
  b.doc()["accessors"][normal]["count"] = 3;
  b.doc()["meshes"] = json::array({{{"primitives", {{{"attributes", {{"POSITION", position}, {"NORMAL", normal}}}}}}}});
  auto model = load_glb(b.glb(), {});
  ASSERT_TRUE(model.ok()) << text_of(model);
  EXPECT_EQ(model->vertices[2].position, (std::array<float, 3>{2, 4, 6}));
  // Vertex 0 has a normal inside the view and still gets the default: the attribute is dropped as
  // a whole, not cut short.
  EXPECT_EQ(model->vertices[0].normal, (std::array<float, 3>{0, 1, 0}));
}

// --- clips -----------------------------------------------------------------

GltfBuilder& skinned(GltfBuilder& b) {
  // Joints 0 and 1 form a chain in list order, so node and joint numbers are equal in the clip
  // tests.
  add_skeleton(b, {{1}, {}, {}}, {0, 1});  // node 2 is not a joint
  add_mesh(b, 3);
  return b;
}

// Runs with the default limits on the two-joint skeleton. Most rows have one wrong property, so
// the message shows which check caught it; the row with 4096 keyframes is the one that must load.
TEST(ModelClips, RefusesBadChannels) {
  const std::vector<float> two_times = {0.0f, 1.0f};
  struct Case {
    const char* name;
    std::function<void(GltfBuilder&)> build;
    std::string text;
  };
  std::vector<Case> cases = {
      {"cubic spline", [&](GltfBuilder& b) {
         // 18 floats are 6 Vec3 values, three for each of the two keys. The refusal comes from the
         // count, not from the interpolation name.
         add_channel(b, 0, "translation", b.add_floats(two_times, "SCALAR"),
                     b.add_floats(std::vector<float>(18, 0.0f), "VEC3"), "CUBICSPLINE");
       }, "model is inconsistent: a channel has a different number of values than keyframes"},
      {"rotation output of Vec3", [&](GltfBuilder& b) {
         add_channel(b, 0, "rotation", b.add_floats(two_times, "SCALAR"), b.add_floats(std::vector<float>(6, 0.0f), "VEC3"));
       }, "model's rotation output is declared Vec3/F32, which is not 4 floats or normalised integers"},
      {"translation output of U16", [&](GltfBuilder& b) {
         add_channel(b, 0, "translation", b.add_floats(two_times, "SCALAR"),
                     b.add(std::vector<uint16_t>(6, 0), kU16, "VEC3", 2));
       }, "model's translation or scale output is declared Vec3/U16, which is not 3 floats"},
      {"Vec3 times", [&](GltfBuilder& b) {
         add_channel(b, 0, "translation", b.add_floats(std::vector<float>(6, 0.0f), "VEC3"),
                     b.add_floats(std::vector<float>(6, 0.0f), "VEC3"));
       }, "model's animation input is declared Vec3/F32, which is not one float"},
      {"sparse rotation output", [&](GltfBuilder& b) {
         // Two Vec4 values for two keys would be accepted; the sparse block added next is the sole
         // reason for the refusal.
         const int output = b.add_floats(std::vector<float>(8, 0.0f), "VEC4");
         b.doc()["accessors"][output]["sparse"] = {{"count", 1},
                                                   {"indices", {{"bufferView", 0}, {"componentType", kU16}}},
                                                   {"values", {{"bufferView", 0}}}};
         add_channel(b, 0, "rotation", b.add_floats(two_times, "SCALAR"), output);
       }, "model's rotation output is a sparse accessor, which is not accepted"},
      {"4097 keyframes", [&](GltfBuilder& b) {
         // Together with the row for 4096 this fixes the limit as inclusive. The values match in
         // number, three floats per key.
         add_channel(b, 0, "scale", b.add_floats(std::vector<float>(4097, 0.0f), "SCALAR"),
                     b.add_floats(std::vector<float>(3 * 4097, 1.0f), "VEC3"));
       }, "model declares 4097 keyframes, over the limit of 4096"},
      {"4096 keyframes", [&](GltfBuilder& b) {
         add_channel(b, 0, "scale", b.add_floats(std::vector<float>(4096, 0.0f), "SCALAR"),
                     b.add_floats(std::vector<float>(3 * 4096, 1.0f), "VEC3"));
       }, "ok"},
      {"513 channels, most on non-joints", [&](GltfBuilder& b) {
         const int times = b.add_floats(two_times, "SCALAR");
         const int values = b.add_floats(std::vector<float>(6, 0.0f), "VEC3");
         // One channel drives a joint and 512 aim at node 2, which is none. The row fails because
         // dropped channels are counted too.
         for (int i = 0; i < 513; ++i) add_channel(b, i == 0 ? 0 : 2, "translation", times, values);
       }, "model declares 513 channels, over the limit of 512"},
  };
  for (const auto& c : cases) {
    GltfBuilder b;
    skinned(b);
    c.build(b);
    EXPECT_EQ(text_of(load_glb(b.glb(), {})), c.text) << c.name;
  }
}

// Five channels go in and three come out, in the order they were added. The two dropped ones stand
// before and between the others, so a shift in numbering would be noticed.
TEST(ModelClips, KeepsJointChannelsInOrderAndNormalisesRotations) {
  GltfBuilder b;
  skinned(b);
  // The times are out of order on purpose for the check of the duration: the last is 1, the
  // largest 3.
  const int times = b.add_floats(std::vector<float>{0.0f, 3.0f, 1.0f}, "SCALAR");
  const std::vector<uint8_t> u8 = {0, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 255};
  // -128 / 127 is slightly below -1, and the loaded value is expected to be held at -1. The 16-bit
  // row below tests the same edge with -32768 / 32767.
  const std::vector<int8_t> i8 = {-128, 0, 0, 127, 0, 0, 0, 127, 0, 0, 0, 127};
  const std::vector<int16_t> i16 = {-32768, 0, 0, 32767, 0, 0, 0, 32767, 0, 0, 0, 32767};
  add_channel(b, 2, "translation", times, b.add_floats(std::vector<float>(9, 0.0f), "VEC3"));  // not a joint
  add_channel(b, 1, "rotation", times, b.add(u8, kU8, "VEC4", 3));
  // Node 0 is a joint, yet the channel is dropped for its path. That happens before the accessor
  // types are checked, so the scalar output causes no error.
  add_channel(b, 0, "weights", times, b.add_floats(std::vector<float>(3, 0.0f), "SCALAR"));
  add_channel(b, 0, "rotation", times, b.add(i8, kI8, "VEC4", 3));
  add_channel(b, 0, "rotation", times, b.add(i16, kI16, "VEC4", 3));
  b.doc()["animations"][0]["name"] = std::string(70, 'w');
  // An animation with no name and no channels must still come out as a clip, with an empty name
  // and a duration of 0.
  b.doc()["animations"].push_back({{"channels", json::array()}, {"samplers", json::array()}});
  auto model = load_glb(b.glb(), {});
  ASSERT_TRUE(model.ok()) << text_of(model);
  ASSERT_EQ(model->clips.size(), 2u);
  const AnimationClip& clip = model->clips[0];
  EXPECT_EQ(clip.name, std::string(60, 'w'));
  EXPECT_FLOAT_EQ(clip.duration, 1.0f);  // the last time, not the largest
  ASSERT_EQ(clip.channels.size(), 3u);
  EXPECT_EQ(clip.channels[0].joint, 1);
  EXPECT_EQ(clip.channels[0].path, ChannelPath::Rotation);
  // The fourth byte of the first key is 255, which reads as 1.
  EXPECT_FLOAT_EQ(clip.channels[0].values[3], 1.0f);
  EXPECT_FLOAT_EQ(clip.channels[1].values[0], -1.0f);
  EXPECT_FLOAT_EQ(clip.channels[2].values[0], -1.0f);
  EXPECT_FLOAT_EQ(clip.channels[2].values[3], 1.0f);
  EXPECT_EQ(model->clips[1].name, "");
  EXPECT_EQ(model->clips[1].duration, 0.0f);
}

TEST(ModelClips, AModelWithoutASkinKeepsEmptyClips) {
  GltfBuilder b;
  add_mesh(b, 3);
  // The channel's target node exists, but without a skin no node is a joint.
  b.doc()["nodes"] = json::array({json::object()});
  add_channel(b, 0, "translation", b.add_floats(std::vector<float>{0, 2}, "SCALAR"),
              b.add_floats(std::vector<float>(6, 0.0f), "VEC3"), "STEP");
  auto model = load_glb(b.glb(), {});
  ASSERT_TRUE(model.ok()) << text_of(model);
  ASSERT_EQ(model->clips.size(), 1u);
  EXPECT_TRUE(model->clips[0].channels.empty());
  // The dropped channel runs to time 2, but only channels that are kept extend the clip.
  EXPECT_EQ(model->clips[0].duration, 0.0f);
}

// The types are right and the keyframe data is unreachable. The load must then succeed with that
// channel missing, unlike a wrong type, which is an error.
TEST(ModelClips, DropsAChannelWhoseKeyframesLieOutsideTheChunk) {
  GltfBuilder b;
  skinned(b);
  const int times = b.add_floats(std::vector<float>{0, 1}, "SCALAR");
  // Moves the start of the times far past the end of the data, so no element can be located.
  b.doc()["accessors"][times]["byteOffset"] = 1'000'000;
  add_channel(b, 0, "translation", times, b.add_floats(std::vector<float>(6, 0.0f), "VEC3"));
  auto model = load_glb(b.glb(), {});
  ASSERT_TRUE(model.ok()) << text_of(model);
  EXPECT_TRUE(model->clips[0].channels.empty());
}

}  // namespace
}  // namespace varnok::model::ingest
