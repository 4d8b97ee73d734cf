// Lighting of world surfaces in the three lighting modes (0 Simple, 1 Classic, 2 Beautiful),
// the shadow terms, the cloud deck's shade, flickering lamps and the sky fog.
// Needs globals.glsl. A shader may fix LIGHTING_MODE at compile time; PLAIN_SURFACE leaves the
// flickering lamps and the general fog curve out, UNSHADED the cloud deck's shade (for a frame
// whose sky casts none).

#ifndef LIGHTING_MODE
#define LIGHTING_MODE g.lighting_mode
#endif

layout(binding = BINDING(0, 5)) uniform sampler2D cloud_shade_map;

const float SIMPLE_FLOOR = 1.0 / 12.0;
const float SKY_FLOOR = 0.3;
const float FALLOFF = 1.35;
const float EMISSIVE_GAIN = 1.2;
const float EMISSIVE_SATURATION = 2.9;
const float CAVE_FLOOR = 0.03;
const float CLASSIC_AMBIENT = 1.0 / 3.0;
const float AO_NEUTRAL = 0.5;
const float TERMINATOR = 0.12;
const float SOFT_TERMINATOR = 0.35;
const float CASCADE_FADE = 0.2;
const float NORMAL_BIAS_TEXELS = 1.5;
const float CAVE_FOG_EDGE = 0.85;
const float SKY_MARK = 1.0;
const float CAVE_MARK = 2.0;
const uint MAX_FLICKERS = 16u;

float luma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

// The sky's colour at unit brightness, as the frame worked it out.
vec3 sky_hue() { return g.sky_hue.rgb; }

// A face turned from the sun keeps only its skylight.
float generic_shadow(vec3 normal) {
  return smoothstep(0.0, SOFT_TERMINATOR, dot(normal, -g.sun_direction.xyz));
}

float cloud_shade(vec3 position) {
  if (g.cloud_shadow_light.x <= 0.0) return 1.0;
  vec3 sunward = -g.sun_direction.xyz;
  if (sunward.y < 0.05) return 1.0;
  float climb = (g.cloud_shadow.w - position.y) / sunward.y;
  if (climb < 0.0) return 1.0;
  vec2 crossing = position.xz + sunward.xz * climb;
  vec2 uv = (crossing - g.cloud_shadow.xy) * g.cloud_shadow.z;
  if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)))) return 1.0;
  // An explicit level: a cutout fragment may get here after a discard.
  return 1.0 - g.cloud_shadow_light.x * textureLod(cloud_shade_map, uv, 0.0).r;
}

float flicker_hash(int n) {
  uint m = uint(n) * 0x9E3779B1u;
  m ^= m >> 15;
  m *= 0x85EBCA6Bu;
  m ^= m >> 13;
  return float(m & 0xFFFFu) / 65535.0;
}

float flicker_noise(float u) {
  float base = floor(u);
  int step_index = int(base);
  float f = u - base;
  float s = f * f * (3.0 - 2.0 * f);
  return clamp(mix(flicker_hash(step_index), flicker_hash(step_index + 1), s), 0.0, 1.0);
}

float flicker_factor(vec3 position) {
  uint count = min(g.flicker_meta.x, MAX_FLICKERS);
  float t = g.fluid.x;
  float dip = 0.0;
  for (uint i = 0u; i < count; ++i) {
    vec4 where = g.flickers[2u * i];
    vec4 how = g.flickers[2u * i + 1u];
    float reach = clamp(1.0 - distance(position, where.xyz) / max(where.w, 0.001), 0.0, 1.0);
    dip = max(dip, reach * how.x * flicker_noise(t * how.y + how.z));
  }
  return 1.0 - dip;
}

// The colour multiplier of a fragment with shadow term `s`.
vec3 lighting(float sun, vec3 block_light, float shade, float occlusion, vec3 position, float s) {
  if (LIGHTING_MODE == 0u) {
    float day = sun * g.sun_intensity;
    float lamp = max(block_light.r, max(block_light.g, block_light.b));
    float level = max(max(day, lamp), max(SIMPLE_FLOOR, g.ambient));
    return vec3(shade * occlusion * level);
  }
  vec3 hue = sky_hue();
  float reach = sun * g.sun_intensity;
  float risen = g.sky_hue.w;
  vec3 skylight = reach * hue * SKY_FLOOR;
  // The cloud deck's shade only shows where the unclouded sun would outshine the skylight; a face
  // turned away, a night or a cave leaves its lookup out. Where it does not, the direct sun is
  // at most the skylight, so the maximum below takes the skylight with or without it: without a
  // deck there is no lookup to leave out, and no per-fragment test to pay for.
  vec3 direct = reach * g.sun_colour.rgb * s * risen;
#ifndef UNSHADED
  // A software rasteriser runs what a branch holds for every fragment, taken or not: only a
  // shader built without the lookup leaves its cost out.
  if (g.cloud_shadow_light.x > 0.0) {
    direct = vec3(0.0);
    if (reach > 0.0 && any(greaterThan(g.sun_colour.rgb * (s * risen), hue * SKY_FLOOR))) {
      direct = reach * g.sun_colour.rgb * s * cloud_shade(position) * risen;
    }
  }
#endif
  // Never added: full sun is exactly full sun.
  vec3 daylight = max(direct, skylight);

  vec3 block = block_light;
#ifndef PLAIN_SURFACE
  if (g.flicker_meta.x > 0u) block *= flicker_factor(position);
#endif
  float peak = max(block.r, max(block.g, block.b));
  // Without lamplight every term below is nought and the daylight is what is lit. That holds
  // without a test: a branch a software rasteriser cannot skip for a whole block of fragments
  // costs more than these few sums, and the steepened colour is the block light times the
  // peak, with no quotient to guard.
  float steep = peak * peak * FALLOFF;
  vec3 scaled = block * (peak * FALLOFF);
  // At the edge of a lamp's reach the colour fades to a dim grey, not a saturated fringe.
  block = mix(vec3(steep), scaled, sqrt(peak));
  if (LIGHTING_MODE == 2u) {
    block *= EMISSIVE_GAIN;
    block = max(mix(vec3(luma(block)), block, EMISSIVE_SATURATION), vec3(0.0));
  }
  vec3 lit = max(daylight, max(block, vec3(0.0)));

  float cave_floor = LIGHTING_MODE == 1u ? CAVE_FLOOR * CLASSIC_AMBIENT : CAVE_FLOOR;
  float floor_level = max(cave_floor * (1.0 - clamp(sun, 0.0, 1.0)), g.sun_colour.w);
  vec3 shaded = max(lit, hue * floor_level) * shade;
  // Occlusion darkens toward a sky-tinted neutral of the same brightness.
  vec3 neutral = hue * luma(shaded) * AO_NEUTRAL;
  return mix(neutral, shaded, occlusion);
}

// How far into the fog ellipsoid a camera-relative point lies: 1 where the fog is total.
float sky_fog_reach(vec3 position) {
  vec2 scale = g.fog_reach.xy * g.fog_reach.xy;
  return sqrt(dot(position.xz, position.xz) * scale.x + position.y * position.y * scale.y);
}

// The usual square without the general power's logarithm and exponential. A software rasteriser
// works out both sides of the choice for every fragment: only a surface built for a frame whose
// curve is the square (PLAIN_SURFACE) leaves the power out.
float sky_fog_amount(float reach) {
  float r = clamp(reach, 0.0, 1.0);
#ifdef PLAIN_SURFACE
  return r * r;
#else
  return g.fog_curve == 2.0 ? r * r : pow(r, g.fog_curve);
#endif
}

vec3 sky_fog_colour(float reach, float sky) {
  return mix(g.cave_fog.rgb, g.sky_colour.rgb, max(clamp(sky, 0.0, 1.0), smoothstep(CAVE_FOG_EDGE, 1.0, reach)));
}

// Mode Beautiful writes how much sky reaches an opaque fragment into its alpha for the post
// chain: 1 under the open sky, 2 where none reaches.
vec4 marked(vec4 colour, float sky) {
  if (LIGHTING_MODE == 2u) colour.a = mix(CAVE_MARK, SKY_MARK, clamp(sky, 0.0, 1.0));
  return colour;
}
