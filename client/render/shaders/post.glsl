// The richest lighting mode's post chain: distance fog from depth (with the rainbow and the sun
// disc on open sky), the bloom threshold and blur, and the composite with exposure, the
// highlight roll-off and the colour grade.
// Entry points: vertex_main; fog_main, threshold_main, blur_across_main, blur_down_main,
// finish_main; fog_plain_main and finish_plain_main leave out what the frame does not use (no
// place fog, rainbow or stars, a square fog curve; no grade), and give the same pixels as the
// full passes then.

layout(std140, binding = BINDING(0, 0)) uniform Post {
  mat4 inverse_view_projection;
  vec4 sky;            // w: sideways fog distance
  vec4 sun;            // w: scattering strength
  vec4 sun_direction;  // the way the light travels; w: fog curve
  vec2 texel;
  vec2 params;
  float intensity;
  float exposure;
  float graded;
  float fog_up;
  vec4 fog_here;
  vec4 fog_frame;
  vec4 fog_grid;
  vec4 cave_fog;
  vec4 rainbow;
  vec4 rainbow_bands;
  vec4 rainbow_light;
  vec4 stars;
  vec4 disc;
  // Per-frame terms worked out once on the CPU: a software rasteriser would work them out again
  // at every pixel.
  vec4 fog_scale;      // the squared inverse reaches: sideways, upward, sideways
  vec4 toward_sun;     // against the light's way, of unit length
  vec4 scattered;      // (sun - sky) times the scattering strength
  vec4 sky_from_cave;  // sky - cave fog
  vec4 bloom_gain;     // x the bloom's share times the exposure, y the exposure
} g;

layout(binding = BINDING(0, 1)) uniform sampler2D source;
layout(binding = BINDING(0, 3)) uniform sampler2D bloom;
layout(binding = BINDING(0, 4)) uniform sampler2D scene_depth;
layout(binding = BINDING(0, 5)) uniform sampler3D grade_lut;

#define PLACE_FOG_BINDING BINDING(0, 6)
#include "place_fog.glsl"
#include "rainbow.glsl"
#define STAR_BINS_BINDING BINDING(0, 7)
#define STAR_LIST_BINDING BINDING(0, 8)
#include "stars.glsl"

const float SKY_FOG_REACH = 512.0;
const float CAVE_FOG_EDGE = 0.85;
const float STAR_HEADROOM = 2.6;
const float GRADE_SIZE = 16.0;
const float KNEE = 0.8;
const float HIGHLIGHT_DESATURATION = 1.0 / 6.0;
// The largest float below 1: the roll-off never reaches white.
const float BELOW_WHITE = 0.99999994;

#ifdef STAGE_VERTEX
#define VARYING out
#else
#define VARYING in
#endif
// The triangle lies in the screen's plane (every w is 1): plain screen-space interpolation gives
// the same values without a divide at every pixel.
layout(location = 0) noperspective VARYING vec2 v_uv;
// The inverse view-projection of the pixel's clip x and y at depth 0 (before the divide): it is
// affine across the screen, so the fog pass takes it interpolated and adds the depth's share to w.
layout(location = 1) noperspective VARYING vec4 v_unprojected;

#ifdef STAGE_VERTEX
void vertex_main() {
  float x = float(gl_VertexID / 2) * 4.0 - 1.0;
  float y = float(gl_VertexID % 2) * 4.0 - 1.0;
  gl_Position = vec4(x, y, 0.0, 1.0);
  v_uv = vec2(x * 0.5 + 0.5, 0.5 - y * 0.5);
  v_unprojected = g.inverse_view_projection * vec4(x, y, 0.0, 1.0);
}
#endif

#ifdef STAGE_FRAGMENT
layout(location = 0) out vec4 out_colour;

float luma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

// Identity to the knee, then KNEE + (1 - KNEE) * (1 - exp(-(x - KNEE) / (1 - KNEE))) short of
// white: written as 1 - (1 - KNEE) * 2^(ROLL * (KNEE - x)), one multiply-add inside the
// power, for all three channels at once.
const float ROLL = 1.4426950408889634 / (1.0 - KNEE);
vec3 shoulder(vec3 x) {
  vec3 rolled = min(1.0 - (1.0 - KNEE) * exp2(x * -ROLL + KNEE * ROLL), vec3(BELOW_WHITE));
  return mix(rolled, x, lessThanEqual(x, vec3(KNEE)));
}

vec3 tonemap(vec3 c) {
  vec3 per_channel = shoulder(c);
  float peak = max(c.r, max(c.g, c.b));
  // The roll-off rises with its input: the peak's is the largest of the three already worked out.
  float gain = max(per_channel.r, max(per_channel.g, per_channel.b)) / peak;
  vec3 rolled = min(c * (gain * (1.0 - HIGHLIGHT_DESATURATION)) + per_channel * HIGHLIGHT_DESATURATION,
                    vec3(BELOW_WHITE));
  return peak <= KNEE ? per_channel : rolled;
}

#ifdef threshold_main
void threshold_main() {
  vec3 colour = texture(source, v_uv).rgb;
  // params: the cut-off and one over the knee's width.
  float weight = clamp((luma(colour) - g.params.x) * g.params.y, 0.0, 1.0);
  out_colour = vec4(colour * weight, 1.0);
}
#endif

#if defined(blur_across_main) || defined(blur_down_main)
// The source and this target are one size, and every tap lies on a texel: plain fetches along
// the pass's own axis, held to the edge as the sampler would. One entry for each axis keeps the
// taps' offsets constants and the hold to one coordinate.
vec3 blurred(int axis) {
  const float w[5] = float[5](0.227027, 0.194594, 0.121621, 0.054054, 0.016216);
  int last = textureSize(source, 0)[axis] - 1;
  ivec2 at = ivec2(gl_FragCoord.xy);
  vec3 sum = texelFetch(source, at, 0).rgb * w[0];
  for (int i = 1; i < 5; ++i) {
    ivec2 ahead = at, behind = at;
    ahead[axis] = min(at[axis] + i, last);
    behind[axis] = max(at[axis] - i, 0);
    sum += (texelFetch(source, ahead, 0).rgb + texelFetch(source, behind, 0).rgb) * w[i];
  }
  return sum;
}
#endif

#ifdef blur_across_main
void blur_across_main() { out_colour = vec4(blurred(0), 1.0); }
#endif

#ifdef blur_down_main
void blur_down_main() { out_colour = vec4(blurred(1), 1.0); }
#endif

#if defined(fog_main) || defined(fog_plain_main)
vec4 fogged_scene() {
  // The scene and this target are one size: the pixel's own texel, unfiltered.
  vec4 scene = texelFetch(source, ivec2(gl_FragCoord.xy), 0);
  float mark = scene.a;
  // 0 on a cloud, 1 on anything else.
  float not_cloud = clamp(mark, 0.0, 1.0);
  float sky_light = 1.0 - clamp(mark - 1.0, 0.0, 1.0);
  float depth = texelFetch(scene_depth, ivec2(gl_FragCoord.xy), 0).r;
  // The view turns about the camera without moving it, and the projection's depth reaches only
  // the unprojected w: every point of the pixel's ray is its interpolated x, y and z over a w.
  vec3 along = v_unprojected.xyz;
  float inverse_length = inversesqrt(dot(along, along));
  vec3 ray = along * inverse_length;
  bool open = depth >= 1.0;
  // Nothing drawn, or a cloud: the far point along the ray; else the drawn point.
  float scale = open || not_cloud < 0.5 ? SKY_FOG_REACH * inverse_length
                                        : 1.0 / (v_unprojected.w + g.inverse_view_projection[2].w * depth);
  vec3 point = along * scale;

#ifdef fog_plain_main
  vec3 misted = scene.rgb;
#else
  vec3 misted = apply_place_fog(scene.rgb, point, length(point));
#endif
  float reach = sqrt(dot(point * point, g.fog_scale.xyz));
  float r = clamp(reach, 0.0, 1.0);
#ifdef fog_plain_main
  // The plain pass runs only for a frame whose fog curve is the usual square.
  float haze = r * r;
#else
  float haze = pow(r, g.sun_direction.w);
#endif
  // The cosine of the angle to the sun: its glow in the fog, and the disc.
  float sunward = dot(ray, g.toward_sun.xyz);
  float toward = max(sunward, 0.0);
  float toward_squared = toward * toward;
  // smoothstep(CAVE_FOG_EDGE, 1.0, reach), its divide folded into the constants.
  float edge = clamp(reach * (1.0 / (1.0 - CAVE_FOG_EDGE)) - CAVE_FOG_EDGE / (1.0 - CAVE_FOG_EDGE), 0.0, 1.0);
  float opened = max(sky_light, edge * edge * (3.0 - 2.0 * edge));
  // The cave's fog turning to the sky's, lit toward the sun.
  vec3 lit_sky = g.sky_from_cave.rgb + g.scattered.rgb * (toward_squared * toward_squared);
  vec3 fog_colour = g.cave_fog.rgb + lit_sky * opened;
  // A cloud keeps its own colour: the deck hazes itself.
  vec3 colour = mix(misted, fog_colour, haze * not_cloud);

  float open_sky = open ? not_cloud : 0.0;
#ifndef fog_plain_main
  colour += rainbow_light_along(ray) * open_sky;
  colour += stars_along(ray, g.stars.w) * STAR_HEADROOM * open_sky;
#endif
  // smoothstep(0.9994, 0.9997, ...) with its divide as a product.
  float rim = clamp((sunward - 0.9994) * (1.0 / 0.0003), 0.0, 1.0);
  colour = mix(colour, g.disc.rgb, rim * rim * (3.0 - 2.0 * rim) * open_sky);
  return vec4(colour, mark);
}
#endif

#ifdef fog_main
void fog_main() { out_colour = fogged_scene(); }
#endif

#ifdef fog_plain_main
void fog_plain_main() { out_colour = fogged_scene(); }
#endif

#ifdef finish_main
void finish_main() {
  vec3 fogged = texelFetch(source, ivec2(gl_FragCoord.xy), 0).rgb;
  vec3 glow = texture(bloom, v_uv).rgb;
  vec3 display = tonemap(fogged * g.bloom_gain.y + glow * g.bloom_gain.x);
  vec3 uvw = clamp(display, 0.0, 1.0) * ((GRADE_SIZE - 1.0) / GRADE_SIZE) + 0.5 / GRADE_SIZE;
  vec3 looked_up = texture(grade_lut, uvw).rgb;
  out_colour = vec4(g.graded > 0.5 ? looked_up : display, 1.0);
}
#endif

#ifdef finish_plain_main
void finish_plain_main() {
  vec3 fogged = texelFetch(source, ivec2(gl_FragCoord.xy), 0).rgb;
  vec3 glow = texture(bloom, v_uv).rgb;
  out_colour = vec4(tonemap(fogged * g.bloom_gain.y + glow * g.bloom_gain.x), 1.0);
}
#endif
#endif
