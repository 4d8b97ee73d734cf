/*
 * Checks how density programs are compiled, evaluated and bounded, using short postfix lists
 * written by hand. A list goes through `compiled`, and the program then goes to `eval` for samples
 * or straight to `bounds` for an interval. Refusals are compared by their full message and many
 * results by exact value or bit pattern, so a change in rounding or padding shows up as a failure.
 * The last test ties both paths together by holding evaluated samples against the interval for the
 * same grid and seed.
 */
#include "core/detgen/density.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace varnok {
namespace {

using K = DensityKind;

DensityOp noise_op(const char* stream, float amplitude = 1.0f) {
  DensityOp op;
  op.kind = K::Noise;
  op.params = {4, 0.02f, 2.0f, 0.5f};
  op.amplitude = amplitude;
  op.stream_hash = stream_hash(stream);
  return op;
}

Density compiled(std::vector<DensityOp> ops) {
  auto d = Density::compile(std::move(ops));
  EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.error().message());
  return std::move(d).value();
}

// The origin is the chunk coordinate times 16 with a step of 1, so chunk -1 gives samples -16 to
// -1 along an axis and neighbouring chunks share none.
SampleGrid chunk_grid(int32_t cx, int32_t cy, int32_t cz) {
  return {16, 16, 16, float(cx * 16), float(cy * 16), float(cz * 16), 1.0f};
}

// Compared as bits, a bound may not drift by even one float step, and -0 differs from 0.
std::pair<uint32_t, uint32_t> bits(std::pair<float, float> b) {
  return {std::bit_cast<uint32_t>(b.first), std::bit_cast<uint32_t>(b.second)};
}

std::vector<float> eval(const Density& d, uint64_t seed, const SampleGrid& g) {
  std::vector<float> out(g.count());
  DensityScratch s;
  EXPECT_TRUE(d.evaluate_grid(seed, g, out, s).ok());
  return out;
}

TEST(DensityCompile, RefusesBrokenPrograms) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  DensityOp bad_freq = noise_op("a");
  bad_freq.params.frequency = INFINITY;
  DensityOp zero_stretch = noise_op("a");
  zero_stretch.stretch_y = 0.0f;
  DensityOp contour = noise_op("a");
  contour.kind = K::Contour;
  contour.params.gain = nan;
  // Full messages make the order of checks count too: the 4097 coordinates would also leave 4097
  // values on the stack, yet the size must be the reason given. Operations are numbered from 0, so
  // the Add at index 1 is the one that finds too few values.
  struct Case {
    std::vector<DensityOp> ops;
    std::string message;
  } cases[] = {
      {{}, "a density program must have at least one operation"},
      {{DensityOp::constant(nan)}, "a density program may not contain a constant, which is not a finite number"},
      {{bad_freq}, "a density program may not contain a noise frequency, which is not a finite number"},
      {{zero_stretch}, "a noise stretch must be greater than zero, not 0"},
      {{contour}, "a density program may not contain a noise gain, which is not a finite number"},
      {{DensityOp::constant(1), DensityOp::clamp(0, INFINITY)},
       "a density program may not contain a clamp bound, which is not a finite number"},
      {{DensityOp::constant(1), DensityOp::binary(K::Add)}, "operation 1 wanted 2 values and the stack held 1"},
      {{DensityOp::constant(1), DensityOp::constant(2)}, "a density program must leave exactly one value, not 2"},
      {std::vector<DensityOp>(4097, DensityOp::coord(1)),
       "a density program may hold at most 4096 operations, not 4097"},
  };
  for (auto& c : cases) {
    auto d = Density::compile(c.ops);
    ASSERT_FALSE(d.ok()) << c.message;
    EXPECT_EQ(d.error().message(), c.message);
  }
}

TEST(DensityCompile, BufferLimitIsSixteen) {
  for (size_t depth : {16u, 17u}) {
    std::vector<DensityOp> ops(depth, DensityOp::constant(1));
    // All constants are pushed first, so `depth` values are held at once, and depth - 1 additions
    // bring them down to one. The stack discipline is kept at both depths, which leaves the buffer
    // count as the reason to refuse 17.
    for (size_t i = 1; i < depth; ++i) ops.push_back(DensityOp::binary(K::Add));
    auto d = Density::compile(ops);
    if (depth == 16) {
      ASSERT_TRUE(d.ok());
      EXPECT_EQ(d->buffer_count(), 16u);
    } else {
      ASSERT_FALSE(d.ok());
      EXPECT_EQ(d.error().message(), "a density program may use at most 16 buffers at once, not 17");
    }
  }
}

TEST(DensityCompile, EqualNoiseIsPlannedOnceAndSharedResultsMatch) {
  const Density d = compiled({noise_op("t"), noise_op("t"), DensityOp::binary(K::Add), noise_op("t", 2.0f),
                              DensityOp::binary(K::Add)});
  using P = NoisePlan::Kind;
  EXPECT_EQ(d.plan()[0], (NoisePlan{P::Store, 0}));
  EXPECT_EQ(d.plan()[1], (NoisePlan{P::Reuse, 0}));
  // A different amplitude alone makes this a different operation, so it gets no share of slot 0;
  // the 0 here is just the default.
  EXPECT_EQ(d.plan()[3], (NoisePlan{P::Plain, 0}));
  EXPECT_EQ(d.slot_count(), 1u);
  // Sharing changes nothing in the values: noise + noise + 2·noise = 4·noise.
  const SampleGrid g = chunk_grid(1, 0, -2);
  const auto shared = eval(d, 9, g);
  const auto single = eval(compiled({noise_op("t")}), 9, g);
  for (size_t i = 0; i < single.size(); ++i) EXPECT_EQ(shared[i], (single[i] + single[i]) + single[i] * 2.0f);
}

TEST(DensityEval, CoordinatesSizesAndArithmetic) {
  EXPECT_EQ(eval(compiled({DensityOp::coord(1)}), 0, {1, 4, 1, 0, 10, 0, 0.5f}),
            (std::vector<float>{10, 10.5f, 11, 11.5f}));
  const Density y = compiled({DensityOp::coord(1)});
  std::vector<float> wrong(3, 7.0f);
  DensityScratch s;
  auto r = y.evaluate_grid(0, {1, 4, 1, 0, 0, 0, 1}, wrong, s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "buffer holds 3 samples but the region needs 4");
  EXPECT_EQ(wrong, std::vector<float>(3, 7.0f));
  std::vector<float> none;
  // A grid with a zero side has zero samples, so an empty output has the right length.
  EXPECT_TRUE(y.evaluate_grid(0, {0, 4, 1, 0, 0, 0, 1}, none, s).ok());

  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Min must return the number when the other operand is NaN, on whichever side it stands. The
  // pair 0 and -0 expects -0, which == could not tell from 0, hence the comparison of bits below.
  struct Case {
    K kind;
    float a, b, want;
  } cases[] = {
      {K::Min, nan, 3, 3}, {K::Min, 3, nan, 3}, {K::Max, nan, 3, 3}, {K::Div, 1, 0, INFINITY},
      {K::Sub, 5, 2, 3},   {K::Min, 0.0f, -0.0f, -0.0f},
  };
  for (const Case& c : cases) {
    // Constants must be finite, so NaN and the operands come in through a division.
    std::vector<DensityOp> ops;
    auto push = [&](float v) {
      if (std::isnan(v)) {
        ops.push_back(DensityOp::constant(0));
        ops.push_back(DensityOp::constant(0));
        ops.push_back(DensityOp::binary(K::Div));
      } else {
        ops.push_back(DensityOp::constant(v));
      }
    };
    push(c.a);
    push(c.b);
    ops.push_back(DensityOp::binary(c.kind));
    const float got = eval(compiled(ops), 0, {1, 1, 1, 0, 0, 0, 1})[0];
    EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(c.want)) << int(c.kind) << " " << c.a;
  }
}

TEST(DensityEval, NoiseAmplitudeNoise2AndContour) {
  const SampleGrid g{8, 3, 8, -4, 0, 12, 1};
  const auto plain = eval(compiled({noise_op("t")}), 5, g);
  // 1.0000001f is one float step above 1, and multiplying by it would alter nonzero values.
  // Equality here shows that an amplitude this close to 1 is not applied, while 1.001 is.
  EXPECT_EQ(eval(compiled({noise_op("t", 1.0000001f)}), 5, g), plain);
  const auto scaled = eval(compiled({noise_op("t", 1.001f)}), 5, g);
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(scaled[i], plain[i] * 1.001f);

  DensityOp n2 = noise_op("t");
  n2.kind = K::Noise2;
  // The grid starts at y 0, so layer j = 0 of the 3D noise serves as the reference. Samples are
  // stored x fastest, then y, then z.
  const auto flat = eval(compiled({n2}), 5, g);
  // The column's value is the 3D noise at y = 0, repeated at every y.
  for (uint64_t k = 0; k < 8; ++k)
    for (uint64_t j = 0; j < 3; ++j)
      for (uint64_t i = 0; i < 8; ++i) EXPECT_EQ(flat[i + 8 * (j + 3 * k)], plain[i + 8 * (0 + 3 * k)]);

  for (bool is_signed : {false, true}) {
    DensityOp c = noise_op("t");
    c.kind = K::Contour;
    c.is_signed = is_signed;
    for (float v : eval(compiled({c}), 5, {16, 2, 16, -300, 0, 40, 2})) {
      EXPECT_LE(std::fabs(v), 256.0f);
      if (!is_signed) {
        EXPECT_GE(v, 0.0f);
      }
    }
  }
}

TEST(DensityEval, MapNodeReadsColumnsByFloor) {
  // Sample i holds the value i, so a result names the sample it came from. The row starts at x -2;
  // rounding -0.5 toward zero instead of down would read sample 2.
  auto m = Map::zeros(4, 1, -2, 0);
  ASSERT_TRUE(m.ok());
  for (uint32_t i = 0; i < 16; ++i) m->samples[i] = float(i);
  DensityOp op;
  op.kind = K::Map;
  op.map = std::make_shared<const MapSnapshot>(*m);
  const Density d = compiled({op});
  // World x -0.5 is block -1: sample 1 of the row.
  const auto v = eval(d, 0, {1, 3, 1, -0.5f, 7, 0, 1});
  EXPECT_EQ(v, (std::vector<float>{1, 1, 1}));
  // A map region of only NaN bounds to nothing known, never to wholly solid.
  for (float& s : m->samples) s = std::numeric_limits<float>::quiet_NaN();
  op.map = std::make_shared<const MapSnapshot>(*m);
  auto [lo, hi] = compiled({op}).bounds(0, chunk_grid(0, 0, 0));
  // The density fills decide by these same two comparisons, low > 0 and high <= 0, and both must
  // come out false for the chunk to be sampled.
  EXPECT_FALSE(lo > 0.0f);
  EXPECT_FALSE(hi <= 0.0f);
}

TEST(DensityBounds, ReferenceIntervals) {
  using Bits = std::pair<uint32_t, uint32_t>;
  // The expected padding fits the interval's larger magnitude divided by 4096, plus 0.000001. For
  // 0 that is 0.000001 on each side; for y from 0 to 15 it is 15 / 4096 + 0.000001 = 0.003663
  // beyond both ends.
  EXPECT_EQ(bits(compiled({DensityOp::constant(0)}).bounds(0, chunk_grid(0, 0, 0))), (Bits{0xB58637BD, 0x358637BD}));
  EXPECT_EQ(bits(compiled({DensityOp::constant(1)}).bounds(0, chunk_grid(0, 0, 0))), (Bits{0x3F7FEFEF, 0x3F800808}));
  const Density y = compiled({DensityOp::coord(1)});
  auto [lo, hi] = y.bounds(0, chunk_grid(0, 0, 0));
  EXPECT_EQ(lo, -0.0036631094f);
  EXPECT_EQ(hi, 15.003663f);
  EXPECT_GT(y.bounds(0, chunk_grid(0, 1, 0)).first, 0.0f);
  EXPECT_LE(y.bounds(0, chunk_grid(0, -1, 0)).second, 0.0f);

  const DensityOp terrain = noise_op("terrain");
  const Density n = compiled({terrain});
  EXPECT_EQ(bits(n.bounds(42, chunk_grid(0, 0, 0))), (Bits{0xC03106F1, 0x40338022}));
  EXPECT_EQ(bits(n.bounds(42, chunk_grid(3, -1, -7))), (Bits{0xC003FC41, 0x4072133E}));
  const Density slope = compiled({terrain, DensityOp::coord(1), DensityOp::constant(0.06f), DensityOp::binary(K::Mul),
                                  DensityOp::binary(K::Sub)});
  EXPECT_EQ(bits(slope.bounds(42, chunk_grid(0, 0, 0))), (Bits{0xC06AA3FC, 0x40338394}));
  // At world y 48 to 63 the slope takes away at least 48 * 0.06 = 2.88. That brings the upper end
  // to about -0.24, so the chunk is known to be empty without sampling.
  EXPECT_EQ(bits(slope.bounds(42, chunk_grid(0, 3, 0))), (Bits{0xC0EBD407, 0xBE731A22}));

  // A divisor touching zero at one end leaves the quotient unbounded.
  auto [dl, dh] = compiled({DensityOp::constant(1), DensityOp::coord(1), DensityOp::binary(K::Div)})
                      .bounds(0, {16, 16, 16, 0, -15, 0, 1});
  EXPECT_EQ(dl, -INFINITY);
  EXPECT_EQ(dh, INFINITY);
  // A negative amplitude mirrors the interval.
  auto [pl, ph] = compiled({noise_op("t", 3.0f)}).bounds(1, chunk_grid(2, 0, 2));
  auto [ml, mh] = compiled({noise_op("t", -3.0f)}).bounds(1, chunk_grid(2, 0, 2));
  EXPECT_EQ(ml, -ph);
  EXPECT_EQ(mh, -pl);
}

TEST(DensityBounds, HoldEveryEvaluatedSample) {
  DensityOp n2 = noise_op("hills", 20.0f);
  n2.kind = K::Noise2;
  DensityOp stretched = noise_op("caves", 0.5f);
  stretched.stretch_y = 4.0f;
  const Density d = compiled({n2, DensityOp::coord(1), DensityOp::binary(K::Sub), stretched, DensityOp::unary(K::Abs),
                              DensityOp::binary(K::Max), DensityOp::clamp(-8, 8), DensityOp::constant(3),
                              DensityOp::binary(K::Mul)});
  for (int cy : {-2, -1, 0, 1}) {
    const SampleGrid g = chunk_grid(5, cy, -3);
    auto [lo, hi] = d.bounds(77, g);
    for (float v : eval(d, 77, g)) {
      // A sample outside the interval would let a fill skip or flood a chunk that sampling would
      // treat otherwise, so containment is checked without tolerance.
      EXPECT_LE(lo, v);
      EXPECT_GE(hi, v);
    }
  }
}

}  // namespace
}  // namespace varnok
