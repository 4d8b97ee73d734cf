// Where the tests find files of the source tree (defined beside the render harness, the one
// test source that is told the tree's place).
#pragma once

#include <string>
#include <string_view>

namespace varnok::client::gpu::testing {

// A file of the source tree by its path from the tree's root, such as an example mod.
std::string source_path(std::string_view relative);

}  // namespace varnok::client::gpu::testing
