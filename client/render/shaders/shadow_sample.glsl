// The sun's shadow from the three cascades (group 1), with a 3 x 3 comparison filter, a normal
// bias growing at grazing angles and a fade at the far end of the shadow range.
// Needs globals.glsl and lighting.glsl.

layout(binding = BINDING(1, 0)) uniform sampler2DArrayShadow shadow_cascades;

float cascaded_shadow(vec3 position, vec3 normal, float dist) {
  float facing = dot(normal, -g.sun_direction.xyz);
  if (facing <= 0.0) return 0.0;
  float band = smoothstep(0.0, TERMINATOR, facing);
  if (dist > g.cascade_far.z) return band;
  int cascade = dist > g.cascade_far.y ? 2 : (dist > g.cascade_far.x ? 1 : 0);
  float slope = min(1.0 / max(facing, 0.05), 4.0);
  float bias = g.shadow_texel[cascade] * NORMAL_BIAS_TEXELS * slope;
  vec4 clip = g.light_view_projection[cascade] * vec4(position + normal * bias, 1.0);
  vec3 p = clip.xyz / clip.w;
  vec2 uv = vec2(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5);
  // No shadow information counts as lit.
  if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0))) || p.z > 1.0) return band;
  float sum = 0.0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      vec2 at = uv + vec2(dx, dy) * g.cascade_far.w;
      sum += texture(shadow_cascades, vec4(at, float(cascade), p.z));
    }
  }
  float shadowed = sum / 9.0 * band;
  float far = g.cascade_far.z;
  float fade = 1.0 - smoothstep((1.0 - CASCADE_FADE) * far, far, dist);
  return mix(band, shadowed, fade);
}
