// Place fog over a ray: the grid of premultiplied columns around the camera, the density-weighted
// mean of the ray's two ends and the height profile integrated exactly along the ray.
// Needs globals.glsl.

// The post shader binds the same grid elsewhere.
#ifndef PLACE_FOG_BINDING
#define PLACE_FOG_BINDING BINDING(0, 4)
#endif
layout(std430, binding = PLACE_FOG_BINDING) readonly buffer PlaceFogGrid { vec4 place_fog_grid[]; };

const float FOG_FALLOFF = 4.0;

// The integral of the height profile from the band's top downward (see place_fog.cpp).
float fog_height_integral(float y, float top, float bottom) {
  if (y > top) return FOG_FALLOFF * (1.0 - exp(-(y - top) / FOG_FALLOFF));
  if (y >= bottom) return y - top;
  return FOG_FALLOFF * exp((y - bottom) / FOG_FALLOFF) + (bottom - top) - FOG_FALLOFF;
}

float fog_profile(float eye, float point, float top, float bottom) {
  if (abs(point - eye) < 0.01) {
    return exp(-(max(eye - top, 0.0) + max(bottom - eye, 0.0)) / FOG_FALLOFF);
  }
  return (fog_height_integral(point, top, bottom) - fog_height_integral(eye, top, bottom)) / (point - eye);
}

vec4 fog_cell(int x, int z, int which) {
  int side = int(g.fog_grid.x);
  int index = 2 * (z * side + x) + which;
  // The grid's length is fixed, but a broken side must not read past it.
  index = clamp(index, 0, place_fog_grid.length() - 1);
  return place_fog_grid[index];
}

// Both premultiplied vectors of the grid, bilinear, at (u, v) blocks from its corner.
void fog_grid_sample(vec2 uv, out vec4 first, out vec4 second) {
  float last = g.fog_grid.x - 1.0;
  vec2 p = clamp(uv / 16.0 - 0.5, vec2(0.0), vec2(last));
  vec2 p0 = floor(p);
  vec2 t = p - p0;
  int x0 = int(p0.x), z0 = int(p0.y);
  int x1 = min(x0 + 1, int(last)), z1 = min(z0 + 1, int(last));
  first = mix(mix(fog_cell(x0, z0, 0), fog_cell(x1, z0, 0), t.x), mix(fog_cell(x0, z1, 0), fog_cell(x1, z1, 0), t.x),
              t.y);
  second = mix(mix(fog_cell(x0, z0, 1), fog_cell(x1, z0, 1), t.x), mix(fog_cell(x0, z1, 1), fog_cell(x1, z1, 1), t.x),
               t.y);
}

// The colour of a point at camera-relative `position`, `distance` blocks away, seen through the
// place fog.
vec3 apply_place_fog(vec3 colour, vec3 position, float dist) {
  if (g.fog_grid.y < 0.5) return colour;
  vec4 first, second;
  fog_grid_sample(position.xz - g.fog_frame.xy, first, second);
  float total = g.fog_here.w + first.w;
  if (total <= 0.000001) return colour;
  vec3 fog_colour = (g.fog_here.rgb * g.fog_here.w + first.rgb) / total;
  float top = (g.fog_frame.z * g.fog_here.w + second.x) / total;
  float bottom = min((g.fog_grid.w * g.fog_here.w + second.y) / total, top);
  float eye = g.fog_frame.w;
  float point = eye + position.y;
  float depth = 0.5 * total * dist * fog_profile(eye, point, top, bottom);
  float hidden = 1.0 - exp(-depth);
  return mix(colour, fog_colour * g.fog_grid.z, hidden);
}
