// The interface's meshes: positions in points, colours premultiplied (RGBA8), textures
// premultiplied; blended with (One, OneMinusSrcAlpha).
layout(std140, binding = BINDING(0, 0)) uniform Screen {
  vec2 size_in_points;
  uint linear_target;  // 1: the target is sRGB and blends in linear light
  uint unused;
};

#ifdef STAGE_VERTEX
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 colour;
layout(location = 0) out vec2 v_uv;
layout(location = 1) out vec4 v_colour;
void vertex_main() {
  gl_Position = vec4(2.0 * position.x / size_in_points.x - 1.0, 1.0 - 2.0 * position.y / size_in_points.y, 0.0, 1.0);
  v_uv = uv;
  // Anti-aliased edges fade to alpha 0 with the colour channels kept; premultiplied, a colour of
  // alpha 0 is all zeros, so the fringe fades out instead of adding light.
  v_colour = colour.a == 0.0 ? vec4(0.0) : colour;
}
#endif

#ifdef STAGE_FRAGMENT
layout(binding = BINDING(1, 0)) uniform sampler2D picture;
layout(location = 0) in vec2 v_uv;
layout(location = 1) in vec4 v_colour;
layout(location = 0) out vec4 out_colour;

vec3 srgb_to_linear(vec3 c) {
  return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), greaterThan(c, vec3(0.04045)));
}

void fragment_main() {
  vec4 c = v_colour * texture(picture, v_uv);
  if (linear_target == 1u && c.a > 0.0) c.rgb = srgb_to_linear(clamp(c.rgb / c.a, 0.0, 1.0)) * c.a;
  out_colour = c;
}
#endif
