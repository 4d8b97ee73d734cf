// A sine from a table, so that headings, facings and the sky's turn come out
// bit for bit the same on the server and every client, whatever the platform's
// trigonometry does.
#pragma once

#include <array>

namespace varnok {

// sin(i * pi / 512) rounded to f32, for i = 0..256: a quarter turn in 256
// steps (entry 256 is 1). The other three quarters mirror it.
extern const std::array<float, 257> SINE_QUARTER;

// The sine of an angle in radians, linear between table entries; 0 for an
// infinite or NaN angle.
float table_sin(float angle);
// table_sin(angle + pi/2), the sum taken in f32 (so an infinite sum gives 0).
float table_cos(float angle);

// Turns v about the vertical (y) axis; a vector with x and z both zero comes
// back unchanged.
std::array<float, 3> rotate_about_vertical(const std::array<float, 3>& v, float angle);

// The sun's angle at a time of day (any number, wrapped into a day) as
// (cos, sin): (1, 0) at dawn (0.25), (0, 1) at noon, (0, -1) at midnight.
std::array<float, 2> sun_direction(float time_of_day);

}  // namespace varnok
