#include "core/sky.h"

#include <algorithm>

namespace varnok {

namespace {

void write_rgb(wire::Writer& w, const std::array<float, 3>& c) {
  for (float f : c) w.write_f32(f);
}

Result<std::array<float, 3>, wire::WireError> read_rgb(wire::Reader& r) {
  std::array<float, 3> c;
  for (float& f : c) f = VARNOK_TRY(r.read_f32());
  return c;
}

}  // namespace

void SkyKeyframe::encode(wire::Writer& w) const {
  w.write_f32(time);
  write_rgb(w, sky);
  write_rgb(w, sun);
  w.write_f32(intensity);
  w.write_f32(grade.exposure);
  write_rgb(w, grade.tint);
  write_rgb(w, grade.offset);
  w.write_f32(grade.contrast);
  w.write_f32(grade.saturation);
  w.write_f32(grade.gamma);
  w.write_f32(stars);
}

Result<SkyKeyframe, wire::WireError> SkyKeyframe::decode(wire::Reader& r) {
  if (r.remaining() < kEncodedSize) return wire::WireError::malformed();
  SkyKeyframe k;
  k.time = VARNOK_TRY(r.read_f32());
  k.sky = VARNOK_TRY(read_rgb(r));
  k.sun = VARNOK_TRY(read_rgb(r));
  k.intensity = VARNOK_TRY(r.read_f32());
  k.grade.exposure = VARNOK_TRY(r.read_f32());
  k.grade.tint = VARNOK_TRY(read_rgb(r));
  k.grade.offset = VARNOK_TRY(read_rgb(r));
  k.grade.contrast = VARNOK_TRY(r.read_f32());
  k.grade.saturation = VARNOK_TRY(r.read_f32());
  k.grade.gamma = VARNOK_TRY(r.read_f32());
  k.stars = VARNOK_TRY(r.read_f32());
  return k;
}

void DomainSkySpec::encode(wire::Writer& w) const {
  w.write_list_len(keyframes.size());
  for (const SkyKeyframe& k : keyframes) k.encode(w);
  write_rgb(w, cave_fog);
}

Result<DomainSkySpec, wire::WireError> DomainSkySpec::decode(wire::Reader& r) {
  uint64_t count = VARNOK_TRY(r.read_list_len());
  DomainSkySpec spec;
  // A corrupt count costs no memory beyond what the bytes left could hold.
  uint64_t room = std::min<uint64_t>({count, r.remaining() / SkyKeyframe::kEncodedSize,
                                      wire::kReserveCapBytes / sizeof(SkyKeyframe)});
  spec.keyframes.reserve(static_cast<size_t>(room));
  for (uint64_t i = 0; i < count; ++i) spec.keyframes.push_back(VARNOK_TRY(SkyKeyframe::decode(r)));
  spec.cave_fog = VARNOK_TRY(read_rgb(r));
  return spec;
}

}  // namespace varnok
