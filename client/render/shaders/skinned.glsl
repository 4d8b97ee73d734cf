// Skinned figures: each vertex moved by its figure's joint matrices from the set's palette, then
// tipped by the pitch about the pivot, turned by the heading and placed at the figure's feet.
// Entry points: vertex_main, vertex_shadow; fragment_main.
#ifndef vertex_shadow
#include "globals.glsl"
#include "body_fog.glsl"
#include "lighting.glsl"
#else
layout(std140, binding = BINDING(1, 0)) uniform Cascade { mat4 cascade_view_projection; };
#endif

layout(std430, binding = BINDING(2, 0)) readonly buffer Palette { mat4 palette[]; };

#ifdef STAGE_VERTEX
#define VARYING out
#else
#define VARYING in
#endif
layout(location = 0) VARYING vec3 v_normal;
layout(location = 1) VARYING vec2 v_uv;
layout(location = 2) VARYING float v_distance;
layout(location = 3) flat VARYING vec4 v_light;
layout(location = 4) flat VARYING vec3 v_tint;
layout(location = 5) VARYING vec3 v_position;

#ifdef STAGE_VERTEX
layout(location = 0) in vec3 position;  // cells
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 uv;
layout(location = 3) in uvec4 joints;
layout(location = 4) in vec4 weights;
layout(location = 5) in vec4 offset;
layout(location = 6) in vec4 placement;  // yaw, first matrix (bits), pitch, pivot
layout(location = 7) in vec4 light;
layout(location = 8) in vec4 tint;

mat4 joint_matrix(uint base, uint joint) {
  // The palette is never shorter than the slices written into it; the clamp keeps a bad index in bounds.
  uint last = uint(max(palette.length(), 1)) - 1u;
  return palette[min(base + joint, last)];
}

// Tip about x by the pitch (positive turns +z onto +y), then turn about y by the heading.
vec3 orient(vec3 v, float pitch, float heading) {
  float cp = cos(pitch), sp = sin(pitch);
  vec3 tipped = vec3(v.x, v.y * cp + v.z * sp, -v.y * sp + v.z * cp);
  float ch = cos(heading), sh = sin(heading);
  return vec3(tipped.x * ch + tipped.z * sh, tipped.y, -tipped.x * sh + tipped.z * ch);
}

vec3 skinned_world(out vec3 world_normal) {
  uint base = floatBitsToUint(placement.y);
  vec4 posed = vec4(0.0);
  vec4 posed_normal = vec4(0.0);
  for (int k = 0; k < 4; ++k) {
    mat4 m = joint_matrix(base, joints[k]);
    posed += weights[k] * (m * vec4(position, 1.0));
    posed_normal += weights[k] * (m * vec4(normal, 0.0));
  }
  vec3 pivot = vec3(0.0, placement.w, 0.0);
  vec3 world = orient(posed.xyz - pivot, placement.z, 0.0) + pivot;
  world = orient(world / 3.0, 0.0, placement.x) + offset.xyz;
  world_normal = orient(posed_normal.xyz, placement.z, placement.x);
  return world;
}

#ifdef vertex_main
void vertex_main() {
  vec3 world_normal;
  vec3 world = skinned_world(world_normal);
  gl_Position = g.view_projection * vec4(world, 1.0);
  float n = length(world_normal);
  v_normal = n > 0.0 ? world_normal / n : vec3(0.0, 1.0, 0.0);
  v_distance = length(world);
  v_position = world;
  v_uv = uv;
  v_light = light;
  v_tint = tint.rgb;
}
#endif

#ifdef vertex_shadow
void vertex_shadow() {
  vec3 world_normal;
  gl_Position = cascade_view_projection * vec4(skinned_world(world_normal), 1.0);
}
#endif
#endif

#ifdef STAGE_FRAGMENT
layout(binding = BINDING(3, 0)) uniform sampler2D skin;
layout(location = 0) out vec4 out_colour;

// A figure is lit as a block face would be where it stands: the world's own lighting of the
// light there (the sky's reach and the lamps'), the face's shade by its direction and the turn
// from the sun, so at night, in a cave or by a lamp it takes the light the ground around it
// takes.
void fragment_main() {
  vec3 n = normalize(v_normal);
  vec3 n2 = n * n;
  float shade = n2.x * 0.75 + n2.z * 0.85 + n2.y * (n.y > 0.0 ? 1.0 : 0.5);
  float s = g.lighting_mode == 0u ? 1.0 : generic_shadow(n);
  vec3 light = lighting(clamp(v_light.x, 0.0, 1.0), clamp(v_light.yzw, 0.0, 1.0), shade, 1.0, v_position, s);

  vec3 albedo = texture(skin, v_uv).rgb * vec3(0.92, 0.92, 0.94) * v_tint;
  out_colour = vec4(body_fogged(albedo * light, v_distance), 1.0);
}
#endif
