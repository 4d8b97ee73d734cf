// The frame's scene, middle: blob shadows under the player and every entity,
// the first-person hands, and the props (dropped stacks spinning on the
// ground, and the stacks humanoid figures hold in their hands).
#include <algorithm>
#include <cmath>
#include <limits>

#include "client/app/app.h"
#include "client/app/scene.h"
#include "core/model/animate.h"
#include "core/model/rig.h"
#include "core/text.h"

namespace varnok::client {

namespace {

// Just deep enough for the fade in scene_blob_shadows, which reaches zero 12 cells up. Ground 12
// cells under the caster's cell is less than 12 below its feet and still shows faintly; ground 13
// under would already be invisible. Changing the fade distance means changing this too.
constexpr int32_t kGroundProbeCells = 13;
constexpr float kBlobRadius = 0.8f;  // blocks
constexpr float kDroppedHalf = 0.16f;
// In cells, because held_item_matrix scales by a third: 0.35 becomes about 0.117 blocks.
// kDroppedHalf is in blocks, as the matrix of a dropped stack has no scale.
constexpr float kHeldHalf = 0.35f;

// Solid cells of the held chunks, by cell relative to one chunk; the last
// chunk looked up is kept, since probes walk down a column.
class CellProbe {
 public:
  // Keeps a reference to the map and a pointer to one of its chunks, so the map must outlive the
  // probe and must not lose chunks while it is in use.
  CellProbe(const std::pmr::map<ChunkPos, Chunk>& chunks, ChunkPos origin) : chunks_(chunks), origin_(origin) {}

  bool solid(int64_t x, int64_t y, int64_t z) {
    const int64_t cell[3] = {int64_t{origin_.x} * kChunkCells + x, int64_t{origin_.y} * kChunkCells + y,
                             int64_t{origin_.z} * kChunkCells + z};
    for (int64_t c : cell) {
      // Sums are made in 64 bits and a cell outside the 32-bit range reads as empty. Without this
      // check the casts below would wrap to a cell on the far side of the world.
      if (c < std::numeric_limits<int32_t>::min() || c > std::numeric_limits<int32_t>::max()) return false;
    }
    const CellPos at{static_cast<int32_t>(cell[0]), static_cast<int32_t>(cell[1]), static_cast<int32_t>(cell[2])};
    const ChunkPos pos = chunk_of(at);
    // The flag is needed because the default cached_pos_ may equal a real chunk position. A chunk
    // that is not held is cached as well, as a null pointer, so a column through it costs one
    // lookup.
    if (!cached_ || cached_pos_ != pos) {
      auto it = chunks_.find(pos);
      cached_ = true;
      cached_pos_ = pos;
      chunk_ = it == chunks_.end() ? nullptr : &it->second;
    }
    if (chunk_ == nullptr) return false;
    const std::optional<MaterialId> m = chunk_->cell_material(at);
    return m && *m != kAir;
  }

  // The first solid cell at or below `top` in the column, within 13 cells.
  std::optional<int64_t> ground(int64_t x, int64_t top, int64_t z) {
    // Starts at `top` itself, so a caster whose own cell is solid gets that cell as its ground,
    // and its height comes out negative.
    for (int64_t k = 0; k < kGroundProbeCells; ++k) {
      if (solid(x, top - k, z)) return top - k;
    }
    return std::nullopt;
  }

 private:
  const std::pmr::map<ChunkPos, Chunk>& chunks_;
  ChunkPos origin_;
  bool cached_ = false;
  ChunkPos cached_pos_;
  const Chunk* chunk_ = nullptr;
};

void append(std::vector<render::Prop>& out, const std::vector<render::Prop>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// A stack's props about its own origin, placed by `base`: the same boxes item_props makes
// with `base` itself, since each box is base x its own placement.
void append_placed(std::vector<render::Prop>& out, const render::Mat4& base, const std::vector<render::Prop>& shape) {
  for (const render::Prop& p : shape) out.push_back({render::multiply(base, p.matrix), p.uv, p.flags});
}

// Built on the first call and shared from then on, so looking up a hand bone does not rebuild the
// rig.
const model::Model& humanoid_rig() {
  static const model::Model rig = model::build_player_rig();
  return rig;
}

}  // namespace

ItemSprite stack_sprite(const AtlasLookup& atlas, const std::set<MaterialId>& items,
                        const std::optional<wire::WireStack>& stack, float swap_progress) {
  // An empty hand still asks the atlas for a sprite, which lets the swap progress reach the view
  // of an empty hand.
  if (!stack) return atlas.item_sprite(std::nullopt, swap_progress, items);
  Stack s;
  s.material = stack->material;
  s.units = stack->units;
  // Cells are used only when exactly a block's worth arrived, since they are copied into a fixed
  // array. Any other count is ignored and the shape decides; with full cells the shape is ignored.
  // A shape of zero leaves the stack's default.
  if (stack->cells.size() == kCellsPerBlock) {
    BlockCells cells;
    std::copy(stack->cells.begin(), stack->cells.end(), cells.cells.begin());
    s.cells = cells;
  } else if (stack->shape != 0) {
    s.shape = stack->shape;
  }
  return atlas.item_sprite(std::move(s), swap_progress, items);
}

render::HandView hand_view(const ItemSprite& sprite) {
  render::HandView v;
  v.holds = sprite.present ? 1 : 0;
  v.item_rect = sprite.rect;
  // Optional parts become a flag and a value. When the flag stays unset the value keeps its
  // default, so set both together.
  if (sprite.cell_rects) {
    v.per_cell = 1;
    v.cell_rects = *sprite.cell_rects;
  }
  v.cell_mask = sprite.occupancy;
  v.swing = sprite.swap_progress;
  if (sprite.mask) {
    v.has_opaque_mask = 1;
    v.opaque_mask = *sprite.mask;
  }
  v.flat = sprite.flat ? 1 : 0;
  return v;
}

model::Mat4 held_item_matrix(const render::Figure& figure, const model::Mat4& bone) {
  using model::animate::multiply;
  const float cy = std::cos(figure.yaw), sy = std::sin(figure.yaw);
  const float cp = std::cos(figure.pitch), sp = std::sin(figure.pitch);
  const float h = figure.pivot;
  constexpr float kThird = 1.0f / 3.0f;
  // Matrices are stored by column, with the translation in elements 12 to 14. This one shrinks
  // cells to blocks, turns by the yaw and moves to the figure's offset.
  const model::Mat4 place{cy * kThird, 0, -sy * kThird, 0,  0, kThird, 0, 0,
                          sy * kThird, 0, cy * kThird,  0,  figure.offset[0], figure.offset[1], figure.offset[2], 1};
  // Pitched about the figure's middle: up by h, turned by minus the pitch, down by h.
  const model::Mat4 about{1, 0, 0, 0, 0, cp, -sp, 0, 0, sp, cp, 0, 0, h - cp * h, sp * h, 1};
  const model::Mat4 grip{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -0.55f, 0.35f, 1};
  // Applied right to left: grip, bone, pitch, place. With an identity bone, no turn and offset (1,
  // 2, 3), the origin lands at (1, 2 - 0.55/3, 3 + 0.35/3). The grip comes first so that it
  // follows the hand; the pitch comes before the scale, so the pivot is in cells.
  return multiply(multiply(multiply(place, about), bone), grip);
}

std::vector<render::Prop> held_item_transform(const render::Figure& figure, const model::Mat4& bone,
                                              const ItemSprite& sprite) {
  return render::item_props(held_item_matrix(figure, bone), kHeldHalf, sprite.occupancy, sprite.rect, sprite.flat,
                            sprite.mask, sprite.cell_rects);
}

std::vector<render::Prop> App::held_item_props(const render::Figure& figure,
                                               const std::optional<wire::WireStack>& right,
                                               const std::optional<wire::WireStack>& left) const {
  std::vector<render::Prop> out;
  const std::optional<wire::WireStack>* hands[2] = {&right, &left};
  constexpr std::string_view kBones[2] = {"hand.r", "hand.l"};
  // The right hand's boxes come before the left's. An empty hand, or a bone the rig lacks, adds
  // nothing.
  for (int i = 0; i < 2; ++i) {
    if (!*hands[i]) continue;
    const std::optional<model::Mat4> bone = render::SkinnedFigures::bone_pose(humanoid_rig(), figure, kBones[i]);
    if (!bone) continue;
    append_placed(out, held_item_matrix(figure, *bone), prop_shape(true, **hands[i]));
  }
  return out;
}

// Returns a reference into the cache. A later call that misses may clear the cache, so use the
// result at once and do not hold it across another call.
const std::vector<render::Prop>& App::prop_shape(bool held, const wire::WireStack& stack) const {
  // Whether the material is an item belongs in the key because it changes the sprite: the same
  // stack can be a block or a flat item. The unit count is left out, so stacks that differ only in
  // number share a shape.
  PropShapeKey key{held, tables.items.contains(stack.material), stack.material, stack.shape, stack.cells};
  if (auto it = prop_shapes_.find(key); it != prop_shapes_.end()) return it->second;
  // A server showing ever new stacks starts the cache afresh rather than growing it.
  if (prop_shapes_.size() >= kMaxPropShapes) prop_shapes_.clear();
  ++prop_shapes_built;
  // The swap progress is fixed at zero because the shape is reused over many frames.
  const ItemSprite sprite = stack_sprite(tables.atlas, tables.items, stack, 0.0f);
  return prop_shapes_
      .emplace(std::move(key), render::item_props(render::identity_matrix(), held ? kHeldHalf : kDroppedHalf,
                                                  sprite.occupancy, sprite.rect, sprite.flat, sprite.mask,
                                                  sprite.cell_rects))
      .first->second;
}

// The body must be present, as it is dereferenced without a check.
void App::scene_blob_shadows(const SceneFrame& frame) {
  const PredictedBody& b = *body;
  const std::array<int64_t, 3> body_chunk{b.chunk.x, b.chunk.y, b.chunk.z};
  const std::array<int64_t, 3> shift{origin_shift.x, origin_shift.y, origin_shift.z};

  // The own body first, then every entity that has a place this frame, in
  // cells relative to the body's chunk.
  std::vector<std::array<float, 3>> casters;
  casters.reserve(frame.entities.size() + 1);
  casters.push_back(b.body.pos);
  for (const SceneEntity& e : frame.entities) {
    if (!e.sample) continue;
    std::array<float, 3> c{};
    for (int a = 0; a < 3; ++a) {
      // Whole chunks are subtracted as integers before anything becomes a float, which keeps
      // entities near the player precise however far out both are. One chunk over with an offset
      // of 5 gives 48 + 5 = 53 cells.
      const int64_t chunks = int64_t{e.sample->chunk[a]} - shift[a] - body_chunk[a];
      c[a] = static_cast<float>(static_cast<double>(chunks) * kChunkCells + e.sample->offset[a]);
    }
    casters.push_back(c);
  }

  std::array<double, 3> origin{};
  // The corner of the body's chunk relative to the camera, in blocks. The origin shift enters
  // here, while the probe below looks chunks up without it.
  for (int a = 0; a < 3; ++a) origin[a] = static_cast<double>(body_chunk[a] + shift[a]) * 16.0 - frame.camera[a];

  CellProbe probe(world.chunks, b.chunk);
  std::vector<render::BlobTile> tiles;
  tiles.reserve(casters.size() * 25);
  for (const std::array<float, 3>& p : casters) {
    // Saturating keeps a huge position from being an undefined cast, and the 64-bit result leaves
    // room to add dx or step down without overflow.
    const int64_t cx = saturating_cast<int32_t>(std::floor(p[0]));
    const int64_t cy = saturating_cast<int32_t>(std::floor(p[1]));
    const int64_t cz = saturating_cast<int32_t>(std::floor(p[2]));
    const std::optional<int64_t> g = probe.ground(cx, cy, cz);
    if (!g) continue;
    // Height is from the feet to the top face of the ground cell, in blocks, and a quarter of the
    // fade is lost per block. At 6 cells h is 0.5, the opacity 0.225 and the size 0.8 x 0.8 x 3 =
    // 1.92 cells. A caster sunk into the ground clamps to zero height.
    const float h = std::clamp((p[1] - static_cast<float>(*g + 1)) / 3.0f * 0.25f, 0.0f, 1.0f);
    const float fade = 1.0f - h;
    // Written as a negation so that a fade that is not a number is skipped too.
    if (!(fade > 0.0f)) continue;
    const float size = kBlobRadius * (fade * 0.4f + 0.6f) * 3.0f;
    // Squared, with half a cell of margin. On the ground 2.9 squared is 8.41, which keeps the
    // corners at 8. At size 1.92 the limit is about 5.86, so the four corners go and 21 tiles
    // remain.
    const float reach = (size + 0.5f) * (size + 0.5f);
    for (int dz = -2; dz <= 2; ++dz) {
      for (int dx = -2; dx <= 2; ++dx) {
        if (static_cast<float>(dx * dx + dz * dz) > reach) continue;
        // Each tile finds its own ground from the caster's height, which lets the shadow drape
        // over steps. A tile over a drop deeper than the probe is left out.
        const std::optional<int64_t> under = probe.ground(cx + dx, cy, cz + dz);
        if (!under) continue;
        render::BlobTile t;
        t.disc_offset = {static_cast<float>(dx) / size, static_cast<float>(dz) / size};
        // Cells become blocks here. The 0.02 lifts the tile off the top face, with which it would
        // otherwise coincide.
        t.centre = {static_cast<float>((static_cast<double>(p[0]) + dx) / 3.0 + origin[0]),
                    static_cast<float>(static_cast<double>(*under + 1) / 3.0 + origin[1] + 0.02),
                    static_cast<float>((static_cast<double>(p[2]) + dz) / 3.0 + origin[2])};
        // Half a cell in blocks, so neighbouring tiles meet edge to edge.
        t.half_width = 1.0f / 6.0f;
        t.opacity = fade * 0.45f;
        t.half_width_share = 0.5f / size;
        tiles.push_back(t);
      }
    }
  }
  renderer_.write_blob_shadows(tiles);
}

void App::scene_viewmodel(const SceneFrame& frame) {
  if (third_person) {
    // An empty list has to be handed over; just returning would leave the hands from the last
    // frame on screen.
    renderer_.set_viewmodel({});
    return;
  }
  // The swap runs for a quarter of a second: 0.1 s after the start it is 0.4, and from 0.25 s on
  // it stays at 1.
  const float swap = swing_start ? std::min(1.0f, 4.0f * session_seconds(frame.now - *swing_start)) : 0.0f;
  const std::size_t slot = pushed.selected_slot;
  // A selected slot beyond the hotbar counts as an empty hand.
  const std::optional<wire::WireStack> right = slot < pushed.hotbar.size() ? pushed.hotbar[slot] : std::nullopt;
  std::vector<render::Piece> pieces = render::Viewmodel::build_held_mesh(
      render::Hand::Right, hand_view(stack_sprite(tables.atlas, tables.items, right, swap)));
  const std::vector<render::Piece> left = render::Viewmodel::build_held_mesh(
      render::Hand::Left, hand_view(stack_sprite(tables.atlas, tables.items, offhand_stack(), swap)));
  pieces.insert(pieces.end(), left.begin(), left.end());
  renderer_.set_viewmodel(std::move(pieces));
}

void App::scene_props(const SceneFrame& frame) {
  // Every stack that may be drawn, with its squared distance: dropped stacks, the player's own
  // hands (always first in turn), then the humanoids holding something. The nearest are drawn
  // until the count is reached, in the order they were listed.
  struct Candidate {
    float distance;
    std::size_t order;
    const SceneEntity* dropped = nullptr;
    const std::pair<const EntityRecord*, render::Figure>* holder = nullptr;
  };
  const float reach = kPropReach * kPropReach;
  const auto squared = [](const std::array<float, 3>& p) { return p[0] * p[0] + p[1] * p[1] + p[2] * p[2]; };
  std::vector<Candidate> candidates;
  for (const SceneEntity& e : frame.entities) {
    if (!e.record->item || !e.sample) continue;
    const float d = squared(frame.relative(e.feet));
    if (d <= reach) candidates.push_back({d, candidates.size(), &e, nullptr});
  }
  const std::size_t own = candidates.size();
  // The negative distance sorts ahead of every squared distance, so the player's own stacks get
  // their boxes first. In first person scene_viewmodel shows them instead.
  if (third_person) candidates.push_back({-1.0f, own, nullptr, nullptr});
  for (const auto& holder : frame.holders) {
    const float d = squared(holder.second.offset);
    if (d <= reach) candidates.push_back({d, candidates.size(), nullptr, &holder});
  }
  // Each stack draws one box at least, so no more than kMaxProps of them can be drawn.
  const auto nearer = [](const Candidate& a, const Candidate& b) {
    // Ties fall back to the listing order, so equally distant stacks do not swap places between
    // sorts.
    return a.distance < b.distance || (a.distance == b.distance && a.order < b.order);
  };
  if (candidates.size() > kMaxProps) {
    // Moves the nearest kMaxProps to the front without sorting the rest, which are then cut off.
    std::nth_element(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(kMaxProps),
                     candidates.end(), nearer);
    candidates.resize(kMaxProps);
  }
  std::sort(candidates.begin(), candidates.end(), nearer);

  const std::size_t slot = pushed.selected_slot;
  const std::optional<wire::WireStack> right = slot < pushed.hotbar.size() ? pushed.hotbar[slot] : std::nullopt;
  const std::optional<wire::WireStack> left = third_person ? offhand_stack() : std::nullopt;
  const auto boxes = [&](const std::optional<wire::WireStack>& stack, bool held) {
    return stack ? prop_shape(held, *stack).size() : 0;
  };
  std::size_t count = 0, drawn = 0;
  for (const Candidate& c : candidates) {
    // Counts the boxes the drawing loop will append, so the two must agree on which stacks a
    // candidate has. A missing hand bone can only make the real number smaller.
    const std::size_t n = c.dropped ? boxes(c.dropped->record->item, false)
                          : c.holder ? boxes(c.holder->first->main_hand, true) + boxes(c.holder->first->off_hand, true)
                                     : boxes(right, true) + boxes(left, true);
    // Stops at the first candidate that does not fit rather than trying smaller ones. With room
    // for 3 boxes, a stack of 26 ends the list even if the next needs one, so no farther stack
    // shows while a nearer one is missing.
    if (count + n > kMaxProps) break;
    count += n;
    ++drawn;
  }
  candidates.resize(drawn);
  // Back to the listing order, so the order of the boxes does not change as distances do.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.order < b.order; });

  std::vector<render::Prop> props;
  props.reserve(count);
  for (const Candidate& c : candidates) {
    if (c.dropped) {
      // Dropped stacks turn slowly where they lie, each at its own angle.
      const SceneEntity& e = *c.dropped;
      std::array<float, 3> p = frame.relative(e.feet);
      // Raises the stack's origin above the feet by more than its half size of 0.16.
      p[1] += 0.22f;
      // The remainder keeps the number small, since a large id would swallow the slow turn in
      // float rounding. Entity 20 at 10 s stands at 1.286 + 5.5 = 6.786 radians.
      const float angle = static_cast<float>(e.id % 977) * 0.0643f + frame.elapsed * 0.55f;
      const float cs = std::cos(angle), sn = std::sin(angle);
      const render::Mat4 matrix{cs, 0, -sn, 0, 0, 1, 0, 0, sn, 0, cs, 0, p[0], p[1], p[2], 1};
      append_placed(props, matrix, prop_shape(false, *e.record->item));
    } else if (c.holder) {
      append(props, held_item_props(c.holder->second, c.holder->first->main_hand, c.holder->first->off_hand));
    } else {
      append(props, held_item_props(frame.own_figure, right, left));
    }
  }
  renderer_.reserve_props(props);
}

}  // namespace varnok::client
