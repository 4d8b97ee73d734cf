/*
 * Builds the error values and turns them into text on demand. A factory starts from a default
 * object and sets what its kind needs; message() then switches on the kind and reads those same
 * fields back. Fields a kind does not use keep their defaults, so they never make two errors of
 * one kind compare unequal.
 */
#include "core/detgen/gen_error.h"

#include <utility>

#include "core/text.h"

namespace varnok {

GenError GenError::too_many_operations(uint64_t count) {
  GenError e;
  e.kind = Kind::TooManyOperations;
  e.count = count;
  return e;
}

// `needed` goes into the same `count` field that the operation and result counts use; only the
// kind tells which of them it is.
GenError GenError::too_many_buffers(uint64_t needed) {
  GenError e;
  e.kind = Kind::TooManyBuffers;
  e.count = needed;
  return e;
}

GenError GenError::stack_underflow(uint64_t operation, uint64_t wanted, uint64_t held) {
  GenError e;
  e.kind = Kind::StackUnderflow;
  e.operation = operation;
  e.wanted = wanted;
  e.held = held;
  return e;
}

GenError GenError::wrong_result_count(uint64_t count) {
  GenError e;
  e.kind = Kind::WrongResultCount;
  e.count = count;
  return e;
}

// Relies on Empty being the default kind in the header; another default there would silently
// change this error.
GenError GenError::empty() { return GenError{}; }

GenError GenError::not_finite(std::string what) {
  GenError e;
  e.kind = Kind::NotFinite;
  e.what = std::move(what);
  return e;
}

// With a NaN value the error compares unequal even to its own copy, because the defaulted
// comparison compares the float.
GenError GenError::bad_stretch(float value) {
  GenError e;
  e.kind = Kind::BadStretch;
  e.value = value;
  return e;
}

GenError GenError::buffer_size(uint64_t have, uint64_t want) {
  GenError e;
  e.kind = Kind::BufferSize;
  e.have = have;
  e.want = want;
  return e;
}

std::string GenError::message() const {
  using std::to_string;
  switch (kind) {
    case Kind::TooManyOperations:
      return "a density program may hold at most " + to_string(kMaxOperations) + " operations, not " +
             to_string(count);
    case Kind::TooManyBuffers:
      return "a density program may use at most " + to_string(kMaxBuffers) + " buffers at once, not " +
             to_string(count);
    case Kind::StackUnderflow:
      return "operation " + to_string(operation) + " wanted " + to_string(wanted) + " values and the stack held " +
             to_string(held);
    case Kind::WrongResultCount:
      return "a density program must leave exactly one value, not " + to_string(count);
    case Kind::Empty:
      return "a density program must have at least one operation";
    case Kind::NotFinite:
      // `what` brings its own article: "a clamp bound" gives "may not contain a clamp bound, which
      // is not a finite number".
      return "a density program may not contain " + what + ", which is not a finite number";
    case Kind::BadStretch:
      return "a noise stretch must be greater than zero, not " + format_f32(value);
    case Kind::BufferSize:
      return "buffer holds " + to_string(have) + " samples but the region needs " + to_string(want);
  }
  // The switch has no default case, so a kind outside the enumerators ends here rather than
  // running off the end of the function.
  return "unknown generation error";
}

// The nested `gen` stays default here, which reads as kind Empty; message() consults it for
// Kind::Gen alone.
FillError FillError::heightmap_size(uint64_t have, uint64_t want) {
  FillError e;
  e.kind = Kind::HeightmapSize;
  e.have = have;
  e.want = want;
  return e;
}

FillError FillError::within_reads_height(int32_t y) {
  FillError e;
  e.kind = Kind::WithinReadsHeight;
  e.y = y;
  return e;
}

std::string FillError::message() const {
  switch (kind) {
    case Kind::HeightmapSize:
      return "heightmap holds " + std::to_string(have) + " columns but a chunk has " + std::to_string(want);
    case Kind::Gen:
      return gen.message();
    case Kind::WithinReadsHeight:
      // The three escaped bytes are the UTF-8 form of U+2014, written out so that the text does
      // not depend on the compiler's character sets.
      return "fill_fluid_terraced reads `within` on the world plane y = 0.5, and this field answers differently "
             "there than it does over the chunk at y = " +
             std::to_string(y) +
             " \xE2\x80\x94 so it reads height, and the fill would lay nothing anywhere. Give `within` a field "
             "that does not read y.";
  }
  return "unknown fill error";
}

}  // namespace varnok
