/*
 * Turns sky records into wire bytes and back, wraps times into one day and bounds cloud settings.
 * A domain's sky is written as a count, that many fixed-size keyframes and a fog colour, and
 * decoding passes the first read error up to the caller. The format carries no field tags, so each
 * encode and its decode must keep the same field order.
 */
#include "core/sky.h"

#include <algorithm>
#include <cmath>

#include "core/clamp.h"

namespace varnok {

namespace {

// Three bare floats with no length in front; read_rgb relies on exactly three.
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
  // Refuses a truncated keyframe before any field is read. The size must stay equal to what encode
  // writes.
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
  // The cap limits the reservation, not the loop. With 760 bytes left and a count of a million, at
  // most 10 keyframes are reserved, and the eleventh decode fails as malformed.
  spec.keyframes.reserve(static_cast<size_t>(room));
  for (uint64_t i = 0; i < count; ++i) spec.keyframes.push_back(VARNOK_TRY(SkyKeyframe::decode(r)));
  spec.cave_fog = VARNOK_TRY(read_rgb(r));
  return spec;
}

float wrap_day_fraction(float time) {
  // fmod keeps the sign of its input, so -1.25 gives -0.25, which the next line lifts to 0.75.
  float f = std::fmod(time, 1.0f);
  if (f < 0.0f) f += 1.0f;
  // A remainder a hair below zero rounds up to 1 when 1 is added; that is the
  // start of the next day.
  if (f >= 1.0f) f = 0.0f;
  return f;
}

CloudSpec CloudSpec::clamp() const {
  CloudSpec out = *this;
  out.base = clamp_finite(base, -30000.0f, 30000.0f, 256.0f);
  out.thickness = clamp_finite(thickness, 0.0f, 1024.0f, 64.0f);
  out.cell = clamp_finite(cell, 1.0f, 64.0f, 8.0f);
  // Zero is raised to 1 and large values come down to 4, so 9 becomes 4.
  out.detail = detail == 0 ? uint8_t{1} : std::min<uint8_t>(detail, 4);
  // Zero is excluded from this range, so zero, negative and non-finite values all take 1/600,
  // while 5 comes down to 1.
  out.frequency = std::isfinite(frequency) && frequency > 0.0f ? std::min(frequency, 1.0f) : 1.0f / 600.0f;
  out.octaves = octaves == 0 ? uint8_t{1} : std::min<uint8_t>(octaves, 6);
  out.towers = clamp_finite(towers, 0.0f, 1.0f, 0.0f);
  out.drift_x = clamp_finite(drift_x, -64.0f, 64.0f, 0.0f);
  out.drift_z = clamp_finite(drift_z, -64.0f, 64.0f, 0.0f);
  out.evolve = clamp_finite(evolve, -1.0f, 1.0f, 0.0f);
  for (float& c : out.colour) c = clamp_finite(c, 0.0f, 2.0f, 1.0f);
  for (float& c : out.shade) c = clamp_finite(c, 0.0f, 2.0f, 0.5f);
  return out;
}

}  // namespace varnok
