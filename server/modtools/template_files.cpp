/*
 * Assembles the list of files a new mod is written from, partly out of the texts built into the
 * program and partly by computing a PNG and a WAVE file in memory. The list is built once, on
 * first use, and a stored text that cannot be found then ends in a panic. The sound takes two
 * steps, first the samples and then the header, whose sizes depend on their number.
 */
#include "server/modtools/template_files.h"

#include <png.h>

#include <cmath>
#include <numbers>

#include "core/panic.h"
#include "server/modtools/embedded.h"

namespace varnok::modtools {
namespace {

std::string_view embedded(std::string_view name) {
  for (const auto& file : embedded_template_files()) {
    if (file.name == name) return file.bytes;
  }
  panic("the mod template has no stored file " + std::string(name));
}

// Writes the lowest byte first, as WAVE wants, whatever the byte order of the machine: 5328 is
// 0x14D0 and goes out in four bytes as D0 14 00 00.
void append_le(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string block_texture_png() {
  constexpr int kSize = 16;
  auto colour_at = [](int x, int y) -> uint32_t {
    if (x == 0 || y == 0 || x == kSize - 1 || y == kSize - 1) return 0x6E6E78;
    // The small square has to be tested before the one around it: pixels 6 to 9 also lie within 4
    // to 11 and would otherwise take the outer colour.
    if (x >= 6 && x <= 9 && y >= 6 && y <= 9) return 0xDCFFFF;
    if (x >= 4 && x <= 11 && y >= 4 && y <= 11) return 0x5ADCE6;
    return 0x96969E;
  };
  std::vector<unsigned char> pixels;
  pixels.reserve(kSize * kSize * 4);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      uint32_t rgb = colour_at(x, y);
      pixels.push_back(static_cast<unsigned char>(rgb >> 16));
      pixels.push_back(static_cast<unsigned char>(rgb >> 8));
      pixels.push_back(static_cast<unsigned char>(rgb));
      pixels.push_back(0xFF);
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kSize;
  image.height = kSize;
  image.format = PNG_FORMAT_RGBA;
  // The first call only measures; the second writes.
  png_alloc_size_t size = 0;
  if (png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr) == 0) {
    panic("the template texture could not be encoded");
  }
  std::string png(size, '\0');
  // `size` goes in as the room available and comes back as the bytes written, which the resize
  // below trims to. The row stride of 0 means rows packed without gaps.
  if (png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr) == 0) {
    panic("the template texture could not be encoded");
  }
  png.resize(size);
  return png;
}

std::vector<int16_t> ping_samples() {
  constexpr int kCount = 2646;
  constexpr double kRate = 22050.0;
  std::vector<int16_t> samples(kCount);
  for (int i = 0; i < kCount; ++i) {
    // Falls from 1 to just above 0 over 0.12 s (2646 / 22050), and squaring it makes the drop
    // steeper at first. Sample 1 is about 19660.2 * 0.99924 * 0.24814 = 4874.75, cut to 4874.
    double fade = 1.0 - static_cast<double>(i) / kCount;
    double value = 0.6 * 32767.0 * fade * fade * std::sin(2.0 * std::numbers::pi * 880.0 * i / kRate);
    samples[static_cast<size_t>(i)] = static_cast<int16_t>(std::trunc(value));
  }
  return samples;
}

std::string ping_wav() {
  constexpr uint32_t kRate = 22050;
  auto samples = ping_samples();
  uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
  std::string out = "RIFF";
  // Counts what follows these first 8 bytes: 36 of header and 5292 of samples make 5328.
  append_le(out, 36 + data_bytes, 4);
  out += "WAVEfmt ";
  append_le(out, 16, 4);         // format chunk size
  append_le(out, 1, 2);          // PCM
  append_le(out, 1, 2);          // one channel
  append_le(out, kRate, 4);      // samples a second
  append_le(out, kRate * 2, 4);  // bytes a second
  append_le(out, 2, 2);          // bytes a frame
  append_le(out, 16, 2);         // bits a sample
  out += "data";
  append_le(out, data_bytes, 4);
  // A negative sample goes out as its two's complement bits: -1 becomes FF FF.
  for (int16_t sample : samples) append_le(out, static_cast<uint16_t>(sample), 2);
  return out;
}

const std::vector<TemplateFile>& mod_template_files() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The path in the mod and the stored name may differ, as with "stubs/game.lua" and
  // "game.lua".
  static const std::vector<TemplateFile> files = {
      {"mod.toml", std::string(embedded("mod.toml")), Fill::Toml},
      {"init.lua", std::string(embedded("init.lua")), Fill::Lua},
      {"README.md", std::string(embedded("README.md")), Fill::Verbatim},
      {".luarc.json", std::string(embedded(".luarc.json")), Fill::Verbatim},
      {"textures/block.png", block_texture_png(), Fill::None},
      {"sounds/ping.wav", ping_wav(), Fill::None},
      {"stubs/game.lua", std::string(embedded("game.lua")), Fill::None},
      {"AGENTS.md", std::string(embedded("AGENTS.md")), Fill::None},
  };
  return files;
}

}  // namespace varnok::modtools
