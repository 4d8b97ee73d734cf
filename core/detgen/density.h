// Density programs: a mod's 3D field compiled into a flat postfix list of
// operations, evaluated a whole lattice at a time (each operation over complete
// f32 buffers) and bounded over a box by running the same list over intervals.
//
// Values are f32, one correctly rounded operation at a time, so that every
// machine produces the same terrain from the same program and seed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/detgen/gen_error.h"
#include "core/detgen/map.h"
#include "core/detgen/noise.h"
#include "core/error.h"

namespace varnok {

enum class DensityKind : uint8_t {
  Const,
  Coord,
  Noise,
  Noise2,
  Contour,
  Map,
  Abs,
  Clamp,
  Add,
  Sub,
  Mul,
  Div,
  Min,
  Max,
};

// One operation. Only the fields of its kind are meaningful.
struct DensityOp {
  DensityKind kind = DensityKind::Const;
  float value = 0.0f;      // Const
  uint8_t axis = 0;        // Coord: 0 x, 1 y, 2 z
  float amplitude = 1.0f;  // Noise, Noise2
  float stretch_x = 1.0f, stretch_y = 1.0f, stretch_z = 1.0f;  // Noise
  FractalParams params;     // Noise, Noise2, Contour
  uint64_t stream_hash = 0;  // Noise, Noise2, Contour
  bool is_signed = false;    // Contour
  std::shared_ptr<const MapSnapshot> map;  // Map
  float low = -1.0f, high = 1.0f;          // Clamp

  static DensityOp constant(float v);
  static DensityOp coord(uint8_t axis);
  static DensityOp unary(DensityKind kind);   // Abs
  static DensityOp binary(DensityKind kind);  // Add .. Max
  static DensityOp clamp(float low, float high);
  // How many values the operation takes from the stack.
  uint32_t takes() const;
};

// How a noise-like operation is evaluated: on its own, kept in a slot for a
// later equal operation, or copied from such a slot.
struct NoisePlan {
  enum class Kind : uint8_t { Plain, Store, Reuse };
  Kind kind = Kind::Plain;
  uint32_t slot = 0;
  friend bool operator==(const NoisePlan&, const NoisePlan&) = default;
};

// Buffers of one caller's evaluations. The lists never shrink, so a scratch
// kept across evaluations allocates only while sizes grow.
struct DensityScratch {
  std::vector<std::vector<float>> stack;
  std::vector<std::vector<float>> slots;
};

namespace density {
// Grows `list` to at least `count` buffers and sets the first `count` to
// length `n` (cutting, or extending with zeros).
std::span<std::vector<float>> ensure_buffers(std::vector<std::vector<float>>& list, size_t count, size_t n);
}  // namespace density

// 64-bit FNV-1a of the name's bytes: the stream a noise node reads.
uint64_t stream_hash(std::string_view name);

class Density {
 public:
  // Checks a postfix list (size, finite numbers, positive stretches, stack
  // discipline, buffer count) and plans its shared noise.
  static Result<Density, GenError> compile(std::vector<DensityOp> ops);
  // Per operation: Store for the first of several equal noise operations,
  // Reuse for the later ones, Plain otherwise; and the number of slots.
  static std::pair<std::vector<NoisePlan>, size_t> plan_noise_nodes(const std::vector<DensityOp>& ops);

  // Fills `out` (length grid.count()) with the program's values at the
  // grid's samples. The only failure is a wrong output length; then nothing
  // is written.
  Result<void, GenError> evaluate_grid(uint64_t seed, const SampleGrid& grid, std::span<float> out,
                                       DensityScratch& scratch) const;

  // A range holding every value evaluate_grid produces over the grid's box,
  // padded outward. Never fails; an unknowable range is (-inf, +inf).
  std::pair<float, float> bounds(uint64_t seed, const SampleGrid& grid) const;

  const std::vector<DensityOp>& ops() const { return ops_; }
  const std::vector<NoisePlan>& plan() const { return plan_; }
  size_t buffer_count() const { return buffer_count_; }
  size_t slot_count() const { return slot_count_; }

 private:
  std::vector<DensityOp> ops_;
  std::vector<NoisePlan> plan_;
  size_t buffer_count_ = 0;
  size_t slot_count_ = 0;
};

}  // namespace varnok
