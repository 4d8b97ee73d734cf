// Blob shadows: soft dark discs under bodies, built from tiles that each lie flat on the ground
// under their own column, so the shadow follows uneven ground while its rim stays round.
#include "globals.glsl"

#ifdef STAGE_VERTEX
#define VARYING out
#else
#define VARYING in
#endif
layout(location = 0) VARYING vec2 v_disc;
layout(location = 1) flat VARYING float v_opacity;

#ifdef STAGE_VERTEX
layout(location = 0) in vec4 centre;  // camera-relative; w the tile's half-width in disc radii
layout(location = 1) in vec4 shape;   // x half-width in blocks, y opacity, zw offset in disc radii

const vec2 CORNERS[6] = vec2[6](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, -1.0), vec2(1.0, 1.0),
                                vec2(-1.0, 1.0));

void vertex_main() {
  vec2 corner = CORNERS[gl_VertexID % 6];
  vec3 position = centre.xyz + vec3(corner.x * shape.x, 0.0, corner.y * shape.x);
  gl_Position = g.view_projection * vec4(position, 1.0);
  v_disc = shape.zw + corner * centre.w;
  v_opacity = shape.y;
}
#endif

#ifdef STAGE_FRAGMENT
layout(location = 0) out vec4 out_colour;

void fragment_main() {
  float falloff = 1.0 - smoothstep(0.35, 1.0, length(v_disc));
  float alpha = v_opacity * falloff * falloff;
  if (alpha <= 0.001) discard;
  out_colour = vec4(0.0, 0.0, 0.0, alpha);
}
#endif
