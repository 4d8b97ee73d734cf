// The star field's light along a view direction: the sky's octahedral map picks one bin, and
// only that bin's stars are asked. Needs `g.stars` (x visibility, y and z the cosine and sine of
// the day's turn). The two buffers sit at different bindings in the deck and the post shader.

#ifndef STAR_BINS_BINDING
#define STAR_BINS_BINDING BINDING(0, 3)
#define STAR_LIST_BINDING BINDING(0, 4)
#endif
layout(std430, binding = STAR_BINS_BINDING) readonly buffer StarBins { uvec2 star_bins[]; };
layout(std430, binding = STAR_LIST_BINDING) readonly buffer StarList { uvec4 star_list[]; };

const int STAR_BINS_PER_AXIS = 32;

vec2 oct_encode(vec3 d) {
  vec2 p = d.xy / (abs(d.x) + abs(d.y) + abs(d.z));
  if (d.z < 0.0) {
    vec2 s = vec2(p.x >= 0.0 ? 1.0 : -1.0, p.y >= 0.0 ? 1.0 : -1.0);
    p = (1.0 - abs(p.yx)) * s;
  }
  return p * 0.5 + 0.5;
}

vec3 stars_along(vec3 direction, float pixel) {
  float visibility = g.stars.x;
  if (visibility <= 0.0) return vec3(0.0);
  // The world turns under the catalogue about the z axis.
  float c = g.stars.y, s = g.stars.z;
  vec3 d = vec3(direction.x * c - direction.y * s, direction.y * c + direction.x * s, direction.z);
  vec2 uv = clamp(oct_encode(d), vec2(0.0), vec2(0.99999));
  ivec2 cell = clamp(ivec2(floor(uv * float(STAR_BINS_PER_AXIS))), ivec2(0), ivec2(STAR_BINS_PER_AXIS - 1));
  int bin = min(cell.y * STAR_BINS_PER_AXIS + cell.x, star_bins.length() - 1);
  uvec2 entry = star_bins[bin];
  uint total = uint(star_list.length());
  uint last = min(entry.x + min(entry.y, 64u), total);
  // A star is a point: about a pixel wide whatever the resolution.
  float core = max(0.0016, pixel * 0.9);
  vec3 sum = vec3(0.0);
  for (uint i = entry.x; i < last; ++i) {
    uvec4 raw = star_list[i];
    vec3 star = uintBitsToFloat(raw.xyz);
    if (dot(d, star) <= 0.0) continue;
    float off = length(cross(d, star));
    float brightness = float(raw.w & 0xFFFFu) / 65535.0;
    float warmth = float(raw.w >> 16u) / 65535.0;
    float radius = core * (1.0 + 1.5 * brightness);
    float point = 1.0 - smoothstep(0.0, radius, off);
    float halo = 1.0 - smoothstep(0.0, 4.0 * radius, off);
    vec3 colour = mix(vec3(0.70, 0.80, 1.0), vec3(1.0, 0.86, 0.66), warmth);
    sum += colour * brightness * (point + 0.12 * halo * halo);
  }
  return sum * visibility;
}
