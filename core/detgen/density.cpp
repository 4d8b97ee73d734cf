#include "core/detgen/density.h"
#include "core/numeric.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace varnok {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Floor to a signed 32-bit integer, saturating at the ends, NaN giving 0.
int32_t floor_i32_sat(float v) {
  if (std::isnan(v)) return 0;
  const float f = std::floor(v);
  if (f >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (f < -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(f);
}

// Min and max that ignore a NaN operand.
float min_nn(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b < a ? b : a;
}
float max_nn(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b > a ? b : a;
}

bool is_noise_like(DensityKind k) {
  return k == DensityKind::Noise || k == DensityKind::Noise2 || k == DensityKind::Contour;
}

bool same_key(const DensityOp& a, const DensityOp& b) {
  auto bits = [](float f) { return std::bit_cast<uint32_t>(f); };
  if (a.kind != b.kind || a.stream_hash != b.stream_hash || a.params.octaves != b.params.octaves) return false;
  if (bits(a.params.frequency) != bits(b.params.frequency) || bits(a.params.lacunarity) != bits(b.params.lacunarity) ||
      bits(a.params.gain) != bits(b.params.gain))
    return false;
  if (a.kind == DensityKind::Contour) return a.is_signed == b.is_signed;
  if (bits(a.amplitude) != bits(b.amplitude)) return false;
  if (a.kind == DensityKind::Noise2) return true;
  return bits(a.stretch_x) == bits(b.stretch_x) && bits(a.stretch_y) == bits(b.stretch_y) &&
         bits(a.stretch_z) == bits(b.stretch_z);
}

const float* first_not_finite(std::initializer_list<const float*> values) {
  for (const float* v : values)
    if (!std::isfinite(*v)) return v;
  return nullptr;
}

}  // namespace

DensityOp DensityOp::constant(float v) {
  DensityOp op;
  op.kind = DensityKind::Const;
  op.value = v;
  return op;
}
DensityOp DensityOp::coord(uint8_t axis) {
  DensityOp op;
  op.kind = DensityKind::Coord;
  op.axis = axis;
  return op;
}
DensityOp DensityOp::unary(DensityKind kind) {
  DensityOp op;
  op.kind = kind;
  return op;
}
DensityOp DensityOp::binary(DensityKind kind) {
  DensityOp op;
  op.kind = kind;
  return op;
}
DensityOp DensityOp::clamp(float low, float high) {
  DensityOp op;
  op.kind = DensityKind::Clamp;
  op.low = low;
  op.high = high;
  return op;
}

uint32_t DensityOp::takes() const {
  switch (kind) {
    case DensityKind::Abs:
    case DensityKind::Clamp:
      return 1;
    case DensityKind::Add:
    case DensityKind::Sub:
    case DensityKind::Mul:
    case DensityKind::Div:
    case DensityKind::Min:
    case DensityKind::Max:
      return 2;
    default:
      return 0;
  }
}

uint64_t stream_hash(std::string_view name) { return fnv1a64(name); }

namespace density {
std::span<std::vector<float>> ensure_buffers(std::vector<std::vector<float>>& list, size_t count, size_t n) {
  if (list.size() < count) list.resize(count);
  for (size_t i = 0; i < count; ++i) list[i].resize(n, 0.0f);
  return std::span<std::vector<float>>(list.data(), count);
}
}  // namespace density

std::pair<std::vector<NoisePlan>, size_t> Density::plan_noise_nodes(const std::vector<DensityOp>& ops) {
  std::vector<NoisePlan> plan(ops.size());
  std::vector<size_t> slot_ops;  // the operation whose key each slot holds
  for (size_t i = 0; i < ops.size(); ++i) {
    if (!is_noise_like(ops[i].kind)) continue;
    bool reused = false;
    for (size_t s = 0; s < slot_ops.size(); ++s) {
      if (same_key(ops[slot_ops[s]], ops[i])) {
        plan[i] = {NoisePlan::Kind::Reuse, static_cast<uint32_t>(s)};
        reused = true;
        break;
      }
    }
    if (reused) continue;
    for (size_t j = i + 1; j < ops.size(); ++j) {
      if (same_key(ops[i], ops[j])) {
        plan[i] = {NoisePlan::Kind::Store, static_cast<uint32_t>(slot_ops.size())};
        slot_ops.push_back(i);
        break;
      }
    }
  }
  return {std::move(plan), slot_ops.size()};
}

Result<Density, GenError> Density::compile(std::vector<DensityOp> ops) {
  if (ops.empty()) return GenError::empty();
  if (ops.size() > GenError::kMaxOperations) return GenError::too_many_operations(ops.size());
  uint64_t count = 0, high_water = 0;
  for (size_t i = 0; i < ops.size(); ++i) {
    const DensityOp& op = ops[i];
    const float* bad = nullptr;
    const char* what = "";
    switch (op.kind) {
      case DensityKind::Const:
        if (!std::isfinite(op.value)) return GenError::not_finite("a constant");
        break;
      case DensityKind::Noise:
      case DensityKind::Noise2:
      case DensityKind::Contour: {
        // A contour has no amplitude, but its fractal numbers reach the
        // sampler just the same, so they are held to the same rule.
        if (op.kind != DensityKind::Contour && !std::isfinite(op.amplitude))
          return GenError::not_finite("a noise amplitude");
        bad = first_not_finite({&op.params.frequency, &op.params.lacunarity, &op.params.gain});
        if (bad == &op.params.frequency) what = "a noise frequency";
        if (bad == &op.params.lacunarity) what = "a noise lacunarity";
        if (bad == &op.params.gain) what = "a noise gain";
        if (bad) return GenError::not_finite(what);
        if (op.kind == DensityKind::Noise) {
          if (first_not_finite({&op.stretch_x, &op.stretch_y, &op.stretch_z}))
            return GenError::not_finite("a noise stretch");
          for (float s : {op.stretch_x, op.stretch_y, op.stretch_z})
            if (!(s > 0.0f)) return GenError::bad_stretch(s);
        }
        break;
      }
      case DensityKind::Clamp:
        if (first_not_finite({&op.low, &op.high})) return GenError::not_finite("a clamp bound");
        break;
      default:
        break;
    }
    const uint32_t takes = op.takes();
    if (count < takes) return GenError::stack_underflow(i, takes, count);
    count = count - takes + 1;
    if (count > high_water) high_water = count;
  }
  if (count != 1) return GenError::wrong_result_count(count);
  if (high_water > GenError::kMaxBuffers) return GenError::too_many_buffers(high_water);
  Density d;
  auto [plan, slots] = plan_noise_nodes(ops);
  d.ops_ = std::move(ops);
  d.plan_ = std::move(plan);
  d.slot_count_ = slots;
  d.buffer_count_ = static_cast<size_t>(high_water);
  return d;
}

Result<void, GenError> Density::evaluate_grid(uint64_t seed, const SampleGrid& grid, std::span<float> out,
                                              DensityScratch& scratch) const {
  const uint64_t n = grid.count();
  if (out.size() != n) return GenError::buffer_size(out.size(), n);
  if (n == 0) return {};
  auto stack = density::ensure_buffers(scratch.stack, buffer_count_, n);
  auto slots = density::ensure_buffers(scratch.slots, slot_count_, n);
  const uint64_t nx = grid.nx, ny = grid.ny, nz = grid.nz;
  const uint64_t columns = nx * nz;
  size_t h = 0;

  // Sample one noise plane at y = 0 over the grid's columns.
  auto plane = [&](uint64_t s, const DensityOp& op, float ox, float oz, std::vector<float>& into) {
    into.assign(columns, 0.0f);
    SampleGrid g{nx, 1, nz, ox, 0.0f, oz, grid.step};
    (void)noise::sample_grid(s, g, op.params, into);  // sized here: cannot fail
  };

  for (size_t i = 0; i < ops_.size(); ++i) {
    const DensityOp& op = ops_[i];
    const NoisePlan& plan = plan_[i];
    if (plan.kind == NoisePlan::Kind::Reuse) {
      stack[h] = slots[plan.slot];
      ++h;
      continue;
    }
    switch (op.kind) {
      case DensityKind::Const:
        std::fill(stack[h].begin(), stack[h].end(), op.value);
        ++h;
        break;
      case DensityKind::Coord: {
        float* dst = stack[h].data();
        size_t idx = 0;
        for (uint64_t k = 0; k < nz; ++k) {
          const float wz = static_cast<float>(k) * grid.step + grid.origin_z;
          for (uint64_t j = 0; j < ny; ++j) {
            const float wy = static_cast<float>(j) * grid.step + grid.origin_y;
            for (uint64_t x = 0; x < nx; ++x) {
              const float wx = static_cast<float>(x) * grid.step + grid.origin_x;
              dst[idx++] = op.axis == 0 ? wx : (op.axis == 1 ? wy : wz);
            }
          }
        }
        ++h;
        break;
      }
      case DensityKind::Noise: {
        const uint64_t s = op.stream_hash ^ seed;
        if (op.stretch_x == 1.0f && op.stretch_y == 1.0f && op.stretch_z == 1.0f)
          (void)noise::sample_grid(s, grid, op.params, stack[h]);
        else
          (void)noise::sample_grid_stretched(s, grid, op.params, op.stretch_x, op.stretch_y, op.stretch_z, stack[h]);
        if (std::fabs(op.amplitude + -1.0f) > 1.1920929e-7f)
          for (float& v : stack[h]) v = v * op.amplitude;
        if (plan.kind == NoisePlan::Kind::Store) slots[plan.slot] = stack[h];
        ++h;
        break;
      }
      case DensityKind::Noise2: {
        std::vector<float> p;
        plane(op.stream_hash ^ seed, op, grid.origin_x, grid.origin_z, p);
        float* dst = stack[h].data();
        for (uint64_t k = 0; k < nz; ++k)
          for (uint64_t j = 0; j < ny; ++j)
            for (uint64_t x = 0; x < nx; ++x) dst[x + nx * (j + ny * k)] = p[x + nx * k] * op.amplitude;
        if (plan.kind == NoisePlan::Kind::Store) slots[plan.slot] = stack[h];
        ++h;
        break;
      }
      case DensityKind::Contour: {
        const uint64_t s = op.stream_hash ^ seed;
        std::vector<float> c, xp, xm, zp, zm;
        plane(s, op, grid.origin_x, grid.origin_z, c);
        plane(s, op, grid.origin_x + 0.5f, grid.origin_z, xp);
        plane(s, op, grid.origin_x + -0.5f, grid.origin_z, xm);
        plane(s, op, grid.origin_x, grid.origin_z + 0.5f, zp);
        plane(s, op, grid.origin_x, grid.origin_z + -0.5f, zm);
        float* dst = stack[h].data();
        for (uint64_t k = 0; k < nz; ++k) {
          for (uint64_t x = 0; x < nx; ++x) {
            const uint64_t col = x + nx * k;
            const float dx = xp[col] - xm[col];
            const float dz = zp[col] - zm[col];
            const float g = std::sqrt(dx * dx + dz * dz);
            float d = 256.0f;
            if (g > 1.1920929e-7f) {
              d = std::fabs(c[col]) / g;
              if (!(d < 256.0f)) d = 256.0f;
            }
            if (op.is_signed && c[col] < 0.0f) d = -d;
            for (uint64_t j = 0; j < ny; ++j) dst[x + nx * (j + ny * k)] = d;
          }
        }
        if (plan.kind == NoisePlan::Kind::Store) slots[plan.slot] = stack[h];
        ++h;
        break;
      }
      case DensityKind::Map: {
        float* dst = stack[h].data();
        size_t idx = 0;
        for (uint64_t k = 0; k < nz; ++k) {
          const int32_t zi = floor_i32_sat(static_cast<float>(k) * grid.step + grid.origin_z);
          for (uint64_t j = 0; j < ny; ++j) {
            for (uint64_t x = 0; x < nx; ++x) {
              const int32_t xi = floor_i32_sat(static_cast<float>(x) * grid.step + grid.origin_x);
              dst[idx++] = op.map->sample(xi, zi);
            }
          }
        }
        ++h;
        break;
      }
      case DensityKind::Abs:
        for (float& v : stack[h - 1]) v = std::fabs(v);
        break;
      case DensityKind::Clamp:
        for (float& v : stack[h - 1]) {
          v = op.low > v ? op.low : v;
          v = op.high < v ? op.high : v;
        }
        break;
      default: {
        float* a = stack[h - 2].data();
        const float* b = stack[h - 1].data();
        switch (op.kind) {
          case DensityKind::Add:
            for (uint64_t t = 0; t < n; ++t) a[t] = a[t] + b[t];
            break;
          case DensityKind::Sub:
            for (uint64_t t = 0; t < n; ++t) a[t] = a[t] - b[t];
            break;
          case DensityKind::Mul:
            for (uint64_t t = 0; t < n; ++t) a[t] = a[t] * b[t];
            break;
          case DensityKind::Div:
            for (uint64_t t = 0; t < n; ++t) a[t] = a[t] / b[t];
            break;
          case DensityKind::Min:
            for (uint64_t t = 0; t < n; ++t) {
              const float r = a[t] < b[t] ? a[t] : b[t];
              a[t] = std::isnan(r) ? a[t] : r;
            }
            break;
          case DensityKind::Max:
            for (uint64_t t = 0; t < n; ++t) {
              const float r = a[t] > b[t] ? a[t] : b[t];
              a[t] = std::isnan(r) ? a[t] : r;
            }
            break;
          default:
            break;
        }
        --h;
        break;
      }
    }
  }
  std::memcpy(out.data(), stack[0].data(), n * sizeof(float));
  return {};
}

std::pair<float, float> Density::bounds(uint64_t seed, const SampleGrid& grid) const {
  auto axis = [&](uint64_t count, float origin) {
    const float far = static_cast<float>(count == 0 ? 0 : count - 1) * grid.step + origin;
    return noise::Interval{min_nn(origin, far), max_nn(origin, far)};
  };
  const noise::Interval bx = axis(grid.nx, grid.origin_x);
  const noise::Interval by = axis(grid.ny, grid.origin_y);
  const noise::Interval bz = axis(grid.nz, grid.origin_z);

  std::vector<noise::Interval> st;
  st.reserve(buffer_count_);
  auto scaled = [](noise::Interval r, float amp) {
    const float p = r.low * amp, q = r.high * amp;
    return noise::Interval{min_nn(p, q), max_nn(p, q)};
  };
  for (const DensityOp& op : ops_) {
    switch (op.kind) {
      case DensityKind::Const:
        st.push_back({op.value, op.value});
        break;
      case DensityKind::Coord:
        st.push_back(op.axis == 0 ? bx : (op.axis == 1 ? by : bz));
        break;
      case DensityKind::Noise: {
        const noise::Box box{bx.low / op.stretch_x, bx.high / op.stretch_x, by.low / op.stretch_y,
                             by.high / op.stretch_y, bz.low / op.stretch_z, bz.high / op.stretch_z};
        st.push_back(scaled(noise::fractal_bounds(op.stream_hash ^ seed, box, op.params), op.amplitude));
        break;
      }
      case DensityKind::Noise2: {
        const noise::Box box{bx.low, bx.high, 0.0f, 0.0f, bz.low, bz.high};
        st.push_back(scaled(noise::fractal_bounds(op.stream_hash ^ seed, box, op.params), op.amplitude));
        break;
      }
      case DensityKind::Contour:
        st.push_back(op.is_signed ? noise::Interval{-256.0f, 256.0f} : noise::Interval{0.0f, 256.0f});
        break;
      case DensityKind::Map: {
        auto [lo, hi] = op.map->bounds_in_box(floor_i32_sat(bx.low), floor_i32_sat(bx.high), floor_i32_sat(bz.low),
                                              floor_i32_sat(bz.high));
        // Every covered sample NaN comes back inverted: nothing is known.
        if (!(lo <= hi)) st.push_back({-kInf, kInf});
        else st.push_back({lo, hi});
        break;
      }
      case DensityKind::Abs: {
        noise::Interval& a = st.back();
        const float ml = std::fabs(a.low), mh = std::fabs(a.high);
        const float hi = max_nn(ml, mh);
        const float lo = (a.low <= 0.0f && 0.0f <= a.high) ? 0.0f : min_nn(ml, mh);
        a = {lo, hi};
        break;
      }
      case DensityKind::Clamp: {
        noise::Interval& a = st.back();
        a = {min_nn(op.high, max_nn(op.low, a.low)), min_nn(op.high, max_nn(op.low, a.high))};
        break;
      }
      default: {
        const noise::Interval b = st.back();
        st.pop_back();
        noise::Interval& a = st.back();
        auto hull4 = [](float p, float q, float r, float s) {
          return noise::Interval{min_nn(min_nn(p, q), min_nn(r, s)), max_nn(max_nn(p, q), max_nn(r, s))};
        };
        switch (op.kind) {
          case DensityKind::Add:
            a = {a.low + b.low, a.high + b.high};
            break;
          case DensityKind::Sub:
            a = {a.low - b.high, a.high - b.low};
            break;
          case DensityKind::Mul:
            a = hull4(b.low * a.low, b.high * a.low, b.low * a.high, b.high * a.high);
            break;
          case DensityKind::Div:
            if (b.low <= 0.0f && 0.0f <= b.high) {
              a = {-kInf, kInf};
            } else {
              const float rh = 1.0f / b.high, rl = 1.0f / b.low;
              a = hull4(rh * a.low, rl * a.low, rh * a.high, rl * a.high);
            }
            break;
          case DensityKind::Min:
            a = {min_nn(a.low, b.low), min_nn(a.high, b.high)};
            break;
          case DensityKind::Max:
            a = {max_nn(a.low, b.low), max_nn(a.high, b.high)};
            break;
          default:
            break;
        }
        break;
      }
    }
  }
  const noise::Interval r = st.back();
  const float pad = max_nn(std::fabs(r.low), std::fabs(r.high)) * 0.000244140625f + 0.000001f;
  return {r.low - pad, pad + r.high};
}

}  // namespace varnok
