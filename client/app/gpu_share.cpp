// What the server sends that becomes GPU textures and buffers outside the meshes: the atlas,
// models, their skins and pictures, each charged against the session's GPU share before it is
// made. What has no place and must be drawn (the atlas, models and skins) makes the farthest
// meshes give way; pictures only make other pictures give way, those longest unseen first.
#include <algorithm>
#include <utility>
#include <vector>

#include "client/app/app.h"
#include "core/log.h"

namespace varnok::client {

namespace {
constexpr const char* kTarget = "client::app";
}  // namespace

void App::next_picture_frame() {
  ++picture_frame_;
  picture_owed_ -= std::min(picture_owed_, kPictureBytesPerFrame);
  // Last frame's interface pass has put its textures on the device and let go of the others.
  ui_pictures_made_ = 0;
  ui_pictures_gone_ = 0;
}

bool App::picture_budget_allows(uint64_t bytes) const {
  // A picture larger than a frame's budget is made once the last is paid for, so its cost is
  // spread over the frames after.
  return picture_owed_ == 0 || bytes <= kPictureBytesPerFrame - std::min(picture_owed_, kPictureBytesPerFrame);
}

bool App::charge_interface_picture(uint64_t bytes, uint64_t pass) {
  if (pass != ui_picture_pass_) {
    ui_picture_pass_ = pass;
    // An interface pass with no scene prepared since the last is a frame of its own.
    if (picture_frame_ == ui_picture_frame_) next_picture_frame();
    ui_picture_frame_ = picture_frame_;
  }
  if (!picture_budget_allows(bytes)) return false;
  if (!gpu_room(bytes, false)) {
    refuse_for_gpu("a picture");
    return false;
  }
  picture_owed_ += bytes;
  ui_pictures_made_ += bytes;
  return true;
}

bool App::gpu_room(uint64_t bytes, bool meshes) {
  if (!net_) return true;
  const uint64_t limit = net_->content_total().gpu_limit();
  const auto used = [&] {
    const uint64_t held = renderer_.gpu_bytes() + ui_pictures_made_;
    return held - std::min(held, ui_pictures_gone_);
  };
  const auto fits = [&] {
    const uint64_t u = used();
    return u <= limit && bytes <= limit - u;
  };
  if (fits()) return true;
  if (let_particle_pictures_go(fits)) return true;
  if (ui_picture_pass_ != UINT64_MAX) {
    const uint64_t u = used();
    const uint64_t short_by = u + bytes > limit ? u + bytes - limit : 0;
    ui_pictures_gone_ += pictures.let_go_undrawn(ui_picture_pass_, short_by);
    if (fits()) return true;
  }
  if (meshes) {
    const uint64_t held = ui_pictures_made_ - std::min(ui_pictures_made_, ui_pictures_gone_);
    (void)renderer_.make_gpu_room(bytes + held);
    collect_turned_away();
  }
  return fits();
}

bool App::let_particle_pictures_go(const std::function<bool()>& enough) {
  std::vector<std::pair<uint64_t, ContentHash>> unseen;
  for (const auto& [hash, frame] : particle_shown_) {
    if (frame != particle_frames_) unseen.emplace_back(frame, hash);
  }
  std::sort(unseen.begin(), unseen.end());
  for (const auto& [frame, hash] : unseen) {
    auto it = particle_textures.find(hash);
    particle_texture_bytes_ -= std::min(particle_texture_bytes_, it->second);
    particle_textures.erase(it);
    particle_shown_.erase(hash);
    renderer_.forget_particle_picture(hash);
    if (enough()) return true;
  }
  return false;
}

void App::refuse_for_gpu(const std::string& what) {
  ++gpu_refused;
  ++gpu_refused_untold_;
  const Clock::time_point now = clock();
  if (!gpu_refused_told_at_ || now < *gpu_refused_told_at_ || now - *gpu_refused_told_at_ >= kGpuRefusedEvery) {
    log::warn(kTarget, "what the server sent did not fit the session's share of the GPU and is not drawn",
              {{"last", what}, {"refused", std::to_string(gpu_refused_untold_)}});
    gpu_refused_told_at_ = now;
    gpu_refused_untold_ = 0;
  }
  if (!gpu_refusal_noticed_) {
    gpu_refusal_noticed_ = true;
    notify("this server sends more than this client's graphics memory holds for it: some of its models, pictures or "
           "block textures are not drawn");
  }
}

}  // namespace varnok::client
