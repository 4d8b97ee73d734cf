// The first-person hands: boxes in the camera's own space, projected without a view matrix, shaded
// per face without the sun's direction (they turn with the camera) and lit by the light where
// the player stands, as the player's own figure is.
layout(std140, binding = BINDING(0, 0)) uniform View {
  mat4 projection;
  vec4 light;  // rgb multiplier; w unused
} view;

#ifdef STAGE_VERTEX
#define VARYING out
#else
#define VARYING in
#endif
layout(location = 0) VARYING vec2 v_uv;
layout(location = 1) flat VARYING vec4 v_tint;
layout(location = 2) flat VARYING float v_shade;
layout(location = 3) flat VARYING float v_textured;

#ifdef STAGE_VERTEX
layout(location = 0) in vec4 placement;  // centre; w the roll
layout(location = 1) in vec4 size;
layout(location = 2) in vec4 uv;
layout(location = 3) in vec4 tint;

#include "cube.glsl"
const float SHADES[6] = float[6](0.85, 0.85, 0.7, 0.7, 1.0, 0.55);

void vertex_main() {
  int index = gl_VertexID % 36;
  int face = index / 6;
  vec3 corner = CUBE[index];
  vec3 local = corner * size.xyz;
  float c = cos(placement.w), s = sin(placement.w);
  vec3 rolled = vec3(local.x * c - local.y * s, local.x * s + local.y * c, local.z);
  gl_Position = view.projection * vec4(rolled + placement.xyz, 1.0);
  v_shade = SHADES[face];
  v_textured = uv.z - uv.x > 0.0 ? 1.0 : 0.0;
  v_uv = mix(uv.xy, uv.zw, cube_face_coord(corner, face));
  v_tint = vec4(tint.rgb * view.light.rgb, tint.a);
}
#endif

#ifdef STAGE_FRAGMENT
layout(binding = BINDING(0, 1)) uniform sampler2D atlas;
layout(location = 0) out vec4 out_colour;

void fragment_main() {
  vec4 colour = v_tint;
  if (v_textured > 0.5) colour *= texture(atlas, v_uv);
  out_colour = vec4(colour.rgb * v_shade, colour.a);
}
#endif
