/*
 * Keeps fog per chunk column and turns it into what a frame needs: a grid around the camera and
 * three vectors. PlaceFog::set_column edits the table and marks it dirty;
 * Renderer::write_place_fog rebuilds and uploads the grid when the table or the camera chunk
 * changed, then samples it at the camera. Grid entries are multiplied by density, and sample
 * divides it out again after blending. Heights in the grid are relative to the base of the
 * camera's chunk, so a grid is valid for one camera chunk.
 */
#include "client/render/place_fog.h"

#include <algorithm>
#include <cmath>

#include "client/render/renderer.h"
#include "client/render/shader_math.h"

namespace varnok::client::render {

namespace place_fog {

namespace {

constexpr float kNoDensity = 0.000001f;

std::array<float, 4> lerp(const std::array<float, 4>& a, const std::array<float, 4>& b, float t) {
  std::array<float, 4> out{};
  for (int i = 0; i < 4; ++i) out[i] = a[i] + (b[i] - a[i]) * t;
  return out;
}

}  // namespace

Sample sample(std::span<const std::array<float, 4>> grid, float u, float v) {
  constexpr float kLast = static_cast<float>(kFogGridSide - 1);
  // Column centres lie 8 blocks in, hence the half: u = 1032 gives 64 exactly, and u = 1040 gives
  // 64.5, midway between columns 64 and 65.
  float px = std::clamp(u / 16.0f - 0.5f, 0.0f, kLast);
  float pz = std::clamp(v / 16.0f - 0.5f, 0.0f, kLast);
  // NaN slips through the clamp; it counts as the grid's first column.
  if (!(px >= 0.0f)) px = 0.0f;
  // Converting NaN to an unsigned integer is undefined, so this has to come before the casts.
  if (!(pz >= 0.0f)) pz = 0.0f;
  auto x0 = static_cast<uint32_t>(px), z0 = static_cast<uint32_t>(pz);
  float tx = px - static_cast<float>(x0), tz = pz - static_cast<float>(z0);
  // At the last column x0 + 1 would index past the row, so the edge column is blended with itself.
  uint32_t x1 = std::min(x0 + 1, kFogGridSide - 1), z1 = std::min(z0 + 1, kFogGridSide - 1);
  auto at = [&](uint32_t x, uint32_t z, uint32_t which) -> const std::array<float, 4>& {
    return grid[2 * (size_t{z} * kFogGridSide + x) + which];
  };
  auto bilinear = [&](uint32_t which) {
    return lerp(lerp(at(x0, z0, which), at(x1, z0, which), tx), lerp(at(x0, z1, which), at(x1, z1, which), tx), tz);
  };
  std::array<float, 4> first = bilinear(0);
  // Leaves before the divisions by density below. The thinnest column, visibility 65535, has about
  // 0.000046 and stays well above the limit.
  if (first[3] <= kNoDensity) return Sample{};
  std::array<float, 4> second = bilinear(1);
  float d = first[3];
  return Sample{{first[0] / d, first[1] / d, first[2] / d}, d, second[0] / d, second[1] / d};
}

Amount amount(const Sample& here, const Sample& there, float eye, float point, float distance) {
  float total = here.density + there.density;
  if (total <= kNoDensity) return Amount{};
  Amount out;
  for (int c = 0; c < 3; ++c) out.colour[c] = (here.colour[c] * here.density + there.colour[c] * there.density) / total;
  float top = (here.top * here.density + there.top * there.density) / total;
  // Keeps the band from turning inside out before fog_profile sees it.
  float bottom = std::min((here.bottom * here.density + there.bottom * there.density) / total, top);
  // Half the total is the mean density. With 0.05 at one end, none at the other and 40 level
  // blocks inside the band, the exponent is -1 and about 63% is hidden.
  out.hidden = 1.0f - std::exp(-0.5f * total * distance * fog_profile(eye, point, top, bottom));
  return out;
}

}  // namespace place_fog

bool PlaceFog::set_column(int32_t x, int32_t z, std::optional<FogColumn> column) {
  bool changed;
  if (!column) {
    changed = columns.erase({x, z}) != 0;
  } else {
    // try_emplace leaves an existing entry alone, so the old value can still be compared before it
    // is overwritten.
    auto [it, inserted] = columns.try_emplace({x, z}, *column);
    changed = inserted || it->second != *column;
    it->second = *column;
  }
  // Only ever raises the flag: an unchanged column must not cancel an earlier change still waiting
  // for a rebuild.
  dirty = dirty || changed;
  return changed;
}

void PlaceFog::rebuild(std::array<int32_t, 3> camera) {
  const float base = static_cast<float>(camera[1]) * 16.0f;
  auto height = [&](std::optional<int32_t> h, float absent) {
    if (!h) return absent;
    return std::clamp(static_cast<float>(*h) - base, -place_fog::kHeightLimit, place_fog::kHeightLimit);
  };
  constexpr int32_t kHalf = static_cast<int32_t>(kFogGridSide / 2);
  for (uint32_t z = 0; z < kFogGridSide; ++z) {
    for (uint32_t x = 0; x < kFogGridSide; ++x) {
      size_t index = 2 * (size_t{z} * kFogGridSide + x);
      // Chunk coordinates stay far inside 32 bits; the sum is taken wide regardless.
      auto cx = static_cast<int32_t>(int64_t{camera[0]} + x - kHalf);
      auto cz = static_cast<int32_t>(int64_t{camera[2]} + z - kHalf);
      auto it = columns.find({cx, cz});
      if (it == columns.end()) {
        // The grid vector is reused between rebuilds, so cells without a column must be zeroed or
        // they would keep old fog.
        grid[index] = {0, 0, 0, 0};
        grid[index + 1] = {0, 0, 0, 0};
        continue;
      }
      const FogColumn& c = it->second;
      float top = height(c.top, place_fog::kHeightLimit);
      float bottom = std::min(height(c.bottom, -place_fog::kHeightLimit), top);
      // exp(-3) is about 0.05, which is where the 95% comes from. Visibility 30 gives 0.1 per
      // block, and 0 is raised to 1 to avoid dividing by zero.
      float d = 3.0f / static_cast<float>(std::max<uint16_t>(c.visibility, 1));
      grid[index] = {c.colour[0] / 255.0f * d, c.colour[1] / 255.0f * d, c.colour[2] / 255.0f * d, d};
      grid[index + 1] = {top * d, bottom * d, 0, 0};
    }
  }
  camera_chunk = camera;
}

place_fog::Vectors Renderer::write_place_fog(ChunkPos camera, std::array<float, 3> local, float daylight) {
  PlaceFog& fog = place_fog;
  // Returns without touching dirty, so changes made meanwhile are still picked up on the first
  // call outside the fluid.
  if (fog.inside_fluid) return {};
  if (fog.columns.empty()) {
    // Forces a rebuild and upload once a column appears again.
    fog.uploaded = false;
    fog.dirty = false;
    return {};
  }
  std::array<int32_t, 3> chunk{camera.x, camera.y, camera.z};
  if (fog.dirty || !fog.uploaded || fog.camera_chunk != chunk) {
    fog.rebuild(chunk);
    gpu.queue.write_buffer(fog.buffer, 0, std::span<const std::array<float, 4>>(fog.grid));
    fog.uploaded = true;
    fog.dirty = false;
  }
  // The camera's column is cell 64, so the grid's corner lies 64 * 16 = 1024 blocks before that
  // chunk's own corner; at local x = 8 that is -1032 from the camera.
  float corner_x = -1024.0f - local[0], corner_z = -1024.0f - local[2];
  place_fog::Sample here = place_fog::sample(fog.grid, 1024.0f + local[0], 1024.0f + local[2]);
  place_fog::Vectors out;
  out.here = {here.colour[0], here.colour[1], here.colour[2], here.density};
  out.frame = {corner_x, corner_z, here.top, local[1]};
  // The 1 says that place fog is present; PostChain::write_uniforms tests this element when it
  // picks the fog shader.
  out.grid = {static_cast<float>(kFogGridSide), 1, daylight, here.bottom};
  return out;
}

}  // namespace varnok::client::render
