/*
 * Runs a table of paths through `is_sent_kind`, covering both separators, trailing components,
 * letter case and extensions that nearly match.
 */
#include "core/modload/content_kind.h"

#include <gtest/gtest.h>

namespace varnok {
namespace {

TEST(IsSentKind, JudgesTheLastComponentsExtension) {
  struct Case {
    const char* path;
    bool sent;
  };
  // Only a trailing `..` refuses a path: in "a/../b.glb" the scan stops at "b.glb" and never
  // reaches it.
  const Case cases[] = {
      {"fonts/Title.TTF", true},
      {"art/frame.png", true},
      {"a\\b\\c.OgG", true},
      {"x.jpeg", true},
      {"x.gltf", true},
      {"data.toml", true},
      {"..png", true},
      {"a/b.png/", true},
      {"a/b.png/.", true},
      {"a/b.png//./", true},
      {"a/../b.glb", true},
      {"archive.tar.json", true},
      {"art/frame.bmp", false},
      {"art/frame", false},
      {".png", false},
      {"art/.png", false},
      {"frame.", false},
      {"", false},
      {"/", false},
      {"./.", false},
      {"a/b.png/..", false},
      {"b.png\\..\\", false},
      {"a.png/b", false},
      {"x.pn", false},
      {"x.pngx", false},
      {"x.p\xC3\xA9", false},
  };
  // One expectation serves the whole table, so the path is printed to tell which row failed.
  for (const Case& c : cases) EXPECT_EQ(is_sent_kind(c.path), c.sent) << c.path;
}

}  // namespace
}  // namespace varnok
