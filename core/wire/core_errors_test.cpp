#include <gtest/gtest.h>

#include "core/wire/core_errors.h"

namespace varnok {
namespace {

TEST(CoreErrors, IngestTexts) {
  using K = IngestError::Kind;
  IngestError big{.kind = K::TooLarge, .size = 10, .limit = 8};
  EXPECT_EQ(big.message(), "model is 10 bytes, over the 8-byte limit");
  IngestError many{.kind = K::TooMany, .limit = 65536, .count = 70000, .what = "vertices"};
  EXPECT_EQ(many.message(), "model declares 70000 vertices, over the limit of 65536");
  IngestError index{.kind = K::IndexOutOfRange, .index = 9, .bound = 4, .what = "node"};
  EXPECT_EQ(index.message(), "model has node index 9, outside 0..4");
  IngestError accessor{.kind = K::AccessorMismatch, .found = "VEC2", .attribute = "POSITION", .expected = "VEC3"};
  EXPECT_EQ(accessor.message(), "model's POSITION is declared VEC2, which is not VEC3");
  IngestError external{.kind = K::ExternalReference, .uri = "skin.png"};
  EXPECT_EQ(external.message(), "model refers to `skin.png`; only self-contained .glb files are accepted");
}

TEST(CoreErrors, HudDrawTexts) {
  EXPECT_EQ(HudDrawError::too_many_commands(4096).message(),
            "this frame already has 4096 draw commands, which is all it may have");
  EXPECT_EQ(HudDrawError::text_too_long(300, 256).message(), "that text is 300 bytes, over the 256 a HUD string may be");
  EXPECT_EQ(HudDrawError::text_too_long(3, 2).debug(), "TextTooLong { len: 3, limit: 2 }");
}

}  // namespace
}  // namespace varnok
