/*
 * Checks that embedded shader text survives byte for byte, quotes, backslashes and tab included,
 * and that an unknown name yields nothing.
 */
#include "client/render/shaders.h"

#include <gtest/gtest.h>

namespace varnok::client::render {
namespace probe {
const std::vector<std::pair<std::string_view, std::string_view>>& embedded_files();
}  // namespace probe
namespace {

TEST(ShaderFiles, EmbeddingKeepsEveryByte) {
  const auto& files = probe::embedded_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].first, "embed_probe.glsl");
  // The x delimiter lets the text contain )" without ending the raw string.
  EXPECT_EQ(files[0].second, std::string_view(R"x(// probe: )" \\ \x22 é
	void main() {}
)x"));
}

TEST(ShaderFiles, UnknownFileIsAbsent) { EXPECT_FALSE(shader_file("no-such-shader.glsl").has_value()); }

}  // namespace
}  // namespace varnok::client::render
