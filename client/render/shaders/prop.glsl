// Props: boxes showing a block or an item, a held stack on a rig or a dropped stack. The cube
// comes from the vertex index; each instance carries its model matrix and atlas rectangle.
#include "globals.glsl"

layout(binding = BINDING(0, 1)) uniform sampler2D atlas;

#ifdef STAGE_VERTEX
#define VARYING out
#else
#define VARYING in
#endif
layout(location = 0) VARYING vec2 v_uv;
layout(location = 1) VARYING vec3 v_normal;
layout(location = 2) VARYING float v_distance;
layout(location = 3) flat VARYING float v_alpha_test;

#ifdef STAGE_VERTEX
layout(location = 0) in vec4 column0;
layout(location = 1) in vec4 column1;
layout(location = 2) in vec4 column2;
layout(location = 3) in vec4 column3;
layout(location = 4) in vec4 uv;
layout(location = 5) in vec4 flags;

// Six faces of two counter-clockwise triangles seen from outside: +z, -z, +x, -x, +y, -y.
const vec3 CUBE[36] = vec3[36](
    vec3(-1, -1, 1), vec3(1, -1, 1), vec3(1, 1, 1), vec3(-1, -1, 1), vec3(1, 1, 1), vec3(-1, 1, 1),
    vec3(1, -1, -1), vec3(-1, -1, -1), vec3(-1, 1, -1), vec3(1, -1, -1), vec3(-1, 1, -1), vec3(1, 1, -1),
    vec3(1, -1, 1), vec3(1, -1, -1), vec3(1, 1, -1), vec3(1, -1, 1), vec3(1, 1, -1), vec3(1, 1, 1),
    vec3(-1, -1, -1), vec3(-1, -1, 1), vec3(-1, 1, 1), vec3(-1, -1, -1), vec3(-1, 1, 1), vec3(-1, 1, -1),
    vec3(-1, 1, 1), vec3(1, 1, 1), vec3(1, 1, -1), vec3(-1, 1, 1), vec3(1, 1, -1), vec3(-1, 1, -1),
    vec3(-1, -1, -1), vec3(1, -1, -1), vec3(1, -1, 1), vec3(-1, -1, -1), vec3(1, -1, 1), vec3(-1, -1, 1));
const vec3 NORMALS[6] = vec3[6](vec3(0, 0, 1), vec3(0, 0, -1), vec3(1, 0, 0), vec3(-1, 0, 0), vec3(0, 1, 0),
                                vec3(0, -1, 0));

void vertex_main() {
  int index = gl_VertexID % 36;
  int face = index / 6;
  vec3 corner = CUBE[index];
  vec2 face_coord = face < 2 ? corner.xy : (face < 4 ? corner.zy : corner.xz);
  face_coord = face_coord * 0.5 + 0.5;
  mat4 model = mat4(column0, column1, column2, column3);
  vec4 position = model * vec4(corner, 1.0);
  gl_Position = g.view_projection * position;
  v_normal = normalize((model * vec4(NORMALS[face], 0.0)).xyz);
  v_distance = length(position.xyz);
  v_uv = mix(uv.xy, uv.zw, face_coord);
  v_alpha_test = flags.x;
}
#endif

#ifdef STAGE_FRAGMENT
layout(location = 0) out vec4 out_colour;

void fragment_main() {
  // Lit like a figure: a prop has no propagated light of its own.
  float wrapped = clamp(dot(v_normal, -g.sun_direction.xyz) * 0.5 + 0.5, 0.0, 1.0);
  vec3 light = g.sun_colour.rgb * g.sun_intensity * wrapped + g.sky_colour.rgb * g.ambient;
  vec4 texel = texture(atlas, v_uv);
  if (v_alpha_test > 0.5 && texel.a < 0.5) discard;
  vec3 lit = texel.rgb * light;
  // The camera's own place fog: a prop has no column to look up.
  if (g.fog_grid.y >= 0.5 && g.lighting_mode != 2u) {
    float bottom = min(g.fog_grid.w, g.fog_frame.z);
    float beyond = max(g.fog_frame.w - g.fog_frame.z, 0.0) + max(bottom - g.fog_frame.w, 0.0);
    float depth = g.fog_here.w * v_distance * exp(-beyond / 4.0);
    lit = mix(lit, g.fog_here.rgb * g.fog_grid.z, 1.0 - exp(-depth));
  }
  float haze = clamp(pow(clamp(v_distance / max(g.sky_colour.w, 0.001), 0.0, 1.0), g.fog_curve), 0.0, 1.0);
  out_colour = vec4(mix(lit, g.sky_colour.rgb, haze), 1.0);
}
#endif
