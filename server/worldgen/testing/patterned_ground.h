// A terrain mod for tests that compare chunks made by different generators.
#pragma once

namespace varnok::testing {

// Two blocks in a pattern that changes with the chunk's position.
inline constexpr const char* kPatternedGround = R"(
  game.register_block{id = 'stone'}
  game.register_block{id = 'dirt'}
  game.register_on_generate(function(buf, p)
    for x = 0, 15 do
      for y = 0, (x * 7 + p.x * 3 + p.z * 5) % 16 do
        buf:set_block(x, y, (x + p.z) % 16, 2 + (x + y + p.x) % 2)
      end
    end
  end)
)";

}  // namespace varnok::testing
