// Fog on props and figures: the camera's own place fog (they stand near enough to share the
// camera's column and have none of their own to look up), skipped in the richest mode, whose
// post chain fogs by depth, then the distance haze towards the sky in every mode.
vec3 body_fogged(vec3 lit, float distance) {
  if (g.fog_grid.y >= 0.5 && g.lighting_mode != 2u) {
    float bottom = min(g.fog_grid.w, g.fog_frame.z);
    float beyond = max(g.fog_frame.w - g.fog_frame.z, 0.0) + max(bottom - g.fog_frame.w, 0.0);
    float depth = g.fog_here.w * distance * exp(-beyond / 4.0);
    lit = mix(lit, g.fog_here.rgb * g.fog_grid.z, 1.0 - exp(-depth));
  }
  float haze = clamp(pow(clamp(distance / max(g.sky_colour.w, 0.001), 0.0, 1.0), g.fog_curve), 0.0, 1.0);
  return mix(lit, g.sky_colour.rgb, haze);
}
