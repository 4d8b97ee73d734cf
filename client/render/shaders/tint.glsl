// The material colour field: an integer lattice hash, one octave of value noise over it and
// the per-cell brightness grain. Integers keep a point's value across frames and camera moves.

float tint_hash(ivec3 p) {
  uvec3 u = uvec3(p);
  uint h = u.x * 0x9E3779B9u;
  h = (h ^ (u.y * 0x85EBCA6Bu)) * 0xC2B2AE35u;
  h = (h ^ (u.z * 0x27D4EB2Fu)) * 0x165667B1u;
  h ^= h >> 15;
  h *= 0x2545F491u;
  h ^= h >> 13;
  return float(h & 0xFFFFFFu) / 16777215.0;
}

float tint_noise(vec3 p) {
  vec3 base = floor(p);
  vec3 f = p - base;
  vec3 w = f * f * f * (f * (f * 6.0 - 15.0) + 10.0);
  ivec3 b = ivec3(base);
  float x00 = mix(tint_hash(b), tint_hash(b + ivec3(1, 0, 0)), w.x);
  float x10 = mix(tint_hash(b + ivec3(0, 1, 0)), tint_hash(b + ivec3(1, 1, 0)), w.x);
  float x01 = mix(tint_hash(b + ivec3(0, 0, 1)), tint_hash(b + ivec3(1, 0, 1)), w.x);
  float x11 = mix(tint_hash(b + ivec3(0, 1, 1)), tint_hash(b + ivec3(1, 1, 1)), w.x);
  return mix(mix(x00, x10, w.y), mix(x01, x11, w.y), w.z);
}

const float CELL_VARIATION = 0.05;

// Half a cell back along the normal lands inside the cell the face belongs to, so every face
// of a cell reads the same value.
float cell_variation(vec3 position, vec3 normal) {
  ivec3 cell = ivec3(floor((position - normal / 6.0) * 3.0));
  return 1.0 + (tint_hash(cell) * 2.0 - 1.0) * CELL_VARIATION;
}
