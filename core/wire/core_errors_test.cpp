/*
 * Compares the error texts word for word, so a change of wording in the messages must be made here
 * as well.
 */
#include <gtest/gtest.h>

#include "core/wire/core_errors.h"

namespace varnok {
namespace {

TEST(CoreErrors, IngestTexts) {
  using K = IngestError::Kind;
  // One value is reused for all the cases, and earlier fields stay set: size is still 10 when the
  // kind becomes TooMany. That does not show, because the text reads only the fields of its kind,
  // but shared ones such as limit and what must be set again.
  IngestError e;
  e.kind = K::TooLarge;
  e.size = 10;
  e.limit = 8;
  EXPECT_EQ(e.message(), "model is 10 bytes, over the 8-byte limit");
  e.kind = K::TooMany;
  e.count = 70000;
  e.limit = 65536;
  e.what = "vertices";
  EXPECT_EQ(e.message(), "model declares 70000 vertices, over the limit of 65536");
  e.kind = K::IndexOutOfRange;
  e.what = "node";
  e.index = 9;
  e.bound = 4;
  EXPECT_EQ(e.message(), "model has node index 9, outside 0..4");
  e.kind = K::AccessorMismatch;
  e.attribute = "POSITION";
  e.found = "VEC2";
  e.expected = "VEC3";
  EXPECT_EQ(e.message(), "model's POSITION is declared VEC2, which is not VEC3");
  e.kind = K::ExternalReference;
  e.uri = "skin.png";
  EXPECT_EQ(e.message(), "model refers to `skin.png`; only self-contained .glb files are accepted");
}

TEST(CoreErrors, HudDrawTexts) {
  EXPECT_EQ(HudDrawError::too_many_commands(4096).message(),
            "this frame already has 4096 draw commands, which is all it may have");
  EXPECT_EQ(HudDrawError::text_too_long(300, 256).message(), "that text is 300 bytes, over the 256 a HUD string may be");
  EXPECT_EQ(HudDrawError::text_too_long(3, 2).debug(), "TextTooLong { len: 3, limit: 2 }");
}

}  // namespace
}  // namespace varnok
