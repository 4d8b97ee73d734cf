// The one layer over Dear ImGui that every screen draws through: the ImGui context with its dark
// and light styles, the installed font definitions and their families, the texture registry and
// the frame's output (clipped, already tessellated meshes plus texture changes) that the "hud"
// pass draws.
//
// Every UiContext owns its own ImGui context and makes it current on entry, so several can live
// side by side (tests do). UI thread only; the texture registry alone has a lock, because a
// texture handle may be dropped wherever its owner goes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "client/ui/style.h"

namespace varnok::client::ui {

// A texture of the registry; ImGui carries it as ImTextureID. 0 is never handed out.
using TextureId = uint64_t;

inline ImTextureID to_imgui(TextureId id) { return reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(id)); }
inline TextureId from_imgui(ImTextureID id) { return static_cast<TextureId>(reinterpret_cast<uintptr_t>(id)); }

// A whole texture image: RGBA8 with premultiplied alpha, top row first, sampled with clamping
// and no mipmaps: linearly, or by the nearest texel for pixel art that must stay sharp.
struct ImageData {
  std::string label;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  bool nearest = false;
};

// What changed in the registry since the last frame: images to create or replace, in order, and
// textures to free once the frame that may still draw them has been submitted.
struct TexturesDelta {
  std::vector<std::pair<TextureId, ImageData>> set;
  std::vector<TextureId> free;
  bool empty() const { return set.empty() && free.empty(); }
};

class TextureManager {
 public:
  TextureId allocate(ImageData image);
  void replace(TextureId id, ImageData image);
  void release(TextureId id);
  TexturesDelta take_delta();
  // Textures allocated and not yet released.
  size_t live_count() const;

 private:
  mutable std::mutex mutex_;
  TextureId next_ = 1;
  size_t live_ = 0;
  TexturesDelta delta_;
};

// Owns one texture of the registry; dropping it releases the texture.
class TextureHandle {
 public:
  TextureHandle() = default;
  TextureHandle(std::shared_ptr<TextureManager> manager, TextureId id) : manager_(std::move(manager)), id_(id) {}
  TextureHandle(TextureHandle&& other) noexcept { *this = std::move(other); }
  TextureHandle& operator=(TextureHandle&& other) noexcept;
  TextureHandle(const TextureHandle&) = delete;
  TextureHandle& operator=(const TextureHandle&) = delete;
  ~TextureHandle() { reset(); }
  TextureId id() const { return id_; }
  void reset();

 private:
  std::shared_ptr<TextureManager> manager_;
  TextureId id_ = 0;
};

using FontBytes = std::shared_ptr<const std::vector<uint8_t>>;

// Fonts by name, and families as ordered font lists: the first font of a family supplies the
// glyphs it has, the later ones fill in the rest.
struct FontDefinitions {
  std::map<std::string, FontBytes> font_data;
  std::map<std::string, std::vector<std::string>> families;
};

// One draw of the frame: indices into the frame's shared vertex and index arrays, a clip
// rectangle in points (min x, min y, max x, max y) and a texture.
struct DrawCommand {
  ImVec4 clip_rect;
  TextureId texture = 0;
  uint32_t first_index = 0;
  uint32_t index_count = 0;
  int32_t base_vertex = 0;
};

// The frame's tessellated output, in points, owned (ImGui's own lists are reused next frame).
struct ClippedShapes {
  std::vector<ImDrawVert> vertices;
  std::vector<ImDrawIdx> indices;
  std::vector<DrawCommand> commands;
};

struct FullOutput {
  ClippedShapes shapes;
  TexturesDelta textures;
};

// The surface of one frame, in physical pixels, and the time since the last frame.
struct FrameInput {
  uint32_t width_px = 0, height_px = 0;
  float delta_seconds = 1.0f / 60.0f;
};

class UiContext {
 public:
  UiContext();
  ~UiContext();
  UiContext(const UiContext&) = delete;
  UiContext& operator=(const UiContext&) = delete;

  // Makes this context ImGui's current one and answers its IO, which the window's input handler
  // (and tests) fill in before `begin_frame` with the old input interface (io.KeysDown indexed by
  // ImGuiKey_*, io.MouseDown, io.AddInputCharacter).
  ImGuiIO& io();

  // Styles: both are kept themed; `dark_mode` picks the one in use.
  Style& dark_style() { return dark_; }
  Style& light_style() { return light_; }
  const Style& style() const { return dark_mode ? dark_ : light_; }
  bool dark_mode = true;

  // Zoom (the interface scale) times the window's scale factor.
  float zoom_factor = 1.0f;
  float window_scale = 1.0f;
  float pixels_per_point() const { return zoom_factor * window_scale; }

  // Checks every font with FreeType (sizes, the sfnt tables, every glyph the atlas would bake)
  // and, when all load, keeps the definitions to be baked when the next frame begins; answers
  // false and changes nothing otherwise. The atlas builder never sees a font that failed.
  bool set_fonts(FontDefinitions definitions);
  // Whether the installed definitions (or those waiting for the next frame) hold the family.
  bool has_family(const std::string& family) const;
  // The baked font of a family; families the installed definitions lack give the proportional
  // family, so text is never laid out in a family that is gone.
  ImFont* font_for(const std::string& family) const;
  // A text style of the current style, with its font and size; unknown names give body text.
  std::pair<ImFont*, float> text_font(const std::string& style_name) const;

  // Cumulative pass number: ImGui's frame count, which each `begin_frame` raises by one.
  uint64_t pass_number() const;

  // Registers an image as a texture; it is created on the GPU before the next frame is drawn.
  TextureHandle load_texture(ImageData image);
  const std::shared_ptr<TextureManager>& textures() const { return textures_; }

  // Frame: font definitions that arrived since the last frame are baked here, between frames.
  void begin_frame(const FrameInput& input);
  FullOutput end_frame();
  bool in_frame() const { return in_frame_; }

  ImGuiContext* imgui() const { return context_; }

 private:
  void make_current() const;
  void bake_fonts();

  ImGuiContext* context_ = nullptr;
  Style dark_ = Style::dark();
  Style light_ = Style::light();
  std::shared_ptr<TextureManager> textures_ = std::make_shared<TextureManager>();
  TextureHandle font_texture_;
  FontDefinitions installed_;
  FontDefinitions waiting_;
  bool fonts_waiting_ = false;
  std::map<std::string, ImFont*> families_;
  // Families are baked at kBakePixels times this (the pixels per point rounded up), so text
  // stays sharp on scaled displays.
  float bake_scale_ = 1.0f;
  bool in_frame_ = false;
};

}  // namespace varnok::client::ui
