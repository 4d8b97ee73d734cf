// The world shader decodes the vertices with its own copy of the bit layout;
// both copies must agree constant for constant.
#include "client/mesher/vertex_bits.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "client/render/shaders.h"

namespace varnok::client::mesher {
namespace {

// Searches the shader's source text for each constant by name and compares the value found, so no
// shader has to be compiled.
TEST(VertexBits, WorldShaderMirrorsTheLayout) {
  const auto text = render::shader_file("world.glsl");
  ASSERT_TRUE(text.has_value());
  const std::string source(*text);
  auto constant = [&](const std::string& name) -> std::string {
    std::smatch m;
    // Matches one plain literal with exactly this spacing. The u suffix stays outside the captured
    // group, while an expression such as 1u << 3 does not match and counts as missing.
    const std::regex re("const (?:uint|float) " + name + " = ([0-9A-Fa-fx.]+)u?;");
    return std::regex_search(source, m, re) ? m[1].str() : std::string("missing");
  };
  auto uint_of = [&](const std::string& name) -> long long {
    const std::string v = constant(name);
    // No unsigned 32-bit value widens to -1, so a missing constant fails its comparison.
    if (v == "missing") return -1;
    // Base 0 accepts both spellings: 0x3F and 63 read the same.
    return std::stoll(v, nullptr, 0);
  };
  namespace vb = vertex_bits;
  const std::pair<const char*, uint32_t> table[] = {
      {"POSITION_MASK", vb::kPositionMask},   {"X_SHIFT", vb::kXShift},
      {"Y_SHIFT", vb::kYShift},               {"Z_SHIFT", vb::kZShift},
      {"AXIS_SHIFT", vb::kAxisShift},         {"AXIS_MASK", vb::kAxisMask},
      {"POSITIVE_SHIFT", vb::kPositiveShift}, {"OCCLUSION_SHIFT", vb::kOcclusionShift},
      {"OCCLUSION_MASK", vb::kOcclusionMask}, {"FINE_SHIFT", vb::kFineShift},
      {"FINE_MASK", vb::kFineMask},           {"SWAY_SHIFT", vb::kSwayShift},
      {"MATERIAL_MASK", vb::kMaterialMask},   {"LIGHT_SHIFT", vb::kLightShift},
      {"DROP_MASK", vb::kDropMask},           {"FLOW_X_SHIFT", vb::kFlowXShift},
      {"FLOW_Z_SHIFT", vb::kFlowZShift},      {"CHUNK_CELLS", vb::kChunkLattice},
  };
  for (const auto& [name, value] : table) EXPECT_EQ(uint_of(name), static_cast<long long>(value)) << name;
  // Here a missing name makes stof throw, which fails the test as well.
  EXPECT_EQ(std::stof(constant("FLUID_FINE")), static_cast<float>(vb::kFinePerCell));
  EXPECT_EQ(std::stof(constant("AO_FLOOR")), vb::kOcclusionFloor);
  // Occlusion 3, fully open, shades by floor plus range, so the sum must be 1 to leave the colour
  // unchanged.
  EXPECT_FLOAT_EQ(vb::kOcclusionFloor + vb::kOcclusionRange, 1.0f);
}

}  // namespace
}  // namespace varnok::client::mesher
