// The sky and the cloud deck. The deck is a function of a horizontal grid column (between which
// heights there is solid cloud), marched cell by cell along each pixel's ray; what the ray hits
// is lit as cubes, what it misses is painted sky with the sun's glow and disc, the stars and the
// rainbow. The same field fills the shade map (the deck seen from below) and the occupancy
// texture (which march cells hold cloud at all).
// Entry points: vertex_main, sky_vertex, occupancy_vertex; fragment_main, sky_main, sky_plain_main,
// shadow_main, occupancy_main, resolve_main, resolve_plain_main. `sky_main` paints the sky alone for a world without
// a deck: it leaves the depth the triangle has (the far plane), so the depth test skips every
// pixel the terrain already covers before the shader runs. `sky_plain_main` and
// `resolve_plain_main` are the sky and the resolve for a frame whose sky shows neither stars nor
// a rainbow, or whose post chain adds them.

layout(std140, binding = BINDING(0, 0)) uniform Clouds {
  mat4 inverse_view_projection;
  mat4 view_projection;
  vec4 camera;         // world blocks; w seconds
  vec4 view;           // x pixel angle times the divisor, y pixel angle
  vec4 sun_direction;  // the way the light travels; w deck floor
  vec4 sun;            // colour times intensity; w thickness
  vec4 sky;            // w fog distance
  vec4 colour;         // w large cube
  vec4 shade;          // w small cube
  vec4 weather;        // cover, darkness, frequency, towers
  vec4 motion;         // drift x z, evolve, seed
  vec4 quality;        // reach, detail reach, octaves, lighting mode
  vec4 genera;         // stratocumulus, altocumulus, cumulonimbus, most cover
  vec4 genera_reach;
  vec4 shadow;         // shade map corner x z, side
  vec4 map;            // grid corner x z, cell, cells a side
  vec4 stars;          // visibility, turn cos sin, drawn by the deck
  vec4 occupancy;      // base cell x z, whole side, largest side
  vec4 rainbow;
  vec4 rainbow_bands;
  vec4 rainbow_light;
  vec4 disc;
  // The painted sky's per-frame terms, worked out once on the CPU: a software rasteriser would
  // work them out again at every pixel.
  vec4 zenith_step;  // the zenith's colour less the horizon's
  vec4 toward_sun;   // against the light's way
  vec4 glow_wide;    // the sun's colour times the wide glow's strength and the mode's headroom
  vec4 glow_narrow;  // the same for the narrow glow
} g;

// The unnormalised ray through a point of the screen. For a perspective view the unprojected w
// depends on the depth alone, so the ray is affine in ndc and interpolates across a triangle.
vec3 ray_towards(vec2 ndc) {
  vec4 near_point = g.inverse_view_projection * vec4(ndc, 0.0, 1.0);
  vec4 far_point = g.inverse_view_projection * vec4(ndc, 1.0, 1.0);
  return far_point.xyz / far_point.w - near_point.xyz / near_point.w;
}

#ifdef STAGE_VERTEX
layout(location = 0) out vec2 v_ndc;

void vertex_main() {
  vec2 uv = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  vec2 ndc = uv * 2.0 - 1.0;
  gl_Position = vec4(ndc, 1.0, 1.0);
  v_ndc = ndc;
}

#ifdef sky_vertex
layout(location = 1) noperspective out vec3 v_ray;

// The sky without a deck unprojects its ray at the three corners instead of at every pixel.
void sky_vertex() {
  vertex_main();
  v_ray = ray_towards(v_ndc);
}
#endif

void occupancy_vertex() {
  vec2 uv = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  vec2 ndc = uv * 2.0 - 1.0;
  gl_Position = vec4(ndc, 1.0, 1.0);
  v_ndc = ndc;
}
#endif

#ifdef STAGE_FRAGMENT
layout(location = 0) in vec2 v_ndc;
#if defined(sky_main) || defined(sky_plain_main)
layout(location = 1) noperspective in vec3 v_ray;
#endif
layout(location = 0) out vec4 out_colour;

layout(binding = BINDING(0, 1)) uniform sampler2D deck_colour;
layout(binding = BINDING(0, 2)) uniform sampler2D deck_depth;
layout(binding = BINDING(0, 5)) uniform sampler2D map_cells;
layout(binding = BINDING(0, 6)) uniform sampler2D map_storm;
layout(binding = BINDING(0, 8)) uniform sampler2D occupancy_map;

#include "stars.glsl"
#include "rainbow.glsl"

const float STRATO_DEPTH = 0.32;
const float STRATO_CELL_X = 0.46;
const float STRATO_CELL_Z = 0.27;
const float ALTO_LEVEL = 2.4;
const float ALTO_DEPTH = 0.2;
const float ALTO_CELL = 0.14;
const float CB_LATTICE = 7.0;
const float CB_HEIGHT = 5.5;
const float CB_REACH = 0.9;
const float HEAP_STRETCH = 0.2;
const float CROWN_FLATTEST = 0.18;
const float CROWN_RANGE = 0.6;
const float HEIGHT_LEAST = 0.78;
const float HEIGHT_RANGE = 0.44;
const float SIT_RANGE = 0.15;
const float SIT_CENTRE = 0.4;
const float UNDER_LIFT = 0.10;
const float UNDER_SWELL = 0.03;
const float UNDER_RUFFLE = 0.6;
const float LOBE_RELIEF = 0.5;
const float LOBE_CUT = 0.3;
const float LOBE_FINE = 0.14;
const float HEAP_CREST = 1.42;
const float GRAIN = 0.3;
const float GRAIN_CYCLES = 29.0;
const float HEAP_SPACING = 0.42;

const int OCCUPANCY_LEVELS = 6;
const float OCCUPANCY_PAD = 2.0;
const float OCCUPANCY_SLACK = 0.0009765625;
const float CLOUD_MARK = 0.0;
const float SKY_MARK = 1.0;
const float HAZE_MOST = 0.7;
const float WANT = 9.0;
const vec2 EMPTY_SPAN = vec2(0.0, -1.0);

// ---------------------------------------------------------------------------------------------
// Hashes and noises: integer mixing, the same on every driver.

uint cloud_hash_bits(vec2 cell, float seed) {
  uint h = uint(int(cell.x)) * 374761393u + uint(int(cell.y)) * 668265263u + uint(int(seed)) * 2246822519u;
  h = (h ^ (h >> 13u)) * 1274126177u;
  return h ^ (h >> 16u);
}

float hash2(vec2 cell, float seed) { return float(cloud_hash_bits(cell, seed)) / 4294967296.0; }

vec4 hash4(vec2 cell, float seed) {
  uint h = cloud_hash_bits(cell, seed);
  return vec4(float(h & 255u), float((h >> 8u) & 255u), float((h >> 16u) & 255u), float(h >> 24u)) *
         (1.0 / 255.0);
}

float value2(vec2 p, float seed) {
  vec2 i = floor(p);
  precise vec2 f = p - i;
  precise vec2 u = f * f * (3.0 - 2.0 * f);
  float a = hash2(i, seed);
  float b = hash2(i + vec2(1.0, 0.0), seed);
  float c = hash2(i + vec2(0.0, 1.0), seed);
  float d = hash2(i + vec2(1.0, 1.0), seed);
  precise float bottom = a + (b - a) * u.x;
  precise float top = c + (d - c) * u.x;
  precise float r = bottom + (top - bottom) * u.y;
  return r;
}

// Worley cells: nearest and second-nearest feature distance and the nearest cell's tag.
vec3 cells(vec2 p, float seed) {
  vec2 home = floor(p);
  float f1 = 9.0, f2 = 9.0, tag = 0.0;
  for (int j = -1; j <= 1; ++j) {
    for (int i = -1; i <= 1; ++i) {
      vec2 id = home + vec2(float(i), float(j));
      vec4 h = hash4(id, seed);
      float d = length(p - (id + 0.1 + 0.8 * h.xy));
      if (d < f1) {
        f2 = f1;
        f1 = d;
        tag = h.z;
      } else if (d < f2) {
        f2 = d;
      }
    }
  }
  return vec3(f1, f2, tag);
}

// smoothstep that also runs downhill (edge0 > edge1).
float ease_between(float edge0, float edge1, float x) {
  float t = clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// ---------------------------------------------------------------------------------------------
// Weather: the player's state, or the grid's where it lies, fading over half a cell outside.

struct Weather {
  float cover, darkness, stratocumulus, altocumulus, cumulonimbus;
};

Weather weather_at(vec2 xz) {
  Weather plain = Weather(g.weather.x, g.weather.y, g.genera.x, g.genera.y, g.genera.z);
  if (g.map.w <= 0.0) return plain;
  float size = g.map.w;
  vec2 local = (xz - g.map.xy) / max(g.map.z, 1.0);
  float beyond = max(max(-local.x, local.x - size), max(-local.y, local.y - size));
  if (beyond >= 0.5) return plain;
  vec2 centred = clamp(local, vec2(0.5), vec2(size - 0.5)) / 16.0;
  vec4 cell = textureLod(map_cells, centred, 0.0);
  float storm = textureLod(map_storm, centred, 0.0).r;
  float toward = clamp(beyond / 0.5, 0.0, 1.0);
  return Weather(mix(cell.x, plain.cover, toward), mix(cell.y, plain.darkness, toward),
                 mix(cell.z, plain.stratocumulus, toward), mix(cell.w, plain.altocumulus, toward),
                 mix(storm, plain.cumulonimbus, toward));
}

// ---------------------------------------------------------------------------------------------
// The field.

struct Column {
  vec2 lower, upper, mid;
  float density;
  float darkness;
  bool undecided;
};

vec2 field_to_world(vec2 point) {
  float evolve = g.motion.z * g.camera.w;
  return (point - vec2(evolve, -evolve)) / g.weather.z + g.motion.xy * g.camera.w;
}

bool near_line(float value, float at, float slack) { return abs(value - at) <= slack; }

bool inside(Column c, float y) {
  return (y >= c.lower.x && y <= c.lower.y) || (y >= c.upper.x && y <= c.upper.y) ||
         (y >= c.mid.x && y <= c.mid.y);
}

vec2 deck_slab() {
  float base = g.sun_direction.w, thickness = g.sun.w, L = g.colour.w, small = g.shade.w;
  float heaps = thickness * 0.09 + thickness * 0.55 * (1.22 + g.weather.w * 1.2) * HEAP_CREST + small * 1.2;
  float sheet = g.genera_reach.x > 0.0 ? thickness * STRATO_DEPTH + small * 1.2 : 0.0;
  float layer = g.genera_reach.y > 0.0 ? thickness * 2.6 + small : 0.0;
  float storm = g.genera_reach.z > 0.0
                    ? thickness * CB_HEIGHT * mix(0.55, 1.0, g.genera_reach.z) * 1.04 + thickness * 0.8 + small * 1.2
                    : 0.0;
  return vec2(base - (thickness * 0.06 + small * 0.6), base + max(max(heaps, sheet), max(layer, storm)) + L);
}

Column column_within(vec2 cell_xz, float detail_mix, float y_lo, float y_hi, float slack) {
  float base = g.sun_direction.w, thickness = g.sun.w, L = g.colour.w, small = g.shade.w;
  float towers = g.weather.w, seed = g.motion.w, seconds = g.camera.w;
  float evolve = g.motion.z * seconds;
  vec2 at = (cell_xz - g.motion.xy * seconds) * g.weather.z + vec2(evolve, -evolve);

  Column col;
  col.lower = EMPTY_SPAN;
  col.upper = EMPTY_SPAN;
  col.mid = EMPTY_SPAN;
  col.density = 0.0;
  col.undecided = false;
  col.darkness = weather_at(cell_xz).darkness;
  float low_bottom = 1e30, low_top = -1e30;

  // Detail: a rind that ruffles tops and floors.
  float rind = 0.0;
  if (detail_mix > 0.0) {
    rind = small * detail_mix *
           (1.2 * (value2(at * 7.0, seed + 91.0) - 0.4) + GRAIN * (value2(at * GRAIN_CYCLES, seed + 53.0) - 0.5));
  }

  // Cumulus heaps.
  if (y_hi >= base - (thickness * 0.06 + small * 0.6) &&
      y_lo <= base + thickness * 0.09 + thickness * 0.55 * (1.22 + towers * 1.2) * HEAP_CREST + small * 1.2 + L) {
    float loosest = mix(0.95, -0.10, clamp(g.genera.w, 0.0, 1.0));
    vec2 local = at / HEAP_SPACING;
    vec2 home = floor(local);
    const float reach = 0.846;
    float crown = 0.0, tall = 0.0, sits = 0.0, swell = 0.0;
    for (int j = -1; j <= 1; ++j) {
      for (int i = -1; i <= 1; ++i) {
        vec2 id = home + vec2(float(i), float(j));
        vec2 away = abs(local - (id + 0.5)) - 0.5;
        if (max(away.x, away.y) > reach + slack) continue;
        vec4 roll = hash4(id, seed);
        float clump = hash2(floor(id * 0.4), seed + 7.0);
        float stem = clamp((0.62 * clump + 0.38 * roll.x - 0.5) * 2.4 + 0.5, 0.0, 1.0);
        if (stem <= loosest - slack) continue;
        vec2 point = (id + 0.15 + 0.7 * roll.yz) * HEAP_SPACING;
        float cover = weather_at(field_to_world(point)).cover;
        float threshold = mix(0.95, -0.10, clamp(cover, 0.0, 1.0));
        if (near_line(stem, threshold, slack)) col.undecided = true;
        if (stem <= threshold) continue;
        float strength = clamp((stem - threshold) / max(1.0 - threshold, 0.0001), 0.0, 1.0);
        float radius = HEAP_SPACING * (0.30 + 0.53 * sqrt(strength));
        vec2 offset = at - point;
        float limit = radius * 1.2 * (1.0 + slack);
        if (dot(offset, offset) > limit * limit) continue;
        vec4 shape = hash4(id, seed + 67.0);
        vec2 stretch = vec2(1.0 + 2.0 * HEAP_STRETCH * (shape.x - 0.5), 1.0 - 2.0 * HEAP_STRETCH * (shape.x - 0.5));
        float d = length(offset / stretch) / radius;
        if (near_line(d, 1.0, slack)) col.undecided = true;
        if (d < 1.0) {
          float dome = 1.0 - d * d;
          float root = sqrt(dome);
          float quarter = sqrt(root);
          float h = mix(quarter, root * quarter, CROWN_FLATTEST + CROWN_RANGE * shape.y);
          if (near_line(h, crown, slack)) col.undecided = true;
          if (h > crown) {
            crown = h;
            tall = (0.45 + 0.55 * strength) * (HEIGHT_LEAST + HEIGHT_RANGE * shape.z) +
                   towers * (roll.w > 0.7 ? 1.2 : 0.0);
            sits = (shape.w - SIT_CENTRE) * SIT_RANGE;
            swell = strength;
          }
        }
      }
    }
    if (crown > 0.0) {
      if (near_line(crown, 0.08, slack)) col.undecided = true;
      float lobe = 0.0, buds = 0.0;
      if (crown > 0.08) {
        vec3 florets = cells(at / (HEAP_SPACING * LOBE_CUT), seed + 41.0);
        lobe = sqrt(clamp((florets.y - florets.x) * 2.2, 0.0, 1.0));
        if (detail_mix > 0.0) {
          vec3 fine = cells(at / (HEAP_SPACING * 0.12), seed + 47.0);
          buds = (sqrt(clamp((fine.y - fine.x) * 2.2, 0.0, 1.0)) - 0.5) * detail_mix;
        }
      }
      float shoulders = smoothstep(0.0, 0.5, crown);
      float floor_y = base + thickness * sits;
      float relief = (LOBE_RELIEF * (lobe - LOBE_CUT) + LOBE_FINE * buds) * shoulders;
      float top = floor_y + thickness * 0.55 * tall * (crown + relief) + rind * shoulders;
      float rim = 1.0 - crown;
      float under = floor_y + thickness * (UNDER_LIFT * rim * rim + UNDER_SWELL * swell) - max(rind, 0.0) * UNDER_RUFFLE;
      low_bottom = min(low_bottom, min(under, top - small));
      low_top = max(low_top, max(top, floor_y + L));
      col.density = max(col.density, crown);
    }
  }

  // Stratocumulus: a sheet of rolls across the wind.
  if (g.genera_reach.x > 0.0 && y_hi >= base && y_lo <= base + thickness * STRATO_DEPTH + small * 1.2 + L) {
    vec2 anchor = roundEven(at * 0.9) / 0.9;
    if (g.map.w > 0.0) {
      vec2 part = fract(at * 0.9);
      if (near_line(part.x, 0.5, slack) || near_line(part.y, 0.5, slack)) col.undecided = true;
    }
    float strato = weather_at(field_to_world(anchor)).stratocumulus;
    float area = value2(at * 0.9, seed + 13.0);
    if (near_line(area, strato * 1.15, slack)) col.undecided = true;
    if (strato > 0.0 && area < strato * 1.15) {
      vec3 v = cells(at / vec2(STRATO_CELL_X, STRATO_CELL_Z), seed + 17.0);
      float groove = mix(0.22, 0.06, strato);
      float edge = v.y - v.x;
      if (near_line(edge, groove, slack) || near_line(v.z, 0.55 + 0.5 * strato, slack)) col.undecided = true;
      if (edge > groove && v.z < 0.55 + 0.5 * strato) {
        float t = smoothstep(groove, groove + 0.45, edge);
        float fade = ease_between(strato * 1.15, strato * 1.15 - 0.15, area);
        float top = base + thickness * STRATO_DEPTH * (0.3 + 0.7 * sqrt(t)) * (0.5 + 0.5 * fade) + rind;
        low_bottom = min(low_bottom, base);
        low_top = max(low_top, max(top, base + L));
        col.density = max(col.density, t * 0.7);
      }
    }
  }

  // Cumulonimbus: towers with an anvil.
  float cb_most = g.genera_reach.z;
  if (cb_most > 0.0) {
    float scale_most = mix(0.55, 1.0, cb_most);
    if (y_hi >= base &&
        y_lo <= base + thickness * CB_HEIGHT * scale_most * 1.04 + thickness * 0.8 + small * 1.2) {
      float big = HEAP_SPACING * CB_LATTICE;
      vec2 home = floor(at / big);
      float lobe = -1.0;
      for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
          vec2 id = home + vec2(float(i), float(j));
          vec4 r = hash4(id, seed + 31.0);
          if (r.x > 0.15 + 0.3 * cb_most + slack) continue;
          vec2 centre = (id + 0.3 + 0.4 * r.yz) * big;
          float from = length(at - centre);
          if (from > big * CB_REACH * scale_most) continue;
          float cb = weather_at(field_to_world(centre)).cumulonimbus;
          if (cb > 0.0 && near_line(r.x, 0.15 + 0.3 * cb, slack)) col.undecided = true;
          if (cb <= 0.0 || r.x > 0.15 + 0.3 * cb) continue;
          float scale = mix(0.55, 1.0, cb);
          if (from > big * CB_REACH * scale) continue;
          if (lobe < 0.0) {
            vec3 v = cells(at / (big * 0.05), seed + 43.0);
            lobe = sqrt(clamp((v.y - v.x) * 2.2, 0.0, 1.0));
          }
          float height = thickness * CB_HEIGHT * (0.8 + 0.2 * r.w) * scale;
          float tower_radius = big * 0.24 * scale;
          float d_t = from / tower_radius;
          if (near_line(d_t, 1.0, slack)) col.undecided = true;
          if (d_t < 1.0) {
            float root = sqrt(1.0 - d_t * d_t);
            float body = mix(sqrt(root), root, 0.28);
            float top = base + height * 0.88 * body + thickness * 0.8 * lobe * body * (1.0 - 0.6 * body) + rind;
            if (top > low_top) {
              low_top = top;
              col.density = max(col.density, body);
            }
            low_bottom = min(low_bottom, base);
          }
          vec2 shear = vec2(big * 0.16, big * 0.04) * scale;
          float d_a = length((at - centre - shear) * vec2(0.75, 1.1)) / (big * 0.5 * scale);
          if (near_line(d_a, 1.0, slack)) col.undecided = true;
          if (d_a < 1.0) {
            float edge = sqrt(1.0 - d_a * d_a);
            float ceiling = base + height * 0.9;
            float crest = height * 0.1 * sqrt(clamp(1.0 - d_t * d_t * 2.2, 0.0, 1.0));
            float top = ceiling + height * 0.04 * edge + crest - height * 0.03 * (1.0 - edge);
            float from_tower = clamp(from / (big * 0.5 * scale), 0.0, 1.0);
            float flare = height * 0.42 * (1.0 - from_tower) * (1.0 - from_tower);
            float mammatus = thickness * 0.4 * cb * cb * lobe * edge * smoothstep(0.35, 0.8, d_a);
            float bottom = ceiling - height * 0.08 * edge - flare - mammatus;
            if (near_line(top - bottom, L * 0.5, slack * thickness)) col.undecided = true;
            if (top - bottom > L * 0.5) {
              col.upper = col.upper.y > col.upper.x ? vec2(min(col.upper.x, bottom), max(col.upper.y, top))
                                                    : vec2(bottom, top);
              col.density = max(col.density, edge * 0.8);
            }
          }
        }
      }
    }
  }

  // Altocumulus: a mackerel layer above the heaps.
  if (g.genera_reach.y > 0.0) {
    float level = base + thickness * ALTO_LEVEL;
    float deepest = thickness * ALTO_DEPTH;
    if (y_hi >= level - deepest * 0.35 - small && y_lo <= level + deepest + small) {
      vec2 shifted = at * 0.6 + vec2(5.0, 9.0);
      vec2 anchor = (roundEven(shifted) - vec2(5.0, 9.0)) / 0.6;
      if (g.map.w > 0.0) {
        vec2 part = fract(shifted);
        if (near_line(part.x, 0.5, slack) || near_line(part.y, 0.5, slack)) col.undecided = true;
      }
      float alto = weather_at(field_to_world(anchor)).altocumulus;
      float area = value2(shifted, seed + 57.0);
      if (near_line(area, alto * 1.1, slack)) col.undecided = true;
      if (alto > 0.0 && area < alto * 1.1) {
        float band = 0.5 + 0.5 * sin(dot(at, vec2(0.82, 0.57)) * 16.0 + value2(at * 2.0, seed + 3.0) * 4.0);
        if (near_line(band, 0.55 - 0.3 * alto, slack)) col.undecided = true;
        if (band > 0.55 - 0.3 * alto) {
          vec3 v = cells(at / ALTO_CELL, seed + 61.0);
          float edge = v.y - v.x;
          if (near_line(edge, 0.22, slack)) col.undecided = true;
          if (edge > 0.22) {
            float t = smoothstep(0.22, 0.5, edge);
            float fade = ease_between(alto * 1.1, alto * 1.1 - 0.12, area);
            float depth = max(deepest * t * (0.4 + 0.6 * fade), L);
            col.mid = vec2(level - depth * 0.35, level + depth);
            col.density = max(col.density, t * 0.5);
          }
        }
      }
    }
  }

  if (low_top > low_bottom) col.lower = vec2(low_bottom, low_top);
  return col;
}

Column column_at(vec2 cell_xz, float detail_mix, float y_lo, float y_hi) {
  return column_within(cell_xz, detail_mix, y_lo, y_hi, 0.0);
}

// ---------------------------------------------------------------------------------------------
// Grid levels and occupancy, shared by the march and the occupancy pass.

int grid_level(float base, float distance, float want) {
  float pixels = max(base / max(distance * g.view.x, 0.000001), 0.0001);
  float steps = clamp(want / pixels, 1.0, 32.0);
  return clamp(int(ceil(log2(steps))), 0, 5);
}

float level_cell(float base, int level) { return base * float(1 << level); }

vec2 cell_centre(vec2 index, float cell) { return index * cell + cell / 2.0; }

float coarsen_from(float base, int level, float want) {
  if (level >= 5) return 1e30;
  return level_cell(base, level) / (want * max(g.view.x, 0.000001)) * 0.999;
}

int occupancy_side(int k) {
  int side = int(g.occupancy.z) >> k;
  return k < OCCUPANCY_LEVELS - 1 ? min(side, int(g.occupancy.w)) : side;
}

int occupancy_x(int k) {
  int x = 1;
  for (int i = 0; i < k; ++i) x += occupancy_side(i);
  return x;
}

struct OccupancyLevel {
  int side;
  ivec2 corner;
  int slot;
};

OccupancyLevel occupancy_level(int level) {
  OccupancyLevel o = OccupancyLevel(0, ivec2(0), 0);
  if (g.occupancy.z < 0.5 || level >= OCCUPANCY_LEVELS) return o;
  o.side = occupancy_side(level);
  o.corner = (ivec2(g.occupancy.xy) >> level) - o.side / 2;
  o.slot = occupancy_x(level);
  return o;
}

// Where the ray's segment t0..t1 first enters the span, and whether through its floor or top.
vec2 enter_span(vec2 span, float oy, float dy, float t0, float t1) {
  if (span.y <= span.x) return vec2(-1.0, 0.0);
  if (abs(dy) < 0.00001) return oy >= span.x && oy <= span.y ? vec2(t0, 0.0) : vec2(-1.0, 0.0);
  float a = (span.x - oy) / dy, b = (span.y - oy) / dy;
  float lo = min(a, b), hi = max(a, b);
  float enter = max(lo, t0), leave = min(hi, t1);
  if (leave < enter) return vec2(-1.0, 0.0);
  return vec2(enter, lo > t0 ? 1.0 : 0.0);
}

bool span_met(vec2 span, float oy, float dy, float t0, float t1) { return enter_span(span, oy, dy, t0, t1).x >= 0.0; }

vec2 enter_column(Column c, float oy, float dy, float t0, float t1) {
  vec2 best = vec2(-1.0, 0.0);
  vec2 spans[3] = vec2[3](c.lower, c.upper, c.mid);
  for (int i = 0; i < 3; ++i) {
    vec2 e = enter_span(spans[i], oy, dy, t0, t1);
    if (e.x >= 0.0 && (best.x < 0.0 || e.x < best.x)) best = e;
  }
  return best;
}

bool occupancy_clear(OccupancyLevel o, ivec2 index, float detail_mix, float oy, float dy, float t0, float t1) {
  if (o.side <= 0) return false;
  ivec2 local = index - o.corner;
  if (any(lessThan(local, ivec2(0))) || any(greaterThanEqual(local, ivec2(o.side)))) return false;
  vec4 texel = texelFetch(occupancy_map, ivec2(o.slot + local.x, local.y), 0);
  bool low_empty = texel.y <= texel.x, high_empty = texel.w <= texel.z;
  if (low_empty && high_empty) return true;
  if (detail_mix > 0.0) return false;
  return !span_met(texel.xy, oy, dy, t0, t1) && !span_met(texel.zw, oy, dy, t0, t1);
}

bool camera_in_cloud() {
  float L = g.colour.w;
  if (L <= 0.0) return false;
  vec2 centre = (floor(g.camera.xz / L) + 0.5) * L;
  return inside(column_at(centre, 1.0, g.camera.y, g.camera.y), g.camera.y);
}

// ---------------------------------------------------------------------------------------------
// The march: a grid walk over x and z that coarsens with distance.

struct Hit {
  bool hit;
  float t;
  vec3 position;
  float face_y;
  float cell;
  float darkness;
  float density;
  vec3 normal;
};

struct Walk {
  ivec2 index;
  ivec2 step_dir;
  vec2 delta;
  vec2 next;
};

Walk walk_from(vec3 origin, vec3 direction, float t, float cell) {
  Walk w;
  vec3 p = origin + direction * t;
  w.index = ivec2(floor(p.xz / cell));
  w.step_dir = ivec2(direction.x > 0.0 ? 1 : -1, direction.z > 0.0 ? 1 : -1);
  for (int a = 0; a < 2; ++a) {
    float d = a == 0 ? direction.x : direction.z;
    float pa = a == 0 ? p.x : p.z;
    if (abs(d) <= 0.00001) {
      w.delta[a] = 1e30;
      w.next[a] = 1e30;
    } else {
      w.delta[a] = cell / abs(d);
      float boundary = (d > 0.0 ? float(w.index[a] + 1) : float(w.index[a])) * cell;
      w.next[a] = t + (boundary - pa) / d;
    }
  }
  return w;
}

Hit march(vec3 origin, vec3 direction, float far) {
  float L = g.colour.w;
  Hit h = Hit(false, far, origin + direction * far, 0.0, L, g.weather.y, 0.0, vec3(0.0, 1.0, 0.0));
  vec2 slab = deck_slab();
  float t_enter, t_leave;
  if (abs(direction.y) < 0.00001) {
    if (origin.y < slab.x || origin.y > slab.y) return h;
    t_enter = 0.0;
    t_leave = far;
  } else {
    float a = (slab.x - origin.y) / direction.y, b = (slab.y - origin.y) / direction.y;
    t_enter = max(0.0, min(a, b));
    t_leave = min(far, max(a, b));
  }
  if (t_leave <= t_enter) return h;

  int level = grid_level(L, t_enter, WANT);
  float cell = level_cell(L, level);
  OccupancyLevel occ = occupancy_level(level);
  float grows_at = coarsen_from(L, level, WANT);
  float t = t_enter;
  Walk w = walk_from(origin, direction, t, cell);
  int entered = -1;  // -1 through the slab's floor or ceiling, 0 an x wall, 1 a z wall
  for (int visited = 0; visited < 512 && t < t_leave; ++visited) {
    float leave = min(min(w.next.x, w.next.y), t_leave);
    float detail_mix = clamp(1.0 - t / max(g.quality.y, 1.0), 0.0, 1.0);
    if (!occupancy_clear(occ, w.index, detail_mix, origin.y, direction.y, t, leave)) {
      float y0 = origin.y + direction.y * t, y1 = origin.y + direction.y * leave;
      Column c = column_at(cell_centre(vec2(w.index), cell), detail_mix, min(y0, y1), max(y0, y1));
      vec2 e = enter_column(c, origin.y, direction.y, t, leave);
      if (e.x >= 0.0) {
        h.hit = true;
        h.t = e.x;
        h.position = origin + direction * e.x;
        h.cell = cell;
        h.darkness = c.darkness;
        h.density = c.density;
        if (e.y > 0.5 || entered < 0) {
          h.normal = vec3(0.0, direction.y < 0.0 ? 1.0 : -1.0, 0.0);
          h.face_y = 1.0;
        } else if (entered == 0) {
          h.normal = vec3(-float(w.step_dir.x), 0.0, 0.0);
        } else {
          h.normal = vec3(0.0, 0.0, -float(w.step_dir.y));
        }
        return h;
      }
    }
    t = leave;
    if (w.next.x < w.next.y) {
      w.index.x += w.step_dir.x;
      w.next.x += w.delta.x;
      entered = 0;
    } else {
      w.index.y += w.step_dir.y;
      w.next.y += w.delta.y;
      entered = 1;
    }
    if (t >= grows_at) {
      int wanted = grid_level(L, t, WANT);
      if (wanted > level) {
        level = wanted;
        cell = level_cell(L, level);
        occ = occupancy_level(level);
        grows_at = coarsen_from(L, level, WANT);
        w = walk_from(origin, direction, t, cell);
        entered = -1;
      }
    }
  }
  return h;
}

float sun_shadow(vec3 position, float step_length) {
  vec3 toward_sun = g.toward_sun.xyz;
  float L = g.colour.w;
  float shaded = 0.0;
  for (int i = 1; i <= 6; ++i) {
    vec3 s = position + toward_sun * step_length * float(i) * 2.0;
    vec2 centre = (floor(s.xz / L) + 0.5) * L;
    if (inside(column_at(centre, 0.0, s.y, s.y), s.y)) shaded += 1.0;
  }
  return shaded / 6.0;
}

// ---------------------------------------------------------------------------------------------
// The painted sky.

// How far the sky has turned from the horizon's colour to the zenith's at elevation sine `y`:
// y^0.55, as a polynomial in sqrt(y) (x^1.1 on 0..1, within 0.0015 everywhere, a small part of
// one step of an 8-bit channel). A power is a logarithm and an exponential, dear at every open
// pixel of a software rasteriser.
float sky_turn(float y) {
  float x = sqrt(clamp(y, 0.0, 1.0));
  return x * (0.73076167 + x * (0.70543512 + x * (-0.74847423 + x * 0.31371188)));
}

vec3 sky_along(vec3 direction) {
  // Below the horizon the turn is 0: the horizon's colour.
  vec3 colour = g.sky.xyz + g.zenith_step.xyz * sky_turn(direction.y);
  float alignment = clamp(dot(direction, g.toward_sun.xyz), 0.0, 1.0);
  float a2 = alignment * alignment, a4 = a2 * a2, a8 = a4 * a4;
  float a16 = a8 * a8, a32 = a16 * a16, a64 = a32 * a32, a128 = a64 * a64;
  colour += g.glow_wide.xyz * a8 + g.glow_narrow.xyz * a128;
  // The disc keeps its own colour when the light dims at a sunset: smoothstep(0.9994, 0.9997)
  // with its divide as a product.
  float rim = clamp((alignment - 0.9994) * (1.0 / 0.0003), 0.0, 1.0);
  colour = mix(colour, g.disc.xyz, rim * rim * (3.0 - 2.0 * rim));
#ifndef sky_plain_main
  // Outside the richest mode only, where the headroom is 1.
  if (g.stars.w > 0.5 && g.quality.w < 2.0) {
    colour += stars_along(direction, g.view.y) + rainbow_light_along(direction);
  }
#endif
  return colour;
}

vec3 ray_direction(vec2 ndc) { return normalize(ray_towards(ndc)); }

#ifdef fragment_main
void fragment_main() {
  vec3 direction = ray_direction(v_ndc);
  vec3 origin = g.camera.xyz;
  float L = g.colour.w;

  bool in_cloud = g.occupancy.z > 0.5 ? texelFetch(occupancy_map, ivec2(0, 0), 0).x > 0.5 : camera_in_cloud();
  if (in_cloud) {
    // Fog, not a surface.
    out_colour = vec4(mix(mix(g.colour.xyz * g.sun.xyz, g.shade.xyz, 0.5), g.sky.xyz, 0.4), CLOUD_MARK);
    gl_FragDepth = 1.0;
    return;
  }
  float reach = g.quality.x;
  Hit h = Hit(false, reach, origin, 0.0, L, 0.0, 0.0, vec3(0.0, 1.0, 0.0));
  if (L > 0.0) h = march(origin, direction, reach);
  if (!h.hit) {
    out_colour = vec4(sky_along(direction), SKY_MARK);
    gl_FragDepth = 1.0;
    return;
  }

  vec3 toward_sun = g.toward_sun.xyz;
  float facing = dot(h.normal, toward_sun);
  float horizon = smoothstep(-0.15, 0.0, toward_sun.y);
  vec3 sun_lit = g.sun.xyz * horizon;
  vec3 lit;
  if (g.quality.w < 0.5) {
    lit = g.colour.xyz * (0.72 + 0.28 * max(h.normal.y, 0.0)) * sun_lit;
  } else {
    float sunward = clamp((facing + 0.6) / 1.6, 0.0, 1.0);
    float peak = max(g.sun.x, max(g.sun.y, g.sun.z));
    vec3 hue = g.sun.xyz / max(peak, 0.001);
    vec3 tint = mix(vec3(1.0), hue, 0.35 * horizon);
    vec3 cool = g.shade.xyz * g.sky.xyz * tint;
    vec3 warm = g.colour.xyz * tint * peak * horizon;
    lit = mix(cool, warm, sunward * sunward * horizon);
    if (g.quality.w >= 1.5) {
      float shadow_reach = max(g.quality.y * 2.0, 1.0);
      if (h.t < shadow_reach) lit *= 1.0 - 0.55 * sun_shadow(h.position, L) * (1.0 - h.t / shadow_reach);
      float rim_base = clamp(facing * 0.5 + 0.5, 0.0, 1.0);
      float rim = rim_base * rim_base * rim_base;
      rim = rim * rim * (1.0 - abs(dot(h.normal, direction)));
      lit += sun_lit * rim * 0.9;
    }
    float toward = clamp(dot(direction, toward_sun), 0.0, 1.0);
    float scatter = (1.0 - h.density) * (0.25 + 0.75 * toward * toward * toward) + 0.12;
    lit += g.colour.xyz * sun_lit * scatter * 0.55;
  }
  // Storm grey, darkest at the base.
  float base = g.sun_direction.w, thickness = g.sun.w;
  float rel = clamp((h.position.y - base) / max(thickness * 1.6, 1.0), 0.0, 1.0);
  lit = mix(lit, lit * vec3(0.30, 0.31, 0.38), h.darkness * (1.0 - 0.6 * rel));
  // Aerial perspective at the deck's scale, and no line at the deck's edge.
  float haze_far = max(reach, max(g.sky.w, 1.0) * 4.0);
  float haze = clamp(h.t / haze_far, 0.0, 1.0);
  vec3 colour = mix(lit, g.sky.xyz, HAZE_MOST * haze * haze);
  colour = mix(colour, g.sky.xyz, smoothstep(0.85, 1.0, h.t / max(reach, 1.0)));

  vec4 clip = g.view_projection * vec4(h.position - origin, 1.0);
  out_colour = vec4(colour, CLOUD_MARK);
  gl_FragDepth = clamp(clip.z / max(clip.w, 0.0001), 0.0, 1.0);
}
#endif

#ifdef sky_main
void sky_main() { out_colour = vec4(sky_along(normalize(v_ray)), SKY_MARK); }
#endif

#ifdef sky_plain_main
void sky_plain_main() { out_colour = vec4(sky_along(normalize(v_ray)), SKY_MARK); }
#endif

#ifdef shadow_main
void shadow_main() {
  vec2 uv = vec2(v_ndc.x * 0.5 + 0.5, 0.5 - v_ndc.y * 0.5);
  float L = g.colour.w;
  if (L <= 0.0) {
    out_colour = vec4(0.0);
    return;
  }
  vec2 point = g.shadow.xy + uv * g.shadow.z;
  vec2 slab = deck_slab();
  Column c = column_at((floor(point / L) + 0.5) * L, 0.0, slab.x, slab.y);
  bool any_span = c.lower.y > c.lower.x || c.upper.y > c.upper.x || c.mid.y > c.mid.x;
  out_colour = vec4(any_span ? 0.45 + 0.55 * c.density : 0.0, 0.0, 0.0, 1.0);
}
#endif

#ifdef occupancy_main
vec2 padded(vec2 span) { return span.y > span.x ? span + vec2(-OCCUPANCY_PAD, OCCUPANCY_PAD) : EMPTY_SPAN; }

void occupancy_main() {
  ivec2 frag = ivec2(floor(gl_FragCoord.xy));
  if (frag.x < 1) {
    out_colour = vec4(camera_in_cloud() ? 1.0 : 0.0, 0.0, 0.0, 0.0);
    return;
  }
  // The level this texel belongs to: the slots lie side by side after the camera's texel.
  int level = 0;
  for (int k = 1; k < OCCUPANCY_LEVELS; ++k) {
    if (frag.x >= occupancy_x(k)) level = k;
  }
  OccupancyLevel o = occupancy_level(level);
  float cell = level_cell(g.colour.w, level);
  ivec2 index = frag - ivec2(o.slot, 0) + o.corner;
  vec2 slab = deck_slab();
  Column c = column_within(cell_centre(vec2(index), cell), 0.0, slab.x, slab.y, OCCUPANCY_SLACK);
  const vec4 everywhere = vec4(-1e30, 1e30, 0.0, -1.0);
  if (c.undecided) {
    out_colour = everywhere;
    return;
  }
  vec2 low = padded(c.lower);
  vec2 high = padded(c.upper);
  vec2 mid = padded(c.mid);
  if (mid.y > mid.x) high = high.y > high.x ? vec2(min(high.x, mid.x), max(high.y, mid.y)) : mid;
  bool none = !(low.y > low.x) && !(high.y > high.x);
  out_colour = none && c.density > 0.0 ? everywhere : vec4(low, high);
}
#endif

#if defined(resolve_main) || defined(resolve_plain_main)
// The reduced deck's texel under this pixel.
ivec2 resolve_texel() {
  vec2 uv = vec2(v_ndc.x * 0.5 + 0.5, 0.5 - v_ndc.y * 0.5);
  ivec2 size = textureSize(deck_colour, 0);
  // Nearest, never filtered: a blurred cube edge and an averaged depth are both wrong.
  return clamp(ivec2(floor(uv * vec2(size))), ivec2(0), size - 1);
}
#endif

#ifdef resolve_main
void resolve_main() {
  ivec2 texel = resolve_texel();
  vec4 colour = texelFetch(deck_colour, texel, 0);
  float depth = texelFetch(deck_depth, texel, 0).r;
  if (g.stars.w < 0.5 && g.quality.w < 2.0 && colour.a >= SKY_MARK) {
    vec3 direction = ray_direction(v_ndc);
    colour.rgb += stars_along(direction, g.view.y) + rainbow_light_along(direction);
  }
  out_colour = colour;
  gl_FragDepth = depth;
}
#endif

#ifdef resolve_plain_main
void resolve_plain_main() {
  ivec2 texel = resolve_texel();
  out_colour = texelFetch(deck_colour, texel, 0);
  gl_FragDepth = texelFetch(deck_depth, texel, 0).r;
}
#endif

#endif
