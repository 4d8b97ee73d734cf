// Lightning ribbons: per segment a wide faint glow (vertices 0 to 5) and a narrow bright core
// (6 to 11), each a quad along the segment turned about it to face the eye. Light only: added to
// the frame, never fogged, never lit, never writing depth.
layout(std140, binding = BINDING(0, 0)) uniform View {
  mat4 view_projection;
  vec4 right;  // w: blocks per pixel one block from the eye
} view;

#ifdef STAGE_VERTEX
#define VARYING out
#else
#define VARYING in
#endif
layout(location = 0) VARYING float v_across;
layout(location = 1) flat VARYING vec3 v_colour;

#ifdef STAGE_VERTEX
layout(location = 0) in vec4 a;  // w: the core width
layout(location = 1) in vec4 b;
layout(location = 2) in vec4 colour;

const vec2 CORNERS[6] = vec2[6](vec2(0.0, -1.0), vec2(1.0, -1.0), vec2(0.0, 1.0), vec2(1.0, -1.0), vec2(1.0, 1.0),
                                vec2(0.0, 1.0));

void vertex_main() {
  int i = gl_VertexID % 12;
  bool core = i >= 6;
  vec2 corner = CORNERS[i % 6];
  // The camera is the origin, so the midpoint is the line of sight.
  vec3 square = cross(b.xyz - a.xyz, (a.xyz + b.xyz) * 0.5);
  vec3 side = length(square) > 1e-6 ? normalize(square) : view.right.xyz;
  vec3 at = mix(a.xyz, b.xyz, corner.x);
  vec4 centre = view.view_projection * vec4(at, 1.0);
  // Below about a pixel a line is lit in some rows and missed in others.
  float pixel = max(centre.w, 0.0) * view.right.w;
  float w = core ? max(a.w, 1.5 * pixel) : max(a.w * 4.0, 6.0 * pixel);
  vec4 clip = view.view_projection * vec4(at + side * corner.y * w * 0.5, 1.0);
  // Past the far plane the bolt is drawn just short of it rather than clipped away.
  if (clip.w > 0.0) clip.z = min(clip.z, clip.w * 0.999999);
  gl_Position = clip;
  v_across = corner.y;
  v_colour = colour.rgb * (core ? 1.0 : 0.18);
}
#endif

#ifdef STAGE_FRAGMENT
layout(location = 0) out vec4 out_colour;

void fragment_main() {
  float falloff = 1.0 - v_across * v_across;
  out_colour = vec4(v_colour * falloff, falloff);
}
#endif
