/*
 * Gives GPU tests one shared device without a window, and the means to read textures back and
 * judge them against reference PNGs in the source tree. The first request opens the instance and
 * device; later ones get the same device or report the same failure again. A picture usually goes
 * from a texture through read_rgba8 into an Image and on to matches_reference, which leaves files
 * to look at when it fails. The last few helpers reach the device's render thread directly, to run
 * or queue work and to watch its queue.
 */
#include "client/gpu/testing/headless.h"
#include "client/gpu/testing/source_tree.h"
#include "client/gpu/gl_internal.h"

#include <png.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#ifndef VARNOK_SOURCE_DIR
#error "the harness needs VARNOK_SOURCE_DIR to find reference pictures"
#endif

namespace varnok::client::gpu::testing {

namespace {

// Stored as a pair, so the slot holds both or neither; headless_instance relies on this when it
// checks only for the device.
struct Headless {
  Instance instance;
  Device device;
};

// Kept to the end of the process and never torn down: unloading the GL driver at exit would
// leave its own allocations unattributable for the leak checker.
std::optional<Headless>& headless_slot() {
  // Only the pointer is static, so no destructor runs at exit and the exit handler below can still
  // read the slot.
  static auto* slot = new std::optional<Headless>;
  return *slot;
}

}  // namespace

// Returns null after recording a test failure, so callers must check. The slot keeps ownership of
// the device.
const Device* headless_device() {
  static std::string failure;
  auto& slot = headless_slot();
  // A stored failure blocks another attempt: opening is tried once per process, and each later
  // call reports the first reason.
  if (!slot && failure.empty()) {
    auto instance = Instance::create_headless();
    if (!instance) {
      failure = instance.error().to_string();
    } else {
      auto device = Device::open_current_context("varnok-test", Feature::POLYGON_MODE_LINE);
      if (!device) {
        failure = device.error().to_string();
      } else {
        slot.emplace(Headless{std::move(instance).value(), std::move(device).value()});
        // The driver tears its displays down in a handler of its own at exit, registered while
        // the context was made; this one, registered later, runs first and lets the render
        // thread run out what the last test left queued (deletes, mostly) while the context
        // is still there. Whatever is released after it is freed without the GL.
        std::atexit([] {
          if (auto& held = headless_slot(); held && held->device.state()->thread) held->device.state()->thread->stop();
        });
      }
    }
  }
  if (!slot) {
    ADD_FAILURE() << "no headless GL 4.5 context (SDL_VIDEODRIVER=offscreen, Mesa's EGL and llvmpipe): "
                  << failure;
    return nullptr;
  }
  return &slot->device;
}

const Instance* headless_instance() {
  if (!headless_device()) return nullptr;
  return &headless_slot()->instance;
}

// Rows are packed without padding: in a picture 10 wide, pixel (3, 2) starts at byte (2 * 10 + 3)
// * 4 = 92. Nothing checks x and y, so they must lie inside the picture.
std::array<uint8_t, 4> Image::pixel(uint32_t x, uint32_t y) const {
  size_t i = (size_t{y} * width + x) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

// If the readback fails, the image has its size but no bytes, so pixel() must not be called on it.
Image read_rgba8(const Device& device, const Texture& texture) {
  Image image;
  image.width = texture->desc.size.width;
  image.height = texture->desc.size.height;
  auto bytes = device.queue().read_texture(texture, 0);
  if (!bytes) {
    ADD_FAILURE() << "readback failed: " << bytes.error();
    return image;
  }
  image.rgba.resize(bytes->size());
  std::memcpy(image.rgba.data(), bytes->data(), bytes->size());
  TextureFormat f = texture->desc.format;
  if (f == TextureFormat::Bgra8Unorm || f == TextureFormat::Bgra8UnormSrgb) {
    // Swaps blue and red so that callers see RGBA whatever the texture's order; green and alpha
    // are already in place.
    for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) std::swap(image.rgba[i], image.rgba[i + 2]);
  }
  return image;
}

float half_to_float(uint16_t h) {
  int sign = (h >> 15) & 1, exponent = (h >> 10) & 31, mantissa = h & 1023;
  float value;
  if (exponent == 0) {
    // Exponent 0 means zero or a subnormal, which has no implied leading one: mantissa 1 gives
    // 2^-24.
    value = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    value = mantissa ? NAN : INFINITY;
  } else {
    // Adds the implied leading one as 1024. For 0x3E00 the exponent is 15 and the mantissa 512,
    // giving 1536 * 2^-10 = 1.5.
    value = std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
  }
  // Applied last, so negative zero and negative infinity come out right too.
  return sign ? -value : value;
}

// Returns the channels in one flat list, or an empty list on failure. The texture's format isn't
// checked: each two bytes are taken as a half float.
std::vector<float> read_rgba16f(const Device& device, const Texture& texture) {
  std::vector<float> out;
  auto bytes = device.queue().read_texture(texture, 0);
  if (!bytes) {
    ADD_FAILURE() << "readback failed: " << bytes.error();
    return out;
  }
  for (size_t i = 0; i + 1 < bytes->size(); i += 2) {
    uint16_t h;
    std::memcpy(&h, bytes->data() + i, 2);
    out.push_back(half_to_float(h));
  }
  return out;
}

bool write_png(const std::string& path, const Image& image) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  // A row stride of 0 tells libpng the rows are packed, so `rgba` must hold width * height * 4
  // bytes.
  return png_image_write_to_file(&png, path.c_str(), 0, image.rgba.data(), 0, nullptr) != 0;
}

bool read_png(const std::string& path, Image& image) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  // Reference pictures are small; a huge header means a broken file.
  if (png.width > 4096 || png.height > 4096) {
    // Once the header has been read libpng holds state for the picture, which must be freed when
    // the pixels aren't read.
    png_image_free(&png);
    return false;
  }
  // Reading the header set this to the file's own format. Overwriting it makes libpng convert to
  // RGBA, and it must come before PNG_IMAGE_SIZE, which depends on it.
  png.format = PNG_FORMAT_RGBA;
  image.width = png.width;
  image.height = png.height;
  image.rgba.assign(PNG_IMAGE_SIZE(png), 0);
  if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
    png_image_free(&png);
    return false;
  }
  return true;
}

// An absolute `relative` replaces the source directory instead of being appended to it.
std::string source_path(std::string_view relative) {
  return (std::filesystem::path(VARNOK_SOURCE_DIR) / relative).string();
}

::testing::AssertionResult matches_reference(const Image& actual, std::string_view reference, int tolerance,
                                              double min_matching) {
  namespace fs = std::filesystem;
  fs::path reference_path = fs::path(VARNOK_SOURCE_DIR) / reference;
  // With the variable set to exactly "1", the picture becomes the new reference and the check
  // passes without comparing.
  const char* update = std::getenv("VARNOK_UPDATE_REFERENCES");
  if (update && std::string_view(update) == "1") {
    fs::create_directories(reference_path.parent_path());
    if (!write_png(reference_path.string(), actual)) {
      return ::testing::AssertionFailure() << "could not write " << reference_path;
    }
    return ::testing::AssertionSuccess();
  }

  // Relative to the test's working directory. A reference named box.png yields box.actual.png and
  // box.diff.png.
  fs::path out_dir = fs::absolute("render-output");
  fs::create_directories(out_dir);
  std::string stem = reference_path.stem().string();
  fs::path actual_path = out_dir / (stem + ".actual.png");
  fs::path diff_path = out_dir / (stem + ".diff.png");

  Image expected;
  if (!read_png(reference_path.string(), expected)) {
    write_png(actual_path.string(), actual);
    return ::testing::AssertionFailure() << "no readable reference " << reference_path << "; the actual picture is "
                                         << actual_path;
  }
  // The loop below uses one offset for both pictures, so their sizes must agree first.
  if (expected.width != actual.width || expected.height != actual.height) {
    write_png(actual_path.string(), actual);
    return ::testing::AssertionFailure() << "reference " << reference_path << " is " << expected.width << "x"
                                         << expected.height << ", the picture " << actual.width << "x" << actual.height
                                         << "; the actual picture is " << actual_path;
  }
  Image diff{actual.width, actual.height, std::vector<uint8_t>(actual.rgba.size(), 0)};
  size_t pixels = size_t{actual.width} * actual.height, bad = 0;
  int worst = 0;
  for (size_t p = 0; p < pixels; ++p) {
    int pixel_worst = 0;
    for (int c = 0; c < 4; ++c) {
      int d = std::abs(int(actual.rgba[p * 4 + c]) - int(expected.rgba[p * 4 + c]));
      // A pixel is judged by its worst channel, alpha included.
      pixel_worst = std::max(pixel_worst, d);
      // Differences are enlarged to be visible: 5 shows as 40, and 32 or more as 255.
      if (c < 3) diff.rgba[p * 4 + c] = static_cast<uint8_t>(std::min(255, d * 8));
    }
    diff.rgba[p * 4 + 3] = 255;
    if (pixel_worst > tolerance) {
      ++bad;
      diff.rgba[p * 4] = 255;  // mark pixels past the tolerance in red
    }
    worst = std::max(worst, pixel_worst);
  }
  // With min_matching 0.75, a 100x100 picture passes with up to 2500 bad pixels. A picture with no
  // pixels passes.
  if (static_cast<double>(pixels - bad) >= min_matching * static_cast<double>(pixels)) {
    return ::testing::AssertionSuccess();
  }
  write_png(actual_path.string(), actual);
  write_png(diff_path.string(), diff);
  return ::testing::AssertionFailure() << bad << " of " << pixels << " pixels differ from " << reference_path
                                       << " by more than " << tolerance << " (worst " << worst
                                       << "); actual picture " << actual_path << ", difference " << diff_path;
}

::testing::AssertionResult no_gl_errors(const Device& device) {
  auto errors = device.take_errors();
  if (errors.empty()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << errors.size() << " GL errors:";
  for (const auto& e : errors) failure << "\n  " << e;
  return failure;
}

// Blocks until the work has run, so it may capture the caller's locals. Called on the render
// thread itself, it runs the work at once.
void on_render_thread(const Device& device, std::function<void()> work) {
  if (!device.state()->thread->run(Work(std::move(work)))) ADD_FAILURE() << "the render thread has stopped";
}

// Doesn't wait for the work to run, so whatever it captures must live until then. A place of 0
// means the thread refused it.
void post_to_render_thread(const Device& device, std::function<void()> work) {
  if (device.state()->thread->post(Work(std::move(work))) == 0) ADD_FAILURE() << "the render thread has stopped";
}

// Returns the previous cap so that a test can put it back.
uint64_t set_stream_cap(const Device& device, uint64_t bytes) { return device.state()->thread->set_cap(bytes); }

// Counts items accepted since the thread began, finished or not; work that run() does directly on
// the render thread isn't counted.
uint64_t posted_items(const Device& device) { return device.state()->thread->posted(); }

}  // namespace varnok::client::gpu::testing
