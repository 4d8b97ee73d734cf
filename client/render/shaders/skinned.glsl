// Skinned figures: each vertex moved by its figure's joint matrices from the set's palette, then
// tipped by the pitch about the pivot, turned by the heading and placed at the figure's feet.
// Entry points: vertex_main, vertex_shadow; fragment_main.
#ifndef vertex_shadow
#include "globals.glsl"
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

void fragment_main() {
  float facing = dot(normalize(v_normal), -g.sun_direction.xyz);
  float wrapped = clamp(facing * 0.5 + 0.5, 0.0, 1.0);
  float reach = clamp(v_light.x, 0.0, 1.0);
  vec3 sun = g.sun_colour.rgb * g.sun_intensity * wrapped * reach;
  vec3 sky = g.sky_colour.rgb * g.ambient * reach;

  // Block light shaped as the world shapes it.
  vec3 block = clamp(v_light.yzw, 0.0, 1.0);
  float peak = max(block.r, max(block.g, block.b));
  float steep = peak * peak * 1.35;
  block = block * (peak > 0.0 ? steep / peak : 0.0);
  block = mix(vec3(steep), block, sqrt(peak));
  if (g.lighting_mode == 2u) {
    block *= 1.2;
    float grey = dot(block, vec3(0.2126, 0.7152, 0.0722));
    block = max(mix(vec3(grey), block, 2.9), vec3(0.0));
  }

  vec3 floor_light;
  if (g.lighting_mode == 0u) {
    floor_light = vec3(max(1.0 / 12.0, g.ambient));
  } else {
    vec3 hue = normalize(g.sky_colour.rgb + 0.0001) * 1.732;
    float level = g.ambient * (g.lighting_mode == 1u ? 1.0 / 3.0 : 1.0);
    floor_light = hue * level;
  }
  floor_light *= 1.0 - reach;

  vec3 albedo = texture(skin, v_uv).rgb * vec3(0.92, 0.92, 0.94) * v_tint;
  vec3 lit = albedo * max(max(sun + sky, block), floor_light);

  // The camera's own place fog: a figure is near enough to share the camera's column.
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
