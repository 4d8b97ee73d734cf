// Terrain: chunk meshes, glass, cutout foliage, fluid surfaces and plant sprites. Every position
// is relative to the camera; the absolute position only drives patterns fixed to the world.
// Entry points: vertex_main, vertex_main_still, fluid_vertex, fluid_vertex_still, sprite_vertex,
// sprite_vertex_still; fragment_main, fragment_shadowed, fragment_glass, fragment_glass_shadowed,
// fragment_cutout, fragment_cutout_shadowed, fluid_fragment and their short forms. Each pipeline
// compiles with its entry point defined as `main`, which is how the vertex inputs below are chosen.
// The short forms of a fragment entry F are F_plain, F_untinted, F_plain_unshaded and
// F_untinted_unshaded, for the Classic surfaces (F = fragment_main, fragment_glass, fragment_cutout,
// fluid_fragment) and the Beautiful ones (fragment_shadowed, fragment_glass_shadowed,
// fragment_cutout_shadowed, fluid_fragment_shadowed: a fluid takes no cascade, only the mode).
// F_plain is F for a frame without place fog or flickering lamps, whose fog curve is the square,
// with the lighting mode fixed: the same pixels for such a frame with the branches left out,
// which a software rasteriser would otherwise run for every fragment. F_untinted is F_plain for
// a world without material tints: it reads no biome colour, so the vertex stage leaves the
// chunk's corner colours unread and hands none on. The _unshaded forms are for a frame whose sky
// casts no cloud shade, and the _still vertex entries for a frame in which nothing sways: a
// software rasteriser runs the wind's noise for every vertex behind a test, true or not.
#if defined(fragment_main_plain) || defined(fragment_glass_plain) || defined(fragment_cutout_plain) || \
    defined(fluid_fragment_plain) || defined(fragment_shadowed_plain) || \
    defined(fragment_glass_shadowed_plain) || defined(fragment_cutout_shadowed_plain) || \
    defined(fluid_fragment_shadowed_plain)
#define PLAIN_SURFACE 1
#endif
#if defined(fragment_main_untinted) || defined(fragment_glass_untinted) || \
    defined(fragment_cutout_untinted) || defined(fluid_fragment_untinted) || \
    defined(fragment_shadowed_untinted) || defined(fragment_glass_shadowed_untinted) || \
    defined(fragment_cutout_shadowed_untinted) || defined(fluid_fragment_shadowed_untinted)
#define PLAIN_SURFACE 1
#define UNTINTED 1
#endif
#if defined(fragment_main_plain_unshaded) || defined(fragment_glass_plain_unshaded) || \
    defined(fragment_cutout_plain_unshaded) || defined(fluid_fragment_plain_unshaded) || \
    defined(fragment_shadowed_plain_unshaded) || defined(fragment_glass_shadowed_plain_unshaded) || \
    defined(fragment_cutout_shadowed_plain_unshaded) || \
    defined(fluid_fragment_shadowed_plain_unshaded)
#define PLAIN_SURFACE 1
#define UNSHADED 1
#endif
#if defined(fragment_main_untinted_unshaded) || defined(fragment_glass_untinted_unshaded) || \
    defined(fragment_cutout_untinted_unshaded) || defined(fluid_fragment_untinted_unshaded) || \
    defined(fragment_shadowed_untinted_unshaded) || \
    defined(fragment_glass_shadowed_untinted_unshaded) || \
    defined(fragment_cutout_shadowed_untinted_unshaded) || \
    defined(fluid_fragment_shadowed_untinted_unshaded)
#define PLAIN_SURFACE 1
#define UNTINTED 1
#define UNSHADED 1
#endif
#if defined(fragment_main_plain) || defined(fragment_main_untinted) || \
    defined(fragment_main_plain_unshaded) || defined(fragment_main_untinted_unshaded)
#define SHORT_MAIN 1
#define LIGHTING_MODE 1u
#endif
#if defined(fragment_glass_plain) || defined(fragment_glass_untinted) || \
    defined(fragment_glass_plain_unshaded) || defined(fragment_glass_untinted_unshaded)
#define SHORT_GLASS 1
#define LIGHTING_MODE 1u
#endif
#if defined(fragment_cutout_plain) || defined(fragment_cutout_untinted) || \
    defined(fragment_cutout_plain_unshaded) || defined(fragment_cutout_untinted_unshaded)
#define SHORT_CUTOUT 1
#define LIGHTING_MODE 1u
#endif
#if defined(fluid_fragment_plain) || defined(fluid_fragment_untinted) || \
    defined(fluid_fragment_plain_unshaded) || defined(fluid_fragment_untinted_unshaded)
#define SHORT_FLUID 1
#define LIGHTING_MODE 1u
#endif
#if defined(fragment_shadowed_plain) || defined(fragment_shadowed_untinted) || \
    defined(fragment_shadowed_plain_unshaded) || defined(fragment_shadowed_untinted_unshaded)
#define SHORT_SHADOWED 1
#define LIGHTING_MODE 2u
#endif
#if defined(fragment_glass_shadowed_plain) || defined(fragment_glass_shadowed_untinted) || \
    defined(fragment_glass_shadowed_plain_unshaded) || \
    defined(fragment_glass_shadowed_untinted_unshaded)
#define SHORT_GLASS_SHADOWED 1
#define LIGHTING_MODE 2u
#endif
#if defined(fragment_cutout_shadowed_plain) || defined(fragment_cutout_shadowed_untinted) || \
    defined(fragment_cutout_shadowed_plain_unshaded) || \
    defined(fragment_cutout_shadowed_untinted_unshaded)
#define SHORT_CUTOUT_SHADOWED 1
#define LIGHTING_MODE 2u
#endif
#if defined(fluid_fragment_shadowed_plain) || defined(fluid_fragment_shadowed_untinted) || \
    defined(fluid_fragment_shadowed_plain_unshaded) || \
    defined(fluid_fragment_shadowed_untinted_unshaded)
#define SHORT_FLUID_SHADOWED 1
#define LIGHTING_MODE 2u
#endif
#include "globals.glsl"
#include "tint.glsl"
#include "lighting.glsl"
#include "place_fog.glsl"
#include "shadow_sample.glsl"

layout(binding = BINDING(0, 1)) uniform sampler2D atlas;

struct MaterialTint {
  vec4 params;  // tone amplitude, period in blocks, sway amplitude, 1 + fluid opacity
  vec4 low;
  vec4 high;
};
layout(std430, binding = BINDING(0, 3)) readonly buffer MaterialTints { MaterialTint material_tints[]; };

// The chunk vertex, mirrored from the mesher's bit layout.
const uint POSITION_MASK = 0x3Fu;
const uint X_SHIFT = 0u;
const uint Y_SHIFT = 6u;
const uint Z_SHIFT = 12u;
const uint AXIS_SHIFT = 18u;
const uint AXIS_MASK = 0x3u;
const uint POSITIVE_SHIFT = 20u;
const uint OCCLUSION_SHIFT = 21u;
const uint OCCLUSION_MASK = 0x3u;
const uint FINE_SHIFT = 23u;
const uint FINE_MASK = 0xFFu;
const uint SWAY_SHIFT = 31u;
const uint MATERIAL_MASK = 0xFFFFu;
const uint LIGHT_SHIFT = 16u;
const uint DROP_MASK = 0xFFFFu;
const uint FLOW_X_SHIFT = 16u;
const uint FLOW_Z_SHIFT = 24u;

const float CELLS_PER_BLOCK = 3.0;
const uint CHUNK_CELLS = 48u;
const uint OPEN_ALL = 64u;
const float AO_FLOOR = 0.35;
const float WIND_SPEED = 0.08;
const float WIND_SCALE = 0.05;
const float FLUID_FINE = 16.0;
const float FLUID_ALPHA = 0.72;
const float FLOW_SPEED = 0.35;
const float RIPPLE_SIZE = 0.02;
const float RIPPLE_SPEED = 0.6;
const float CUTOUT_THRESHOLD = 0.5;

// Reads past the table (a slot the server named before its table arrived) take the last row.
MaterialTint tint_row(uint slot) {
  return material_tints[min(slot, uint(material_tints.length()) - 1u)];
}

vec3 material_tint(uint slot, vec3 position, vec3 biome) {
#ifdef UNTINTED
  return vec3(1.0);
#else
  if (g.tint_any == 0u) return vec3(1.0);
  MaterialTint row = tint_row(slot);
  if (row.params.y <= 0.0) return vec3(1.0);
  float n = tint_noise(position / row.params.y);
  float tone = 1.0 + (n - 0.5) * row.params.x;
  return mix(row.low.rgb, row.high.rgb, n) * tone * biome;
#endif
}

// Neighbours lean together and a plant keeps its phase as the camera moves: the wind field is
// sampled at the absolute position.
vec3 wind_lean(vec3 world, float amplitude) {
  float t = g.fluid.x;
  vec3 field = world * WIND_SCALE + vec3(WIND_SPEED * t, 0.0, WIND_SPEED * 0.6 * t);
  float x = tint_noise(field) * 2.0 - 1.0;
  float z = tint_noise(field + vec3(31.7, 0.0, 11.3)) * 2.0 - 1.0;
  return vec3(x, 0.0, z) * amplitude;
}

// ---------------------------------------------------------------------------------------------
// What the vertex stages hand on.

#ifdef STAGE_VERTEX
#define VARYING out
#else
#define VARYING in
#endif
// Packed four to a location: a software rasteriser sets up and stores every location a vertex
// hands on whole, used components or not.
layout(location = 0, component = 0) VARYING vec2 v_tile;
layout(location = 0, component = 2) VARYING float v_sun;
layout(location = 0, component = 3) VARYING float v_occlusion;
layout(location = 1, component = 0) VARYING vec3 v_block;
layout(location = 1, component = 3) VARYING float v_sky;
// The distance from the camera is not handed on: interpolated along a merged quad 16 blocks
// wide it would be far too long in the middle. The fragment stages take the length of
// v_position, which interpolates exactly.
layout(location = 2) VARYING vec3 v_position;
layout(location = 3) VARYING vec3 v_anchored;
layout(location = 4) VARYING vec3 v_biome;
layout(location = 5) VARYING vec2 v_flow;
// The face's own terms, flat as they hold over the whole face: its normal, its shade by
// direction, and how much of the sun its turn lets through.
layout(location = 6, component = 0) flat VARYING vec3 v_normal;
layout(location = 6, component = 3) flat VARYING float v_shade;
// Where the material's tile starts in the atlas (xy) and how wide it is (z), in texture
// coordinates: worked out once a vertex, as the integer division it takes costs a software
// rasteriser dearly once a fragment.
layout(location = 7, component = 0) flat VARYING vec3 v_tile_place;
layout(location = 7, component = 3) flat VARYING float v_lit;
layout(location = 8) flat VARYING uint v_slot;

// ---------------------------------------------------------------------------------------------
// Vertex stages

#ifdef STAGE_VERTEX
vec3 tile_place(uint slot) {
  // Slots share tiles (every one without a picture shows the chequer of tile 0): the tint
  // table carries each slot's tile.
  slot = slot < uint(material_tints.length()) ? uint(material_tints[slot].low.w) : 0u;
  uint grid = max(g.atlas_grid, 1u);
  float side = float(max(g.atlas_side, 1u));
  // Integer division is dear per vertex in software too: the float quotient of two values this
  // small is off by at most one row, which the products set right.
  uint row = uint(float(slot) / float(grid));
  if (row * grid > slot) {
    row -= 1u;
  } else if ((row + 1u) * grid <= slot) {
    row += 1u;
  }
  uvec2 tile_index = uvec2(slot - row * grid, row);
  float pitch = float(g.tile + 2u * g.padding);
  vec2 origin = (vec2(tile_index) * pitch + float(g.padding)) / side;
  return vec3(origin, float(g.tile) / side);
}
#endif

// The still vertex entries leave the wind out.
#if defined(vertex_main_still) || defined(fluid_vertex_still) || defined(sprite_vertex_still)
#define STILL_VERTICES 1
#endif
#if defined(fluid_vertex) || defined(fluid_vertex_still)
#define FLUID_VERTICES 1
#endif

#if defined(STAGE_VERTEX) && (defined(vertex_main) || defined(vertex_main_still) || defined(FLUID_VERTICES))

// `packed` is a reserved word in GLSL.
layout(location = 0) in uint packed_bits;
layout(location = 1) in uint material;
layout(location = 2) in vec4 chunk_offset;
#ifdef FLUID_VERTICES
layout(location = 3) in uint surface;
#else
layout(location = 4) in vec4 chunk_world;
layout(location = 5) in vec4 corner_nn;
layout(location = 6) in vec4 corner_pn;
layout(location = 7) in vec4 corner_np;
layout(location = 8) in vec4 corner_pp;
#endif

float face_shade(uint axis, bool positive) {
  if (axis == 1u) return positive ? 1.0 : 0.5;
  return axis == 2u ? 0.85 : 0.75;
}

// Everything the chunk vertex says; `world_origin` is the chunk's absolute origin (zero for
// fluids, which get none) and `biome` its colour here.
void chunk_stage(vec3 world_origin, vec3 biome) {
  uvec3 cell = uvec3(packed_bits >> X_SHIFT, packed_bits >> Y_SHIFT, packed_bits >> Z_SHIFT) & POSITION_MASK;
  vec3 local = vec3(cell) / CELLS_PER_BLOCK;
  uint slot = material & MATERIAL_MASK;

  vec3 swayed = local;
#ifndef STILL_VERTICES
  if (g.sway_any != 0u && ((packed_bits >> SWAY_SHIFT) & 1u) != 0u) {
    float amplitude = tint_row(slot).params.z;
    if (amplitude > 0.0) swayed += wind_lean(local + world_origin, amplitude);
  }
#endif
  vec3 position = swayed + chunk_offset.xyz;
  gl_Position = g.view_projection * vec4(position, 1.0);
  v_position = position;
  v_anchored = local + world_origin;
  v_biome = biome;

  uint axis = (packed_bits >> AXIS_SHIFT) & AXIS_MASK;
  bool positive = ((packed_bits >> POSITIVE_SHIFT) & 1u) != 0u;
  v_tile = axis == 0u ? local.yz : (axis == 1u ? local.xz : local.xy);
  v_slot = slot;
  v_tile_place = tile_place(slot);

  uint light = material >> LIGHT_SHIFT;
  uint fine = (packed_bits >> FINE_SHIFT) & FINE_MASK;
  vec4 coarse = vec4(uvec4(light >> 12u, light >> 8u, light >> 4u, light) & 0xFu);
  vec4 quarter = vec4(uvec4(fine >> 6u, fine >> 4u, fine >> 2u, fine) & 0x3u);
  vec4 level = (coarse + quarter * 0.25) / 15.0;
  v_sun = level.x;
  v_block = level.yzw;

  vec3 normal = vec3(0.0);
  normal[axis] = positive ? 1.0 : -1.0;
  v_normal = normal;
  v_shade = face_shade(axis, positive);
  v_lit = generic_shadow(normal);
  v_occlusion = AO_FLOOR + (1.0 - AO_FLOOR) * float((packed_bits >> OCCLUSION_SHIFT) & OCCLUSION_MASK) / 3.0;

  uint open = uint(chunk_offset.w);
  bool open_sky = false;
  if (open != 0u) {
    open_sky = (open & OPEN_ALL) != 0u;
    for (uint a = 0u; a < 3u; ++a) {
      if ((open & (1u << (2u * a))) != 0u && cell[a] == 0u) open_sky = true;
      if ((open & (1u << (2u * a + 1u))) != 0u && cell[a] == CHUNK_CELLS) open_sky = true;
    }
  }
  v_sky = open_sky ? 1.0 : v_sun;
  v_flow = vec2(0.0);
}

#if defined(vertex_main) || defined(vertex_main_still)
void chunk_vertex() {
  uvec3 cell = uvec3(packed_bits >> X_SHIFT, packed_bits >> Z_SHIFT, 0u) & POSITION_MASK;
  vec2 t = clamp(vec2(cell.xy) / CELLS_PER_BLOCK / 16.0, 0.0, 1.0);
  vec3 biome = mix(mix(corner_nn.rgb, corner_pn.rgb, t.x), mix(corner_np.rgb, corner_pp.rgb, t.x), t.y);
  chunk_stage(chunk_world.xyz, biome);
}
#endif

#ifdef vertex_main
void vertex_main() { chunk_vertex(); }
#endif

#ifdef vertex_main_still
void vertex_main_still() { chunk_vertex(); }
#endif

#ifdef FLUID_VERTICES
void main() {
  // A fluid's tint stays unchanged by biome.
  chunk_stage(vec3(0.0), vec3(1.0));
  float drop = float(surface & DROP_MASK);
  v_position.y -= drop / FLUID_FINE / CELLS_PER_BLOCK;
  gl_Position = g.view_projection * vec4(v_position, 1.0);
  int flow_x = int(surface << 8u) >> 24;
  int flow_z = int(surface) >> 24;
  v_flow = vec2(flow_x, flow_z) / 127.0;
}
#endif

#endif

#if defined(STAGE_VERTEX) && (defined(sprite_vertex) || defined(sprite_vertex_still))

layout(location = 0) in vec4 anchor;       // base centre from the chunk origin; size in w
layout(location = 1) in vec4 world;        // the same point in absolute blocks; heading in w
layout(location = 2) in uint sprite_packed;  // material slot, its light
layout(location = 3) in vec4 chunk_offset; // shared by every sprite of the draw
layout(location = 4) in uint flags;

void main() {
  uint i = uint(gl_VertexID);
  vec2 corner = vec2((i & 1u) == 0u ? -1.0 : 1.0, (i & 2u) == 0u ? 0.0 : 1.0);
  vec3 right;
  if ((flags & 1u) != 0u) {
    right = vec3(cos(world.w), 0.0, sin(world.w));
  } else {
    // `camera_right` is (cos yaw, 0, sin yaw), which lies on the screen's left with the
    // right-handed view; the card spans toward the screen's right so that its picture is not
    // mirrored.
    vec2 flat_side = g.camera_right.xz;
    right = dot(flat_side, flat_side) > 0.0 ? -vec3(normalize(flat_side), 0.0).xzy : vec3(-1.0, 0.0, 0.0);
  }
  uint slot = sprite_packed & MATERIAL_MASK;
  float size = anchor.w;
  vec3 lean = vec3(0.0);
#ifndef STILL_VERTICES
  if (g.sway_any != 0u && corner.y > 0.0) {
    float amplitude = tint_row(slot).params.z;
    if (amplitude > 0.0) lean = wind_lean(world.xyz, amplitude);
  }
#endif
  vec3 position = anchor.xyz + chunk_offset.xyz + right * (corner.x * size * 0.5) + vec3(0.0, corner.y * size, 0.0) + lean;
  gl_Position = g.view_projection * vec4(position, 1.0);
  v_position = position;
  v_anchored = world.xyz;
  v_tile = vec2(corner.x * 0.5 + 0.5, 1.0 - corner.y);
  v_slot = slot;
  v_tile_place = tile_place(slot);
  v_normal = vec3(0.0, 1.0, 0.0);
  v_shade = 1.0;
  v_lit = generic_shadow(v_normal);
  v_occlusion = 1.0;
  uint light = sprite_packed >> LIGHT_SHIFT;
  v_sun = float((light >> 12u) & 0xFu) / 15.0;
  v_block = vec3(uvec3(light >> 8u, light >> 4u, light) & 0xFu) / 15.0;
  v_sky = (uint(chunk_offset.w) & OPEN_ALL) != 0u ? 1.0 : v_sun;
  v_biome = vec3(1.0);
  v_flow = vec2(0.0);
}

#endif

// ---------------------------------------------------------------------------------------------
// Fragment stages

#ifdef STAGE_FRAGMENT

layout(location = 0) out vec4 out_colour;

float view_distance() { return length(v_position); }

// The atlas texel of the material's tile at tile coordinate `tile_coord`.
vec4 tile_texel(vec2 tile_coord) {
  vec2 origin = v_tile_place.xy;
  float extent = v_tile_place.z;
  // Gradients of the unwrapped coordinate: the mip level does not jump at block edges.
  return textureGrad(atlas, origin + fract(tile_coord) * extent, dFdx(tile_coord) * extent, dFdy(tile_coord) * extent);
}

// `texel` lit with shadow term `s` and fogged.
vec4 shaded(vec4 texel, float s, float variation) {
  vec3 albedo = texel.rgb * material_tint(v_slot, v_anchored, v_biome) * variation;
  vec3 lit = albedo * lighting(v_sun, v_block, v_shade, v_occlusion, v_position, s);
  if (LIGHTING_MODE == 2u) return vec4(lit, texel.a);
#ifdef PLAIN_SURFACE
  vec3 colour = lit;
#else
  vec3 colour = apply_place_fog(lit, v_position, view_distance());
#endif
  float reach = sky_fog_reach(v_position);
  colour = mix(colour, sky_fog_colour(reach, v_sky), sky_fog_amount(reach));
  return vec4(colour, texel.a);
}

// The lit, fogged surface at tile coordinate `tile_coord` with shadow term `s`.
vec4 surface(vec2 tile_coord, float s, float variation) {
  if (g.render_mode == 1u) return vec4(vec3(v_shade * v_occlusion), 1.0);
  return shaded(tile_texel(tile_coord), s, variation);
}

float unshadowed_term() { return LIGHTING_MODE == 0u ? 1.0 : v_lit; }

// Each entry's short forms differ from it only in what the defines at the top fix.
#if defined(fragment_main) || defined(SHORT_MAIN)
// A fragment wholly inside the sky fog is shaded in full too, though the fog's full amount
// replaces its surface: a software rasteriser runs the rest of the shader for a block of fragments
// that any one of them needs, so a way out for the fogged ones only adds its own test.
void main() {
  out_colour = marked(surface(v_tile, unshadowed_term(), cell_variation(v_anchored, v_normal)), v_sky);
}
#endif

#if defined(fragment_shadowed) || defined(SHORT_SHADOWED)
void main() {
  float s = cascaded_shadow(v_position, v_normal, view_distance());
  out_colour = marked(surface(v_tile, s, cell_variation(v_anchored, v_normal)), v_sky);
}
#endif

#if defined(fragment_glass) || defined(SHORT_GLASS)
void main() { out_colour = surface(v_tile, unshadowed_term(), cell_variation(v_anchored, v_normal)); }
#endif

#if defined(fragment_glass_shadowed) || defined(SHORT_GLASS_SHADOWED)
void main() {
  out_colour = surface(v_tile, cascaded_shadow(v_position, v_normal, view_distance()), cell_variation(v_anchored, v_normal));
}
#endif

// Foliage and plant cards: the hole test comes straight after the texel, before the light and the
// shadow, so that a block of fragments wholly in a hole ends there. The lit colour keeps the
// texel's alpha, so the test is the one the lit surface would take.
#if defined(fragment_cutout) || defined(SHORT_CUTOUT) || defined(fragment_cutout_shadowed) || \
    defined(SHORT_CUTOUT_SHADOWED)
void main() {
  if (g.render_mode == 1u) {
    out_colour = marked(vec4(vec3(v_shade * v_occlusion), 1.0), v_sky);
    return;
  }
  vec4 texel = tile_texel(v_tile);
  if (texel.a < CUTOUT_THRESHOLD) discard;
#if defined(fragment_cutout_shadowed) || defined(SHORT_CUTOUT_SHADOWED)
  float s = cascaded_shadow(v_position, v_normal, view_distance());
#else
  float s = v_lit;
#endif
  vec4 colour = shaded(texel, s, cell_variation(v_anchored, v_normal));
  out_colour = marked(vec4(colour.rgb, 1.0), v_sky);
}
#endif

#if defined(fluid_fragment) || defined(SHORT_FLUID) || defined(SHORT_FLUID_SHADOWED)
void main() {
  float t = g.fluid.x;
  float speed = length(v_flow);
  vec2 drift = v_flow * t * FLOW_SPEED;
  // Flowing fluid scrolls downstream, still fluid circles in place.
  float still = clamp(1.0 - 4.0 * speed, 0.0, 1.0);
  vec2 wobble = vec2(sin(RIPPLE_SPEED * t), cos(0.42 * t)) * RIPPLE_SIZE * still;
  float s = LIGHTING_MODE == 1u ? v_lit : 1.0;
  vec4 colour = surface(v_tile + drift + wobble, s, 1.0);
  float declared = tint_row(v_slot).params.w;
  float opacity = declared > 0.0 ? clamp(declared - 1.0, 0.0, 1.0) : FLUID_ALPHA;
  out_colour = vec4(colour.rgb, colour.a * opacity);
}
#endif

#endif
