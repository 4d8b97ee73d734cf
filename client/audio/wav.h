// Our own RIFF/WAVE reader: the strict structure walk and the PCM decoder
// (integer 8, 16, 24 and 32 bits, float 32 and 64 bits, plain or extensible
// format chunks). Offsets are 64-bit so that chunk sizes near 4 GiB cannot wrap.
#pragma once

#include <cstdint>
#include <span>

#include "client/audio/decode.h"

namespace varnok::client::audio {

// `bytes` starts with "RIFF" and has "WAVE" at offset 8; the size limit has
// been tested.
Result<DecodedSound, SoundError> decode_wav(std::span<const std::uint8_t> bytes,
                                            const DecodeLimits& limits);

}  // namespace varnok::client::audio
