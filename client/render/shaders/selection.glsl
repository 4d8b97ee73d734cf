// Line lists in cells relative to the camera: the outline of the aimed block and the chunk borders.
#include "globals.glsl"

#ifdef STAGE_VERTEX
layout(location = 0) in vec3 position;  // cells

void vertex_main() { gl_Position = g.view_projection * vec4(position / 3.0, 1.0); }
#endif

#ifdef STAGE_FRAGMENT
layout(location = 0) out vec4 out_colour;

// Near black reads against both white blocks and blue sky.
void fragment_main() { out_colour = vec4(0.05, 0.05, 0.05, 1.0); }
#endif
