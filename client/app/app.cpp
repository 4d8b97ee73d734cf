/*
 * Logs and queues the session's notices, and tests a chunk's bounding sphere against an elliptical
 * view around the camera.
 */
#include "client/app/app.h"

#include <cmath>

#include "core/log.h"
#include "core/script/hud_vm.h"

namespace varnok::client {

namespace {
constexpr const char* kTarget = "client::app";
// A little over the half-diagonal of a chunk, 8 * sqrt(3) blocks.
constexpr float kChunkRadius = 13.86f;
}  // namespace

void App::notify(std::string text, bool at_info) {
  if (at_info) {
    log::info(kTarget, text);
  } else {
    log::warn(kTarget, text);
  }
  // The text is moved only here, after the log calls have read it.
  notices.push_back(Notice{std::move(text), session_time()});
  while (notices.size() > kMaxNotices) notices.pop_front();
}

bool App::chunk_out_of_range(ChunkPos pos) const {
  if (!fog_radii) return false;
  const auto [horizontal, vertical] = *fog_radii;
  // Negated so that a NaN radius, like zero, puts nothing out of range.
  if (!(horizontal > 0.0f) || !(vertical > 0.0f)) return false;
  auto axis = [](int32_t p, int32_t shift, int32_t camera, float offset) {
    // Widened to 64 bits first, so far-apart positions cannot overflow.
    const double chunks = static_cast<double>(int64_t{p} + shift - camera);
    return static_cast<float>(chunks * 16.0 - static_cast<double>(offset)) + 8.0f;
  };
  const float dx = axis(pos.x, origin_shift.x, camera_chunk.x, camera_offset[0]);
  const float dy = axis(pos.y, origin_shift.y, camera_chunk.y, camera_offset[1]);
  const float dz = axis(pos.z, origin_shift.z, camera_chunk.z, camera_offset[2]);
  const float a = std::max(std::sqrt(dx * dx + dz * dz) - kChunkRadius, 0.0f);
  // Unclamped, a negative gap would square to a positive one: dy 0 with vertical radius 10 would
  // give 1.92, out of range.
  const float b = std::max(std::abs(dy) - kChunkRadius, 0.0f);
  const float ha = a / horizontal;
  const float vb = b / vertical;
  return ha * ha + vb * vb > 1.0f;
}

}  // namespace varnok::client
