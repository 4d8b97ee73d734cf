// The frame update's cloud step: the player's eased cloud state and weather grid
// go to the renderer's deck each frame, and lightning bolts age out.
#include <algorithm>

#include "client/app/app.h"

namespace varnok::client {

void App::prepare_clouds(float dt) {
  CloudsFrame frame;
  frame.deck = weather.cloud_deck;
  frame.weather = weather.clouds.shown();
  // While a grid eases this is a new object each frame; otherwise the same one,
  // so the renderer uploads nothing.
  frame.map = weather.cloud_map.sample(frame.weather);
  frame.quality = static_cast<uint8_t>(settings.clouds);
  frame.seconds = dt > 0 ? dt : 0;
  renderer_.set_clouds(frame);
  age_bolts(dt);
}

void App::age_bolts(float dt) {
  const float step = dt > 0 ? dt : 0;
  for (Bolt& bolt : bolts) bolt.age += step;
  std::erase_if(bolts, [](const Bolt& bolt) { return bolt.age >= static_cast<float>(bolt.fields.ticks) * kTickSeconds; });
}

}  // namespace varnok::client
