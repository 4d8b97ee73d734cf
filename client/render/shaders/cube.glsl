// The unit cube -1..1 drawn from the vertex index alone, and each face's coordinate.
// Six faces of two counter-clockwise triangles seen from outside: +z, -z, +x, -x, +y, -y.
const vec3 CUBE[36] = vec3[36](
    vec3(-1, -1, 1), vec3(1, -1, 1), vec3(1, 1, 1), vec3(-1, -1, 1), vec3(1, 1, 1), vec3(-1, 1, 1),
    vec3(1, -1, -1), vec3(-1, -1, -1), vec3(-1, 1, -1), vec3(1, -1, -1), vec3(-1, 1, -1), vec3(1, 1, -1),
    vec3(1, -1, 1), vec3(1, -1, -1), vec3(1, 1, -1), vec3(1, -1, 1), vec3(1, 1, -1), vec3(1, 1, 1),
    vec3(-1, -1, -1), vec3(-1, -1, 1), vec3(-1, 1, 1), vec3(-1, -1, -1), vec3(-1, 1, 1), vec3(-1, 1, -1),
    vec3(-1, 1, 1), vec3(1, 1, 1), vec3(1, 1, -1), vec3(-1, 1, 1), vec3(1, 1, -1), vec3(-1, 1, -1),
    vec3(-1, -1, -1), vec3(1, -1, -1), vec3(1, -1, 1), vec3(-1, -1, -1), vec3(1, -1, 1), vec3(-1, -1, 1));

// The face's own 0..1 coordinate of a corner: xy on the z faces, zy on the x faces, xz on the y faces.
vec2 cube_face_coord(vec3 corner, int face) {
  vec2 f = face < 2 ? corner.xy : (face < 4 ? corner.zy : corner.xz);
  return f * 0.5 + 0.5;
}
