// The rainbow along a view direction, added to the sky. Needs the three rainbow vectors in `g`:
// rainbow (antisolar point, primary strength), rainbow_bands (radii and half-widths) and
// rainbow_light (secondary strength, horizon fade).

float rainbow_bump(float x) { return max(0.0, 1.0 - x * x); }

// The colour at s across one bow, 0 at its inner edge and 1 at its outer; no rim.
vec3 rainbow_band(float s) {
  if (s <= 0.0 || s >= 1.0) return vec3(0.0);
  float edge = smoothstep(0.0, 0.2, s) * (1.0 - smoothstep(0.8, 1.0, s));
  return vec3(rainbow_bump((s - 0.82) / 0.32) + 0.3 * rainbow_bump(s / 0.18), rainbow_bump((s - 0.5) / 0.3),
              rainbow_bump((s - 0.18) / 0.3)) * edge;
}

vec3 rainbow_light_along(vec3 direction) {
  if (g.rainbow.w <= 0.0) return vec3(0.0);
  float angle = acos(clamp(dot(direction, g.rainbow.xyz), -1.0, 1.0));
  vec4 b = g.rainbow_bands;
  vec3 inner = rainbow_band((angle - (b.x - b.y)) / (2.0 * b.y));
  // The secondary's colours run the other way.
  vec3 outer = rainbow_band(1.0 - (angle - (b.z - b.w)) / (2.0 * b.w));
  float above = smoothstep(0.0, g.rainbow_light.y, direction.y);
  return (inner * g.rainbow.w + outer * g.rainbow_light.x) * above;
}
