// Render pipelines: one GL program per pipeline (its two stages compiled from the shader
// modules' GLSL with the entry point renamed `main`) and one vertex array holding the
// vertex layout, so that setting a pipeline binds both.
#include <string>

#include "client/gpu/gl_internal.h"

namespace varnok::client::gpu {

namespace {

// What the GL's attribute calls need to know about a vertex format. `kind` decides how
// make_render_pipeline declares it: Integer values reach the shader as integers, Normalized ones
// are scaled to floats (a byte of 255 becomes 1.0), and Float ones are passed on unscaled.
struct AttributeFormat {
  GLint components;
  GLenum type;
  enum Kind { Float, Normalized, Integer } kind;
};

AttributeFormat attribute_format(VertexFormat f) {
  using V = VertexFormat;
  switch (f) {
    case V::Float32: return {1, GL_FLOAT, AttributeFormat::Float};
    case V::Float32x2: return {2, GL_FLOAT, AttributeFormat::Float};
    case V::Float32x3: return {3, GL_FLOAT, AttributeFormat::Float};
    case V::Float32x4: return {4, GL_FLOAT, AttributeFormat::Float};
    case V::Uint32: return {1, GL_UNSIGNED_INT, AttributeFormat::Integer};
    case V::Uint32x2: return {2, GL_UNSIGNED_INT, AttributeFormat::Integer};
    case V::Uint32x3: return {3, GL_UNSIGNED_INT, AttributeFormat::Integer};
    case V::Uint32x4: return {4, GL_UNSIGNED_INT, AttributeFormat::Integer};
    case V::Sint32: return {1, GL_INT, AttributeFormat::Integer};
    case V::Sint32x2: return {2, GL_INT, AttributeFormat::Integer};
    case V::Sint32x3: return {3, GL_INT, AttributeFormat::Integer};
    case V::Sint32x4: return {4, GL_INT, AttributeFormat::Integer};
    case V::Unorm8x4: return {4, GL_UNSIGNED_BYTE, AttributeFormat::Normalized};
    case V::Uint8x4: return {4, GL_UNSIGNED_BYTE, AttributeFormat::Integer};
    case V::Uint16x2: return {2, GL_UNSIGNED_SHORT, AttributeFormat::Integer};
    case V::Uint16x4: return {4, GL_UNSIGNED_SHORT, AttributeFormat::Integer};
    case V::Float16x2: return {2, GL_HALF_FLOAT, AttributeFormat::Float};
    case V::Float16x4: return {4, GL_HALF_FLOAT, AttributeFormat::Float};
  }
  // The switch has no default, so this is reached only by a value outside the cases above, which
  // is then read as four floats.
  return {4, GL_FLOAT, AttributeFormat::Float};
}

// Shaders and programs have separate query calls in the GL, so `program` must match what `object`
// really is.
std::string info_log(GLuint object, bool program) {
  GLint length = 0;
  if (program) {
    glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  } else {
    glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  }
  // The reported length counts the closing NUL and is 0 when there is no log. One byte is kept at
  // the least, and the trimming below turns it into an empty string.
  std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
  if (program) {
    glGetProgramInfoLog(object, length, nullptr, log.data());
  } else {
    glGetShaderInfoLog(object, length, nullptr, log.data());
  }
  while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
  return log;
}

// On success the caller owns the shader and must delete it; on failure it is already deleted and
// the error carries the log.
Result<GLuint> compile_stage(const ShaderModuleObject& module, GLenum kind, const std::string& entry) {
  bool vertex = kind == GL_VERTEX_SHADER;
  // GLSL wants `#version` ahead of everything else, so it is supplied here and the module's text
  // follows as a second string.
  std::string prelude = "#version 450 core\n";
  prelude += vertex ? "#define STAGE_VERTEX 1\n" : "#define STAGE_FRAGMENT 1\n";
  // Flattens a group and binding pair into one GL binding number: BINDING(2, 3) is 35. Groups stay
  // apart as long as bindings are below 16.
  prelude += "#define BINDING(group, binding) ((group) * 16 + (binding))\n";
  prelude += "#define " + entry + " main\n#line 1\n";
  const char* texts[2] = {prelude.c_str(), module.source.c_str()};
  GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 2, texts, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    std::string log = info_log(shader, false);
    glDeleteShader(shader);
    return Error("shader module \"" + module.label + "\": the " + (vertex ? "vertex" : "fragment") + " stage `" +
                 entry + "` does not compile:\n" + log);
  }
  return shader;
}

}  // namespace

Result<RenderPipeline> Device::create_render_pipeline(const RenderPipelineDescriptor& desc) const {
  // Stays empty if the render thread is stopping and never runs the work. Capturing by reference
  // is sound because run() returns only once the work has run or been dropped.
  std::optional<Result<RenderPipeline>> out;
  state_->thread->run(Work([&] { out = make_render_pipeline(state_, desc); }));
  if (!out) return Error("pipeline \"" + desc.label + "\": the device has gone");
  return std::move(*out);
}

// Runs on the render thread, where the context is current. The vertex module must be set, as it is
// dereferenced unchecked; the fragment module may be null.
Result<RenderPipeline> Device::make_render_pipeline(const std::shared_ptr<DeviceState>& state,
                                                    const RenderPipelineDescriptor& desc) {
  auto vertex = compile_stage(*desc.vertex_module, GL_VERTEX_SHADER, desc.vertex_entry);
  if (!vertex) return std::move(vertex).error();
  // The GL never hands out 0 as a shader name, so it marks a pipeline without a fragment stage.
  GLuint fragment = 0;
  if (desc.fragment_module) {
    auto compiled = compile_stage(*desc.fragment_module, GL_FRAGMENT_SHADER, desc.fragment_entry);
    if (!compiled) {
      glDeleteShader(*vertex);
      return std::move(compiled).error();
    }
    fragment = *compiled;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, *vertex);
  if (fragment) glAttachShader(program, fragment);
  glLinkProgram(program);
  // Deleting an attached shader only flags it: it lives until the program goes, so nothing has to
  // remember the stages, whether or not the link worked.
  glDeleteShader(*vertex);
  if (fragment) glDeleteShader(fragment);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    std::string log = info_log(program, true);
    glDeleteProgram(program);
    return Error("shader module \"" + desc.vertex_module->label + "\": pipeline \"" + desc.label +
                 "\" does not link:\n" + log);
  }
  if (!desc.label.empty()) glObjectLabel(GL_PROGRAM, program, static_cast<GLsizei>(desc.label.size()), desc.label.data());

  auto* pipeline = new RenderPipelineObject;
  RenderPipeline handle = make_object(state, pipeline);
  pipeline->device = state;
  pipeline->label = desc.label;
  pipeline->program = program;
  pipeline->desc = desc;
  // The vertex array is filled in by name without being bound, so the thread's current vertex
  // array binding is left alone.
  glCreateVertexArrays(1, &pipeline->vertex_array);
  GLuint vao = pipeline->vertex_array;
  for (size_t slot = 0; slot < desc.buffers.size(); ++slot) {
    const VertexBufferLayout& layout = desc.buffers[slot];
    // A buffer's position in the descriptor is its binding index, and an entry without attributes
    // still uses up its number.
    GLuint binding = static_cast<GLuint>(slot);
    for (const VertexAttribute& a : layout.attributes) {
      AttributeFormat f = attribute_format(a.format);
      glEnableVertexArrayAttrib(vao, a.shader_location);
      if (f.kind == AttributeFormat::Integer) {
        glVertexArrayAttribIFormat(vao, a.shader_location, f.components, f.type, static_cast<GLuint>(a.offset));
      } else {
        glVertexArrayAttribFormat(vao, a.shader_location, f.components, f.type,
                                  f.kind == AttributeFormat::Normalized ? GL_TRUE : GL_FALSE,
                                  static_cast<GLuint>(a.offset));
      }
      glVertexArrayAttribBinding(vao, a.shader_location, binding);
    }
    // Divisor 1 moves to the next element once per instance, 0 once per vertex.
    glVertexArrayBindingDivisor(vao, binding, layout.step_mode == VertexStepMode::Instance ? 1 : 0);
  }
  return handle;
}

}  // namespace varnok::client::gpu
