/*
 * Runs the interface's frame cycle around one ImGui context. begin_frame bakes any waiting fonts,
 * sets the display size and style and opens the ImGui frame; end_frame closes it and copies the
 * draw lists into arrays the caller owns. Texture changes, the font atlas included, gather in one
 * locked delta that end_frame hands out with the meshes. New font definitions wait until the next
 * begin_frame, because baking replaces the atlas and the font pointers a running frame uses.
 */
#include "client/ui/context.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/ui/fonts.h"
#include "core/panic.h"

namespace varnok::client::ui {

TextureId TextureManager::allocate(ImageData image) {
  std::lock_guard lock(mutex_);
  // Ids only count up from 1 and are not reused, which leaves 0 free to mean an empty handle.
  TextureId id = next_++;
  ++live_;
  delta_.set.emplace_back(id, std::move(image));
  return id;
}

void TextureManager::replace(TextureId id, ImageData image) {
  std::lock_guard lock(mutex_);
  // The id and the live count stay as they are. The image goes to the end of the list, so it wins
  // over an earlier one queued for the same id.
  delta_.set.emplace_back(id, std::move(image));
}

// Call once per allocated id: the count is lowered without a check. TextureHandle keeps to this by
// zeroing its id.
void TextureManager::release(TextureId id) {
  std::lock_guard lock(mutex_);
  --live_;
  delta_.free.push_back(id);
}

TexturesDelta TextureManager::take_delta() {
  std::lock_guard lock(mutex_);
  TexturesDelta out = std::move(delta_);
  // A moved-from delta has no promised contents, so it is reset before the next changes are
  // queued.
  delta_ = {};
  return out;
}

size_t TextureManager::live_count() const {
  std::lock_guard lock(mutex_);
  return live_;
}

// The held texture is released first, then the source's id becomes 0 so that its destructor
// releases nothing. Without the self check, reset would drop the very texture being kept. The move
// constructor also comes through here, with nothing to release.
TextureHandle& TextureHandle::operator=(TextureHandle&& other) noexcept {
  if (this != &other) {
    reset();
    manager_ = std::move(other.manager_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void TextureHandle::reset() {
  if (manager_ && id_ != 0) manager_->release(id_);
  manager_.reset();
  id_ = 0;
}

UiContext::UiContext() {
  context_ = ImGui::CreateContext();
  // CreateContext keeps an earlier context current; this one is set up, not that one.
  make_current();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  // Lets ImGui split large lists by vertex offset while indices stay small; end_frame adds that
  // offset to each command's base vertex.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  io.BackendRendererName = "varnok-hud";
  // Old input interface: io.KeysDown is indexed by the ImGuiKey_* values themselves.
  for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
  io.Fonts->Flags |= ImFontAtlasFlags_NoMouseCursors;
  // Until the window installs its own, the built-in font; ImGui's own is never used.
  install_ui_fonts(*this);
}

UiContext::~UiContext() {
  font_texture_.reset();
  if (ImGui::GetCurrentContext() == context_) {
    ImGui::DestroyContext(context_);
  } else {
    // Another UiContext may be in use, so its context is put back as the current one.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::DestroyContext(context_);
    ImGui::SetCurrentContext(previous);
  }
}

void UiContext::make_current() const { ImGui::SetCurrentContext(context_); }

ImGuiIO& UiContext::io() {
  make_current();
  return ImGui::GetIO();
}

bool UiContext::set_fonts(FontDefinitions definitions) {
  // All fonts are checked before anything is moved, so one bad font leaves both the installed and
  // the waiting set untouched.
  for (const auto& [name, bytes] : definitions.font_data) {
    if (!bytes || !font_loads(*bytes)) return false;
  }
  waiting_ = std::move(definitions);
  fonts_waiting_ = true;
  if (families_.empty()) bake_fonts();  // a new context has no atlas yet: bake at once
  return true;
}

// Looks at the waiting set first, while font_for knows only baked families. Between set_fonts and
// the next begin_frame this can be true for a family that font_for still answers with the
// proportional font.
bool UiContext::has_family(const std::string& family) const {
  const FontDefinitions& defs = fonts_waiting_ ? waiting_ : installed_;
  return defs.families.count(family) > 0;
}

ImFont* UiContext::font_for(const std::string& family) const {
  auto it = families_.find(family);
  if (it == families_.end()) it = families_.find(kProportionalFamily);
  // With no proportional family either, the first baked one serves; null means nothing is baked.
  if (it == families_.end()) return families_.empty() ? nullptr : families_.begin()->second;
  return it->second;
}

std::pair<ImFont*, float> UiContext::text_font(const std::string& style_name) const {
  const auto& styles = style().text_styles;
  auto it = styles.find(style_name);
  if (it == styles.end()) it = styles.find(kBodyText);
  if (it == styles.end()) return {font_for(kProportionalFamily), 12.5f};
  return {font_for(it->second.family), it->second.size};
}

uint64_t UiContext::pass_number() const {
  make_current();
  return static_cast<uint64_t>(std::max(0, ImGui::GetFrameCount()));
}

// The handle shares ownership of the registry, so it may outlive this context and still release
// its texture.
TextureHandle UiContext::load_texture(ImageData image) {
  TextureId id = textures_->allocate(std::move(image));
  return TextureHandle(textures_, id);
}

void UiContext::bake_fonts() {
  make_current();
  fonts_waiting_ = false;
  installed_ = std::move(waiting_);
  waiting_ = {};
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  // Clearing the atlas destroys its fonts, so the family pointers go with it and are filled in
  // again below.
  atlas->Clear();
  families_.clear();
  const float size = kBakePixels * bake_scale_;
  const float baseline = builtin_baseline(size);
  const FontBytes& builtin = builtin_font();
  auto add_builtin = [&] {
    ImFontConfig config;
    // The bytes live as long as the program; the atlas must not free them.
    config.FontDataOwnedByAtlas = false;
    config.GlyphRanges = baked_glyph_ranges();
    config.OversampleH = 2;
    config.OversampleV = 1;
    return atlas->AddFontFromMemoryTTF(const_cast<uint8_t*>(builtin->data()), static_cast<int>(builtin->size()),
                                       size, &config);
  };
  // Every family is the built-in font with the glyphs of the family's other fonts drawn over it,
  // the first font's last so that it wins.
  std::vector<RasterGlyph> raster;
  for (const auto& [family, names] : installed_.families) {
    ImFont* font = add_builtin();
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
      auto data = installed_.font_data.find(*name);
      if (data == installed_.font_data.end() || !data->second) continue;
      // The built-in font is already the base. The pointer test is the cheap one; comparing
      // contents also catches a separate copy of the same file.
      if (data->second == builtin || *data->second == *builtin) continue;
      auto glyphs = add_rasterized_glyphs(*atlas, font, *data->second, size, baseline);
      raster.insert(raster.end(), std::make_move_iterator(glyphs.begin()), std::make_move_iterator(glyphs.end()));
    }
    families_[family] = font;
  }
  if (!atlas->Build()) panic("the interface font atlas does not build");
  // Has to follow Build, which places the reserved rectangles, and precede the pixel read below,
  // or the uploaded image would lack these glyphs.
  copy_rasterized_glyphs(*atlas, raster);
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
  // The atlas is white with coverage in alpha; premultiplied, every channel is the coverage.
  ImageData image{"ui-font-atlas", static_cast<uint32_t>(width), static_cast<uint32_t>(height), {}};
  image.rgba.resize(size_t(width) * size_t(height) * 4);
  for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
    // Coverage 128 becomes the texel 128, 128, 128, 128.
    uint8_t a = pixels[i * 4 + 3];
    std::memset(&image.rgba[i * 4], a, 4);
  }
  atlas->ClearTexData();
  // Later bakes keep the same texture id and only replace its image.
  if (font_texture_.id() == 0) {
    font_texture_ = load_texture(std::move(image));
  } else {
    textures_->replace(font_texture_.id(), std::move(image));
  }
  atlas->SetTexID(to_imgui(font_texture_.id()));
}

void UiContext::begin_frame(const FrameInput& input) {
  make_current();
  float ppp = pixels_per_point();
  // Written as a negated test so that NaN also falls back to 1.
  if (!(ppp > 0.0f)) ppp = 1.0f;
  // A scale of 1.25 rounds up to 2 and bakes at 32 pixels; the cap of 4 limits that to 64.
  float bake_scale = std::clamp(std::ceil(ppp), 1.0f, 4.0f);
  if (bake_scale != bake_scale_) {
    bake_scale_ = bake_scale;
    // Definitions already waiting will be baked at the new scale anyway. Otherwise the installed
    // ones are copied back, since bake_fonts reads only the waiting set.
    if (!fonts_waiting_) {
      waiting_ = installed_;
      fonts_waiting_ = true;
    }
  }
  if (fonts_waiting_) bake_fonts();
  ImGuiIO& io = ImGui::GetIO();
  // ImGui lays out in points: 1920 pixels at 1.5 pixels per point are 1280 points.
  io.DisplaySize = ImVec2(static_cast<float>(input.width_px) / ppp, static_cast<float>(input.height_px) / ppp);
  io.DisplayFramebufferScale = ImVec2(ppp, ppp);
  // ImGui needs a positive time step, so a zero or negative one counts as a sixtieth of a second.
  io.DeltaTime = input.delta_seconds > 0.0f ? input.delta_seconds : 1.0f / 60.0f;

  const Style& current = style();
  ImGuiStyle& im_style = ImGui::GetStyle();
  to_imgui_colours(current, im_style);
  auto [body_font, body_size] = text_font(kBodyText);
  io.FontDefault = body_font;
  // Brings the baked height down to the body size: 12.5 points from a 32-pixel bake gives
  // 0.390625.
  io.FontGlobalScale = body_font ? body_size / body_font->FontSize : 1.0f;
  ImGui::NewFrame();
  in_frame_ = true;
}

FullOutput UiContext::end_frame() {
  make_current();
  ImGui::Render();
  in_frame_ = false;
  FullOutput out;
  ImDrawData* data = ImGui::GetDrawData();
  if (data && data->Valid) {
    out.shapes.vertices.reserve(static_cast<size_t>(data->TotalVtxCount));
    out.shapes.indices.reserve(static_cast<size_t>(data->TotalIdxCount));
    for (int l = 0; l < data->CmdListsCount; ++l) {
      const ImDrawList* list = data->CmdLists[l];
      // Both bases are taken before this list is appended. After 100 vertices and 300 indices, a
      // command with index offset 6 starts at 306 with base vertex 100 plus its own offset; the
      // indices themselves are not rewritten.
      auto vertex_base = static_cast<int32_t>(out.shapes.vertices.size());
      auto index_base = static_cast<uint32_t>(out.shapes.indices.size());
      out.shapes.vertices.insert(out.shapes.vertices.end(), list->VtxBuffer.begin(), list->VtxBuffer.end());
      out.shapes.indices.insert(out.shapes.indices.end(), list->IdxBuffer.begin(), list->IdxBuffer.end());
      for (const ImDrawCmd& cmd : list->CmdBuffer) {
        if (cmd.UserCallback || cmd.ElemCount == 0) continue;
        out.shapes.commands.push_back({cmd.ClipRect, from_imgui(cmd.GetTexID()), index_base + cmd.IdxOffset,
                                       cmd.ElemCount, vertex_base + static_cast<int32_t>(cmd.VtxOffset)});
      }
    }
  }
  // Taken after the draws are gathered, so textures loaded during this frame leave together with
  // the commands that use them, even when there is no valid draw data.
  out.textures = textures_->take_delta();
  return out;
}

}  // namespace varnok::client::ui
