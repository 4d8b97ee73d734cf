// Ogg Vorbis through libvorbisfile, reading from memory: the length a file
// claims is tested before decoding and never trusted while decoding (the
// sample cap holds whatever the pages say), and only the first logical
// stream is read.
#pragma once

#include <cstdint>
#include <span>

#include "client/audio/decode.h"

namespace varnok::client::audio {

// `bytes` starts with "OggS"; the size limit has been tested.
Result<DecodedSound, SoundError> decode_ogg_vorbis(std::span<const std::uint8_t> bytes,
                                                   const DecodeLimits& limits);

}  // namespace varnok::client::audio
