// Particles: camera-facing soft discs, or a mod's picture on the card, fogged by their own
// distance along the sky fog's ellipsoid. Entry points: vertex_main; fragment_main,
// fragment_textured. Only the textured pipeline declares the picture group.
layout(std140, binding = BINDING(0, 0)) uniform View {
  mat4 view_projection;
  vec4 right;     // w: the fog's sideways far distance
  vec4 up;        // w: the fog curve's exponent
  vec4 sky;       // w: the fog's vertical far distance; negative switches the fog off
  vec4 cave_fog;
} view;

const float CAVE_FOG_EDGE = 0.85;

#ifdef STAGE_VERTEX
#define VARYING out
#else
#define VARYING in
#endif
layout(location = 0) VARYING vec2 v_local;
layout(location = 1) flat VARYING vec4 v_colour;
layout(location = 2) flat VARYING vec3 v_fog;
layout(location = 3) flat VARYING float v_reach;

#ifdef STAGE_VERTEX
layout(location = 0) in vec4 centre;  // camera-relative; w the size
layout(location = 1) in vec4 colour;
layout(location = 2) in float sky_share;

const vec2 CORNERS[6] = vec2[6](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, -1.0), vec2(1.0, 1.0),
                                vec2(-1.0, 1.0));

void vertex_main() {
  vec2 corner = CORNERS[gl_VertexID % 6];
  float half_size = centre.w * 0.5;
  vec3 position = centre.xyz + (view.right.xyz * corner.x + view.up.xyz * corner.y) * half_size;
  gl_Position = view.view_projection * vec4(position, 1.0);
  v_local = corner;
  v_colour = colour;
  float sideways = length(centre.xz) / max(view.right.w, 0.001);
  float vertical = abs(centre.y) / max(abs(view.sky.w), 0.001);
  v_reach = sqrt(sideways * sideways + vertical * vertical);
  v_fog = mix(view.cave_fog.rgb, view.sky.rgb, max(clamp(sky_share, 0.0, 1.0), smoothstep(CAVE_FOG_EDGE, 1.0, v_reach)));
}
#endif

#ifdef STAGE_FRAGMENT
layout(location = 0) out vec4 out_colour;

vec3 fogged(vec3 colour) {
  if (view.sky.w > 0.0) return mix(colour, v_fog, pow(clamp(v_reach, 0.0, 1.0), view.up.w));
  return colour;
}

#ifdef fragment_main
void fragment_main() {
  float falloff = 1.0 - smoothstep(0.4, 1.0, length(v_local));
  float alpha = v_colour.a * falloff;
  if (alpha <= 0.002) discard;
  out_colour = vec4(fogged(v_colour.rgb), alpha);
}
#endif

#ifdef fragment_textured
layout(binding = BINDING(1, 0)) uniform sampler2D picture;

void fragment_textured() {
  // An image's first row is its top.
  vec2 uv = vec2(v_local.x * 0.5 + 0.5, 0.5 - v_local.y * 0.5);
  vec4 texel = texture(picture, uv);
  float alpha = v_colour.a * texel.a;
  if (alpha <= 0.002) discard;
  out_colour = vec4(fogged(texel.rgb * v_colour.rgb), alpha);
}
#endif
#endif
