// Depth only: the chunk meshes as the sun (or the moon) sees them, one cascade per pass.
// Entry points: vertex_main; erase_main, a triangle over the whole layer at the far depth, which
// clears the part of a kept map that a scissor leaves open. No fragment stage.

layout(std140, binding = BINDING(0, 0)) uniform Cascade { mat4 view_projection; };

layout(location = 0) in uint packed_bits;
layout(location = 1) in uint material;
layout(location = 2) in vec4 chunk_offset;

void vertex_main() {
  // Thirds of a block, unpacked exactly as the world shader does.
  vec3 p = vec3(float(packed_bits & 0x3Fu), float((packed_bits >> 6u) & 0x3Fu), float((packed_bits >> 12u) & 0x3Fu)) / 3.0;
  gl_Position = view_projection * vec4(p + chunk_offset.xyz, 1.0);
}

void erase_main() {
  gl_Position = vec4(float(gl_VertexID / 2) * 4.0 - 1.0, float(gl_VertexID % 2) * 4.0 - 1.0, 1.0, 1.0);
}
