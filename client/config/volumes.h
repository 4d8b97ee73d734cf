// The sound volumes the player chose: a master volume and one volume per sound
// bus by name. The settings file holds them; the sound facade applies them.
#pragma once

#include <map>
#include <string>

namespace varnok::client {

struct Volumes {
  float master = 0.7f;
  std::map<std::string, float> buses;  // bus name → volume, in name byte order

  // Master 0.7 and the buses "effects", "ambient", "music" and "ui" at 0.8.
  static Volumes defaults() {
    return Volumes{0.7f, {{"ambient", 0.8f}, {"effects", 0.8f}, {"music", 0.8f}, {"ui", 0.8f}}};
  }

  friend bool operator==(const Volumes&, const Volumes&) = default;
};

}  // namespace varnok::client
