// The per-frame record of the world-family shaders, std140, 1072 bytes. Fields are only ever
// appended after `flickers`: shaders that declare a prefix rely on these offsets.
layout(std140, binding = BINDING(0, 0)) uniform Globals {
  mat4 view_projection;            // 0
  uint atlas_grid;                 // 64
  uint atlas_side;                 // 68
  uint tile;                       // 72
  uint padding;                    // 76
  uint render_mode;                // 80
  uint lighting_mode;              // 84
  float sun_intensity;             // 88
  float ambient;                   // 92
  float fog_curve;                 // 96
  uint tint_any;                   // 100
  uint sway_any;                   // 104
  uint globals_gap;                // 108
  vec4 sun_colour;                 // 112
  vec4 sky_colour;                 // 128
  mat4 light_view_projection[3];   // 144
  vec4 cascade_far;                // 336
  vec4 sun_direction;              // 352
  vec4 shadow_texel;               // 368
  vec4 fluid;                      // 384
  vec4 camera_right;               // 400
  vec4 fog_here;                   // 416
  vec4 fog_frame;                  // 432
  vec4 fog_grid;                   // 448
  vec4 cloud_shadow;               // 464
  vec4 cloud_shadow_light;         // 480
  vec4 cave_fog;                   // 496
  uvec4 flicker_meta;              // 512
  vec4 flickers[32];               // 528
  // Terms of the frame that every fragment would otherwise work out again: the sky's hue at
  // unit brightness and, in w, how far the sun has risen over the horizon.
  vec4 sky_hue;                    // 1040
  // The reciprocals of the sky fog's horizontal and vertical reach.
  vec4 fog_reach;                  // 1056
} g;
