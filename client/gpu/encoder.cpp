// Command recording and its replay at submit.
#include <algorithm>
#include <utility>
#include <variant>

#include "client/gpu/gl_internal.h"
#include "core/panic.h"

namespace varnok::client::gpu {

namespace cmd {
// Carries the whole descriptor, since the clears, the store actions and the label read by
// pass_labels() and draws() are needed long after begin_render_pass has returned.
struct BeginPass {
  RenderPassDescriptor desc;
};
struct EndPass {};
struct SetPipeline {
  RenderPipeline pipeline;
};
struct SetBindGroup {
  uint32_t index;
  BindGroup group;
};
struct SetVertexBuffer {
  uint32_t slot;
  Buffer buffer;
  uint64_t offset;
};
struct SetIndexBuffer {
  Buffer buffer;
  IndexFormat format;
  uint64_t offset;
};
struct SetViewport {
  float x, y, width, height, min_depth, max_depth;
};
struct SetScissor {
  uint32_t x, y, width, height;
};
struct Draw {
  uint32_t vertex_count, instance_count, first_vertex, first_instance;
};
struct DrawIndexed {
  uint32_t index_count, instance_count, first_index;
  int32_t base_vertex;
  uint32_t first_instance;
};
struct CopyBuffer {
  Buffer source;
  uint64_t source_offset;
  Buffer destination;
  uint64_t destination_offset;
  uint64_t size;
};
}  // namespace cmd

// One recorded step. CommandEncoder and RenderPass append these to the buffer's commands_ in call
// order, and Replay walks the list in the same order on the device's thread. Recording issues no
// GL calls; the buffers, pipelines and views held here are looked into for their GL names during
// replay. A new alternative needs a matching Replay::apply overload, or the visit in Replay::run
// won't compile.
struct Command {
  std::variant<cmd::BeginPass, cmd::EndPass, cmd::SetPipeline, cmd::SetBindGroup, cmd::SetVertexBuffer,
               cmd::SetIndexBuffer, cmd::SetViewport, cmd::SetScissor, cmd::Draw, cmd::DrawIndexed, cmd::CopyBuffer>
      op;
};

// The special members are defaulted here rather than inline because Command is defined in this
// source, and destroying or moving the command list needs the complete type.
CommandBuffer::CommandBuffer() = default;
CommandBuffer::CommandBuffer(CommandBuffer&&) noexcept = default;
CommandBuffer& CommandBuffer::operator=(CommandBuffer&&) noexcept = default;
CommandBuffer::~CommandBuffer() = default;

// Gives one label per BeginPass in recorded order, so repeated labels stay repeated and a buffer
// holding just copies gives an empty list.
std::vector<std::string> CommandBuffer::pass_labels() const {
  std::vector<std::string> labels;
  for (const Command& c : commands_) {
    if (auto* begin = std::get_if<cmd::BeginPass>(&c.op)) labels.push_back(begin->desc.label);
  }
  return labels;
}

// Walks the commands while tracking the state a draw would see, and snapshots it at each draw.
// Nothing is executed, so draws with a zero count are listed here although Replay skips them.
std::vector<RecordedDraw> CommandBuffer::draws() const {
  std::vector<RecordedDraw> out;
  RecordedDraw state;
  for (const Command& c : commands_) {
    if (auto* begin = std::get_if<cmd::BeginPass>(&c.op)) {
      // Assigning a fresh state drops the pipeline and slot 1 buffer of the previous pass,
      // matching the reset Replay does when a pass begins.
      state = RecordedDraw{.pass = begin->desc.label};
    } else if (auto* set = std::get_if<cmd::SetPipeline>(&c.op)) {
      state.pipeline = set->pipeline ? set->pipeline->label : std::string();
    } else if (auto* bind = std::get_if<cmd::SetVertexBuffer>(&c.op)) {
      // Slot 1 is the one vertex slot reported; bindings to other slots, and the offset of this
      // one, leave no trace in the result.
      if (bind->slot == 1) state.slot1 = bind->buffer;
    } else if (auto* draw = std::get_if<cmd::Draw>(&c.op)) {
      // The snapshot is copied first and the draw's own numbers are written to the copy, so they
      // can't leak into the state used for the next draw.
      out.push_back(state);
      out.back().instance_count = draw->instance_count;
      out.back().first_instance = draw->first_instance;
      out.back().count = draw->vertex_count;
    } else if (auto* indexed = std::get_if<cmd::DrawIndexed>(&c.op)) {
      out.push_back(state);
      out.back().instance_count = indexed->instance_count;
      out.back().first_instance = indexed->first_instance;
      // For an indexed draw count holds indices, for a plain draw vertices; the indexed flag tells
      // the two apart.
      out.back().count = indexed->index_count;
      out.back().first_index = indexed->first_index;
      out.back().indexed = true;
    }
  }
  return out;
}

CommandEncoder::CommandEncoder(std::string label) { buffer_.label_ = std::move(label); }
CommandEncoder::CommandEncoder(CommandEncoder&&) noexcept = default;
CommandEncoder::~CommandEncoder() = default;

// Opens a pass and returns the object that records into it. That object keeps a pointer to this
// encoder, so the encoder must neither move nor be destroyed until the pass has ended.
RenderPass CommandEncoder::begin_render_pass(RenderPassDescriptor desc) {
  if (in_pass_) panic("encoder \"" + buffer_.label_ + "\" began a pass inside another");
  // Replay takes the device and the default viewport size from the first attachment, so a pass
  // with none could not be replayed.
  if (desc.color_attachments.empty() && !desc.depth_attachment) panic("a render pass needs an attachment");
  in_pass_ = true;
  // Start times are stored negated and end() adds the finishing times, which leaves the duration.
  // A pass begun at 10.0 s stores -10.0, and ending at 10.25 s makes it 0.25.
  buffer_.recording_.emplace_back(-wall_seconds(), -thread_cpu_seconds());
  buffer_.commands_.push_back({cmd::BeginPass{std::move(desc)}});
  return RenderPass(this);
}

void CommandEncoder::copy_buffer_to_buffer(const Buffer& source, uint64_t source_offset, const Buffer& destination,
                                           uint64_t destination_offset, uint64_t size) {
  // Copies sit between passes in the command list; in_pass_ is cleared by RenderPass::end(), so an
  // open pass has to be ended or destroyed first.
  if (in_pass_) panic("a copy was recorded inside a render pass");
  if (source_offset + size > source->size || destination_offset + size > destination->size) {
    panic("a buffer copy reaches past its buffers");
  }
  buffer_.commands_.push_back({cmd::CopyBuffer{source, source_offset, destination, destination_offset, size}});
}

// Hands the recording over by move, leaving buffer_ moved-from, so an encoder is meant to be
// finished once. An open pass is refused because its EndPass and its end times would be absent.
CommandBuffer CommandEncoder::finish() {
  if (in_pass_) panic("encoder \"" + buffer_.label_ + "\" finished inside a pass");
  return std::move(buffer_);
}

// Clearing the source pointer makes the moved-from object's destructor do nothing. Otherwise
// EndPass would be recorded twice and the end times added twice.
RenderPass::RenderPass(RenderPass&& other) noexcept : encoder_(std::exchange(other.encoder_, nullptr)) {}
RenderPass::~RenderPass() { end(); }

// Can be called more than once: the first call clears encoder_, and later ones, including that of
// the destructor, return at once.
void RenderPass::end() {
  if (!encoder_) return;
  encoder_->buffer_.commands_.push_back({cmd::EndPass{}});
  encoder_->in_pass_ = false;
  // Passes can't nest, so the last entry belongs to the pass being ended.
  auto& [wall, cpu] = encoder_->buffer_.recording_.back();
  wall += wall_seconds();
  cpu += thread_cpu_seconds();
  encoder_ = nullptr;
}

// The single gate for commands recorded inside a pass; its check catches use after end() and use
// of a moved-from pass.
void RenderPass::push(Command command) {
  if (!encoder_) panic("a command was recorded into an ended render pass");
  encoder_->buffer_.commands_.push_back(std::move(command));
}

void RenderPass::set_pipeline(const RenderPipeline& pipeline) { push({cmd::SetPipeline{pipeline}}); }
void RenderPass::set_bind_group(uint32_t index, const BindGroup& group) {
  // Checked while recording, unlike the vertex buffer slot, which is checked when the command is
  // replayed.
  if (index >= kMaxBindGroups) panic("bind group index past 3");
  push({cmd::SetBindGroup{index, group}});
}
void RenderPass::set_vertex_buffer(uint32_t slot, const Buffer& buffer, uint64_t offset) {
  push({cmd::SetVertexBuffer{slot, buffer, offset}});
}
void RenderPass::set_index_buffer(const Buffer& buffer, IndexFormat format, uint64_t offset) {
  push({cmd::SetIndexBuffer{buffer, format, offset}});
}
void RenderPass::set_viewport(float x, float y, float width, float height, float min_depth, float max_depth) {
  push({cmd::SetViewport{x, y, width, height, min_depth, max_depth}});
}
void RenderPass::set_scissor_rect(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  push({cmd::SetScissor{x, y, width, height}});
}
void RenderPass::draw(uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex, uint32_t first_instance) {
  push({cmd::Draw{vertex_count, instance_count, first_vertex, first_instance}});
}
void RenderPass::draw_indexed(uint32_t index_count, uint32_t instance_count, uint32_t first_index,
                              int32_t base_vertex, uint32_t first_instance) {
  push({cmd::DrawIndexed{index_count, instance_count, first_index, base_vertex, first_instance}});
}

// ---------------------------------------------------------------------------------------------
// Replay

namespace {

// Serves both the colour and the alpha half of a blend state. In the alpha half GL uses the alpha
// component for the *_COLOR factors, so no second table is needed. The return after the switch
// covers a value that matches no case.
GLenum blend_factor(BlendFactor f) {
  switch (f) {
    case BlendFactor::Zero: return GL_ZERO;
    case BlendFactor::One: return GL_ONE;
    case BlendFactor::Src: return GL_SRC_COLOR;
    case BlendFactor::OneMinusSrc: return GL_ONE_MINUS_SRC_COLOR;
    case BlendFactor::SrcAlpha: return GL_SRC_ALPHA;
    case BlendFactor::OneMinusSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::Dst: return GL_DST_COLOR;
    case BlendFactor::OneMinusDst: return GL_ONE_MINUS_DST_COLOR;
    case BlendFactor::DstAlpha: return GL_DST_ALPHA;
    case BlendFactor::OneMinusDstAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case BlendFactor::Constant: return GL_CONSTANT_COLOR;
    case BlendFactor::OneMinusConstant: return GL_ONE_MINUS_CONSTANT_COLOR;
  }
  return GL_ONE;
}

GLenum blend_operation(BlendOperation o) {
  switch (o) {
    case BlendOperation::Add: return GL_FUNC_ADD;
    case BlendOperation::Subtract: return GL_FUNC_SUBTRACT;
    case BlendOperation::ReverseSubtract: return GL_FUNC_REVERSE_SUBTRACT;
    case BlendOperation::Min: return GL_MIN;
    case BlendOperation::Max: return GL_MAX;
  }
  return GL_FUNC_ADD;
}

GLenum topology(PrimitiveTopology t) {
  switch (t) {
    case PrimitiveTopology::PointList: return GL_POINTS;
    case PrimitiveTopology::LineList: return GL_LINES;
    case PrimitiveTopology::LineStrip: return GL_LINE_STRIP;
    case PrimitiveTopology::TriangleList: return GL_TRIANGLES;
    case PrimitiveTopology::TriangleStrip: return GL_TRIANGLE_STRIP;
  }
  return GL_TRIANGLES;
}

// A bound buffer with its byte offset, used for vertex slots and for the index buffer. An empty
// buffer means nothing has been bound in this pass.
struct VertexSlot {
  Buffer buffer;
  uint64_t offset = 0;
};

// Turns one command buffer into GL calls, keeping the state that later commands depend on. It must
// run on the device's thread. Vertex and index bindings are just noted when set and reach GL in
// prepare_draw(), while pipeline, bind group, viewport and scissor commands call GL at once. Costs
// go into the caller's vector, which has to outlive this object.
class Replay {
 public:
  Replay(std::vector<PassCost>& costs, bool finish) : costs_(costs), finish_(finish) {}
  void run(const Command& c) { std::visit([this](const auto& op) { apply(op); }, c.op); }

 private:
  void apply(const cmd::BeginPass& op) {
    // An entry is added even when costs aren't being recorded; submit then drops the list. The
    // times start negated, as in recording, and EndPass completes them.
    costs_.push_back({.label = op.desc.label, .wall_seconds = -wall_seconds(), .cpu_seconds = -thread_cpu_seconds()});
    DeviceState* device = nullptr;
    std::vector<TextureView> colours;
    for (const auto& a : op.desc.color_attachments) colours.push_back(a.view);
    TextureView depth = op.desc.depth_attachment ? op.desc.depth_attachment->view : nullptr;
    // A depth-only pass has no colour views, so the depth view supplies the device and size.
    // Recording guarantees that at least one of the two exists.
    const TextureView& first = colours.empty() ? depth : colours.front();
    device = first->device.get();
    fbo_ = device->framebuffer_for(colours, depth);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo_);
    // A scissor set in an earlier pass would still be enabled, and it would cut the clears below
    // as well as the draws. Viewport and depth range are likewise put back to the full target and
    // 0 to 1.
    glDisable(GL_SCISSOR_TEST);
    glViewportIndexedf(0, 0, 0, static_cast<float>(first->size.width), static_cast<float>(first->size.height));
    glDepthRangeIndexed(0, 0.0, 1.0);
    // Clears obey the write masks, which the last pipeline may have narrowed.
    for (size_t i = 0; i < op.desc.color_attachments.size(); ++i) {
      const auto& a = op.desc.color_attachments[i];
      if (a.load != LoadOp::Clear) continue;
      GLuint index = static_cast<GLuint>(i);
      glColorMaski(index, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      // GL needs the unsigned integer clear for an unsigned integer target; a float clear of such
      // a target gives undefined contents. The clear value is converted to match.
      if (gl_format(a.view->format).integer) {
        GLuint v[4] = {static_cast<GLuint>(a.clear_value.r), static_cast<GLuint>(a.clear_value.g),
                       static_cast<GLuint>(a.clear_value.b), static_cast<GLuint>(a.clear_value.a)};
        glClearNamedFramebufferuiv(fbo_, GL_COLOR, static_cast<GLint>(i), v);
      } else {
        GLfloat v[4] = {static_cast<float>(a.clear_value.r), static_cast<float>(a.clear_value.g),
                        static_cast<float>(a.clear_value.b), static_cast<float>(a.clear_value.a)};
        glClearNamedFramebufferfv(fbo_, GL_COLOR, static_cast<GLint>(i), v);
      }
    }
    if (op.desc.depth_attachment && op.desc.depth_attachment->load == LoadOp::Clear) {
      glDepthMask(GL_TRUE);
      float d = op.desc.depth_attachment->clear_value;
      glClearNamedFramebufferfv(fbo_, GL_DEPTH, 0, &d);
    }
    // Collected now because EndPass carries no descriptor. Attachment i maps to
    // GL_COLOR_ATTACHMENT0 + i, so discarding attachments 0 and 2 lists +0 and +2.
    discards_.clear();
    for (size_t i = 0; i < op.desc.color_attachments.size(); ++i) {
      if (op.desc.color_attachments[i].store == StoreOp::Discard) {
        discards_.push_back(GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i));
      }
    }
    if (op.desc.depth_attachment && op.desc.depth_attachment->store == StoreOp::Discard) {
      discards_.push_back(GL_DEPTH_ATTACHMENT);
    }
    // No bindings carry over between passes. vertex_dirty_ can stay as it is, because a draw needs
    // a new SetPipeline first and that sets it.
    pipeline_ = nullptr;
    for (auto& slot : vertex_) slot = {};
    index_ = {};
  }

  void apply(const cmd::EndPass&) {
    // Tells the driver that the contents of these attachments are no longer needed, which must
    // wait until the pass's draws have been issued.
    if (!discards_.empty()) {
      glInvalidateNamedFramebufferData(fbo_, static_cast<GLsizei>(discards_.size()), discards_.data());
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Waiting for the GPU before the end times are read makes the wall time include the GPU's work
    // on the pass. Without it the time covers little more than issuing the calls.
    if (finish_) glFinish();
    if (!costs_.empty()) {
      costs_.back().wall_seconds += wall_seconds();
      costs_.back().cpu_seconds += thread_cpu_seconds();
    }
  }

  void apply(const cmd::SetPipeline& op) {
    pipeline_ = op.pipeline;
    const RenderPipelineDescriptor& d = pipeline_->desc;
    glUseProgram(pipeline_->program);
    glBindVertexArray(pipeline_->vertex_array);
    // Buffer bindings live in the vertex array object, and the new pipeline brings its own, so the
    // noted buffers must be attached again before the next draw.
    vertex_dirty_ = true;

    if (d.primitive.cull_mode == CullMode::None) {
      glDisable(GL_CULL_FACE);
    } else {
      glEnable(GL_CULL_FACE);
      glCullFace(d.primitive.cull_mode == CullMode::Front ? GL_FRONT : GL_BACK);
    }
    glFrontFace(d.primitive.front_face == FrontFace::Ccw ? GL_CCW : GL_CW);
    glPolygonMode(GL_FRONT_AND_BACK, d.primitive.polygon_mode == PolygonMode::Line ? GL_LINE : GL_FILL);

    // Every branch sets both the depth test and the depth mask, since GL would otherwise keep what
    // the previous pipeline left.
    if (d.depth_stencil) {
      const DepthStencilState& ds = *d.depth_stencil;
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(gl_compare(ds.depth_compare));
      glDepthMask(ds.depth_write_enabled ? GL_TRUE : GL_FALSE);
      if (ds.bias_constant != 0 || ds.bias_slope_scale != 0.0f) {
        // GL has separate offset switches for lines and fills, so the switch has to follow the
        // polygon mode the pipeline draws with.
        GLenum mode = d.primitive.polygon_mode == PolygonMode::Line ? GL_POLYGON_OFFSET_LINE : GL_POLYGON_OFFSET_FILL;
        glEnable(mode);
        // Without clamp support on the device the bias is still applied, but bias_clamp has no
        // effect.
        if (pipeline_->device->polygon_offset_clamp) {
          glPolygonOffsetClamp(ds.bias_slope_scale, static_cast<float>(ds.bias_constant), ds.bias_clamp);
        } else {
          glPolygonOffset(ds.bias_slope_scale, static_cast<float>(ds.bias_constant));
        }
      } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
        glDisable(GL_POLYGON_OFFSET_LINE);
      }
    } else {
      glDisable(GL_DEPTH_TEST);
      glDepthMask(GL_FALSE);
      glDisable(GL_POLYGON_OFFSET_FILL);
      glDisable(GL_POLYGON_OFFSET_LINE);
    }

    // Blending and write masks are set per target. A write mask of RED and ALPHA, for example,
    // becomes true, false, false, true.
    for (size_t i = 0; i < d.targets.size(); ++i) {
      const ColorTargetState& t = d.targets[i];
      GLuint index = static_cast<GLuint>(i);
      if (t.blend) {
        glEnablei(GL_BLEND, index);
        glBlendFuncSeparatei(index, blend_factor(t.blend->color.src_factor), blend_factor(t.blend->color.dst_factor),
                             blend_factor(t.blend->alpha.src_factor), blend_factor(t.blend->alpha.dst_factor));
        glBlendEquationSeparatei(index, blend_operation(t.blend->color.operation),
                                 blend_operation(t.blend->alpha.operation));
      } else {
        glDisablei(GL_BLEND, index);
      }
      glColorMaski(index, (t.write_mask & ColorWrite::RED) != 0, (t.write_mask & ColorWrite::GREEN) != 0,
                   (t.write_mask & ColorWrite::BLUE) != 0, (t.write_mask & ColorWrite::ALPHA) != 0);
    }
  }

  // GL has flat binding points and no groups, so each group gets its own range of
  // kBindingsPerGroup points: binding 2 of group 1 lands on kBindingsPerGroup + 2. The layout
  // drives the loop, and entries are found by binding number, so their order in the group doesn't
  // matter.
  void apply(const cmd::SetBindGroup& op) {
    GLuint base = op.index * kBindingsPerGroup;
    const auto& layout = op.group->layout->desc.entries;
    auto entry_at = [&](uint32_t binding) -> const BindGroupEntry* {
      for (const auto& e : op.group->entries) {
        if (e.binding == binding) return &e;
      }
      return nullptr;
    };
    for (const BindGroupLayoutEntry& l : layout) {
      const BindGroupEntry* e = entry_at(l.binding);
      GLuint point = base + l.binding;
      switch (l.type) {
        case BindingType::UniformBuffer:
        case BindingType::StorageBuffer: {
          GLenum target = l.type == BindingType::UniformBuffer ? GL_UNIFORM_BUFFER : GL_SHADER_STORAGE_BUFFER;
          // With no explicit size the range runs to the end of the buffer: a 256-byte buffer at
          // offset 64 binds 192 bytes.
          uint64_t size = e->size.value_or(e->buffer->size - e->offset);
          glBindBufferRange(target, point, e->buffer->name, static_cast<GLintptr>(e->offset),
                            static_cast<GLsizeiptr>(size));
          break;
        }
        case BindingType::Texture: {
          glBindTextureUnit(point, e->texture_view->name);
          // GL pairs a sampler with a texture through the unit number, so the sampler goes to the
          // texture's point and not to its own. Binding 0 removes a sampler left there earlier,
          // and the texture's own parameters then apply.
          GLuint sampler = 0;
          if (l.sampler_binding) {
            if (const BindGroupEntry* s = entry_at(*l.sampler_binding); s && s->sampler) sampler = s->sampler->name;
          }
          glBindSampler(point, sampler);
          break;
        }
        case BindingType::Sampler:
        case BindingType::ComparisonSampler: break;  // bound with the texture that names it
      }
    }
  }

  void apply(const cmd::SetVertexBuffer& op) {
    // vertex_ has eight entries, so slot 7 is accepted and slot 8 panics.
    if (op.slot >= vertex_.size()) panic("vertex buffer slot past 7");
    vertex_[op.slot] = {op.buffer, op.offset};
    vertex_dirty_ = true;
  }

  void apply(const cmd::SetIndexBuffer& op) {
    index_ = {op.buffer, op.offset};
    index_format_ = op.format;
    vertex_dirty_ = true;
  }

  void apply(const cmd::SetViewport& op) {
    glViewportIndexedf(0, op.x, op.y, op.width, op.height);
    glDepthRangeIndexed(0, op.min_depth, op.max_depth);
  }

  void apply(const cmd::SetScissor& op) {
    glEnable(GL_SCISSOR_TEST);
    glScissorIndexed(0, static_cast<GLint>(op.x), static_cast<GLint>(op.y), static_cast<GLsizei>(op.width),
                     static_cast<GLsizei>(op.height));
  }

  // Brings the vertex array in line with the noted bindings. Deferring this to the draw lets the
  // pipeline and its buffers be set in either order, and vertex_dirty_ skips the work for draws
  // that follow with nothing rebound.
  void prepare_draw() {
    if (!pipeline_) panic("a draw was recorded without a pipeline");
    if (!vertex_dirty_) return;
    const auto& layouts = pipeline_->desc.buffers;
    GLuint vao = pipeline_->vertex_array;
    for (size_t slot = 0; slot < layouts.size(); ++slot) {
      const VertexSlot& v = vertex_[slot];
      // Slots the pipeline's layout doesn't use are ignored; those it does use must have been
      // bound since the pass began.
      if (!v.buffer) panic("pipeline \"" + pipeline_->label + "\" drew without vertex buffer " + std::to_string(slot));
      glVertexArrayVertexBuffer(vao, static_cast<GLuint>(slot), v.buffer->name, static_cast<GLintptr>(v.offset),
                                static_cast<GLsizei>(layouts[slot].array_stride));
    }
    // Name 0 detaches an index buffer that an earlier use of this vertex array may have left
    // attached.
    glVertexArrayElementBuffer(vao, index_.buffer ? index_.buffer->name : 0);
    vertex_dirty_ = false;
  }

  void apply(const cmd::Draw& op) {
    prepare_draw();
    // Placed after prepare_draw(), so an empty draw still panics on a missing pipeline or buffer,
    // but adds nothing to the counts.
    if (op.vertex_count == 0 || op.instance_count == 0) return;
    count_draw();
    // Widened to 64 bits before multiplying: 100,000 vertices times 100,000 instances would wrap
    // in 32 bits.
    count_vertices(uint64_t{op.vertex_count} * op.instance_count);
    glDrawArraysInstancedBaseInstance(topology(pipeline_->desc.primitive.topology), static_cast<GLint>(op.first_vertex),
                                      static_cast<GLsizei>(op.vertex_count), static_cast<GLsizei>(op.instance_count),
                                      op.first_instance);
  }

  void apply(const cmd::DrawIndexed& op) {
    prepare_draw();
    if (!index_.buffer) panic("an indexed draw was recorded without an index buffer");
    if (op.index_count == 0 || op.instance_count == 0) return;
    uint64_t size = index_format_ == IndexFormat::Uint16 ? 2 : 4;
    // GL takes a byte offset here, while first_index counts indices. With Uint16 indices, a buffer
    // offset of 100 and first_index 6, reading starts at byte 112; 12 indices then end at 136, so
    // a 136-byte buffer passes and a 135-byte one panics.
    uint64_t offset = index_.offset + uint64_t{op.first_index} * size;
    if (offset + uint64_t{op.index_count} * size > index_.buffer->size) {
      panic("an indexed draw reads past index buffer \"" + index_.buffer->label + "\"");
    }
    count_draw();
    // Counts indices rather than distinct vertices, so a vertex shared by several triangles is
    // counted each time.
    count_vertices(uint64_t{op.index_count} * op.instance_count);
    glDrawElementsInstancedBaseVertexBaseInstance(
        topology(pipeline_->desc.primitive.topology), static_cast<GLsizei>(op.index_count),
        index_format_ == IndexFormat::Uint16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
        reinterpret_cast<const void*>(static_cast<uintptr_t>(offset)), static_cast<GLsizei>(op.instance_count),
        op.base_vertex, op.first_instance);
  }

  void apply(const cmd::CopyBuffer& op) {
    glCopyNamedBufferSubData(op.source->name, op.destination->name, static_cast<GLintptr>(op.source_offset),
                             static_cast<GLintptr>(op.destination_offset), static_cast<GLsizeiptr>(op.size));
  }

  void count_vertices(uint64_t n) {
    if (!costs_.empty()) costs_.back().vertices += n;
  }
  void count_draw() {
    if (!costs_.empty()) costs_.back().draws += 1;
  }

  // The last entry belongs to the pass being replayed, which is why the counters write to back().
  std::vector<PassCost>& costs_;
  bool finish_ = false;
  GLuint fbo_ = 0;
  std::vector<GLenum> discards_;
  RenderPipeline pipeline_;
  std::array<VertexSlot, 8> vertex_{};
  VertexSlot index_;
  IndexFormat index_format_ = IndexFormat::Uint32;
  // True when the pipeline, a vertex buffer or the index buffer changed since prepare_draw() last
  // ran.
  bool vertex_dirty_ = true;
};

}  // namespace

// Posts the replay to the device's thread and adds this side's recording times to main_costs. The
// flags are read here and captured by value, so switching recording on or off later doesn't affect
// jobs already posted. main_costs is used without a lock, so submitting, switching and taking
// costs belong on one thread.
void Queue::submit(CommandBuffer commands) const {
  const double wall_start = wall_seconds(), cpu_start = thread_cpu_seconds();
  const bool record = device_->record_pass_costs, finish = device_->finish_passes;
  // Taken out first, because the next statement moves commands into the job.
  std::vector<std::pair<double, double>> recording = std::move(commands.recording_);
  device_->thread->post(Work([device = device_, commands = std::move(commands), record, finish] {
    std::vector<PassCost> costs;
    Replay replay(costs, finish);
    for (const Command& c : commands.commands_) replay.run(c);
    // Leaves no vertex array or program of this replay bound for whatever runs next on the thread.
    glBindVertexArray(0);
    glUseProgram(0);
    if (!record) return;
    // The lock is held just for the append, not during the replay.
    std::lock_guard lock(device->pass_costs_mutex);
    device->pass_costs.insert(device->pass_costs.end(), costs.begin(), costs.end());
  }));
  // A buffer without passes adds nothing to either cost list, which keeps the two in step.
  if (!record || recording.empty()) return;
  // The cost of submitting is charged once, to the last pass: passes recorded in 2 ms and 3 ms
  // with a 1 ms submit are stored as 2 and 4.
  recording.back().first += wall_seconds() - wall_start;
  recording.back().second += thread_cpu_seconds() - cpu_start;
  for (const auto& [wall, cpu] : recording) {
    device_->main_costs.push_back({.main_wall_seconds = wall, .main_cpu_seconds = cpu});
  }
}

void Queue::record_pass_costs(bool on, bool finish) const {
  device_->record_pass_costs = on;
  // finish has no effect unless recording is on, so turning recording off also ends the waiting
  // after passes.
  device_->finish_passes = on && finish;
  if (on) return;
  device_->main_costs.clear();
  // The clearing is posted rather than done here because jobs posted earlier still append their
  // costs, which would refill a list emptied right away.
  device_->thread->post(Work([device = device_] {
    std::lock_guard lock(device->pass_costs_mutex);
    device->pass_costs.clear();
  }));
}

std::vector<PassCost> DeviceState::take_pass_costs() {
  std::vector<PassCost> costs;
  {
    // Swapping with an empty list keeps the lock short; the merging below works on the local copy.
    std::lock_guard lock(pass_costs_mutex);
    costs.swap(pass_costs);
  }
  // Both lists hold one entry per recorded pass in submission order; the API's thread may be
  // ahead by passes not yet replayed.
  const size_t n = std::min(costs.size(), main_costs.size());
  for (size_t i = 0; i < n; ++i) {
    costs[i].main_wall_seconds = main_costs[i].main_wall_seconds;
    costs[i].main_cpu_seconds = main_costs[i].main_cpu_seconds;
  }
  main_costs.erase(main_costs.begin(), main_costs.begin() + static_cast<ptrdiff_t>(n));
  return costs;
}

// Runs an empty job on the device's thread before taking the list, where
// take_finished_pass_costs() takes whatever has been replayed so far.
std::vector<PassCost> Queue::take_pass_costs() const {
  device_->thread->run(Work([] {}));
  return device_->take_pass_costs();
}

std::vector<PassCost> Queue::take_finished_pass_costs() const { return device_->take_pass_costs(); }

}  // namespace varnok::client::gpu
