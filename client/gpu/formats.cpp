/*
 * Translates the API's texture formats and compare functions into GL terms and answers simple
 * questions about formats. The functions are plain lookups with no shared state, so they can be
 * called from any thread and in any order. Formats are handled unevenly: the block-compressed ones
 * have names, and their sRGB variants are known to is_srgb, but they get an empty entry from
 * gl_format and a size of zero from texel_bytes. A new format therefore has to be considered in
 * each switch. The ready-made alpha blend state at the end is separate from the lookups.
 */
#include "client/gpu/gl_internal.h"

namespace varnok::client::gpu {

// Gives the storage format, then the layout and component type used when texels are transferred.
// The optional fourth value marks integer formats, which Replay checks to pick the right kind of
// clear.
GlFormat gl_format(TextureFormat format) {
  using F = TextureFormat;
  switch (format) {
    case F::R8Unorm: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
    case F::Rg8Unorm: return {GL_RG8, GL_RG, GL_UNSIGNED_BYTE};
    case F::Rgba8Unorm: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
    case F::Rgba8UnormSrgb: return {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE};
    // GL keeps no BGRA storage: the texels are stored RGBA and swizzled on transfer.
    case F::Bgra8Unorm: return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE};
    case F::Bgra8UnormSrgb: return {GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE};
    case F::R16Float: return {GL_R16F, GL_RED, GL_HALF_FLOAT};
    case F::Rg16Float: return {GL_RG16F, GL_RG, GL_HALF_FLOAT};
    case F::Rgba16Float: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
    case F::R32Float: return {GL_R32F, GL_RED, GL_FLOAT};
    case F::Rg32Float: return {GL_RG32F, GL_RG, GL_FLOAT};
    case F::Rgba32Float: return {GL_RGBA32F, GL_RGBA, GL_FLOAT};
    case F::R32Uint: return {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, true};
    case F::Depth32Float: return {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT};
    // Reached by the compressed formats, which have no per-texel transfer layout; callers must not
    // use the empty entry as a GL format.
    default: return {};
  }
}

// Lists compressed formats too, so a true result doesn't mean that gl_format has an entry for the
// format.
bool is_srgb(TextureFormat format) {
  using F = TextureFormat;
  switch (format) {
    case F::Rgba8UnormSrgb:
    case F::Bgra8UnormSrgb:
    case F::Bc1RgbaUnormSrgb:
    case F::Bc2RgbaUnormSrgb:
    case F::Bc3RgbaUnormSrgb:
    case F::Bc7RgbaUnormSrgb:
    case F::Etc2Rgb8UnormSrgb:
    case F::Etc2Rgb8A1UnormSrgb:
    case F::Etc2Rgba8UnormSrgb:
    case F::Astc4x4UnormSrgb:
    case F::Astc8x8UnormSrgb: return true;
    default: return false;
  }
}

// Depth32Float is the one depth format in these tables; another would have to be added here as
// well as in gl_format and texel_bytes.
bool is_depth(TextureFormat format) { return format == TextureFormat::Depth32Float; }

// Bytes of one uncompressed texel, equal to components times component size: Rgba16Float is 4
// times 2, so 8, and a row of 256 such texels takes 2048 bytes.
uint32_t texel_bytes(TextureFormat format) {
  using F = TextureFormat;
  switch (format) {
    case F::R8Unorm: return 1;
    case F::Rg8Unorm:
    case F::R16Float: return 2;
    case F::Rgba8Unorm:
    case F::Rgba8UnormSrgb:
    case F::Bgra8Unorm:
    case F::Bgra8UnormSrgb:
    case F::Rg16Float:
    case F::R32Float:
    case F::R32Uint:
    case F::Depth32Float: return 4;
    case F::Rgba16Float:
    case F::Rg32Float: return 8;
    case F::Rgba32Float: return 16;
    // Zero means the format has no size per texel, as with block compression, so check for it
    // before dividing by the result.
    default: return 0;
  }
}

// Returns views of string literals, which stay valid for the whole run. A value that matches no
// case gives the question mark.
std::string_view format_name(TextureFormat format) {
  using F = TextureFormat;
  switch (format) {
    case F::R8Unorm: return "R8Unorm";
    case F::Rg8Unorm: return "Rg8Unorm";
    case F::Rgba8Unorm: return "Rgba8Unorm";
    case F::Rgba8UnormSrgb: return "Rgba8UnormSrgb";
    case F::Bgra8Unorm: return "Bgra8Unorm";
    case F::Bgra8UnormSrgb: return "Bgra8UnormSrgb";
    case F::R16Float: return "R16Float";
    case F::Rg16Float: return "Rg16Float";
    case F::Rgba16Float: return "Rgba16Float";
    case F::R32Float: return "R32Float";
    case F::Rg32Float: return "Rg32Float";
    case F::Rgba32Float: return "Rgba32Float";
    case F::R32Uint: return "R32Uint";
    case F::Depth32Float: return "Depth32Float";
    case F::Bc1RgbaUnormSrgb: return "Bc1RgbaUnormSrgb";
    case F::Bc2RgbaUnormSrgb: return "Bc2RgbaUnormSrgb";
    case F::Bc3RgbaUnormSrgb: return "Bc3RgbaUnormSrgb";
    case F::Bc7RgbaUnormSrgb: return "Bc7RgbaUnormSrgb";
    case F::Etc2Rgb8UnormSrgb: return "Etc2Rgb8UnormSrgb";
    case F::Etc2Rgb8A1UnormSrgb: return "Etc2Rgb8A1UnormSrgb";
    case F::Etc2Rgba8UnormSrgb: return "Etc2Rgba8UnormSrgb";
    case F::Astc4x4UnormSrgb: return "Astc4x4UnormSrgb";
    case F::Astc8x8UnormSrgb: return "Astc8x8UnormSrgb";
    case F::Astc4x4Unorm: return "Astc4x4Unorm";
  }
  return "?";
}

GLenum gl_compare(CompareFunction f) {
  switch (f) {
    case CompareFunction::Never: return GL_NEVER;
    case CompareFunction::Less: return GL_LESS;
    case CompareFunction::Equal: return GL_EQUAL;
    case CompareFunction::LessEqual: return GL_LEQUAL;
    case CompareFunction::Greater: return GL_GREATER;
    case CompareFunction::NotEqual: return GL_NOTEQUAL;
    case CompareFunction::GreaterEqual: return GL_GEQUAL;
    case CompareFunction::Always: return GL_ALWAYS;
  }
  return GL_ALWAYS;
}

// Blends a source whose colour isn't yet multiplied by its alpha. Colour 0.8 at alpha 0.25 over
// 0.4 gives 0.8 * 0.25 + 0.4 * 0.75 = 0.5. Alpha uses One for the source so that coverage isn't
// scaled by itself: 0.25 over 0.5 gives 0.25 + 0.5 * 0.75 = 0.625.
BlendState BlendState::alpha_blending() {
  return {{BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add},
          {BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add}};
}

}  // namespace varnok::client::gpu
