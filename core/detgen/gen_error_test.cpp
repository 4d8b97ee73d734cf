/*
 * Pins the error texts word for word, since scripts receive them as they stand. Errors are made
 * through the factories and compared with literal strings, so a change to a limit, a number format
 * or the wording fails here. The last checks follow a generation error through its wrapping in a
 * fill error.
 */
#include "core/detgen/gen_error.h"

#include <gtest/gtest.h>

#include <string>

namespace varnok {
namespace {

TEST(GenError, Texts) {
  struct Case {
    GenError error;
    std::string text;
  };
  // The counts sit just past their limits: 4097 against 4096 and 17 against 16. The stretch values
  // cover the float formatting: a whole number prints without a decimal point, negative zero keeps
  // its sign, and 0.1f prints in short form rather than as its exact binary value.
  const Case cases[] = {
      {GenError::too_many_operations(4097), "a density program may hold at most 4096 operations, not 4097"},
      {GenError::too_many_buffers(17), "a density program may use at most 16 buffers at once, not 17"},
      {GenError::stack_underflow(3, 2, 1), "operation 3 wanted 2 values and the stack held 1"},
      {GenError::wrong_result_count(0), "a density program must leave exactly one value, not 0"},
      {GenError::empty(), "a density program must have at least one operation"},
      {GenError::not_finite("a clamp bound"),
       "a density program may not contain a clamp bound, which is not a finite number"},
      {GenError::bad_stretch(0.0f), "a noise stretch must be greater than zero, not 0"},
      {GenError::bad_stretch(-1.5f), "a noise stretch must be greater than zero, not -1.5"},
      {GenError::bad_stretch(-0.0f), "a noise stretch must be greater than zero, not -0"},
      {GenError::bad_stretch(0.1f), "a noise stretch must be greater than zero, not 0.1"},
      {GenError::buffer_size(4095, 4096), "buffer holds 4095 samples but the region needs 4096"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
    // The conversion to Error must carry the same text, with nothing added.
    EXPECT_EQ(c.error.to_error().message(), c.text);
  }
}

TEST(FillError, Texts) {
  // Only the held size is passed; the 256 in the text comes from the default argument
  // kChunkColumns.
  EXPECT_EQ(FillError::heightmap_size(255).message(), "heightmap holds 255 columns but a chunk has 256");
  EXPECT_EQ(FillError::within_reads_height(-32).message(),
            "fill_fluid_terraced reads `within` on the world plane y = 0.5, and this field answers differently "
            "there than it does over the chunk at y = -32 \u2014 so it reads height, and the fill would lay nothing "
            "anywhere. Give `within` a field that does not read y.");
  // A wrapped generation error keeps its own text, unchanged.
  const GenError gen = GenError::buffer_size(1, 2);
  // Uses the implicit converting constructor, the same one that lets a function returning
  // FillError pass on a GenError.
  const FillError wrapped = gen;
  EXPECT_EQ(wrapped.kind, FillError::Kind::Gen);
  EXPECT_EQ(wrapped.to_string(), gen.message());
}

}  // namespace
}  // namespace varnok
