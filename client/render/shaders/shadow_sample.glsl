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
  // Nine filtered comparisons one texel apart, each weighing the 2 x 2 texels around its point
  // by the point's fraction f, together weigh the 4 x 4 texels around uv by (1 - f, 1, 1, f) on
  // each axis: four gathers of four comparisons each give the same sum.
  vec2 size = vec2(textureSize(shadow_cascades, 0).xy);
  vec2 texel = uv * size - 0.5;
  vec2 base = floor(texel);
  vec2 f = texel - base;
  vec2 lo = base / size;
  vec2 hi = (base + 2.0) / size;
  float layer = float(cascade);
  // Components: (left, bottom), (right, bottom), (right, top), (left, top), bottom the larger v.
  vec4 a = textureGather(shadow_cascades, vec3(lo.x, lo.y, layer), p.z);
  vec4 b = textureGather(shadow_cascades, vec3(hi.x, lo.y, layer), p.z);
  vec4 c = textureGather(shadow_cascades, vec3(lo.x, hi.y, layer), p.z);
  vec4 d = textureGather(shadow_cascades, vec3(hi.x, hi.y, layer), p.z);
  // Rows of four comparisons from the top (smallest v), left to right.
  vec4 row0 = vec4(a.w, a.z, b.w, b.z);
  vec4 row1 = vec4(a.x, a.y, b.x, b.y);
  vec4 row2 = vec4(c.w, c.z, d.w, d.z);
  vec4 row3 = vec4(c.x, c.y, d.x, d.y);
  vec4 across = vec4(1.0 - f.x, 1.0, 1.0, f.x);
  float sum = dot(row0, across) * (1.0 - f.y) + dot(row1, across) + dot(row2, across) + dot(row3, across) * f.y;
  float shadowed = sum / 9.0 * band;
  float far = g.cascade_far.z;
  float fade = 1.0 - smoothstep((1.0 - CASCADE_FADE) * far, far, dist);
  return mix(band, shadowed, fade);
}
