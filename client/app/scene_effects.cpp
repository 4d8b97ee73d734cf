// The frame's scene, last: precipitation falling around the camera, the
// particles moved and turned into sprites with the badges over entities, and
// the lightning ribbons.
#include <algorithm>
#include <cmath>

#include "client/app/app.h"
#include "client/app/scene.h"
#include "client/render/lightning.h"
#include "core/text.h"

namespace varnok::client {

namespace {

// Precipitation leaves a quarter of the particle list to bursts.
constexpr std::size_t kMaxDrops = 6144;
constexpr float kBadgeHead = 1.8f;  // blocks, without a collider

}  // namespace

void App::scene_particles(const SceneFrame& frame) {
  // Precipitation: the rate eases toward the server's (the frame's upkeep
  // advances the ease with every other), and the fractions of a drop carry
  // over so that slow rates still fall.
  PrecipitationState& rain = weather.precipitation;
  if (rain.emitter) {
    const float rate = rain.rate.shown();
    float total = frame.dt * rate + rain.carry;
    if (!std::isfinite(total)) total = 0;
    const int32_t n = total >= 1.0f ? saturating_cast<int32_t>(std::floor(total)) : 0;
    rain.carry = total - static_cast<float>(n);
    const wire::PrecipitationEmitter emitter = *rain.emitter;
    if (!(rain.rate.elapsed < rain.rate.duration) && !(rain.rate.target > 0.0f)) {
      rain.emitter.reset();
      rain.carry = 0;
    }
    const std::size_t alive = particles.list.size();
    const std::size_t room = alive >= kMaxDrops ? 0 : kMaxDrops - alive;
    const std::size_t count = n >= 1 ? std::min<std::size_t>({static_cast<std::size_t>(n), 65535, room}) : 0;
    if (count > 0) {
      std::array<double, 3> at = frame.camera;
      if (std::isfinite(emitter.above)) at[1] += emitter.above;
      const BlockPos block{floor_div(saturating_cast<int32_t>(std::floor(at[0] * 3.0)), kBlockCells),
                           floor_div(saturating_cast<int32_t>(std::floor(at[1] * 3.0)), kBlockCells),
                           floor_div(saturating_cast<int32_t>(std::floor(at[2] * 3.0)), kBlockCells)};
      const auto [light, sun] = burst_light(block);
      wire::ParticleBurst drops = emitter.burst;
      drops.count = static_cast<uint16_t>(count);
      drops.position = at;
      particles.emit_burst(drops, light, sun);
    }
  }

  // Every particle moves and ages; those whose life is over or that hit
  // something are gone.
  std::vector<Particle>& list = particles.list;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!Particles::step_particle(frame.dt, world.chunks, tables.passable, list[i])) continue;
    if (kept != i) list[kept] = std::move(list[i]);
    ++kept;
  }
  list.resize(kept);

  std::vector<render::ParticleDraw> sprites;
  sprites.reserve(list.size());
  for (const Particle& p : list) {
    render::ParticleDraw d;
    const std::array<float, 3> at = frame.relative(p.position);
    d.centre = {at[0], at[1], at[2], p.size};
    // A particle fades out over the second half of its life.
    const float fade = std::min(1.0f, std::max(0.0f, 2.0f * (1.0f - p.age / std::max(p.lifetime, 1.1920929e-07f))));
    d.colour = {p.colour[0], p.colour[1], p.colour[2], p.colour[3] * fade};
    d.sky = p.light;
    if (p.picture) d.picture = ContentHash{*p.picture};
    sprites.push_back(d);
  }

  // Badges: expired ones go, the rest draw a row of icons over their entity,
  // across the view, fading over the last fifth of their time.
  std::erase_if(pushed.badges, [&](const auto& entry) { return entry.second.expiry <= frame.now; });
  const std::array<float, 3> right = view_right(yaw, pitch);
  // The renderer draws the first kCapacity sprites: badges fill what the
  // particles leave, nearest first, and no icon is built that would not be drawn.
  std::size_t room = render::ParticlePass::kCapacity - std::min<std::size_t>(sprites.size(), render::ParticlePass::kCapacity);
  struct Shown {
    float distance;
    const Badge* badge;
    const SceneEntity* entity;
  };
  std::vector<Shown> shown;
  if (room > 0) {
    for (const auto& [id, badge] : pushed.badges) {
      const SceneEntity* e = frame.entity(id);
      if (e == nullptr || !e->sample || badge.count == 0) continue;
      const std::array<float, 3> rel = frame.relative(e->feet);
      shown.push_back({rel[0] * rel[0] + rel[1] * rel[1] + rel[2] * rel[2], &badge, e});
    }
  }
  // Each badge draws one icon at least, so at most `room` of them can be drawn.
  const auto nearer = [](const Shown& a, const Shown& b) { return a.distance < b.distance; };
  if (shown.size() > room) {
    std::nth_element(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(room), shown.end(), nearer);
    shown.resize(room);
  }
  std::sort(shown.begin(), shown.end(), nearer);
  for (const Shown& s : shown) {
    if (room == 0) break;
    const Badge& badge = *s.badge;
    const SceneEntity* e = s.entity;
    const float remaining = session_seconds(badge.expiry - frame.now);
    const float fade = std::min(1.0f, remaining / (std::max(0.001f, badge.seconds) * 0.2f));
    const float head = e->record->collider ? e->record->collider->height / 3.0f : kBadgeHead;
    const std::array<float, 4> colour{badge.colour[0] / 255.0f, badge.colour[1] / 255.0f, badge.colour[2] / 255.0f,
                                      badge.colour[3] / 255.0f * fade};
    const float step = badge.size * 1.05f;
    const uint32_t icons = static_cast<uint32_t>(std::min<std::size_t>(badge.count, room));
    room -= icons;
    for (uint32_t i = 0; i < icons; ++i) {
      const float offset = static_cast<float>(i) * step - static_cast<float>(badge.count - 1) * 0.5f * step;
      std::array<double, 3> at = e->feet;
      for (int a = 0; a < 3; ++a) at[a] += static_cast<double>(right[a] * offset);
      at[1] += static_cast<double>(head + badge.size * 0.75f);
      const std::array<float, 3> rel = frame.relative(at);
      render::ParticleDraw d;
      d.centre = {rel[0], rel[1], rel[2], badge.size};
      d.colour = colour;
      d.sky = 1.0f;
      d.picture = ContentHash{badge.picture};
      sprites.push_back(d);
    }
  }
  make_particle_textures(sprites);
  renderer_.upload_particles(sprites);
}

void App::make_particle_textures(std::span<const render::ParticleDraw> sprites) {
  ++particle_frames_;
  next_picture_frame();
  std::size_t made = 0;
  const ContentHash* last = nullptr;
  for (const render::ParticleDraw& d : sprites) {
    if (!d.picture || (last != nullptr && *last == *d.picture)) continue;
    last = &*d.picture;
    if (auto shown = particle_shown_.find(*d.picture); shown != particle_shown_.end()) {
      shown->second = particle_frames_;
      continue;
    }
    if (made >= kParticleTexturesPerFrame) continue;
    const ui::RgbaImage* image = pictures.image(*d.picture);
    if (image == nullptr) continue;
    const uint64_t bytes = image->rgba.size();
    if (!picture_budget_allows(bytes)) continue;
    // The texture is counted on the GPU, by the device: it must fit the particle pictures'
    // part of the session's share (pictures not shown this frame give way, longest unseen
    // first), and the share itself.
    if (bytes > kMaxParticleTextureBytes || !make_particle_room(bytes)) continue;
    if (!gpu_room(bytes, false)) {
      refuse_for_gpu("a particle picture");
      continue;
    }
    picture_owed_ += bytes;
    particle_texture_bytes_ += bytes;
    ++made;
    // The pass blends straight colours; the interface keeps the picture premultiplied.
    renderer_.set_particle_picture(*d.picture, texture::Image{ui::straightened(image->rgba), image->width, image->height});
    particle_textures.emplace(*d.picture, bytes);
    particle_shown_.emplace(*d.picture, particle_frames_);
  }
}

bool App::make_particle_room(uint64_t bytes) {
  const auto fits = [&] { return particle_texture_bytes_ + bytes <= kMaxParticleTextureBytes; };
  return fits() || let_particle_pictures_go(fits);
}

void App::scene_lightning(const SceneFrame& frame) {
  std::vector<render::LightningRibbon> ribbons;
  for (const Bolt& bolt : bolts) {
    LightningSpec spec;
    spec.from = bolt.fields.from;
    spec.to = bolt.fields.to;
    spec.seed = bolt.fields.seed;
    spec.colour = bolt.fields.colour;
    spec.width = bolt.fields.width;
    spec.branches = bolt.fields.branches;
    spec.ticks = bolt.fields.ticks;
    // The flash curve runs in ticks.
    render::lightning_instances(spec, bolt.path, bolt.age / kTickSeconds, frame.relative(bolt.fields.from), ribbons);
  }
  renderer_.upload_lightning(ribbons);
}

}  // namespace varnok::client
